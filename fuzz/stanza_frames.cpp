// The stanza dispatcher as a whole: frames as the service connection
// delivers them (one encoded stanza each, the first byte its flags) reach
// handle_frame one after another, with the engine logged in and the GUI's
// link authenticated. An input holds up to eight frames separated by
// "ZTFR". Whatever the engine answers the GUI is read after every frame;
// the store starts empty for every input.
#include "engine/stanzas.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "engine_link.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    fuzz::open_engine_link();
    while (db_nchats() > 0)
        db_chat_delete(db_chat_at(0)->jid);
    std::strcpy(own_pn, "48100200300@s.whatsapp.net");
    std::strcpy(own_lid, "123456789012345@lid");
    logged_in = 1;
    for (const std::string& frame : fuzz::split(data, size, "ZTFR", 8)) {
        handle_frame(nullptr, reinterpret_cast<const uint8_t*>(frame.data()), long(frame.size()));
        link_poll(fuzz::check_answer);
    }
    return 0;
}
