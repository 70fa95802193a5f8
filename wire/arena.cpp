/*
 * Carves zero-filled pieces off the newest block of a chain and takes another block from the pool
 * when that one lacks room. The string copies build on this, and ar_free walks the chain to give
 * every block back, which ends the life of all pointers handed out.
 */
#include "wire/arena.h"

#include "foundation/mem.h"

#include <cstring>

static_assert(sizeof(ar_block) % 8 == 0, "block data must stay 8-byte aligned");

namespace {

unsigned char* data_of(ar_block* b)
{
    return reinterpret_cast<unsigned char*>(b + 1);
}

} // namespace

void* ar_alloc(wn_arena* arena, size_t n)
{
    // Leaves room for the rounding and the header, so neither sum below can overflow.
    if (!arena || n > size_t(INT64_MAX) - 8 - sizeof(ar_block))
        return nullptr;
    // Rounds up to 8: 13 gives 16, and 16 stays 16.
    auto size = int64_t((n + 7) & ~size_t(7));
    ar_block* b = arena->first;
    // Only the newest block is tried; space left in older ones stays unused.
    if (!b || b->capacity - b->used < size) {
        int64_t capacity = size > ar_block_min ? size : ar_block_min;
        b = static_cast<ar_block*>(mem_alloc(sizeof(ar_block) + size_t(capacity)));
        if (!b)
            return nullptr;
        b->next = arena->first;
        b->capacity = capacity;
        b->used = 0;
        arena->first = b;
        arena->total += capacity;
    }
    unsigned char* p = data_of(b) + b->used;
    b->used += size;
    // Fresh pool blocks are zero already; this keeps the promise explicit.
    std::memset(p, 0, size_t(size));
    return p;
}

void ar_free(wn_arena* arena)
{
    if (!arena)
        return;
    ar_block* b = arena->first;
    while (b) {
        ar_block* next = b->next;
        mem_free(b);
        b = next;
    }
    arena->first = nullptr;
    arena->total = 0;
}

char* ar_strndup(wn_arena* arena, const void* data, size_t n)
{
    if (n == SIZE_MAX)
        return nullptr;
    auto* d = static_cast<char*>(ar_alloc(arena, n + 1));
    // The terminator is the extra byte that ar_alloc zeroed.
    if (d && n && data)
        std::memcpy(d, data, n);
    return d;
}

char* ar_strdup(wn_arena* arena, const char* text)
{
    if (!text)
        text = "";
    return ar_strndup(arena, text, std::strlen(text));
}
