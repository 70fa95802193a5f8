// The quarter-sample luma filters written once for every vector width: the
// file that includes this names the function (H264_QPEL_NAME), the table of
// its fifteen fractions (H264_QPEL_TABLE, by fy * 4 + fx), its attribute
// (H264_QPEL_ATTR: the processor it is compiled for) and the record of
// vector operations it uses (H264_QPEL_OPS), then includes it again for the
// next width; the names are undefined at the end. The record gives the 16-bit register type
// `wide`, the number of columns `cols` it holds, and load (samples widened),
// bytes (samples as they are), store, tap6, round5, hsum and centre as the
// SSE2 helpers beside the decoder's reconstruction define them.
//
// Fraction C (fy * 4 + fx), blocks whose width is a multiple of cols: the
// same values as the portable interp() (the average (x + y + 1) >> 1 is
// what _mm_avg_epu8 gives). Vertical filters keep their six rows in
// registers and load one new row per row.
template <int C>
H264_QPEL_ATTR void H264_QPEL_NAME(const uint8_t* g, int s, int w, int ht, uint8_t* dst, int ds)
{
    using V = H264_QPEL_OPS;
    using wide = V::wide;
    constexpr int fx = C & 3, fy = C >> 2;
    // Six rows of a vertical filter move down by one.
    auto slide = [](wide* rows) {
        for (int k = 0; k < 5; k++)
            rows[k] = rows[k + 1];
    };
    for (int i = 0; i < w; i += V::cols) {
        const uint8_t* p = g + i;
        uint8_t* o = dst + i;
        if constexpr (fy == 0) {
            for (int j = 0; j < ht; j++, p += s, o += ds) {
                __m128i v = V::round5(V::hsum(p));
                if constexpr (fx == 1)
                    v = _mm_avg_epu8(V::bytes(p), v);
                else if constexpr (fx == 3)
                    v = _mm_avg_epu8(v, V::bytes(p + 1));
                V::store(o, v);
            }
        } else if constexpr (fx == 0 || (fx != 2 && fy != 2)) {
            // The vertical half sample of column 0 (or 1 right of a
            // quarter), alone or averaged with the integer sample or the
            // horizontal half sample above or below.
            const uint8_t* q = p + (fx == 3 ? 1 : 0);
            wide r[6];
            for (int k = 0; k < 5; k++)
                r[k] = V::load(q + (k - 2) * s);
            for (int j = 0; j < ht; j++, p += s, q += s, o += ds) {
                r[5] = V::load(q + 3 * s);
                __m128i v = V::round5(V::tap6(r[0], r[1], r[2], r[3], r[4], r[5]));
                if constexpr (fx == 0 && fy == 1)
                    v = _mm_avg_epu8(V::bytes(p), v);
                else if constexpr (fx == 0 && fy == 3)
                    v = _mm_avg_epu8(V::bytes(p + s), v);
                else if constexpr (fx != 0)
                    v = _mm_avg_epu8(V::round5(V::hsum(fy == 3 ? p + s : p)), v);
                V::store(o, v);
                slide(r);
            }
        } else {
            // The centre half sample from six rows of horizontal sums,
            // alone or averaged with the half sample beside it.
            const uint8_t* q = p + (fx == 3 ? 1 : 0);
            wide h[6], r[6];
            for (int k = 0; k < 5; k++) {
                h[k] = V::hsum(p + (k - 2) * s);
                if constexpr (fx != 2)
                    r[k] = V::load(q + (k - 2) * s);
            }
            for (int j = 0; j < ht; j++, p += s, q += s, o += ds) {
                h[5] = V::hsum(p + 3 * s);
                __m128i v = V::centre(h[0], h[1], h[2], h[3], h[4], h[5]);
                if constexpr (fx != 2) {
                    r[5] = V::load(q + 3 * s);
                    v = _mm_avg_epu8(v, V::round5(V::tap6(r[0], r[1], r[2], r[3], r[4], r[5])));
                    slide(r);
                } else if constexpr (fy == 1) {
                    v = _mm_avg_epu8(V::round5(h[2]), v);
                } else if constexpr (fy == 3) {
                    v = _mm_avg_epu8(v, V::round5(h[3]));
                }
                V::store(o, v);
                slide(h);
            }
        }
    }
}

constexpr interp_fn H264_QPEL_TABLE[16] = {
    nullptr,
    H264_QPEL_NAME<1>,  H264_QPEL_NAME<2>,  H264_QPEL_NAME<3>,  H264_QPEL_NAME<4>,  H264_QPEL_NAME<5>,
    H264_QPEL_NAME<6>,  H264_QPEL_NAME<7>,  H264_QPEL_NAME<8>,  H264_QPEL_NAME<9>,  H264_QPEL_NAME<10>,
    H264_QPEL_NAME<11>, H264_QPEL_NAME<12>, H264_QPEL_NAME<13>, H264_QPEL_NAME<14>, H264_QPEL_NAME<15>,
};

#undef H264_QPEL_NAME
#undef H264_QPEL_TABLE
#undef H264_QPEL_ATTR
#undef H264_QPEL_OPS
