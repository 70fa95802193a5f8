// Macroblock syntax: types, intra modes, reference indices and motion
// vectors with their prediction, skipped macroblocks, and the residual
// coefficients, dequantised for reconstruction.
//
// Sections:
//   Neighbours and motion vector prediction
//   Coefficient counts, syntax helpers, records
//   Direct prediction
//   Residual
//   Macroblock types: PCM, intra, inter
//   Skipped and coded macroblocks
#include "media/h264/h264_decoder_state.h"

#include "media/h264/h264_cabac.h"
#include "media/h264/h264_tables.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

// ---- Neighbours and motion vector prediction -------------------------------

const uint8_t h264_zidx[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
const uint8_t h264_zinv[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// The neighbours lie before the current macroblock in the picture, and a
// slice covers the macroblocks from its first one on without a gap, so a
// neighbour is in the current slice exactly when it is not before the
// slice's first macroblock.
void h264_nb_prepare(h264_dec* h)
{
    const int addr = h->mb_addr, first = h->first_mb, w = h->mb_w;
    const bool left = h->mb_x > 0, right = h->mb_x + 1 < w;
    int av = left && addr - 1 >= first ? H264_NB_LEFT : 0;
    av |= addr - w >= first ? H264_NB_TOP : 0;
    av |= left && addr - w - 1 >= first ? H264_NB_TOPLEFT : 0;
    av |= right && addr - w + 1 >= first ? H264_NB_TOPRIGHT : 0;
    h->nb_avail = av;
}

void h264_prefetch_motion(const h264_dec* h)
{
    if ((h->mb_x & 3) || h->mb_x + 4 >= h->mb_w)
        return;
    const h264_pic* p = h->cur;
    const int s = h->b4_w, base = h->mb_y * 4 * s + (h->mb_x + 4) * 4;
    const int lists = h->slice_type == 0 && !h->pic_has_b ? 1 : 2;
    for (int l = 0; l < lists; l++)
        for (int j = 0, idx = base; j < 4; j++, idx += s) {
            __builtin_prefetch(p->mv[l] + idx, 1);
            __builtin_prefetch(p->ref_id[l] + idx, 1);
            __builtin_prefetch(p->ref_idx[l] + idx, 1);
        }
}

// Blocks outside the macroblock lie in the one left, above, above right or
// above left (those right of or below it are not decoded yet); blocks
// inside are there when they come earlier in decoding order.
int h264_nbg(const h264_dec* h, int x, int y, int blk, int* mb_addr)
{
    int addr = h->mb_addr;
    if ((x | y) & ~3) {
        int bit;
        if (y > 3 || (x > 3 && y >= 0))
            return -1;
        if (x < 0) {
            bit = y < 0 ? H264_NB_TOPLEFT : H264_NB_LEFT;
            addr -= y < 0 ? h->mb_w + 1 : 1;
        } else if (x > 3) {
            bit = H264_NB_TOPRIGHT;
            addr -= h->mb_w - 1;
        } else {
            bit = H264_NB_TOP;
            addr -= h->mb_w;
        }
        if (!(h->nb_avail & bit))
            return -1;
    } else if (h264_zinv[y * 4 + x] >= blk) {
        return -1;
    }
    if (mb_addr)
        *mb_addr = addr;
    return (h->mb_y * 4 + y) * h->b4_w + h->mb_x * 4 + x;
}

namespace {

struct nb_info {
    int avail;
    int ref;
    int mv[2];
};

// The neighbour at 4x4 block index idx of the picture, known to be
// available.
nb_info nb_at(const h264_dec* h, int list, int idx)
{
    nb_info n{1, h->cur->ref_idx[list][idx], {0, 0}};
    if (n.ref >= 0) {
        n.mv[0] = h->cur->mv[list][idx][0];
        n.mv[1] = h->cur->mv[list][idx][1];
    }
    return n;
}

int median3(int a, int b, int c)
{
    int mx = a > b ? a : b, mn = a < b ? a : b;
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
    return ((y + 4) & 3) * 4 + ((x + 4) & 3);
}

} // namespace

namespace {

// The vector predictor from the neighbours a (left), b (above) and c
// (above right, or above left where that is missing) of a partition
// (x, y, w, h4) for the reference index ref.
void pred_from(nb_info a, nb_info b, nb_info c, int ref, int x, int y, int w, int h4, int* mvx, int* mvy)
{
    if (!b.avail && !c.avail && a.avail)
        b = c = a;
    const nb_info* pick = nullptr;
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

} // namespace

// The neighbours of the partition found directly: left and above are
// inside the macroblock or in the one left or above; above right is
// inside where it comes earlier in decoding order, in the macroblock
// above or above right on the top row, and never in the one to the right;
// above left is inside, or in the macroblock left, above or above left.
namespace {

[[gnu::always_inline]] inline void motion_pred(h264_dec* h, int list, int ref, int x, int y, int w, int h4, int* mvx,
                                               int* mvy)
{
    const int av = h->nb_avail, s = h->b4_w;
    const int idx = (h->mb_y * 4 + y) * s + h->mb_x * 4 + x;
    const nb_info none{0, -1, {0, 0}};
    nb_info a = x > 0 || (av & H264_NB_LEFT) ? nb_at(h, list, idx - 1) : none;
    nb_info b = y > 0 || (av & H264_NB_TOP) ? nb_at(h, list, idx - s) : none;
    bool c_there;
    if (x + w > 3)
        c_there = y == 0 && (av & H264_NB_TOPRIGHT);
    else if (y == 0)
        c_there = av & H264_NB_TOP;
    else
        c_there = h264_zinv[(y - 1) * 4 + x + w] < h264_zinv[y * 4 + x];
    nb_info c;
    if (c_there) {
        c = nb_at(h, list, idx - s + w);
    } else {
        bool d_there = x > 0 ? y > 0 || (av & H264_NB_TOP) : av & (y > 0 ? H264_NB_LEFT : H264_NB_TOPLEFT);
        c = d_there ? nb_at(h, list, idx - s - 1) : none;
    }
    pred_from(a, b, c, ref, x, y, w, h4, mvx, mvy);
}

} // namespace

void h264_mvp(h264_dec* h, int list, int ref, int x, int y, int w, int h4, int* mvx, int* mvy)
{
    motion_pred(h, list, ref, x, y, w, h4, mvx, mvy);
}

namespace {

// Id of the picture reference ref of the list stands for; -1 for none.
int16_t ref_id_of(const h264_dec* h, int list, int ref)
{
    if (ref >= 0 && ref < 32 && h->ref_list[list][ref])
        return static_cast<int16_t>(h->ref_list[list][ref]->id);
    return -1;
}

// Fills an area H4 blocks high and W (1, 2 or 4) wide from the block at
// base with one motion, row by row with stores of whole rows: a row holds W
// blocks of one byte of index, two of picture id and four of vector.
template <int W>
inline void fill_motion(h264_pic* p, int s, int base, int list, int h4, int ref, int16_t id, int mvx, int mvy)
{
    const int16_t mv[2] = {static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
    uint32_t mv32;
    std::memcpy(&mv32, mv, 4);
    const uint64_t mv64 = mv32 * 0x0000000100000001ull;
    const uint64_t mv_row[2] = {mv64, mv64};
    const uint64_t id64 = static_cast<uint16_t>(id) * 0x0001000100010001ull;
    const uint32_t ref32 = static_cast<uint8_t>(ref) * 0x01010101u;
    int8_t* ri = p->ref_idx[list] + base;
    int16_t* rd = p->ref_id[list] + base;
    int16_t(*mv_out)[2] = p->mv[list] + base;
    for (int j = 0; j < h4; j++, ri += s, rd += s, mv_out += s) {
        std::memcpy(ri, &ref32, W);
        std::memcpy(rd, &id64, 2 * W);
        std::memcpy(mv_out, mv_row, 4 * W);
    }
}

// The whole macroblock's motion in one list (vectors zero without a
// reference).
inline void put_mb_motion(h264_dec* h, int list, int ref, int mvx, int mvy)
{
    if (ref < 0)
        mvx = mvy = 0;
    fill_motion<4>(h->cur, h->b4_w, h->mb_y * 4 * h->b4_w + h->mb_x * 4, list, 4, ref, ref_id_of(h, list, ref), mvx,
                   mvy);
}

} // namespace

namespace {

[[gnu::always_inline]] inline void put_area(h264_dec* h, int list, int x, int y, int w, int h4, int ref, int mvx,
                                            int mvy)
{
    const int16_t id = ref_id_of(h, list, ref);
    if (ref < 0)
        mvx = mvy = 0;
    const int s = h->b4_w, base = (h->mb_y * 4 + y) * s + h->mb_x * 4 + x;
    switch (w) {
    case 4: fill_motion<4>(h->cur, s, base, list, h4, ref, id, mvx, mvy); break;
    case 2: fill_motion<2>(h->cur, s, base, list, h4, ref, id, mvx, mvy); break;
    default: fill_motion<1>(h->cur, s, base, list, h4, ref, id, mvx, mvy); break;
    }
}

} // namespace

void h264_put_motion(h264_dec* h, int list, int x, int y, int w, int h4, int ref, int mvx, int mvy)
{
    put_area(h, list, x, y, w, h4, ref, mvx, mvy);
}

// ---- Coefficient counts, syntax helpers, records ---------------------------

namespace {

// Macroblock to the left of (which 0) or above (1) the current one when
// it is available, else -1.
int mb_left_top(const h264_dec* h, int which)
{
    if (which == 0)
        return h->mb_x > 0 && h264_avail(h, h->mb_addr - 1) ? h->mb_addr - 1 : -1;
    return h->mb_y > 0 && h264_avail(h, h->mb_addr - h->mb_w) ? h->mb_addr - h->mb_w : -1;
}

// Coefficient counts of the 4x4 blocks left of and above block blk (raster),
// -1 where there is none. Blocks inside the macroblock are all decoded
// before their residual is read, so only the edges look outside.
void luma_counts(const h264_dec* h, int blk, int* na, int* nb)
{
    const h264_mb& m = h->mbs[h->mb_addr];
    int x = blk & 3, y = blk >> 2;
    if (x) {
        *na = m.tc[blk - 1];
    } else {
        int a = mb_left_top(h, 0);
        *na = a >= 0 ? h->mbs[a].tc[blk + 3] : -1;
    }
    if (y) {
        *nb = m.tc[blk - 4];
    } else {
        int t = mb_left_top(h, 1);
        *nb = t >= 0 ? h->mbs[t].tc[blk + 12] : -1;
    }
}

int luma_nc(h264_dec* h, int blk)
{
    int na, nb;
    luma_counts(h, blk, &na, &nb);
    if (na >= 0 && nb >= 0)
        return (na + nb + 1) >> 1;
    return na >= 0 ? na : nb >= 0 ? nb : 0;
}

int chroma_nc(h264_dec* h, int c, int k)
{
    const h264_mb& m = h->mbs[h->mb_addr];
    int kx = k & 1, ky = k >> 1;
    int na = 0, nb = 0;
    bool a = true, b = true;
    if (kx)
        na = m.tcc[c][k - 1];
    else if (h->mb_x > 0 && h264_avail(h, h->mb_addr - 1))
        na = h->mbs[h->mb_addr - 1].tcc[c][k + 1];
    else
        a = false;
    if (ky)
        nb = m.tcc[c][k - 2];
    else if (h->mb_y > 0 && h264_avail(h, h->mb_addr - h->mb_w))
        nb = h->mbs[h->mb_addr - h->mb_w].tcc[c][k + 2];
    else
        b = false;
    if (a && b)
        return (na + nb + 1) >> 1;
    return a ? na : b ? nb : 0;
}

bool cabac(const h264_dec* h)
{
    return h->act_pps->entropy_coding_mode_flag != 0;
}

int read_ipm(h264_dec* h, h264_bits* b, int x, int y)
{
    const h264_mb& cur = h->mbs[h->mb_addr];
    int blk = h264_zinv[y * 4 + x];
    int ma = 0, mb = 0;
    int ia = h264_nbg(h, x - 1, y, blk, &ma);
    int ib = h264_nbg(h, x, y - 1, blk, &mb);
    int pred;
    bool ci = h->act_pps->constrained_intra_pred_flag;
    if (ia < 0 || ib < 0 || (ci && h->mbs[ma].kind >= H264_MB_P) || (ci && h->mbs[mb].kind >= H264_MB_P)) {
        pred = 2;
    } else {
        auto mode = [&](int addr, int xx, int yy) {
            const h264_mb& m = addr == h->mb_addr ? cur : h->mbs[addr];
            if (m.kind != H264_MB_I4 && m.kind != H264_MB_I8)
                return 2;
            return static_cast<int>(m.ipm[raster_in_mb(xx, yy)]);
        };
        int a = mode(ma, x - 1, y), bb = mode(mb, x, y - 1);
        pred = a < bb ? a : bb;
    }
    if (cabac(h))
        return h264_cab_ipm(h, pred);
    if (h264_br_bit(b))
        return pred;
    int rem = static_cast<int>(h264_br_bits(b, 3));
    return rem < pred ? rem : rem + 1;
}

// ref_idx of the partition at (x, y); -1 when out of range.
int read_ref(h264_dec* h, h264_bits* b, int list, int x, int y)
{
    int n = h->num_ref_idx[list];
    if (n <= 1)
        return 0;
    if (cabac(h))
        return h264_cab_ref(h, list, x, y);
    uint32_t v = n == 2 ? 1 - h264_br_bit(b) : h264_br_ue(b);
    return v < static_cast<uint32_t>(n) ? static_cast<int>(v) : -1;
}

void set_qps(h264_dec* h, h264_mb& m, int qp)
{
    m.qp = static_cast<int8_t>(qp);
    m.qpc[0] = static_cast<int8_t>(h264_qpc[clip3(0, 51, qp + h->act_pps->chroma_qp_index_offset)]);
    m.qpc[1] = static_cast<int8_t>(h264_qpc[clip3(0, 51, qp + h->act_pps->second_chroma_qp_index_offset)]);
}

// A cleared record: all zeros but the intra modes (DC). Copied whole, it
// compiles to a few vector stores, where a memset of the record's odd size
// becomes a slow string store.
constexpr h264_mb make_blank_mb()
{
    h264_mb m{};
    for (uint8_t& mode : m.ipm)
        mode = 2;
    return m;
}
constexpr h264_mb blank_mb = make_blank_mb();

void clear_record(h264_dec* h, h264_mb& m)
{
    std::memcpy(&m, &blank_mb, sizeof m);
    m.slice = h->slice_num;
    h->mbs_in_order += h->mb_addr == h->mbs_in_order;
}

// Zeroes the coefficient blocks the last macroblock wrote.
void clear_coeffs(h264_dec* h)
{
    uint32_t d = h->coef_dirty;
    if (!d)
        return;
    for (uint32_t m = d & 0xffff; m; m &= m - 1)
        std::memset(h->c4[__builtin_ctz(m)], 0, sizeof h->c4[0]);
    for (uint32_t m = (d >> H264_COEF_C8) & 15; m; m &= m - 1)
        std::memset(h->c8[__builtin_ctz(m)], 0, sizeof h->c8[0]);
    for (uint32_t m = (d >> H264_COEF_CAC) & 255; m; m &= m - 1) {
        int k = __builtin_ctz(m);
        std::memset(h->cac[k >> 2][k & 3], 0, sizeof h->cac[0][0]);
    }
    if (d >> H264_COEF_CDC & 1)
        std::memset(h->cdc, 0, sizeof h->cdc);
    if (d >> H264_COEF_DC16 & 1)
        std::memset(h->dc16, 0, sizeof h->dc16);
    h->coef_dirty = h->coef_ac = 0;
}

void clear_motion(h264_dec* h)
{
    for (int l = 0; l < 2; l++)
        put_mb_motion(h, l, -1, 0, 0);
}

} // namespace

// P macroblocks leave list 1 as it was until a B slice starts in their
// picture: only deblocking beside a B macroblock reads it (their list 0
// always has a reference, so direct prediction from the picture never
// does).
void h264_note_slice_lists(h264_dec* h)
{
    if (h->slice_type == 0 && !h->pic_has_b) {
        h->pic_l1_unset = 1;
    } else if (h->slice_type == 1 && !h->pic_has_b) {
        h->pic_has_b = 1;
        if (h->pic_l1_unset) {
            const int n = h->mb_w * h->mb_h, s = h->b4_w;
            for (int addr = 0; addr < n; addr++)
                if (h->mbs[addr].slice >= 0 && h->mbs[addr].kind == H264_MB_P)
                    fill_motion<4>(h->cur, s, (addr / h->mb_w) * 4 * s + (addr % h->mb_w) * 4, 1, 4, -1, -1, 0, 0);
        }
        h->pic_l1_unset = 0;
    }
}

namespace {

// ---- Direct prediction -------------------------------------------------------

struct col_block {
    int ref_idx;  // in the co-located picture's own list; -1 for intra or none
    int ref_id;
    int mv[2];
};

col_block colocated(const h264_dec* h, int bx, int by)
{
    col_block c{-1, -1, {0, 0}};
    const h264_pic* col = h->ref_list[1][0];
    if (!col || !col->intra || col->intra[h->mb_addr])
        return c;
    int idx = (h->mb_y * 4 + by) * h->b4_w + h->mb_x * 4 + bx;
    int l = col->ref_idx[0][idx] >= 0 ? 0 : col->ref_idx[1][idx] >= 0 ? 1 : -1;
    if (l < 0)
        return c;
    c.ref_idx = col->ref_idx[l][idx];
    c.ref_id = col->ref_id[l][idx];
    c.mv[0] = col->mv[l][idx][0];
    c.mv[1] = col->mv[l][idx][1];
    return c;
}

struct spatial_state {
    int ref[2];
    int mv[2][2];
    bool zero;
};

// References and vector predictors of spatial direct prediction, from the
// neighbours of the whole macroblock: left, above, above right (or above
// left where that is missing), found once for both lists. The smallest
// non-negative reference of the three is their minimum as unsigned
// numbers (a missing one, -1, is the largest); a neighbour that is missing
// or does not use the list has the vector zero.
spatial_state spatial_prep(h264_dec* h)
{
    spatial_state s{};
    const int w4 = h->b4_w, av = h->nb_avail;
    const int base = h->mb_y * 4 * w4 + h->mb_x * 4;
    const bool has[3] = {(av & H264_NB_LEFT) != 0, (av & H264_NB_TOP) != 0,
                         (av & (H264_NB_TOPRIGHT | H264_NB_TOPLEFT)) != 0};
    const int at[3] = {base - 1, base - w4, av & H264_NB_TOPRIGHT ? base - w4 + 4 : base - w4 - 1};
    const h264_pic* cur = h->cur;
    int ref[2][3];
    for (int l = 0; l < 2; l++) {
        for (int k = 0; k < 3; k++)
            ref[l][k] = has[k] ? cur->ref_idx[l][at[k]] : -1;
        uint32_t m = static_cast<uint32_t>(ref[l][0]);
        m = std::min(m, static_cast<uint32_t>(ref[l][1]));
        m = std::min(m, static_cast<uint32_t>(ref[l][2]));
        s.ref[l] = static_cast<int>(m);
    }
    if (s.ref[0] < 0 && s.ref[1] < 0) {
        s.ref[0] = s.ref[1] = 0;
        s.zero = true;
        return s;
    }
    for (int l = 0; l < 2; l++) {
        const int r = s.ref[l];
        if (r < 0)
            continue;
        // With neither above nor above right there, the left one stands
        // for all three (a reference was found, so it is there).
        if (!has[1] && !has[2]) {
            s.mv[l][0] = cur->mv[l][at[0]][0];
            s.mv[l][1] = cur->mv[l][at[0]][1];
            continue;
        }
        int mv[3][2];
        for (int k = 0; k < 3; k++) {
            bool used = ref[l][k] >= 0;
            mv[k][0] = used ? cur->mv[l][at[k]][0] : 0;
            mv[k][1] = used ? cur->mv[l][at[k]][1] : 0;
        }
        const int matches = (ref[l][0] == r) + (ref[l][1] == r) + (ref[l][2] == r);
        if (matches == 1) {
            const int k = ref[l][0] == r ? 0 : ref[l][1] == r ? 1 : 2;
            s.mv[l][0] = mv[k][0];
            s.mv[l][1] = mv[k][1];
        } else {
            s.mv[l][0] = median3(mv[0][0], mv[1][0], mv[2][0]);
            s.mv[l][1] = median3(mv[0][1], mv[1][1], mv[2][1]);
        }
    }
    return s;
}

// References and vectors of one direct unit, both lists.
struct direct_motion {
    int ref[2];
    int16_t mv[2][2];
    bool operator==(const direct_motion&) const = default;
};

// The motion of a direct unit whose co-located block is at (cx, cy). In
// spatial mode the co-located block matters only where a list uses
// reference 0 with a vector of its own.
direct_motion direct_motion_of(const h264_dec* h, const spatial_state& sp, int cx, int cy)
{
    direct_motion d{};
    if (h->direct_spatial) {
        bool col_zero = false;
        if (!sp.zero && (sp.ref[0] == 0 || sp.ref[1] == 0)) {
            col_block col = colocated(h, cx, cy);
            const h264_pic* l1 = h->ref_list[1][0];
            col_zero = l1 && l1->ref == 1 && col.ref_idx == 0 && col.mv[0] >= -1 && col.mv[0] <= 1 &&
                       col.mv[1] >= -1 && col.mv[1] <= 1;
        }
        for (int l = 0; l < 2; l++) {
            int r = sp.ref[l];
            int mx = sp.zero ? 0 : sp.mv[l][0], my = sp.zero ? 0 : sp.mv[l][1];
            if (r == 0 && col_zero)
                mx = my = 0;
            d.ref[l] = r;
            d.mv[l][0] = static_cast<int16_t>(mx);
            d.mv[l][1] = static_cast<int16_t>(my);
        }
        return d;
    }
    col_block col = colocated(h, cx, cy);
    int r0 = 0;
    if (col.ref_idx >= 0)
        for (int i = 0; i < h->num_ref_idx[0] && i < 32; i++)
            if (h->ref_list[0][i] && h->ref_list[0][i]->id == col.ref_id) {
                r0 = i;
                break;
            }
    int dsf = h->dist_scale[r0];
    for (int k = 0; k < 2; k++) {
        int m0, m1;
        if (dsf == 9999) {
            m0 = col.mv[k];
            m1 = 0;
        } else {
            m0 = static_cast<int>((int64_t{dsf} * col.mv[k] + 128) >> 8);
            m1 = m0 - col.mv[k];
        }
        d.mv[0][k] = static_cast<int16_t>(m0);
        d.mv[1][k] = static_cast<int16_t>(m1);
    }
    d.ref[0] = r0;
    d.ref[1] = 0;
    return d;
}

void put_direct(h264_dec* h, const direct_motion& d, int x, int y, int w, int h4)
{
    for (int l = 0; l < 2; l++)
        h264_put_motion(h, l, x, y, w, h4, d.ref[l], d.mv[l][0], d.mv[l][1]);
}

void direct_block(h264_dec* h, const spatial_state& sp, int q)
{
    int qx = (q & 1) * 2, qy = (q >> 1) * 2;
    if (h->act_sps->direct_8x8_inference_flag) {
        put_direct(h, direct_motion_of(h, sp, (q & 1) * 3, (q >> 1) * 3), qx, qy, 2, 2);
        return;
    }
    for (int k = 0; k < 4; k++) {
        int x = qx + (k & 1), y = qy + (k >> 1);
        put_direct(h, direct_motion_of(h, sp, x, y), x, y, 1, 1);
    }
}

// A direct macroblock: with 8x8 inference its four quarters, written at
// once where all four move alike. True when the whole macroblock was
// written with one motion.
bool direct_mb(h264_dec* h)
{
    spatial_state sp{};
    if (h->direct_spatial)
        sp = spatial_prep(h);
    if (h->direct_spatial && h->act_sps->direct_8x8_inference_flag) {
        // The quarters differ only in which of them have a co-located
        // corner block lying still, and only where a list uses reference 0
        // with a vector of its own that is not zero already.
        bool moves = false;
        for (int l = 0; l < 2; l++)
            moves = moves || (sp.ref[l] == 0 && (sp.mv[l][0] | sp.mv[l][1]) != 0);
        int still = 0;
        const h264_pic* col = h->ref_list[1][0];
        if (!sp.zero && moves && col && col->ref == 1 && col->intra && !col->intra[h->mb_addr]) {
            // A corner block lies still when the list it uses (list 0 where
            // that has a reference) has reference 0 and a vector of at most
            // one quarter sample in each direction.
            const int w4 = h->b4_w, base = h->mb_y * 4 * w4 + h->mb_x * 4;
            for (int q = 0; q < 4; q++) {
                const int idx = base + (q >> 1) * 3 * w4 + (q & 1) * 3;
                const int r0 = col->ref_idx[0][idx];
                const int l = r0 >= 0 ? 0 : 1;
                if ((l ? col->ref_idx[1][idx] : r0) != 0)
                    continue;
                const int16_t* mv = col->mv[l][idx];
                if (static_cast<uint16_t>(mv[0] + 1) <= 2 && static_cast<uint16_t>(mv[1] + 1) <= 2)
                    still |= 1 << q;
            }
        }
        auto zero = [&](int l, bool at_rest) { return sp.zero || (at_rest && sp.ref[l] == 0); };
        if (still == 0 || still == 15) {
            for (int l = 0; l < 2; l++) {
                bool z = zero(l, still != 0);
                put_mb_motion(h, l, sp.ref[l], z ? 0 : sp.mv[l][0], z ? 0 : sp.mv[l][1]);
            }
            return true;
        }
        auto put = [&](int x, int y, int w, bool at_rest) {
            for (int l = 0; l < 2; l++) {
                bool z = zero(l, at_rest);
                h264_put_motion(h, l, x, y, w, w, sp.ref[l], z ? 0 : sp.mv[l][0], z ? 0 : sp.mv[l][1]);
            }
        };
        for (int q = 0; q < 4; q++)
            put((q & 1) * 2, (q >> 1) * 2, 2, still >> q & 1);
        return false;
    }
    if (h->act_sps->direct_8x8_inference_flag) {
        direct_motion d[4];
        for (int q = 0; q < 4; q++)
            d[q] = direct_motion_of(h, sp, (q & 1) * 3, (q >> 1) * 3);
        if (d[0] == d[1] && d[0] == d[2] && d[0] == d[3]) {
            for (int l = 0; l < 2; l++)
                put_mb_motion(h, l, d[0].ref[l], d[0].mv[l][0], d[0].mv[l][1]);
            return true;
        }
        for (int q = 0; q < 4; q++)
            put_direct(h, d[q], (q & 1) * 2, (q >> 1) * 2, 2, 2);
        return false;
    }
    for (int q = 0; q < 4; q++)
        direct_block(h, sp, q);
    return false;
}

// ---- Residual ----------------------------------------------------------------

void keep_mvd(h264_mb& m, int list, int x, int y, int w, int h4, int64_t dx, int64_t dy)
{
    uint8_t ax = static_cast<uint8_t>(dx < -70 || dx > 70 ? 70 : (dx < 0 ? -dx : dx));
    uint8_t ay = static_cast<uint8_t>(dy < -70 || dy > 70 ? 70 : (dy < 0 ? -dy : dy));
    // A row of the area at once: w pairs of bytes.
    const uint64_t row = (ax | uint64_t{ay} << 8) * 0x0001000100010001ull;
    for (int j = 0; j < h4; j++) {
        uint8_t* out = m.mvd[list][(y + j) * 4 + x];
        switch (w) {
        case 4: std::memcpy(out, &row, 8); break;
        case 2: std::memcpy(out, &row, 4); break;
        default: std::memcpy(out, &row, 2); break;
        }
    }
}

// Reads one block (CAVLC or CABAC): its non-zero levels and their scan
// positions; the count or -1.
int read_block(h264_dec* h, h264_bits* b, int cat, int cbf_inc, int nc, int32_t* level, uint8_t* pos, int max)
{
    if (cabac(h))
        return h264_cab_block(h, cat, cbf_inc, level, pos, max);
    return h264_cavlc_block(b, level, pos, max, nc);
}

int residual(h264_dec* h, h264_bits* b, h264_mb& m)
{
    const h264_pps* pps = h->act_pps;
    bool cab = cabac(h);
    bool intra = m.kind <= H264_MB_PCM;
    int qp = m.qp;
    int32_t level[64];
    uint8_t pos[64];
    h264_cbf cbf{};
    if (cab)
        cbf = h264_cbf_prepare(h);
    if (m.kind == H264_MB_I16) {
        int tc = read_block(h, b, 0, cab ? h264_cbf_dc(cbf, 0) : 0, cab ? 0 : luma_nc(h, 0), level, pos, 16);
        if (tc < 0)
            return 0;
        if (tc) {
            m.dc_bits |= 1;
            h->coef_dirty |= 1u << H264_COEF_DC16;
        }
        for (int k = 0; k < tc; k++)
            h->dc16[h264_zz4[pos[k]]] = level[k];
    }
    const int32_t* ls4 = pps->ls4[intra ? 0 : 3][qp % 6];
    const int32_t* ls8 = pps->ls8[intra ? 0 : 1][qp % 6];
    const h264_dequant dq4(qp, 4), dq8(qp, 6);
    for (int q = 0; q < 4; q++) {
        if (!(m.cbp & (1 << q)))
            continue;
        if (m.t8x8) {
            int total = 0;
            if (cab) {
                total = h264_cab_block_dq(h, 5, 0, pos, 64, {h->c8[q], h264_zz8, ls8, dq8});
                if (total < 0)
                    return 0;
                // The quarter's four counts: two pairs, one row apart.
                const uint16_t pair = static_cast<uint16_t>(total * 0x0101);
                uint8_t* tc = m.tc + (q & 1) * 2 + (q >> 1) * 8;
                std::memcpy(tc, &pair, 2);
                std::memcpy(tc + 4, &pair, 2);
            } else {
                for (int k = 0; k < 4; k++) {
                    int raster = h264_zidx[q * 4 + k];
                    int tc = h264_cavlc_block(b, level, pos, 16, luma_nc(h, raster));
                    if (tc < 0)
                        return 0;
                    m.tc[raster] = static_cast<uint8_t>(tc);
                    total += tc;
                    for (int i = 0; i < tc; i++) {
                        int p = h264_zz8[4 * pos[i] + k];
                        h->c8[q][p] = dq8(level[i], ls8[p]);
                    }
                }
            }
            // The whole 8x8 block counts as coded for the deblocking filter.
            if (total) {
                m.nz |= static_cast<uint16_t>(0x33 << ((q & 1) * 2 + (q >> 1) * 8));
                h->coef_dirty |= 1u << (H264_COEF_C8 + q);
                // A lone coefficient at the first position leaves it
                // non-zero only there.
                if (total > 1 || h->c8[q][0] == 0)
                    h->coef_ac |= 1u << (H264_COEF_C8 + q);
            }
            continue;
        }
        bool ac = m.kind == H264_MB_I16;
        for (int k = 0; k < 4; k++) {
            int raster = h264_zidx[q * 4 + k];
            int tc;
            if (cab) {
                tc = h264_cab_block_dq(h, ac ? 1 : 2, h264_cbf_luma(cbf, raster), pos, ac ? 15 : 16,
                                       {h->c4[raster], h264_zz4 + ac, ls4, dq4});
            } else {
                tc = h264_cavlc_block(b, level, pos, ac ? 15 : 16, luma_nc(h, raster));
                for (int i = 0; i < tc; i++) {
                    int p = h264_zz4[pos[i] + ac];
                    h->c4[raster][p] = dq4(level[i], ls4[p]);
                }
            }
            if (tc < 0)
                return 0;
            m.tc[raster] = static_cast<uint8_t>(tc);
            if (cab)
                h264_cbf_luma_set(cbf, raster, tc != 0);
            if (tc) {
                m.nz |= static_cast<uint16_t>(1 << raster);
                h->coef_dirty |= 1u << raster;
                if (tc > 1 || pos[0] + ac)
                    h->coef_ac |= 1u << raster;
            }
        }
    }
    int ccbp = m.cbp >> 4;
    if (ccbp) {
        for (int c = 0; c < 2; c++) {
            int tc = read_block(h, b, 3, cab ? h264_cbf_dc(cbf, 1 + c) : 0, -1, level, pos, 4);
            if (tc < 0)
                return 0;
            if (tc) {
                m.dc_bits |= static_cast<uint8_t>(2 << c);
                h->coef_dirty |= 1u << H264_COEF_CDC;
            }
            for (int k = 0; k < tc; k++)
                h->cdc[c][pos[k]] = level[k];
        }
    }
    if (ccbp == 2) {
        for (int c = 0; c < 2; c++) {
            const int32_t* lsc = pps->ls4[(intra ? 1 : 4) + c][m.qpc[c] % 6];
            const h264_dequant dqc(m.qpc[c], 4);
            for (int k = 0; k < 4; k++) {
                int tc;
                if (cab) {
                    tc = h264_cab_block_dq(h, 4, h264_cbf_chroma(cbf, c, k), pos, 15,
                                           {h->cac[c][k], h264_zz4 + 1, lsc, dqc});
                } else {
                    tc = h264_cavlc_block(b, level, pos, 15, chroma_nc(h, c, k));
                    for (int i = 0; i < tc; i++) {
                        int p = h264_zz4[pos[i] + 1];
                        h->cac[c][k][p] = dqc(level[i], lsc[p]);
                    }
                }
                if (tc < 0)
                    return 0;
                m.tcc[c][k] = static_cast<uint8_t>(tc);
                if (cab)
                    h264_cbf_chroma_set(cbf, c, k, tc != 0);
                if (tc) {
                    h->coef_dirty |= 1u << (H264_COEF_CAC + 4 * c + k);
                    h->coef_ac |= 1u << (H264_COEF_CAC + 4 * c + k);
                }
            }
        }
    }
    return 1;
}

// ---- Macroblock types: PCM, intra, inter -----------------------------------

int decode_pcm(h264_dec* h, h264_bits* b, h264_mb& m)
{
    m.kind = H264_MB_PCM;
    m.pcm = 1;
    m.cbp = 47;
    m.dc_bits = 7;
    std::memset(m.tc, 16, sizeof m.tc);
    std::memset(m.tcc, 16, sizeof m.tcc);
    m.nz = 0xffff;
    set_qps(h, m, 0);
    b->pos = (b->pos + 7) & ~int64_t{7};
    h264_pic* p = h->cur;
    uint8_t* y = p->y + (h->mb_y * 16) * p->ystride + h->mb_x * 16;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++)
            y[j * p->ystride + i] = static_cast<uint8_t>(h264_br_bits(b, 8));
    for (uint8_t* plane : {p->cb, p->cr}) {
        uint8_t* c = plane + (h->mb_y * 8) * p->cstride + h->mb_x * 8;
        for (int j = 0; j < 8; j++)
            for (int i = 0; i < 8; i++)
                c[j * p->cstride + i] = static_cast<uint8_t>(h264_br_bits(b, 8));
    }
    h->prev_qp_delta = 0;
    if (cabac(h))
        h264_cab_start(h, b);
    return 1;
}

// coded_block_pattern, then mb_qp_delta, the record's QPs and the residual.
int read_cbp(h264_dec* h, h264_bits* b, h264_mb& m, bool intra)
{
    if (cabac(h)) {
        m.cbp = static_cast<uint8_t>(h264_cab_cbp(h));
        return 1;
    }
    uint32_t code = h264_br_ue(b);
    if (code > 47)
        return 0;
    m.cbp = intra ? h264_cbp_intra[code] : h264_cbp_inter[code];
    return 1;
}

int read_qp_and_residual(h264_dec* h, h264_bits* b, h264_mb& m)
{
    if (m.cbp || m.kind == H264_MB_I16) {
        int32_t d = cabac(h) ? h264_cab_qp_delta(h) : h264_br_se(b);
        if (d < -26 || d > 25)
            return 0;
        if (d)
            h->qp = (h->qp + d + 52) % 52;
        h->prev_qp_delta = d;
    } else {
        h->prev_qp_delta = 0;
    }
    set_qps(h, m, h->qp);
    if (!m.cbp && m.kind != H264_MB_I16)
        return 1;
    return residual(h, b, m);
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
            m.t8x8 = static_cast<uint8_t>(cabac(h) ? h264_cab_t8x8(h) : h264_br_bit(b));
        m.kind = m.t8x8 ? H264_MB_I8 : H264_MB_I4;
        if (m.t8x8) {
            for (int q = 0; q < 4; q++) {
                int x = (q & 1) * 2, y = (q >> 1) * 2;
                int mode = read_ipm(h, b, x, y);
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
        m.kind = H264_MB_I16;
        i16mode = h264_mbtype_I[type][1];
        m.cbp = static_cast<uint8_t>((h264_mbtype_I[type][2] << 4) | h264_mbtype_I[type][3]);
    }
    if (cabac(h)) {
        m.chroma_mode = static_cast<uint8_t>(h264_cab_chroma_mode(h));
    } else {
        uint32_t cm = h264_br_ue(b);
        if (cm > 3)
            return 0;
        m.chroma_mode = static_cast<uint8_t>(cm);
    }
    if (m.kind != H264_MB_I16 && !read_cbp(h, b, m, true))
        return 0;
    if (!read_qp_and_residual(h, b, m))
        return 0;
    if (m.kind == H264_MB_I4) {
        for (int k = 0; k < 16; k++)
            h264_intra4(h, h264_zidx[k], m.ipm[h264_zidx[k]]);
    } else if (m.kind == H264_MB_I8) {
        for (int q = 0; q < 4; q++)
            h264_intra8(h, q, m.ipm[(q >> 1) * 8 + (q & 1) * 2]);
    } else {
        h264_intra16(h, i16mode);
        h264_residual_luma(h);
    }
    h264_intra_chroma(h, m.chroma_mode);
    h264_residual_chroma(h);
    return 1;
}

// Before the vectors are read, a partition that uses the list gets its
// reference index alone (the vector predictors and the reference contexts
// of later partitions read it; read_motion writes the rest), one that
// does not gets its whole motion: no reference, vector zero.
void put_ref_or_none(h264_dec* h, int list, int x, int y, int w, int h4, int ref)
{
    if (ref < 0) {
        h264_put_motion(h, list, x, y, w, h4, -1, 0, 0);
        return;
    }
    const int s = h->b4_w;
    int8_t* ri = h->cur->ref_idx[list] + (h->mb_y * 4 + y) * s + h->mb_x * 4 + x;
    const uint32_t ref32 = static_cast<uint8_t>(ref) * 0x01010101u;
    for (int j = 0; j < h4; j++, ri += s) {
        switch (w) {
        case 4: std::memcpy(ri, &ref32, 4); break;
        case 2: std::memcpy(ri, &ref32, 2); break;
        default: *ri = static_cast<int8_t>(ref); break;
        }
    }
}

bool uses(int pred, int list)
{
    return pred == 2 || pred == list;
}

// mvd of one (sub-)partition, then its vector from the prediction.
int read_motion(h264_dec* h, h264_bits* b, h264_mb& m, int list, int x, int y, int w, int h4)
{
    int idx = (h->mb_y * 4 + y) * h->b4_w + h->mb_x * 4 + x;
    int ref = h->cur->ref_idx[list][idx];
    int64_t dx, dy;
    if (cabac(h)) {
        int32_t d[2];
        if (!h264_cab_mvd(h, list, x, y, d))
            return 0;
        dx = d[0];
        dy = d[1];
        // Only the CABAC contexts of the neighbours, all in CABAC slices,
        // read the differences back.
        keep_mvd(m, list, x, y, w, h4, dx, dy);
    } else {
        dx = h264_br_se(b);
        dy = h264_br_se(b);
    }
    int px, py;
    motion_pred(h, list, ref, x, y, w, h4, &px, &py);
    put_area(h, list, x, y, w, h4, ref, static_cast<int16_t>(px + dx), static_cast<int16_t>(py + dy));
    return 1;
}

int decode_inter(h264_dec* h, h264_bits* b, h264_mb& m, int type)
{
    bool bslice = h->slice_type == 1;
    m.kind = bslice ? H264_MB_B : H264_MB_P;
    h->cur->intra[h->mb_addr] = 0;
    if (!bslice && h->pic_has_b)
        put_mb_motion(h, 1, -1, 0, 0);
    bool all8x8 = true;
    bool one_motion = false;  // known uniform from the partitioning
    int nlists = bslice ? 2 : 1;
    if (bslice && type == 0) {
        m.direct16 = 1;
        m.direct_mask = 15;
        one_motion = direct_mb(h);
        all8x8 = h->act_sps->direct_8x8_inference_flag != 0;
    } else if ((!bslice && type < 3) || (bslice && type < 22)) {
        const int8_t* t = bslice ? h264_mbtype_B[type] : h264_mbtype_P[type];
        int np = t[1], w = t[4] / 4, ht = t[5] / 4;
        one_motion = np == 1;
        int px[2], py[2], pred[2];
        for (int i = 0; i < np; i++) {
            px[i] = w == 2 ? 2 * i : 0;
            py[i] = ht == 2 ? 2 * i : 0;
            pred[i] = t[2 + i];
        }
        for (int l = 0; l < nlists; l++)
            for (int i = 0; i < np; i++) {
                int r = -1;
                if (uses(pred[i], l) && (r = read_ref(h, b, l, px[i], py[i])) < 0)
                    return 0;
                put_ref_or_none(h, l, px[i], py[i], w, ht, r);
            }
        for (int l = 0; l < nlists; l++)
            for (int i = 0; i < np; i++)
                if (uses(pred[i], l) && !read_motion(h, b, m, l, px[i], py[i], w, ht))
                    return 0;
    } else {
        int sub[4];
        for (int& s : sub) {
            if (cabac(h)) {
                s = h264_cab_sub_type(h);
            } else {
                uint32_t v = h264_br_ue(b);
                if (v > (bslice ? 12u : 3u))
                    return 0;
                s = static_cast<int>(v);
            }
        }
        for (int q = 0; q < 4; q++) {
            const int8_t* st = bslice ? h264_submb_B[sub[q]] : h264_submb_P[sub[q]];
            if (bslice && sub[q] == 0) {
                m.direct_mask |= static_cast<uint8_t>(1 << q);
                all8x8 = all8x8 && h->act_sps->direct_8x8_inference_flag;
            } else {
                all8x8 = all8x8 && st[1] == 1;
            }
        }
        if (m.direct_mask) {
            spatial_state sp{};
            if (h->direct_spatial)
                sp = spatial_prep(h);
            for (int q = 0; q < 4; q++)
                if (m.direct_mask >> q & 1)
                    direct_block(h, sp, q);
        }
        for (int l = 0; l < nlists; l++)
            for (int q = 0; q < 4; q++) {
                if (m.direct_mask >> q & 1)
                    continue;
                int pred = bslice ? h264_submb_B[sub[q]][2] : 0;
                int qx = (q & 1) * 2, qy = (q >> 1) * 2, r = -1;
                if (uses(pred, l)) {
                    r = (!bslice && type == 4) ? 0 : read_ref(h, b, l, qx, qy);
                    if (r < 0)
                        return 0;
                }
                put_ref_or_none(h, l, qx, qy, 2, 2, r);
            }
        for (int l = 0; l < nlists; l++)
            for (int q = 0; q < 4; q++) {
                if (m.direct_mask >> q & 1)
                    continue;
                const int8_t* st = bslice ? h264_submb_B[sub[q]] : h264_submb_P[sub[q]];
                if (!uses(st[2], l))
                    continue;
                int qx = (q & 1) * 2, qy = (q >> 1) * 2;
                int n = st[1], w = st[3] / 4, ht = st[4] / 4;
                for (int k = 0; k < n; k++) {
                    int x = qx + (w == 2 ? 0 : (k & 1)), y = qy + (ht == 2 ? 0 : (w == 2 ? k : (k >> 1)));
                    if (!read_motion(h, b, m, l, x, y, w, ht))
                        return 0;
                }
            }
    }
    if (!read_cbp(h, b, m, false))
        return 0;
    if (h->act_pps->transform_8x8_mode_flag && (m.cbp & 15) && all8x8)
        m.t8x8 = static_cast<uint8_t>(cabac(h) ? h264_cab_t8x8(h) : h264_br_bit(b));
    if (!read_qp_and_residual(h, b, m))
        return 0;
    h->mb_one_motion = one_motion;
    h264_inter(h);
    h264_residual_luma(h);
    h264_residual_chroma(h);
    return 1;
}

} // namespace

// ---- Skipped and coded macroblocks -----------------------------------------

void h264_decode_skip(h264_dec* h)
{
    h264_mb& m = h->mbs[h->mb_addr];
    clear_record(h, m);  // no residual: the coefficient buffers are not read
    m.skip = 1;
    // The QP stays; the chroma QPs follow from it and the slice's picture
    // parameters alone, so the left neighbour's serve where it has the
    // same QP in the same slice.
    const h264_mb* left = h->nb_avail & H264_NB_LEFT ? &m - 1 : nullptr;
    if (left && left->qp == h->qp) {
        m.qp = left->qp;
        m.qpc[0] = left->qpc[0];
        m.qpc[1] = left->qpc[1];
    } else {
        set_qps(h, m, h->qp);
    }
    h->cur->intra[h->mb_addr] = 0;
    h->prev_qp_delta = 0;
    if (h->slice_type == 1) {
        m.kind = H264_MB_B;
        m.direct16 = 1;
        m.direct_mask = 15;
        h->mb_one_motion = direct_mb(h);
    } else {
        m.kind = H264_MB_P;
        // The neighbours lie in the macroblocks left, above, above right
        // and above left, each there when it is in the picture and already
        // decoded in this slice.
        const int w4 = h->b4_w, nb = h->nb_avail;
        const int corner = h->mb_y * 4 * w4 + h->mb_x * 4;
        const nb_info none{0, -1, {0, 0}};
        const bool left = nb & H264_NB_LEFT, top = nb & H264_NB_TOP;
        nb_info a = left ? nb_at(h, 0, corner - 1) : none;
        nb_info b = top ? nb_at(h, 0, corner - w4) : none;
        int mx = 0, my = 0;
        if (a.avail && b.avail && !(a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) &&
            !(b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0)) {
            // The 16x16 predictor from the neighbours already at hand.
            nb_info c = none;
            if (nb & H264_NB_TOPRIGHT)
                c = nb_at(h, 0, corner - w4 + 4);
            else if (nb & H264_NB_TOPLEFT)
                c = nb_at(h, 0, corner - w4 - 1);
            pred_from(a, b, c, 0, 0, 0, 4, 4, &mx, &my);
        }
        put_mb_motion(h, 0, 0, mx, my);
        if (h->pic_has_b)
            put_mb_motion(h, 1, -1, 0, 0);
        h->mb_one_motion = 1;
    }
    h264_inter(h);
}

namespace {

int decode_coded(h264_dec* h, h264_bits* b)
{
    h264_mb& m = h->mbs[h->mb_addr];
    clear_record(h, m);
    clear_coeffs(h);
    uint32_t type = cabac(h) ? static_cast<uint32_t>(h264_cab_mb_type(h)) : h264_br_ue(b);
    if (h->slice_type == 0) {
        if (type < 5)
            return decode_inter(h, b, m, static_cast<int>(type));
        type -= 5;
    } else if (h->slice_type == 1) {
        if (type < 23)
            return decode_inter(h, b, m, static_cast<int>(type));
        type -= 23;
    }
    if (type > 25)
        return 0;
    return decode_intra(h, b, m, static_cast<int>(type));
}

} // namespace

int h264_decode_mb(h264_dec* h, h264_bits* b)
{
    int ok = decode_coded(h, b);
    // The slice loop checks the reader's position against the data's end.
    if (cabac(h))
        h264_cab_sync(h);
    return ok;
}
