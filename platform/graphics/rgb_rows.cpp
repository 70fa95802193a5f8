#include "platform/graphics/rgb_rows.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && !defined(ZT_NO_SIMD)
#define XRGB_X86 1
#include <immintrin.h>
#else
#define XRGB_X86 0
#endif

namespace {

// On little-endian hosts each pixel is one 4-byte load turned around, the
// byte after it shifted out (the last pixel, whose fourth byte may lie past
// the row, is taken byte by byte).
void row_portable(const uint8_t* p, uint32_t* out, int n)
{
    int i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 1 < n; ++i, p += 3) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            out[i] = __builtin_bswap32(v) >> 8;
        }
    for (; i < n; ++i, p += 3) out[i] = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

#if XRGB_X86
// 16 pixels (48 bytes, read exactly) at a time.
__attribute__((target("ssse3"))) void row_ssse3(const uint8_t* p, uint32_t* out, int n)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    int i = 0;
    for (; i + 16 <= n; i += 16, p += 48) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        auto* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_shuffle_epi8(v0, order));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), order));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), order));
        _mm_storeu_si128(o + 3, _mm_shuffle_epi8(_mm_srli_si128(v2, 4), order));
    }
    row_portable(p, out + i, n - i);
}

// 32 pixels (96 bytes, read exactly) at a time: each output vector's eight
// pixels come from two 16-byte loads, its low half's four pixels from the
// start of the first, its high half's from byte 4 of the second (loaded 8
// bytes after the first half's pixels end, so that the last load of the
// group ends at the group's last byte).
__attribute__((target("avx2"))) void row_avx2(const uint8_t* p, uint32_t* out, int n)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 6, 5, 4, -128,
                                           9, 8, 7, -128, 12, 11, 10, -128, 15, 14, 13, -128);
    int i = 0;
    for (; i + 32 <= n; i += 32, p += 96) {
        auto* o = reinterpret_cast<__m256i*>(out + i);
        for (int k = 0; k < 4; ++k) {
            const uint8_t* q = p + 24 * k;
            __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 8), reinterpret_cast<const __m128i*>(q));
            _mm256_storeu_si256(o + k, _mm256_shuffle_epi8(v, order));
        }
    }
    row_ssse3(p, out + i, n - i);
}
#endif

} // namespace

bool xrgb_path_available(xrgb_path path)
{
    switch (path) {
    case xrgb_path::portable: return true;
#if XRGB_X86
    case xrgb_path::ssse3: return __builtin_cpu_supports("ssse3") != 0;
    case xrgb_path::avx2: return __builtin_cpu_supports("avx2") != 0;
#else
    case xrgb_path::ssse3:
    case xrgb_path::avx2: return false;
#endif
    }
    return false;
}

void rgb_row_to_xrgb_by(xrgb_path path, const uint8_t* rgb, uint32_t* out, int n)
{
#if XRGB_X86
    if (path == xrgb_path::avx2) {
        row_avx2(rgb, out, n);
        return;
    }
    if (path == xrgb_path::ssse3) {
        row_ssse3(rgb, out, n);
        return;
    }
#endif
    (void)path;
    row_portable(rgb, out, n);
}

void rgb_row_to_xrgb(const uint8_t* rgb, uint32_t* out, int n)
{
    static const xrgb_path best = xrgb_path_available(xrgb_path::avx2)    ? xrgb_path::avx2
                                  : xrgb_path_available(xrgb_path::ssse3) ? xrgb_path::ssse3
                                                                          : xrgb_path::portable;
    rgb_row_to_xrgb_by(best, rgb, out, n);
}
