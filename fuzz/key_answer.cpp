// Fuzz target for the service's answers that set up Signal sessions: the
// input is decoded as a node, and every node of the tree (as a key answer's
// "user" entry, or a retry receipt carrying keys) is read as a prekey
// bundle. A bundle is taken only with every part at its exact size; nothing
// may read outside the input.
#include "engine/outgoing/fanout.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "wire/codec.h"
#include "wire/device.h"
#include "wire/signal.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

char scratch_dir[256];

void walk(const wn_node* n, int depth)
{
    if (!n || depth > 8)
        return;
    bundle_from_node("48600100200:3@s.whatsapp.net", n);
    if (n->content_kind == WN_CHILDREN)
        for (int i = 0; i < n->child_count; i++)
            walk(n->children[i], depth + 1);
}

} // namespace

int fuzz_key_answer(const uint8_t* data, size_t size)
{
    static dev_rec device;
    if (!scratch_dir[0]) {
        mem_init();
        std::string d = (std::filesystem::temp_directory_path() / "zt-fuzz-keys-XXXXXX").string();
        std::snprintf(scratch_dir, sizeof scratch_dir, "%s", d.c_str());
        if (!mkdtemp(scratch_dir))
            std::abort();
        dev_new(&device);
    }
    kv_setdir(scratch_dir);
    dev_rec* before = sig_dev;
    sig_dev = &device;
    wn_arena a{};
    walk(wn_decode(&a, data, long(size)), 0);
    ar_free(&a);
    sig_dev = before;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_key_answer(data, size);
}
