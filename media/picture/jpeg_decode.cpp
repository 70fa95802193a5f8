#include "media/picture/jpeg_decode.h"

#include "foundation/mem.h"
#include "media/picture/jpeg_tables.h"
#include "media/rgb24_avx2.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// A self-contained T.81 decoder. Every call keeps its state in one pool block
// and frees all of its buffers before it returns; failures give NULL.
//
// Arithmetic on untrusted values is kept inside its types: the DC predictor
// wraps as a 32-bit unsigned sum, progressive coefficients wrap as 16-bit
// values, and dequantisation and the inverse transform run on 64-bit
// integers, so no input can make them overflow.

namespace {

constexpr int64_t max_frame_pixels = 40000000;
// Codes of up to this many bits (with their extra bits, for the AC table's
// second look-up) are decoded by one table look-up.
constexpr int fast_bits = 11;

struct huff_table {
    uint16_t fast[1 << fast_bits];   // (length << 8) | symbol for codes of up to fast_bits
    // For AC tables, codes whose symbol has a size and whose code and extra
    // bits together take at most fast_bits: (value << 16) | ((run + 1) << 8)
    // | total length, value already extended; 0 otherwise.
    int32_t fast_ac[1 << fast_bits];
    uint8_t values[256];
    int64_t maxcode[18];   // by code length; [17] is a sentinel
    int32_t valptr[17];
    int32_t mincode[17];
    int defined;
};

struct component {
    int id, h, v, tq, td, ta;
    int bw, bh;            // blocks of the MCU-aligned area
    int cw, ch;            // blocks of the component's own area
    uint32_t pred;         // DC predictor, wrapping
    int16_t* coef;         // progressive frames: 64 per block (1 in DC-only mode)
    uint8_t* plane;
    int64_t stride;
    int64_t plane_size;
    int scanned;           // a sequential scan has written the plane
};

// The inner loops that have wider forms than the portable code: the
// transform of a block in 32-bit arithmetic (false, with nothing written,
// when the block's coefficients are too large for it; see fits_32) and a
// row's colour conversion.
struct kernel_set {
    bool (*idct32)(const int32_t* blk, uint8_t* dst, int64_t stride);
    void (*ycc_row)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int w);
};

// Zig-zag positions a block's loop can reach: 63 plus a run of 15.
constexpr int past_block = 79;

// The natural position of each zig-zag position, and 64 past the block.
struct zigzag_past {
    uint8_t v[past_block];
    constexpr zigzag_past() : v()
    {
        for (int k = 0; k < past_block; k++)
            v[k] = k < 64 ? jpeg_tab::zigzag[k] : 64;
    }
};
constexpr zigzag_past zigzag_ext;

struct state {
    kernel_set k;
    const uint8_t* pos;
    const uint8_t* end;
    // Bit reader: the next bits sit at the top of `bits`.
    uint64_t bits;
    // Not an int, so that the stores of 32-bit coefficients cannot alias it
    // and it stays in a register across them.
    int64_t nbits;
    int marker;
    // Frame.
    int width, height, ncomp, hmax, vmax, mcux, mcuy, progressive, restart, dconly;
    // Reduction of the output: 1 / 2^shift in each direction (0 to 3; 3 is
    // the DC-only mode, 1 and 2 average the transformed samples of a block).
    int shift;
    int have_frame, scans;
    // Progressive scan.
    int eobrun, ss, se, ah, al;
    component comp[3];
    int ns;
    int sc[3];
    // Zig-zag order; entries 64 on stand for the positions a corrupt run
    // can reach past the block (which then fails), so that the block loop
    // checks the position once at its end.
    uint16_t quant[4][past_block];
    huff_table dc[4], ac[4];
    // A sequential block being decoded, natural order; entry 64 takes the
    // coefficients past the block.
    alignas(16) int32_t blk[68];
};

// Pool blocks owned by one decode; freed together at the end.
struct block_list {
    void* blocks[16] = {};
    int n = 0;
    void* take(size_t size, bool cleared = true)
    {
        void* p = cleared ? mem_alloc(size) : mem_alloc_unfilled(size);
        if (p)
            blocks[n++] = p;
        return p;
    }
    ~block_list()
    {
        for (int i = 0; i < n; i++)
            mem_free(blocks[i]);
    }
};

inline int be16(const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

// Refills the bit buffer to more than 56 valid bits. A marker stops the
// taking of data bytes; from then on, and past the end, zero bytes are added.
void fill(state* s)
{
    // Eight bytes at once while none of them is 0xFF (no stuffing, no
    // marker); the bits taken are the same as byte by byte.
    if (!s->marker && s->end - s->pos >= 8 && s->nbits <= 56) {
        uint64_t w = 0;
        for (int i = 0; i < 8; i++)
            w = (w << 8) | s->pos[i];
        uint64_t inv = ~w;
        bool has_ff = ((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0;
        if (!has_ff) {
            int k = int(64 - s->nbits) >> 3;
            s->bits |= (w >> (64 - 8 * k)) << (64 - s->nbits - 8 * k);
            s->nbits += 8 * k;
            s->pos += k;
            return;
        }
    }
    while (s->nbits <= 56) {
        unsigned byte = 0;
        if (!s->marker && s->pos < s->end) {
            byte = *s->pos;
            if (byte != 0xFF) {
                s->pos++;
            } else if (s->end - s->pos < 2) {
                s->marker = 0xD9;
                byte = 0;
            } else if (s->pos[1] == 0x00) {
                s->pos += 2;
            } else {
                s->marker = s->pos[1];
                byte = 0;
            }
        }
        s->bits |= uint64_t(byte) << (56 - s->nbits);
        s->nbits += 8;
    }
}

inline int decode(state* s, const huff_table* h)
{
    if (s->nbits < 16)
        fill(s);
    unsigned f = h->fast[s->bits >> (64 - fast_bits)];
    if (f) {
        int len = f >> 8;
        s->bits <<= len;
        s->nbits -= len;
        return f & 0xFF;
    }
    for (int len = fast_bits + 1; len <= 16; len++) {
        int64_t code = int64_t(s->bits >> (64 - len));
        if (code <= h->maxcode[len]) {
            int idx = h->valptr[len] + int(code - h->mincode[len]);
            if (idx < 0 || idx > 255)
                break;
            s->bits <<= len;
            s->nbits -= len;
            return h->values[idx];
        }
    }
    s->bits = 0;
    s->nbits = 0;
    return -1;
}

// The next n bits (0 to 16) as an unsigned number.
inline int receive(state* s, int n)
{
    if (n == 0)
        return 0;
    if (s->nbits < n)
        fill(s);
    int v = int(s->bits >> (64 - n));
    s->bits <<= n;
    s->nbits -= n;
    return v;
}

inline int extend(int v, int n)
{
    return (n && v < (1 << (n - 1))) ? v + 1 - (1 << n) : v;
}

inline int get_bit(state* s)
{
    return receive(s, 1);
}

// The bit buffer as locals of a block's loop, so that it stays in registers
// (in the state, every store of a coefficient could change it as far as the
// compiler knows). It goes back into the state around the calls that read
// it there.
struct bit_regs {
    uint64_t bits;
    int64_t nbits;
};

// fill() for the locals: eight bytes at once inline while none of them is
// 0xFF, anything else through the state. Called with fewer than 16 bits.
__attribute__((always_inline)) inline void refill(state* s, bit_regs& r)
{
    if (!s->marker && s->end - s->pos >= 8) {
        uint64_t w;
        std::memcpy(&w, s->pos, 8);
        w = __builtin_bswap64(w);
        uint64_t inv = ~w;
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
            int k = int(64 - r.nbits) >> 3;
            r.bits |= (w >> (64 - 8 * k)) << (64 - r.nbits - 8 * k);
            r.nbits += 8 * k;
            s->pos += k;
            return;
        }
    }
    s->bits = r.bits;
    s->nbits = r.nbits;
    fill(s);
    r.bits = s->bits;
    r.nbits = s->nbits;
}

void to_marker(state* s)
{
    while (s->end - s->pos > 1) {
        if (s->pos[0] == 0xFF && s->pos[1] != 0x00)
            return;
        s->pos += (s->pos[0] == 0xFF) ? 2 : 1;
    }
}

inline uint8_t clamp255(int64_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The two passes of the Chen-Wang fast integer inverse transform (constants
// 2048 x sqrt(2) x cos(k pi / 16), and 181/256 for 1/sqrt(2)), on eight
// inputs of type T. The first pass descales by 8 bits; the second by 14,
// before the level shift of 128.
template <typename T>
inline void chen_wang_first(const T* x, T* out)
{
    constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
    T a0 = x[0] * 2048 + 128, a1 = x[4] * 2048;
    T p4 = W1 * x[1] + W7 * x[7], p5 = W7 * x[1] - W1 * x[7];
    T p6 = W5 * x[5] + W3 * x[3], p7 = W3 * x[5] - W5 * x[3];
    T c8 = a0 + a1, c0 = a0 - a1;
    T t3 = W2 * x[2] + W6 * x[6], t2 = W6 * x[2] - W2 * x[6];
    T sum = p4 + p6, d = p4 - p6, s2 = p5 + p7, d2 = p5 - p7;
    T e7 = c8 + t3, e8 = c8 - t3, e3 = c0 + t2, e0 = c0 - t2;
    T f2 = (181 * (d + d2) + 128) >> 8, f4 = (181 * (d - d2) + 128) >> 8;
    out[0] = (e7 + sum) >> 8;
    out[1] = (e3 + f2) >> 8;
    out[2] = (e0 + f4) >> 8;
    out[3] = (e8 + s2) >> 8;
    out[4] = (e8 - s2) >> 8;
    out[5] = (e0 - f4) >> 8;
    out[6] = (e3 - f2) >> 8;
    out[7] = (e7 - sum) >> 8;
}

template <typename T>
inline void chen_wang_second(const T* x, T* out)
{
    constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
    T a0 = x[0] * 256 + 8192, a1 = x[4] * 256;
    T p4 = (W1 * x[1] + W7 * x[7] + 4) >> 3, p5 = (W7 * x[1] - W1 * x[7] + 4) >> 3;
    T p6 = (W5 * x[5] + W3 * x[3] + 4) >> 3, p7 = (W3 * x[5] - W5 * x[3] + 4) >> 3;
    T c8 = a0 + a1, c0 = a0 - a1;
    T t3 = (W2 * x[2] + W6 * x[6] + 4) >> 3, t2 = (W6 * x[2] - W2 * x[6] + 4) >> 3;
    T sum = p4 + p6, d = p4 - p6, s2 = p5 + p7, d2 = p5 - p7;
    T e7 = c8 + t3, e8 = c8 - t3, e3 = c0 + t2, e0 = c0 - t2;
    T f2 = (181 * (d + d2) + 128) >> 8, f4 = (181 * (d - d2) + 128) >> 8;
    out[0] = (e7 + sum) >> 14;
    out[1] = (e3 + f2) >> 14;
    out[2] = (e0 + f4) >> 14;
    out[3] = (e8 + s2) >> 14;
    out[4] = (e8 - s2) >> 14;
    out[5] = (e0 - f4) >> 14;
    out[6] = (e3 - f2) >> 14;
    out[7] = (e7 - sum) >> 14;
}

// Inverse transform of a dequantised block in natural order, rows first. The
// passes run on 64-bit values, so no coefficient can make them overflow. A
// row or column whose entries 1 to 7 are zero takes a shortcut that gives
// the same values as the full formulas.
void idct_natural(const int32_t* blk, uint8_t* dst, int64_t stride)
{
    int64_t ws[64];
    for (int r = 0; r < 8; r++) {
        const int32_t* in = blk + 8 * r;
        int64_t* x = ws + 8 * r;
        for (int i = 0; i < 8; i++)
            x[i] = in[i];
        if (!(in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7])) {
            int64_t v = x[0] * 8;
            for (int i = 0; i < 8; i++)
                x[i] = v;
            continue;
        }
        chen_wang_first(x, x);
    }
    for (int c = 0; c < 8; c++) {
        int64_t col[8], out[8];
        for (int i = 0; i < 8; i++)
            col[i] = ws[8 * i + c];
        if (!(col[1] | col[2] | col[3] | col[4] | col[5] | col[6] | col[7])) {
            uint8_t v = clamp255(((col[0] + 32) >> 6) + 128);
            for (int i = 0; i < 8; i++)
                dst[i * stride + c] = v;
            continue;
        }
        chen_wang_second(col, out);
        for (int i = 0; i < 8; i++)
            dst[i * stride + c] = clamp255(out[i] + 128);
    }
}

// The same transform in 32-bit arithmetic, for blocks whose coefficients are
// small enough that no intermediate can leave 32 bits: every coefficient of
// rows 1 to 7 at most 150 in magnitude, the AC terms of row 0 at most 1,130
// and the DC term at most 32,767. (Row outputs then stay within 60 times the
// largest input, and the largest product of the second pass, 181 x 1,312
// times its input, within 2^31.)
bool fits_32(const int32_t* blk)
{
    // AC products are at most 15 bits times 16 bits, so their negation
    // cannot overflow; the DC term may be anything.
    int32_t row0 = 0, rest = 0;
    for (int i = 1; i < 8; i++)
        row0 = std::max(row0, blk[i] < 0 ? -blk[i] : blk[i]);
    for (int i = 8; i < 64; i++)
        rest = std::max(rest, blk[i] < 0 ? -blk[i] : blk[i]);
    int64_t dc = blk[0];
    return dc >= -32767 && dc <= 32767 && row0 <= 1130 && rest <= 150;
}

// Both passes run on eight lanes at once, without the shortcuts: the first
// pass with one lane per row, the second with one lane per column.
void idct_natural_32(const int32_t* blk, uint8_t* dst, int64_t stride)
{
    // t[k][r] = coefficient k of row r; o[k][r] = output k of row r.
    int32_t t[8][8], o[8][8], ws[8][8];
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 8; k++)
            t[k][r] = blk[r * 8 + k];
    for (int r = 0; r < 8; r++) {
        int32_t x[8], y[8];
        for (int k = 0; k < 8; k++)
            x[k] = t[k][r];
        chen_wang_first(x, y);
        for (int k = 0; k < 8; k++)
            o[k][r] = y[k];
    }
    // ws[r][c] = output c of row r.
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 8; r++)
            ws[r][c] = o[c][r];
    uint8_t out[8][8];
    for (int c = 0; c < 8; c++) {
        int32_t x[8], y[8];
        for (int r = 0; r < 8; r++)
            x[r] = ws[r][c];
        chen_wang_second(x, y);
        for (int r = 0; r < 8; r++)
            out[r][c] = uint8_t(std::clamp(y[r] + 128, 0, 255));
    }
    for (int r = 0; r < 8; r++)
        std::memcpy(dst + r * stride, out[r], 8);
}

bool idct32_portable(const int32_t* blk, uint8_t* dst, int64_t stride)
{
    if (!fits_32(blk))
        return false;
    idct_natural_32(blk, dst, stride);
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
#define ZT_JPEG_AVX2 1

using v8i = int32_t __attribute__((vector_size(32)));

// Transposes eight rows of eight 32-bit values.
__attribute__((target("avx2"), always_inline)) inline void transpose8(const v8i* r, v8i* c)
{
    v8i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; j++) {
            b[i + 2 * j] = __builtin_shufflevector(a[i + j], a[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            b[i + 2 * j + 1] = __builtin_shufflevector(a[i + j], a[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int i = 0; i < 4; i++) {
        c[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        c[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// idct_natural_32 on AVX2 vectors: the same formulas on the same 32-bit
// values, eight rows (then eight columns) at a time.
__attribute__((target("avx2"))) bool idct_natural_32_avx2(const int32_t* blk, uint8_t* dst, int64_t stride)
{
    // Loaded as whole vectors: a copy into the array goes through the stack
    // in halves, which the vector reads then have to wait for.
    v8i rows[8], x[8], y[8];
    for (int r = 0; r < 8; r++)
        rows[r] = v8i(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 8 * r)));
    // The limits of fits_32, compared as unsigned magnitudes (so that the
    // magnitude of INT32_MIN, which stays negative, counts as too large).
    {
        const __m256i lim0 = _mm256_setr_epi32(32767, 1130, 1130, 1130, 1130, 1130, 1130, 1130);
        const __m256i lim = _mm256_set1_epi32(150);
        __m256i m = _mm256_abs_epi32(__m256i(rows[1]));
        for (int r = 2; r < 8; r++)
            m = _mm256_max_epu32(m, _mm256_abs_epi32(__m256i(rows[r])));
        __m256i a0 = _mm256_abs_epi32(__m256i(rows[0]));
        __m256i over = _mm256_or_si256(_mm256_xor_si256(_mm256_max_epu32(m, lim), lim),
                                       _mm256_xor_si256(_mm256_max_epu32(a0, lim0), lim0));
        if (!_mm256_testz_si256(over, over))
            return false;
    }
    transpose8(rows, x);        // x[k]: coefficient k of each row
    chen_wang_first(x, y);      // y[k]: output k of each row
    transpose8(y, x);           // x[r]: row r of the first pass's outputs
    chen_wang_second(x, y);     // y[r]: output row r
    // Level shift, then clamping to 0..255 by the saturating packs: rows
    // 0 to 3 and 4 to 7 each end up as 32 bytes, in 4-byte groups that one
    // permutation puts in row order.
    __m256i s[8];
    for (int r = 0; r < 8; r++)
        s[r] = __m256i(y[r] + 128);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int half = 0; half < 8; half += 4) {
        __m256i lo = _mm256_packs_epi32(s[half], s[half + 1]);
        __m256i hi = _mm256_packs_epi32(s[half + 2], s[half + 3]);
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        alignas(32) uint8_t out[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), bytes);
        for (int r = 0; r < 4; r++)
            std::memcpy(dst + (half + r) * stride, out + 8 * r, 8);
    }
    return true;
}
#endif

// A block whose only coefficient is the DC term: both passes take their
// all-zero shortcut, so every sample is the same.
void idct_dc(int32_t dc, uint8_t* dst, int64_t stride)
{
    uint8_t v = clamp255(((int64_t(dc) * 8 + 32) >> 6) + 128);
    for (int r = 0; r < 8; r++)
        std::memset(dst + r * stride, v, 8);
}

// Dequantises zig-zag coefficients with a zig-zag table, transforms and
// stores the 8 x 8 samples.
void idct_put(const kernel_set& k, const int16_t* coef, const uint16_t* q, uint8_t* dst, int64_t stride)
{
    int32_t blk[64];
    int any_ac = 0;
    for (int j = 0; j < 64; j++) {
        blk[jpeg_tab::zigzag[j]] = int32_t(coef[j]) * q[j];   // |16 bits x 16 bits| fits
        any_ac |= j ? coef[j] : 0;
    }
    if (!any_ac)
        idct_dc(blk[0], dst, stride);
    else if (!k.idct32(blk, dst, stride))
        idct_natural(blk, dst, stride);
}

// A transformed block (8 x 8 samples, rows of 8) averaged down to its
// (8 >> shift) x (8 >> shift) samples of a reduced plane.
void reduce_block(const uint8_t* src, int shift, uint8_t* dst, int64_t stride)
{
    const int side = 8 >> shift, n = 1 << shift, area = n * n;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int sum = area / 2;
            for (int dy = 0; dy < n; dy++)
                for (int dx = 0; dx < n; dx++)
                    sum += src[(y * n + dy) * 8 + x * n + dx];
            dst[y * stride + x] = uint8_t(sum / area);
        }
}

inline uint8_t dc_sample(int64_t coef, uint16_t q0)
{
    return clamp255(((coef * q0) >> 3) + 128);
}

// Builds the decoding tables from 16 counts and the symbols. 0 when the
// counts over-fill the code space, or when a DC table names a size above 15.
int build_huff(huff_table* h, const uint8_t* counts, const uint8_t* symbols, int total, int is_dc)
{
    std::memset(h, 0, sizeof *h);
    for (int i = 0; i < total; i++) {
        if (is_dc && symbols[i] > 15)
            return 0;
        h->values[i] = symbols[i];
    }
    int64_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        int n = counts[len - 1];
        h->valptr[len] = k;
        h->mincode[len] = int32_t(code);
        if (code + n > (int64_t(1) << len))
            return 0;
        if (n) {
            for (int i = 0; i < n; i++, k++) {
                if (len <= fast_bits) {
                    int first = int((code + i) << (fast_bits - len));
                    int count = 1 << (fast_bits - len);
                    uint16_t entry = uint16_t((len << 8) | h->values[k]);
                    for (int j = 0; j < count; j++)
                        h->fast[first + j] = entry;
                }
            }
            code += n;
            h->maxcode[len] = code - 1;
        } else {
            h->maxcode[len] = -1;
        }
        code <<= 1;
    }
    h->maxcode[17] = 0x7FFFFFFF;
    h->defined = 1;
    if (!is_dc)
        for (int i = 0; i < (1 << fast_bits); i++) {
            unsigned f = h->fast[i];
            int len = f >> 8, rs = f & 0xFF, run = rs >> 4, size = rs & 15;
            if (!f || !size || len + size > fast_bits)
                continue;
            int v = (i >> (fast_bits - len - size)) & ((1 << size) - 1);
            v = extend(v, size);
            h->fast_ac[i] = int32_t(uint32_t(v) << 16) | ((run + 1) << 8) | (len + size);
        }
    return 1;
}

int read_dht(state* s, const uint8_t* p, int len)
{
    while (len > 16) {
        int tc = p[0] >> 4, th = p[0] & 3;
        int total = 0;
        for (int i = 0; i < 16; i++)
            total += p[1 + i];
        if (total > 256 || len < 17 + total)
            return 0;
        huff_table* h = tc ? &s->ac[th] : &s->dc[th];
        if (!build_huff(h, p + 1, p + 17, total, tc == 0))
            return 0;
        p += 17 + total;
        len -= 17 + total;
    }
    return 1;
}

void read_dqt(state* s, const uint8_t* p, int len)
{
    while (len > 64) {
        int pq = p[0] >> 4, tq = p[0] & 3;
        int need = pq ? 129 : 65;
        if (len < need)
            return;
        for (int i = 0; i < 64; i++)
            s->quant[tq][i] = uint16_t(pq ? be16(p + 1 + 2 * i) : p[1 + i]);
        p += need;
        len -= need;
    }
}

int read_frame(state* s, block_list* mem, const uint8_t* p, int len, int marker, int64_t max_pixels, int shift)
{
    if (s->have_frame)
        return 0;
    s->progressive = marker == 0xC2;
    if (len < 8 || p[0] != 8)
        return 0;
    s->height = be16(p + 1);
    s->width = be16(p + 3);
    s->ncomp = p[5];
    if (!s->height || !s->width || (s->ncomp != 1 && s->ncomp != 3) || len <= 3 * s->ncomp + 5)
        return 0;
    int64_t pixels = int64_t(s->width) * s->height;
    if (pixels > max_frame_pixels)
        return 0;
    s->hmax = s->vmax = 1;
    for (int i = 0; i < s->ncomp; i++) {
        component* c = &s->comp[i];
        c->id = p[6 + 3 * i];
        c->h = p[7 + 3 * i] >> 4;
        c->v = p[7 + 3 * i] & 15;
        c->tq = p[8 + 3 * i] & 3;
        if (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4)
            return 0;
        if (c->h > s->hmax)
            s->hmax = c->h;
        if (c->v > s->vmax)
            s->vmax = c->v;
    }
    if (s->ncomp == 1)
        s->comp[0].h = s->comp[0].v = s->hmax = s->vmax = 1;
    s->mcux = (s->width + 8 * s->hmax - 1) / (8 * s->hmax);
    s->mcuy = (s->height + 8 * s->vmax - 1) / (8 * s->vmax);
    s->dconly = (max_pixels > 0 && pixels > max_pixels) || shift >= 3;
    s->shift = s->dconly ? 3 : shift;
    const int side = 8 >> s->shift;
    for (int i = 0; i < s->ncomp; i++) {
        component* c = &s->comp[i];
        c->bw = s->mcux * c->h;
        c->bh = s->mcuy * c->v;
        int64_t cols = (int64_t(s->width) * c->h + s->hmax - 1) / s->hmax;
        int64_t rows = (int64_t(s->height) * c->v + s->vmax - 1) / s->vmax;
        c->cw = int((cols + 7) / 8);
        c->ch = int((rows + 7) / 8);
        int64_t blocks = int64_t(c->bw) * c->bh;
        int per_block = s->dconly ? 1 : 64;
        c->stride = int64_t(c->bw) * side;
        int64_t plane_size = blocks * side * side;
        // Not cleared: the scans write every block the picture shows (see
        // fill_unscanned).
        c->plane = static_cast<uint8_t*>(mem->take(size_t(plane_size), false));
        if (!c->plane)
            return 0;
        c->plane_size = plane_size;
        if (s->progressive) {
            c->coef = static_cast<int16_t*>(mem->take(size_t(blocks * per_block * 2)));
            if (!c->coef)
                return 0;
        }
    }
    s->have_frame = 1;
    return 1;
}

// One block of a sequential scan; coefficients go straight to natural order,
// dequantised. Made once for each mode (full size, reduced by averaging,
// DC only), so that each loop keeps only what it uses in registers.
template <bool dconly, bool reduced>
__attribute__((noinline)) int base_block(state* s, component* c, int bx, int by)
{
    const huff_table* dc = &s->dc[c->td];
    const huff_table* ac = &s->ac[c->ta];
    const uint16_t* q = s->quant[c->tq];
    int t = decode(s, dc);
    if (t < 0)
        return -1;
    int diff = extend(receive(s, t), t);
    c->pred += uint32_t(diff);
    int32_t dcv = int32_t(c->pred);
    bool inside = bx < c->bw && by < c->bh;
    // The block lives in the state, all zero between blocks, and is
    // cleared again afterwards. In DC-only mode the AC values are read and
    // dropped.
    int32_t* blk = s->blk;
    bit_regs r{s->bits, s->nbits};
    // k: the zig-zag position after the last coefficient. A run past the
    // block leaves it above 64; a failed code sets it so.
    int64_t k = 1;
    while (k < 64) {
        if (r.nbits < 16)
            refill(s, r);
        const unsigned idx = unsigned(r.bits >> (64 - fast_bits));
        int32_t f = ac->fast_ac[idx];
        int v;
        if (f) {
            int len = f & 0xFF;
            r.bits <<= len;
            r.nbits -= len;
            k += (f >> 8) & 0xFF;
            v = f >> 16;
        } else {
            // End of block and runs of 16 zeros, when their codes are short.
            unsigned g = ac->fast[idx];
            if (g && (g & 0x0F) == 0) {
                r.bits <<= g >> 8;
                r.nbits -= g >> 8;
                if ((g & 0xFF) != 0xF0)
                    break;
                k = std::min<int64_t>(k + 16, 64);
                continue;
            }
            s->bits = r.bits;
            s->nbits = r.nbits;
            int rs = decode(s, ac);
            int n = rs & 15;
            v = 0;
            if (rs >= 0 && n) {
                k += (rs >> 4) + 1;
                v = extend(receive(s, n), n);
            }
            r = {s->bits, s->nbits};
            if (rs < 0) {
                k = past_block;
                break;
            }
            if (!n) {
                if (rs >> 4 != 15)
                    break;
                k = std::min<int64_t>(k + 16, 64);
                continue;
            }
        }
        if (!dconly)
            blk[zigzag_ext.v[k - 1]] = v * int32_t(q[k - 1]);   // |16 bits x 16 bits| fits
    }
    s->bits = r.bits;
    s->nbits = r.nbits;
    const bool fail = k > 64;
    if (!fail && inside) {
        if (dconly) {
            c->plane[by * c->stride + bx] = dc_sample(dcv, q[0]);
        } else {
            int64_t dq = int64_t(dcv) * q[0];
            blk[0] = int32_t(dq < INT32_MIN ? INT32_MIN : dq > INT32_MAX ? INT32_MAX : dq);
            // A reduced plane takes the block through a scratch block; at
            // full size it goes straight into the plane.
            const int side = reduced ? 8 >> s->shift : 8;
            uint8_t* out = c->plane + int64_t(by) * side * c->stride + int64_t(bx) * side;
            uint8_t scratch[64];
            uint8_t* dst = reduced ? scratch : out;
            const int64_t stride = reduced ? 8 : c->stride;
            // A block that ended at its first code holds only the DC term.
            // (Runs of zeros alone, or zero quantisers, leave all-zero AC
            // terms, for which the transforms give the same samples.)
            if (k == 1)
                idct_dc(blk[0], dst, stride);
            else if (!s->k.idct32(blk, dst, stride))
                idct_natural(blk, dst, stride);
            if (reduced)
                reduce_block(scratch, s->shift, out, c->stride);
        }
    }
    if (!dconly) {
#ifdef __SSE2__
        // Sixteen stores written out: as a loop or memset it becomes a
        // string instruction, slow to start for so few bytes.
        [blk]<size_t... i>(std::index_sequence<i...>) {
            (_mm_store_si128(reinterpret_cast<__m128i*>(blk) + i, _mm_setzero_si128()), ...);
        }(std::make_index_sequence<16>{});
#else
        std::memset(blk, 0, 64 * sizeof *blk);
#endif
    }
    return fail ? -1 : 0;
}

inline int16_t wrap16(int64_t v)
{
    return int16_t(uint16_t(uint64_t(v)));
}

int prog_dc(state* s, component* c, int16_t* coef)
{
    if (s->ah == 0) {
        int t = decode(s, &s->dc[c->td]);
        if (t < 0)
            return -1;
        c->pred += uint32_t(extend(receive(s, t), t));
        coef[0] = wrap16(int64_t(int32_t(c->pred)) * (int64_t(1) << s->al));
    } else if (get_bit(s)) {
        coef[0] = wrap16(coef[0] | (1 << s->al));
    }
    return 0;
}

int prog_block(state* s, component* c, int16_t* coef)
{
    if (s->ss == 0)
        return prog_dc(s, c, coef);
    const huff_table* ac = &s->ac[c->ta];
    if (s->ah == 0) {
        if (s->eobrun > 0) {
            s->eobrun--;
            return 0;
        }
        for (int k = s->ss; k <= s->se; k++) {
            int rs = decode(s, ac);
            if (rs < 0)
                return -1;
            int r = rs >> 4, n = rs & 15;
            if (n) {
                k += r;
                if (k > 63)
                    return -1;
                coef[k] = wrap16(int64_t(extend(receive(s, n), n)) * (int64_t(1) << s->al));
            } else if (r == 15) {
                k += 15;
            } else {
                s->eobrun = (1 << r) - 1 + receive(s, r);
                break;
            }
        }
        return 0;
    }
    // Refinement: one more bit of precision for the band.
    int p1 = 1 << s->al;
    int k = s->ss;
    if (s->eobrun == 0) {
        for (; k <= s->se; k++) {
            int rs = decode(s, ac);
            if (rs < 0)
                return -1;
            int r = rs >> 4, n = rs & 15;
            int value = 0;
            if (n) {
                value = get_bit(s) ? p1 : -p1;
            } else if (r != 15) {
                s->eobrun = (1 << r) + receive(s, r);
                break;
            }
            for (; k <= s->se; k++) {
                int v = coef[k];
                if (v) {
                    if (get_bit(s) && !(v & p1))
                        coef[k] = wrap16(v >= 0 ? v + p1 : v - p1);
                } else {
                    if (--r < 0)
                        break;
                }
            }
            if (value && k <= s->se)
                coef[k] = wrap16(value);
        }
    }
    if (s->eobrun > 0) {
        for (; k <= s->se; k++) {
            int v = coef[k];
            if (v && get_bit(s) && !(v & p1))
                coef[k] = wrap16(v >= 0 ? v + p1 : v - p1);
        }
        s->eobrun--;
    }
    return 0;
}

int prog_block_dc(state* s, component* c, int16_t* coef)
{
    return prog_dc(s, c, coef);
}

// Decodes one block of the current scan at block position (bx, by).
int scan_block(state* s, component* c, int bx, int by)
{
    if (!s->progressive)
        return s->dconly  ? base_block<true, false>(s, c, bx, by)
               : s->shift ? base_block<false, true>(s, c, bx, by)
                          : base_block<false, false>(s, c, bx, by);
    int16_t scratch[64];
    int16_t* coef;
    if (bx < c->bw && by < c->bh) {
        int64_t idx = int64_t(by) * c->bw + bx;
        coef = c->coef + idx * (s->dconly ? 1 : 64);
    } else {
        std::memset(scratch, 0, sizeof scratch);
        coef = scratch;
    }
    return s->dconly ? prog_block_dc(s, c, coef) : prog_block(s, c, coef);
}

void reset_scan_state(state* s)
{
    s->bits = 0;
    s->nbits = 0;
    s->marker = 0;
    s->eobrun = 0;
}

void do_restart(state* s, int single)
{
    reset_scan_state(s);
    to_marker(s);
    if (s->end - s->pos >= 2 && s->pos[0] == 0xFF && s->pos[1] >= 0xD0 && s->pos[1] <= 0xD7)
        s->pos += 2;
    if (single >= 0) {
        s->comp[single].pred = 0;
    } else {
        for (int i = 0; i < s->ncomp; i++)
            s->comp[i].pred = 0;
    }
}

// 1 when the scan was read (or skipped), 0 on failure.
int read_scan(state* s, const uint8_t* p, int len)
{
    if (!s->have_frame || len < 1)
        return 0;
    int ns = p[0];
    if (ns < 1 || ns > s->ncomp || len < 2 * ns + 4)
        return 0;
    s->ns = ns;
    for (int i = 0; i < ns; i++) {
        int id = p[1 + 2 * i], tables = p[2 + 2 * i];
        int found = -1;
        for (int j = 0; j < s->ncomp; j++)
            if (s->comp[j].id == id) {
                found = j;
                break;
            }
        if (found < 0)
            return 0;
        s->sc[i] = found;
        s->comp[found].td = (tables >> 4) & 3;
        s->comp[found].ta = tables & 3;
    }
    const uint8_t* t = p + 1 + 2 * ns;
    if (s->progressive) {
        s->ss = t[0];
        s->se = t[1];
        s->ah = t[2] >> 4;
        s->al = t[2] & 15;
        if (s->ss > 63 || s->se < s->ss || s->se > 63)
            return 0;
    } else {
        s->ss = 0;
        s->se = 63;
        s->ah = s->al = 0;
    }
    reset_scan_state(s);
    for (int i = 0; i < s->ncomp; i++)
        s->comp[i].pred = 0;

    // In DC-only mode the AC scans of a progressive frame are not decoded.
    if (s->progressive && s->dconly && s->ss > 0) {
        to_marker(s);
        return 1;
    }
    // Every table the scan will read must have been defined.
    for (int i = 0; i < ns; i++) {
        const component* c = &s->comp[s->sc[i]];
        bool need_dc = !s->progressive || (s->ss == 0 && s->ah == 0);
        bool need_ac = !s->progressive ? true : s->ss > 0;
        if ((need_dc && !s->dc[c->td].defined) || (need_ac && !s->ac[c->ta].defined))
            return 0;
    }

    int since = 0;
    if (ns == 1) {
        int ci = s->sc[0];
        component* c = &s->comp[ci];
        for (int by = 0; by < c->ch; by++)
            for (int bx = 0; bx < c->cw; bx++) {
                if (s->restart && since == s->restart) {
                    do_restart(s, ci);
                    since = 0;
                }
                if (scan_block(s, c, bx, by) < 0)
                    return 0;
                since++;
            }
    } else {
        for (int my = 0; my < s->mcuy; my++)
            for (int mx = 0; mx < s->mcux; mx++) {
                if (s->restart && since == s->restart) {
                    do_restart(s, -1);
                    since = 0;
                }
                for (int i = 0; i < ns; i++) {
                    component* c = &s->comp[s->sc[i]];
                    for (int v = 0; v < c->v; v++)
                        for (int h = 0; h < c->h; h++)
                            if (scan_block(s, c, c->h * mx + h, c->v * my + v) < 0)
                                return 0;
                }
                since++;
            }
    }
    for (int i = 0; i < ns; i++)
        s->comp[s->sc[i]].scanned = 1;
    to_marker(s);
    s->scans++;
    return 1;
}

// A scan writes every block of its components that the picture shows (a
// progressive frame's planes are written whole at the end); the planes of
// components no sequential scan has covered become mid-grey.
void fill_unscanned(state* s)
{
    if (s->progressive)
        return;
    for (int i = 0; i < s->ncomp; i++)
        if (!s->comp[i].scanned)
            std::memset(s->comp[i].plane, 128, size_t(s->comp[i].plane_size));
}

// Transforms the coefficient buffers of a progressive frame into its planes.
void finish_progressive(state* s)
{
    for (int i = 0; i < s->ncomp; i++) {
        component* c = &s->comp[i];
        const uint16_t* q = s->quant[c->tq];
        for (int by = 0; by < c->bh; by++)
            for (int bx = 0; bx < c->bw; bx++) {
                int64_t idx = int64_t(by) * c->bw + bx;
                if (s->dconly) {
                    c->plane[by * c->stride + bx] = dc_sample(c->coef[idx], q[0]);
                } else if (s->shift) {
                    const int side = 8 >> s->shift;
                    uint8_t scratch[64];
                    idct_put(s->k, c->coef + idx * 64, q, scratch, 8);
                    reduce_block(scratch, s->shift, c->plane + int64_t(by) * side * c->stride + int64_t(bx) * side,
                                 c->stride);
                } else {
                    idct_put(s->k, c->coef + idx * 64, q, c->plane + int64_t(by) * 8 * c->stride + int64_t(bx) * 8,
                             c->stride);
                }
            }
    }
}

// Clamping of colour conversion results (-384 to 639) to 0..255 by lookup.
struct clamp_table {
    uint8_t v[1024];
    constexpr clamp_table() : v()
    {
        for (int i = 0; i < 1024; i++)
            v[i] = uint8_t(i < 384 ? 0 : i > 639 ? 255 : i - 384);
    }
};
constexpr clamp_table clamp_colour;

// The colour terms of full-range YCbCr by chroma value: with c' = c - 128,
// R = Y + ((128 + 359 Cr') >> 8), B = Y + ((128 + 454 Cb') >> 8) and
// G = Y + ((128 - 88 Cb' - 183 Cr') >> 8), the same as shifting
// 256 Y + 128 + ... as a whole, since 256 Y adds whole units.
struct colour_terms {
    int16_t r_cr[256], b_cb[256];
    int32_t g_cb[256], g_cr[256];
    constexpr colour_terms() : r_cr(), b_cb(), g_cb(), g_cr()
    {
        for (int c = 0; c < 256; c++) {
            int d = c - 128;
            // Arithmetic shifts of negative values, spelled as floor division.
            auto floor256 = [](int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
            r_cr[c] = int16_t(floor256(128 + 359 * d));
            b_cb[c] = int16_t(floor256(128 + 454 * d));
            g_cb[c] = -88 * d;
            g_cr[c] = 128 - 183 * d;
        }
    }
};
constexpr colour_terms colour;

// One row of YCbCr to RGB by the tables.
void ycc_row_portable(const uint8_t* ry, const uint8_t* rcb, const uint8_t* rcr, uint8_t* o, int w)
{
    const uint8_t* lim = clamp_colour.v + 384;
    for (int x = 0; x < w; x++, o += 3) {
        int yy = ry[x], cb = rcb[x], cr = rcr[x];
        o[0] = lim[yy + colour.r_cr[cr]];
        o[1] = lim[yy + ((colour.g_cb[cb] + colour.g_cr[cr]) >> 8)];
        o[2] = lim[yy + colour.b_cb[cb]];
    }
}

#ifdef ZT_JPEG_AVX2

// The same row on AVX2 vectors, 32 pixels at a time in 16-bit lanes. With
// the multiples of 256 taken out of the factors (359 = 256 + 103,
// 454 = 512 - 58, -183 = -256 + 73), the shifted sums stay within 16 bits
// and floor exactly as the scalar shifts do:
//   R = Y + Cr' + ((128 + 103 Cr') >> 8)
//   G = Y - Cr' + ((128 - 88 Cb' + 73 Cr') >> 8)
//   B = Y + 2 Cb' + ((128 - 58 Cb') >> 8)
// and the unsigned pack clamps to 0..255.
__attribute__((target("avx2"), always_inline)) inline void ycc_channels(__m256i y, __m256i cb, __m256i cr, __m256i& r,
                                                                        __m256i& g, __m256i& b)
{
    const __m256i k128 = _mm256_set1_epi16(128);
    r = _mm256_add_epi16(_mm256_add_epi16(y, cr),
                         _mm256_srai_epi16(_mm256_add_epi16(k128, _mm256_mullo_epi16(cr, _mm256_set1_epi16(103))), 8));
    __m256i gt = _mm256_sub_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(73)),
                                  _mm256_mullo_epi16(cb, _mm256_set1_epi16(88)));
    g = _mm256_add_epi16(_mm256_sub_epi16(y, cr), _mm256_srai_epi16(_mm256_add_epi16(k128, gt), 8));
    b = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(cb, cb)),
                         _mm256_srai_epi16(_mm256_sub_epi16(k128, _mm256_mullo_epi16(cb, _mm256_set1_epi16(58))), 8));
}

__attribute__((target("avx2"))) void ycc_row_avx2(const uint8_t* __restrict ry, const uint8_t* __restrict rcb,
                                                  const uint8_t* __restrict rcr, uint8_t* __restrict o, int w)
{
    const __m256i z = _mm256_setzero_si256(), k128 = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 32 <= w; x += 32, o += 96) {
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ry + x));
        __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rcb + x));
        __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rcr + x));
        __m256i r0, g0, b0, r1, g1, b1;
        ycc_channels(_mm256_unpacklo_epi8(y, z), _mm256_sub_epi16(_mm256_unpacklo_epi8(cb, z), k128),
                     _mm256_sub_epi16(_mm256_unpacklo_epi8(cr, z), k128), r0, g0, b0);
        ycc_channels(_mm256_unpackhi_epi8(y, z), _mm256_sub_epi16(_mm256_unpackhi_epi8(cb, z), k128),
                     _mm256_sub_epi16(_mm256_unpackhi_epi8(cr, z), k128), r1, g1, b1);
        rgb24_avx2::store96(_mm256_packus_epi16(r0, r1), _mm256_packus_epi16(g0, g1), _mm256_packus_epi16(b0, b1), o);
    }
    ycc_row_portable(ry + x, rcb + x, rcr + x, o, w - x);
}
#endif

// One row of a component's plane at output resolution: the plane's own row
// when it is not subsampled, else `buf` filled by repeating samples.
const uint8_t* expand_row(const uint8_t* src, int ratio, const int32_t* cols, uint8_t* buf, int w)
{
    if (ratio == 1)
        return src;
    if (ratio == 2) {
        int x = 0;
#ifdef __SSE2__
        // Sixteen samples become thirty-two, each twice.
        for (; x + 32 <= w; x += 32) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (x >> 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + x), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + x + 16), _mm_unpackhi_epi8(v, v));
        }
#endif
        for (; x + 1 < w; x += 2)
            buf[x] = buf[x + 1] = src[x >> 1];
        if (w & 1)
            buf[w - 1] = src[(w - 1) >> 1];
        return buf;
    }
    for (int x = 0; x < w; x++)
        buf[x] = src[cols[x]];
    return buf;
}

bool portable_only = false;   // test hook: the wider code paths left unused

// The code paths for this processor: AVX2 where it has it, else portable.
kernel_set kernels()
{
#ifdef ZT_JPEG_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !portable_only)
        return {idct_natural_32_avx2, ycc_row_avx2};
#endif
    return {idct32_portable, ycc_row_portable};
}

photo_rgb convert(state* s, block_list* mem, int32_t* width, int32_t* height)
{
    const int n = 1 << s->shift;
    const int w = (s->width + n - 1) / n, h = (s->height + n - 1) / n;
    // Every pixel is written below; the byte after them is zero.
    const size_t size = size_t(int64_t(w) * h * 3 + 1);
    auto* out = static_cast<uint8_t*>(mem_alloc_unfilled(size));
    if (!out)
        return nullptr;
    out[size - 1] = 0;
    // Column of each output pixel in each component's plane (x H / Hmax,
    // nearest lower sample), and a row buffer for subsampled components.
    int32_t* cols[3] = {};
    uint8_t* bufs[3] = {};
    int ratio[3] = {};
    for (int i = 0; i < s->ncomp; i++) {
        const component* c = &s->comp[i];
        cols[i] = static_cast<int32_t*>(mem->take(size_t(w) * sizeof(int32_t)));
        bufs[i] = static_cast<uint8_t*>(mem->take(size_t(w)));
        if (!cols[i] || !bufs[i]) {
            mem_free(out);
            return nullptr;
        }
        for (int x = 0; x < w; x++)
            cols[i][x] = int32_t(int64_t(x) * c->h / s->hmax);
        ratio[i] = s->hmax == c->h ? 1 : s->hmax == 2 * c->h ? 2 : 0;
    }
    const uint8_t* last_src[3] = {};
    const uint8_t* rows[3] = {};
    uint8_t* o = out;
    for (int y = 0; y < h; y++) {
        for (int i = 0; i < s->ncomp; i++) {
            const component* c = &s->comp[i];
            const uint8_t* src = c->plane + int64_t(y) * c->v / s->vmax * c->stride;
            if (src != last_src[i]) {
                rows[i] = expand_row(src, ratio[i], cols[i], bufs[i], w);
                last_src[i] = src;
            }
        }
        if (s->ncomp == 1) {
            const uint8_t* r = rows[0];
            for (int x = 0; x < w; x++, o += 3)
                o[0] = o[1] = o[2] = r[x];
            continue;
        }
        s->k.ycc_row(rows[0], rows[1], rows[2], o, w);
        o += int64_t(w) * 3;
    }
    *width = w;
    *height = h;
    return out;
}

} // namespace

namespace {

photo_rgb decode_file(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int64_t max_pixels, int shift)
{
    if (!data || len < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return nullptr;
    block_list mem;
    auto* s = static_cast<state*>(mem.take(sizeof(state)));
    if (!s)
        return nullptr;
    s->k = kernels();
    s->pos = data + 2;
    s->end = data + len;
    for (;;) {
        while (s->pos < s->end && *s->pos != 0xFF)
            s->pos++;
        while (s->pos < s->end && *s->pos == 0xFF)
            s->pos++;
        if (s->pos >= s->end)
            break;
        int m = *s->pos++;
        if (m == 0xD9)
            break;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8))
            continue;
        if (s->end - s->pos < 2)
            break;
        int seglen = be16(s->pos);
        if (seglen < 2 || seglen > s->end - s->pos)
            break;
        const uint8_t* body = s->pos + 2;
        int blen = seglen - 2;
        s->pos += seglen;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (!read_frame(s, &mem, body, blen, m, max_pixels, shift))
                return nullptr;
        } else if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
                   (m >= 0xCD && m <= 0xCF)) {
            return nullptr;
        } else if (m == 0xC4) {
            if (!read_dht(s, body, blen))
                return nullptr;
        } else if (m == 0xDB) {
            read_dqt(s, body, blen);
        } else if (m == 0xDD) {
            if (blen >= 2)
                s->restart = be16(body);
        } else if (m == 0xDA) {
            if (!read_scan(s, body, blen))
                return nullptr;
        }
    }
    if (!s->scans)
        return nullptr;
    if (s->progressive)
        finish_progressive(s);
    fill_unscanned(s);
    return convert(s, &mem, width, height);
}

} // namespace

photo_rgb jpeg_decode_max(const uint8_t* data, int64_t len, int32_t* width, int32_t* height,
                          int64_t max_pixels)
{
    return decode_file(data, len, width, height, max_pixels, 0);
}

photo_rgb jpeg_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    return jpeg_decode_max(data, len, width, height, 0);
}

photo_rgb jpeg_decode_reduced(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int shift)
{
    return decode_file(data, len, width, height, 0, shift < 0 ? 0 : shift > 3 ? 3 : shift);
}

void jpeg_test_portable(bool on)
{
    portable_only = on;
}

void jpeg_test_colour_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int w)
{
    kernels().ycc_row(y, cb, cr, rgb, w);
}
