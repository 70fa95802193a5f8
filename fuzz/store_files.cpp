// The chat store's files as it finds them on disk: the three index files
// ("chats", "names", "lids") and one chat's message file, given as four
// parts of the input separated by lines "---". The store loads them, reads
// the chat's messages every way it can, and writes its tables back.
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "platform/files.h"

#include <cstdlib>
#include <string>

namespace {

// The chat whose message file the input holds; the seeds list it in "chats".
constexpr const char* chat = "48111222333@s.whatsapp.net";
constexpr const char* dir = "PROGDIR:store";

void put(const char* kind, const char* name, const std::string& text)
{
    if (text.empty())
        kv_del(kind, name);
    else
        kv_put(kind, name, text.data(), long(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    static bool made = false;
    if (!made) {
        dir_create(dir);
        made = true;
    }
    auto parts = fuzz::split(data, size, "\n---\n", 4);
    kv_setdir(dir);
    put("idx", "chats", parts[0]);
    put("idx", "names", parts[1]);
    put("idx", "lids", parts[2]);
    put("m", chat, parts[3]);
    own_pn[0] = own_lid[0] = 0;

    db_init(dir);
    for (int i = 0; i < db_nchats(); i++) {
        db_chat_rec* c = db_chat_at(i);
        if (!c)
            std::abort();
        (void)chat_name(c->jid);
    }
    for (const char* id : {"3EB0A1", "x", ""})
        dm_free(db_msg_get(chat, id));
    dm_rec** list = nullptr;
    int more = 0;
    int n = db_hist(chat, 30, 0, &list, &more);
    if (n < 0 || n > 30)
        std::abort();
    int64_t before = n > 0 ? dm_i(list[0], dm_time) : 0;
    db_hist_free(list, n);
    n = db_hist(chat, 5, before, &list, &more);
    db_hist_free(list, n);
    db_search("a", 20, [](const char*, const dm_rec* rec) {
        if (!rec)
            std::abort();
    });
    db_names([](const char*, const char*, int) {});
    (void)db_pn_for("1234@lid");
    (void)person_name("48111222333@s.whatsapp.net");
    db_close();
    return 0;
}
