/*
 * Copies process environment variables into the caller's buffer, cut to fit.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

int env_get(const char* name, char* buf, long size)
{
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) {
        if (buf && size > 0)
            buf[0] = 0;
        return -1;
    }
    size_t n = std::strlen(v);
    if (buf && size > 0) {
        size_t k = n < size_t(size - 1) ? n : size_t(size - 1);
        std::memcpy(buf, v, k);
        buf[k] = 0;
    }
    // The whole length, even when cut: "abcdef" with size 4 stores "abc" and returns 6.
    return int(n);
}
