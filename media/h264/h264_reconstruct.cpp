// Reconstruction of macroblocks: intra prediction, motion-compensated and
// weighted inter prediction, and the inverse transforms that add the
// residual. Works in place on the current picture, before deblocking.
//
// Sections:
//   Availability, sample access and residual addition
//   Inverse transforms
//   Intra prediction
//   Residual
//   Inter prediction: fetching and sub-sample filters
//   Inter prediction: averaging and weighting
//   Inter prediction of a macroblock
//   Cache hints and the picture end
#include "media/h264/h264_decoder_state.h"

#include <cstring>
#include <initializer_list>

// ---- Availability, sample access and residual addition ---------------------

namespace {

inline uint8_t clip1(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32_t load_row4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store_row4(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Scratch: blocks that cross the picture border are copied here first.
uint8_t luma_area[21 * 21];
uint8_t chroma_area[2][9 * 9];
uint8_t pred_y[2][16 * 16];
uint8_t pred_c[2][2][8 * 8];
// Whole-sample blocks of each list that cross the picture border.
uint8_t whole_y[2][16 * 16];
uint8_t whole_c[2][2][8 * 8];

bool intra_ok(const h264_dec* h, int addr)
{
    return !h->act_pps->constrained_intra_pred_flag || h->mbs[addr].kind <= H264_MB_PCM;
}

// The neighbouring macroblock `bit` (an H264_NB_* bit) at addr, for intra
// prediction.
bool mb_ok(const h264_dec* h, int bit, int addr)
{
    return (h->nb_avail & bit) && intra_ok(h, addr);
}

// Neighbouring 4x4 block for intra prediction, with the constrained-intra
// rule applied.
bool blk_ok(const h264_dec* h, int x, int y, int blk)
{
    // Inside the macroblock: there when it comes earlier in decoding order.
    if (!((x | y) & ~3))
        return h264_zinv[y * 4 + x] < blk;
    int addr;
    if (h264_nbg(h, x, y, blk, &addr) < 0)
        return false;
    return addr == h->mb_addr || intra_ok(h, addr);
}

// Adds one value to every sample of an n x n block, as the inverse
// transform of a block whose only coefficient is the first one does.
void add_dc(uint8_t* dst, int stride, int n, int32_t dc)
{
    int v = (dc + 32) >> 6;
#if H264_SSE2
    // Saturating byte adds give the same clipped sums once the value is
    // limited to what can still change a sample.
    int mag = v < 0 ? -v : v;
    __m128i d = _mm_set1_epi8(static_cast<char>(mag > 255 ? 255 : mag));
    for (int y = 0; y < n; y++) {
        uint8_t* p = dst + y * stride;
        __m128i row = n == 4 ? _mm_cvtsi32_si128(static_cast<int>(load_row4(p)))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        row = v < 0 ? _mm_subs_epu8(row, d) : _mm_adds_epu8(row, d);
        if (n == 4)
            store_row4(p, static_cast<uint32_t>(_mm_cvtsi128_si32(row)));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), row);
    }
#else
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            dst[y * stride + x] = clip1(dst[y * stride + x] + v);
#endif
}

// Adds the four blocks of an 8x8 area (raster order) whose only
// coefficients are their first ones, d[k] each: add_dc on the whole area
// at once. Values beyond +-256 clip every sample as they are.
void add_dc_quad(uint8_t* dst, int stride, int32_t d0, int32_t d1, int32_t d2, int32_t d3)
{
    auto v = [](int32_t dc) {
        int x = (dc + 32) >> 6;
        return static_cast<int16_t>(x < -256 ? -256 : x > 256 ? 256 : x);
    };
#if H264_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi64(_mm_set1_epi16(v(d0)), _mm_set1_epi16(v(d1)));
    const __m128i bottom = _mm_unpacklo_epi64(_mm_set1_epi16(v(d2)), _mm_set1_epi16(v(d3)));
    for (int y = 0; y < 8; y++, dst += stride) {
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        px = _mm_add_epi16(px, y < 4 ? top : bottom);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(px, px));
    }
#else
    const int16_t dv[4] = {v(d0), v(d1), v(d2), v(d3)};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * stride + x] = clip1(dst[y * stride + x] + dv[(y >> 2) * 2 + (x >> 2)]);
#endif
}

// Adds the residual of a block whose coefficients may be non-zero.
void add4(const h264_dec* h, int bit, uint8_t* dst, int stride, const int32_t* c)
{
    if (!(h->coef_dirty >> bit & 1))
        return;
    if (h->coef_ac >> bit & 1)
        h264_idct4_add(dst, stride, c);
    else
        add_dc(dst, stride, 4, c[0]);
}

// add4 of two blocks side by side (bits `bit` and `bit` + 1): one pass of
// the transform for both where either has coefficients. A block without
// them has zeros in its buffer, and one with the first alone transforms to
// the same as add_dc, so no block needs a path of its own (which cost more
// in mispredicted branches than the transform of a pair).
void add4_pair(const h264_dec* h, int bit, uint8_t* dst, int stride, const int32_t* left, const int32_t* right)
{
    if (h->coef_dirty >> bit & 3)
        h264_idct4_add_pair(dst, stride, left, right);
}

void add8(const h264_dec* h, int blk8, uint8_t* dst, int stride)
{
    int bit = H264_COEF_C8 + blk8;
    if (!(h->coef_dirty >> bit & 1))
        return;
    if (h->coef_ac >> bit & 1)
        h264_idct8_add(dst, stride, h->c8[blk8]);
    else
        add_dc(dst, stride, 8, h->c8[blk8][0]);
}

// The N samples above a block and the N above right of it into out: 128
// where the block above is missing (b false), the last sample above
// repeated where the one above right is (c false).
template <int N>
inline void top_row(uint8_t* out, const uint8_t* above, bool b, bool c)
{
    if (b)
        std::memcpy(out, above, N);
    else
        std::memset(out, 128, N);
    if (c)
        std::memcpy(out + N, above + N, N);
    else
        std::memset(out + N, out[N - 1], N);
}

uint8_t* luma_at(h264_dec* h, int x, int y)
{
    return h->cur->y + (h->mb_y * 16 + y) * h->cur->ystride + h->mb_x * 16 + x;
}

// Rows of eight equal samples: v in every byte.
inline uint64_t splat8(unsigned v)
{
    return v * 0x0101010101010101ull;
}

inline void store_row8(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Vertical (mode 0), horizontal (mode 1) or DC (any other mode, the value
// given) prediction of an n x n block, n a multiple of 8: whole rows of
// eight samples at a time.
void fill(uint8_t* dst, int stride, int n, const uint8_t* top, const uint8_t* left, int mode, int dc)
{
    uint64_t t[2] = {};
    if (mode == 0)
        std::memcpy(t, top, static_cast<size_t>(n));
    else
        t[0] = t[1] = splat8(static_cast<unsigned>(dc));
    for (int y = 0; y < n; y++, dst += stride) {
        if (mode == 1)
            t[0] = t[1] = splat8(left[y]);
        for (int x = 0; x < n / 8; x++)
            store_row8(dst + 8 * x, t[x]);
    }
}

// Plane prediction of a 16x16 luma or 8x8 chroma block.
void pred_plane(uint8_t* dst, int stride, int n, const uint8_t* top, const uint8_t* left, uint8_t corner)
{
    int half = n / 2;
    int hs = 0, vs = 0;
    for (int i = 0; i < half; i++) {
        int t0 = half - 2 - i >= 0 ? top[half - 2 - i] : corner;
        int l0 = half - 2 - i >= 0 ? left[half - 2 - i] : corner;
        hs += (i + 1) * (top[half + i] - t0);
        vs += (i + 1) * (left[half + i] - l0);
    }
    int a = 16 * (left[n - 1] + top[n - 1]);
    int b = n == 16 ? (5 * hs + 32) >> 6 : (34 * hs + 32) >> 6;
    int c = n == 16 ? (5 * vs + 32) >> 6 : (34 * vs + 32) >> 6;
    int off = half - 1;
#if H264_SSE2
    // The sums stay within 16 bits: |b| and |c| are at most 1,355 for
    // chroma (717 for luma), so a + 16 plus both steps lies within
    // -11,500..19,700; the saturating pack clips.
    const __m128i steps = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i bv = _mm_set1_epi16(static_cast<int16_t>(b)), cv = _mm_set1_epi16(static_cast<int16_t>(c));
    __m128i row = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(a + 16 - b * off - c * off)),
                                _mm_mullo_epi16(bv, steps));
    const __m128i right = _mm_slli_epi16(bv, 3);  // eight columns on
    for (int y = 0; y < n; y++, dst += stride, row = _mm_add_epi16(row, cv)) {
        __m128i lo = _mm_srai_epi16(row, 5);
        if (n == 16) {
            __m128i hi = _mm_srai_epi16(_mm_add_epi16(row, right), 5);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, lo));
        }
    }
#else
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            dst[y * stride + x] = clip1((a + b * (x - off) + c * (y - off) + 16) >> 5);
#endif
}

} // namespace

// ---- Inverse transforms ----------------------------------------------------

#if H264_SSE2
namespace {

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// Lane operations for the vector transforms: 32-bit and 16-bit.
struct lanes32 {
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
    static __m128i half(__m128i v) { return _mm_srai_epi32(v, 1); }
    static __m128i quarter(__m128i v) { return _mm_srai_epi32(v, 2); }
};
struct lanes16 {
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static __m128i half(__m128i v) { return _mm_srai_epi16(v, 1); }
    static __m128i quarter(__m128i v) { return _mm_srai_epi16(v, 2); }
};

// The 4-point transform of several lines side by side, in the lanes of L.
template <typename L>
inline void idct4_1d(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    __m128i e0 = L::add(x0, x2), e1 = L::sub(x0, x2);
    __m128i e2 = L::sub(L::half(x1), x3), e3 = L::add(x1, L::half(x3));
    x0 = L::add(e0, e3);
    x1 = L::add(e1, e2);
    x2 = L::sub(e1, e2);
    x3 = L::sub(e0, e3);
}

} // namespace

// Same sums as the portable transform in 32-bit lanes. The results are
// narrowed to 16 bits with saturation before they are added: a value
// beyond that range clips the sample to 0 or 255 either way.
void h264_idct4_add(uint8_t* dst, int stride, const int32_t* c)
{
    const auto* in = reinterpret_cast<const __m128i*>(c);
    __m128i r0 = _mm_loadu_si128(in), r1 = _mm_loadu_si128(in + 1);
    __m128i r2 = _mm_loadu_si128(in + 2), r3 = _mm_loadu_si128(in + 3);
    transpose4(r0, r1, r2, r3);
    idct4_1d<lanes32>(r0, r1, r2, r3);
    transpose4(r0, r1, r2, r3);
    idct4_1d<lanes32>(r0, r1, r2, r3);
    __m128i round = _mm_set1_epi32(32);
    auto scale = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, round), 6); };
    __m128i v01 = _mm_packs_epi32(scale(r0), scale(r1));
    __m128i v23 = _mm_packs_epi32(scale(r2), scale(r3));
    __m128i zero = _mm_setzero_si128();
    __m128i p01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load_row4(dst))),
                                     _mm_cvtsi32_si128(static_cast<int>(load_row4(dst + stride))));
    __m128i p23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load_row4(dst + 2 * stride))),
                                     _mm_cvtsi32_si128(static_cast<int>(load_row4(dst + 3 * stride))));
    p01 = _mm_adds_epi16(_mm_unpacklo_epi8(p01, zero), v01);
    p23 = _mm_adds_epi16(_mm_unpacklo_epi8(p23, zero), v23);
    __m128i out = _mm_packus_epi16(p01, p23);
    store_row4(dst, static_cast<uint32_t>(_mm_cvtsi128_si32(out)));
    store_row4(dst + stride, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4))));
    store_row4(dst + 2 * stride, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8))));
    store_row4(dst + 3 * stride, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 12))));
}

namespace {

// Transposes two 4x4 blocks of 16-bit values side by side: each register
// holds a row of the left block in its low half and of the right one in
// its high half, before and after.
inline void transpose4_pair(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    // Rows 0 and 1, and 2 and 3, of each block interleaved; the 32-bit
    // transpose of those pairs then gives the columns.
    __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
    __m128i t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
    transpose4(t0, t1, t2, t3);
    r0 = t0;
    r1 = t1;
    r2 = t2;
    r3 = t3;
}

} // namespace

// Every value the 4x4 transform forms is a sum of the coefficients with
// weights of at most 1 in size, so coefficients of at most 2,040 in size
// (sixteen of them sum to at most 32,640) keep every step, the rounding
// included, within 16 bits: both blocks then run in one register per row
// and give exactly the 32-bit sums. Larger ones take the 32-bit form.
void h264_idct4_add_pair(uint8_t* dst, int stride, const int32_t* left, const int32_t* right)
{
    const auto* a = reinterpret_cast<const __m128i*>(left);
    const auto* b = reinterpret_cast<const __m128i*>(right);
    __m128i r0 = _mm_packs_epi32(_mm_loadu_si128(a), _mm_loadu_si128(b));
    __m128i r1 = _mm_packs_epi32(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
    __m128i r2 = _mm_packs_epi32(_mm_loadu_si128(a + 2), _mm_loadu_si128(b + 2));
    __m128i r3 = _mm_packs_epi32(_mm_loadu_si128(a + 3), _mm_loadu_si128(b + 3));
    // Sizes with saturation: a coefficient beyond 16 bits shows as 32,767.
    const __m128i zero = _mm_setzero_si128();
    auto size = [&](__m128i v) { return _mm_max_epi16(v, _mm_subs_epi16(zero, v)); };
    __m128i big = _mm_max_epi16(_mm_max_epi16(size(r0), size(r1)), _mm_max_epi16(size(r2), size(r3)));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(big, _mm_set1_epi16(2040)))) {
        h264_idct4_add(dst, stride, left);
        h264_idct4_add(dst + 4, stride, right);
        return;
    }
    transpose4_pair(r0, r1, r2, r3);
    idct4_1d<lanes16>(r0, r1, r2, r3);
    transpose4_pair(r0, r1, r2, r3);
    idct4_1d<lanes16>(r0, r1, r2, r3);
    const __m128i round = _mm_set1_epi16(32);
    for (__m128i r : {r0, r1, r2, r3}) {
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        px = _mm_adds_epi16(px, _mm_srai_epi16(_mm_add_epi16(r, round), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(px, px));
        dst += stride;
    }
}
#else
void h264_idct4_add(uint8_t* dst, int stride, const int32_t* c)
{
    h264_idct4_add_c(dst, stride, c);
}

void h264_idct4_add_pair(uint8_t* dst, int stride, const int32_t* left, const int32_t* right)
{
    // A block whose only coefficient is its first (or that has none) adds
    // one value to every sample; the others take the whole transform.
    for (const int32_t* c : {left, right}) {
        bool first_only = true;
        for (int i = 1; i < 16 && first_only; i++)
            first_only = c[i] == 0;
        if (first_only)
            add_dc(dst, stride, 4, c[0]);
        else
            h264_idct4_add_c(dst, stride, c);
        dst += 4;
    }
}
#endif

void h264_idct4_add_c(uint8_t* dst, int stride, const int32_t* c)
{
    int32_t t[16];
    for (int i = 0; i < 4; i++) {
        const int32_t* d = c + i * 4;
        int32_t e0 = d[0] + d[2], e1 = d[0] - d[2];
        int32_t e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        t[i * 4 + 0] = e0 + e3;
        t[i * 4 + 1] = e1 + e2;
        t[i * 4 + 2] = e1 - e2;
        t[i * 4 + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; j++) {
        int32_t g0 = t[j], g1 = t[4 + j], g2 = t[8 + j], g3 = t[12 + j];
        int32_t e0 = g0 + g2, e1 = g0 - g2, e2 = (g1 >> 1) - g3, e3 = g1 + (g3 >> 1);
        int32_t r[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
        for (int i = 0; i < 4; i++)
            dst[i * stride + j] = clip1(dst[i * stride + j] + ((r[i] + 32) >> 6));
    }
}

namespace {

void idct8_1d(int32_t* d, int step)
{
    int32_t x0 = d[0], x1 = d[step], x2 = d[2 * step], x3 = d[3 * step];
    int32_t x4 = d[4 * step], x5 = d[5 * step], x6 = d[6 * step], x7 = d[7 * step];
    int32_t e0 = x0 + x4, e1 = -x3 + x5 - x7 - (x7 >> 1), e2 = x0 - x4, e3 = x1 + x7 - x3 - (x3 >> 1);
    int32_t e4 = (x2 >> 1) - x6, e5 = -x1 + x7 + x5 + (x5 >> 1), e6 = x2 + (x6 >> 1), e7 = x3 + x5 + x1 + (x1 >> 1);
    int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    d[0] = f0 + f7;
    d[step] = f2 + f5;
    d[2 * step] = f4 + f3;
    d[3 * step] = f6 + f1;
    d[4 * step] = f6 - f1;
    d[5 * step] = f4 - f3;
    d[6 * step] = f2 - f5;
    d[7 * step] = f0 - f7;
}

} // namespace

void h264_idct8_add_c(uint8_t* dst, int stride, const int32_t* c)
{
    int32_t t[64];
    std::memcpy(t, c, sizeof t);
    for (int i = 0; i < 8; i++)
        idct8_1d(t + i * 8, 1);
    for (int j = 0; j < 8; j++)
        idct8_1d(t + j, 8);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            dst[i * stride + j] = clip1(dst[i * stride + j] + ((t[i * 8 + j] + 32) >> 6));
}

#if H264_SSE2
namespace {

// The 8-point transform of several lines side by side, x[k] holding the
// k-th sample of each: the same sums as idct8_1d in the lanes of L.
template <typename L>
inline void idct8_1d_lanes(__m128i* x)
{
    __m128i e0 = L::add(x[0], x[4]), e2 = L::sub(x[0], x[4]);
    __m128i e1 = L::sub(L::sub(x[5], x[3]), L::add(x[7], L::half(x[7])));
    __m128i e3 = L::sub(L::add(x[1], x[7]), L::add(x[3], L::half(x[3])));
    __m128i e4 = L::sub(L::half(x[2]), x[6]), e6 = L::add(x[2], L::half(x[6]));
    __m128i e5 = L::add(L::sub(x[7], x[1]), L::add(x[5], L::half(x[5])));
    __m128i e7 = L::add(L::add(x[3], x[5]), L::add(x[1], L::half(x[1])));
    __m128i f0 = L::add(e0, e6), f1 = L::add(e1, L::quarter(e7));
    __m128i f2 = L::add(e2, e4), f3 = L::add(e3, L::quarter(e5));
    __m128i f4 = L::sub(e2, e4), f5 = L::sub(L::quarter(e3), e5);
    __m128i f6 = L::sub(e0, e6), f7 = L::sub(e7, L::quarter(e1));
    x[0] = L::add(f0, f7);
    x[1] = L::add(f2, f5);
    x[2] = L::add(f4, f3);
    x[3] = L::add(f6, f1);
    x[4] = L::sub(f6, f1);
    x[5] = L::sub(f4, f3);
    x[6] = L::sub(f2, f5);
    x[7] = L::sub(f0, f7);
}

// The portable transform's sums in 32-bit lanes, four lines at a time:
// the rows as columns of lanes (a transpose of each 4x4 quarter), then the
// columns, and the results narrowed and added as in h264_idct4_add.
void idct8_add_wide(uint8_t* dst, int stride, const int32_t* c)
{
    const auto* in = reinterpret_cast<const __m128i*>(c);
    // a[h][k]: rows 4h..4h+3, sample k of each (lanes are rows).
    __m128i a[2][8];
    for (int h = 0; h < 2; h++)
        for (int q = 0; q < 2; q++) {
            __m128i* v = a[h] + 4 * q;
            for (int k = 0; k < 4; k++)
                v[k] = _mm_loadu_si128(in + (4 * h + k) * 2 + q);
            transpose4(v[0], v[1], v[2], v[3]);
        }
    idct8_1d_lanes<lanes32>(a[0]);
    idct8_1d_lanes<lanes32>(a[1]);
    // b[q][i]: columns 4q..4q+3 of row i (lanes are columns).
    __m128i b[2][8];
    for (int q = 0; q < 2; q++)
        for (int h = 0; h < 2; h++) {
            __m128i* v = b[q] + 4 * h;
            for (int k = 0; k < 4; k++)
                v[k] = a[h][4 * q + k];
            transpose4(v[0], v[1], v[2], v[3]);
        }
    idct8_1d_lanes<lanes32>(b[0]);
    idct8_1d_lanes<lanes32>(b[1]);
    const __m128i round = _mm_set1_epi32(32), zero = _mm_setzero_si128();
    for (int i = 0; i < 8; i++, dst += stride) {
        __m128i lo = _mm_srai_epi32(_mm_add_epi32(b[0][i], round), 6);
        __m128i hi = _mm_srai_epi32(_mm_add_epi32(b[1][i], round), 6);
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        __m128i v = _mm_adds_epi16(px, _mm_packs_epi32(lo, hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
}

inline void transpose8(__m128i* r)
{
    __m128i t[8], u[8];
    for (int k = 0; k < 4; k++) {
        t[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; k++) {
        u[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int k = 0; k < 4; k++) {
        r[2 * k] = _mm_unpacklo_epi64(u[k], u[k + 4]);
        r[2 * k + 1] = _mm_unpackhi_epi64(u[k], u[k + 4]);
    }
}

} // namespace

// Every value the transform forms, in either pass, is a sum of the
// coefficients with weights of at most 3 in size, so a block whose
// coefficients add up to at most 10,000 in size (as coded blocks do) keeps
// every step within 16 bits: both passes run on whole rows of eight
// 16-bit lanes with one transpose before each, giving exactly the 32-bit
// sums. Larger blocks take the 32-bit form.
void h264_idct8_add(uint8_t* dst, int stride, const int32_t* c)
{
    const auto* in = reinterpret_cast<const __m128i*>(c);
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = _mm_packs_epi32(_mm_loadu_si128(in + 2 * i), _mm_loadu_si128(in + 2 * i + 1));
    // The sum of sizes: saturated sizes in pairs to 32 bits (a coefficient
    // beyond 16 bits shows as 32,767, enough to fail the test).
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    __m128i sum = zero;
    for (int i = 0; i < 8; i++)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_max_epi16(r[i], _mm_subs_epi16(zero, r[i])), ones));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    if (_mm_cvtsi128_si32(sum) > 10000) {
        idct8_add_wide(dst, stride, c);
        return;
    }
    transpose8(r);
    idct8_1d_lanes<lanes16>(r);
    transpose8(r);
    idct8_1d_lanes<lanes16>(r);
    const __m128i round = _mm_set1_epi16(32);
    for (int i = 0; i < 8; i++, dst += stride) {
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        __m128i v = _mm_adds_epi16(px, _mm_srai_epi16(_mm_add_epi16(r[i], round), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
}
#else
void h264_idct8_add(uint8_t* dst, int stride, const int32_t* c)
{
    h264_idct8_add_c(dst, stride, c);
}
#endif

// ---- Intra prediction ------------------------------------------------------

void h264_intra4(h264_dec* h, int blk, int mode)
{
    int bx = blk & 3, by = blk >> 2;
    int dec = h264_zinv[blk];
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, bx * 4, by * 4);
    bool a = blk_ok(h, bx - 1, by, dec), b = blk_ok(h, bx, by - 1, dec);
    bool c = blk_ok(h, bx + 1, by - 1, dec), d = blk_ok(h, bx - 1, by - 1, dec);
    // e[0..3] = left column bottom-up, e[4] = corner, e[5..12] = top row,
    // its right half repeating the last sample above where it is missing.
    uint8_t e[13];
    if (a)
        for (int i = 0; i < 4; i++)
            e[3 - i] = dst[i * stride - 1];
    else
        std::memset(e, 128, 4);
    e[4] = d ? dst[-stride - 1] : 128;
    top_row<4>(e + 5, dst - stride, b, c);
    auto T = [&](int x) { return e[5 + x]; };   // x from -1
    auto L = [&](int y) { return e[3 - y]; };   // y from -1
    uint8_t p[16];
    switch (mode) {
    case 0:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                p[y * 4 + x] = static_cast<uint8_t>(T(x));
        break;
    case 1:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                p[y * 4 + x] = static_cast<uint8_t>(L(y));
        break;
    case 2: {
        int dc;
        if (a && b)
            dc = (T(0) + T(1) + T(2) + T(3) + L(0) + L(1) + L(2) + L(3) + 4) >> 3;
        else if (a)
            dc = (L(0) + L(1) + L(2) + L(3) + 2) >> 2;
        else if (b)
            dc = (T(0) + T(1) + T(2) + T(3) + 2) >> 2;
        else
            dc = 128;
        std::memset(p, dc, 16);
        break;
    }
    case 3:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                p[y * 4 + x] = static_cast<uint8_t>(
                    x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2);
        break;
    case 4:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int k = x - y;
                p[y * 4 + x] = static_cast<uint8_t>((e[3 + k] + 2 * e[4 + k] + e[5 + k] + 2) >> 2);
            }
        break;
    case 5:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int z = 2 * x - y, v;
                if (z >= 0 && !(z & 1))
                    v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z >= 0)
                    v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
                p[y * 4 + x] = static_cast<uint8_t>(v);
            }
        break;
    case 6:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int z = 2 * y - x, v;
                if (z >= 0 && !(z & 1))
                    v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z >= 0)
                    v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
                p[y * 4 + x] = static_cast<uint8_t>(v);
            }
        break;
    case 7:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int i = x + (y >> 1);
                p[y * 4 + x] = static_cast<uint8_t>(
                    (y & 1) ? (T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2 : (T(i) + T(i + 1) + 1) >> 1);
            }
        break;
    default:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int z = x + 2 * y, i = y + (x >> 1), v;
                if (z > 5)
                    v = L(3);
                else if (z == 5)
                    v = (L(2) + 3 * L(3) + 2) >> 2;
                else if (z & 1)
                    v = (L(i) + 2 * L(i + 1) + L(i + 2) + 2) >> 2;
                else
                    v = (L(i) + L(i + 1) + 1) >> 1;
                p[y * 4 + x] = static_cast<uint8_t>(v);
            }
        break;
    }
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * stride, p + y * 4, 4);
    add4(h, blk, dst, stride, h->c4[blk]);
}

void h264_intra8(h264_dec* h, int blk8, int mode)
{
    int bx = (blk8 & 1) * 2, by = (blk8 >> 1) * 2;
    int dec = h264_zinv[by * 4 + bx];
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, bx * 4, by * 4);
    bool a = blk_ok(h, bx - 1, by, dec), b = blk_ok(h, bx, by - 1, dec);
    bool c = blk_ok(h, bx + 2, by - 1, dec), d = blk_ok(h, bx - 1, by - 1, dec);
    int corner = d ? dst[-stride - 1] : 128;
    // The samples above with one beside each end, the corner (or the first
    // sample) on the left and the last repeated on the right, as the
    // filter takes them: top[1 + i] is sample i.
    uint8_t top[32], left[8];
    top_row<8>(top + 1, dst - stride, b, c);
    top[0] = d ? static_cast<uint8_t>(corner) : top[1];
    top[17] = top[16];
    if (a)
        for (int i = 0; i < 8; i++)
            left[i] = dst[i * stride - 1];
    // The filtered samples in one line: left from the bottom up, the
    // corner, then top (so that T(-1) and L(-1) are both the corner).
    uint8_t edge[32];
    auto smooth = [](int p, int q, int r) { return static_cast<uint8_t>((p + 2 * q + r + 2) >> 2); };
    if (b) {
#if H264_SSE2
        // (p + 2q + r + 2) >> 2 as the rounding average of q and the
        // floored average of p and r.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2));
        __m128i pr = _mm_sub_epi8(_mm_avg_epu8(p, r), _mm_and_si128(_mm_xor_si128(p, r), _mm_set1_epi8(1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(edge + 9),
                         _mm_avg_epu8(pr, _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 1))));
#else
        for (int i = 0; i < 16; i++)
            edge[9 + i] = smooth(top[i], top[i + 1], top[i + 2]);
#endif
    } else {
        std::memcpy(edge + 9, top + 1, 16);
    }
    int fc = corner;
    if (d)
        fc = smooth(b ? top[1] : corner, corner, a ? left[0] : corner);
    edge[8] = static_cast<uint8_t>(fc);
    if (a) {
        edge[7] = smooth(d ? corner : left[0], left[0], left[1]);
        for (int i = 1; i < 7; i++)
            edge[7 - i] = smooth(left[i - 1], left[i], left[i + 1]);
        edge[0] = smooth(left[6], left[7], left[7]);
    } else {
        std::memset(edge, 128, 8);
    }
    auto T = [&](int x) { return edge[9 + x]; };
    auto L = [&](int y) { return edge[7 - y]; };
    uint8_t p[64];
    switch (mode) {
    case 0:
        for (int x = 0; x < 8; x++)
            p[x] = static_cast<uint8_t>(T(x));
        for (int y = 1; y < 8; y++)
            std::memcpy(p + y * 8, p, 8);
        break;
    case 1:
        for (int y = 0; y < 8; y++)
            std::memset(p + y * 8, L(y), 8);
        break;
    case 2: {
        int st = 0, sl = 0;
        for (int i = 0; i < 8; i++) {
            st += T(i);
            sl += L(i);
        }
        int dc = a && b ? (st + sl + 8) >> 4 : a ? (sl + 4) >> 3 : b ? (st + 4) >> 3 : 128;
        std::memset(p, dc, sizeof p);
        break;
    }
    // The diagonal modes repeat one sequence of filtered edge samples along
    // their direction: each row is a piece of it.
    case 3: {  // down left: sample (x, y) is seq[x + y]
        uint8_t seq[15];
        for (int i = 0; i < 14; i++)
            seq[i] = static_cast<uint8_t>((T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2);
        seq[14] = static_cast<uint8_t>((T(14) + 3 * T(15) + 2) >> 2);
        for (int y = 0; y < 8; y++)
            std::memcpy(p + y * 8, seq + y, 8);
        break;
    }
    case 4: {  // down right: sample (x, y) is seq[x - y + 7], centred on the corner
        uint8_t seq[15];
        for (int i = 0; i < 15; i++)
            seq[i] = static_cast<uint8_t>((edge[i] + 2 * edge[i + 1] + edge[i + 2] + 2) >> 2);
        for (int y = 0; y < 8; y++)
            std::memcpy(p + y * 8, seq + 7 - y, 8);
        break;
    }
    // Vertical right and horizontal down from the two-tap and three-tap
    // values along the whole edge: two[k] averages edge[k] and edge[k + 1],
    // three[k] is centred on edge[k].
    case 5:
    case 6: {
        uint8_t two[16], three[16];
        for (int k = 0; k < 16; k++)
            two[k] = static_cast<uint8_t>((edge[k] + edge[k + 1] + 1) >> 1);
        for (int k = 1; k < 16; k++)
            three[k] = smooth(edge[k - 1], edge[k], edge[k + 1]);
        if (mode == 5) {
            // Even rows take the two-tap values above, odd rows the
            // three-tap ones, each moving right by one every two rows and
            // led by every other three-tap value down the left.
            uint8_t even[11], odd[11];
            for (int i = 0; i < 3; i++) {
                even[i] = three[3 + 2 * i];
                odd[i] = three[2 + 2 * i];
            }
            std::memcpy(even + 3, two + 8, 8);
            std::memcpy(odd + 3, three + 8, 8);
            for (int y = 0; y < 8; y++)
                std::memcpy(p + y * 8, (y & 1 ? odd : even) + 3 - (y >> 1), 8);
        } else {
            // Sample (x, y) is seq[x - 2y + 14]: two-tap and three-tap
            // values of the left alternate, then the three-tap ones of the
            // top follow.
            uint8_t seq[22];
            for (int k = 0; k < 16; k++)
                seq[k] = k & 1 ? three[(k + 1) / 2] : two[k / 2];
            for (int k = 16; k < 22; k++)
                seq[k] = three[k - 7];
            for (int y = 0; y < 8; y++)
                std::memcpy(p + y * 8, seq + 14 - 2 * y, 8);
        }
        break;
    }
    case 7: {  // vertical left: rows alternate between two sequences, moving on by one every two rows
        uint8_t two[11], three[11];
        for (int i = 0; i < 11; i++) {
            two[i] = static_cast<uint8_t>((T(i) + T(i + 1) + 1) >> 1);
            three[i] = static_cast<uint8_t>((T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2);
        }
        for (int y = 0; y < 8; y++)
            std::memcpy(p + y * 8, (y & 1 ? three : two) + (y >> 1), 8);
        break;
    }
    default: {  // horizontal up: sample (x, y) is seq[x + 2y]
        uint8_t seq[22];
        for (int z = 0; z < 22; z++) {
            int i = z >> 1;
            seq[z] = static_cast<uint8_t>(z > 13    ? L(7)
                                          : z == 13 ? (L(6) + 3 * L(7) + 2) >> 2
                                          : z & 1   ? (L(i) + 2 * L(i + 1) + L(i + 2) + 2) >> 2
                                                    : (L(i) + L(i + 1) + 1) >> 1);
        }
        for (int y = 0; y < 8; y++)
            std::memcpy(p + y * 8, seq + 2 * y, 8);
        break;
    }
    }
    for (int y = 0; y < 8; y++)
        std::memcpy(dst + y * stride, p + y * 8, 8);
    add8(h, blk8, dst, stride);
}

void h264_intra16(h264_dec* h, int mode)
{
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, 0, 0);
    bool a = mb_ok(h, H264_NB_LEFT, h->mb_addr - 1);
    bool b = mb_ok(h, H264_NB_TOP, h->mb_addr - h->mb_w);
    bool d = mb_ok(h, H264_NB_TOPLEFT, h->mb_addr - h->mb_w - 1);
    uint8_t top[16], left[16];
    if (b)
        std::memcpy(top, dst - stride, 16);
    else
        std::memset(top, 128, 16);
    for (int i = 0; i < 16; i++)
        left[i] = a ? dst[i * stride - 1] : 128;
    uint8_t corner = d ? dst[-stride - 1] : 128;
    if (mode == 3) {
        pred_plane(dst, stride, 16, top, left, corner);
        return;
    }
    int st = 0, sl = 0;
    for (int i = 0; i < 16; i++) {
        st += top[i];
        sl += left[i];
    }
    int dc = a && b ? (st + sl + 16) >> 5 : a ? (sl + 8) >> 4 : b ? (st + 8) >> 4 : 128;
    fill(dst, stride, 16, top, left, mode, dc);
}

void h264_intra_chroma(h264_dec* h, int mode)
{
    int stride = h->cur->cstride;
    bool a = mb_ok(h, H264_NB_LEFT, h->mb_addr - 1);
    bool b = mb_ok(h, H264_NB_TOP, h->mb_addr - h->mb_w);
    bool d = mb_ok(h, H264_NB_TOPLEFT, h->mb_addr - h->mb_w - 1);
    for (uint8_t* plane : {h->cur->cb, h->cur->cr}) {
        uint8_t* dst = plane + h->mb_y * 8 * stride + h->mb_x * 8;
        uint8_t top[8], left[8];
        if (b)
            std::memcpy(top, dst - stride, 8);
        else
            std::memset(top, 128, 8);
        for (int i = 0; i < 8; i++)
            left[i] = a ? dst[i * stride - 1] : 128;
        if (mode == 3) {
            pred_plane(dst, stride, 8, top, left, d ? dst[-stride - 1] : 128);
        } else if (mode == 1 || mode == 2) {
            fill(dst, stride, 8, top, left, mode == 2 ? 0 : 1, 0);
        } else {
            // A DC value for each 4x4 quarter: the corner ones from both
            // edges, the other two from the edge beside them where it is.
            int st0 = top[0] + top[1] + top[2] + top[3], st1 = top[4] + top[5] + top[6] + top[7];
            int sl0 = left[0] + left[1] + left[2] + left[3], sl1 = left[4] + left[5] + left[6] + left[7];
            auto one = [](int sum) { return static_cast<unsigned>((sum + 2) >> 2); };
            auto both = [&](int st, int sl) { return a && b ? static_cast<unsigned>((st + sl + 4) >> 3) : a ? one(sl) : b ? one(st) : 128u; };
            unsigned dc0 = both(st0, sl0), dc3 = both(st1, sl1);
            unsigned dc1 = b ? one(st1) : a ? one(sl0) : 128u;
            unsigned dc2 = a ? one(sl1) : b ? one(st0) : 128u;
            uint8_t upper[8], lower[8];
            std::memset(upper, static_cast<int>(dc0), 4);
            std::memset(upper + 4, static_cast<int>(dc1), 4);
            std::memset(lower, static_cast<int>(dc2), 4);
            std::memset(lower + 4, static_cast<int>(dc3), 4);
            for (int y = 0; y < 8; y++)
                std::memcpy(dst + y * stride, y < 4 ? upper : lower, 8);
        }
    }
}

// ---- Residual --------------------------------------------------------------

void h264_residual_luma(h264_dec* h)
{
    // Nothing coded for luma.
    if (!(h->coef_dirty & (0xfffffu | 1u << H264_COEF_DC16)))
        return;
    const h264_mb& m = h->mbs[h->mb_addr];
    int stride = h->cur->ystride;
    if (m.kind == H264_MB_I16 && (h->coef_dirty >> H264_COEF_DC16 & 1)) {
        int64_t t[16], f[16];
        const int32_t* c = h->dc16;
        for (int i = 0; i < 4; i++) {
            int64_t a = c[i * 4], b = c[i * 4 + 1], cc = c[i * 4 + 2], d = c[i * 4 + 3];
            t[i * 4 + 0] = a + b + cc + d;
            t[i * 4 + 1] = a + b - cc - d;
            t[i * 4 + 2] = a - b - cc + d;
            t[i * 4 + 3] = a - b + cc - d;
        }
        for (int j = 0; j < 4; j++) {
            int64_t a = t[j], b = t[4 + j], cc = t[8 + j], d = t[12 + j];
            f[j] = a + b + cc + d;
            f[4 + j] = a + b - cc - d;
            f[8 + j] = a - b - cc + d;
            f[12 + j] = a - b + cc - d;
        }
        int qp = m.qp;
        int64_t ls = h->act_pps->ls4[0][qp % 6][0];
        for (int i = 0; i < 16; i++) {
            int64_t v = f[i] * ls;
            if (qp >= 36)
                v <<= (qp / 6 - 6);
            else
                v = (v + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6);
            h->c4[i][0] = static_cast<int32_t>(v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v);
            if (h->c4[i][0])
                h->coef_dirty |= 1u << i;
        }
    }
    if (m.t8x8) {
        for (int i = 0; i < 4; i++)
            add8(h, i, luma_at(h, 8 * (i & 1), 8 * (i >> 1)), stride);
        return;
    }
    // By 8x8 quarters: one addition for a quarter whose blocks all hold
    // their first coefficient alone (or nothing, their buffers being zero).
    for (int q = 0; q < 4; q++) {
        int r = (q & 1) * 2 + (q >> 1) * 8;
        uint32_t bits = 0x33u << r;
        if (!(h->coef_dirty & bits))
            continue;
        uint8_t* dst = luma_at(h, 4 * (r & 3), 4 * (r >> 2));
        if (!(h->coef_ac & bits)) {
            add_dc_quad(dst, stride, h->c4[r][0], h->c4[r + 1][0], h->c4[r + 4][0], h->c4[r + 5][0]);
            continue;
        }
        for (int k : {r, r + 4})
            add4_pair(h, k, luma_at(h, 4 * (k & 3), 4 * (k >> 2)), stride, h->c4[k], h->c4[k + 1]);
    }
}

void h264_residual_chroma(h264_dec* h)
{
    // Nothing coded for chroma, as in most inter macroblocks.
    if (!(h->coef_dirty >> H264_COEF_CAC & 0x1ff))
        return;
    const h264_mb& m = h->mbs[h->mb_addr];
    bool intra = m.kind <= H264_MB_PCM;
    int stride = h->cur->cstride;
    long off = static_cast<long>(h->mb_y) * 8 * stride + h->mb_x * 8;
    for (int c = 0; c < 2; c++) {
        uint8_t* dst = (c ? h->cur->cr : h->cur->cb) + off;
        const int32_t* d = h->cdc[c];
        const int first = H264_COEF_CAC + 4 * c;
        if ((h->coef_dirty >> H264_COEF_CDC & 1) && (d[0] | d[1] | d[2] | d[3])) {
            int64_t f[4] = {int64_t{d[0]} + d[1] + d[2] + d[3], int64_t{d[0]} - d[1] + d[2] - d[3],
                            int64_t{d[0]} + d[1] - d[2] - d[3], int64_t{d[0]} - d[1] - d[2] + d[3]};
            int qpc = m.qpc[c];
            int64_t ls = h->act_pps->ls4[(intra ? 1 : 4) + c][qpc % 6][0];
            int shift = qpc / 6;
            uint32_t set = 0;
            for (int k = 0; k < 4; k++) {
                int64_t v = ((f[k] * ls) << shift) >> 5;
                v = v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v;
                h->cac[c][k][0] = static_cast<int32_t>(v);
                set |= static_cast<uint32_t>(v != 0) << k;
            }
            h->coef_dirty |= set << first;
        }
        if (!(h->coef_dirty >> first & 15))
            continue;
        if (!(h->coef_ac >> first & 15)) {
            add_dc_quad(dst, stride, h->cac[c][0][0], h->cac[c][1][0], h->cac[c][2][0], h->cac[c][3][0]);
            continue;
        }
        add4_pair(h, first, dst, stride, h->cac[c][0], h->cac[c][1]);
        add4_pair(h, first + 2, dst + 4 * stride, stride, h->cac[c][2], h->cac[c][3]);
    }
}

// ---- Inter prediction: fetching and sub-sample filters ----------------------

namespace {

// Copies a block of rows; widths are 2, 4, 8 or 16, so fixed-size copies
// replace a general memcpy.
template <int W>
void copy_w(uint8_t* dst, int ds, const uint8_t* src, int ss, int h)
{
    for (int j = 0; j < h; j++)
        std::memcpy(dst + j * ds, src + j * ss, W);
}

void copy_rows(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h)
{
    switch (w) {
    case 16: copy_w<16>(dst, ds, src, ss, h); break;
    case 8: copy_w<8>(dst, ds, src, ss, h); break;
    case 4: copy_w<4>(dst, ds, src, ss, h); break;
    default: copy_w<2>(dst, ds, src, ss, h); break;
    }
}

// Copies the w x h block at (x, y) of a plane into `scratch` (stride w)
// with clamped coordinates: each row is the clamped source row, its first
// sample repeated left of the plane, the samples inside, its last sample
// repeated right.
[[gnu::noinline]] const uint8_t* fetch_clamped(const uint8_t* plane, int stride, int pw, int ph, int x, int y, int w,
                                               int h, uint8_t* scratch)
{
    int l = x >= 0 ? 0 : -x < w ? -x : w;  // samples left of the plane
    int r = pw - x;                        // end of the samples inside
    r = r < l ? l : r > w ? w : r;
    for (int j = 0; j < h; j++) {
        int yy = y + j < 0 ? 0 : y + j >= ph ? ph - 1 : y + j;
        const uint8_t* row = plane + static_cast<long>(yy) * stride;
        uint8_t* o = scratch + j * w;
        if (l > 0)
            std::memset(o, row[0], static_cast<size_t>(l));
        if (r > l)
            std::memcpy(o + l, row + x + l, static_cast<size_t>(r - l));
        if (w > r)
            std::memset(o + r, row[pw - 1], static_cast<size_t>(w - r));
    }
    return scratch;
}

// The w x h block at (x, y) of a plane: in place when it lies inside,
// else the clamped copy in `scratch` (stride w).
inline const uint8_t* fetch(const uint8_t* plane, int stride, int pw, int ph, int x, int y, int w, int h,
                            uint8_t* scratch, int* out_stride)
{
    if (x >= 0 && y >= 0 && x + w <= pw && y + h <= ph) [[likely]] {
        *out_stride = stride;
        return plane + static_cast<long>(y) * stride + x;
    }
    *out_stride = w;
    return fetch_clamped(plane, stride, pw, ph, x, y, w, h, scratch);
}

inline int tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Quarter-sample luma interpolation of one block for the fraction
// (FX, FY); g points at the integer position in a block with two samples of
// margin on the left and top and three on the right and bottom.
template <int FX, int FY>
void interp(const uint8_t* g, int s, int w, int ht, uint8_t* dst, int ds)
{
    auto G = [&](int i, int j) { return static_cast<int>(g[j * s + i]); };
    auto B1 = [&](int i, int j) { return tap6(G(i - 2, j), G(i - 1, j), G(i, j), G(i + 1, j), G(i + 2, j), G(i + 3, j)); };
    auto V1 = [&](int i, int j) { return tap6(G(i, j - 2), G(i, j - 1), G(i, j), G(i, j + 1), G(i, j + 2), G(i, j + 3)); };
    // Unclipped horizontal half-sample sums for rows -2 .. ht + 2 and
    // vertical ones for columns 0 .. w.
    int hb[21][16], vb[16][17];
    if (FX)
        for (int j = (FY ? -2 : 0); j < ht + (FY ? 3 : 0); j++)
            for (int i = 0; i < w; i++)
                hb[j + 2][i] = B1(i, j);
    if (FY && FX != 2)  // only these fractions use vertical half samples
        for (int j = 0; j < ht; j++)
            for (int i = 0; i <= w; i++)
                vb[j][i] = V1(i, j);
    auto b = [&](int i, int j) { return static_cast<int>(clip1((hb[j + 2][i] + 16) >> 5)); };
    auto hh = [&](int i, int j) { return static_cast<int>(clip1((vb[j][i] + 16) >> 5)); };
    auto J = [&](int i, int j) {
        int v = tap6(hb[j][i], hb[j + 1][i], hb[j + 2][i], hb[j + 3][i], hb[j + 4][i], hb[j + 5][i]);
        return static_cast<int>(clip1((v + 512) >> 10));
    };
    for (int j = 0; j < ht; j++) {
        for (int i = 0; i < w; i++) {
            int v;
            constexpr int c = FY * 4 + FX;
            if constexpr (c == 1) v = (G(i, j) + b(i, j) + 1) >> 1;
            else if constexpr (c == 2) v = b(i, j);
            else if constexpr (c == 3) v = (b(i, j) + G(i + 1, j) + 1) >> 1;
            else if constexpr (c == 4) v = (G(i, j) + hh(i, j) + 1) >> 1;
            else if constexpr (c == 5) v = (b(i, j) + hh(i, j) + 1) >> 1;
            else if constexpr (c == 6) v = (b(i, j) + J(i, j) + 1) >> 1;
            else if constexpr (c == 7) v = (b(i, j) + hh(i + 1, j) + 1) >> 1;
            else if constexpr (c == 8) v = hh(i, j);
            else if constexpr (c == 9) v = (hh(i, j) + J(i, j) + 1) >> 1;
            else if constexpr (c == 10) v = J(i, j);
            else if constexpr (c == 11) v = (J(i, j) + hh(i + 1, j) + 1) >> 1;
            else if constexpr (c == 12) v = (G(i, j + 1) + hh(i, j) + 1) >> 1;
            else if constexpr (c == 13) v = (hh(i, j) + b(i, j + 1) + 1) >> 1;
            else if constexpr (c == 14) v = (J(i, j) + b(i, j + 1) + 1) >> 1;
            else v = (hh(i + 1, j) + b(i, j + 1) + 1) >> 1;
            dst[j * ds + i] = static_cast<uint8_t>(v);
        }
    }
}

using interp_fn = void (*)(const uint8_t*, int, int, int, uint8_t*, int);
constexpr interp_fn interp_table[16] = {
    nullptr,          interp<1, 0>, interp<2, 0>, interp<3, 0>, interp<0, 1>, interp<1, 1>, interp<2, 1>, interp<3, 1>,
    interp<0, 2>,     interp<1, 2>, interp<2, 2>, interp<3, 2>, interp<0, 3>, interp<1, 3>, interp<2, 3>, interp<3, 3>,
};

#if H264_SSE2
// Eight samples at p, widened to 16 bits.
inline __m128i load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i g8(const uint8_t* g)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g));
}

inline void store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// a - 5b + 20c + 20d - 5e + f for eight samples: the sums stay within 16
// bits (-2,550 to 10,710).
inline __m128i tap6_16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    __m128i v = _mm_add_epi16(_mm_add_epi16(a, f), _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20)));
    return _mm_sub_epi16(v, _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(5)));
}

// clip1((sum + 16) >> 5), the saturating pack doing the clipping.
inline __m128i round5(__m128i v)
{
    v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(v, v);
}

// The unclipped horizontal sums of eight samples from g.
inline __m128i hsum8(const uint8_t* g)
{
    return tap6_16(load8(g - 2), load8(g - 1), load8(g), load8(g + 1), load8(g + 2), load8(g + 3));
}

// The centre half sample j from six rows of unclipped horizontal sums,
// clip1((a - 5b + 20c + 512) >> 10) with a, b, c the sums of the outer,
// middle and inner pairs of rows, in 16 bits: ((a - b) / 4 - b + c) / 4 + c
// with flooring shifts is (a - 5b + 20c) / 16 floored, and the last shift
// by 6 completes the division. Every step stays within 16 bits but the
// third, which can pass them only where the result clips anyway; its
// saturating add keeps that so.
inline __m128i centre8(__m128i h0, __m128i h1, __m128i h2, __m128i h3, __m128i h4, __m128i h5)
{
    __m128i a = _mm_add_epi16(h0, h5), b = _mm_add_epi16(h1, h4), c = _mm_add_epi16(h2, h3);
    __m128i t = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
    t = _mm_srai_epi16(_mm_adds_epi16(t, c), 2);
    t = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(t, c), _mm_set1_epi16(32)), 6);
    return _mm_packus_epi16(t, t);
}

// The SSE2 helpers as the shared filter code takes them: eight columns.
struct qpel_sse2_ops {
    using wide = __m128i;
    static constexpr int cols = 8;
    static wide load(const uint8_t* p) { return load8(p); }
    static __m128i bytes(const uint8_t* p) { return g8(p); }
    static void store(uint8_t* p, __m128i v) { store8(p, v); }
    static wide tap6(wide a, wide b, wide c, wide d, wide e, wide f) { return tap6_16(a, b, c, d, e, f); }
    static __m128i round5(wide v) { return ::round5(v); }
    static wide hsum(const uint8_t* g) { return hsum8(g); }
    static __m128i centre(wide h0, wide h1, wide h2, wide h3, wide h4, wide h5) { return centre8(h0, h1, h2, h3, h4, h5); }
};

#define H264_QPEL_NAME qpel_sse2
#define H264_QPEL_TABLE qpel_sse2_table
#define H264_QPEL_ATTR
#define H264_QPEL_OPS qpel_sse2_ops
#include "media/h264/h264_qpel_body.h"

// The same filters on AVX2 for blocks 16 wide: a row's sixteen sums in one
// register, each step as in the SSE2 code. Compiled for that processor and
// taken only where it has it.
#define H264_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

// Sixteen samples at p, widened to 16 bits.
H264_AVX2_FN __m256i load16_avx2(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

H264_AVX2_FN __m128i g16(const uint8_t* g)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
}

H264_AVX2_FN __m256i tap6_avx2(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f)
{
    __m256i v = _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_mullo_epi16(_mm256_add_epi16(c, d), _mm256_set1_epi16(20)));
    return _mm256_sub_epi16(v, _mm256_mullo_epi16(_mm256_add_epi16(b, e), _mm256_set1_epi16(5)));
}

// Sixteen 16-bit values packed to bytes with unsigned saturation, in order
// (the pack works within each 128-bit half).
H264_AVX2_FN __m128i pack16_avx2(__m256i v)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

H264_AVX2_FN __m128i round5_avx2(__m256i v)
{
    return pack16_avx2(_mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5));
}

H264_AVX2_FN __m256i hsum16_avx2(const uint8_t* g)
{
    return tap6_avx2(load16_avx2(g - 2), load16_avx2(g - 1), load16_avx2(g), load16_avx2(g + 1), load16_avx2(g + 2),
                     load16_avx2(g + 3));
}

// centre8 on sixteen columns.
H264_AVX2_FN __m128i centre16_avx2(__m256i h0, __m256i h1, __m256i h2, __m256i h3, __m256i h4, __m256i h5)
{
    __m256i a = _mm256_add_epi16(h0, h5), b = _mm256_add_epi16(h1, h4), c = _mm256_add_epi16(h2, h3);
    __m256i t = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), b);
    t = _mm256_srai_epi16(_mm256_adds_epi16(t, c), 2);
    t = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(t, c), _mm256_set1_epi16(32)), 6);
    return pack16_avx2(t);
}

// The AVX2 helpers as the shared filter code takes them: sixteen columns.
struct qpel_avx2_ops {
    using wide = __m256i;
    static constexpr int cols = 16;
    H264_AVX2_FN static wide load(const uint8_t* p) { return load16_avx2(p); }
    H264_AVX2_FN static __m128i bytes(const uint8_t* p) { return g16(p); }
    H264_AVX2_FN static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    H264_AVX2_FN static wide tap6(wide a, wide b, wide c, wide d, wide e, wide f) { return tap6_avx2(a, b, c, d, e, f); }
    H264_AVX2_FN static __m128i round5(wide v) { return round5_avx2(v); }
    H264_AVX2_FN static wide hsum(const uint8_t* g) { return hsum16_avx2(g); }
    H264_AVX2_FN static __m128i centre(wide h0, wide h1, wide h2, wide h3, wide h4, wide h5)
    {
        return centre16_avx2(h0, h1, h2, h3, h4, h5);
    }
};

#define H264_QPEL_NAME qpel_avx2
#define H264_QPEL_TABLE qpel_avx2_table
#define H264_QPEL_ATTR __attribute__((target("avx2")))
#define H264_QPEL_OPS qpel_avx2_ops
#include "media/h264/h264_qpel_body.h"

bool have_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

} // namespace

bool h264_luma_filter(int fx, int fy, const uint8_t* g, int s, int w, int ht, uint8_t* dst, int ds, h264_simd code)
{
    int c = fy * 4 + fx;
    if (c <= 0 || c > 15)
        return false;
    switch (code) {
    case h264_simd::avx2:
#if H264_SSE2
        if (w == 16 && have_avx2()) {
            qpel_avx2_table[c](g, s, w, ht, dst, ds);
            return true;
        }
#endif
        return false;
    case h264_simd::sse2:
#if H264_SSE2
        if (w >= 8) {
            qpel_sse2_table[c](g, s, w, ht, dst, ds);
            return true;
        }
#endif
        return false;
    default:
        interp_table[c](g, s, w, ht, dst, ds);
        return true;
    }
}

namespace {

// Luma prediction of a w x ht block at (x, y) from the reference picture,
// written at dst (stride ds).
void mc_luma(const h264_dec* h, const h264_pic* ref, int x, int y, int mvx, int mvy, int w, int ht, uint8_t* dst,
             int ds)
{
    int ix = x + (mvx >> 2), iy = y + (mvy >> 2), fx = mvx & 3, fy = mvy & 3;
    int s;
    if (!fx && !fy) {
        const uint8_t* src = fetch(ref->y, ref->ystride, h->width, h->height, ix, iy, w, ht, luma_area, &s);
        copy_rows(dst, ds, src, s, w, ht);
        return;
    }
    const uint8_t* area = fetch(ref->y, ref->ystride, h->width, h->height, ix - 2, iy - 2, w + 5, ht + 5, luma_area, &s);
    const uint8_t* g = area + 2 * s + 2;  // (ix, iy)
    if (!H264_SSE2 || (!h264_luma_filter(fx, fy, g, s, w, ht, dst, ds, h264_simd::avx2) &&
                       !h264_luma_filter(fx, fy, g, s, w, ht, dst, ds, h264_simd::sse2)))
        h264_luma_filter(fx, fy, g, s, w, ht, dst, ds, h264_simd::portable);
}

} // namespace

#if H264_SSE2
namespace {

// Eight samples of each plane, each beside the one to its right (p[0],
// p[1], p[1], p[2], ...): Cb in the low half, Cr in the high one.
H264_AVX2_FN __m256i chroma_pairs_avx2(const uint8_t* b, const uint8_t* r)
{
    auto pairs = [](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pairs(b)), pairs(r), 1);
}

// The chroma filter of 8-wide blocks on AVX2: a row of both planes in one
// register, each pair of neighbours multiplied by its two weights at once
// (the weights fit signed bytes and every sum stays below 2^14), and the
// rounding shift (v + 32) >> 6 done as the rounding high product with 512.
__attribute__((target("avx2"))) void chroma8_avx2(const uint8_t* pb, const uint8_t* pr, int s, int ht, uint8_t* dcb,
                                                  uint8_t* dcr, int ds, int ca, int cb, int cc, int cd)
{
    const __m256i upper = _mm256_set1_epi16(static_cast<int16_t>(ca | cb << 8));
    const __m256i lower = _mm256_set1_epi16(static_cast<int16_t>(cc | cd << 8));
    const __m256i scale = _mm256_set1_epi16(512);
    __m256i t = chroma_pairs_avx2(pb, pr);
    for (int j = 0; j < ht; j++, dcb += ds, dcr += ds) {
        pb += s;
        pr += s;
        __m256i b = chroma_pairs_avx2(pb, pr);
        __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(t, upper), _mm256_maddubs_epi16(b, lower));
        v = _mm256_mulhrs_epi16(v, scale);
        v = _mm256_packus_epi16(v, v);  // Cb bytes in the low half, Cr in the high one
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcb), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcr), _mm256_extracti128_si256(v, 1));
        t = b;
    }
}

} // namespace
#endif

bool h264_chroma_filter(int fx, int fy, const uint8_t* pb, const uint8_t* pr, int s, int w, int ht, uint8_t* dcb,
                      uint8_t* dcr, int ds, h264_simd code)
{
    const int ca = (8 - fx) * (8 - fy), cb = fx * (8 - fy), cc = (8 - fx) * fy, cd = fx * fy;
    const bool simd = code != h264_simd::portable;
#if H264_SSE2
    if (code == h264_simd::avx2) {
        if (w != 8 || !have_avx2())
            return false;
        chroma8_avx2(pb, pr, s, ht, dcb, dcr, ds, ca, cb, cc, cd);
        return true;
    }
    // Every product and their sum stay below 2^14. An 8-wide row of each
    // plane fills a register; 4-wide rows of both planes share one, read
    // four bytes at a time so that nothing past the block's area is touched.
    if (simd && (w == 8 || w == 4)) {
        const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(ca)), wb = _mm_set1_epi16(static_cast<int16_t>(cb)),
                      wc = _mm_set1_epi16(static_cast<int16_t>(cc)), wd = _mm_set1_epi16(static_cast<int16_t>(cd)),
                      round = _mm_set1_epi16(32);
        auto filt = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
            v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(c, wc), _mm_mullo_epi16(d, wd)));
            v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
            return _mm_packus_epi16(v, v);
        };
        if (w == 8) {
            auto plane = [&](const uint8_t* p, uint8_t* o) {
                __m128i t0 = load8(p), t1 = load8(p + 1);
                for (int j = 0; j < ht; j++, o += ds) {
                    p += s;
                    __m128i b0 = load8(p), b1 = load8(p + 1);
                    store8(o, filt(t0, t1, b0, b1));
                    t0 = b0;
                    t1 = b1;
                }
            };
            plane(pb, dcb);
            plane(pr, dcr);
        } else {
            auto both = [&](const uint8_t* b, const uint8_t* r) {
                int32_t u, v;
                std::memcpy(&u, b, 4);
                std::memcpy(&v, r, 4);
                return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v)),
                                         _mm_setzero_si128());
            };
            __m128i t0 = both(pb, pr), t1 = both(pb + 1, pr + 1);
            for (int j = 0; j < ht; j++, dcb += ds, dcr += ds) {
                pb += s;
                pr += s;
                __m128i b0 = both(pb, pr), b1 = both(pb + 1, pr + 1);
                __m128i v = filt(t0, t1, b0, b1);
                int32_t ob = _mm_cvtsi128_si32(v), orr = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
                std::memcpy(dcb, &ob, 4);
                std::memcpy(dcr, &orr, 4);
                t0 = b0;
                t1 = b1;
            }
        }
        return true;
    }
#endif
    if (simd)
        return false;
    for (int j = 0; j < ht; j++, pb += s, pr += s, dcb += ds, dcr += ds)
        for (int i = 0; i < w; i++) {
            dcb[i] = static_cast<uint8_t>((ca * pb[i] + cb * pb[i + 1] + cc * pb[i + s] + cd * pb[i + s + 1] + 32) >> 6);
            dcr[i] = static_cast<uint8_t>((ca * pr[i] + cb * pr[i + 1] + cc * pr[i + s] + cd * pr[i + s + 1] + 32) >> 6);
        }
    return true;
}

namespace {

// Chroma prediction of both planes for the luma block at (x, y): w x ht
// chroma samples of each, written at dcb and dcr (stride ds).
void mc_chroma(const h264_dec* h, const h264_pic* ref, int x, int y, int mvx, int mvy, int w, int ht, uint8_t* dcb,
               uint8_t* dcr, int ds)
{
    int cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3), fx = mvx & 7, fy = mvy & 7;
    int pw = h->width / 2, ph = h->height / 2;
    int s = 0;
    // Both planes have the same geometry, so both come in place or both
    // through the scratch areas, with the same stride.
    if (!fx && !fy) {
        const uint8_t* pb = fetch(ref->cb, ref->cstride, pw, ph, cx, cy, w, ht, chroma_area[0], &s);
        const uint8_t* pr = fetch(ref->cr, ref->cstride, pw, ph, cx, cy, w, ht, chroma_area[1], &s);
        copy_rows(dcb, ds, pb, s, w, ht);
        copy_rows(dcr, ds, pr, s, w, ht);
        return;
    }
    const uint8_t* pb = fetch(ref->cb, ref->cstride, pw, ph, cx, cy, w + 1, ht + 1, chroma_area[0], &s);
    const uint8_t* pr = fetch(ref->cr, ref->cstride, pw, ph, cx, cy, w + 1, ht + 1, chroma_area[1], &s);
    if (!H264_SSE2 || (!h264_chroma_filter(fx, fy, pb, pr, s, w, ht, dcb, dcr, ds, h264_simd::avx2) &&
                       !h264_chroma_filter(fx, fy, pb, pr, s, w, ht, dcb, dcr, ds, h264_simd::sse2)))
        h264_chroma_filter(fx, fy, pb, pr, s, w, ht, dcb, dcr, ds, h264_simd::portable);
}

// ---- Inter prediction: averaging and weighting -----------------------------

inline uint8_t weight1(int a, int w, int o, int log_wd)
{
    if (log_wd >= 1)
        return clip1(((a * w + (1 << (log_wd - 1))) >> log_wd) + o);
    return clip1(a * w + o);
}

inline uint8_t weight2(int a, int b, int w0, int w1, int o, int log_wd)
{
    return clip1(((a * w0 + b * w1 + (1 << log_wd)) >> (log_wd + 1)) + o);
}

// (a + b + 1) >> 1 of two predictions (strides s0, s1) into the picture,
// rows of W samples.
template <int W>
[[gnu::always_inline]] inline void average_rows(uint8_t* dst, int ds, const uint8_t* p0, int s0, const uint8_t* p1,
                                                int s1, int ht)
{
    for (int j = 0; j < ht; j++, dst += ds, p0 += s0, p1 += s1) {
#if H264_SSE2
        // The rounding average of the unit.
        if constexpr (W == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1))));
            continue;
        } else if constexpr (W == 8) {
            store8(dst, _mm_avg_epu8(g8(p0), g8(p1)));
            continue;
        }
#endif
        for (int i = 0; i < W; i++)
            dst[i] = static_cast<uint8_t>((p0[i] + p1[i] + 1) >> 1);
    }
}

// average_rows of any block width: the widths the partitions give.
[[gnu::always_inline]] inline void average(uint8_t* dst, int ds, const uint8_t* p0, int s0, const uint8_t* p1, int s1,
                                           int w, int ht)
{
    switch (w) {
    case 16: average_rows<16>(dst, ds, p0, s0, p1, s1, ht); break;
    case 8: average_rows<8>(dst, ds, p0, s0, p1, s1, ht); break;
    case 4: average_rows<4>(dst, ds, p0, s0, p1, s1, ht); break;
    default: average_rows<2>(dst, ds, p0, s0, p1, s1, ht); break;
    }
}

// Implicit weights: (a w0 + b w1 + 32) >> 6 with w0 + w1 = 64 and both
// within -64..128, so that every sum stays within 16 bits. The two
// predictions have strides of their own (one may lie in the reference).
[[gnu::noinline]] void implicit(uint8_t* dst, int ds, const uint8_t* p0, int s0, const uint8_t* p1, int s1, int w,
                                int ht, int w0, int w1)
{
    int i0 = 0;
#if H264_SSE2
    const __m128i v0 = _mm_set1_epi16(static_cast<int16_t>(w0)), v1 = _mm_set1_epi16(static_cast<int16_t>(w1)),
                  round = _mm_set1_epi16(32);
    auto eight = [&](__m128i a, __m128i b) {
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, v0), _mm_mullo_epi16(b, v1));
        return _mm_srai_epi16(_mm_add_epi16(v, round), 6);
    };
    if (w == 16) {
        // Whole rows of sixteen: one load and one store a row each.
        const __m128i z = _mm_setzero_si128();
        for (int j = 0; j < ht; j++, dst += ds, p0 += s0, p1 += s1) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
            __m128i lo = eight(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
            __m128i hi = eight(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
        }
        return;
    }
    for (; i0 + 8 <= w; i0 += 8)
        for (int j = 0; j < ht; j++) {
            __m128i v = eight(load8(p0 + j * s0 + i0), load8(p1 + j * s1 + i0));
            store8(dst + j * ds + i0, _mm_packus_epi16(v, v));
        }
#endif
    for (int j = 0; j < ht; j++)
        for (int i = i0; i < w; i++)
            dst[j * ds + i] = weight2(p0[j * s0 + i], p1[j * s1 + i], w0, w1, 0, 5);
}

// Explicit weights of two predictions.
void weighted2(uint8_t* dst, int ds, const uint8_t* p0, const uint8_t* p1, int ps, int w, int ht, int w0, int w1, int o,
               int lw)
{
    int i0 = 0;
#if H264_SSE2
    // a w0 + b w1 by pairs in 32 bits, then the rounding, the shift and
    // the offset; the saturating packs clip.
    const __m128i wv =
        _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | static_cast<uint16_t>(w0)));
    const __m128i rv = _mm_set1_epi32(1 << lw), ov = _mm_set1_epi32(o), sh = _mm_cvtsi32_si128(lw + 1);
    const bool fits = w0 >= -32768 && w0 <= 32767 && w1 >= -32768 && w1 <= 32767 && lw >= 0 && lw < 30;
    for (; fits && i0 + 8 <= w; i0 += 8)
        for (int j = 0; j < ht; j++) {
            __m128i ab = _mm_unpacklo_epi8(g8(p0 + j * ps + i0), g8(p1 + j * ps + i0));
            __m128i lo = _mm_unpacklo_epi8(ab, _mm_setzero_si128());
            __m128i hi = _mm_unpackhi_epi8(ab, _mm_setzero_si128());
            lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(lo, wv), rv), sh), ov);
            hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(hi, wv), rv), sh), ov);
            __m128i v = _mm_packs_epi32(lo, hi);
            store8(dst + j * ds + i0, _mm_packus_epi16(v, v));
        }
#endif
    for (int j = 0; j < ht; j++)
        for (int i = i0; i < w; i++)
            dst[j * ds + i] = weight2(p0[j * ps + i], p1[j * ps + i], w0, w1, o, lw);
}

// Explicit weight of one prediction.
void weighted1(uint8_t* dst, int ds, const uint8_t* p, int ps, int w, int ht, int wt, int o, int log_wd)
{
    int i0 = 0;
#if H264_SSE2
    // a w + rounding by pairs (a, 1) x (w, rounding) in 32 bits.
    const bool fits = wt >= -32768 && wt <= 32767 && log_wd >= 0 && log_wd <= 15;
    const int round = fits && log_wd >= 1 ? 1 << (log_wd - 1) : 0;
    const __m128i wv =
        _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(round) << 16) | static_cast<uint16_t>(wt)));
    const __m128i one = _mm_set1_epi16(1), ov = _mm_set1_epi32(o), sh = _mm_cvtsi32_si128(log_wd);
    for (; fits && i0 + 8 <= w; i0 += 8)
        for (int j = 0; j < ht; j++) {
            __m128i a = _mm_unpacklo_epi8(g8(p + j * ps + i0), _mm_setzero_si128());
            __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, one), wv);
            __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, one), wv);
            lo = _mm_add_epi32(_mm_sra_epi32(lo, sh), ov);
            hi = _mm_add_epi32(_mm_sra_epi32(hi, sh), ov);
            __m128i v = _mm_packs_epi32(lo, hi);
            store8(dst + j * ds + i0, _mm_packus_epi16(v, v));
        }
#endif
    for (int j = 0; j < ht; j++)
        for (int i = i0; i < w; i++)
            dst[j * ds + i] = weight1(p[j * ps + i], wt, o, log_wd);
}

// ---- Inter prediction of a macroblock --------------------------------------

// Whether the explicit weights of list l's reference r leave every
// component as it is: weight 2^denominator and no offset.
bool plain_weights(const h264_dec* h, int l, int r)
{
    return h->luma_w[l][r] == 1 << h->luma_log2_denom && !h->luma_o[l][r] &&
           h->chroma_w[l][r][0] == 1 << h->chroma_log2_denom && !h->chroma_o[l][r][0] &&
           h->chroma_w[l][r][1] == 1 << h->chroma_log2_denom && !h->chroma_o[l][r][1];
}

// Inter prediction of the block area (bx, by, bw, bh) of the current
// macroblock, in 4x4 blocks, all of which share their references and
// vectors.
void predict(h264_dec* h, int bx, int by, int bw, int bh)
{
    h264_pic* cur = h->cur;
    int idx = (h->mb_y * 4 + by) * h->b4_w + h->mb_x * 4 + bx;
    int ref[2];
    bool use[2];
    for (int l = 0; l < 2; l++) {
        ref[l] = cur->ref_idx[l][idx];
        use[l] = ref[l] >= 0 && ref[l] < 32 && h->ref_list[l][ref[l]];
    }
    if (!use[0] && !use[1])
        return;
    // Weights that change nothing are left out: explicit ones of 2^denominator
    // without offsets, implicit ones of 32 each (both give the plain average
    // of two predictions).
    int mode = h->weight_mode;
    if (mode == 1 && (!use[0] || plain_weights(h, 0, ref[0])) && (!use[1] || plain_weights(h, 1, ref[1])))
        mode = 0;
    if (mode == 2 && use[0] && use[1] && h->implicit_w[ref[0]][ref[1]] == 32)
        mode = 0;
    int x = h->mb_x * 16 + bx * 4, y = h->mb_y * 16 + by * 4;
    int w = bw * 4, ht = bh * 4;
    int ys = cur->ystride, cs = cur->cstride;
    uint8_t* dy = cur->y + static_cast<long>(y) * ys + x;
    long coff = static_cast<long>(y / 2) * cs + x / 2;
    if (use[0] != use[1] && mode != 1) {
        // One list without weights: straight into the picture.
        int l = use[0] ? 0 : 1;
        const h264_pic* r = h->ref_list[l][ref[l]];
        int mvx = cur->mv[l][idx][0], mvy = cur->mv[l][idx][1];
        mc_luma(h, r, x, y, mvx, mvy, w, ht, dy, ys);
        mc_chroma(h, r, x, y, mvx, mvy, w / 2, ht / 2, cur->cb + coff, cur->cr + coff, cs);
        return;
    }
    if (mode == 0 || (mode == 2 && use[0] && use[1])) {
        // Both lists, averaged plainly or with implicit weights:
        // whole-sample predictions are read where they lie instead of
        // being copied first.
        const uint8_t* py[2];
        const uint8_t* pc[2][2];
        int sy[2], sc[2];
        int pw = h->width / 2, ph = h->height / 2;
        for (int l = 0; l < 2; l++) {
            const h264_pic* r = h->ref_list[l][ref[l]];
            int mvx = cur->mv[l][idx][0], mvy = cur->mv[l][idx][1];
            if (!(mvx & 3) && !(mvy & 3)) {
                py[l] = fetch(r->y, r->ystride, h->width, h->height, x + (mvx >> 2), y + (mvy >> 2), w, ht,
                              whole_y[l], &sy[l]);
            } else {
                mc_luma(h, r, x, y, mvx, mvy, w, ht, pred_y[l], 16);
                py[l] = pred_y[l];
                sy[l] = 16;
            }
            if (!(mvx & 7) && !(mvy & 7)) {
                int cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3);
                pc[l][0] = fetch(r->cb, r->cstride, pw, ph, cx, cy, w / 2, ht / 2, whole_c[l][0], &sc[l]);
                pc[l][1] = fetch(r->cr, r->cstride, pw, ph, cx, cy, w / 2, ht / 2, whole_c[l][1], &sc[l]);
            } else {
                mc_chroma(h, r, x, y, mvx, mvy, w / 2, ht / 2, pred_c[l][0], pred_c[l][1], 8);
                pc[l][0] = pred_c[l][0];
                pc[l][1] = pred_c[l][1];
                sc[l] = 8;
            }
        }
        if (mode == 2) {
            int w1 = h->implicit_w[ref[0]][ref[1]], w0 = 64 - w1;
            implicit(dy, ys, py[0], sy[0], py[1], sy[1], w, ht, w0, w1);
            implicit(cur->cb + coff, cs, pc[0][0], sc[0], pc[1][0], sc[1], w / 2, ht / 2, w0, w1);
            implicit(cur->cr + coff, cs, pc[0][1], sc[0], pc[1][1], sc[1], w / 2, ht / 2, w0, w1);
            return;
        }
        average(dy, ys, py[0], sy[0], py[1], sy[1], w, ht);
        average(cur->cb + coff, cs, pc[0][0], sc[0], pc[1][0], sc[1], w / 2, ht / 2);
        average(cur->cr + coff, cs, pc[0][1], sc[0], pc[1][1], sc[1], w / 2, ht / 2);
        return;
    }
    for (int l = 0; l < 2; l++) {
        if (!use[l])
            continue;
        const h264_pic* r = h->ref_list[l][ref[l]];
        int mvx = cur->mv[l][idx][0], mvy = cur->mv[l][idx][1];
        mc_luma(h, r, x, y, mvx, mvy, w, ht, pred_y[l], 16);
        mc_chroma(h, r, x, y, mvx, mvy, w / 2, ht / 2, pred_c[l][0], pred_c[l][1], 8);
    }
    // Combine into the picture: luma, then Cb and Cr.
    uint8_t* dst[3] = {dy, cur->cb + coff, cur->cr + coff};
    const uint8_t* p0[3] = {pred_y[0], pred_c[0][0], pred_c[0][1]};
    const uint8_t* p1[3] = {pred_y[1], pred_c[1][0], pred_c[1][1]};
    for (int comp = 0; comp < 3; comp++) {
        int cw = comp ? w / 2 : w, ch = comp ? ht / 2 : ht, ps = comp ? 8 : 16, stride = comp ? cs : ys;
        int log_wd = comp ? h->chroma_log2_denom : h->luma_log2_denom;
        auto wt = [&](int l) { return comp ? h->chroma_w[l][ref[l]][comp - 1] : h->luma_w[l][ref[l]]; };
        auto of = [&](int l) { return comp ? h->chroma_o[l][ref[l]][comp - 1] : h->luma_o[l][ref[l]]; };
        if (use[0] && use[1]) {
            weighted2(dst[comp], stride, p0[comp], p1[comp], ps, cw, ch, wt(0), wt(1), (of(0) + of(1) + 1) >> 1,
                      log_wd);
        } else {
            int l = use[0] ? 0 : 1;
            weighted1(dst[comp], stride, l ? p1[comp] : p0[comp], ps, cw, ch, wt(l), of(l), log_wd);
        }
    }
}

// References and vectors of one 4x4 block, both lists, for comparing
// blocks.
struct blk_motion {
    uint64_t mv;
    uint16_t ref;
    bool operator==(const blk_motion&) const = default;
};

// One 8x8 quarter (q in raster order) of the macroblock: whole when its
// blocks share their motion, else by halves or single blocks.
void predict_quarter(h264_dec* h, const blk_motion* m, int q)
{
    int bx = (q & 1) * 2, by = (q >> 1) * 2, k = by * 4 + bx;
    if (m[k] == m[k + 1] && m[k] == m[k + 4] && m[k] == m[k + 5]) {
        predict(h, bx, by, 2, 2);
    } else if (m[k] == m[k + 1] && m[k + 4] == m[k + 5]) {
        predict(h, bx, by, 2, 1);
        predict(h, bx, by + 1, 2, 1);
    } else if (m[k] == m[k + 4] && m[k + 1] == m[k + 5]) {
        predict(h, bx, by, 1, 2);
        predict(h, bx + 1, by, 1, 2);
    } else {
        for (int i = 0; i < 4; i++)
            predict(h, bx + (i & 1), by + (i >> 1), 1, 1);
    }
}

// Asks the cache for the reference area that the macroblock four to the
// right will likely read, guessed from the first block's vector of list
// l: four of its sixteen luma rows per macroblock (a different four each
// time, so that every row comes in over four macroblocks) and two chroma
// rows of each plane.
void prefetch_ref(const h264_dec* h, int l)
{
    const h264_pic* cur = h->cur;
    int idx = h->mb_y * 4 * h->b4_w + h->mb_x * 4;
    int r = cur->ref_idx[l][idx];
    if (r < 0 || r >= 32 || !h->ref_list[l][r])
        return;
    const h264_pic* ref = h->ref_list[l][r];
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    int x = clamp(h->mb_x * 16 + 64 + (cur->mv[l][idx][0] >> 2), h->width - 1);
    int y = clamp(h->mb_y * 16 + (h->mb_x & 3) * 4 + (cur->mv[l][idx][1] >> 2), h->height - 4);
    const uint8_t* p = ref->y + static_cast<long>(y) * ref->ystride + x;
    for (int j = 0; j < 4; j++)
        __builtin_prefetch(p + j * ref->ystride);
    x /= 2;
    y = clamp(y / 2, h->height / 2 - 2);
    long off = static_cast<long>(y) * ref->cstride + x;
    for (const uint8_t* plane : {ref->cb, ref->cr}) {
        __builtin_prefetch(plane + off);
        __builtin_prefetch(plane + off + ref->cstride);
    }
}

// Whether all sixteen blocks of the current macroblock share their
// motion: each row of indices and vectors of both lists compared whole
// with the first block's, repeated.
bool uniform(const h264_dec* h)
{
    const h264_pic* cur = h->cur;
    int base = h->mb_y * 4 * h->b4_w + h->mb_x * 4;
    for (int l = 0; l < 2; l++) {
        uint32_t mv, ref = static_cast<uint8_t>(cur->ref_idx[l][base]) * 0x01010101u;
        std::memcpy(&mv, cur->mv[l][base], 4);
        uint64_t mv2 = mv * 0x0000000100000001ull;
        for (int j = 0, idx = base; j < 4; j++, idx += h->b4_w) {
            uint32_t r;
            uint64_t a, b;
            std::memcpy(&r, cur->ref_idx[l] + idx, 4);
            std::memcpy(&a, cur->mv[l][idx], 8);
            std::memcpy(&b, cur->mv[l][idx + 2], 8);
            if ((r ^ ref) | (a ^ mv2) | (b ^ mv2))
                return false;
        }
    }
    return true;
}

// Copies a W x H block whose size is known at compile time, so that its
// rows are copied without a loop.
template <int W, int H>
inline void copy_block(uint8_t* dst, int ds, const uint8_t* src, int ss)
{
    for (int j = 0; j < H; j++)
        std::memcpy(dst + j * ds, src + j * ss, W);
}

// Prediction of the whole macroblock from one reference with one vector
// and no weighting, straight into the picture: whole-sample positions
// inside the reference are plain copies of 16 and 8 bytes a row, the rest
// go through the filters.
void predict_mb(h264_dec* h, const h264_pic* r, int mvx, int mvy)
{
    h264_pic* cur = h->cur;
    int x = h->mb_x * 16, y = h->mb_y * 16;
    int ys = cur->ystride, cs = cur->cstride;
    uint8_t* dy = cur->y + static_cast<long>(y) * ys + x;
    int ix = x + (mvx >> 2), iy = y + (mvy >> 2);
    if (!((mvx | mvy) & 3) && ix >= 0 && iy >= 0 && ix + 16 <= h->width && iy + 16 <= h->height)
        copy_block<16, 16>(dy, ys, r->y + static_cast<long>(iy) * r->ystride + ix, r->ystride);
    else
        mc_luma(h, r, x, y, mvx, mvy, 16, 16, dy, ys);
    long coff = static_cast<long>(y / 2) * cs + x / 2;
    int cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3);
    if (!((mvx | mvy) & 7) && cx >= 0 && cy >= 0 && cx + 8 <= h->width / 2 && cy + 8 <= h->height / 2) {
        long off = static_cast<long>(cy) * r->cstride + cx;
        copy_block<8, 8>(cur->cb + coff, cs, r->cb + off, r->cstride);
        copy_block<8, 8>(cur->cr + coff, cs, r->cr + off, r->cstride);
    } else {
        mc_chroma(h, r, x, y, mvx, mvy, 8, 8, cur->cb + coff, cur->cr + coff, cs);
    }
}

} // namespace

// Inter prediction of the current macroblock from the motion of its 4x4
// blocks. The prediction of a sample depends only on its block's
// references and vectors, not on how the macroblock was split, so blocks
// that share their motion are predicted together in the largest
// rectangles found: the whole macroblock, halves, quarters, then smaller.
void h264_inter(h264_dec* h)
{
    const h264_pic* cur = h->cur;
    bool one = h->mb_one_motion || uniform(h);
    h->mb_one_motion = 0;
    h->mbs[h->mb_addr].one_motion = one;
    if (one) {
        // One motion for the whole macroblock: from one list without
        // weights (as a skipped P macroblock is) it needs no grouping and
        // no per-block checks.
        int base = h->mb_y * 4 * h->b4_w + h->mb_x * 4;
        int ref[2];
        bool use[2];
        for (int l = 0; l < 2; l++) {
            ref[l] = cur->ref_idx[l][base];
            use[l] = ref[l] >= 0 && ref[l] < 32 && h->ref_list[l][ref[l]];
        }
        if (use[0] != use[1]) {
            int l = use[0] ? 0 : 1;
            if (h->weight_mode != 1 || plain_weights(h, l, ref[l])) {
                prefetch_ref(h, l);
                predict_mb(h, h->ref_list[l][ref[l]], cur->mv[l][base][0], cur->mv[l][base][1]);
                return;
            }
        }
        prefetch_ref(h, 0);
        prefetch_ref(h, 1);
        predict(h, 0, 0, 4, 4);
        return;
    }
    prefetch_ref(h, 0);
    prefetch_ref(h, 1);
    blk_motion m[16];
    for (int j = 0; j < 4; j++) {
        int idx = (h->mb_y * 4 + j) * h->b4_w + h->mb_x * 4;
        for (int i = 0; i < 4; i++, idx++) {
            uint32_t v0, v1;
            std::memcpy(&v0, cur->mv[0][idx], 4);
            std::memcpy(&v1, cur->mv[1][idx], 4);
            m[j * 4 + i] = {v0 | static_cast<uint64_t>(v1) << 32,
                            static_cast<uint16_t>(static_cast<uint8_t>(cur->ref_idx[0][idx]) |
                                                  static_cast<uint8_t>(cur->ref_idx[1][idx]) << 8)};
        }
    }
    auto whole = [&](int k) { return m[k] == m[k + 1] && m[k] == m[k + 4] && m[k] == m[k + 5]; };
    bool top = whole(0) && whole(2) && m[0] == m[2];
    bool bottom = whole(8) && whole(10) && m[8] == m[10];
    if (top && bottom && m[0] == m[8]) {
        predict(h, 0, 0, 4, 4);
        return;
    }
    if (!top && !bottom && whole(0) && whole(2) && whole(8) && whole(10) && m[0] == m[8] && m[2] == m[10]) {
        predict(h, 0, 0, 2, 4);
        predict(h, 2, 0, 2, 4);
        return;
    }
    if (top) {
        predict(h, 0, 0, 4, 2);
    } else {
        predict_quarter(h, m, 0);
        predict_quarter(h, m, 1);
    }
    if (bottom) {
        predict(h, 0, 2, 4, 2);
    } else {
        predict_quarter(h, m, 2);
        predict_quarter(h, m, 3);
    }
}

// ---- Cache hints and the picture end ---------------------------------------

void h264_prefetch_dest(const h264_dec* h)
{
    if ((h->mb_x & 3) || h->mb_x + 4 >= h->mb_w)
        return;
    const h264_pic* p = h->cur;
    int x = (h->mb_x + 4) * 16;
    const uint8_t* y = p->y + static_cast<long>(h->mb_y) * 16 * p->ystride + x;
    for (int i = 0; i < 16; i++)
        __builtin_prefetch(y + i * p->ystride, 1);
    long off = static_cast<long>(h->mb_y) * 8 * p->cstride + x / 2;
    for (int i = 0; i < 8; i++) {
        __builtin_prefetch(p->cb + off + i * p->cstride, 1);
        __builtin_prefetch(p->cr + off + i * p->cstride, 1);
    }
}

void h264_extend(h264_dec*)
{
}
