// CABAC decoding of slice data: the engine and the syntax elements.
#pragma once
#include "media/h264/h264_decoder_state.h"

void cab_init_contexts(h264_dec* h);
// Starts the engine at the next byte boundary of the reader.
void cab_start(h264_dec* h, h264_bits* b);
int cab_decision(h264_dec* h, int ctx_idx);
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
