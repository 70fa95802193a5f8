// RGB24 rows into 32-bit true-colour words by each path the processor has:
// every width from none to a few wide steps with every tail, from sources
// at every byte alignment, give 0x00RRGGBB words of the bytes and write
// nothing past the row. The sources are exactly as long as their pixels,
// so that a read past the end shows under the address sanitizer.
#include "platform/graphics/rgb_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(RgbRows, EveryPathGivesTheWordsOfTheBytes)
{
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (xrgb_path path : {xrgb_path::portable, xrgb_path::ssse3, xrgb_path::avx2}) {
        if (!xrgb_path_available(path)) continue;
        for (int n = 0; n <= 100; ++n)
            for (int align = 0; align < 4; ++align) {
                const size_t bytes = static_cast<size_t>(align + 3 * n);
                auto src = std::make_unique<uint8_t[]>(bytes ? bytes : 1);
                for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(next() >> 24);
                std::vector<uint32_t> out(static_cast<size_t>(n) + 2, 0xA5A5A5A5u);
                rgb_row_to_xrgb_by(path, src.get() + align, out.data() + 1, n);
                for (int i = 0; i < n + 2; ++i) {
                    uint32_t want = 0xA5A5A5A5u;
                    if (i >= 1 && i <= n) {
                        const uint8_t* p = src.get() + align + 3 * (i - 1);
                        want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    }
                    ASSERT_EQ(out[static_cast<size_t>(i)], want)
                        << "path " << static_cast<int>(path) << ", " << n << " pixels from +" << align << ": word " << i;
                }
            }
    }
}

} // namespace
