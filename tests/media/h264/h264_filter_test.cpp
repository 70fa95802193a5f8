// The sub-sample filters of inter prediction: the SSE2 and AVX2 code against
// the portable code on every fraction and block size, over random samples and
// over patterns that drive the luma filters to both ends of their range.
#include "media/h264/h264_decoder_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 32;  // a 16x16 block with its margins fits

// Rows of period 6 whose 6-tap sums reach the extremes: `hi` gives the
// largest horizontal sum (10,710) at columns 2 mod 6, `lo` the smallest
// (-2,550). Rows lo, hi, lo, lo, hi, lo make the centre sample's sum of the
// row sums at those columns -214,200, far below the 16-bit range that the
// vector code works in; the inverted picture makes it far above.
std::vector<uint8_t> extremes(bool inverted)
{
    static constexpr uint8_t hi[6] = {255, 0, 255, 255, 0, 255};
    static constexpr bool row_hi[6] = {false, true, false, false, true, false};
    std::vector<uint8_t> a(kSide * kSide);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            uint8_t v = row_hi[y % 6] ? hi[x % 6] : static_cast<uint8_t>(255 - hi[x % 6]);
            a[y * kSide + x] = inverted ? static_cast<uint8_t>(255 - v) : v;
        }
    return a;
}

std::vector<std::vector<uint8_t>> pictures()
{
    std::mt19937 rng(35);
    std::vector<uint8_t> any(kSide * kSide), ends(kSide * kSide);
    for (auto& v : any)
        v = static_cast<uint8_t>(rng());
    for (auto& v : ends)
        v = rng() & 1 ? 255 : 0;
    return {any, ends, extremes(false), extremes(true)};
}

struct size {
    int w, h;
};

} // namespace

// Both vector forms (the AVX2 one where the processor has it).
TEST(H264Filters, LumaVectorCodeMatchesThePortableCode)
{
    const size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    int compared = 0;
    for (h264_simd code : {h264_simd::sse2, h264_simd::avx2})
        for (const auto& pic : pictures())
            for (int org = 0; org < 6; org++) {  // where the block starts in the pattern
                const uint8_t* g = pic.data() + (2 + org) * kSide + 2 + org;
                for (int c = 1; c < 16; c++)
                    for (const auto& sz : sizes) {
                        uint8_t simd[16 * 16], plain[16 * 16];
                        std::memset(simd, 1, sizeof simd);
                        std::memset(plain, 1, sizeof plain);
                        ASSERT_TRUE(
                            h264_luma_filter(c & 3, c >> 2, g, kSide, sz.w, sz.h, plain, 16, h264_simd::portable));
                        if (!h264_luma_filter(c & 3, c >> 2, g, kSide, sz.w, sz.h, simd, 16, code))
                            continue;
                        compared++;
                        // The whole buffer: nothing outside the block is written.
                        ASSERT_EQ(std::memcmp(simd, plain, sizeof simd), 0)
                            << "code " << static_cast<int>(code) << " fraction " << (c & 3) << "," << (c >> 2)
                            << " block " << sz.w << "x" << sz.h;
                    }
            }
#if H264_SSE2
    EXPECT_GT(compared, 0);
#endif
}

TEST(H264Filters, TheCentreSampleClipsAtBothExtremes)
{
    // At rows and columns 2 mod 6 of the pattern the centre half sample's
    // sum is far out of range: 0 in the pattern, 255 in its inverse, in
    // both codes.
    for (bool inverted : {false, true}) {
        auto pic = extremes(inverted);
        const uint8_t* g = pic.data() + 8 * kSide + 8;  // (8, 8): 2 mod 6
        for (h264_simd code : {h264_simd::portable, h264_simd::sse2, h264_simd::avx2}) {
            uint8_t out[16 * 16];
            if (!h264_luma_filter(2, 2, g, kSide, 16, 16, out, 16, code))
                continue;
            for (int y = 0; y < 16; y += 6)
                for (int x = 0; x < 16; x += 6)
                    EXPECT_EQ(out[y * 16 + x], inverted ? 255 : 0) << x << "," << y << " code " << static_cast<int>(code);
        }
    }
}

TEST(H264Filters, ChromaVectorCodeMatchesThePortableCode)
{
    const size sizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
    int compared = 0;
    auto pics = pictures();
    for (size_t k = 0; k < pics.size(); k++) {
        const uint8_t* pb = pics[k].data() + 3 * kSide + 5;
        const uint8_t* pr = pics[(k + 1) % pics.size()].data() + 7 * kSide + 1;
        for (int fy = 0; fy < 8; fy++)
            for (int fx = 0; fx < 8; fx++)
                for (const auto& sz : sizes) {
                    uint8_t sb[8 * 8], sr[8 * 8], plain_b[8 * 8], plain_r[8 * 8];
                    for (auto* b : {sb, sr, plain_b, plain_r})
                        std::memset(b, 1, 64);
                    ASSERT_TRUE(h264_chroma_filter(fx, fy, pb, pr, kSide, sz.w, sz.h, plain_b, plain_r, 8,
                                                   h264_simd::portable));
                    for (h264_simd code : {h264_simd::sse2, h264_simd::avx2}) {
                        if (!h264_chroma_filter(fx, fy, pb, pr, kSide, sz.w, sz.h, sb, sr, 8, code))
                            continue;
                        compared++;
                        ASSERT_EQ(std::memcmp(sb, plain_b, 64), 0)
                            << fx << "," << fy << " " << sz.w << "x" << sz.h << " code " << static_cast<int>(code);
                        ASSERT_EQ(std::memcmp(sr, plain_r, 64), 0)
                            << fx << "," << fy << " " << sz.w << "x" << sz.h << " code " << static_cast<int>(code);
                        for (auto* b : {sb, sr})
                            std::memset(b, 1, 64);
                    }
                }
    }
#if H264_SSE2
    EXPECT_GT(compared, 0);
#endif
}
