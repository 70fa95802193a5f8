// Area-averaging resize.
#include "media/picture/photo_scale.h"
#include "picture_kit.h"

#include <gtest/gtest.h>

using namespace pickit;

namespace {

picture scale(const picture& p, int w, int h)
{
    return take(photo_scale(p.rgb.data(), p.w, p.h, w, h), w, h);
}

// The plain definition: the truncated mean over each output pixel's box.
picture reference(const picture& p, int nw, int nh)
{
    picture out{nw, nh, std::vector<uint8_t>(size_t(nw) * nh * 3)};
    for (int i = 0; i < nh; i++)
        for (int k = 0; k < nw; k++) {
            long y0 = long(i) * p.h / nh, y1 = long(i + 1) * p.h / nh;
            long x0 = long(k) * p.w / nw, x1 = long(k + 1) * p.w / nw;
            y1 = std::min<long>(std::max(y1, y0 + 1), p.h);
            x1 = std::min<long>(std::max(x1, x0 + 1), p.w);
            for (int c = 0; c < 3; c++) {
                long sum = 0, n = 0;
                for (long y = y0; y < y1; y++)
                    for (long x = x0; x < x1; x++, n++)
                        sum += p.rgb[size_t(y * p.w + x) * 3 + c];
                out.rgb[(size_t(i) * nw + k) * 3 + c] = uint8_t(sum / n);
            }
        }
    return out;
}

} // namespace

TEST(PhotoScale, AveragesAndRepeats)
{
    // 4 x 1 to 2 x 1: pairs averaged with truncation.
    picture row{4, 1, {10, 0, 255, 13, 1, 254, 7, 7, 7, 8, 8, 8}};
    picture half = scale(row, 2, 1);
    EXPECT_EQ(half.rgb, (std::vector<uint8_t>{11, 0, 254, 7, 7, 7}));
    // 2 x 2 to 4 x 4: each source pixel becomes a 2 x 2 square.
    picture small{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    picture big = scale(small, 4, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(big.rgb[size_t(y * 4 + x) * 3 + c], small.rgb[size_t((y / 2) * 2 + x / 2) * 3 + c]);
    // Uneven ratios both ways, against the plain definition.
    picture src = synthetic(37, 23);
    struct { int w, h; } sizes[] = {{10, 7}, {36, 22}, {37, 23}, {80, 5}, {1, 1}, {5, 60}};
    for (auto s : sizes)
        EXPECT_EQ(scale(src, s.w, s.h).rgb, reference(src, s.w, s.h).rgb) << s.w << "x" << s.h;
    // The buffer has the spare byte, zero.
    photo_rgb p = photo_scale(src.rgb.data(), src.w, src.h, 3, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3 * 2 * 3], 0);
    mem_free(p);
}
