// CABAC: context initialisation, the arithmetic decoding engine, and the
// binarisations and context selection of the slice data syntax elements.
#include "media/h264/h264_cabac.h"

#include "media/h264/h264_tables.h"

#include <cstring>

namespace {

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}


// Neighbouring macroblock to the left (0) or above (1), or -1.
int nb_mb(const h264_dec* h, int which)
{
    if (which == 0)
        return h->nb_avail & H264_NB_LEFT ? h->mb_addr - 1 : -1;
    return h->nb_avail & H264_NB_TOP ? h->mb_addr - h->mb_w : -1;
}

} // namespace

void h264_cab_init_contexts(h264_dec* h)
{
    const int8_t (*mn)[2] = h->slice_type == 2 ? h264_cabac_init_I : h264_cabac_init_PB[h->cabac_init_idc];
    int qp = clip3(0, 51, h->slice_qp);
    for (int i = 0; i < 1024; i++) {
        int pre = clip3(1, 126, ((mn[i][0] * qp) >> 4) + mn[i][1]);
        h->ctx[i] = static_cast<uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
    }
}

namespace {

h264_cab_tables make_tables()
{
    h264_cab_tables t{};
    for (int s = 0; s < 128; s++) {
        int state = s >> 1, mps = s & 1;
        for (int q = 0; q < 4; q++)
            t.lps[q * 128 + s] = h264_lps[state][q];
        t.next[127 - s] = static_cast<uint8_t>((h264_tmps[state] << 1) | mps);
        t.next[128 + s] = static_cast<uint8_t>((h264_tlps[state] << 1) | (state == 0 ? 1 - mps : mps));
    }
    for (int r = 1; r < 512; r++) {
        int n = 0;
        while ((r << n) < 256)
            n++;
        t.norm[r] = static_cast<uint8_t>(n);
    }
    for (int i = 0; i < 4 * 128; i++)
        t.lps_norm[i] = t.norm[t.lps[i]];
    for (int s = 0; s < 128; s++)
        for (int q = 0; q < 4; q++) {
            t.row[s][4 + q] = t.lps[q * 128 + s];
            t.row[s][q] = t.lps_norm[q * 128 + s];
        }
    return t;
}

} // namespace

const h264_cab_tables h264_cab_tab = make_tables();

void h264_cab_start(h264_dec* h, h264_bits* b)
{
    b->pos = (b->pos + 7) & ~int64_t{7};
    h->cab_reader = b;
    h->cab_range = 510;
    h->cab_value = 0;
    h->cab_byte = b->pos >> 3;
    // The first refill puts the first 9 bits in the offset.
    h->cab_bits = -9;
    h264_cab_engine e = h264_cab_load(h);
    h264_cab_refill(e);
    h264_cab_store(h, e);
    h264_cab_sync(h);
}

uint32_t h264_cab_word(const h264_bits* b, int64_t at)
{
    uint32_t w = 0;
    for (int k = 0; k < 4; k++) {
        int64_t bit = (at + k) * 8;
        uint32_t byte = 0;
        if (bit >= 0 && bit < b->size) {
            byte = b->data[at + k];
            if (b->size - bit < 8)
                byte &= 0xffu << (8 - (b->size - bit));
        }
        w |= (byte & 0xff) << (24 - 8 * k);
    }
    return w;
}

int h264_cab_term_slow(h264_dec* h)
{
    h->cab_range -= 2;
    uint64_t scaled = uint64_t{h->cab_range} << 48;
    if (h->cab_value >= scaled) {
        h264_cab_sync(h);
        return 1;
    }
    h264_cab_engine e = h264_cab_load(h);
    int n = h264_cab_tab.norm[e.range];
    e.range <<= n;
    e.value <<= n;
    e.bits -= n;
    if (e.bits < 16)
        h264_cab_refill(e);
    h264_cab_store(h, e);
    return 0;
}

int h264_cab_skip_flag(h264_dec* h)
{
    const h264_mb* cur = h->mbs + h->mb_addr;
    int inc = (h->nb_avail & H264_NB_LEFT) && !cur[-1].skip;
    inc += (h->nb_avail & H264_NB_TOP) && !cur[-h->mb_w].skip;
    int bin = h264_cab_decision(h, (h->slice_type == 1 ? 24 : 11) + inc);
    h264_cab_sync(h);
    return bin;
}

int h264_cab_intra_type(h264_dec* h, int off, int with_neighbours)
{
    int first;
    if (with_neighbours) {
        int inc = 0;
        for (int w = 0; w < 2; w++) {
            int n = nb_mb(h, w);
            inc += n >= 0 && h->mbs[n].kind != H264_MB_I4 && h->mbs[n].kind != H264_MB_I8;
        }
        first = h264_cab_decision(h, off + inc);
        off += 2;
    } else {
        first = h264_cab_decision(h, off);
    }
    if (!first)
        return 0;
    if (h264_cab_term(h))
        return 25;
    // In I slices the later bins sit one context further on.
    int i = with_neighbours;
    int type = 1 + 12 * h264_cab_decision(h, off + 1);
    if (h264_cab_decision(h, off + 2))
        type += 4 + 4 * h264_cab_decision(h, off + 2 + i);
    type += 2 * h264_cab_decision(h, off + 3 + i);
    type += h264_cab_decision(h, off + 3 + 2 * i);
    return type;
}

int h264_cab_mb_type(h264_dec* h)
{
    if (h->slice_type == 2)
        return h264_cab_intra_type(h, 3, 1);
    const h264_mb* cur = h->mbs + h->mb_addr;
    h264_cab_engine e = h264_cab_load(h);
    auto bin = [&](int ctx) { return h264_cab_decide(e, h->ctx[ctx]); };
    // The prefix of an intra type in a P or B slice; its bins go on with
    // the engine in the decoder record.
    auto intra = [&](int base, int ctx) {
        h264_cab_store(h, e);
        return base + h264_cab_intra_type(h, ctx, 0);
    };
    int type;
    if (h->slice_type == 0) {
        if (bin(14))
            return intra(5, 17);
        if (!bin(15))
            type = 3 * bin(16);
        else
            type = 2 - bin(17);
        h264_cab_store(h, e);
        return type;
    }
    int inc = (h->nb_avail & H264_NB_LEFT) && !cur[-1].direct16;
    inc += (h->nb_avail & H264_NB_TOP) && !cur[-h->mb_w].direct16;
    if (!bin(27 + inc)) {
        type = 0;
    } else if (!bin(30)) {
        type = 1 + bin(32);
    } else {
        int bits = bin(31) << 3;
        bits |= bin(32) << 2;
        bits |= bin(32) << 1;
        bits |= bin(32);
        if (bits == 13)
            return intra(23, 32);
        if (bits < 8)
            type = bits + 3;
        else if (bits == 14)
            type = 11;
        else if (bits == 15)
            type = 22;
        else
            type = ((bits << 1) | bin(32)) - 4;
    }
    h264_cab_store(h, e);
    return type;
}

int h264_cab_sub_type(h264_dec* h)
{
    h264_cab_engine e = h264_cab_load(h);
    auto bin = [&](int ctx) { return h264_cab_decide(e, h->ctx[ctx]); };
    int type;
    if (h->slice_type == 0) {
        if (bin(21))
            type = 0;
        else if (!bin(22))
            type = 1;
        else
            type = bin(23) ? 2 : 3;
    } else if (!bin(36)) {
        type = 0;
    } else if (!bin(37)) {
        type = 1 + bin(39);
    } else {
        type = 3;
        bool more = false;
        if (bin(38)) {
            if (bin(39)) {
                type = 11 + bin(39);
                more = true;
            } else {
                type += 4;
            }
        }
        if (!more) {
            type += 2 * bin(39);
            type += bin(39);
        }
    }
    h264_cab_store(h, e);
    return type;
}

namespace {

// One component of an mvd with the engine in locals: the prefix (unary,
// contexts base + inc, then base + 3 ... base + 6), the exp-Golomb suffix
// and the sign. *ok becomes 0 when the suffix is too long.
[[gnu::always_inline]] inline int mvd_component(h264_cab_engine& e, uint8_t* ctx, int inc, int* ok)
{
    if (!h264_cab_decide(e, ctx[inc]))
        return 0;
    int v = 1, c = 3;
    while (v < 9 && h264_cab_decide(e, ctx[c])) {
        if (v < 4)
            c++;
        v++;
    }
    if (v >= 9) {
        int k = 3;
        while (h264_cab_bypass(e)) {
            v += 1 << k;
            if (++k > 24) {
                *ok = 0;
                return 0;
            }
        }
        while (k--)
            v += h264_cab_bypass(e) << k;
    }
    int32_t sign = h264_cab_bypass_mask(e);
    return (v ^ sign) - sign;
}

int mvd_inc(int sum)
{
    return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

} // namespace

int h264_cab_mvd(h264_dec* h, int list, int x, int y, int32_t* mvd)
{
    // Blocks left of and above a partition inside the macroblock come
    // earlier in decoding order: only the edges look at a neighbour. A
    // block's two stored magnitudes are read together.
    const h264_mb* cur = h->mbs + h->mb_addr;
    const uint8_t* left = nullptr;
    const uint8_t* top = nullptr;
    if (x)
        left = cur->mvd[list][y * 4 + x - 1];
    else if (h->nb_avail & H264_NB_LEFT)
        left = cur[-1].mvd[list][y * 4 + 3];
    if (y)
        top = cur->mvd[list][(y - 1) * 4 + x];
    else if (h->nb_avail & H264_NB_TOP)
        top = cur[-h->mb_w].mvd[list][12 + x];
    int sum[2] = {0, 0};
    if (left) {
        sum[0] = left[0];
        sum[1] = left[1];
    }
    if (top) {
        sum[0] += top[0];
        sum[1] += top[1];
    }
    int ok = 1;
    h264_cab_engine e = h264_cab_load(h);
    mvd[0] = mvd_component(e, h->ctx + 40, mvd_inc(sum[0]), &ok);
    mvd[1] = mvd_component(e, h->ctx + 47, mvd_inc(sum[1]), &ok);
    h264_cab_store(h, e);
    return ok;
}

int h264_cab_ref(h264_dec* h, int list, int x, int y)
{
    // A neighbour counts when it has a reference above 0 of its own in the
    // list: not in an intra, skipped or direct part. The blocks left of and
    // above a partition inside the macroblock belong to earlier
    // partitions, whose references are already written.
    const h264_mb* cur = h->mbs + h->mb_addr;
    const int8_t* refs = h->cur->ref_idx[list] + (h->mb_y * 4 + y) * h->b4_w + h->mb_x * 4 + x;
    auto counts = [&](const h264_mb* m, int quadrant, int offset) {
        return m->kind >= H264_MB_P && !m->skip && !(m->direct_mask >> quadrant & 1) && refs[offset] > 0;
    };
    int inc = 0;
    if (x)
        inc = counts(cur, ((y >> 1) << 1) | ((x - 1) >> 1), -1);
    else if (h->nb_avail & H264_NB_LEFT)
        inc = counts(cur - 1, ((y >> 1) << 1) | 1, -1);
    if (y)
        inc += 2 * counts(cur, (((y - 1) >> 1) << 1) | (x >> 1), -h->b4_w);
    else if (h->nb_avail & H264_NB_TOP)
        inc += 2 * counts(cur - h->mb_w, 2 | (x >> 1), -h->b4_w);
    const int n = h->num_ref_idx[list];
    h264_cab_engine e = h264_cab_load(h);
    int v = 0;
    if (h264_cab_decide(e, h->ctx[54 + inc])) {
        v = 1;
        int ctx = 58;
        while (h264_cab_decide(e, h->ctx[ctx])) {
            v++;
            ctx = 59;
            if (v >= n || v >= 33) {
                v = -1;
                break;
            }
        }
    }
    h264_cab_store(h, e);
    return v < n ? v : -1;
}

int h264_cab_qp_delta_rest(h264_dec* h)
{
    // Deltas far from 0 are common where the encoder varies the QP within
    // a picture: the unary code's bins run on a local engine, those after
    // the third on one context held in a local.
    h264_cab_engine e = h264_cab_load(h);
    int k = 1;
    if (h264_cab_decide(e, h->ctx[62])) {
        uint8_t st = h->ctx[63];
        k = 2;
        while (k < 103 && h264_cab_decide(e, st))
            k++;
        h->ctx[63] = st;
    }
    h264_cab_store(h, e);
    if (k >= 103)
        return 0;
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

int h264_cab_chroma_mode(h264_dec* h)
{
    int inc = 0;
    for (int w = 0; w < 2; w++) {
        int n = nb_mb(h, w);
        inc += n >= 0 && h->mbs[n].kind <= H264_MB_I16 && h->mbs[n].chroma_mode != 0;
    }
    if (!h264_cab_decision(h, 64 + inc))
        return 0;
    if (!h264_cab_decision(h, 67))
        return 1;
    return h264_cab_decision(h, 67) ? 3 : 2;
}

int h264_cab_ipm(h264_dec* h, int pred)
{
    if (h264_cab_decision(h, 68))
        return pred;
    int rem = h264_cab_decision(h, 69);
    rem |= h264_cab_decision(h, 69) << 1;
    rem |= h264_cab_decision(h, 69) << 2;
    return rem < pred ? rem : rem + 1;
}

int h264_cab_cbp(h264_dec* h)
{
    const h264_mb* cur = h->mbs + h->mb_addr;
    const int av = h->nb_avail;
    const h264_mb* left = av & H264_NB_LEFT ? cur - 1 : nullptr;
    const h264_mb* top = av & H264_NB_TOP ? cur - h->mb_w : nullptr;
    // The luma bins' context increments come from the 8x8 blocks left of
    // and above each one that are available and not coded: the neighbours'
    // as a mask placed beside this macroblock's bits, which are added as
    // they are decoded. Bits 0-3 hold this macroblock's blocks, bits 4-5
    // the left one's right column (blocks 1 and 3), bits 6-7 the upper
    // one's bottom row (blocks 2 and 3).
    uint32_t lc = left ? left->cbp : 15;
    uint32_t tc = top ? top->cbp : 15;
    uint32_t coded = (lc >> 1 & 1) << 4 | (lc >> 3 & 1) << 5 | (tc >> 2 & 3) << 6;
    h264_cab_engine e = h264_cab_load(h);
    uint8_t* ctx = h->ctx + 73;
    // Left of block 0 and 2: the left neighbour's; of 1 and 3: blocks 0 and 2.
    // Above 0 and 1: the upper neighbour's; above 2 and 3: blocks 0 and 1.
    uint32_t nc = ~coded;
    int inc = static_cast<int>((nc >> 4 & 1) | (nc >> 5 & 2));
    coded |= static_cast<uint32_t>(h264_cab_decide(e, ctx[inc]));
    nc = ~coded;
    inc = static_cast<int>((nc & 1) | (nc >> 6 & 2));
    coded |= static_cast<uint32_t>(h264_cab_decide(e, ctx[inc])) << 1;
    nc = ~coded;
    inc = static_cast<int>((nc >> 5 & 1) | (nc << 1 & 2));
    coded |= static_cast<uint32_t>(h264_cab_decide(e, ctx[inc])) << 2;
    nc = ~coded;
    inc = static_cast<int>((nc >> 2 & 1) | (nc & 2));
    coded |= static_cast<uint32_t>(h264_cab_decide(e, ctx[inc])) << 3;
    int cbp = static_cast<int>(coded & 15);
    // Chroma: the neighbours' chroma part, a PCM one counting as 2 and a
    // skipped one as 0.
    auto chroma = [](const h264_mb* m) { return !m ? 0 : m->pcm ? 2 : m->skip ? 0 : m->cbp >> 4; };
    int cl = chroma(left), ct = chroma(top);
    if (h264_cab_decide(e, h->ctx[77 + (cl >= 1) + 2 * (ct >= 1)])) {
        cbp |= 16;
        if (h264_cab_decide(e, h->ctx[81 + (cl >= 2) + 2 * (ct >= 2)]))
            cbp += 16;
    }
    h264_cab_store(h, e);
    return cbp;
}

int h264_cab_t8x8(h264_dec* h)
{
    int inc = 0;
    for (int w = 0; w < 2; w++) {
        int n = nb_mb(h, w);
        inc += n >= 0 && h->mbs[n].t8x8;
    }
    return h264_cab_decision(h, 399 + inc);
}

h264_cbf h264_cbf_prepare(const h264_dec* h)
{
    const h264_mb* cur = h->mbs + h->mb_addr;
    const int av = h->nb_avail;
    // A PCM neighbour has every count, DC bit and mask bit set.
    const uint64_t none = cur->kind <= H264_MB_PCM ? ~uint64_t{0} : 0;
    // The chroma AC masks only where those blocks are read.
    const bool chroma_ac = cur->cbp >> 4 == 2;
    h264_cbf f{};
    if (av & H264_NB_LEFT) {
        const h264_mb& l = cur[-1];
        for (int y = 0; y < 4; y++)
            f.luma |= uint64_t{l.nz >> (y * 4 + 3) & 1u} << ((y + 1) * 8);
        if (chroma_ac)
            for (int c = 0; c < 2; c++)
                f.chroma |= uint32_t{l.tcc[c][1] != 0} << (c * 16 + 4) | uint32_t{l.tcc[c][3] != 0} << (c * 16 + 8);
        f.dc = l.dc_bits;
    } else {
        f.luma = 0x101010100u & none;
        f.chroma = static_cast<uint32_t>(0x01100110u & none);
        f.dc = static_cast<uint32_t>(7 & none);
    }
    if (av & H264_NB_TOP) {
        const h264_mb& t = cur[-h->mb_w];
        f.luma |= uint64_t{t.nz >> 11 & 0x1eu};
        if (chroma_ac)
            for (int c = 0; c < 2; c++)
                f.chroma |= uint32_t{t.tcc[c][2] != 0} << (c * 16 + 1) | uint32_t{t.tcc[c][3] != 0} << (c * 16 + 2);
        f.dc |= uint32_t{t.dc_bits} << 4;
    } else {
        f.luma |= 0x1eu & none;
        f.chroma |= static_cast<uint32_t>(0x00060006u & none);
        f.dc |= static_cast<uint32_t>(0x70u & none);
    }
    return f;
}

namespace {

// Context bases of each block category: significance, last significance
// and level (its coded_block_flag's: h264_cbf_ctx).
struct block_ctx {
    int16_t sig, last, abs;
};
constexpr block_ctx block_base[6] = {
    {105, 166, 227}, {120, 181, 237}, {134, 195, 247}, {149, 210, 257}, {152, 213, 266}, {402, 417, 426},
};

// Context selection of the level bins as a small state machine over the
// counts of levels so far equal to 1 and greater than 1: states 0-3 count
// ones (none greater yet), 4-7 count levels greater than 1.
constexpr uint8_t level_first[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t level_rest[2][8] = {{5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 8}};
constexpr uint8_t level_after_one[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr uint8_t level_after_more[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// Levels of the n coefficients found, decoded last first, each handed to
// put with its index; the count or -1. chroma_dc selects the smaller cap
// of chroma DC blocks.
template <class Put>
[[gnu::always_inline]] inline int levels(h264_cab_engine& e, uint8_t* abs, int chroma_dc, int n, Put put)
{
    const uint8_t* rest = level_rest[chroma_dc];
    int node = 0;
    for (int k = n - 1; k >= 0; k--) {
        int v;
        if (!h264_cab_decide(e, abs[level_first[node]])) {
            v = 1;
            node = level_after_one[node];
        } else {
            // The bins of the prefix share one context: it stays in a
            // local until the prefix ends.
            uint8_t& c = abs[rest[node]];
            uint8_t st = c;
            int prefix = 1;
            while (prefix < 14 && h264_cab_decide(e, st))
                prefix++;
            c = st;
            v = prefix + 1;
            if (prefix == 14) {
                int kk = 0, suffix = 0;
                while (h264_cab_bypass(e)) {
                    suffix += 1 << kk;
                    if (++kk > 22)
                        return -1;
                }
                while (kk--)
                    suffix += h264_cab_bypass(e) << kk;
                v += suffix;
            }
            node = level_after_more[node];
        }
        int32_t sign = h264_cab_bypass_mask(e);
        put(k, (v ^ sign) - sign);
    }
    return n;
}

// The significance map: positions of the non-zero coefficients; their count.
[[gnu::always_inline]] inline int sig_map(h264_cab_engine& e, uint8_t* sig, uint8_t* last, bool frame8, int end, uint8_t* pos)
{
    int n = 0;
    if (frame8) {
        for (int i = 0; i < end; i++)
            if (h264_cab_decide(e, sig[h264_sig8[i]])) {
                pos[n++] = static_cast<uint8_t>(i);
                if (h264_cab_decide(e, last[h264_last8[i]]))
                    return n;
            }
    } else {
        // Chroma DC has 4 coefficients, so its increment min(i, 2) is i too.
        for (int i = 0; i < end; i++)
            if (h264_cab_decide(e, sig[i])) {
                pos[n++] = static_cast<uint8_t>(i);
                if (h264_cab_decide(e, last[i]))
                    return n;
            }
    }
    pos[n++] = static_cast<uint8_t>(end);
    return n;
}

} // namespace

namespace {

// Significance map and levels of one block whose coded_block_flag the
// caller has read as 1, or which has none.
template <class Put>
[[gnu::always_inline]] inline int read_levels(h264_dec* h, int cat, uint8_t* pos, int max_coeff, Put put)
{
    const block_ctx& base = block_base[cat];
    h264_cab_engine e = h264_cab_load(h);
    int n = sig_map(e, h->ctx + base.sig, h->ctx + base.last, cat == 5, max_coeff - 1, pos);
    n = levels(e, h->ctx + base.abs, cat == 3, n, put);
    h264_cab_store(h, e);
    return n;
}

} // namespace

int h264_cab_coded(h264_dec* h, int cat, int32_t* level, uint8_t* pos, int max_coeff)
{
    return read_levels(h, cat, pos, max_coeff, [level](int k, int32_t v) { level[k] = v; });
}

int h264_cab_coded_dq(h264_dec* h, int cat, uint8_t* pos, int max_coeff, const h264_coef_out& out)
{
    int32_t* coef = out.coef;
    const uint8_t* scan = out.scan;
    const int32_t* scale = out.scale;
    const h264_dequant dq = out.dq;
    int n = read_levels(h, cat, pos, max_coeff, [&](int k, int32_t v) {
        int p = scan[pos[k]];
        coef[p] = dq(v, scale[p]);
    });
    if (n < 0) {
        // The levels after the one that failed were written: the caller
        // counts the block as empty, so they go back to zero.
        for (int k = 0; k < max_coeff; k++)
            coef[scan[k]] = 0;
    }
    return n;
}
