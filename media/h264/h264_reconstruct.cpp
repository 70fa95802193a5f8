// Reconstruction of macroblocks: intra prediction, motion-compensated and
// weighted inter prediction, and the inverse transforms that add the
// residual. Works in place on the current picture, before deblocking.
#include "media/h264/h264_decoder_state.h"

#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
uint8_t chroma_area[9 * 9];
uint8_t pred_y[2][16 * 16];
uint8_t pred_c[2][2][8 * 8];

bool intra_ok(const h264_dec* h, int addr)
{
    return !h->act_pps->constrained_intra_pred_flag || h->mbs[addr].kind <= MB_PCM;
}

bool mb_ok(const h264_dec* h, int addr)
{
    return hr_avail(h, addr) && intra_ok(h, addr);
}

// Neighbouring 4x4 block for intra prediction, with the constrained-intra
// rule applied.
bool blk_ok(const h264_dec* h, int x, int y, int blk)
{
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
#ifdef __SSE2__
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

// Adds the residual of a block whose coefficients may be non-zero.
void add4(const h264_dec* h, int bit, uint8_t* dst, int stride, const int32_t* c)
{
    if (!(h->coef_dirty >> bit & 1))
        return;
    if (h->coef_ac >> bit & 1)
        hr_idct4_add(dst, stride, c);
    else
        add_dc(dst, stride, 4, c[0]);
}

void add8(const h264_dec* h, int blk8, uint8_t* dst, int stride)
{
    int bit = COEF_C8 + blk8;
    if (!(h->coef_dirty >> bit & 1))
        return;
    if (h->coef_ac >> bit & 1)
        hr_idct8_add(dst, stride, h->c8[blk8]);
    else
        add_dc(dst, stride, 8, h->c8[blk8][0]);
}

uint8_t* luma_at(h264_dec* h, int x, int y)
{
    return h->cur->y + (h->mb_y * 16 + y) * h->cur->ystride + h->mb_x * 16 + x;
}

// Horizontal, DC (given) and plane prediction of an n x n block are done
// by callers; this fills a block with one value per column or row.
void fill(uint8_t* dst, int stride, int n, const uint8_t* top, const uint8_t* left, int mode, int dc)
{
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            dst[y * stride + x] = mode == 0 ? top[x] : mode == 1 ? left[y] : static_cast<uint8_t>(dc);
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
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            dst[y * stride + x] = clip1((a + b * (x - off) + c * (y - off) + 16) >> 5);
}

} // namespace

#ifdef __SSE2__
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

// The 4-point transform of four columns side by side.
inline void idct4_1d(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    __m128i e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
    __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
    x0 = _mm_add_epi32(e0, e3);
    x1 = _mm_add_epi32(e1, e2);
    x2 = _mm_sub_epi32(e1, e2);
    x3 = _mm_sub_epi32(e0, e3);
}

} // namespace

// Same sums as the portable transform in 32-bit lanes. The results are
// narrowed to 16 bits with saturation before they are added: a value
// beyond that range clips the sample to 0 or 255 either way.
void hr_idct4_add(uint8_t* dst, int stride, const int32_t* c)
{
    const auto* in = reinterpret_cast<const __m128i*>(c);
    __m128i r0 = _mm_loadu_si128(in), r1 = _mm_loadu_si128(in + 1);
    __m128i r2 = _mm_loadu_si128(in + 2), r3 = _mm_loadu_si128(in + 3);
    transpose4(r0, r1, r2, r3);
    idct4_1d(r0, r1, r2, r3);
    transpose4(r0, r1, r2, r3);
    idct4_1d(r0, r1, r2, r3);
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
#else
void hr_idct4_add(uint8_t* dst, int stride, const int32_t* c)
{
    hr_idct4_add_c(dst, stride, c);
}
#endif

void hr_idct4_add_c(uint8_t* dst, int stride, const int32_t* c)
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

void hr_idct8_add(uint8_t* dst, int stride, const int32_t* c)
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

void hr_intra4(h264_dec* h, int blk, int mode)
{
    int bx = blk & 3, by = blk >> 2;
    int dec = h264_zinv[blk];
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, bx * 4, by * 4);
    bool a = blk_ok(h, bx - 1, by, dec), b = blk_ok(h, bx, by - 1, dec);
    bool c = blk_ok(h, bx + 1, by - 1, dec), d = blk_ok(h, bx - 1, by - 1, dec);
    // e[0..3] = left column bottom-up, e[4] = corner, e[5..12] = top row.
    int e[13];
    for (int i = 0; i < 4; i++)
        e[3 - i] = a ? dst[i * stride - 1] : 128;
    e[4] = d ? dst[-stride - 1] : 128;
    for (int i = 0; i < 4; i++)
        e[5 + i] = b ? dst[-stride + i] : 128;
    for (int i = 4; i < 8; i++)
        e[5 + i] = c ? dst[-stride + i] : (b ? e[8] : 128);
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

void hr_intra8(h264_dec* h, int blk8, int mode)
{
    int bx = (blk8 & 1) * 2, by = (blk8 >> 1) * 2;
    int dec = h264_zinv[by * 4 + bx];
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, bx * 4, by * 4);
    bool a = blk_ok(h, bx - 1, by, dec), b = blk_ok(h, bx, by - 1, dec);
    bool c = blk_ok(h, bx + 2, by - 1, dec), d = blk_ok(h, bx - 1, by - 1, dec);
    int top[16], left[8], corner = d ? dst[-stride - 1] : 128;
    for (int i = 0; i < 8; i++) {
        top[i] = b ? dst[-stride + i] : 128;
        left[i] = a ? dst[i * stride - 1] : 128;
    }
    for (int i = 8; i < 16; i++)
        top[i] = c ? dst[-stride + i] : (b ? top[7] : 128);
    // Reference sample filtering.
    int ft[16], fl[8], fc = corner;
    if (b) {
        ft[0] = d ? (corner + 2 * top[0] + top[1] + 2) >> 2 : (3 * top[0] + top[1] + 2) >> 2;
        for (int i = 1; i < 15; i++)
            ft[i] = (top[i - 1] + 2 * top[i] + top[i + 1] + 2) >> 2;
        ft[15] = (top[14] + 3 * top[15] + 2) >> 2;
    } else {
        for (int i = 0; i < 16; i++)
            ft[i] = top[i];
    }
    if (d) {
        if (b && a)
            fc = (top[0] + 2 * corner + left[0] + 2) >> 2;
        else if (b)
            fc = (3 * corner + top[0] + 2) >> 2;
        else if (a)
            fc = (3 * corner + left[0] + 2) >> 2;
    }
    if (a) {
        fl[0] = d ? (corner + 2 * left[0] + left[1] + 2) >> 2 : (3 * left[0] + left[1] + 2) >> 2;
        for (int i = 1; i < 7; i++)
            fl[i] = (left[i - 1] + 2 * left[i] + left[i + 1] + 2) >> 2;
        fl[7] = (left[6] + 3 * left[7] + 2) >> 2;
    } else {
        for (int i = 0; i < 8; i++)
            fl[i] = left[i];
    }
    auto T = [&](int x) { return x < 0 ? fc : ft[x]; };
    auto L = [&](int y) { return y < 0 ? fc : fl[y]; };
    uint8_t p[64];
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            int v;
            switch (mode) {
            case 0: v = T(x); break;
            case 1: v = L(y); break;
            case 2: {
                int st = 0, sl = 0;
                for (int i = 0; i < 8; i++) {
                    st += T(i);
                    sl += L(i);
                }
                v = a && b ? (st + sl + 8) >> 4 : a ? (sl + 4) >> 3 : b ? (st + 4) >> 3 : 128;
                break;
            }
            case 3:
                v = x == 7 && y == 7 ? (T(14) + 3 * T(15) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                break;
            case 4:
                if (x > y)
                    v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                else if (x < y)
                    v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                else
                    v = (T(0) + 2 * fc + L(0) + 2) >> 2;
                break;
            case 5: {
                int z = 2 * x - y;
                if (z >= 0 && !(z & 1))
                    v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z >= 0)
                    v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * fc + T(0) + 2) >> 2;
                else
                    v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6: {
                int z = 2 * y - x;
                if (z >= 0 && !(z & 1))
                    v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z >= 0)
                    v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * fc + T(0) + 2) >> 2;
                else
                    v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
                break;
            }
            case 7: {
                int i = x + (y >> 1);
                v = (y & 1) ? (T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2 : (T(i) + T(i + 1) + 1) >> 1;
                break;
            }
            default: {
                int z = x + 2 * y, i = y + (x >> 1);
                if (z > 13)
                    v = L(7);
                else if (z == 13)
                    v = (L(6) + 3 * L(7) + 2) >> 2;
                else if (z & 1)
                    v = (L(i) + 2 * L(i + 1) + L(i + 2) + 2) >> 2;
                else
                    v = (L(i) + L(i + 1) + 1) >> 1;
                break;
            }
            }
            p[y * 8 + x] = static_cast<uint8_t>(v);
        }
    }
    for (int y = 0; y < 8; y++)
        std::memcpy(dst + y * stride, p + y * 8, 8);
    add8(h, blk8, dst, stride);
}

void hr_intra16(h264_dec* h, int mode)
{
    int stride = h->cur->ystride;
    uint8_t* dst = luma_at(h, 0, 0);
    bool a = h->mb_x > 0 && mb_ok(h, h->mb_addr - 1);
    bool b = h->mb_y > 0 && mb_ok(h, h->mb_addr - h->mb_w);
    bool d = h->mb_x > 0 && h->mb_y > 0 && mb_ok(h, h->mb_addr - h->mb_w - 1);
    uint8_t top[16], left[16];
    for (int i = 0; i < 16; i++) {
        top[i] = b ? dst[-stride + i] : 128;
        left[i] = a ? dst[i * stride - 1] : 128;
    }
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

void hr_intra_chroma(h264_dec* h, int mode)
{
    int stride = h->cur->cstride;
    bool a = h->mb_x > 0 && mb_ok(h, h->mb_addr - 1);
    bool b = h->mb_y > 0 && mb_ok(h, h->mb_addr - h->mb_w);
    bool d = h->mb_x > 0 && h->mb_y > 0 && mb_ok(h, h->mb_addr - h->mb_w - 1);
    for (uint8_t* plane : {h->cur->cb, h->cur->cr}) {
        uint8_t* dst = plane + h->mb_y * 8 * stride + h->mb_x * 8;
        uint8_t top[8], left[8];
        for (int i = 0; i < 8; i++) {
            top[i] = b ? dst[-stride + i] : 128;
            left[i] = a ? dst[i * stride - 1] : 128;
        }
        uint8_t corner = d ? dst[-stride - 1] : 128;
        if (mode == 3) {
            pred_plane(dst, stride, 8, top, left, corner);
        } else if (mode == 1 || mode == 2) {
            fill(dst, stride, 8, top, left, mode == 2 ? 0 : 1, 0);
        } else {
            for (int k = 0; k < 4; k++) {
                int kx = (k & 1) * 4, ky = (k >> 1) * 4;
                int st = 0, sl = 0;
                for (int i = 0; i < 4; i++) {
                    st += top[kx + i];
                    sl += left[ky + i];
                }
                int dc;
                if (k == 1)
                    dc = b ? (st + 2) >> 2 : a ? (sl + 2) >> 2 : 128;
                else if (k == 2)
                    dc = a ? (sl + 2) >> 2 : b ? (st + 2) >> 2 : 128;
                else
                    dc = a && b ? (st + sl + 4) >> 3 : a ? (sl + 2) >> 2 : b ? (st + 2) >> 2 : 128;
                for (int y = 0; y < 4; y++)
                    std::memset(dst + (ky + y) * stride + kx, dc, 4);
            }
        }
    }
}

void hr_residual_luma(h264_dec* h)
{
    const h264_mb& m = h->mbs[h->mb_addr];
    int stride = h->cur->ystride;
    if (m.kind == MB_I16 && (h->coef_dirty >> COEF_DC16 & 1)) {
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
    for (int i = 0; i < 16; i++)
        add4(h, i, luma_at(h, 4 * (i & 3), 4 * (i >> 2)), stride, h->c4[i]);
}

void hr_residual_chroma(h264_dec* h)
{
    const h264_mb& m = h->mbs[h->mb_addr];
    bool intra = m.kind <= MB_PCM;
    int stride = h->cur->cstride;
    for (int c = 0; c < 2; c++) {
        uint8_t* dst = (c ? h->cur->cr : h->cur->cb) + h->mb_y * 8 * stride + h->mb_x * 8;
        const int32_t* d = h->cdc[c];
        if ((h->coef_dirty >> COEF_CDC & 1) && (d[0] || d[1] || d[2] || d[3])) {
            int64_t f[4] = {int64_t{d[0]} + d[1] + d[2] + d[3], int64_t{d[0]} - d[1] + d[2] - d[3],
                            int64_t{d[0]} + d[1] - d[2] - d[3], int64_t{d[0]} - d[1] - d[2] + d[3]};
            int qpc = m.qpc[c];
            int64_t ls = h->act_pps->ls4[(intra ? 1 : 4) + c][qpc % 6][0];
            for (int k = 0; k < 4; k++) {
                int64_t v = ((f[k] * ls) << (qpc / 6)) >> 5;
                h->cac[c][k][0] = static_cast<int32_t>(v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v);
                if (h->cac[c][k][0])
                    h->coef_dirty |= 1u << (COEF_CAC + 4 * c + k);
            }
        }
        for (int k = 0; k < 4; k++)
            add4(h, COEF_CAC + 4 * c + k, dst + 4 * (k >> 1) * stride + 4 * (k & 1), stride, h->cac[c][k]);
    }
}

// ---- Inter prediction -------------------------------------------------------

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

// The w x h block at (x, y) of a plane: in place when it lies inside,
// else copied with clamped coordinates into `scratch` (stride w).
const uint8_t* fetch(const uint8_t* plane, int stride, int pw, int ph, int x, int y, int w, int h,
                     uint8_t* scratch, int* out_stride)
{
    if (x >= 0 && y >= 0 && x + w <= pw && y + h <= ph) {
        *out_stride = stride;
        return plane + static_cast<long>(y) * stride + x;
    }
    for (int j = 0; j < h; j++) {
        int yy = y + j < 0 ? 0 : y + j >= ph ? ph - 1 : y + j;
        for (int i = 0; i < w; i++) {
            int xx = x + i < 0 ? 0 : x + i >= pw ? pw - 1 : x + i;
            scratch[j * w + i] = plane[static_cast<long>(yy) * stride + xx];
        }
    }
    *out_stride = w;
    return scratch;
}

inline int tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Quarter-sample luma interpolation of one block for the fraction
// (FX, FY); g points at the integer position in a block with two samples of
// margin on the left and top and three on the right and bottom.
template <int FX, int FY>
void interp(const uint8_t* g, int s, int w, int ht, uint8_t* dst)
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
            dst[j * 16 + i] = static_cast<uint8_t>(v);
        }
    }
}

using interp_fn = void (*)(const uint8_t*, int, int, int, uint8_t*);
constexpr interp_fn interp_table[16] = {
    nullptr,          interp<1, 0>, interp<2, 0>, interp<3, 0>, interp<0, 1>, interp<1, 1>, interp<2, 1>, interp<3, 1>,
    interp<0, 2>,     interp<1, 2>, interp<2, 2>, interp<3, 2>, interp<0, 3>, interp<1, 3>, interp<2, 3>, interp<3, 3>,
};

#ifdef __SSE2__
// Eight samples at p, widened to 16 bits.
inline __m128i load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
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

inline __m128i half8(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    return round5(tap6_16(a, b, c, d, e, f));
}

// The unclipped horizontal sums of eight samples from g.
inline __m128i hsum8(const uint8_t* g)
{
    return tap6_16(load8(g - 2), load8(g - 1), load8(g), load8(g + 1), load8(g + 2), load8(g + 3));
}

// The horizontal half sample b of eight samples from g (row j already in g).
inline __m128i b8(const uint8_t* g)
{
    return round5(hsum8(g));
}

// The centre half sample j from six rows of unclipped horizontal sums (rows
// j - 2 to j + 3): clip1((tap6 + 512) >> 10) in 32 bits, by pairs.
inline __m128i j8(const __m128i* r)
{
    const __m128i one = _mm_set1_epi16(1), five = _mm_set1_epi16(-5), twenty = _mm_set1_epi16(20),
                  round = _mm_set1_epi32(512);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(r[0], r[5]), one);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r[1], r[4]), five));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r[2], r[3]), twenty));
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(r[0], r[5]), one);
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r[1], r[4]), five));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r[2], r[3]), twenty));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
    __m128i v = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(v, v);
}

// The vertical half sample h of eight samples from g.
inline __m128i h8(const uint8_t* g, int s)
{
    return half8(load8(g - 2 * s), load8(g - s), load8(g), load8(g + s), load8(g + 2 * s), load8(g + 3 * s));
}

inline __m128i g8(const uint8_t* g)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g));
}

// Every fraction eight samples at a time: the same values as interp() (the
// average (x + y + 1) >> 1 is what _mm_avg_epu8 gives). False for blocks
// narrower than 8, which interp() does.
bool interp_sse2(int c, const uint8_t* g, int s, int w, int ht, uint8_t* dst)
{
    if (w < 8)
        return false;
    if (c == 6 || c == 9 || c == 10 || c == 11 || c == 14) {
        // Columns of eight: the unclipped horizontal sums of rows -2 to
        // ht + 2 first, then each row's centre samples from six of them.
        for (int i = 0; i < w; i += 8) {
            __m128i hb[21];
            for (int j = -2; j < ht + 3; j++)
                hb[j + 2] = hsum8(g + j * s + i);
            for (int j = 0; j < ht; j++) {
                const uint8_t* p = g + j * s + i;
                __m128i jj = j8(hb + j), v;
                switch (c) {
                case 6: v = _mm_avg_epu8(round5(hb[j + 2]), jj); break;
                case 9: v = _mm_avg_epu8(h8(p, s), jj); break;
                case 10: v = jj; break;
                case 11: v = _mm_avg_epu8(jj, h8(p + 1, s)); break;
                default: v = _mm_avg_epu8(jj, round5(hb[j + 3])); break;   // 14
                }
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * 16 + i), v);
            }
        }
        return true;
    }
    for (int j = 0; j < ht; j++)
        for (int i = 0; i < w; i += 8) {
            const uint8_t* p = g + j * s + i;
            __m128i v;
            switch (c) {
            case 1: v = _mm_avg_epu8(g8(p), b8(p)); break;
            case 2: v = b8(p); break;
            case 3: v = _mm_avg_epu8(b8(p), g8(p + 1)); break;
            case 4: v = _mm_avg_epu8(g8(p), h8(p, s)); break;
            case 5: v = _mm_avg_epu8(b8(p), h8(p, s)); break;
            case 7: v = _mm_avg_epu8(b8(p), h8(p + 1, s)); break;
            case 8: v = h8(p, s); break;
            case 12: v = _mm_avg_epu8(g8(p + s), h8(p, s)); break;
            case 13: v = _mm_avg_epu8(h8(p, s), b8(p + s)); break;
            default: v = _mm_avg_epu8(h8(p + 1, s), b8(p + s)); break;   // 15
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * 16 + i), v);
        }
    return true;
}
#endif

void mc_luma(const h264_dec* h, const h264_pic* ref, int x, int y, int mvx, int mvy, int w, int ht, uint8_t* dst)
{
    int ix = x + (mvx >> 2), iy = y + (mvy >> 2), fx = mvx & 3, fy = mvy & 3;
    int s;
    const uint8_t* area = fetch(ref->y, ref->ystride, h->width, h->height, ix - 2, iy - 2, w + 5, ht + 5, luma_area, &s);
    const uint8_t* g = area + 2 * s + 2;  // (ix, iy)
    if (!fx && !fy) {
        copy_rows(dst, 16, g, s, w, ht);
        return;
    }
#ifdef __SSE2__
    if (interp_sse2(fy * 4 + fx, g, s, w, ht, dst))
        return;
#endif
    interp_table[fy * 4 + fx](g, s, w, ht, dst);
}

void mc_chroma(const h264_dec* h, const uint8_t* plane, int stride, int x, int y, int mvx, int mvy, int w, int ht,
               uint8_t* dst)
{
    int cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3), fx = mvx & 7, fy = mvy & 7;
    int s;
    const uint8_t* a = fetch(plane, stride, h->width / 2, h->height / 2, cx, cy, w + 1, ht + 1, chroma_area, &s);
    if (!fx && !fy) {
        copy_rows(dst, 8, a, s, w, ht);
        return;
    }
    const int ca = (8 - fx) * (8 - fy), cb = fx * (8 - fy), cc = (8 - fx) * fy, cd = fx * fy;
#ifdef __SSE2__
    // Widths 8 and 4 at once per row: every product and their sum stay
    // below 2^14. Four-sample rows are read four bytes at a time, so that
    // nothing past the block's area is touched.
    if (w == 8 || w == 4) {
        const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(ca)), wb = _mm_set1_epi16(static_cast<int16_t>(cb)),
                      wc = _mm_set1_epi16(static_cast<int16_t>(cc)), wd = _mm_set1_epi16(static_cast<int16_t>(cd)),
                      round = _mm_set1_epi16(32), zero = _mm_setzero_si128();
        auto row = [&](const uint8_t* p) {
            if (w == 8)
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            int32_t v;
            std::memcpy(&v, p, 4);
            return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
        };
        for (int j = 0; j < ht; j++) {
            const uint8_t* p = a + j * s;
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(row(p), wa), _mm_mullo_epi16(row(p + 1), wb));
            v = _mm_add_epi16(v, _mm_mullo_epi16(row(p + s), wc));
            v = _mm_add_epi16(v, _mm_mullo_epi16(row(p + s + 1), wd));
            v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
            v = _mm_packus_epi16(v, v);
            if (w == 8) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * 8), v);
            } else {
                int32_t out = _mm_cvtsi128_si32(v);
                std::memcpy(dst + j * 8, &out, 4);
            }
        }
        return;
    }
#endif
    for (int j = 0; j < ht; j++) {
        const uint8_t* p = a + j * s;
        uint8_t* o = dst + j * 8;
        for (int i = 0; i < w; i++)
            o[i] = static_cast<uint8_t>((ca * p[i] + cb * p[i + 1] + cc * p[i + s] + cd * p[i + s + 1] + 32) >> 6);
    }
}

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

} // namespace

void hr_inter(h264_dec* h)
{
    h264_pic* cur = h->cur;
    for (int pi = 0; pi < h->nparts; pi++) {
        const h264_part& pt = h->parts[pi];
        int idx = (h->mb_y * 4 + pt.y) * h->b4_w + h->mb_x * 4 + pt.x;
        int ref[2];
        bool use[2];
        for (int l = 0; l < 2; l++) {
            ref[l] = cur->ref_idx[l][idx];
            use[l] = ref[l] >= 0 && ref[l] < 32 && h->ref_list[l][ref[l]];
        }
        if (!use[0] && !use[1])
            continue;
        int x = h->mb_x * 16 + pt.x * 4, y = h->mb_y * 16 + pt.y * 4;
        int w = pt.w * 4, ht = pt.h * 4;
        for (int l = 0; l < 2; l++) {
            if (!use[l])
                continue;
            const h264_pic* r = h->ref_list[l][ref[l]];
            int mvx = cur->mv[l][idx][0], mvy = cur->mv[l][idx][1];
            mc_luma(h, r, x, y, mvx, mvy, w, ht, pred_y[l]);
            mc_chroma(h, r->cb, r->cstride, x, y, mvx, mvy, w / 2, ht / 2, pred_c[l][0]);
            mc_chroma(h, r->cr, r->cstride, x, y, mvx, mvy, w / 2, ht / 2, pred_c[l][1]);
        }
        // Combine into the picture: luma, then Cb and Cr.
        for (int comp = 0; comp < 3; comp++) {
            int cw = comp ? w / 2 : w, ch = comp ? ht / 2 : ht, ps = comp ? 8 : 16;
            int stride = comp ? cur->cstride : cur->ystride;
            uint8_t* dst = comp == 0 ? cur->y + y * stride + x
                                     : (comp == 1 ? cur->cb : cur->cr) + (y / 2) * stride + x / 2;
            const uint8_t* p0 = comp ? pred_c[0][comp - 1] : pred_y[0];
            const uint8_t* p1 = comp ? pred_c[1][comp - 1] : pred_y[1];
            int log_wd = comp ? h->chroma_log2_denom : h->luma_log2_denom;
            auto wt = [&](int l) { return comp ? h->chroma_w[l][ref[l]][comp - 1] : h->luma_w[l][ref[l]]; };
            auto of = [&](int l) { return comp ? h->chroma_o[l][ref[l]][comp - 1] : h->luma_o[l][ref[l]]; };
            if (use[0] != use[1] && h->weight_mode != 1) {
                copy_rows(dst, stride, use[0] ? p0 : p1, ps, cw, ch);
                continue;
            }
            if (use[0] && use[1] && h->weight_mode == 0) {
                int i0 = 0;
#ifdef __SSE2__
                // (a + b + 1) >> 1 is the rounding average of the unit.
                for (; i0 + 8 <= cw; i0 += 8)
                    for (int j = 0; j < ch; j++)
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * stride + i0),
                                         _mm_avg_epu8(g8(p0 + j * ps + i0), g8(p1 + j * ps + i0)));
#endif
                for (int j = 0; j < ch; j++)
                    for (int i = i0; i < cw; i++)
                        dst[j * stride + i] = static_cast<uint8_t>((p0[j * ps + i] + p1[j * ps + i] + 1) >> 1);
                continue;
            }
            if (use[0] && use[1]) {
                int w0, w1, o, lw;
                if (h->weight_mode == 1) {
                    w0 = wt(0);
                    w1 = wt(1);
                    o = (of(0) + of(1) + 1) >> 1;
                    lw = log_wd;
                } else {
                    w1 = h->implicit_w[ref[0]][ref[1]];
                    w0 = 64 - w1;
                    o = 0;
                    lw = 5;
                }
                int i0 = 0;
#ifdef __SSE2__
                // a w0 + b w1 by pairs in 32 bits, then the rounding, the
                // shift and the offset; the saturating packs clip.
                const __m128i wv = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) |
                                                                       static_cast<uint16_t>(w0)));
                const __m128i rv = _mm_set1_epi32(1 << lw), ov = _mm_set1_epi32(o), sh = _mm_cvtsi32_si128(lw + 1);
                const bool fits = w0 >= -32768 && w0 <= 32767 && w1 >= -32768 && w1 <= 32767 && lw >= 0 && lw < 30;
                for (; fits && i0 + 8 <= cw; i0 += 8)
                    for (int j = 0; j < ch; j++) {
                        __m128i ab = _mm_unpacklo_epi8(g8(p0 + j * ps + i0), g8(p1 + j * ps + i0));
                        __m128i lo = _mm_unpacklo_epi8(ab, _mm_setzero_si128());
                        __m128i hi = _mm_unpackhi_epi8(ab, _mm_setzero_si128());
                        lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(lo, wv), rv), sh), ov);
                        hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(hi, wv), rv), sh), ov);
                        __m128i v = _mm_packs_epi32(lo, hi);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * stride + i0), _mm_packus_epi16(v, v));
                    }
#endif
                for (int j = 0; j < ch; j++)
                    for (int i = i0; i < cw; i++)
                        dst[j * stride + i] = weight2(p0[j * ps + i], p1[j * ps + i], w0, w1, o, lw);
            } else {
                int l = use[0] ? 0 : 1, w = wt(l), o = of(l);
                const uint8_t* p = l ? p1 : p0;
                int i0 = 0;
#ifdef __SSE2__
                // a w + rounding by pairs (a, 1) x (w, rounding) in 32 bits.
                const bool fits = w >= -32768 && w <= 32767 && log_wd >= 0 && log_wd <= 15;
                const int round = fits && log_wd >= 1 ? 1 << (log_wd - 1) : 0;
                const __m128i wv = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(round) << 16) |
                                                                       static_cast<uint16_t>(w)));
                const __m128i one = _mm_set1_epi16(1), ov = _mm_set1_epi32(o), sh = _mm_cvtsi32_si128(log_wd);
                for (; fits && i0 + 8 <= cw; i0 += 8)
                    for (int j = 0; j < ch; j++) {
                        __m128i a = _mm_unpacklo_epi8(g8(p + j * ps + i0), _mm_setzero_si128());
                        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, one), wv);
                        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, one), wv);
                        lo = _mm_add_epi32(_mm_sra_epi32(lo, sh), ov);
                        hi = _mm_add_epi32(_mm_sra_epi32(hi, sh), ov);
                        __m128i v = _mm_packs_epi32(lo, hi);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * stride + i0), _mm_packus_epi16(v, v));
                    }
#endif
                for (int j = 0; j < ch; j++)
                    for (int i = i0; i < cw; i++)
                        dst[j * stride + i] = weight1(p[j * ps + i], w, o, log_wd);
            }
        }
    }
}

void hr_extend(h264_dec*)
{
}
