// Node trees: the service's stanzas. A node has a tag, attributes (key and
// value texts, in the order they were set) and either child nodes or a byte
// content. A tree and all its texts live in one wn_arena.
#pragma once
#include "wire/arena.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum : uint32_t {
    WN_NONE = 0,      // no content
    WN_CHILDREN = 1,  // children[0 .. child_count)
    WN_BYTES = 2,     // content[0 .. content_len), also used for text
};

struct wn_pair {
    const char* key;
    const char* value;
};

struct wn_node {
    const char* tag;
    wn_pair* attrs;
    int32_t attr_count;
    int32_t attr_cap;          // 0, then 6, then doubling
    wn_node** children;
    int32_t child_count;
    int32_t child_cap;         // 0, then 4, then doubling
    const uint8_t* content;    // a NUL byte follows the last byte
    int64_t content_len;
    uint32_t content_kind;     // WN_NONE, WN_CHILDREN or WN_BYTES
};

// Building. wn(arena, tag, key1, value1, key2, value2, ..., nullptr) makes a
// node with a copy of the tag and sets the pairs in order: the list ends at
// the first null key, and a pair whose value is null or "" is skipped.
// Returns NULL when the node (or its tag) cannot be allocated.
wn_node* wn_make(wn_arena* arena, const char* tag, const char* const* pairs, size_t count);
template <class... T>
wn_node* wn(wn_arena* arena, const char* tag, T... pairs)
{
    static_assert((std::is_convertible_v<T, const char*> && ...),
                  "wn takes texts (const char*) as keys and values");
    const char* list[] = {static_cast<const char*>(pairs)..., nullptr};
    return wn_make(arena, tag, list, sizeof...(T));
}
// Sets an attribute: a null value changes nothing; an existing key gets a copy
// of the new value in its place; a new key is appended. "" is stored as is.
void wn_set(wn_arena* arena, wn_node* node, const char* key, const char* value);
// Appends child to parent's children (parent becomes a node with children).
// Returns child; NULL parent or child changes nothing.
wn_node* wn_add(wn_arena* arena, wn_node* parent, wn_node* child);
// Byte content: a copy of length bytes with a NUL after them. When the copy
// cannot be made the node is left with no content pointer and length 0, and
// the encoder refuses it.
void wn_bytes(wn_arena* arena, wn_node* node, const void* data, int64_t length);
void wn_text(wn_arena* arena, wn_node* node, const char* text);

// Reading.
const char* wn_attr(const wn_node* node, const char* key);       // NULL if absent
long wn_attr_l(const wn_node* node, const char* key, long def);  // base 10
wn_node* wn_child(const wn_node* node, const char* tag);         // first match
// True when both texts are there and equal (a tag or an attribute's value
// against the one looked for).
bool wn_is(const char* a, const char* b);
// Follows "tag/tag/..." through first matching children; "" gives node, a
// trailing "/" is ignored, an empty segment or one longer than 47 characters
// matches nothing.
wn_node* wn_path(const wn_node* node, const char* path);

// The tree as indented text for the log, cut to size - 1 characters and
// always NUL-terminated (a NULL node gives "").
void wn_dump(const wn_node* node, char* buffer, size_t size);
