// Constant-time comparison and a memory wipe the compiler keeps.
#pragma once
#include <cstddef>

// 1 when the two ranges hold the same bytes, else 0. Every byte is looked at
// whatever the outcome, so the time taken says nothing about where they
// differ. A length of 0 gives 1.
int ct_equal(const void* a, const void* b, size_t len);

// Writes len zero bytes over the range; the stores survive even when the
// buffer is never read again (the compiler may not drop them as dead).
void wipe(void* buf, size_t len);
