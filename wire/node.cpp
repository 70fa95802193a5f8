/*
 * Builds node trees in an arena, looks things up in them and prints them as log text. Nodes,
 * strings and arrays come from the arena and are not freed one by one, so a grown array leaves its
 * old copy behind. A node's content_kind says whether its children or its bytes count: wn_add and
 * wn_bytes switch it, and wn_child and the dump obey it.
 */
#include "wire/node.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t first_attr_cap = 6;
constexpr int32_t first_child_cap = 4;
constexpr size_t path_segment_max = 47;

bool same(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

} // namespace

wn_node* wn_make(wn_arena* arena, const char* tag, const char* const* pairs, size_t count)
{
    // Only the tag is set here, and wn_set reads attr_count and attr_cap straight away, so
    // ar_alloc has to return zeroed memory.
    auto* node = static_cast<wn_node*>(ar_alloc(arena, sizeof(wn_node)));
    if (!node)
        return nullptr;
    node->tag = ar_strdup(arena, tag);
    if (!node->tag)
        return nullptr;
    // A null key ends the list early. Pairs with a null or empty value are left out, and so is a
    // last key without a partner: with count 3, i = 2 finds no value.
    for (size_t i = 0; i + 1 <= count && pairs[i]; i += 2) {
        const char* value = i + 1 < count ? pairs[i + 1] : nullptr;
        if (value && *value)
            wn_set(arena, node, pairs[i], value);
    }
    return node;
}

void wn_set(wn_arena* arena, wn_node* node, const char* key, const char* value)
{
    if (!node || !key || !value)
        return;
    for (int32_t i = 0; i < node->attr_count; i++) {
        if (same(node->attrs[i].key, key)) {
            // If the copy fails, the old value stays.
            if (char* v = ar_strdup(arena, value))
                node->attrs[i].value = v;
            return;
        }
    }
    // Stopping here also lets the doubling loop below end: cap tops out at INT32_MAX, which is
    // then above attr_count.
    if (node->attr_count == INT32_MAX)
        return;
    // Both strings are copied before the array is touched, so a failure leaves the attributes as
    // they were.
    char* k = ar_strdup(arena, key);
    char* v = ar_strdup(arena, value);
    if (!k || !v)
        return;
    if (node->attr_count >= node->attr_cap) {
        // Capacity goes from 0 to 6, then 12, 24 and so on.
        int32_t cap = node->attr_cap ? node->attr_cap : first_attr_cap;
        while (cap <= node->attr_count)
            cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
        auto* grown = static_cast<wn_pair*>(ar_alloc(arena, size_t(cap) * sizeof(wn_pair)));
        if (!grown)
            return;
        if (node->attr_count)
            std::memcpy(grown, node->attrs, size_t(node->attr_count) * sizeof(wn_pair));
        node->attrs = grown;
        node->attr_cap = cap;
    }
    node->attrs[node->attr_count++] = {k, v};
}

// Stores the pointer, not a copy, so the child must live as long as the parent. The child is
// returned even when it could not be linked.
wn_node* wn_add(wn_arena* arena, wn_node* parent, wn_node* child)
{
    if (!parent || !child)
        return child;
    if (parent->child_count == INT32_MAX)
        return child;
    if (parent->child_count >= parent->child_cap) {
        int32_t cap = parent->child_cap ? parent->child_cap : first_child_cap;
        while (cap <= parent->child_count)
            cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
        auto* grown = static_cast<wn_node**>(ar_alloc(arena, size_t(cap) * sizeof(wn_node*)));
        if (!grown)
            return child;
        if (parent->child_count)
            std::memcpy(grown, parent->children, size_t(parent->child_count) * sizeof(wn_node*));
        parent->children = grown;
        parent->child_cap = cap;
    }
    parent->children[parent->child_count++] = child;
    parent->content_kind = WN_CHILDREN;
    return child;
}

void wn_bytes(wn_arena* arena, wn_node* node, const void* data, int64_t length)
{
    if (!node)
        return;
    // Earlier content is dropped before the checks, so bad arguments or a failed copy leave
    // WN_BYTES with null content, which wn_encode refuses. An empty value that was copied has
    // non-null content and length 0.
    node->content_kind = WN_BYTES;
    node->content = nullptr;
    node->content_len = 0;
    if (length < 0 || (length > 0 && !data))
        return;
    char* copy = ar_strndup(arena, data, size_t(length));
    if (!copy)
        return;
    node->content = reinterpret_cast<const uint8_t*>(copy);
    node->content_len = length;
}

void wn_text(wn_arena* arena, wn_node* node, const char* text)
{
    if (!text)
        text = "";
    wn_bytes(arena, node, text, int64_t(std::strlen(text)));
}

const char* wn_attr(const wn_node* node, const char* key)
{
    if (!node || !key)
        return nullptr;
    for (int32_t i = 0; i < node->attr_count; i++)
        if (same(node->attrs[i].key, key))
            return node->attrs[i].value;
    return nullptr;
}

bool wn_is(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

long wn_attr_l(const wn_node* node, const char* key, long def)
{
    const char* v = wn_attr(node, key);
    // The default covers only a missing attribute; text without a leading number gives 0.
    return v ? std::strtol(v, nullptr, 10) : def;
}

wn_node* wn_child(const wn_node* node, const char* tag)
{
    if (!node || node->content_kind != WN_CHILDREN || !tag)
        return nullptr;
    for (int32_t i = 0; i < node->child_count; i++)
        if (node->children[i] && same(node->children[i]->tag, tag))
            return node->children[i];
    return nullptr;
}

wn_node* wn_path(const wn_node* node, const char* path)
{
    if (!node)
        return nullptr;
    // One trailing slash is ignored, so a/b/ equals a/b, and a null path or a lone / returns the
    // node itself. An empty segment, as in a//b or /a, finds nothing.
    size_t len = path ? std::strlen(path) : 0;
    if (len && path[len - 1] == '/')
        len--;
    auto* at = const_cast<wn_node*>(node);
    size_t i = 0;
    while (i < len) {
        size_t end = i;
        while (end < len && path[end] != '/')
            end++;
        size_t seg = end - i;
        // 47 characters plus the NUL fill the 48 bytes of tag; a longer segment would overrun it.
        if (seg == 0 || seg > path_segment_max)
            return nullptr;
        char tag[path_segment_max + 1];
        std::memcpy(tag, path + i, seg);
        tag[seg] = 0;
        at = wn_child(at, tag);
        if (!at)
            return nullptr;
        i = end + 1;
    }
    return at;
}

// ---- log text ----

namespace {

constexpr int64_t dump_text_max = 200;
constexpr int64_t dump_hex_max = 24;

struct dump_out {
    char* buf;
    size_t size;
    size_t pos;   // characters written, always < size

    void put(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (pos + 1 >= size)
            return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(buf + pos, size - pos, format, ap);
        va_end(ap);
        if (n < 0)
            return;
        // vsnprintf returns the length it wanted, not what fitted: with size 10, pos 7 and n 5,
        // pos becomes 9 and later calls return at once.
        pos = pos + size_t(n) < size ? pos + size_t(n) : size - 1;
    }
};

const char* or_empty(const char* s)
{
    return s ? s : "";
}

void dump_node(dump_out& o, const wn_node* n, int depth)
{
    const char* tag = or_empty(n->tag);
    int indent = 2 * depth;
    o.put("%*s<%s", indent, "", tag);
    for (int32_t i = 0; i < n->attr_count; i++)
        o.put(" %s=\"%s\"", or_empty(n->attrs[i].key), or_empty(n->attrs[i].value));
    if (n->content_kind == WN_CHILDREN) {
        o.put(">\n");
        for (int32_t i = 0; i < n->child_count; i++)
            if (n->children[i])
                dump_node(o, n->children[i], depth + 1);
        o.put("%*s</%s>\n", indent, "", tag);
    } else if (n->content_kind == WN_BYTES) {
        const uint8_t* c = n->content;
        int64_t len = c ? n->content_len : 0;
        // The whole content decides, not just the part shown: one byte outside 0x20 to 0x7E
        // switches to hexadecimal. Empty or null content counts as printable and gives an empty
        // element.
        bool printable = true;
        for (int64_t i = 0; i < len && printable; i++)
            printable = c[i] >= 0x20 && c[i] <= 0x7E;
        if (printable) {
            int shown = int(len < dump_text_max ? len : dump_text_max);
            o.put(">%.*s</%s>\n", shown, c ? reinterpret_cast<const char*>(c) : "", tag);
        } else {
            // The full length is given, but at most 24 bytes follow.
            o.put("><!-- %ld bajtow: ", long(len));
            for (int64_t i = 0; i < len && i < dump_hex_max; i++)
                o.put("%02x", c[i]);
            o.put(" --></%s>\n", tag);
        }
    } else {
        o.put("/>\n");
    }
}

} // namespace

void wn_dump(const wn_node* node, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    // Terminated first, so a null node gives an empty string.
    buffer[0] = 0;
    if (!node)
        return;
    dump_out o{buffer, size, 0};
    dump_node(o, node, 0);
}
