// The inverse transforms with their vector forms against the portable ones.
#include "media/h264/h264_decoder_state.h"

#include <gtest/gtest.h>

#include <random>

// Coefficients of every size dequantisation can give, over random samples:
// the two forms of each transform must add the same residual, clipping
// included. Sparse rounds leave whole rows and columns zero, as most coded
// blocks have them.
TEST(H264Transform, VectorTransformsMatchPortable)
{
    using transform = void (*)(uint8_t*, int, const int32_t*);
    struct form {
        int n;
        transform vec, plain;
    };
    const form forms[] = {{4, h264_idct4_add, h264_idct4_add_c}, {8, h264_idct8_add, h264_idct8_add_c}};
    std::mt19937 rng(11);
    const int32_t limits[] = {64, 2048, 1 << 16, 1 << 22};
    for (const form& f : forms)
        for (int32_t lim : limits) {
            std::uniform_int_distribution<int32_t> coef(-lim, lim);
            for (int round = 0; round < 500; round++) {
                int32_t c[64];
                for (int i = 0; i < f.n * f.n; i++)
                    c[i] = round % 3 == 0 && rng() % 2 ? 0 : coef(rng);
                if (round % 3 == 1)
                    for (int i = 0; i < f.n * f.n; i++)
                        if (i / f.n >= 2 || i % f.n >= 2)
                            c[i] = 0;
                uint8_t a[8 * 32], b[8 * 32];
                for (size_t i = 0; i < sizeof a; i++)
                    a[i] = b[i] = static_cast<uint8_t>(rng());
                f.vec(a, 32, c);
                f.plain(b, 32, c);
                for (size_t i = 0; i < sizeof a; i++)
                    ASSERT_EQ(a[i], b[i]) << f.n << " " << lim << " " << round << " " << i;
            }
        }
}

// The transform of two blocks side by side against the portable one of each:
// sizes on both sides of where the 16-bit form gives way to the 32-bit one,
// and pairs where one block is empty or holds its first coefficient alone,
// as the callers pass them.
TEST(H264Transform, PairOfBlocksMatchesPortable)
{
    std::mt19937 rng(17);
    const int32_t limits[] = {64, 2040, 2041, 2200, 1 << 16, 1 << 22};
    for (int32_t lim : limits) {
        std::uniform_int_distribution<int32_t> coef(-lim, lim);
        for (int round = 0; round < 600; round++) {
            int32_t c[2][16] = {};
            for (int side = 0; side < 2; side++) {
                int kind = (round / 2 + side * 3) % 4;  // 0 empty, 1 first alone, 2 sparse, 3 full
                for (int i = 0; i < 16; i++)
                    if (kind == 3 || (kind == 2 && rng() % 3 == 0) || (kind == 1 && i == 0))
                        c[side][i] = coef(rng);
                if (round % 7 == 0)
                    c[side][rng() % 16] = rng() % 2 ? lim : -lim;
            }
            uint8_t a[4 * 24], b[4 * 24];
            for (size_t i = 0; i < sizeof a; i++)
                a[i] = b[i] = static_cast<uint8_t>(rng());
            h264_idct4_add_pair(a + 2, 24, c[0], c[1]);
            h264_idct4_add_c(b + 2, 24, c[0]);
            h264_idct4_add_c(b + 6, 24, c[1]);
            for (size_t i = 0; i < sizeof a; i++)
                ASSERT_EQ(a[i], b[i]) << lim << " " << round << " " << i;
        }
    }
}
