// The binary node format of the service's stanzas: a decoded tree is walked,
// dumped, and encoded again; the encoding decodes to the same tree.
#include "fuzz_support.h"
#include "wire/codec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void walk(const wn_node* n, int depth)
{
    if (!n || !n->tag || depth > wn_depth_max + 1)
        std::abort();
    for (int32_t i = 0; i < n->attr_count; i++)
        if (!n->attrs[i].key || !n->attrs[i].value)
            std::abort();
    (void)wn_attr(n, "id");
    (void)wn_attr_l(n, "t", 0);
    (void)wn_child(n, "enc");
    (void)wn_path(n, "a/b/");
    if (n->content_kind == WN_CHILDREN)
        for (int32_t i = 0; i < n->child_count; i++)
            walk(n->children[i], depth + 1);
    else if (n->content_kind == WN_BYTES && n->content_len > 0 && n->content[n->content_len] != 0)
        std::abort();
}

std::string dump(const wn_node* n)
{
    std::string text(1 << 16, '\0');
    wn_dump(n, text.data(), text.size());
    text.resize(std::strlen(text.c_str()));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    wn_arena a{};
    wn_node* n = wn_decode(&a, data, long(size));
    if (n) {
        walk(n, 0);
        std::string first = dump(n);
        char tiny[9];
        wn_dump(n, tiny, sizeof tiny);
        long need = wn_encoded_size(n);
        if (need > 0) {
            std::vector<uint8_t> buf(static_cast<size_t>(need));
            if (wn_encode(n, buf.data(), need) != need)
                std::abort();
            if (wn_encode(n, buf.data(), need - 1) != -1)
                std::abort();
            wn_arena b{};
            wn_node* again = wn_decode(&b, buf.data(), need);
            if (!again || dump(again) != first)
                std::abort();
            ar_free(&b);
        }
    }
    ar_free(&a);
    return 0;
}
