// Allocation arena for one stanza: a chain of blocks from the counted pool
// from which a node tree and all its texts are carved. Nothing is freed on its
// own; ar_free releases the whole tree at once.
//
// Usage: `wn_arena a{};` on the caller's stack, build or decode, then
// `ar_free(&a);` once the stanza has been sent or handled.
#pragma once
#include <cstddef>
#include <cstdint>

// One pool block: this header, then `capacity` bytes of which `used` are
// handed out.
struct ar_block {
    ar_block* next;     // the block added before this one
    int64_t capacity;
    int64_t used;
};

struct wn_arena {
    ar_block* first;    // the newest block, NULL when empty
    int64_t total;      // sum of the capacities of all blocks
};

// Smallest block the arena takes from the pool.
inline constexpr int64_t ar_block_min = 16000;

// A zero-filled block of n bytes rounded up to 8 (8-byte aligned), or NULL
// when the pool is exhausted.
void* ar_alloc(wn_arena* arena, size_t n);
// Frees every block; the arena is empty and can be used again.
void ar_free(wn_arena* arena);
// Arena copies with a terminating NUL; ar_strndup copies exactly n bytes
// (NUL bytes inside included). NULL when the pool is exhausted.
char* ar_strdup(wn_arena* arena, const char* text);
char* ar_strndup(wn_arena* arena, const void* data, size_t n);
