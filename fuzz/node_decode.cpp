// The binary node format of the service's stanzas: a decoded tree is walked,
// dumped, and encoded again. Decoding and encoding must settle: an empty
// child list may be written as the empty-list token and then read back as no
// content, and a value beginning with "@" is written as a server address and
// read back without its "@" ("@@" -> "@" -> ""), one "@" a round. So the
// bytes may change for a few rounds, never more than the encoding has bytes,
// and then stay as they are.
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

// The tree's encoding; empty when it cannot be written.
std::vector<uint8_t> encode(const wn_node* n)
{
    long need = wn_encoded_size(n);
    if (need <= 0)
        return {};
    std::vector<uint8_t> buf(static_cast<size_t>(need));
    if (wn_encode(n, buf.data(), need) != need || wn_encode(n, buf.data(), need - 1) != -1)
        std::abort();   // the size promised is exactly the size written
    return buf;
}

// Decodes an encoding the codec made itself and encodes the tree again.
std::vector<uint8_t> round(const std::vector<uint8_t>& bytes)
{
    wn_arena a{};
    wn_node* n = wn_decode(&a, bytes.data(), long(bytes.size()));
    if (!n)
        std::abort();
    std::vector<uint8_t> out = encode(n);
    ar_free(&a);
    if (out.empty())
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    wn_arena a{};
    wn_node* n = wn_decode(&a, data, long(size));
    if (n) {
        walk(n, 0);
        (void)dump(n);
        char tiny[9];
        wn_dump(n, tiny, sizeof tiny);
        std::vector<uint8_t> bytes = encode(n);
        if (!bytes.empty()) {
            const size_t rounds = bytes.size() + 3;
            for (size_t i = 0;; i++) {
                std::vector<uint8_t> next = round(bytes);
                if (next == bytes)
                    break;
                if (i == rounds)
                    std::abort();   // never settles
                bytes = std::move(next);
            }
        }
    }
    ar_free(&a);
    return 0;
}
