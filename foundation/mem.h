// The counted memory pool: every record, string and message buffer of the
// program comes from here. Blocks are zero-filled, rounded up to 4 bytes and
// carry a 16-byte header holding their rounded size; mem_used() is the sum of
// the rounded sizes of all live blocks.
#pragma once
#include <cstddef>

int mem_init();                 // 1 on success, 0 when no pool can be made
void mem_cleanup();             // frees the pool with every block still in it
void* mem_alloc(size_t size);   // NULL when out of memory (or no pool)
void mem_free(void* p);         // NULL is ignored
// A block holding a copy of `size` bytes from `src` (written once, not
// cleared first); NULL when out of memory (or no pool).
void* mem_copy(const void* src, size_t size);
// A block for a caller that writes all of its `size` bytes itself: not
// cleared first (its rounding bytes are zero, as in every block).
void* mem_alloc_unfilled(size_t size);
char* mem_strdup(const char* s);              // NULL s gives ""
char* mem_strndup(const char* s, size_t n);   // n + 1 bytes, zero-filled past s
long mem_used();
