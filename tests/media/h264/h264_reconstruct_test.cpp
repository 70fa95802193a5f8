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
