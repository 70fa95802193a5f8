// The inverse transform with its vector form against the portable one.
#include "media/h264/h264_decoder_state.h"

#include <gtest/gtest.h>

#include <random>

// Coefficients of every size dequantisation can give, over random samples:
// the two forms must add the same residual, clipping included.
TEST(H264Transform, VectorIdct4MatchesPortable)
{
    std::mt19937 rng(11);
    const int32_t limits[] = {64, 2048, 1 << 16, 1 << 22};
    for (int32_t lim : limits) {
        std::uniform_int_distribution<int32_t> coef(-lim, lim);
        for (int round = 0; round < 500; round++) {
            int32_t c[16];
            for (int32_t& v : c)
                v = round % 3 == 0 && rng() % 2 ? 0 : coef(rng);
            uint8_t a[4 * 32], b[4 * 32];
            for (size_t i = 0; i < sizeof a; i++)
                a[i] = b[i] = static_cast<uint8_t>(rng());
            h264_idct4_add(a, 32, c);
            h264_idct4_add_c(b, 32, c);
            for (size_t i = 0; i < sizeof a; i++)
                ASSERT_EQ(a[i], b[i]) << lim << " " << round << " " << i;
        }
    }
}
