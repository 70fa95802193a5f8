#include "crypto/ct.h"

#include <cstring>

int ct_equal(const void* a, const void* b, size_t len)
{
    const volatile unsigned char* x = static_cast<const unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const unsigned char*>(b);
    unsigned diff = 0;
    for (size_t i = 0; i < len; i++)
        diff |= unsigned(x[i] ^ y[i]);
    // 1 when diff is 0, computed without a branch on the bytes.
    return int(1u & ((diff - 1u) >> 8));
}

void wipe(void* buf, size_t len)
{
    if (len == 0)
        return;
    std::memset(buf, 0, len);
    // The empty statement claims to read the memory, so the compiler must
    // keep the stores even when the buffer is never read again.
    __asm__ __volatile__("" : : "r"(buf) : "memory");
}
