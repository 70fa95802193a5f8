// The GUI's commands as the engine receives them through the link: every
// line of the input is one command, its word and arguments separated by
// TABs in the line format. The link is authenticated first and the store
// holds a few chats; replies are polled after each command. An export is
// always written inside the temporary tree, whatever path the input names.
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/proto.h"
#include "engine_link.h"
#include "fuzz_support.h"
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* chats[] = {"48111222333@s.whatsapp.net", "120363012345678901@g.us"};

// The same store at the start of every input: the seeded chats with three
// messages each, nothing else.
void reset_store()
{
    while (db_nchats() > 0)
        db_chat_delete(db_chat_at(0)->jid);
    long t = 1700000000;
    for (const char* jid : chats) {
        db_chat_rec* c = db_chat(jid, 1);
        if (!c)
            std::abort();
        db_name_set(jid, "Fuzz", 2);
        for (int i = 0; i < 3; i++) {
            dm_rec* r = dm_new();
            std::string id = "3EB0" + std::to_string(i);
            dm_set(r, dm_id, id.c_str());
            dm_seti(r, dm_time, t + i);
            dm_set(r, dm_kind, "text");
            dm_set(r, dm_from, jid);
            dm_set(r, dm_text, i == 1 ? "zażółć gęślą jaźń 😀" : "hello\tworld");
            db_msg_put(jid, r);
            dm_free(r);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    fuzz::open_engine_link();
    reset_store();

    for (std::string line : fuzz::lines(data, size)) {
        line = line.c_str();   // a NUL ends the command as it ends a C text
        proto_line pl;
        proto_split(line.data(), &pl);
        std::vector<const char*> argv(pl.field, pl.field + pl.count);
        if (argv.size() > 24)
            argv.resize(24);   // as many as the link passes on
        if (std::strcmp(argv[0], "EXPORT") == 0 && argv.size() > 2)
            argv[2] = "T:export.txt";
        eng_cmd(int(argv.size()), argv.data());
        link_poll(fuzz::check_answer);
    }
    return 0;
}
