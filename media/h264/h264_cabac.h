// CABAC decoding of slice data: the engine and the syntax elements.
#pragma once
#include "media/h264/h264_decoder_state.h"
#include "media/h264/h264_tables.h"

void h264_cab_init_contexts(h264_dec* h);
// Starts the engine at the next byte boundary of the reader.
void h264_cab_start(h264_dec* h, h264_bits* b);
// Moves the reader to the first bit the engine has not yet taken in.
inline void h264_cab_sync(h264_dec* h)
{
    h->cab_reader->pos = h->cab_byte * 8 - h->cab_bits;
}

// State transitions and ranges by context byte ((state << 1) | MPS).
struct h264_cab_tables {
    // LPS range by the two bits below the top one of codIRange, times 128,
    // plus the context byte.
    uint8_t lps[4 * 128];
    // The renormalisation shift of that LPS range, at the same index.
    uint8_t lps_norm[4 * 128];
    // Next context: after an MPS at 128 + ~s (= 127 - s), after an LPS at
    // 128 + s, so that one index serves both.
    uint8_t next[256];
    uint8_t norm[512];       // renormalisation shift of a range
    // By context byte, 8 bytes a context: at 4 + q the LPS range for the
    // top bits q of codIRange (its value >> 6, 4..7), at q its shift; so
    // the range itself, shifted, indexes the context's row.
    uint8_t row[128][8];
};
extern const h264_cab_tables h264_cab_tab;

// The engine's registers as locals. A loop over many bins works on a copy:
// the contexts are bytes, and a byte store could otherwise make every later
// use of the registers in the decoder record reload them.
struct h264_cab_engine {
    uint64_t value;
    uint32_t range;
    int32_t bits;
    int64_t byte;
    const h264_bits* reader;
};
inline h264_cab_engine h264_cab_load(const h264_dec* h)
{
    return {h->cab_value, h->cab_range, h->cab_bits, h->cab_byte, h->cab_reader};
}
inline void h264_cab_store(h264_dec* h, const h264_cab_engine& e)
{
    h->cab_value = e.value;
    h->cab_range = e.range;
    h->cab_bits = e.bits;
    h->cab_byte = e.byte;
}

// The 32 bits of the reader's data from byte at on, zero bits past its end.
uint32_t h264_cab_word(const h264_bits* b, int64_t at);
// Loads the next 32 bits of the stream below those the engine holds. Bins
// call it once fewer than 16 remain: one renormalisation takes at most 7.
inline void h264_cab_refill(h264_cab_engine& e)
{
    uint32_t w;
    if ((e.byte + 4) * 8 <= e.reader->size) [[likely]] {
        __builtin_memcpy(&w, e.reader->data + e.byte, 4);
        w = __builtin_bswap32(w);
    } else {
        w = h264_cab_word(e.reader, e.byte);
    }
    e.value |= uint64_t{w} << (16 - e.bits);
    e.bits += 32;
    e.byte += 4;
}

// One bin decoded with the context c, which it then updates.
inline int h264_cab_decide(h264_cab_engine& e, uint8_t& c)
{
#if defined(__x86_64__) && !defined(ZT_NO_SIMD)
    // The same steps by hand, on a chain as short as it goes: the range's
    // top bits index the context's row of LPS ranges, the offset's top bits
    // are compared with the MPS range, and the LPS or MPS range, shift and
    // offset are chosen by conditional moves on the flags of that one
    // comparison.
    uint64_t value = e.value, range = e.range, s = c;
    uint64_t row, q, top, lps, n;
    asm("lea (%[rows], %[s], 8), %[row]\n\t"
        "mov %k[range], %k[q]\n\t"
        "shr $6, %k[q]\n\t"
        "mov %[value], %[top]\n\t"
        "shr $48, %[top]\n\t"
        "movzbl (%[row], %[q]), %k[lps]\n\t"
        "movzbl -4(%[row], %[q]), %k[q]\n\t"
        "sub %k[lps], %k[range]\n\t"
        "mov %k[range], %k[n]\n\t"
        "shr $8, %k[n]\n\t"
        "xor $1, %k[n]\n\t"
        "mov %[range], %[row]\n\t"
        "shl $48, %[row]\n\t"
        // Carry when the offset lies in the MPS part of the range.
        "cmp %k[range], %k[top]\n\t"
        "cmovae %k[lps], %k[range]\n\t"
        "cmovae %k[q], %k[n]\n\t"
        "sbb %[lps], %[lps]\n\t"
        "xor %[lps], %[s]\n\t"
        // The offset less the MPS range after an LPS: off the chain, as
        // the next bin waits for the range longer than for the offset.
        "not %[lps]\n\t"
        "and %[lps], %[row]\n\t"
        "sub %[row], %[value]\n\t"
        "shl %%cl, %k[range]\n\t"
        "shl %%cl, %[value]"
        : [value] "+r"(value), [range] "+r"(range), [s] "+r"(s), [row] "=&r"(row), [q] "=&r"(q), [top] "=&r"(top),
          [lps] "=&r"(lps), [n] "=&c"(n)
        : [rows] "r"(h264_cab_tab.row)
        : "cc");
    c = (h264_cab_tab.next + 128)[static_cast<int64_t>(s)];
    e.range = static_cast<uint32_t>(range);
    e.value = value;
    e.bits -= static_cast<int32_t>(n);
    if (e.bits < 16)
        h264_cab_refill(e);
    return static_cast<int>(~s & 1);
#else
    uint32_t range = e.range;
    uint64_t value = e.value;
    int64_t s = c;
    uint32_t lps = h264_cab_tab.lps[(range & 0xc0) << 1 | s];
    // The shift after an LPS comes from a table read beside its range, the
    // one after an MPS (0 or 1: that range is at least 128) from the range
    // itself, so that neither waits for the choice below: the bins of a
    // block form one chain, and its length is what a bin costs.
    uint32_t lps_n = h264_cab_tab.lps_norm[(range & 0xc0) << 1 | s];
    range -= lps;
    uint32_t n = (range >> 8) ^ 1;
    uint64_t scaled = uint64_t{range} << 48;
    uint64_t rest = value - scaled;
    // All ones when the offset falls in the MPS part of the range (the
    // subtraction went below zero); the choice is made without a branch,
    // as the symbol is often unpredictable.
    int64_t mps = static_cast<int64_t>(rest) >> 63;
    value = rest + (scaled & static_cast<uint64_t>(mps));
    range = lps + ((range - lps) & static_cast<uint32_t>(mps));
    n = lps_n + ((n - lps_n) & static_cast<uint32_t>(mps));
    s ^= mps;
    c = (h264_cab_tab.next + 128)[s];
    e.range = range << n;
    e.value = value << n;
    e.bits -= static_cast<int32_t>(n);
    if (e.bits < 16)
        h264_cab_refill(e);
    return static_cast<int>(~s & 1);
#endif
}

// One bypass bin as a mask: all ones for 1. Branch-free, as a sign bin
// is as likely 0 as 1.
inline int32_t h264_cab_bypass_mask(h264_cab_engine& e)
{
    uint64_t value = e.value << 1;
    uint64_t scaled = uint64_t{e.range} << 48;
    int64_t mask = static_cast<int64_t>(scaled + ~value) >> 63;
    e.value = value - (scaled & static_cast<uint64_t>(mask));
    if (--e.bits < 16)
        h264_cab_refill(e);
    return static_cast<int32_t>(mask);
}

inline int h264_cab_bypass(h264_cab_engine& e)
{
    return h264_cab_bypass_mask(e) & 1;
}

inline int h264_cab_decide(h264_dec* h, uint8_t& c)
{
    h264_cab_engine e = h264_cab_load(h);
    int bin = h264_cab_decide(e, c);
    h264_cab_store(h, e);
    return bin;
}
inline int h264_cab_decision(h264_dec* h, int ctx_idx)
{
    return h264_cab_decide(h, h->ctx[ctx_idx]);
}
inline int h264_cab_bypass(h264_dec* h)
{
    h264_cab_engine e = h264_cab_load(h);
    int bin = h264_cab_bypass(e);
    h264_cab_store(h, e);
    return bin;
}
// end_of_slice_flag and the PCM bin: the range less 2 mostly stays at 256 or
// above, so the common case needs no renormalisation and no call.
int h264_cab_term_slow(h264_dec* h);
inline int h264_cab_term(h264_dec* h)
{
    uint32_t range = h->cab_range - 2;
    if (range < 256 || h->cab_value >= uint64_t{range} << 48) [[unlikely]]
        return h264_cab_term_slow(h);
    h->cab_range = range;
    return 0;
}

int h264_cab_skip_flag(h264_dec* h);
int h264_cab_mb_type(h264_dec* h);
int h264_cab_intra_type(h264_dec* h, int ctx_offset, int with_neighbours);
int h264_cab_sub_type(h264_dec* h);
// Both components of the mvd of the partition at (x, y); 0 when a suffix
// is too long.
int h264_cab_mvd(h264_dec* h, int list, int x, int y, int32_t* mvd);
int h264_cab_ref(h264_dec* h, int list, int x, int y);  // -1 when out of range
// mb_qp_delta: its first bin here, as the delta is mostly 0; the rest of
// the unary code in h264_cab_qp_delta_rest.
int h264_cab_qp_delta_rest(h264_dec* h);
inline int h264_cab_qp_delta(h264_dec* h)
{
    if (!h264_cab_decision(h, 60 + (h->prev_qp_delta != 0)))
        return 0;
    return h264_cab_qp_delta_rest(h);
}
int h264_cab_chroma_mode(h264_dec* h);
int h264_cab_ipm(h264_dec* h, int pred);
int h264_cab_cbp(h264_dec* h);
int h264_cab_t8x8(h264_dec* h);
// coded_block_flag context increments of the current macroblock's blocks,
// read from bit masks made once per macroblock: the neighbours' edge blocks
// are looked up there, the macroblock's own blocks are added as they are
// read. A neighbour that is not available counts as coded in an intra
// macroblock and as not coded in an inter one.
struct h264_cbf {
    // Luma 4x4 blocks on a grid of 8 bits a row: block (x, y) at bit
    // (y + 1) * 8 + x + 1; row 0 holds the bottom blocks of the macroblock
    // above, column 0 the right blocks of the one to the left.
    uint64_t luma;
    // Chroma AC blocks the same way, 4 bits a row, 16 bits a component
    // (set only when the macroblock has chroma AC blocks).
    uint32_t chroma;
    // DC blocks (bit 0 luma, 1 Cb, 2 Cr): the left neighbour's in bits
    // 0-2, the upper one's in bits 4-6.
    uint32_t dc;
};
h264_cbf h264_cbf_prepare(const h264_dec* h);
inline int h264_cbf_dc(const h264_cbf& f, int which)
{
    return static_cast<int>((f.dc >> which & 1) | (f.dc >> (which + 3) & 2));
}
inline int h264_cbf_luma(const h264_cbf& f, int raster)
{
    int at = (raster >> 2) * 8 + (raster & 3) + 9;
    return static_cast<int>((f.luma >> (at - 1) & 1) | (f.luma >> (at - 8) << 1 & 2));
}
inline void h264_cbf_luma_set(h264_cbf& f, int raster, bool coded)
{
    f.luma |= uint64_t{coded} << ((raster >> 2) * 8 + (raster & 3) + 9);
}
inline int h264_cbf_chroma(const h264_cbf& f, int comp, int k)
{
    int at = comp * 16 + (k >> 1) * 4 + (k & 1) + 5;
    return static_cast<int>((f.chroma >> (at - 1) & 1) | (f.chroma >> (at - 4) << 1 & 2));
}
inline void h264_cbf_chroma_set(h264_cbf& f, int comp, int k, bool coded)
{
    f.chroma |= uint32_t{coded} << (comp * 16 + (k >> 1) * 4 + (k & 1) + 5);
}
// Dequantisation of the levels of one block at one QP: level * scale,
// scaled by 2^(qp / 6) over 16 (4x4) or 64 (8x8) with rounding, limited to
// what later stages hold.
struct h264_dequant {
    int lsh, rsh;
    int64_t round;
    h264_dequant(int qp, int bits)
    {
        int q = qp / 6;
        lsh = q >= bits ? q - bits : 0;
        rsh = q >= bits ? 0 : bits - q;
        round = q >= bits ? 0 : int64_t{1} << (bits - q - 1);
    }
    int32_t operator()(int32_t level, int32_t scale) const
    {
        int64_t v = ((int64_t{level} * scale << lsh) + round) >> rsh;
        return static_cast<int32_t>(v < -(1 << 22) ? -(1 << 22) : v > (1 << 22) ? (1 << 22) : v);
    }
};
// Where a block's dequantised coefficients go: the one at scan position p
// to coef[scan[p]], with the scale at the same index.
struct h264_coef_out {
    int32_t* coef;
    const uint8_t* scan;
    const int32_t* scale;
    h264_dequant dq;
};
// Context of each block category's coded_block_flag (the 8x8 blocks have
// none) before its increment: callers decide the flag themselves, so that
// empty blocks, most of them, cost one inline bin and no call.
inline constexpr int16_t h264_cbf_ctx[5] = {85, 89, 93, 97, 101};
// One residual block whose coded_block_flag the caller has read as 1, or
// which has none: the levels of its non-zero coefficients and their scan
// positions, in scan order; the count, or -1 when a level's suffix is too
// long.
int h264_cab_coded(h264_dec* h, int cat, int32_t* level, uint8_t* pos, int max_coeff);
// h264_cab_coded with each level dequantised as it is read, in the same
// loop; the scan positions still go to pos. On failure nothing is left
// written in coef.
int h264_cab_coded_dq(h264_dec* h, int cat, uint8_t* pos, int max_coeff, const h264_coef_out& out);
