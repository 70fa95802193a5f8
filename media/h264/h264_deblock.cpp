// The in-loop deblocking filter, run over a whole finished picture.
#include "media/h264/h264_decoder_state.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "media/h264/h264_tables.h"

#include <cstdlib>
#include <cstring>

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
    return m.kind >= MB_I4 && m.kind <= MB_PCM;
}

bool mv_far(const int16_t* a, const int16_t* b)
{
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
}

// Boundary strength from motion of two inter 4x4 blocks (picture indices).
int motion_bs(const h264_pic* p, int bp, int bq)
{
    int np = (p->ref_idx[0][bp] >= 0) + (p->ref_idx[1][bp] >= 0);
    int nq = (p->ref_idx[0][bq] >= 0) + (p->ref_idx[1][bq] >= 0);
    if (np != nq)
        return 1;
    if (np == 1) {
        int lp = p->ref_idx[0][bp] >= 0 ? 0 : 1, lq = p->ref_idx[0][bq] >= 0 ? 0 : 1;
        if (p->ref_id[lp][bp] != p->ref_id[lq][bq])
            return 1;
        return mv_far(p->mv[lp][bp], p->mv[lq][bq]);
    }
    if (np == 0)
        return 0;
    int p0 = p->ref_id[0][bp], p1 = p->ref_id[1][bp], q0 = p->ref_id[0][bq], q1 = p->ref_id[1][bq];
    if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0)))
        return 1;
    bool straight = !mv_far(p->mv[0][bp], p->mv[0][bq]) && !mv_far(p->mv[1][bp], p->mv[1][bq]);
    bool crossed = !mv_far(p->mv[0][bp], p->mv[1][bq]) && !mv_far(p->mv[1][bp], p->mv[0][bq]);
    if (p0 != p1)
        return p0 == q0 ? !straight : !crossed;
    return !(straight || crossed);
}

void filter_luma(uint8_t* q, int step, int bs, int alpha, int beta, int tc0)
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

[[maybe_unused]] void filter_chroma(uint8_t* q, int step, int bs, int alpha, int beta, int tc0)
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

#ifdef __SSE2__
// filter_luma on the sixteen columns across a horizontal edge at q, with
// strengths below 4 (a strength of 0 leaves its four columns as they are):
// the same formulas in 16-bit lanes, eight columns at a time.
// The filter itself on sixteen lines across an edge: the samples p2 to q2
// of each line in v[0] to v[5]; v[1] to v[4] get the filtered p1 to q1.
void filter_luma16(__m128i* v, const int* bs, int alpha, int beta, const int* tc0)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i P2 = v[0], P1 = v[1], P0 = v[2], Q0 = v[3], Q1 = v[4], Q2 = v[5];
    auto absd = [&](__m128i a, __m128i b) {
        __m128i d = _mm_sub_epi16(a, b);
        return _mm_max_epi16(d, _mm_sub_epi16(z, d));
    };
    auto pick = [](__m128i m, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); };
    const __m128i av = _mm_set1_epi16(static_cast<int16_t>(alpha)), bv = _mm_set1_epi16(static_cast<int16_t>(beta));
    __m128i out[2][4];   // p1, p0, q0, q1 of each half, 16 bits
    for (int half = 0; half < 2; half++) {
        auto wide = [&](__m128i v) { return half ? _mm_unpackhi_epi8(v, z) : _mm_unpacklo_epi8(v, z); };
        __m128i p2 = wide(P2), p1 = wide(P1), p0 = wide(P0), q0 = wide(Q0), q1 = wide(Q1), q2 = wide(Q2);
        int g = 2 * half;
        auto lanes = [&](int a, int b) {
            return _mm_setr_epi16(static_cast<int16_t>(a), static_cast<int16_t>(a), static_cast<int16_t>(a),
                                  static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(b),
                                  static_cast<int16_t>(b), static_cast<int16_t>(b));
        };
        __m128i on = lanes(bs[g] ? -1 : 0, bs[g + 1] ? -1 : 0);
        __m128i tc0v = lanes(bs[g] ? tc0[g] : 0, bs[g + 1] ? tc0[g + 1] : 0);
        __m128i m = _mm_and_si128(on, _mm_cmplt_epi16(absd(p0, q0), av));
        m = _mm_and_si128(m, _mm_cmplt_epi16(absd(p1, p0), bv));
        m = _mm_and_si128(m, _mm_cmplt_epi16(absd(q1, q0), bv));
        __m128i apm = _mm_cmplt_epi16(absd(p2, p0), bv), aqm = _mm_cmplt_epi16(absd(q2, q0), bv);
        __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0v, apm), aqm);
        __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
        d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
        d = _mm_max_epi16(_mm_min_epi16(d, tc), _mm_sub_epi16(z, tc));
        __m128i avg = _mm_avg_epu16(p0, q0);
        __m128i neg0 = _mm_sub_epi16(z, tc0v);
        __m128i dp1 = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
        __m128i dq1 = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
        dp1 = _mm_max_epi16(_mm_min_epi16(dp1, tc0v), neg0);
        dq1 = _mm_max_epi16(_mm_min_epi16(dq1, tc0v), neg0);
        out[half][0] = pick(_mm_and_si128(m, apm), _mm_add_epi16(p1, dp1), p1);
        out[half][1] = pick(m, _mm_add_epi16(p0, d), p0);
        out[half][2] = pick(m, _mm_sub_epi16(q0, d), q0);
        out[half][3] = pick(_mm_and_si128(m, aqm), _mm_add_epi16(q1, dq1), q1);
    }
    for (int r = 0; r < 4; r++)
        v[r + 1] = _mm_packus_epi16(out[0][r], out[1][r]);
}

// A horizontal edge at q: its sixteen columns are rows of the picture.
void filter_luma_rows16(uint8_t* q, int s, const int* bs, int alpha, int beta, const int* tc0)
{
    __m128i v[6];
    for (int r = 0; r < 6; r++)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (r - 3) * s));
    filter_luma16(v, bs, alpha, beta, tc0);
    for (int r = 1; r < 5; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (r - 3) * s), v[r]);
}

// The eight samples p3 to q3 of each of the sixteen rows across a vertical
// edge at q, turned into columns: col[c] holds column c of the sixteen rows.
void load_cols16(const uint8_t* q, int s, __m128i* col)
{
    __m128i r[16], a[8], lo[4], hi[4];
    for (int i = 0; i < 16; i++)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i * s - 4));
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

// A vertical edge at q: the columns filtered and p1 to q1 turned back.
void filter_luma_cols16(uint8_t* q, int s, const int* bs, int alpha, int beta, const int* tc0)
{
    __m128i col[8];
    load_cols16(q, s, col);
    filter_luma16(col + 1, bs, alpha, beta, tc0);
    // Back to rows: the four bytes p1 p0 q0 q1 of each row.
    __m128i t0 = _mm_unpacklo_epi8(col[2], col[3]), t1 = _mm_unpacklo_epi8(col[4], col[5]);
    __m128i t2 = _mm_unpackhi_epi8(col[2], col[3]), t3 = _mm_unpackhi_epi8(col[4], col[5]);
    __m128i rows[4] = {_mm_unpacklo_epi16(t0, t1), _mm_unpackhi_epi16(t0, t1), _mm_unpacklo_epi16(t2, t3),
                       _mm_unpackhi_epi16(t2, t3)};
    for (int i = 0; i < 16; i++) {
        int32_t w;
        switch (i & 3) {
        case 0: w = _mm_cvtsi128_si32(rows[i >> 2]); break;
        case 1: w = _mm_cvtsi128_si32(_mm_srli_si128(rows[i >> 2], 4)); break;
        case 2: w = _mm_cvtsi128_si32(_mm_srli_si128(rows[i >> 2], 8)); break;
        default: w = _mm_cvtsi128_si32(_mm_srli_si128(rows[i >> 2], 12)); break;
        }
        std::memcpy(q + i * s - 2, &w, 4);
    }
}

// filter_luma with strength 4 on sixteen lines across an edge: the samples
// p3 to q3 of each line in v[0] to v[7]; v[1] to v[6] get p2 to q2.
void filter_luma16_strong(__m128i* v, int alpha, int beta)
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

void filter_luma_rows16_strong(uint8_t* q, int s, int alpha, int beta)
{
    __m128i v[8];
    for (int r = 0; r < 8; r++)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (r - 4) * s));
    filter_luma16_strong(v, alpha, beta);
    for (int r = 1; r < 7; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (r - 4) * s), v[r]);
}

void filter_luma_cols16_strong(uint8_t* q, int s, int alpha, int beta)
{
    __m128i col[8];
    load_cols16(q, s, col);
    filter_luma16_strong(col, alpha, beta);
    // Back to rows: all eight bytes p3 to q3 of each row.
    __m128i a[4][2];
    for (int k = 0; k < 4; k++) {
        a[k][0] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);   // rows 0-7
        a[k][1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);   // rows 8-15
    }
    for (int h = 0; h < 2; h++) {
        __m128i lo03 = _mm_unpacklo_epi16(a[0][h], a[1][h]), hi03 = _mm_unpackhi_epi16(a[0][h], a[1][h]);
        __m128i lo47 = _mm_unpacklo_epi16(a[2][h], a[3][h]), hi47 = _mm_unpackhi_epi16(a[2][h], a[3][h]);
        __m128i r[4] = {_mm_unpacklo_epi32(lo03, lo47), _mm_unpackhi_epi32(lo03, lo47), _mm_unpacklo_epi32(hi03, hi47),
                        _mm_unpackhi_epi32(hi03, hi47)};
        for (int k = 0; k < 4; k++) {
            uint8_t* row = q + (8 * h + 2 * k) * s - 4;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), r[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + s), _mm_srli_si128(r[k], 8));
        }
    }
}

// filter_chroma on eight lines across an edge: p1 to q1 of each line in
// 16-bit lanes; p0 and q0 come back filtered. bs and tc0 per pair of lines.
void filter_chroma8(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, const int* bs, int alpha, int beta, const int* tc0)
{
    const __m128i z = _mm_setzero_si128();
    auto absd = [&](__m128i a, __m128i b) {
        __m128i d = _mm_sub_epi16(a, b);
        return _mm_max_epi16(d, _mm_sub_epi16(z, d));
    };
    auto pick = [](__m128i m, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); };
    auto pairs = [](int a, int b, int c, int d) {
        return _mm_setr_epi16(static_cast<int16_t>(a), static_cast<int16_t>(a), static_cast<int16_t>(b),
                              static_cast<int16_t>(b), static_cast<int16_t>(c), static_cast<int16_t>(c),
                              static_cast<int16_t>(d), static_cast<int16_t>(d));
    };
    __m128i on = pairs(bs[0] ? -1 : 0, bs[1] ? -1 : 0, bs[2] ? -1 : 0, bs[3] ? -1 : 0);
    __m128i strong = pairs(bs[0] == 4 ? -1 : 0, bs[1] == 4 ? -1 : 0, bs[2] == 4 ? -1 : 0, bs[3] == 4 ? -1 : 0);
    __m128i tc = pairs(tc0[0] + 1, tc0[1] + 1, tc0[2] + 1, tc0[3] + 1);
    __m128i m = _mm_and_si128(on, _mm_cmplt_epi16(absd(p0, q0), _mm_set1_epi16(static_cast<int16_t>(alpha))));
    const __m128i bv = _mm_set1_epi16(static_cast<int16_t>(beta));
    m = _mm_and_si128(m, _mm_cmplt_epi16(absd(p1, p0), bv));
    m = _mm_and_si128(m, _mm_cmplt_epi16(absd(q1, q0), bv));
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    d = _mm_max_epi16(_mm_min_epi16(d, tc), _mm_sub_epi16(z, tc));
    const __m128i two = _mm_set1_epi16(2);
    __m128i p0s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    __m128i q0s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    __m128i np0 = pick(m, pick(strong, p0s, _mm_add_epi16(p0, d)), p0);
    __m128i nq0 = pick(m, pick(strong, q0s, _mm_sub_epi16(q0, d)), q0);
    p0 = np0;
    q0 = nq0;
}

// A horizontal chroma edge at q: its eight columns are rows of the picture.
void filter_chroma_rows8(uint8_t* q, int s, const int* bs, int alpha, int beta, const int* tc0)
{
    const __m128i z = _mm_setzero_si128();
    auto ld = [&](const uint8_t* x) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)), z); };
    __m128i p1 = ld(q - 2 * s), p0 = ld(q - s), q0 = ld(q), q1 = ld(q + s);
    filter_chroma8(p1, p0, q0, q1, bs, alpha, beta, tc0);
    __m128i out = _mm_packus_epi16(p0, q0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q - s), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_srli_si128(out, 8));
}

// A vertical chroma edge at q: the four samples p1 to q1 of its eight rows
// turned into columns, and p0 and q0 turned back.
void filter_chroma_cols8(uint8_t* q, int s, const int* bs, int alpha, int beta, const int* tc0)
{
    const __m128i z = _mm_setzero_si128();
    __m128i r[8];
    for (int i = 0; i < 8; i++) {
        int32_t w;
        std::memcpy(&w, q + i * s - 2, 4);
        r[i] = _mm_cvtsi32_si128(w);
    }
    __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
    __m128i pp = _mm_unpacklo_epi32(b0, b1);   // p1 of the eight rows, then p0
    __m128i qq = _mm_unpackhi_epi32(b0, b1);   // q0, then q1
    __m128i p1 = _mm_unpacklo_epi8(pp, z), p0 = _mm_unpackhi_epi8(pp, z);
    __m128i q0 = _mm_unpacklo_epi8(qq, z), q1 = _mm_unpackhi_epi8(qq, z);
    filter_chroma8(p1, p0, q0, q1, bs, alpha, beta, tc0);
    __m128i out = _mm_packus_epi16(p0, q0);
    alignas(16) uint8_t w[16];   // p0 q0 of each row
    _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(out, _mm_srli_si128(out, 8)));
    for (int i = 0; i < 8; i++)
        std::memcpy(q + i * s - 1, w + 2 * i, 2);
}
#endif

void edge(h264_dec* h, int addr, int dir, int e, const h264_slice_par& sp)
{
    const h264_pic* pic = h->cur;
    int mx = addr % h->mb_w, my = addr / h->mb_w;
    const h264_mb& mq = h->mbs[addr];
    const h264_mb& mp = e ? mq : h->mbs[dir ? addr - h->mb_w : addr - 1];
    int bs[4];
    bool any = false;
    for (int k = 0; k < 4; k++) {
        int qx = dir ? k : e, qy = dir ? e : k;
        int px = dir ? qx : (e ? qx - 1 : 3), py = dir ? (e ? qy - 1 : 3) : qy;
        int v;
        if (is_intra(mp) || is_intra(mq)) {
            v = e == 0 ? 4 : 3;
        } else if ((mq.nz >> (qy * 4 + qx) & 1) || (mp.nz >> (py * 4 + px) & 1)) {
            v = 2;
        } else {
            int bq = (my * 4 + qy) * h->b4_w + mx * 4 + qx;
            int pmx = dir || e ? mx : mx - 1, pmy = dir && !e ? my - 1 : my;
            int bp = (pmy * 4 + py) * h->b4_w + pmx * 4 + px;
            v = motion_bs(pic, bp, bq);
        }
        bs[k] = v;
        any = any || v;
    }
    if (!any)
        return;
    int qpav = (mp.qp + mq.qp + 1) >> 1;
    int ia = clip3(0, 51, qpav + sp.filter_offset_a), ib = clip3(0, 51, qpav + sp.filter_offset_b);
    int alpha = h264_alpha[ia], beta = h264_beta[ib];
    int ys = pic->ystride;
    if (alpha && beta) {
        uint8_t* base = pic->y + (my * 16) * ys + mx * 16;
        bool done = false;
#ifdef __SSE2__
        if (bs[0] == 4 && bs[1] == 4 && bs[2] == 4 && bs[3] == 4) {
            if (dir)
                filter_luma_rows16_strong(base + (4 * e) * ys, ys, alpha, beta);
            else
                filter_luma_cols16_strong(base + 4 * e, ys, alpha, beta);
            done = true;
        } else if (bs[0] < 4 && bs[1] < 4 && bs[2] < 4 && bs[3] < 4) {
            int tc0[4];
            for (int k = 0; k < 4; k++)
                tc0[k] = bs[k] ? h264_tc0[ia][bs[k] - 1] : 0;
            if (dir)
                filter_luma_rows16(base + (4 * e) * ys, ys, bs, alpha, beta, tc0);
            else
                filter_luma_cols16(base + 4 * e, ys, bs, alpha, beta, tc0);
            done = true;
        }
#endif
        if (!done) {
            for (int i = 0; i < 16; i++) {
                int b = bs[i >> 2];
                if (!b)
                    continue;
                uint8_t* q = dir ? base + (4 * e) * ys + i : base + i * ys + 4 * e;
                filter_luma(q, dir ? ys : 1, b, alpha, beta, b < 4 ? h264_tc0[ia][b - 1] : 0);
            }
        }
    }
    if (e & 1)
        return;
    int cs = pic->cstride;
    for (int c = 0; c < 2; c++) {
        int qpc = (mp.qpc[c] + mq.qpc[c] + 1) >> 1;
        int ca = clip3(0, 51, qpc + sp.filter_offset_a), cb = clip3(0, 51, qpc + sp.filter_offset_b);
        int calpha = h264_alpha[ca], cbeta = h264_beta[cb];
        if (!calpha || !cbeta)
            continue;
        uint8_t* base = (c ? pic->cr : pic->cb) + (my * 8) * cs + mx * 8;
#ifdef __SSE2__
        int tc0[4];
        for (int k = 0; k < 4; k++)
            tc0[k] = bs[k] && bs[k] < 4 ? h264_tc0[ca][bs[k] - 1] : 0;
        if (dir)
            filter_chroma_rows8(base + (2 * e) * cs, cs, bs, calpha, cbeta, tc0);
        else
            filter_chroma_cols8(base + 2 * e, cs, bs, calpha, cbeta, tc0);
        continue;
#endif
        for (int i = 0; i < 8; i++) {
            int b = bs[i >> 1];
            if (!b)
                continue;
            uint8_t* q = dir ? base + (2 * e) * cs + i : base + i * cs + 2 * e;
            filter_chroma(q, dir ? cs : 1, b, calpha, cbeta, b < 4 ? h264_tc0[ca][b - 1] : 0);
        }
    }
}

// True when every 4x4 block of an inter macroblock has the motion of its
// first block: its internal edges then all have strength 0 unless a block
// has coefficients.
bool uniform_motion(const h264_dec* h, int mx, int my)
{
    const h264_pic* p = h->cur;
    int first = my * 4 * h->b4_w + mx * 4;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            int b = first + j * h->b4_w + i;
            for (int l = 0; l < 2; l++)
                if (p->ref_id[l][b] != p->ref_id[l][first] || p->ref_idx[l][b] != p->ref_idx[l][first] ||
                    p->mv[l][b][0] != p->mv[l][first][0] || p->mv[l][b][1] != p->mv[l][first][1])
                    return false;
        }
    return true;
}

} // namespace

void hr_deblock(h264_dec* h)
{
    int n = h->mb_w * h->mb_h;
    int nslices = h->slice_num + 1;
    if (!h->mbs || !h->cur)
        return;
    for (int addr = 0; addr < n; addr++) {
        const h264_mb& m = h->mbs[addr];
        if (m.slice < 0 || m.slice >= nslices || m.slice >= h->spar_cap)
            continue;
        const h264_slice_par& sp = h->spar[m.slice];
        if (sp.disable_deblocking_filter_idc == 1)
            continue;
        int mx = addr % h->mb_w, my = addr / h->mb_w;
        bool left = mx > 0 && h->mbs[addr - 1].slice >= 0 &&
                    (sp.disable_deblocking_filter_idc != 2 || h->mbs[addr - 1].slice == m.slice);
        bool top = my > 0 && h->mbs[addr - h->mb_w].slice >= 0 &&
                   (sp.disable_deblocking_filter_idc != 2 || h->mbs[addr - h->mb_w].slice == m.slice);
        bool inner = is_intra(m) || m.nz || !uniform_motion(h, mx, my);
        for (int dir = 0; dir < 2; dir++) {
            for (int e = 0; e < 4; e++) {
                if (e == 0 && !(dir ? top : left))
                    continue;
                if ((m.t8x8 && (e & 1)) || (e && !inner))
                    continue;
                edge(h, addr, dir, e, sp);
            }
        }
    }
}
