// The in-loop deblocking filter, run over the picture's macroblock rows as
// they become ready and over the rest when the picture ends.
//
// Sections:
//   Motion strengths and filter settings
//   Sample filters, portable
//   Sample filters, SSE2
//   One edge of luma and chroma
//   Strengths of a macroblock's edges
//   Macroblocks, rows and the picture
#include "media/h264/h264_decoder_state.h"
#include "media/h264/h264_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// ---- Motion strengths and filter settings ----------------------------------

namespace {

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline uint8_t clip1(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

bool is_intra(const h264_mb& m)
{
    return m.kind >= H264_MB_I4 && m.kind <= H264_MB_PCM;
}

bool mv_far(const int16_t* a, const int16_t* b)
{
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
}

// Whether list la of block a and list lb of block b (picture indices) fail
// to match: both use it or neither does, with the same reference picture
// and vector components less than 4 apart (an unused list holds no picture
// and the vector 0).
bool list_differs(const h264_pic* p, int a, int la, int b, int lb)
{
    return p->ref_id[la][a] != p->ref_id[lb][b] || (p->ref_idx[la][a] ^ p->ref_idx[lb][b]) < 0 ||
           mv_far(p->mv[la][a], p->mv[lb][b]);
}

// Whether two inter 4x4 blocks (picture indices) whose lists do not match
// straight (list 0 with list 0, 1 with 1) fail to match crossed too (0 with
// 1, 1 with 0): then their motion gives strength 1. Blocks predicted from
// two different pictures match only in the pairing that pairs the same
// pictures, and blocks predicted twice from one picture may match either
// way, so this decides the strength of motion.
bool crossed_differ(const h264_pic* p, int a, int b)
{
    return list_differs(p, a, 0, b, 1) || list_differs(p, a, 1, b, 0);
}

// The filter settings of an edge for its average quantiser: alpha, beta,
// and by strength (0 to 4) the tc0 of luma and the tc0 + 1 of chroma for
// the filters of strengths below 4 (0 for strengths 0 and 4). 64 bytes, so
// that a row of the table is found with a shift.
struct alignas(64) edge_par {
    // For the vector chroma filter, in eight byte lanes each: all ones when
    // alpha and beta are both above 0 (else the edge is left as it is),
    // alpha - 1, beta - 1, and the tc0 + 1 of strengths 1 to 3.
    uint64_t use8, am1_8, bm1_8, tcc8[3];
    int16_t alpha, beta;
    uint8_t tc_luma[5], tc_chroma[5];
};
static_assert(sizeof(edge_par) == 64);

// The settings for each average quantiser under one slice's offsets. The
// quantisers run from 0 to 51; the table has 64 rows (the last ones those
// of 51), so that a quantiser masked with 63 indexes it without a bounds
// check.
constexpr int qp_rows = 64;
// A byte times this fills eight lanes.
constexpr uint64_t lanes8 = 0x0101010101010101u;

void edge_table(const h264_slice_par& sp, edge_par* by_qp)
{
    for (int qp = 0; qp < qp_rows; qp++) {
        int ia = clip3(0, 51, std::min(qp, 51) + sp.filter_offset_a);
        int ib = clip3(0, 51, std::min(qp, 51) + sp.filter_offset_b);
        edge_par& e = by_qp[qp];
        e.alpha = h264_alpha[ia];
        e.beta = h264_beta[ib];
        e.tc_luma[0] = e.tc_luma[4] = e.tc_chroma[0] = e.tc_chroma[4] = 0;
        for (int b = 1; b < 4; b++) {
            e.tc_luma[b] = h264_tc0[ia][b - 1];
            e.tc_chroma[b] = static_cast<uint8_t>(h264_tc0[ia][b - 1] + 1);
            e.tcc8[b - 1] = e.tc_chroma[b] * lanes8;
        }
        e.use8 = e.alpha && e.beta ? ~uint64_t{0} : 0;
        e.am1_8 = static_cast<uint8_t>(e.alpha - 1) * lanes8;
        e.bm1_8 = static_cast<uint8_t>(e.beta - 1) * lanes8;
    }
}

// An edge's four segments' values from a table by strength, a byte each.
// Most edges have one strength all along.
[[maybe_unused]] uint32_t tc_word(const uint8_t* by_strength, const uint8_t* bs)
{
    uint32_t w;
    std::memcpy(&w, bs, 4);
    if ((w & 0xffu) * 0x01010101u == w)
        return by_strength[w & 0xffu] * 0x01010101u;
    return static_cast<uint32_t>(by_strength[bs[0]]) | static_cast<uint32_t>(by_strength[bs[1]]) << 8 |
           static_cast<uint32_t>(by_strength[bs[2]]) << 16 | static_cast<uint32_t>(by_strength[bs[3]]) << 24;
}

// ---- Sample filters, portable ----------------------------------------------

void filter_luma(uint8_t* q, std::ptrdiff_t step, int bs, int alpha, int beta, int tc0)
{
    int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step];
    int q0 = q[0], q1 = q[step], q2 = q[2 * step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
        return;
    int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bs < 4) {
        int tc = tc0 + (ap < beta) + (aq < beta);
        int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-step] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
        if (ap < beta)
            q[-2 * step] = static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
        if (aq < beta)
            q[step] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
        return;
    }
    int p3 = q[-4 * step], q3 = q[3 * step];
    bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap < beta && small) {
        q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < beta && small) {
        q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

[[maybe_unused]] void filter_chroma(uint8_t* q, std::ptrdiff_t step, int bs, int alpha, int beta, int tc0)
{
    int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
        return;
    if (bs < 4) {
        int tc = tc0 + 1;
        int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-step] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
    } else {
        q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// ---- Sample filters, SSE2 --------------------------------------------------

#if H264_SSE2
// The filters of strengths below 4 work on sixteen lines at once in byte
// lanes, with averages and saturating arithmetic that give exactly the
// results of filter_luma and filter_chroma. The filters and the column
// loads are inlined into their callers, so that the lanes stay in
// registers instead of passing through memory.

// The four segments' values (a byte each in w) spread over the lanes:
// four lanes each for luma's sixteen lines, two each for chroma's eight.
__m128i spread4(uint32_t w)
{
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    v = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(v, v);
}

__m128i spread2(uint32_t w)
{
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    return _mm_unpacklo_epi8(v, v);
}

inline __m128i absd8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the lanes where x < limit + 1.
inline __m128i below8(__m128i x, __m128i limit)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, limit), _mm_setzero_si128());
}

// Lanes whose edge is filtered: |p0 - q0| < alpha, |p1 - p0| < beta and
// |q1 - q0| < beta (am1, bm1: alpha - 1 and beta - 1 in every lane).
inline __m128i edge_mask8(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i am1, __m128i bm1)
{
    __m128i m = below8(absd8(p0, q0), am1);
    m = _mm_and_si128(m, below8(absd8(p1, p0), bm1));
    return _mm_and_si128(m, below8(absd8(q1, q0), bm1));
}

// p0 and q0 moved by delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3)
// (tc 0 leaves a lane as it is). The sum is built from averages, offset so
// that it stays in a byte: 0xa1 stands for a delta of 0.
inline void p0q0_delta(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i tc)
{
    const __m128i ones = _mm_cmpeq_epi8(p0, p0), one = _mm_set1_epi8(1);
    __m128i t = _mm_avg_epu8(_mm_xor_si128(q1, ones), p1);           // (p1 - q1 + 256) >> 1
    t = _mm_avg_epu8(t, _mm_set1_epi8(3));                           // 64 + 2 + (p1 - q1) / 4
    __m128i odd = _mm_and_si128(_mm_xor_si128(p0, q0), one);
    __m128i d = _mm_avg_epu8(_mm_xor_si128(p0, ones), q0);           // (q0 - p0 + 256) >> 1
    t = _mm_adds_epu8(_mm_avg_epu8(t, odd), d);                      // delta + 0xa1
    const __m128i mid = _mm_set1_epi8(static_cast<char>(0xa1));
    __m128i down = _mm_min_epu8(_mm_subs_epu8(mid, t), tc), up = _mm_min_epu8(_mm_subs_epu8(t, mid), tc);
    p0 = _mm_adds_epu8(_mm_subs_epu8(p0, down), up);
    q0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// p1 (or q1) moved towards (p2 + ((p0 + q0 + 1) >> 1)) >> 1 by at most tc0.
inline __m128i p1_step(__m128i p1, __m128i p2, __m128i avg, __m128i tc0)
{
    __m128i t = _mm_avg_epu8(p2, avg);
    t = _mm_subs_epu8(t, _mm_and_si128(_mm_xor_si128(p2, avg), _mm_set1_epi8(1)));
    t = _mm_max_epu8(t, _mm_subs_epu8(p1, tc0));
    return _mm_min_epu8(t, _mm_adds_epu8(p1, tc0));
}

// filter_luma with strengths below 4 on sixteen lines across an edge (four
// per segment; a strength of 0 leaves its lines as they are): the samples
// p2 to q2 of each line in v[0] to v[5]; v[1] to v[4] get the filtered p1
// to q1. Byte k of tc0 is segment k's tc0.
[[gnu::always_inline]] inline void filter_luma16(__m128i* v, const uint8_t* bs, int alpha, int beta, uint32_t tc0)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i p2 = v[0], p1 = v[1], p0 = v[2], q0 = v[3], q1 = v[4], q2 = v[5];
    uint32_t bw;
    std::memcpy(&bw, bs, 4);
    __m128i on = _mm_xor_si128(_mm_cmpeq_epi8(spread4(bw), z), _mm_cmpeq_epi8(z, z));
    const __m128i am1 = _mm_set1_epi8(static_cast<char>(alpha - 1)), bm1 = _mm_set1_epi8(static_cast<char>(beta - 1));
    __m128i m = _mm_and_si128(on, edge_mask8(p1, p0, q0, q1, am1, bm1));
    __m128i ap = _mm_and_si128(m, below8(absd8(p2, p0), bm1));
    __m128i aq = _mm_and_si128(m, below8(absd8(q2, q0), bm1));
    __m128i tc0v = _mm_and_si128(spread4(tc0), m);
    __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0v, ap), aq);   // tc0 + 1 for each side within beta
    __m128i avg = _mm_avg_epu8(p0, q0);
    v[1] = p1_step(p1, p2, avg, _mm_and_si128(tc0v, ap));
    v[4] = p1_step(q1, q2, avg, _mm_and_si128(tc0v, aq));
    __m128i np0 = p0, nq0 = q0;
    p0q0_delta(p1, np0, nq0, q1, tc);
    v[2] = np0;
    v[3] = nq0;
}

// A horizontal edge at q: its sixteen columns are rows of the picture.
void filter_luma_rows16(uint8_t* q, std::ptrdiff_t s, const uint8_t* bs, int alpha, int beta, uint32_t tc0)
{
    __m128i v[6];
    for (int r = 0; r < 6; r++)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (r - 3) * s));
    filter_luma16(v, bs, alpha, beta, tc0);
    for (int r = 1; r < 5; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (r - 3) * s), v[r]);
}

// Sixteen rows of eight samples (the low halves of r[0] to r[15]) turned
// into columns: col[c] holds column c of the sixteen rows.
[[gnu::always_inline]] inline void rows_to_cols(const __m128i* r, __m128i* col)
{
    __m128i a[8], lo[4], hi[4];
    for (int k = 0; k < 8; k++)
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 4; k++) {
        lo[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);   // columns 0-3 of rows 4k..4k+3
        hi[k] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);   // columns 4-7
    }
    for (int h = 0; h < 2; h++) {
        const __m128i* x = h ? hi : lo;
        __m128i c01a = _mm_unpacklo_epi32(x[0], x[1]), c23a = _mm_unpackhi_epi32(x[0], x[1]);
        __m128i c01b = _mm_unpacklo_epi32(x[2], x[3]), c23b = _mm_unpackhi_epi32(x[2], x[3]);
        col[4 * h + 0] = _mm_unpacklo_epi64(c01a, c01b);
        col[4 * h + 1] = _mm_unpackhi_epi64(c01a, c01b);
        col[4 * h + 2] = _mm_unpacklo_epi64(c23a, c23b);
        col[4 * h + 3] = _mm_unpackhi_epi64(c23a, c23b);
    }
}

// The other way: eight columns of sixteen samples back to rows of eight,
// two rows to a register: r[4h + k] holds row 8h + 2k in its low half and
// row 8h + 2k + 1 in its high half.
[[gnu::always_inline]] inline void cols_to_rows(const __m128i* col, __m128i* r)
{
    __m128i a[4][2];
    for (int k = 0; k < 4; k++) {
        a[k][0] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);   // rows 0-7
        a[k][1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);   // rows 8-15
    }
    for (int h = 0; h < 2; h++) {
        __m128i lo03 = _mm_unpacklo_epi16(a[0][h], a[1][h]), hi03 = _mm_unpackhi_epi16(a[0][h], a[1][h]);
        __m128i lo47 = _mm_unpacklo_epi16(a[2][h], a[3][h]), hi47 = _mm_unpackhi_epi16(a[2][h], a[3][h]);
        r[4 * h + 0] = _mm_unpacklo_epi32(lo03, lo47);
        r[4 * h + 1] = _mm_unpackhi_epi32(lo03, lo47);
        r[4 * h + 2] = _mm_unpacklo_epi32(hi03, hi47);
        r[4 * h + 3] = _mm_unpackhi_epi32(hi03, hi47);
    }
}

// The two halves of v stored as eight samples each at a and b.
inline void store_halves(uint8_t* a, uint8_t* b, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v, v));
}

// The eight samples p3 to q3 of each of the sixteen rows across a vertical
// edge at q, turned into columns: col[c] holds column c of the sixteen rows.
[[gnu::always_inline]] inline void load_cols16(const uint8_t* q, std::ptrdiff_t s, __m128i* col)
{
    __m128i r[16];
    for (int i = 0; i < 16; i++)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i * s - 4));
    rows_to_cols(r, col);
}

// A vertical edge at q: the columns filtered and p1 to q1 turned back.
void filter_luma_cols16(uint8_t* q, std::ptrdiff_t s, const uint8_t* bs, int alpha, int beta, uint32_t tc0)
{
    __m128i col[8];
    load_cols16(q, s, col);
    filter_luma16(col + 1, bs, alpha, beta, tc0);
    // Back to rows: the four bytes p1 p0 q0 q1 of each row.
    __m128i t0 = _mm_unpacklo_epi8(col[2], col[3]), t1 = _mm_unpacklo_epi8(col[4], col[5]);
    __m128i t2 = _mm_unpackhi_epi8(col[2], col[3]), t3 = _mm_unpackhi_epi8(col[4], col[5]);
    __m128i rows[4] = {_mm_unpacklo_epi16(t0, t1), _mm_unpackhi_epi16(t0, t1), _mm_unpacklo_epi16(t2, t3),
                       _mm_unpackhi_epi16(t2, t3)};
    for (int k = 0; k < 4; k++) {
        uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(rows[k]));
        uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(rows[k], rows[k])));
        uint8_t* row = q + 4 * k * s - 2;
        uint32_t w[4] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(hi),
                         static_cast<uint32_t>(hi >> 32)};
        for (int i = 0; i < 4; i++)
            std::memcpy(row + i * s, &w[i], 4);
    }
}

// filter_luma with strength 4 on sixteen lines across an edge: the samples
// p3 to q3 of each line in v[0] to v[7]; v[1] to v[6] get p2 to q2.
[[gnu::always_inline]] inline void filter_luma16_strong(__m128i* v, int alpha, int beta)
{
    const __m128i z = _mm_setzero_si128();
    auto absd = [&](__m128i a, __m128i b) {
        __m128i d = _mm_sub_epi16(a, b);
        return _mm_max_epi16(d, _mm_sub_epi16(z, d));
    };
    auto pick = [](__m128i m, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); };
    const __m128i av = _mm_set1_epi16(static_cast<int16_t>(alpha)), bv = _mm_set1_epi16(static_cast<int16_t>(beta));
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    __m128i out[2][6];   // p2 ... q2 of each half, 16 bits
    for (int half = 0; half < 2; half++) {
        auto wide = [&](__m128i x) { return half ? _mm_unpackhi_epi8(x, z) : _mm_unpacklo_epi8(x, z); };
        __m128i p3 = wide(v[0]), p2 = wide(v[1]), p1 = wide(v[2]), p0 = wide(v[3]);
        __m128i q0 = wide(v[4]), q1 = wide(v[5]), q2 = wide(v[6]), q3 = wide(v[7]);
        __m128i d0 = absd(p0, q0);
        __m128i m = _mm_cmplt_epi16(d0, av);
        m = _mm_and_si128(m, _mm_cmplt_epi16(absd(p1, p0), bv));
        m = _mm_and_si128(m, _mm_cmplt_epi16(absd(q1, q0), bv));
        __m128i small = _mm_cmplt_epi16(d0, sv);
        __m128i ps = _mm_and_si128(m, _mm_and_si128(small, _mm_cmplt_epi16(absd(p2, p0), bv)));
        __m128i qs = _mm_and_si128(m, _mm_and_si128(small, _mm_cmplt_epi16(absd(q2, q0), bv)));
        __m128i pq0 = _mm_add_epi16(p0, q0);
        // p side
        __m128i sp = _mm_add_epi16(_mm_add_epi16(p2, p1), pq0);   // p2 + p1 + p0 + q0
        __m128i p0s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(sp, p1), _mm_add_epi16(pq0, q1)), four), 3);
        __m128i p1s = _mm_srai_epi16(_mm_add_epi16(sp, two), 2);
        __m128i p2s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), sp), four), 3);
        __m128i p0w = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
        // q side
        __m128i sq = _mm_add_epi16(_mm_add_epi16(q2, q1), pq0);
        __m128i q0s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(sq, q1), _mm_add_epi16(pq0, p1)), four), 3);
        __m128i q1s = _mm_srai_epi16(_mm_add_epi16(sq, two), 2);
        __m128i q2s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), sq), four), 3);
        __m128i q0w = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
        out[half][0] = pick(ps, p2s, p2);
        out[half][1] = pick(ps, p1s, p1);
        out[half][2] = pick(m, pick(ps, p0s, p0w), p0);
        out[half][3] = pick(m, pick(qs, q0s, q0w), q0);
        out[half][4] = pick(qs, q1s, q1);
        out[half][5] = pick(qs, q2s, q2);
    }
    for (int r = 0; r < 6; r++)
        v[r + 1] = _mm_packus_epi16(out[0][r], out[1][r]);
}

void filter_luma_rows16_strong(uint8_t* q, std::ptrdiff_t s, int alpha, int beta)
{
    __m128i v[8];
    for (int r = 0; r < 8; r++)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (r - 4) * s));
    filter_luma16_strong(v, alpha, beta);
    for (int r = 1; r < 7; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (r - 4) * s), v[r]);
}

void filter_luma_cols16_strong(uint8_t* q, std::ptrdiff_t s, int alpha, int beta)
{
    __m128i col[8];
    load_cols16(q, s, col);
    filter_luma16_strong(col, alpha, beta);
    // Back to rows: all eight bytes p3 to q3 of each row.
    __m128i r[8];
    cols_to_rows(col, r);
    for (int k = 0; k < 8; k++) {
        uint8_t* row = q + 2 * k * s - 4;
        store_halves(row, row + s, r[k]);
    }
}

// filter_chroma on the eight lines of both chroma components across an
// edge: p1 to q1 of each line in byte lanes, Cb's lines in the low eight,
// Cr's in the high eight; p0 and q0 come back filtered. `on` marks the
// lanes to filter, `strong` those of strength 4, tc holds tc0 + 1 in the
// others; am1 and bm1 hold alpha - 1 and beta - 1.
[[gnu::always_inline]] inline void filter_chroma16(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i on,
                                                   __m128i strong, __m128i tc, __m128i am1, __m128i bm1)
{
    __m128i m = _mm_and_si128(on, edge_mask8(p1, p0, q0, q1, am1, bm1));
    strong = _mm_and_si128(strong, m);
    __m128i np0 = p0, nq0 = q0;
    if (_mm_movemask_epi8(strong)) {
        // Strength 4: p0' = (2 * p1 + p0 + q1 + 2) >> 2, q0' likewise.
        const __m128i one = _mm_set1_epi8(1);
        auto inner = [&](__m128i x1, __m128i x0, __m128i y1) {
            __m128i t = _mm_subs_epu8(_mm_avg_epu8(x0, y1), _mm_and_si128(_mm_xor_si128(x0, y1), one));
            return _mm_avg_epu8(t, x1);
        };
        __m128i sp0 = inner(p1, p0, q1), sq0 = inner(q1, q0, p1);
        np0 = _mm_or_si128(_mm_and_si128(strong, sp0), _mm_andnot_si128(strong, p0));
        nq0 = _mm_or_si128(_mm_and_si128(strong, sq0), _mm_andnot_si128(strong, q0));
    }
    p0q0_delta(p1, np0, nq0, q1, _mm_and_si128(tc, _mm_andnot_si128(strong, m)));
    p0 = np0;
    q0 = nq0;
}

// The lane settings of a chroma edge for filter_chroma16 from its
// strengths and each component's filter settings.
struct chroma_lanes {
    __m128i on, strong, tc, am1, bm1;
};

chroma_lanes chroma_settings(const uint8_t* bs, const edge_par* const* ep)
{
    uint32_t bw;
    std::memcpy(&bw, bs, 4);
    __m128i b = spread2(bw);
    b = _mm_unpacklo_epi64(b, b);
    // Cb's lanes from ep[0], Cr's from ep[1].
    auto both = [&](const uint64_t* f0, const uint64_t* f1) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f0)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f1)));
    };
    chroma_lanes l;
    l.on = _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_setzero_si128()), both(&ep[0]->use8, &ep[1]->use8));
    l.strong = _mm_cmpeq_epi8(b, _mm_set1_epi8(4));
    l.tc = _mm_setzero_si128();
    for (int k = 0; k < 3; k++)
        l.tc = _mm_or_si128(l.tc, _mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(k + 1))),
                                                both(&ep[0]->tcc8[k], &ep[1]->tcc8[k])));
    // alpha and beta of 0 leave the component unfiltered (`on`); their
    // lanes then compare with any limit.
    l.am1 = both(&ep[0]->am1_8, &ep[1]->am1_8);
    l.bm1 = both(&ep[0]->bm1_8, &ep[1]->bm1_8);
    return l;
}

// A horizontal chroma edge at cb and cr: its eight columns are rows of the
// pictures.
void filter_chroma_rows16(uint8_t* cb, uint8_t* cr, std::ptrdiff_t s, const chroma_lanes& l)
{
    auto ld = [&](int r) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + r * s)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + r * s)));
    };
    __m128i p1 = ld(-2), p0 = ld(-1), q0 = ld(0), q1 = ld(1);
    filter_chroma16(p1, p0, q0, q1, l.on, l.strong, l.tc, l.am1, l.bm1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb - s), p0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), q0);
    _mm_storeh_pd(reinterpret_cast<double*>(cr - s), _mm_castsi128_pd(p0));
    _mm_storeh_pd(reinterpret_cast<double*>(cr), _mm_castsi128_pd(q0));
}

// The eight 16-bit lanes of v stored at q, one per row s apart.
inline void store_pairs8(uint8_t* q, std::ptrdiff_t s, __m128i v)
{
    auto put = [&](int i, int w) {
        uint16_t x = static_cast<uint16_t>(w);
        std::memcpy(q + i * s, &x, 2);
    };
    put(0, _mm_extract_epi16(v, 0));
    put(1, _mm_extract_epi16(v, 1));
    put(2, _mm_extract_epi16(v, 2));
    put(3, _mm_extract_epi16(v, 3));
    put(4, _mm_extract_epi16(v, 4));
    put(5, _mm_extract_epi16(v, 5));
    put(6, _mm_extract_epi16(v, 6));
    put(7, _mm_extract_epi16(v, 7));
}

// A vertical chroma edge at cb and cr: the four samples p1 to q1 of the
// sixteen rows (Cb's eight, then Cr's) turned into columns, and p0 and q0
// turned back.
void filter_chroma_cols16(uint8_t* cb, uint8_t* cr, std::ptrdiff_t s, const chroma_lanes& l)
{
    __m128i r[16];
    for (int i = 0; i < 8; i++) {
        int32_t w[2];
        std::memcpy(&w[0], cb + i * s - 2, 4);
        std::memcpy(&w[1], cr + i * s - 2, 4);
        r[i] = _mm_cvtsi32_si128(w[0]);
        r[i + 8] = _mm_cvtsi32_si128(w[1]);
    }
    __m128i a[8], b[4];
    for (int k = 0; k < 8; k++)
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 4; k++)
        b[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);   // columns 0-3 of rows 4k to 4k + 3
    __m128i lo01 = _mm_unpacklo_epi32(b[0], b[1]), hi01 = _mm_unpacklo_epi32(b[2], b[3]);
    __m128i lo23 = _mm_unpackhi_epi32(b[0], b[1]), hi23 = _mm_unpackhi_epi32(b[2], b[3]);
    __m128i p1 = _mm_unpacklo_epi64(lo01, hi01), p0 = _mm_unpackhi_epi64(lo01, hi01);
    __m128i q0 = _mm_unpacklo_epi64(lo23, hi23), q1 = _mm_unpackhi_epi64(lo23, hi23);
    filter_chroma16(p1, p0, q0, q1, l.on, l.strong, l.tc, l.am1, l.bm1);
    // p0 q0 of each row: Cb's eight rows, then Cr's.
    store_pairs8(cb - 1, s, _mm_unpacklo_epi8(p0, q0));
    store_pairs8(cr - 1, s, _mm_unpackhi_epi8(p0, q0));
}

// Both vertical chroma edges of a macroblock, at columns 0 and 4 of cb and
// cr, in one pass: the eight samples from two left of the first edge to two
// right of the second of each of the sixteen rows (Cb's eight, then Cr's)
// turned into columns, which hold p1 to q1 of both edges; the filtered
// columns turned back and the rows stored whole. l0 and l4 are the edges'
// lane settings, or null for an edge without work. Kept out of line: its
// sixteen rows need every vector register, and inlined into the edge loop
// they were spilled.
[[gnu::noinline]] void filter_chroma_cols_mb(uint8_t* cb, uint8_t* cr, std::ptrdiff_t s, const chroma_lanes* l0,
                                             const chroma_lanes* l4)
{
    // Row addresses as base + stride times 1, 2 or 4.
    cb -= 2;
    cr -= 2;
    uint8_t* b3 = cb + 3 * s;
    uint8_t* r3 = cr + 3 * s;
    uint8_t* rows[16] = {cb, cb + s, cb + 2 * s, b3, cb + 4 * s, b3 + 2 * s, b3 + 3 * s, b3 + 4 * s,
                         cr, cr + s, cr + 2 * s, r3, cr + 4 * s, r3 + 2 * s, r3 + 3 * s, r3 + 4 * s};
    __m128i r[16], col[8];
    for (int i = 0; i < 16; i++)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i]));
    rows_to_cols(r, col);
    if (l0)
        filter_chroma16(col[0], col[1], col[2], col[3], l0->on, l0->strong, l0->tc, l0->am1, l0->bm1);
    if (l4)
        filter_chroma16(col[4], col[5], col[6], col[7], l4->on, l4->strong, l4->tc, l4->am1, l4->bm1);
    cols_to_rows(col, r);
    for (int k = 0; k < 4; k++) {
        store_halves(rows[2 * k], rows[2 * k + 1], r[k]);
        store_halves(rows[8 + 2 * k], rows[9 + 2 * k], r[k + 4]);
    }
}
#endif

// ---- One edge of luma and chroma -------------------------------------------

// The settings of an average quantiser (0 to 51; the mask keeps anything
// else inside the table).
const edge_par* edge_params(int qpav, const edge_par* by_qp)
{
    return &by_qp[qpav & (qp_rows - 1)];
}

// The strengths of an edge's four segments in one word, a byte each.
uint32_t word(const uint8_t* bs)
{
    uint32_t w;
    std::memcpy(&w, bs, 4);
    return w;
}

// Luma across one edge of sixteen lines at q: `across` steps from p0 to q0,
// `along` from one line to the next.
void luma_edge(uint8_t* q, std::ptrdiff_t across, std::ptrdiff_t along, bool rows, const uint8_t* bs,
               const edge_par& ep)
{
    if (!ep.alpha || !ep.beta)
        return;
    uint32_t w = word(bs);
#if H264_SSE2
    if (w == 0x04040404u) {
        if (rows)
            filter_luma_rows16_strong(q, across, ep.alpha, ep.beta);
        else
            filter_luma_cols16_strong(q, along, ep.alpha, ep.beta);
        return;
    }
    if (!(w & 0x04040404u)) {
        uint32_t tc0 = tc_word(ep.tc_luma, bs);
        if (rows)
            filter_luma_rows16(q, across, bs, ep.alpha, ep.beta, tc0);
        else
            filter_luma_cols16(q, along, bs, ep.alpha, ep.beta, tc0);
        return;
    }
#else
    (void)w;
    (void)rows;
#endif
    for (int i = 0; i < 16; i++) {
        int b = bs[i >> 2];
        if (b)
            filter_luma(q + i * along, across, b, ep.alpha, ep.beta, ep.tc_luma[b]);
    }
}

// Both chroma components across one edge of eight lines at c[0] and c[1];
// ep[k] points to component k's filter settings.
void chroma_edge(uint8_t* const* c, std::ptrdiff_t across, std::ptrdiff_t along, bool rows, const uint8_t* bs,
                 const edge_par* const* ep)
{
    if (!(ep[0]->use8 | ep[1]->use8))
        return;
#if H264_SSE2
    chroma_lanes l = chroma_settings(bs, ep);
    if (rows)
        filter_chroma_rows16(c[0], c[1], across, l);
    else
        filter_chroma_cols16(c[0], c[1], along, l);
#else
    (void)rows;
    for (int k = 0; k < 2; k++) {
        if (!ep[k]->alpha || !ep[k]->beta)
            continue;
        for (int i = 0; i < 8; i++) {
            int b = bs[i >> 1];
            if (b)
                filter_chroma(c[k] + i * along, across, b, ep[k]->alpha, ep[k]->beta, ep[k]->tc_luma[b]);
        }
    }
#endif
}

// ---- Strengths of a macroblock's edges -------------------------------------

// Block pairs whose motion may give a strength other than 0, as raster
// masks of the Q blocks (bit 4 * row + column): `v` across the vertical
// edges (P to the left), `h` across the horizontal ones (P above). A pair is
// marked when its references differ in a list, one block uses a list the
// other does not, or a vector component differs by 4 or more; unmarked
// pairs have strength 0 (an unused list holds the vector 0). Marked pairs
// have strength 1 when one list is compared, and when two are, those for
// which crossed_differ holds too. Only the first
// `lists` lists are compared, and only across the edges in `edges` (bit e
// for vertical edge e, bit 4 + e for horizontal edge e); pairs across other
// edges, or across the picture's left or top border, come out unmarked.
// The vector code takes `one` and `left_one` (see outer_differs) to compare
// the outer edges alone more cheaply.
struct motion_masks {
    unsigned v, h;
};

#if H264_SSE2
// Lanes of four blocks: all ones in a block's 32 bits where the pair differs.
inline __m128i pair_differs(__m128i mq, __m128i mp, __m128i iq, __m128i ip, __m128i rq, __m128i rp)
{
    const __m128i z = _mm_setzero_si128(), ones = _mm_cmpeq_epi32(z, z);
    // Saturated differences keep their sign, so a far pair stays far.
    __m128i d = _mm_subs_epi16(mq, mp);
    __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
    far = _mm_or_si128(far, _mm_slli_epi32(far, 16));
    __m128i sign = _mm_cmplt_epi8(_mm_xor_si128(rq, rp), z);
    __m128i ref = _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi16(iq, ip), ones), _mm_unpacklo_epi8(sign, sign));
    return _mm_or_si128(far, _mm_unpacklo_epi16(ref, ref));
}

inline __m128i load4_i8(const int8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// One list's motion of four blocks in pair_differs's lanes: the column of
// four blocks at b (rows b4w apart), or the same block four times.
struct motion4 {
    __m128i mv, id, ri;
};

motion4 column4(const int16_t (*mv)[2], const int16_t* id, const int8_t* ri, int b, int b4w)
{
    int32_t m[4];
    for (int j = 0; j < 4; j++)
        std::memcpy(&m[j], mv[b + j * b4w], 4);
    uint64_t i = static_cast<uint16_t>(id[b]) | static_cast<uint64_t>(static_cast<uint16_t>(id[b + b4w])) << 16 |
                 static_cast<uint64_t>(static_cast<uint16_t>(id[b + 2 * b4w])) << 32 |
                 static_cast<uint64_t>(static_cast<uint16_t>(id[b + 3 * b4w])) << 48;
    uint32_t r = static_cast<uint8_t>(ri[b]) | static_cast<uint32_t>(static_cast<uint8_t>(ri[b + b4w])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(ri[b + 2 * b4w])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(ri[b + 3 * b4w])) << 24;
    return {_mm_setr_epi32(m[0], m[1], m[2], m[3]), _mm_cvtsi64_si128(static_cast<int64_t>(i)),
            _mm_cvtsi32_si128(static_cast<int>(r))};
}

motion4 same4(const int16_t (*mv)[2], const int16_t* id, const int8_t* ri, int b)
{
    int32_t m;
    std::memcpy(&m, mv[b], 4);
    return {_mm_set1_epi32(m), _mm_set1_epi16(id[b]), _mm_set1_epi8(ri[b])};
}

// motion_differs for the outer edges alone (edges holds no internal one;
// an outer edge in it has its neighbour). `one` and `left_one` tell that
// the macroblock's sixteen blocks, or its left neighbour's, share one
// motion: then one block stands for all.
motion_masks outer_differs(const h264_pic* p, int first, int b4w, int lists, unsigned edges, bool one,
                           bool left_one)
{
    const __m128i z = _mm_setzero_si128();
    __m128i dv = z, dh = z;
    for (int l = 0; l < lists; l++) {
        const int16_t(*mv)[2] = p->mv[l];
        const int16_t* id = p->ref_id[l];
        const int8_t* ri = p->ref_idx[l];
        motion4 q1{};
        if (one)
            q1 = same4(mv, id, ri, first);
        if (edges & 0x01) {
            motion4 q = one ? q1 : column4(mv, id, ri, first, b4w);
            motion4 left = left_one ? same4(mv, id, ri, first - 1) : column4(mv, id, ri, first - 1, b4w);
            dv = _mm_or_si128(dv, pair_differs(q.mv, left.mv, q.id, left.id, q.ri, left.ri));
        }
        if (edges & 0x10) {
            int t = first - b4w;
            motion4 q = one ? q1
                            : motion4{_mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + first)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(id + first)),
                                      load4_i8(ri + first)};
            __m128i tm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + t));
            __m128i ti = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(id + t));
            dh = _mm_or_si128(dh, pair_differs(q.mv, tm, q.id, ti, q.ri, load4_i8(ri + t)));
        }
    }
    // A differing pair has its lane's upper half all ones: lane j of dv is
    // row j's pair across the left edge, of dh column j's across the top.
    return {(static_cast<unsigned>(_mm_movemask_epi8(dv)) >> 3) & 0x1111u,
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(dh)))};
}

motion_masks motion_differs(const h264_pic* p, int first, int b4w, bool has_left, bool has_top, int lists,
                            unsigned edges, bool one, bool left_one)
{
    if (!edges)
        return {0, 0};
    if (!(edges & 0xeeu))
        return outer_differs(p, first, b4w, lists, edges, one, left_one);
    const __m128i z = _mm_setzero_si128();
    __m128i dv[4] = {z, z, z, z}, dh[4] = {z, z, z, z};
    for (int l = 0; l < lists; l++) {
        const int16_t(*mv)[2] = p->mv[l];
        const int16_t* id = p->ref_id[l];
        const int8_t* ri = p->ref_idx[l];
        // The row above: the top neighbour's bottom row at first.
        __m128i pm = z, pi = z, pr = z;
        if (has_top && (edges & 0x10)) {
            pm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + first - b4w));
            pi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(id + first - b4w));
            pr = load4_i8(ri + first - b4w);
        }
        for (int j = 0; j < 4; j++) {
            int b = first + j * b4w;
            __m128i qm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + b));
            __m128i qi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(id + b));
            __m128i qr = load4_i8(ri + b);
            if (edges & 0xf) {
                // The row one block to the left; without a left neighbour the
                // first pair compares a block with itself.
                __m128i lm, li, lr;
                if (has_left) {
                    lm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + b - 1));
                    li = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(id + b - 1));
                    lr = load4_i8(ri + b - 1);
                } else {
                    lm = _mm_or_si128(_mm_slli_si128(qm, 4), _mm_and_si128(qm, _mm_setr_epi32(-1, 0, 0, 0)));
                    li = _mm_or_si128(_mm_slli_si128(qi, 2),
                                      _mm_and_si128(qi, _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0)));
                    lr = _mm_or_si128(_mm_slli_si128(qr, 1), _mm_and_si128(qr, _mm_cvtsi32_si128(0xff)));
                }
                dv[j] = _mm_or_si128(dv[j], pair_differs(qm, lm, qi, li, qr, lr));
            }
            if ((edges & (0x10u << j)) && (j || has_top))
                dh[j] = _mm_or_si128(dh[j], pair_differs(qm, pm, qi, pi, qr, pr));
            pm = qm;
            pi = qi;
            pr = qr;
        }
    }
    auto bits = [](const __m128i* d) {
        __m128i b = _mm_packs_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
        return static_cast<unsigned>(_mm_movemask_epi8(b));
    };
    unsigned wanted_v = 0;
    for (int e = 0; e < 4; e++)
        if (edges & (1u << e))
            wanted_v |= 0x1111u << e;
    return {bits(dv) & wanted_v, bits(dh)};
}
#else
motion_masks motion_differs(const h264_pic* p, int first, int b4w, bool has_left, bool has_top, int lists,
                            unsigned edges, bool, bool)
{
    auto differs = [&](int a, int b) {
        for (int l = 0; l < lists; l++)
            if (list_differs(p, a, l, b, l))
                return true;
        return false;
    };
    motion_masks m{0, 0};
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            int b = first + j * b4w + i;
            if ((edges & (1u << i)) && (i || has_left) && differs(b - 1, b))
                m.v |= 1u << (4 * j + i);
            if ((edges & (0x10u << j)) && (j || has_top) && differs(b - b4w, b))
                m.h |= 1u << (4 * j + i);
        }
    return m;
}
#endif

// Whether the pair of blocks a and b has strength 1 from its motion in the
// first `lists` lists (as motion_differs and drop_crossed together).
bool pair_moves(const h264_pic* p, int a, int b, int lists)
{
    for (int l = 0; l < lists; l++)
        if (list_differs(p, a, l, b, l))
            return lists == 1 || crossed_differ(p, a, b);
    return false;
}

// Whether blocks a and b have the same motion, bit for bit, in the first
// `lists` lists: then their pair has strength 0 from motion. Neighbours
// that move together are the common case, decided here without
// pair_moves's comparisons.
inline bool same_motion(const h264_pic* p, int a, int b, int lists)
{
    for (int l = 0; l < lists; l++) {
        uint32_t ma, mb;
        std::memcpy(&ma, p->mv[l][a], 4);
        std::memcpy(&mb, p->mv[l][b], 4);
        if (ma != mb || p->ref_id[l][a] != p->ref_id[l][b] || (p->ref_idx[l][a] ^ p->ref_idx[l][b]) < 0)
            return false;
    }
    return true;
}

// Strengths of a macroblock's edges: [edge][segment], vertical edges (left
// to right, segments top to bottom) and horizontal ones (top to bottom,
// segments left to right). Edge 0 is the macroblock's own left or top edge.
struct mb_strengths {
    alignas(16) uint8_t v[4][4];
    alignas(16) uint8_t h[4][4];
};

// Strengths of an inter macroblock's block pairs in raster order of the Q
// blocks: 2 where either block has coefficients (bits of `nz`), else 1
// where `motion` marks the pair, else 0.
void raster_strengths(uint8_t* out, unsigned nz, unsigned motion)
{
#if H264_SSE2
    auto bytes = [](unsigned m) {
        const __m128i sel = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        const uint64_t spread = 0x0101010101010101u;
        __m128i v = _mm_set_epi64x(static_cast<int64_t>(spread * (m >> 8 & 0xff)), static_cast<int64_t>(spread * (m & 0xff)));
        return _mm_cmpeq_epi8(_mm_and_si128(v, sel), sel);
    };
    __m128i n = bytes(nz);
    __m128i r = _mm_or_si128(_mm_and_si128(n, _mm_set1_epi8(2)), _mm_andnot_si128(n, _mm_and_si128(bytes(motion), _mm_set1_epi8(1))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
#else
    for (int i = 0; i < 16; i++)
        out[i] = nz >> i & 1 ? 2 : motion >> i & 1;
#endif
}

// The pairs of `motion` (raster bits of the Q blocks, P one step of `back`
// before) whose lists match crossed cleared.
unsigned drop_crossed(const h264_pic* p, int first, int b4w, int back, unsigned motion)
{
    for (unsigned rest = motion; rest; rest &= rest - 1) {
        int i = __builtin_ctz(rest);
        int bq = first + (i >> 2) * b4w + (i & 3);
        if (!crossed_differ(p, bq, bq - back))
            motion &= ~(1u << i);
    }
    return motion;
}

// Fills s for the macroblock at (mx, my); `left` and `top` tell whether its
// outer edges are filtered. Returns the edges with work as bits: bit e for
// vertical edge e, bit 4 + e for horizontal edge e.
unsigned strengths(const h264_dec* h, int mx, int my, bool left, bool top, mb_strengths& s)
{
    int addr = my * h->mb_w + mx;
    const h264_mb& mq = h->mbs[addr];
    const h264_mb* ml = left ? &h->mbs[addr - 1] : nullptr;
    const h264_mb* mt = top ? &h->mbs[addr - h->mb_w] : nullptr;
    // Edges of an 8x8 transform's blocks only: the odd ones never count.
    unsigned inner = mq.t8x8 ? 0x44u : 0xeeu;
    if (!mq.nz) {
        // Without coefficients, only motion makes internal edges: none in a
        // macroblock that moves as one, only the middle ones in a direct B
        // macroblock whose 8x8 quarters each move as one.
        if (mq.one_motion)
            inner = 0;
        else if (mq.kind == H264_MB_B && mq.direct16 && h->act_sps && h->act_sps->direct_8x8_inference_flag)
            inner = 0x44u;
    }
    unsigned wanted = inner | (left ? 0x01u : 0) | (top ? 0x10u : 0);
    if (is_intra(mq)) {
        std::memset(&s, 3, sizeof s);
        std::memset(s.v[0], 4, 4);
        std::memset(s.h[0], 4, 4);
        return wanted;
    }
    const h264_pic* pic = h->cur;
    int b4w = h->b4_w;
    int first = my * 4 * b4w + mx * 4;
    // A P macroblock among P or intra neighbours uses list 0 alone.
    bool b = mq.kind == H264_MB_B || (ml && ml->kind == H264_MB_B) || (mt && mt->kind == H264_MB_B);
    int lists = b ? 2 : 1;
    if (!inner) {
        // The common quiet case, decided first: a macroblock that moves as
        // one without coefficients, whose filtered neighbours are inter, move
        // as one with the same motion and have no coefficients along the
        // shared edge, has no edge to filter.
        auto quiet = [&](const h264_mb* n, unsigned nz_edge, int back) {
            return !n || (!is_intra(*n) && n->one_motion && !(n->nz & nz_edge) &&
                          same_motion(pic, first, first - back, lists));
        };
        if (quiet(ml, 0x8888u, 1) && quiet(mt, 0xf000u, b4w))
            return 0;
    }
    // Outer edges with an intra neighbour have strength 4 whatever the motion,
    // internal ones of a macroblock that moves as one only strength 2 or 0.
    unsigned intra_edges = (ml && is_intra(*ml) ? 0x01u : 0) | (mt && is_intra(*mt) ? 0x10u : 0);
    unsigned motion_edges = wanted & ~(intra_edges | (mq.one_motion ? 0xeeu : 0));
    // An outer edge between two macroblocks that each move as one: one pair
    // stands for its four, with its final strength of motion.
    unsigned known_v = 0, known_h = 0;
    if (mq.one_motion) {
        if ((motion_edges & 0x01u) && ml->one_motion) {
            motion_edges &= ~0x01u;
            bool moves = !same_motion(pic, first, first - 1, lists) && pair_moves(pic, first, first - 1, lists);
            known_v = moves ? 0x1111u : 0;
        }
        if ((motion_edges & 0x10u) && mt->one_motion) {
            motion_edges &= ~0x10u;
            bool moves = !same_motion(pic, first, first - b4w, lists) && pair_moves(pic, first, first - b4w, lists);
            known_h = moves ? 0xfu : 0;
        }
    }
    motion_masks mm = motion_differs(pic, first, b4w, mx > 0, my > 0, lists, motion_edges, mq.one_motion,
                                      ml && ml->one_motion);
    // Non-zero coefficients on either side of each pair, raster bit of the
    // Q block; an intra neighbour has strength 4 regardless.
    unsigned nz = mq.nz;
    unsigned nzv = nz | ((nz << 1) & 0xeeeeu), nzh = nz | ((nz << 4) & 0xfff0u);
    if (ml && !(intra_edges & 0x01u))
        nzv |= (ml->nz >> 3) & 0x1111u;
    if (mt && !(intra_edges & 0x10u))
        nzh |= mt->nz >> 12;
    if (b) {
        // Pairs without coefficients whose lists differ straight: with two
        // lists, they may still match crossed.
        mm.v &= ~nzv;
        mm.h &= ~nzh;
        if (mm.v)
            mm.v = drop_crossed(pic, first, b4w, 1, mm.v);
        if (mm.h)
            mm.h = drop_crossed(pic, first, b4w, b4w, mm.h);
    }
    mm.v |= known_v;
    mm.h |= known_h;
    // The edges with a pair of strength above 0: raster bit 4k + e of the
    // vertical pairs is segment k of edge e, bits 4e to 4e + 3 of the
    // horizontal ones are edge e.
    unsigned sv = nzv | mm.v, sh = nzh | mm.h;
    sv |= sv >> 8;
    sv |= sv >> 4;
    sh |= sh >> 2;
    sh |= sh >> 1;
    unsigned work = wanted & ((sv & 0xfu) | (sh & 0x1u) << 4 | (sh & 0x10u) << 1 | (sh & 0x100u) >> 2 |
                              (sh & 0x1000u) >> 5 | intra_edges);
    if (!work)
        return 0;
    alignas(16) uint8_t rv[16];
    raster_strengths(rv, nzv, mm.v);
    raster_strengths(&s.h[0][0], nzh, mm.h);
    // Vertical edges: segment k of edge e is raster pair 4k + e.
#if H264_SSE2
    __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(rv));
    __m128i t = _mm_unpacklo_epi8(r, _mm_srli_si128(r, 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(&s.v[0][0]), _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8)));
#else
    for (int e = 0; e < 4; e++)
        for (int k = 0; k < 4; k++)
            s.v[e][k] = rv[4 * k + e];
#endif
    if (intra_edges & 0x01u)
        std::memset(s.v[0], 4, 4);
    if (intra_edges & 0x10u)
        std::memset(s.h[0], 4, 4);
    return work;
}

// ---- Macroblocks, rows and the picture -------------------------------------

// The edges with work of one direction (Dir 0: vertical, 1: horizontal) of
// the macroblock at addr, whose luma and chroma start at y and c; in_y and
// in_c are the settings of its own quantisers, for the internal edges.
template <int Dir>
[[gnu::always_inline]] inline void filter_dir(const h264_dec* h, int addr, unsigned edges, const uint8_t (*bs)[4],
                                              uint8_t* y, uint8_t* const* c, const edge_par* in_y,
                                              const edge_par* const* in_c, const edge_par* by_qp)
{
    const h264_pic* pic = h->cur;
    const h264_mb& mq = h->mbs[addr];
    std::ptrdiff_t ys = pic->ystride, cs = pic->cstride;
    std::ptrdiff_t across = Dir ? ys : 1, along = Dir ? 1 : ys;
    std::ptrdiff_t cacross = Dir ? cs : 1, calong = Dir ? 1 : cs;
#if H264_SSE2
    // The vertical chroma edges' settings, filtered together after the
    // loop: null for an edge without work.
    chroma_lanes cl[2];
    const chroma_lanes* cv[2] = {nullptr, nullptr};
#endif
    // The four edges' tests each at their own place in the code, where
    // each follows its own pattern, rather than one loop over the set.
#pragma GCC unroll 4
    for (int e = 0; e < 4; e++) {
        if (!(edges >> e & 1))
            continue;
        const edge_par* py = in_y;
        const edge_par* pc[2] = {in_c[0], in_c[1]};
        if (e == 0) {
            const h264_mb& mp = h->mbs[Dir ? addr - h->mb_w : addr - 1];
            py = edge_params((mp.qp + mq.qp + 1) >> 1, by_qp);
            for (int k = 0; k < 2; k++)
                pc[k] = edge_params((mp.qpc[k] + mq.qpc[k] + 1) >> 1, by_qp);
        }
        luma_edge(y + 4 * e * across, across, along, Dir, bs[e], *py);
        if (e & 1)
            continue;
#if H264_SSE2
        if (!Dir) {
            if (pc[0]->use8 | pc[1]->use8) {
                cl[e >> 1] = chroma_settings(bs[e], pc);
                cv[e >> 1] = &cl[e >> 1];
            }
            continue;
        }
#endif
        uint8_t* ce[2] = {c[0] + 2 * e * cacross, c[1] + 2 * e * cacross};
        chroma_edge(ce, cacross, calong, Dir, bs[e], pc);
    }
#if H264_SSE2
    if (!Dir) {
        // Both edges in one pass; one alone by itself, which moves less.
        if (cv[0] && cv[1])
            filter_chroma_cols_mb(c[0], c[1], cs, cv[0], cv[1]);
        else if (cv[0])
            filter_chroma_cols16(c[0], c[1], cs, *cv[0]);
        else if (cv[1])
            filter_chroma_cols16(c[0] + 4, c[1] + 4, cs, *cv[1]);
    }
#endif
}

// Filters the edges with work of the macroblock at (mx, my): vertical edges
// left to right, then horizontal ones top to bottom.
[[gnu::always_inline]] inline void filter_mb(h264_dec* h, int mx, int my, unsigned work, const mb_strengths& s,
                                             const edge_par* by_qp)
{
    const h264_pic* pic = h->cur;
    int addr = my * h->mb_w + mx;
    const h264_mb& mq = h->mbs[addr];
    std::ptrdiff_t ys = pic->ystride, cs = pic->cstride;
    uint8_t* y = pic->y + (my * 16) * ys + mx * 16;
    uint8_t* c[2] = {pic->cb + (my * 8) * cs + mx * 8, pic->cr + (my * 8) * cs + mx * 8};
    // Internal edges use the macroblock's own quantisers.
    const edge_par* in_y = edge_params(mq.qp, by_qp);
    const edge_par* in_c[2] = {edge_params(mq.qpc[0], by_qp), edge_params(mq.qpc[1], by_qp)};
    if (work & 0xfu)
        filter_dir<0>(h, addr, work & 0xfu, s.v, y, c, in_y, in_c, by_qp);
    if (work & 0xf0u)
        filter_dir<1>(h, addr, work >> 4 & 0xfu, s.h, y, c, in_y, in_c, by_qp);
}

// Whether any of a macroblock's luma and chroma quantisers reaches t. Most
// macroblocks' luma quantiser already does, so the others are rarely read.
bool qp_reaches(const h264_mb& m, int t)
{
    return m.qp >= t || m.qpc[0] >= t || m.qpc[1] >= t;
}

// Filters the macroblock rows [y0, y1) in raster order.
void deblock_rows(h264_dec* h, int y0, int y1)
{
    int nslices = h->slice_num + 1;
    // The settings by quantiser under the slice of the macroblocks at hand.
    // Kept from call to call (a picture's rows come a few at a time): the
    // offsets it was made for.
    struct settings {
        int offset_a = 0, offset_b = 0;
        bool made = false;
        edge_par by_qp[qp_rows];
    };
    static thread_local settings table;
    const edge_par* by_qp = table.by_qp;
    // Slices with filter settings; others (and undecoded macroblocks, -1)
    // are left as they are. Compared unsigned, a negative slice is above.
    unsigned known = static_cast<unsigned>(std::min(nslices, h->spar_cap));
    // Held in locals: the filters' stores of samples could otherwise change
    // them as far as the compiler knows, and they would be read again for
    // every macroblock.
    const h264_mb* mbs = h->mbs;
    const h264_slice_par* spar = h->spar;
    const int mb_w = h->mb_w;
    for (int my = y0; my < y1; my++)
        for (int mx = 0; mx < mb_w; mx++) {
            int addr = my * mb_w + mx;
            const h264_mb& m = mbs[addr];
            if (static_cast<unsigned>(m.slice) >= known)
                continue;
            const h264_slice_par& sp = spar[m.slice];
            int idc = sp.disable_deblocking_filter_idc;
            if (idc == 1)
                continue;
            const h264_mb* ml = mx > 0 ? &mbs[addr - 1] : nullptr;
            const h264_mb* mt = my > 0 ? &mbs[addr - mb_w] : nullptr;
            bool left = ml && ml->slice >= 0 && (idc != 2 || ml->slice == m.slice);
            bool top = mt && mt->slice >= 0 && (idc != 2 || mt->slice == m.slice);
            // Below an average quantiser of 16 after the offsets, alpha or
            // beta is 0 and no edge is filtered: the averages across the
            // outer edges do not exceed the larger quantiser.
            int t = 16 - std::min(sp.filter_offset_a, sp.filter_offset_b);
            if (!qp_reaches(m, t) && !(left && qp_reaches(*ml, t)) && !(top && qp_reaches(*mt, t)))
                continue;
            mb_strengths s;
            unsigned work = strengths(h, mx, my, left, top, s);
            if (!work)
                continue;
            if (!table.made || table.offset_a != sp.filter_offset_a || table.offset_b != sp.filter_offset_b) {
                edge_table(sp, table.by_qp);
                table.offset_a = sp.filter_offset_a;
                table.offset_b = sp.filter_offset_b;
                table.made = true;
            }
            filter_mb(h, mx, my, work, s, by_qp);
        }
}

// Whether every macroblock of row my has been decoded in this picture.
bool row_decoded(const h264_dec* h, int my)
{
    if ((my + 1) * h->mb_w <= h->mbs_in_order)
        return true;
    const h264_mb* m = h->mbs + static_cast<long>(my) * h->mb_w;
    for (int i = 0; i < h->mb_w; i++)
        if (m[i].slice < 0)
            return false;
    return true;
}

} // namespace

void h264_deblock_ready(h264_dec* h)
{
    if (!h->mbs || !h->cur)
        return;
    // Row y is filtered once row y + 1 is decoded too; each row is looked
    // at once.
    int y = h->deblocked_rows;
    if (y + 1 < h->mb_h && row_decoded(h, y))
        while (y + 1 < h->mb_h && row_decoded(h, y + 1))
            y++;
    if (y > h->deblocked_rows) {
        deblock_rows(h, h->deblocked_rows, y);
        h->deblocked_rows = y;
    }
}

void h264_deblock(h264_dec* h)
{
    if (!h->mbs || !h->cur)
        return;
    deblock_rows(h, h->deblocked_rows, h->mb_h);
    h->deblocked_rows = h->mb_h;
}
