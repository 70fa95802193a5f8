// The player's picture conversion: every path (plain C++, SSE2, AVX2 where
// the processor has it) gives exactly the bytes of the straightforward
// per-pixel formula with its divisions, on random pictures of odd and even
// sizes, shown at their own size, smaller and larger, and on every
// combination of Y, Cb and Cr.
#include "media/h264/h264.h"
#include "media/video/frame_rgb.h"
#include "tests/media/video/rgb_formula.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A 4:2:0 picture with strides wider than its rows (as the decoder's are).
struct planes {
    int32_t w, h;
    std::vector<uint8_t> y, cb, cr;
    h264_out out() const
    {
        h264_out o{};
        o.y = const_cast<uint8_t*>(y.data());
        o.cb = const_cast<uint8_t*>(cb.data());
        o.cr = const_cast<uint8_t*>(cr.data());
        o.ystride = w + 7;
        o.cstride = (w + 1) / 2 + 5;
        o.width = w;
        o.height = h;
        return o;
    }
};

planes make(int32_t w, int32_t h)
{
    planes p{w, h, {}, {}, {}};
    p.y.assign(size_t(w + 7) * size_t(h), 0);
    p.cb.assign(size_t((w + 1) / 2 + 5) * size_t((h + 1) / 2), 0);
    p.cr = p.cb;
    return p;
}

planes random_picture(int32_t w, int32_t h, std::mt19937& rng)
{
    planes p = make(w, h);
    // Mostly uniform bytes, with runs of the extremes that clamp.
    auto fill = [&](std::vector<uint8_t>& v) {
        for (auto& b : v) {
            uint32_t r = rng();
            b = (r & 0x700) == 0 ? ((r & 1) ? 255 : 0) : uint8_t(r);
        }
    };
    fill(p.y);
    fill(p.cb);
    fill(p.cr);
    return p;
}

std::vector<rgb_path> paths()
{
    std::vector<rgb_path> all;
    for (rgb_path p : {rgb_path::portable, rgb_path::sse2, rgb_path::avx2})
        if (rgb_path_available(p))
            all.push_back(p);
    return all;
}

const char* name(rgb_path p)
{
    return p == rgb_path::portable ? "portable" : p == rgb_path::sse2 ? "SSE2" : "AVX2";
}

// Converts by `p` into a buffer with guard bytes after the picture, which
// must stay untouched.
std::vector<uint8_t> convert(rgb_path p, const h264_out& pic, int32_t w, int32_t h)
{
    const size_t n = size_t(w) * size_t(h) * 3;
    std::vector<uint8_t> buf(n + 64, 0xA5);
    EXPECT_TRUE(frame_to_rgb_by(p, pic, w, h, buf.data()));
    for (size_t i = n; i < buf.size(); i++)
        if (buf[i] != 0xA5) {
            ADD_FAILURE() << name(p) << " wrote past the picture at byte " << i - n;
            break;
        }
    buf.resize(n);
    return buf;
}

TEST(FrameRgb, EveryPathMatchesTheFormulaAtAnySize)
{
    std::mt19937 rng(42);
    struct size_case {
        int32_t sw, sh, w, h;
    };
    const size_case cases[] = {
        {1, 1, 1, 1},         {2, 2, 4, 4},          {15, 9, 15, 9},       {16, 16, 16, 16},
        {17, 3, 17, 3},       {31, 7, 31, 7},        {33, 5, 66, 10},      {47, 11, 47, 11},
        {64, 48, 32, 24},     {65, 49, 130, 98},     {100, 61, 77, 47},    {127, 33, 254, 66},
        {160, 90, 159, 89},   {333, 17, 640, 32},    {640, 360, 640, 360}, {1280, 8, 1280, 8},
        {1920, 12, 1600, 10}, {1921, 13, 1600, 10},  {250, 20, 3, 2},      {48, 40, 96, 80},
        {1920, 6, 1280, 4},   {1280, 4, 1919, 6},    {97, 3, 90, 3},       {601, 5, 100, 4},
    };
    for (const auto& s : cases) {
        planes p = random_picture(s.sw, s.sh, rng);
        h264_out pic = p.out();
        std::vector<uint8_t> want = rgb_by_formula(pic, s.w, s.h);
        for (rgb_path path : paths())
            EXPECT_TRUE(convert(path, pic, s.w, s.h) == want)
                << name(path) << ": " << s.sw << "x" << s.sh << " shown at " << s.w << "x" << s.h;
    }
}

// 64 pictures of 512 x 512 together hold every Y with every (Cb, Cr): the
// chroma sample (j, k) is Cb j and Cr k, and the four pixels under it take
// four consecutive Y values of 256. Shown at the picture's own size (chroma
// shared by pixel pairs) and through the scaled rows' gathering (a width
// one larger, whose columns are the same except for one repeat).
TEST(FrameRgb, EveryPathMatchesTheFormulaForEveryColour)
{
    planes p = make(512, 512);
    h264_out pic = p.out();
    for (int k = 0; k < 256; k++)
        for (int j = 0; j < 256; j++) {
            p.cb[size_t(k * pic.cstride + j)] = uint8_t(j);
            p.cr[size_t(k * pic.cstride + j)] = uint8_t(k);
        }
    for (int t = 0; t < 64; t++) {
        for (int r = 0; r < 512; r++)
            for (int c = 0; c < 512; c++)
                p.y[size_t(r * pic.ystride + c)] = uint8_t(4 * t + 2 * (r & 1) + (c & 1));
        for (int32_t w : {512, 513}) {
            std::vector<uint8_t> want = rgb_by_formula(pic, w, 512);
            for (rgb_path path : paths())
                ASSERT_TRUE(convert(path, pic, w, 512) == want) << name(path) << ", Y from " << 4 * t << ", width " << w;
        }
    }
}

TEST(FrameRgb, TheFastestPathIsOneOfTheTestedOnes)
{
    std::mt19937 rng(7);
    planes p = random_picture(1280, 24, rng);
    h264_out pic = p.out();
    std::vector<uint8_t> out(1280 * 24 * 3);
    ASSERT_TRUE(frame_to_rgb(pic, 1280, 24, out.data()));
    EXPECT_TRUE(out == rgb_by_formula(pic, 1280, 24));
    EXPECT_TRUE(rgb_path_available(rgb_path::portable));
}

} // namespace
