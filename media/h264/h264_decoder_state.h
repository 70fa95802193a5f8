// The H.264 decoder's records and the operations its modules share: the
// outer layer (NAL units, parameter sets), slice and macroblock syntax, the
// entropy decoders, reconstruction, deblocking and the picture buffer.
#pragma once
#include "media/h264/h264.h"

#include <cstdint>

// The decoder's SSE2 paths can be compiled out (ZT_NO_SIMD) to build and test
// the portable ones on this machine too.
#if defined(__SSE2__) && !defined(ZT_NO_SIMD)
#define H264_SSE2 1
#include <immintrin.h>
#else
#define H264_SSE2 0
#endif

// ---- RBSP bit reader ----------------------------------------------------
// Bits are read most significant first. Reads beyond the size give zero bits
// but still advance, so a damaged slice runs out into zeros; the data always
// has 8 zero bytes after its end.
struct h264_bits {
    const uint8_t* data;
    int64_t size;  // in bits
    int64_t pos;   // in bits
};

uint32_t h264_br_peek_ends(const h264_bits* b, int n);  // h264_br_peek near or past the ends, bit by bit
// The next n bits (1..32) without moving. Inside the data it loads the
// eight bytes from the one that holds the position.
inline uint32_t h264_br_peek(h264_bits* b, int n)
{
    int64_t pos = b->pos;
    if (pos >= 0 && pos + n <= b->size) [[likely]] {
        uint64_t v;
        __builtin_memcpy(&v, b->data + (pos >> 3), 8);
        v = __builtin_bswap64(v) << (pos & 7);
        return static_cast<uint32_t>(v >> (64 - n));
    }
    return h264_br_peek_ends(b, n);
}
// n bits (0..32); 0 for n <= 0. Inside the data it loads the eight bytes
// from the one that holds the position (the zero bytes after the end keep
// that inside the buffer); near or past the ends h264_br_peek reads bit by bit.
inline uint32_t h264_br_bits(h264_bits* b, int n)
{
    int64_t pos = b->pos;
    if (n > 0 && pos >= 0 && pos + n <= b->size) [[likely]] {
        uint64_t v;
        __builtin_memcpy(&v, b->data + (pos >> 3), 8);
        v = __builtin_bswap64(v) << (pos & 7);
        b->pos = pos + n;
        return static_cast<uint32_t>(v >> (64 - n));
    }
    if (n <= 0)
        return 0;
    uint32_t v = h264_br_peek(b, n);
    b->pos += n;
    return v;
}
uint32_t h264_br_ue_ends(h264_bits* b);  // h264_br_ue for long codes and near or past the ends
// ue(v); 0 for a prefix above 31 zeros. Codes of up to 31 bits inside the
// data take their prefix length from the leading zeros of the eight bytes
// from the one that holds the position (the zero bytes after the end keep
// that inside the buffer).
inline uint32_t h264_br_ue(h264_bits* b)
{
    int64_t pos = b->pos;
    if (pos >= 0 && pos + 32 <= b->size) [[likely]] {
        uint64_t v;
        __builtin_memcpy(&v, b->data + (pos >> 3), 8);
        v = __builtin_bswap64(v) << (pos & 7);
        if (v >= uint64_t{1} << 48) [[likely]] {
            int len = 2 * __builtin_clzll(v) + 1;
            b->pos = pos + len;
            return static_cast<uint32_t>(v >> (64 - len)) - 1;
        }
    }
    return h264_br_ue_ends(b);
}
// se(v)
inline int32_t h264_br_se(h264_bits* b)
{
    uint32_t k = h264_br_ue(b);
    int32_t m = static_cast<int32_t>((uint64_t{k} + 1) >> 1);
    return k & 1 ? m : -m;
}
int h264_br_more(h264_bits* b);               // more_rbsp_data()
inline uint32_t h264_br_bit(h264_bits* b)
{
    int64_t pos = b->pos++;
    if (pos < 0 || pos >= b->size)
        return 0;
    return (b->data[pos >> 3] >> (7 - (pos & 7))) & 1;
}
inline void h264_br_skip(h264_bits* b, int64_t n) { b->pos += n; }

// ---- Parameter sets -----------------------------------------------------
struct h264_sps {
    int32_t valid;
    int32_t profile_idc, level_idc;
    int32_t chroma_format_idc, bit_depth_luma, bit_depth_chroma;
    int32_t qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag;
    uint8_t scale4[6][16];  // raster order
    uint8_t scale8[2][64];
    int32_t log2_max_frame_num, pic_order_cnt_type, log2_max_pic_order_cnt_lsb;
    int32_t delta_pic_order_always_zero_flag, offset_for_non_ref_pic, offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[256];
    int32_t max_num_ref_frames, gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs, pic_height_in_map_units, frame_mbs_only_flag;
    int32_t mb_adaptive_frame_field_flag, direct_8x8_inference_flag;
    int32_t crop_left, crop_right, crop_top, crop_bottom;  // luma samples
    int32_t max_num_reorder_frames, max_dec_frame_buffering;  // -1 when absent
};

struct h264_pps {
    int32_t valid, seq_parameter_set_id;
    int32_t entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag, num_slice_groups;
    int32_t num_ref_idx_l0_default_active, num_ref_idx_l1_default_active;
    int32_t weighted_pred_flag, weighted_bipred_idc;
    int32_t pic_init_qp, pic_init_qs, chroma_qp_index_offset, second_chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag, constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag, transform_8x8_mode_flag, pic_scaling_matrix_present_flag;
    uint8_t scale4[6][16];
    uint8_t scale8[2][64];
    // Dequantisation: list weight times normAdjust, raster order. 4x4 lists:
    // 0 intra Y, 1 intra Cb, 2 intra Cr, 3 inter Y, 4 inter Cb, 5 inter Cr.
    int32_t ls4[6][6][16];
    int32_t ls8[2][6][64];
};

// ---- Pictures -----------------------------------------------------------
struct h264_pic {
    uint8_t* buf;  // Y, Cb, Cr planes in one block
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t ystride, cstride;
    int32_t poc, frame_num, frame_num_wrap, pic_num, long_term_frame_idx, long_term_pic_num;
    int32_t crop_left, crop_right, crop_top, crop_bottom;  // of the SPS it was decoded with
    int32_t ref;  // 0 unused for reference, 1 short-term, 2 long-term
    int32_t output_pending, in_use, id;
    // Per 4x4 block, raster order over the picture.
    int16_t (*mv[2])[2];
    int8_t* ref_idx[2];
    int16_t* ref_id[2];
    uint8_t* intra;  // per macroblock
};

// ---- Macroblocks and slices ---------------------------------------------
enum { H264_MB_I4 = 1, H264_MB_I8 = 2, H264_MB_I16 = 3, H264_MB_PCM = 4, H264_MB_P = 5, H264_MB_B = 6 };

struct h264_mb {
    uint8_t kind;
    uint8_t skip, direct16, t8x8, cbp, chroma_mode, dc_bits, pcm;
    int8_t qp, qpc[2];
    int32_t slice;
    uint8_t ipm[16];
    uint8_t tc[16];
    uint8_t tcc[2][4];
    uint16_t nz;
    uint8_t mvd[2][16][2];
    uint8_t direct_mask;
    uint8_t one_motion;  // its sixteen blocks share one motion (inter only)
};

struct h264_slice_par {
    int32_t disable_deblocking_filter_idc, filter_offset_a, filter_offset_b;
    int32_t chroma_qp_index_offset, second_chroma_qp_index_offset;
};

enum { H264_SLOTS = 18, H264_QUEUE = 20, H264_MAX_MBS = 8160 };

struct h264_dec {
    h264_sps* sps[32];
    h264_pps* pps[256];
    h264_sps* act_sps;
    h264_pps* act_pps;
    int32_t nal_length_size;
    int32_t mb_w, mb_h, b4_w, b4_h, width, height;
    h264_pic slot[H264_SLOTS];
    int32_t nslots, pic_id_counter;
    h264_pic* cur;
    int32_t pic_open;
    h264_mb* mbs;
    int32_t slice_num;
    h264_slice_par* spar;
    int32_t spar_cap;

    // Current slice.
    int32_t first_mb, slice_type, pps_id, frame_num, idr, idr_pic_id, poc_lsb, delta_poc_bottom;
    int32_t delta_poc[2], nal_ref_idc, redundant_pic_cnt;
    int32_t direct_spatial, num_ref_idx[2], cabac_init_idc, slice_qp;
    int32_t disable_deblock, filter_offset_a, filter_offset_b;
    // First slice of the open picture, for the same-picture test.
    int32_t p_pps_id, p_frame_num, p_nal_ref_idc, p_idr, p_poc_lsb, p_idr_pic_id;
    // Reference marking commands.
    int32_t no_output_of_prior_pics, long_term_reference_flag, adaptive_marking, n_mmco;
    int32_t mmco[66][3];
    // Weighted prediction.
    int32_t weight_mode, luma_log2_denom, chroma_log2_denom;
    int32_t luma_w[2][32], luma_o[2][32];
    int32_t chroma_w[2][32][2], chroma_o[2][32][2];
    int32_t implicit_w[32][32];
    h264_pic* ref_list[2][32];
    int32_t ref_list_init_len[2];
    int32_t dist_scale[32];

    // Order counts.
    int32_t prev_poc_msb, prev_poc_lsb, prev_frame_num_offset, prev_frame_num, frame_num_offset;
    int32_t mmco5, top_poc;

    // Current macroblock.
    int32_t mb_x, mb_y, mb_addr, qp, prev_qp_delta;
    int32_t reorder_limit;

    uint8_t* rbsp;
    int64_t rbsp_cap;
    char info[160];

    h264_pic* queue[H264_QUEUE];
    int32_t nqueued;
    h264_pic* last_out;

    // CABAC engine. The offset sits in bits 48..56 of cab_value with the
    // next cab_bits bits of the stream below it; cab_byte is the next byte
    // of the reader's data to load.
    uint32_t cab_range;
    h264_bits* cab_reader;
    uint64_t cab_value;
    int32_t cab_bits;
    int64_t cab_byte;
    uint8_t ctx[1024];

    // Coefficients of the current macroblock (dequantised, raster order;
    // DC levels raw) and its inter partitions.
    int32_t c4[16][16];
    int32_t c8[4][64];
    int32_t cdc[2][4];
    int32_t cac[2][4][16];
    int32_t dc16[16];
    // Blocks of those arrays written since they were last cleared (the rest
    // hold zeros), and of them the ones with a coefficient besides the
    // first: bits 0-15 c4, 16-19 c8, 20-27 cac (20 + 4 * comp + block),
    // 28 cdc, 29 dc16.
    uint32_t coef_dirty, coef_ac;

    int32_t skip_nonref, skipped;

    // Recovery. A decoder that did not start at an IDR picture holds its
    // pictures back until a recovery point: a reference picture that is
    // intra only, or the one a recovery point SEI message names by its
    // frame_num. From then on, pictures are shown from the recovery point's
    // order count on (the leading pictures before it lack references), until
    // the next IDR picture or memory management operation 5 starts the
    // counts anew.
    int32_t recovered, shown_from_poc;
    int32_t sei_recovery, sei_recovery_cnt;  // a recovery point SEI message before the next picture
    int32_t recovery_wait, recovery_frame_num, recovery_cnt;  // the recovery point awaited
    int32_t pic_intra;  // every slice of the open picture so far is an I slice
    // A B slice has started in the open picture: from then on P macroblocks
    // write list 1 (no motion) too, as deblocking beside a B macroblock
    // reads it. Before that they leave it, and pic_l1_unset tells that some
    // did.
    int32_t pic_has_b, pic_l1_unset;
    // The current macroblock's sixteen blocks share one motion, known by
    // its decoding (one 16x16 partition, a skipped P macroblock, a direct
    // one whose quarters move alike); inter prediction clears it.
    int32_t mb_one_motion;
    // The current macroblock's neighbours that are available (in the
    // picture, decoded, same slice): H264_NB_* bits, set as its decoding
    // starts.
    int32_t nb_avail;
    // Macroblock rows of the open picture already filtered.
    int32_t deblocked_rows;
    // Macroblocks of the open picture from the first on whose decoding has
    // started, without a gap: those need no look at their records to tell
    // that they are there.
    int32_t mbs_in_order;
};

// ---- Outer layer (h264_params.cpp) ---------------------------------------------
int h264_nal(h264_dec* h, const uint8_t* p, long len);
int h264_parse_sps(h264_dec* h, h264_bits* b);
int h264_parse_pps(h264_dec* h, h264_bits* b);
// Notes a recovery point SEI message (for a decoder not yet recovered).
void h264_parse_sei(h264_dec* h, const uint8_t* p, int64_t n);

// ---- Slices and macroblocks (h264_slice.cpp, h264_macroblock.cpp) ---------------
int h264_parse_slice(h264_dec* h, h264_bits* b, int nal_unit_type, int nal_ref_idc);
// Both expect h264_nb_prepare to have run for the macroblock.
int h264_decode_mb(h264_dec* h, h264_bits* b);
void h264_decode_skip(h264_dec* h);
// A macroblock already decoded in the current slice (inline: the context
// selection of nearly every syntax element asks).
inline int h264_avail(const h264_dec* h, int mb_addr)
{
    return mb_addr >= 0 && mb_addr < h->mb_addr && h->mbs[mb_addr].slice == h->slice_num;
}
enum { H264_NB_LEFT = 1, H264_NB_TOP = 2, H264_NB_TOPRIGHT = 4, H264_NB_TOPLEFT = 8 };
void h264_nb_prepare(h264_dec* h);  // sets nb_avail for the current macroblock (first_mb of its slice set)
int h264_nbg(const h264_dec* h, int x, int y, int blk, int* mb_addr);
// Once every four macroblocks, asks the cache for the motion rows (index,
// picture id, vector, both lists) of the four after them: like the
// samples, they were last written pictures ago.
void h264_prefetch_motion(const h264_dec* h);
// Notes the slice's type for the open picture; a first B slice after P ones
// gives their macroblocks list 1 without motion.
void h264_note_slice_lists(h264_dec* h);
// Motion vector predictor of a partition (x, y, w, h4 in 4x4 blocks).
void h264_mvp(h264_dec* h, int list, int ref, int x, int y, int w, int h4, int* mvx, int* mvy);
// Writes reference index, referenced picture id and vector of a block area.
void h264_put_motion(h264_dec* h, int list, int x, int y, int w, int h4, int ref, int mvx, int mvy);
extern const uint8_t h264_zidx[16];  // decoding order -> raster index
extern const uint8_t h264_zinv[16];  // raster index -> decoding order

// ---- CAVLC (h264_cavlc.cpp) ---------------------------------------------
void h264_vlc_init();
// One residual block: its non-zero levels and their scan positions; the
// count, or -1 on a code that does not fit. level and pos hold 16 entries
// each: those past the count may be written too.
int h264_cavlc_block(h264_bits* b, int32_t* level, uint8_t* pos, int max_coeff, int nc);

// ---- Reconstruction (h264_reconstruct.cpp) -----------------------------------------
void h264_intra4(h264_dec* h, int blk, int mode);
void h264_intra8(h264_dec* h, int blk8, int mode);
void h264_intra16(h264_dec* h, int mode);
void h264_intra_chroma(h264_dec* h, int mode);
void h264_inter(h264_dec* h);
void h264_residual_luma(h264_dec* h);
void h264_residual_chroma(h264_dec* h);
void h264_idct4_add(uint8_t* dst, int stride, const int32_t* c);
void h264_idct4_add_c(uint8_t* dst, int stride, const int32_t* c);  // the portable form of the same
// h264_idct4_add of two blocks side by side, the right one at dst + 4.
void h264_idct4_add_pair(uint8_t* dst, int stride, const int32_t* left, const int32_t* right);
void h264_idct8_add(uint8_t* dst, int stride, const int32_t* c);
void h264_idct8_add_c(uint8_t* dst, int stride, const int32_t* c);  // the portable form of the same
enum { H264_COEF_C8 = 16, H264_COEF_CAC = 20, H264_COEF_CDC = 28, H264_COEF_DC16 = 29 };
void h264_extend(h264_dec* h);
// Once every four macroblocks, asks the cache for the picture's lines that
// the four after them will write: a slot's samples were last written
// pictures ago, and a write to a line not in the cache waits for it.
void h264_prefetch_dest(const h264_dec* h);
// Sub-sample filters of inter prediction, open to tests: the portable code,
// or with simd the SSE2 code, which gives false where it does not take the
// block (narrow blocks, or compiled out). Both have an AVX2 form too, for
// luma blocks 16 wide and chroma blocks 8 wide on processors that have it
// (false elsewhere). Luma: fraction (fx, fy) in
// quarters, g at the integer position with two samples of margin on the
// left and top and three on the right and bottom. Chroma: fraction in
// eighths, both planes (stride s each) with one sample of margin on the
// right and bottom.
enum class h264_simd { portable, sse2, avx2 };
bool h264_luma_filter(int fx, int fy, const uint8_t* g, int s, int w, int ht, uint8_t* dst, int ds, h264_simd code);
bool h264_chroma_filter(int fx, int fy, const uint8_t* pb, const uint8_t* pr, int s, int w, int ht, uint8_t* dcb,
                      uint8_t* dcr, int ds, h264_simd code);

// ---- Deblocking (h264_deblock.cpp) --------------------------------------
// The filter runs over the picture in raster order of macroblocks, a row
// once it and the row below are decoded (intra prediction of the row below
// reads the row's unfiltered samples; filtering a row changes only it and
// the three bottom lines of the row above), so that it finds the samples
// still in the cache. h264_deblock_ready filters the rows that are ready,
// h264_deblock all the rest when the picture ends.
void h264_deblock_ready(h264_dec* h);
void h264_deblock(h264_dec* h);

// ---- Picture buffer (h264_picture_buffer.cpp) --------------------------------------
void h264_finish_pic(h264_dec* h);
int h264_bump(h264_dec* h);
void h264_pic_free(h264_pic* p);
void h264_sort_desc(h264_pic** pics, int n, int by_poc);
void h264_sort_asc(h264_pic** pics, int n, int by_poc);
// Opens a new picture for the slice just parsed (geometry, slot, order
// count); 0 on failure with the info text set where there is one.
int h264_open_pic(h264_dec* h);
void h264_dpb_release(h264_dec* h);  // frees every slot and the macroblock records
