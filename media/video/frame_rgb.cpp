#include "media/video/frame_rgb.h"

#include "media/h264/h264.h"
#include "media/rgb24_avx2.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZT_NO_SIMD)
#define RGB_X86 1
#include <immintrin.h>
#else
#define RGB_X86 0
#endif

namespace {

// One row's conversion: n pixels from luma y[c] and chroma cb[c / 2],
// cr[c / 2].
using row_fn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t n, uint8_t* out);

inline uint8_t clamp255(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

inline void pixel(int y, int cb, int cr, uint8_t* o)
{
    int C = 298 * (y - 16) + 128;
    int D = cb - 128;
    int E = cr - 128;
    o[0] = clamp255((C + 409 * E) >> 8);
    o[1] = clamp255((C - 100 * D - 208 * E) >> 8);
    o[2] = clamp255((C + 516 * D) >> 8);
}

void half_portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t n, uint8_t* out)
{
    for (int32_t c = 0; c < n; c++, out += 3)
        pixel(y[c], cb[c >> 1], cr[c >> 1], out);
}

#if RGB_X86
// The vector paths compute the same integers in 16-bit lanes. With
// Y' = Y - 16, splitting off the multiples of 256 (298 = 256 + 42,
// 409 = 256 + 153, -208 = -256 + 48, 516 = 512 + 4) gives
//   R = Y' + E  + ((42 Y' + 153 E + 128) >> 8)
//   G = Y' - E  + ((42 Y' - 100 D + 48 E + 128) >> 8)
//   B = Y' + 2D + ((42 Y' + 4 D + 128) >> 8)
// whose sums stay within -20128..29597, so no lane overflows and the
// arithmetic shift floors exactly as the scalar shift does; the unsigned
// pack clamps to 0..255.

// The three channels of 8 pixels from Y' and each pixel's D and E.
inline void channels8(__m128i yp, __m128i d, __m128i e, __m128i& r, __m128i& g, __m128i& b)
{
    __m128i l = _mm_add_epi16(_mm_mullo_epi16(yp, _mm_set1_epi16(42)), _mm_set1_epi16(128));
    __m128i gt = _mm_sub_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(48)), _mm_mullo_epi16(d, _mm_set1_epi16(100)));
    r = _mm_add_epi16(_mm_add_epi16(yp, e), _mm_srai_epi16(_mm_add_epi16(l, _mm_mullo_epi16(e, _mm_set1_epi16(153))), 8));
    g = _mm_add_epi16(_mm_sub_epi16(yp, e), _mm_srai_epi16(_mm_add_epi16(l, gt), 8));
    b = _mm_add_epi16(_mm_add_epi16(yp, _mm_add_epi16(d, d)), _mm_srai_epi16(_mm_add_epi16(l, _mm_slli_epi16(d, 2)), 8));
}

// Four pixels R, G, B, 0 (32 bits each) packed into the low 12 bytes.
inline __m128i pack12(__m128i p)
{
    const __m128i lo24 = _mm_set1_epi64x(0xFFFFFF);
    const __m128i hi24 = _mm_set1_epi64x(0xFFFFFF000000);
    __m128i x = _mm_or_si128(_mm_and_si128(p, lo24), _mm_and_si128(_mm_srli_epi64(p, 8), hi24));
    const __m128i low6 = _mm_set_epi64x(0, 0xFFFFFFFFFFFF);
    return _mm_or_si128(_mm_and_si128(x, low6), _mm_andnot_si128(low6, _mm_srli_si128(x, 2)));
}

// 16 pixels' R, G and B bytes as 48 bytes R G B R G B ...
inline void store48(__m128i r, __m128i g, __m128i b, uint8_t* out)
{
    const __m128i z = _mm_setzero_si128();
    __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    __m128i b_lo = _mm_unpacklo_epi8(b, z), b_hi = _mm_unpackhi_epi8(b, z);
    __m128i c0 = pack12(_mm_unpacklo_epi16(rg_lo, b_lo));
    __m128i c1 = pack12(_mm_unpackhi_epi16(rg_lo, b_lo));
    __m128i c2 = pack12(_mm_unpacklo_epi16(rg_hi, b_hi));
    __m128i c3 = pack12(_mm_unpackhi_epi16(rg_hi, b_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// Y' of 16 pixels as two vectors of 16-bit lanes.
inline void luma16(const uint8_t* y, __m128i& lo, __m128i& hi)
{
    const __m128i z = _mm_setzero_si128(), k16 = _mm_set1_epi16(16);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, z), k16);
    hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, z), k16);
}

inline __m128i centred8(const uint8_t* p)
{
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_sub_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_set1_epi16(128));
}

void half_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t n, uint8_t* out)
{
    int32_t c = 0;
    for (; c + 16 <= n; c += 16, out += 48) {
        __m128i ylo, yhi;
        luma16(y + c, ylo, yhi);
        // Each chroma sample serves the two pixels beside each other.
        __m128i d = centred8(cb + c / 2), e = centred8(cr + c / 2);
        __m128i r0, g0, b0, r1, g1, b1;
        channels8(ylo, _mm_unpacklo_epi16(d, d), _mm_unpacklo_epi16(e, e), r0, g0, b0);
        channels8(yhi, _mm_unpackhi_epi16(d, d), _mm_unpackhi_epi16(e, e), r1, g1, b1);
        store48(_mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(b0, b1), out);
    }
    for (; c < n; c++, out += 3)
        pixel(y[c], cb[c >> 1], cr[c >> 1], out);
}

// AVX2: 32 pixels at a time, the same integers; the 128-bit halves hold
// pixels 0-7 and 16-23 (or 8-15 and 24-31) until the unsigned pack puts
// them back in order.
#define RGB_AVX2 __attribute__((target("avx2")))

// The same integers as the SSE2 path with the offsets of Y' = Y - 16 and
// of the rounding folded into the chroma terms, which are worked out once
// per chroma sample rather than once per pixel:
//   R = Y + (Cr - 144)       + ((42 Y + 153 Cr - 20128) >> 8)
//   G = Y + (112 - Cr)       + ((42 Y + 48 Cr - 100 Cb + 6112) >> 8)
//   B = Y + (2 Cb - 272)     + ((42 Y + 4 Cb - 1056) >> 8)
// The shifted sums are the SSE2 path's own (-20128..29597); the products
// that pass 16 bits (153 Cr) wrap, and the wrapped sums are exact because
// each final term fits.
struct terms16 {
    __m256i re, ge, be, rt, gt, bt;
};

RGB_AVX2 inline terms16 chroma16(__m256i cb, __m256i cr)
{
    terms16 t;
    t.re = _mm256_sub_epi16(cr, _mm256_set1_epi16(144));
    t.ge = _mm256_sub_epi16(_mm256_set1_epi16(112), cr);
    t.be = _mm256_sub_epi16(_mm256_add_epi16(cb, cb), _mm256_set1_epi16(272));
    t.rt = _mm256_add_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(153)), _mm256_set1_epi16(-20128));
    t.gt = _mm256_add_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(48)),
                                             _mm256_mullo_epi16(cb, _mm256_set1_epi16(100))),
                            _mm256_set1_epi16(6112));
    t.bt = _mm256_sub_epi16(_mm256_slli_epi16(cb, 2), _mm256_set1_epi16(1056));
    return t;
}

// `k42` holds 42 in every lane.
RGB_AVX2 inline void channels16(__m256i y, __m256i k42, const terms16& t, __m256i& r, __m256i& g, __m256i& b)
{
    __m256i l = _mm256_mullo_epi16(y, k42);
    r = _mm256_add_epi16(_mm256_add_epi16(y, t.re), _mm256_srai_epi16(_mm256_add_epi16(l, t.rt), 8));
    g = _mm256_add_epi16(_mm256_add_epi16(y, t.ge), _mm256_srai_epi16(_mm256_add_epi16(l, t.gt), 8));
    b = _mm256_add_epi16(_mm256_add_epi16(y, t.be), _mm256_srai_epi16(_mm256_add_epi16(l, t.bt), 8));
}

// Each chroma term twice over, for the pixel pairs that share it.
RGB_AVX2 inline void spread16(const terms16& t, terms16& lo, terms16& hi)
{
    for (__m256i terms16::*m : {&terms16::re, &terms16::ge, &terms16::be, &terms16::rt, &terms16::gt, &terms16::bt}) {
        lo.*m = _mm256_unpacklo_epi16(t.*m, t.*m);
        hi.*m = _mm256_unpackhi_epi16(t.*m, t.*m);
    }
}

// The luma of 32 pixels as two vectors of 16-bit lanes.
RGB_AVX2 inline void luma32(const uint8_t* y, __m256i& lo, __m256i& hi)
{
    const __m256i z = _mm256_setzero_si256();
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    lo = _mm256_unpacklo_epi8(v, z);
    hi = _mm256_unpackhi_epi8(v, z);
}

// The spread chroma terms of 32 pixels from 16 Cb and Cr samples.
RGB_AVX2 inline void chroma32(const uint8_t* cb, const uint8_t* cr, terms16& lo, terms16& hi)
{
    __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)));
    __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)));
    spread16(chroma16(b, r), lo, hi);
}

// The multiplier 42 in every lane, hidden from the compiler, which would
// otherwise trade the one multiplication per 16 pixels for five shifts and
// additions.
RGB_AVX2 inline __m256i times42()
{
    __m256i k = _mm256_set1_epi16(42);
    asm("" : "+x"(k));
    return k;
}

// 32 pixels of one row from their luma and chroma terms, as 96 bytes.
RGB_AVX2 inline void pixels32(const uint8_t* y, __m256i k42, const terms16& lo, const terms16& hi, uint8_t* out)
{
    __m256i ylo, yhi;
    luma32(y, ylo, yhi);
    __m256i r0, g0, b0, r1, g1, b1;
    channels16(ylo, k42, lo, r0, g0, b0);
    channels16(yhi, k42, hi, r1, g1, b1);
    rgb24_avx2::store96(_mm256_packus_epi16(r0, r1), _mm256_packus_epi16(g0, g1), _mm256_packus_epi16(b0, b1), out);
}

RGB_AVX2 void half_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t n, uint8_t* out)
{
    const __m256i k42 = times42();
    int32_t c = 0;
    for (; c + 32 <= n; c += 32, out += 96) {
        terms16 lo, hi;
        chroma32(cb + c / 2, cr + c / 2, lo, hi);
        pixels32(y + c, k42, lo, hi, out);
    }
    if (c < n)
        half_sse2(y + c, cb + c / 2, cr + c / 2, n - c, out);
}

// Two rows that share their chroma row (a 4:2:0 picture shown at its own
// size): the chroma terms are worked out once for both.
RGB_AVX2 void half_pair_avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n,
                             uint8_t* out0, uint8_t* out1)
{
    const __m256i k42 = times42();
    int32_t c = 0;
    for (; c + 32 <= n; c += 32, out0 += 96, out1 += 96) {
        terms16 lo, hi;
        chroma32(cb + c / 2, cr + c / 2, lo, hi);
        pixels32(y0 + c, k42, lo, hi, out0);
        pixels32(y1 + c, k42, lo, hi, out1);
    }
    if (c < n) {
        half_sse2(y0 + c, cb + c / 2, cr + c / 2, n - c, out0);
        half_sse2(y1 + c, cb + c / 2, cr + c / 2, n - c, out1);
    }
}

#endif

// For scaled pictures: where each shown column's pixel starts in a
// converted source row (3 x its source column), and that row, with 16 spare
// bytes so that a 16-byte load anywhere in it stays inside. Kept between
// pictures, made again when the sizes change.
struct scale_plan {
    int64_t sw = 0, w = 0;
    std::vector<int32_t> columns;
    std::vector<uint8_t> source_row;
#if RGB_X86
    // The picked row in groups of whole pixels by byte shuffles: group g
    // loads 16 bytes of the source row at `from[g]` and stores the
    // shuffled 16 at `to[g]` of the shown row, of which the group's own
    // pixels (as many as fit: 5 at most, and their source bytes within the
    // 16) are the first; the next group's store overwrites the rest. The
    // pixels from `tail` on, whose 16-byte store would pass the row's end,
    // are copied one by one.
    std::vector<int32_t> from, to;
    struct mask {
        alignas(16) int8_t b[16];
    };
    std::vector<mask> masks;
    int32_t tail = 0;
#endif
};
scale_plan plan;

bool make_plan(int64_t sw, int64_t w)
{
    if (plan.sw == sw && plan.w == w)
        return true;
    plan.sw = plan.w = 0;
    try {
        plan.columns.resize(size_t(w));
        plan.source_row.assign(size_t(sw) * 3 + 16, 0);
        for (int64_t c = 0; c < w; c++)
            plan.columns[size_t(c)] = int32_t(sw * c / w * 3);
#if RGB_X86
        plan.from.clear();
        plan.to.clear();
        plan.masks.clear();
        const int32_t* col = plan.columns.data();
        int32_t c = 0;
        while (c < w && int64_t(c) * 3 + 16 <= w * 3) {
            int32_t n = 1;
            while (n < 5 && c + n < w && col[c + n] + 3 - col[c] <= 16)
                n++;
            scale_plan::mask& m = plan.masks.emplace_back();
            for (int32_t i = 0; i < 16; i++)
                m.b[i] = i < 3 * n ? int8_t(col[c + i / 3] - col[c] + i % 3) : int8_t(-128);
            plan.from.push_back(col[c]);
            plan.to.push_back(c * 3);
            c += n;
        }
        plan.tail = c;
#endif
    } catch (const std::bad_alloc&) {
        plan = scale_plan{};
        return false;
    }
    plan.sw = sw;
    plan.w = w;
    return true;
}

// Picks the shown pixels of a converted source row one at a time: every
// pixel but the last moves as one 4-byte copy whose extra byte the next
// pixel overwrites.
void pick_bytes(const uint8_t* src, int32_t from, int32_t w, uint8_t* out)
{
    const int32_t* col = plan.columns.data();
    uint8_t* o = out + size_t(from) * 3;
    for (int32_t c = from; c + 1 < w; c++, o += 3)
        std::memcpy(o, src + col[c], 4);
    std::memcpy(o, src + col[w - 1], 3);
}

#if RGB_X86
RGB_AVX2 void pick_avx2(const uint8_t* src, int32_t w, uint8_t* out)
{
    const size_t n = plan.from.size();
    const int32_t* from = plan.from.data();
    const int32_t* to = plan.to.data();
    const scale_plan::mask* masks = plan.masks.data();
    for (size_t g = 0; g < n; g++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + from[g]));
        __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[g].b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to[g]), _mm_shuffle_epi8(v, m));
    }
    if (plan.tail < w)
        pick_bytes(src, plan.tail, w, out);
}
#endif

row_fn row_of(rgb_path p)
{
#if RGB_X86
    if (p == rgb_path::sse2)
        return half_sse2;
    if (p == rgb_path::avx2)
        return half_avx2;
#endif
    (void)p;
    return half_portable;
}

} // namespace

bool rgb_path_available(rgb_path path)
{
    switch (path) {
    case rgb_path::portable:
        return true;
    case rgb_path::sse2:
        return RGB_X86 != 0;
    case rgb_path::avx2:
#if RGB_X86
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }
    return false;
}

bool frame_to_rgb_by(rgb_path path, const h264_out& pic, int32_t w, int32_t h, uint8_t* out)
{
    const row_fn convert = row_of(path);
    const int64_t sw = pic.width, sh = pic.height;
    const size_t row_bytes = size_t(w) * 3;
    const bool scaled = w != sw;
    if (scaled && !make_plan(sw, w))
        return false;
    int64_t last = -1;
    for (int64_t r = 0; r < h; r++, out += row_bytes) {
        int64_t sy = sh * r / h;
        if (sy == last) {
            std::memcpy(out, out - row_bytes, row_bytes);
            continue;
        }
        last = sy;
        const uint8_t* yrow = pic.y + sy * pic.ystride;
        const uint8_t* cbrow = pic.cb + (sy / 2) * pic.cstride;
        const uint8_t* crrow = pic.cr + (sy / 2) * pic.cstride;
        if (!scaled) {
#if RGB_X86
            // At the picture's own size an even row and the next share
            // their chroma: the pair is converted in one pass.
            if (path == rgb_path::avx2 && h == sh && (r & 1) == 0 && r + 1 < h) {
                half_pair_avx2(yrow, yrow + pic.ystride, cbrow, crrow, w, out, out + row_bytes);
                r++;
                out += row_bytes;
                last = r;
                continue;
            }
#endif
            convert(yrow, cbrow, crrow, w, out);
            continue;
        }
        // A scaled row is the converted source row with its pixels picked
        // out: each shown pixel is the source pixel's colour either way.
        convert(yrow, cbrow, crrow, int32_t(sw), plan.source_row.data());
#if RGB_X86
        if (path == rgb_path::avx2) {
            pick_avx2(plan.source_row.data(), w, out);
            continue;
        }
#endif
        pick_bytes(plan.source_row.data(), 0, w, out);
    }
    return true;
}

bool frame_to_rgb(const h264_out& pic, int32_t w, int32_t h, uint8_t* out)
{
    static const rgb_path best = rgb_path_available(rgb_path::avx2)   ? rgb_path::avx2
                                 : rgb_path_available(rgb_path::sse2) ? rgb_path::sse2
                                                                      : rgb_path::portable;
    return frame_to_rgb_by(best, pic, w, h, out);
}
