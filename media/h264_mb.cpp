// Macroblock syntax: types, intra modes, reference indices and motion
// vectors with their prediction, skipped macroblocks, and the residual
// coefficients, dequantised for reconstruction.
#include "media/h264_dec.h"

#include "media/h264tab.h"

#include <cstring>
#include <initializer_list>

// Parses one CAVLC macroblock at a time from the bitstream and drives its reconstruction.
// decode_mb clears the record and coefficients, then hands over to the P or intra path;
// decode_skip builds its macroblock without reading any bits. The coded paths, apart from PCM,
// read the prediction data, then the coded block pattern, QP delta and residual, and then call the
// hr_ routines. Neighbour lookups read the records in h->mbs and the motion arrays of h->cur, so
// each block's results must be stored before the next block is parsed. A zero return means that a
// syntax element was rejected.
const uint8_t h264_zidx[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// Maps a raster index to its place in decoding order, the inverse of h264_zidx. The two tables are
// equal because the permutation undoes itself: scan block 2 is raster 4 (x 0, y 1), and scan block
// 4 is raster 2.
const uint8_t h264_zinv[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

int hr_avail(const h264_dec* h, int mb_addr)
{
    // A neighbour counts only if it was decoded earlier and in the same slice. The record's slice
    // number is stamped by clear_record, so that must run before later macroblocks look here.
    return mb_addr >= 0 && mb_addr < h->mb_addr && h->mbs[mb_addr].slice == h->slice_num;
}

// Finds the 4x4 block at (x, y), given relative to the current macroblock and possibly outside it.
// Returns its picture-wide index, or -1 if it is unavailable; *mb_addr is written only on success.
int h264_nbg(const h264_dec* h, int x, int y, int blk, int* mb_addr)
{
    int bx = h->mb_x * 4 + x, by = h->mb_y * 4 + y;
    if (bx < 0 || by < 0 || bx >= h->b4_w || by >= h->b4_h)
        return -1;
    int addr = (by >> 2) * h->mb_w + (bx >> 2);
    if (addr == h->mb_addr) {
        // Inside the current macroblock, only blocks earlier in decoding order than blk may be
        // used. With blk 2, the block at (2, 0) has scan index 4 and is refused. Passing 16
        // accepts every block of the current macroblock.
        if (h264_zinv[(y & 3) * 4 + (x & 3)] >= blk)
            return -1;
    } else if (!hr_avail(h, addr)) {
        return -1;
    }
    if (mb_addr)
        *mb_addr = addr;
    return by * h->b4_w + bx;
}

namespace {

struct nb_info {
    int avail;
    int ref;
    int mv[2];
};

// Keeps two cases apart: an unavailable block gives avail 0, while an available block that does
// not use this list gives avail 1 with ref -1. mvp and decode_skip depend on the difference.
nb_info nb_get(const h264_dec* h, int list, int x, int y, int blk)
{
    nb_info n{0, -1, {0, 0}};
    int idx = h264_nbg(h, x, y, blk, nullptr);
    if (idx < 0)
        return n;
    n.avail = 1;
    n.ref = h->cur->ref_idx[list][idx];
    if (n.ref >= 0) {
        n.mv[0] = h->cur->mv[list][idx][0];
        n.mv[1] = h->cur->mv[list][idx][1];
    }
    return n;
}

int median3(int a, int b, int c)
{
    int mx = a > b ? a : b, mn = a < b ? a : b;
    // Clamps c between the smaller and larger of a and b, which yields the median: for 3, 9, 5 the
    // result is 5.
    return c > mx ? mx : c < mn ? mn : c;
}

int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Raster index of the 4x4 block at (x, y) relative to the current
// macroblock, inside whichever macroblock holds it.
int raster_in_mb(int x, int y)
{
    // Adding 4 keeps the operands non-negative, so x and y may go down to -4. For the left
    // neighbour (-1, 2) this gives 2 * 4 + 3 = 11, the right-hand column of the macroblock beside
    // it.
    return ((y + 4) & 3) * 4 + ((x + 4) & 3);
}

} // namespace

// Predicts a motion vector from the left (A), upper (B) and upper-right (C) neighbours. Position
// and size are in 4x4 block units. Motion of earlier partitions must already be stored by
// put_motion, since they can serve as neighbours.
void mvp(h264_dec* h, int list, int ref, int x, int y, int w, int h4, int* mvx, int* mvy)
{
    int blk = h264_zinv[y * 4 + x];
    nb_info a = nb_get(h, list, x - 1, y, blk);
    nb_info b = nb_get(h, list, x, y - 1, blk);
    nb_info c = nb_get(h, list, x + w, y - 1, blk);
    // The upper-left block stands in for C when C is missing. This must precede the next test,
    // which asks whether C is still missing after the replacement.
    if (!c.avail)
        c = nb_get(h, list, x - 1, y - 1, blk);
    // With only A available, B and C copy its reference as well as its vector, so the median below
    // returns A's vector.
    if (!b.avail && !c.avail && a.avail)
        b = c = a;
    const nb_info* pick = nullptr;
    // 16x8 and 8x16 partitions first try one favoured neighbour: above for the top half, left for
    // the bottom and left halves, upper-right for the right half. If its reference differs, the
    // general rule applies.
    if (w == 4 && h4 == 2) {
        if (y == 0 && b.ref == ref)
            pick = &b;
        else if (y == 2 && a.ref == ref)
            pick = &a;
    } else if (w == 2 && h4 == 4) {
        if (x == 0 && a.ref == ref)
            pick = &a;
        else if (x == 2 && c.ref == ref)
            pick = &c;
    }
    if (!pick) {
        // Exactly one neighbour with the same reference supplies its vector directly. With none,
        // two or three matches, the median is taken of each component separately, so the result
        // may mix neighbours.
        int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
        if (matches == 1)
            pick = a.ref == ref ? &a : b.ref == ref ? &b : &c;
    }
    if (pick) {
        *mvx = pick->mv[0];
        *mvy = pick->mv[1];
    } else {
        *mvx = median3(a.mv[0], b.mv[0], c.mv[0]);
        *mvy = median3(a.mv[1], b.mv[1], c.mv[1]);
    }
}

// Fills every 4x4 cell of the partition, so later lookups can read any cell without knowing
// partition shapes. A negative ref marks the list unused and forces a zero vector, which the
// median relies on.
void put_motion(h264_dec* h, int list, int x, int y, int w, int h4, int ref, int mvx, int mvy)
{
    h264_pic* p = h->cur;
    int16_t id = -1;
    // The picture id is kept beside the index because an index has meaning only within its own
    // reference list. An out-of-range index or an empty slot stores -1.
    if (ref >= 0 && ref < 32 && h->ref_list[list][ref])
        id = static_cast<int16_t>(h->ref_list[list][ref]->id);
    for (int j = 0; j < h4; j++) {
        int base = (h->mb_y * 4 + y + j) * h->b4_w + h->mb_x * 4 + x;
        for (int i = 0; i < w; i++) {
            p->ref_idx[list][base + i] = static_cast<int8_t>(ref);
            p->ref_id[list][base + i] = ref >= 0 ? id : -1;
            p->mv[list][base + i][0] = static_cast<int16_t>(ref >= 0 ? mvx : 0);
            p->mv[list][base + i][1] = static_cast<int16_t>(ref >= 0 ? mvy : 0);
        }
    }
}

namespace {

// Predicts the coefficient count that selects the CAVLC table: the rounded-up mean of the left and
// upper counts, or the one available, or 0. Counts of 3 and 6 give 5.
int luma_nc(h264_dec* h, int blk)
{
    int x = blk & 3, y = blk >> 2, ma, mb;
    // A limit of 16 turns off the order check inside this macroblock. The left and upper blocks
    // precede the current one in decoding order, so their counts are already set.
    int ia = h264_nbg(h, x - 1, y, 16, &ma);
    int ib = h264_nbg(h, x, y - 1, 16, &mb);
    int na = ia >= 0 ? h->mbs[ma].tc[raster_in_mb(x - 1, y)] : 0;
    int nb = ib >= 0 ? h->mbs[mb].tc[raster_in_mb(x, y - 1)] : 0;
    if (ia >= 0 && ib >= 0)
        return (na + nb + 1) >> 1;
    return ia >= 0 ? na : ib >= 0 ? nb : 0;
}

// Same rule as luma_nc on the 2x2 chroma blocks of plane c. At the left edge, block k pairs with k
// + 1 of the macroblock to the left; at the top edge, with k + 2 of the one above.
int chroma_nc(h264_dec* h, int c, int k)
{
    const h264_mb& m = h->mbs[h->mb_addr];
    int kx = k & 1, ky = k >> 1;
    int na = 0, nb = 0;
    bool a = true, b = true;
    if (kx)
        na = m.tcc[c][k - 1];
    else if (h->mb_x > 0 && hr_avail(h, h->mb_addr - 1))
        na = h->mbs[h->mb_addr - 1].tcc[c][k + 1];
    else
        a = false;
    if (ky)
        nb = m.tcc[c][k - 2];
    else if (h->mb_y > 0 && hr_avail(h, h->mb_addr - h->mb_w))
        nb = h->mbs[h->mb_addr - h->mb_w].tcc[c][k + 2];
    else
        b = false;
    if (a && b)
        return (na + nb + 1) >> 1;
    return a ? na : b ? nb : 0;
}

// Scales a level by 2^(qp/6 - 4), rounding when that is a right shift. Level 3 with scale 160
// gives 480 at qp 26, and (480 + 4) >> 3 = 60 at qp 10. The 64-bit product is limited to plus or
// minus 2^22 before narrowing.
int32_t dequant4(int32_t level, int32_t scale, int qp)
{
    int64_t v = int64_t{level} * scale;
    if (qp >= 24)
        v <<= (qp / 6 - 4);
    else
        v = (v + (int64_t{1} << (3 - qp / 6))) >> (4 - qp / 6);
    return static_cast<int32_t>(v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v);
}

// The 8x8 counterpart of dequant4, with its shift centred on qp 36 instead of 24: level 3 with
// scale 160 at qp 20 gives (480 + 4) >> 3 = 60.
int32_t dequant8(int32_t level, int32_t scale, int qp)
{
    int64_t v = int64_t{level} * scale;
    if (qp >= 36)
        v <<= (qp / 6 - 6);
    else
        v = (v + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6);
    return static_cast<int32_t>(v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v);
}

int read_ipm(h264_dec* h, h264_bits* b, int x, int y)
{
    const h264_mb& cur = h->mbs[h->mb_addr];
    int blk = h264_zinv[y * 4 + x];
    int ma, mb;
    int ia = h264_nbg(h, x - 1, y, blk, &ma);
    int ib = h264_nbg(h, x, y - 1, blk, &mb);
    int pred;
    bool ci = h->act_pps->constrained_intra_pred_flag;
    // ma and mb are set only when both lookups succeed, so the index tests must stay first. The
    // comparison also relies on inter kinds being ordered from MB_P upwards.
    if (ia < 0 || ib < 0 || (ci && h->mbs[ma].kind >= MB_P) || (ci && h->mbs[mb].kind >= MB_P)) {
        pred = 2;
    } else {
        auto mode = [&](int addr, int xx, int yy) {
            const h264_mb& m = addr == h->mb_addr ? cur : h->mbs[addr];
            // An available neighbour without per-block modes, such as I16 or PCM, counts as mode 2
            // (DC).
            if (m.kind != MB_I4 && m.kind != MB_I8)
                return 2;
            return static_cast<int>(m.ipm[raster_in_mb(xx, yy)]);
        };
        int a = mode(ma, x - 1, y), bb = mode(mb, x, y - 1);
        pred = a < bb ? a : bb;
    }
    if (br_bit(b))
        return pred;
    int rem = static_cast<int>(br_bits(b, 3));
    // The predicted mode has its own flag, so the three remaining bits skip over it. With pred 4,
    // rem 3 means mode 3 and rem 4 means mode 5.
    return rem < pred ? rem : rem + 1;
}

int read_ref(h264_dec* h, h264_bits* b, int list)
{
    int n = h->num_ref_idx[list];
    if (n <= 1)
        return 0;
    // With two references the index is a single inverted bit, so a 1 bit means index 0. Larger
    // lists use Exp-Golomb, and a value outside the list returns -1.
    uint32_t v = n == 2 ? 1 - br_bit(b) : br_ue(b);
    return v < static_cast<uint32_t>(n) ? static_cast<int>(v) : -1;
}

void add_part(h264_dec* h, int x, int y, int w, int h4)
{
    // Sixteen entries cover the finest split, four quadrants of four 4x4 blocks.
    if (h->nparts < 16)
        h->parts[h->nparts++] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w),
                                 static_cast<uint8_t>(h4)};
}

void set_qps(h264_dec* h, h264_mb& m, int qp)
{
    m.qp = static_cast<int8_t>(qp);
    m.qpc[0] = static_cast<int8_t>(h264_qpc[clip3(0, 51, qp + h->act_pps->chroma_qp_index_offset)]);
    m.qpc[1] = static_cast<int8_t>(h264_qpc[clip3(0, 51, qp + h->act_pps->second_chroma_qp_index_offset)]);
}

void clear_record(h264_dec* h, h264_mb& m)
{
    std::memset(&m, 0, sizeof m);
    // Mode 2 is DC, the default for blocks whose mode is never read.
    std::memset(m.ipm, 2, sizeof m.ipm);
    m.slice = h->slice_num;
    h->nparts = 0;
}

void clear_coeffs(h264_dec* h)
{
    // c8 is not cleared here; decode_intra and decode_p clear it only when the 8x8 transform is
    // chosen.
    std::memset(h->c4, 0, sizeof h->c4);
    std::memset(h->cdc, 0, sizeof h->cdc);
    std::memset(h->cac, 0, sizeof h->cac);
    std::memset(h->dc16, 0, sizeof h->dc16);
}

void clear_motion(h264_dec* h)
{
    for (int l = 0; l < 2; l++)
        put_motion(h, l, 0, 0, 4, 4, -1, 0, 0);
}

// Residual of a CAVLC macroblock, dequantised into the coefficient buffers.
int residual_cavlc(h264_dec* h, h264_bits* b, h264_mb& m)
{
    const h264_pps* pps = h->act_pps;
    // Relies on the kind values placing the intra types up to and including MB_PCM.
    bool intra = m.kind <= MB_PCM;
    int qp = m.qp;
    int32_t tmp[16];
    if (m.kind == MB_I16) {
        // The I16 DC block is parsed whatever the coded block pattern says, using block 0's
        // neighbours. Its levels are stored unscaled, and its count goes into dc_bits rather than
        // tc, so it does not affect later table choices.
        int tc = cavlc_block(b, tmp, 16, luma_nc(h, 0));
        if (tc < 0)
            return 0;
        if (tc)
            m.dc_bits |= 1;
        for (int k = 0; k < 16; k++)
            h->dc16[h264_zz4[k]] = tmp[k];
    }
    const int32_t* ls4 = pps->ls4[intra ? 0 : 3][qp % 6];
    for (int q = 0; q < 4; q++) {
        if (!(m.cbp & (1 << q)))
            continue;
        if (m.t8x8) {
            const int32_t* ls8 = pps->ls8[intra ? 0 : 1][qp % 6];
            int total = 0;
            for (int k = 0; k < 4; k++) {
                int raster = h264_zidx[q * 4 + k];
                int tc = cavlc_block(b, tmp, 16, luma_nc(h, raster));
                if (tc < 0)
                    return 0;
                m.tc[raster] = static_cast<uint8_t>(tc);
                total += tc;
                for (int i = 0; i < 16; i++)
                    if (tmp[i]) {
                        // CAVLC splits an 8x8 block into four interleaved runs: run k holds scan
                        // positions k, k + 4, k + 8 and so on. For k = 1, i = 2, the position is
                        // scan index 9.
                        int pos = h264_zz8[4 * i + k];
                        h->c8[q][pos] = dequant8(tmp[i], ls8[pos], qp);
                    }
            }
            // One coefficient anywhere in the 8x8 transform affects all its pixels, so all four
            // 4x4 bits are set, while tc keeps the separate counts for table selection.
            if (total)
                for (int k = 0; k < 4; k++)
                    m.nz |= static_cast<uint16_t>(1 << h264_zidx[q * 4 + k]);
            continue;
        }
        for (int k = 0; k < 4; k++) {
            int raster = h264_zidx[q * 4 + k];
            int tc;
            if (m.kind == MB_I16) {
                tc = cavlc_block(b, tmp, 15, luma_nc(h, raster));
                if (tc < 0)
                    return 0;
                for (int i = 0; i < 15; i++)
                    if (tmp[i]) {
                        // The DC term was sent separately, so the 15 AC levels start at scan
                        // position 1.
                        int pos = h264_zz4[i + 1];
                        h->c4[raster][pos] = dequant4(tmp[i], ls4[pos], qp);
                    }
            } else {
                tc = cavlc_block(b, tmp, 16, luma_nc(h, raster));
                if (tc < 0)
                    return 0;
                for (int i = 0; i < 16; i++)
                    if (tmp[i]) {
                        int pos = h264_zz4[i];
                        h->c4[raster][pos] = dequant4(tmp[i], ls4[pos], qp);
                    }
            }
            m.tc[raster] = static_cast<uint8_t>(tc);
            if (tc)
                m.nz |= static_cast<uint16_t>(1 << raster);
        }
    }
    int ccbp = m.cbp >> 4;
    if (ccbp) {
        for (int c = 0; c < 2; c++) {
            // The DC blocks of both planes precede any chroma AC in the stream. The -1 selects the
            // chroma DC table, and the levels stay unscaled. Bits 2 and 4 of dc_bits mark Cb and
            // Cr.
            int tc = cavlc_block(b, h->cdc[c], 4, -1);
            if (tc < 0)
                return 0;
            if (tc)
                m.dc_bits |= static_cast<uint8_t>(2 << c);
        }
    }
    if (ccbp == 2) {
        for (int c = 0; c < 2; c++) {
            // Scaling lists 0 to 2 serve intra Y, Cb and Cr, and 3 to 5 serve inter. Each plane
            // uses its own QP, since the two chroma offsets can differ.
            const int32_t* lsc = pps->ls4[(intra ? 1 : 4) + c][m.qpc[c] % 6];
            for (int k = 0; k < 4; k++) {
                int tc = cavlc_block(b, tmp, 15, chroma_nc(h, c, k));
                if (tc < 0)
                    return 0;
                m.tcc[c][k] = static_cast<uint8_t>(tc);
                for (int i = 0; i < 15; i++)
                    if (tmp[i]) {
                        int pos = h264_zz4[i + 1];
                        h->cac[c][k][pos] = dequant4(tmp[i], lsc[pos], m.qpc[c]);
                    }
            }
        }
    }
    return 1;
}

int decode_pcm(h264_dec* h, h264_bits* b, h264_mb& m)
{
    m.kind = MB_PCM;
    m.pcm = 1;
    m.cbp = 47;
    m.dc_bits = 7;
    // PCM blocks count as having 16 coefficients when neighbours choose their CAVLC tables.
    std::memset(m.tc, 16, sizeof m.tc);
    std::memset(m.tcc, 16, sizeof m.tcc);
    m.nz = 0xffff;
    // Only the record gets QP 0. h->qp is left alone, so the next QP delta builds on the value
    // from before this macroblock.
    set_qps(h, m, 0);
    // Samples begin on a byte boundary: bit position 13 moves to 16, while 16 stays put.
    b->pos = (b->pos + 7) & ~int64_t{7};
    h264_pic* p = h->cur;
    uint8_t* y = p->y + (h->mb_y * 16) * p->ystride + h->mb_x * 16;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++)
            y[j * p->ystride + i] = static_cast<uint8_t>(br_bits(b, 8));
    for (uint8_t* plane : {p->cb, p->cr}) {
        uint8_t* c = plane + (h->mb_y * 8) * p->cstride + h->mb_x * 8;
        for (int j = 0; j < 8; j++)
            for (int i = 0; i < 8; i++)
                c[j * p->cstride + i] = static_cast<uint8_t>(br_bits(b, 8));
    }
    h->prev_qp_delta = 0;
    return 1;
}

// mb_qp_delta and the record's QPs.
int read_qp(h264_dec* h, h264_bits* b, h264_mb& m)
{
    // I16 carries a delta even with an empty pattern, because its DC block is still coded.
    if (m.cbp || m.kind == MB_I16) {
        int32_t d = br_se(b);
        if (d < -26 || d > 25)
            return 0;
        // QP wraps within 0 to 51: 50 with a delta of 5 becomes 107 % 52 = 3. Adding 52 keeps the
        // sum non-negative for the smallest delta, -26.
        h->qp = (h->qp + d + 52) % 52;
        h->prev_qp_delta = d;
    } else {
        h->prev_qp_delta = 0;
    }
    set_qps(h, m, h->qp);
    return 1;
}

int decode_intra(h264_dec* h, h264_bits* b, h264_mb& m, int type)
{
    h->cur->intra[h->mb_addr] = 1;
    clear_motion(h);
    if (type == 25)
        return decode_pcm(h, b, m);
    int i16mode = 0;
    if (type == 0) {
        if (h->act_pps->transform_8x8_mode_flag)
            m.t8x8 = static_cast<uint8_t>(br_bit(b));
        // The kind must be set before the modes are read, because read_ipm checks it when a
        // neighbour lies in this same macroblock.
        m.kind = m.t8x8 ? MB_I8 : MB_I4;
        if (m.t8x8) {
            for (int q = 0; q < 4; q++) {
                int x = (q & 1) * 2, y = (q >> 1) * 2;
                int mode = read_ipm(h, b, x, y);
                // The 8x8 mode is copied to its four 4x4 cells so that read_ipm can look up
                // neighbours the same way for both sizes.
                for (int k = 0; k < 4; k++)
                    m.ipm[(y + (k >> 1)) * 4 + x + (k & 1)] = static_cast<uint8_t>(mode);
            }
        } else {
            for (int k = 0; k < 16; k++) {
                int r = h264_zidx[k];
                m.ipm[r] = static_cast<uint8_t>(read_ipm(h, b, r & 3, r >> 2));
            }
        }
    } else {
        m.kind = MB_I16;
        i16mode = h264_mbtype_I[type][1];
        // The I16 type number implies the pattern, with chroma in bits 4 and 5 and luma in the low
        // four: chroma 2 with luma 15 gives 47.
        m.cbp = static_cast<uint8_t>((h264_mbtype_I[type][2] << 4) | h264_mbtype_I[type][3]);
    }
    uint32_t cm = br_ue(b);
    if (cm > 3)
        return 0;
    m.chroma_mode = static_cast<uint8_t>(cm);
    if (m.kind != MB_I16) {
        uint32_t code = br_ue(b);
        if (code > 47)
            return 0;
        m.cbp = h264_cbp_intra[code];
    }
    if (m.t8x8)
        std::memset(h->c8, 0, sizeof h->c8);
    if (!read_qp(h, b, m) || !residual_cavlc(h, b, m))
        return 0;
    if (m.kind == MB_I4) {
        // Blocks are rebuilt in decoding order, since each one predicts from finished pixels of
        // earlier ones.
        for (int k = 0; k < 16; k++)
            hr_intra4(h, h264_zidx[k], m.ipm[h264_zidx[k]]);
    } else if (m.kind == MB_I8) {
        for (int q = 0; q < 4; q++)
            hr_intra8(h, q, m.ipm[(q >> 1) * 8 + (q & 1) * 2]);
    } else {
        hr_intra16(h, i16mode);
        hr_residual_luma(h);
    }
    hr_intra_chroma(h, m.chroma_mode);
    hr_residual_chroma(h);
    return 1;
}

int decode_p(h264_dec* h, h264_bits* b, h264_mb& m, int type)
{
    m.kind = MB_P;
    h->cur->intra[h->mb_addr] = 0;
    put_motion(h, 1, 0, 0, 4, 4, -1, 0, 0);
    bool all8x8 = true;
    if (type < 3) {
        int np = type == 0 ? 1 : 2;
        int w = type == 2 ? 2 : 4, ht = type == 1 ? 2 : 4;
        int ref[2];
        // All reference indices come before the first vector difference in the stream, so they
        // need a loop of their own.
        for (int i = 0; i < np; i++)
            if ((ref[i] = read_ref(h, b, 0)) < 0)
                return 0;
        for (int i = 0; i < np; i++) {
            int x = type == 2 ? 2 * i : 0, y = type == 1 ? 2 * i : 0;
            int px, py;
            mvp(h, 0, ref[i], x, y, w, ht, &px, &py);
            // The horizontal difference is read first; the comma separates two declarations, which
            // are evaluated in order. Storing the vector at once lets the second partition predict
            // from the first.
            int64_t mx = int64_t{px} + br_se(b), my = int64_t{py} + br_se(b);
            put_motion(h, 0, x, y, w, ht, ref[i], static_cast<int16_t>(mx), static_cast<int16_t>(my));
            add_part(h, x, y, w, ht);
        }
    } else {
        int sub[4], ref[4];
        for (int& s : sub) {
            uint32_t v = br_ue(b);
            if (v > 3)
                return 0;
            s = static_cast<int>(v);
            all8x8 = all8x8 && s == 0;
        }
        // Type 4 sends no indices; all four quadrants use reference 0.
        for (int& r : ref)
            if ((r = type == 4 ? 0 : read_ref(h, b, 0)) < 0)
                return 0;
        for (int q = 0; q < 4; q++) {
            int qx = (q & 1) * 2, qy = (q >> 1) * 2;
            int n = h264_submb_P[sub[q]][1], w = h264_submb_P[sub[q]][3] / 4, ht = h264_submb_P[sub[q]][4] / 4;
            for (int k = 0; k < n; k++) {
                // Places sub-partition k: 8x4 steps down, 4x8 steps right and 4x4 goes in raster
                // order. For 4x4 with k = 3 the offset is (1, 1).
                int x = qx + (w == 2 ? 0 : (k & 1)), y = qy + (ht == 2 ? 0 : (w == 2 ? k : (k >> 1)));
                int px, py;
                mvp(h, 0, ref[q], x, y, w, ht, &px, &py);
                int64_t mx = int64_t{px} + br_se(b), my = int64_t{py} + br_se(b);
                put_motion(h, 0, x, y, w, ht, ref[q], static_cast<int16_t>(mx), static_cast<int16_t>(my));
                add_part(h, x, y, w, ht);
            }
        }
    }
    uint32_t code = br_ue(b);
    if (code > 47)
        return 0;
    m.cbp = h264_cbp_inter[code];
    // The 8x8 transform flag is present only if luma is coded and no quadrant is split below 8x8,
    // as such a transform would cross partition edges.
    if (h->act_pps->transform_8x8_mode_flag && (m.cbp & 15) && all8x8)
        m.t8x8 = static_cast<uint8_t>(br_bit(b));
    if (m.t8x8)
        std::memset(h->c8, 0, sizeof h->c8);
    if (!read_qp(h, b, m) || !residual_cavlc(h, b, m))
        return 0;
    hr_inter(h);
    hr_residual_luma(h);
    hr_residual_chroma(h);
    return 1;
}

} // namespace

void decode_skip(h264_dec* h)
{
    h264_mb& m = h->mbs[h->mb_addr];
    clear_record(h, m);
    clear_coeffs(h);
    m.skip = 1;
    set_qps(h, m, h->qp);
    h->cur->intra[h->mb_addr] = 0;
    h->prev_qp_delta = 0;
    m.kind = MB_P;
    nb_info a = nb_get(h, 0, -1, 0, 0);
    nb_info b = nb_get(h, 0, 0, -1, 0);
    int mx = 0, my = 0;
    // The vector stays zero if the left or upper neighbour is missing, or if either uses reference
    // 0 with a zero vector. Otherwise it is the ordinary 16x16 prediction for reference 0.
    if (a.avail && b.avail && !(a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) &&
        !(b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0))
        mvp(h, 0, 0, 0, 0, 4, 4, &mx, &my);
    put_motion(h, 0, 0, 0, 4, 4, 0, mx, my);
    put_motion(h, 1, 0, 0, 4, 4, -1, 0, 0);
    add_part(h, 0, 0, 4, 4);
    hr_inter(h);
}

int decode_mb(h264_dec* h, h264_bits* b)
{
    h264_mb& m = h->mbs[h->mb_addr];
    clear_record(h, m);
    clear_coeffs(h);
    uint32_t type = br_ue(b);
    if (h->slice_type == 0) {
        // In P slices, types 0 to 4 are inter and intra types follow with an offset of 5: type 7
        // becomes intra type 2, an I16 macroblock. Slice type 1 is rejected, and other slices use
        // the number directly.
        if (type < 5)
            return decode_p(h, b, m, static_cast<int>(type));
        type -= 5;
    } else if (h->slice_type == 1) {
        return 0;
    }
    if (type > 25)
        return 0;
    return decode_intra(h, b, m, static_cast<int>(type));
}
