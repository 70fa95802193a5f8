// CABAC decoding of slice data: the engine and the syntax elements.
#pragma once
#include "media/h264/h264_decoder_state.h"
#include "media/h264/h264_tables.h"

void cab_init_contexts(h264_dec* h);
// Starts the engine at the next byte boundary of the reader.
void cab_start(h264_dec* h, h264_bits* b);
// One bin decoded with the context at ctx_idx, which it then updates.
inline int cab_decision(h264_dec* h, int ctx_idx)
{
    // The engine's registers stay in locals: the context is a byte, and a
    // byte store could otherwise make every later use reload them.
    uint32_t range = h->cab_range, offset = h->cab_offset;
    uint8_t& c = h->ctx[ctx_idx];
    int state = c >> 1, mps = c & 1, bin;
    uint32_t lps = h264_lps[state][(range >> 6) & 3];
    range -= lps;
    if (offset >= range) {
        bin = !mps;
        offset -= range;
        range = lps;
        if (state == 0)
            mps = 1 - mps;
        state = h264_tlps[state];
    } else {
        bin = mps;
        state = h264_tmps[state];
    }
    c = static_cast<uint8_t>((state << 1) | mps);
    if (range < 256) {
        // Renormalise in one step: as many bits as the range is short of 9.
        int n = __builtin_clz(range) - 23;
        range <<= n;
        offset = (offset << n) | br_bits(h->cab_reader, n);
    }
    h->cab_range = range;
    h->cab_offset = offset;
    return bin;
}

int cab_bypass(h264_dec* h);
int cab_term(h264_dec* h);

int cab_skip_flag(h264_dec* h);
int cab_mb_type(h264_dec* h);
int cab_intra_type(h264_dec* h, int ctx_offset, int with_neighbours);
int cab_sub_type(h264_dec* h);
// mvd of one component of the partition at (x, y); *ok becomes 0 when the
// suffix is too long.
int cab_mvd(h264_dec* h, int list, int comp, int x, int y, int* ok);
int cab_ref(h264_dec* h, int list, int x, int y);  // -1 when out of range
int cab_qp_delta(h264_dec* h);
int cab_chroma_mode(h264_dec* h);
int cab_ipm(h264_dec* h, int pred);
int cab_cbp(h264_dec* h);
int cab_t8x8(h264_dec* h);
// coded_block_flag context increments.
int cbf_dc(h264_dec* h, int which);
int cbf_luma(h264_dec* h, int raster);
int cbf_chroma(h264_dec* h, int comp, int k);
// One residual block in scan order; the count of non-zero coefficients, or
// -1 when a level's suffix is too long.
int cab_block(h264_dec* h, int cat, int cbf_inc, int32_t* coeff, int max_coeff);
