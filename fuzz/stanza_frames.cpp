// The stanza dispatcher as a whole: frames as the service connection
// delivers them (one encoded stanza each, the first byte its flags) reach
// handle_frame one after another, with the engine logged in and the GUI's
// link authenticated. An input holds up to eight frames separated by
// "ZTFR". Whatever the engine answers the GUI is read after every frame;
// the store starts empty for every input.
#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/stanzas.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/proto.h"
#include "fuzz_support.h"
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* password = "fuzz";

void on_line(proto_line* pl, const unsigned char* payload, long len)
{
    if (!pl || pl->count < 1 || (payload && len < 0))
        std::abort();
    for (int i = 0; i < pl->count; i++)
        if (!pl->field[i])
            std::abort();
}

std::string proof()
{
    unsigned char mac[32];
    hmac_sha256(reinterpret_cast<const unsigned char*>(password), std::strlen(password),
                reinterpret_cast<const unsigned char*>("standalone"), 10, mac);
    std::string hex;
    for (unsigned char b : mac) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (!link_up()) {
        static bool made = false;
        if (!made) {
            dir_create("PROGDIR:engine");
            eng_set_dir("PROGDIR:engine");
            link_set_password(password);
            made = true;
        }
        char err[160];
        link_open("localhost", 0, err, sizeof err);
        link_send("AUTH", proof().c_str(), "utf8", "Fuzz 1.0", "pl");
        link_poll(on_line);
    }
    while (db_nchats() > 0)
        db_chat_delete(db_chat_at(0)->jid);
    std::strcpy(own_pn, "48100200300@s.whatsapp.net");
    std::strcpy(own_lid, "123456789012345@lid");
    logged_in = 1;
    for (const std::string& frame : fuzz::split(data, size, "ZTFR", 8)) {
        handle_frame(nullptr, reinterpret_cast<const uint8_t*>(frame.data()), long(frame.size()));
        link_poll(on_line);
    }
    return 0;
}
