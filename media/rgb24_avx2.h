// Interleaving of three channel vectors into RGB24 bytes on AVX2, shared by
// the picture and video converters' AVX2 code (which the callers compile
// for that processor and choose at run time).
#pragma once
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

namespace rgb24_avx2 {

// Where each byte of a 16-pixel group's three 16-byte pieces comes from, for
// each channel: byte i of piece k is channel (16k + i) % 3 of pixel
// (16k + i) / 3; -128 (high bit set) gives zero. Both 128-bit halves alike.
struct shuffle_table {
    alignas(32) int8_t m[9][32];
};

constexpr shuffle_table make_shuffles()
{
    shuffle_table t{};
    for (int k = 0; k < 3; k++)
        for (int ch = 0; ch < 3; ch++)
            for (int i = 0; i < 32; i++) {
                int at = 16 * k + i % 16;
                t.m[3 * k + ch][i] = at % 3 == ch ? int8_t(at / 3) : int8_t(-128);
            }
    return t;
}

inline constexpr shuffle_table shuffles = make_shuffles();

__attribute__((target("avx2"), always_inline)) inline __m256i piece(__m256i r, __m256i g, __m256i b, const __m256i* m)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, m[0]), _mm256_shuffle_epi8(g, m[1])),
                           _mm256_shuffle_epi8(b, m[2]));
}

// 32 pixels' R, G and B bytes (in pixel order) as 96 bytes R G B R G B ...
__attribute__((target("avx2"), always_inline)) inline void store96(__m256i r, __m256i g, __m256i b, uint8_t* out)
{
    const auto* m = reinterpret_cast<const __m256i*>(shuffles.m);
    __m256i p0 = piece(r, g, b, m), p1 = piece(r, g, b, m + 3), p2 = piece(r, g, b, m + 6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(p2, p0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(p1, p2, 0x31));
}

} // namespace rgb24_avx2
#endif
