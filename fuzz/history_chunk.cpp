// Fuzz target for history-sync chunks as the phone sends them (after
// inflating): conversations, messages, reactions, push names and LID
// mappings are read into a private chat store. Nothing may read outside the
// input, and every stored message must be readable back.
#include "engine/media/history_sync.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

char scratch_dir[256];

} // namespace

int fuzz_history_chunk(const uint8_t* data, size_t size)
{
    if (!scratch_dir[0]) {
        mem_init();
        std::string d = (std::filesystem::temp_directory_path() / "zt-fuzz-hist-XXXXXX").string();
        std::snprintf(scratch_dir, sizeof scratch_dir, "%s", d.c_str());
        if (!mkdtemp(scratch_dir))
            std::abort();
    }
    db_init(scratch_dir);
    std::snprintf(own_pn, sizeof own_pn, "%s", "48100200300@s.whatsapp.net");
    history_fill(data, long(size));
    for (int i = 0; i < db_nchats(); i++) {
        dm_rec** list = nullptr;
        int more = 0;
        int n = db_hist(db_chat_at(i)->jid, 50, 0, &list, &more);
        db_hist_free(list, n);
    }
    db_close();
    own_pn[0] = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_history_chunk(data, size);
}
