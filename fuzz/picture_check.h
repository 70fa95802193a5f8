// Checks a decoded picture as every caller relies on it: a pool block of
// width x height x 3 + 1 bytes (the sanitizers catch a smaller one when the
// last byte is read), with sane dimensions.
#pragma once
#include "foundation/mem.h"
#include "media/picture/photo_rgb.h"

#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void check_picture(photo_rgb rgb, int32_t width, int32_t height)
{
    if (!rgb)
        return;
    if (width <= 0 || height <= 0)
        std::abort();
    size_t n = size_t(width) * size_t(height) * 3;
    volatile unsigned char first = rgb[0], last_pixel = rgb[n - 1];
    (void)first;
    (void)last_pixel;
    if (rgb[n] != 0)
        std::abort();   // the spare byte stays zero
    mem_free(rgb);
}

} // namespace fuzz
