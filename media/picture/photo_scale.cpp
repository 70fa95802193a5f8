/*
 * Shrinks or enlarges by giving every output pixel a box of source pixels and averaging each
 * channel over it. Box edges come from integer proportions in 64 bits, so neighbouring boxes meet
 * without gaps when shrinking.
 */
#include "media/picture/photo_scale.h"

#include "foundation/mem.h"

photo_rgb photo_scale(const uint8_t* rgb, int32_t width, int32_t height, int32_t new_width,
                      int32_t new_height)
{
    if (!rgb || width < 1 || height < 1 || new_width < 1 || new_height < 1)
        return nullptr;
    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(int64_t(new_width) * new_height * 3 + 1)));
    if (!out)
        return nullptr;
    uint8_t* o = out;
    for (int64_t i = 0; i < new_height; i++) {
        // Shrinking 5 rows to 2 gives boxes 0..2 and 2..5, the end excluded.
        int64_t y0 = i * height / new_height, y1 = (i + 1) * height / new_height;
        // Enlarging can leave a box empty, so it is widened to one row: 2 rows to 4 reads rows 0,
        // 0, 1, 1.
        if (y1 <= y0)
            y1 = y0 + 1;
        if (y1 > height)
            y1 = height;
        for (int64_t k = 0; k < new_width; k++, o += 3) {
            int64_t x0 = k * width / new_width, x1 = (k + 1) * width / new_width;
            if (x1 <= x0)
                x1 = x0 + 1;
            if (x1 > width)
                x1 = width;
            int64_t n = (x1 - x0) * (y1 - y0);
            if (n <= 0)
                continue;
            uint64_t r = 0, g = 0, b = 0;
            for (int64_t y = y0; y < y1; y++) {
                const uint8_t* p = rgb + (y * width + x0) * 3;
                for (int64_t x = x0; x < x1; x++, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            o[0] = uint8_t(r / uint64_t(n));
            o[1] = uint8_t(g / uint64_t(n));
            o[2] = uint8_t(b / uint64_t(n));
        }
    }
    return out;
}
