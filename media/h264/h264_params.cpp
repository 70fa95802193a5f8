// The decoder's outer layer: the public calls, NAL unit extraction, the RBSP
// bit reader and the sequence and picture parameter sets.
//
// Sections:
//   Bit reader
//   Parameter sets
//   NAL units
//   Public calls
#include "media/h264/h264_decoder_state.h"

#include "foundation/mem.h"
#include "media/h264/h264_tables.h"

#include <cstdio>
#include <cstring>

// ---- Bit reader -----------------------------------------------------------

uint32_t h264_br_peek_ends(const h264_bits* b, int n)
{
    // The position is a 64-bit bit index and is not advanced here. Positions outside 0 to size - 1
    // give 0 bits, so a read across the end returns the real bits followed by zeros, still n bits
    // wide.
    int64_t pos = b->pos;
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++) {
        uint32_t bit = 0;
        if (pos >= 0 && pos < b->size)
            bit = (b->data[pos >> 3] >> (7 - (pos & 7))) & 1;
        v = (v << 1) | bit;
    }
    return v;
}

// Reads an unsigned Exp-Golomb code: a run of zeros, a 1, then as many suffix bits as there were
// zeros. For 00101 there are two zeros and the suffix is 01, so the value is (1 << 2) - 1 + 1 = 4.
// A malformed or cut-off prefix also returns 0, which a caller cannot tell from a coded 0.
uint32_t h264_br_ue_ends(h264_bits* b)
{
    // The prefix bit by bit, then the suffix.
    int zeros = 0;
    while (h264_br_bits(b, 1) == 0) {
        // Stopping at the 32nd zero keeps the shift below at 31 or less, and the position test
        // ends the scan once it has run past the data.
        if (++zeros > 31 || b->pos > b->size)
            return 0;
    }
    if (zeros == 0)
        return 0;
    // The sum is formed in 64 bits. With 31 zeros the largest result is 2^32 - 2, so the narrowing
    // cast loses nothing.
    uint64_t v = (uint64_t{1} << zeros) - 1 + h264_br_bits(b, zeros);
    return static_cast<uint32_t>(v);
}

// Tells whether payload bits remain before the stop bit, without moving the position.
// h264_parse_pps uses it to detect the optional tail of a picture parameter set.
int h264_br_more(h264_bits* b)
{
    if (b->pos >= b->size)
        return 0;
    // The last 1 bit of the RBSP is its stop bit.
    int64_t byte = (b->size - 1) >> 3;
    // Zero bytes after the stop bit carry no data, so the search goes backwards to the last
    // nonzero byte. An all-zero buffer has no stop bit and counts as having nothing left.
    while (byte >= 0 && b->data[byte] == 0)
        byte--;
    if (byte < 0)
        return 0;
    // Start at the byte's lowest bit and step back once for each trailing zero. With 0x80 as byte
    // 1, last goes from 15 down to 8, so a reader at bit 8 is done and one at bit 7 still has
    // data. The byte is nonzero, so the loop ends.
    int64_t last = byte * 8 + 7;
    for (uint8_t v = b->data[byte]; !(v & 1); v >>= 1)
        last--;
    return b->pos < last;
}

// ---- Parameter sets -------------------------------------------------------

namespace {

// Scaling lists of one parameter set (clause 7.3.2.1.1.1). `fallback4` and
// `fallback8` are the lists that absent lists 0/3 and the 8x8 lists take
// (fall-back rule A or B). Lists are stored in raster order.
void parse_scaling(h264_bits* b, int count, uint8_t s4[6][16], uint8_t s8[2][64],
                   const uint8_t fb4[6][16], const uint8_t fb8[2][64])
{
    for (int i = 0; i < count; i++) {
        int size = i < 6 ? 16 : 64;
        // Lists 8 to 11 have no storage. They are still parsed, with a null dst, because the
        // fields after them can be found only by consuming their bits.
        uint8_t* dst = i < 6 ? s4[i] : (i < 8 ? s8[i - 6] : nullptr);
        const uint8_t* zz = i < 6 ? h264_zz4 : h264_zz8;
        uint8_t tmp[64];
        if (!h264_br_bit(b)) {
            if (!dst)
                continue;
            // Lists 0 and 3 start the two groups of three 4x4 lists. The others copy the list
            // before them, which is already final because the loop runs in ascending order.
            if (i == 0 || i == 3)
                std::memcpy(dst, fb4[i], 16);
            else if (i < 6)
                std::memcpy(dst, s4[i - 1], 16);
            else
                std::memcpy(dst, fb8[i - 6], 64);
            continue;
        }
        int last = 8, next = 8;
        bool use_default = false;
        for (int j = 0; j < size; j++) {
            // Once next is 0 no more deltas are read, and the rest of the list repeats the last
            // value.
            if (next != 0) {
                int32_t delta = h264_br_se(b);
                // Reducing delta first and adding 512 keeps the left operand positive, so the
                // remainder falls in 0 to 255. For example, last 8 and delta -10 give 510 % 256 =
                // 254.
                next = static_cast<int>((last + static_cast<int64_t>(delta) % 256 + 512) % 256);
                // A zero at the very first entry selects the default list instead of coded values.
                // From the starting value 8, a delta of -8 does this.
                if (j == 0 && next == 0) {
                    use_default = true;
                    break;
                }
            }
            tmp[j] = static_cast<uint8_t>(next == 0 ? last : next);
            last = tmp[j];
        }
        if (!dst)
            continue;
        // The default tables are in scan order like the coded values, so both go through zz to
        // reach raster order. The fallback lists copied above are in raster order already.
        const uint8_t* def = size == 16 ? h264_def4[i < 3 ? 0 : 1] : h264_def8[(i - 6) & 1];
        for (int j = 0; j < size; j++)
            dst[zz[j]] = use_default ? def[j] : tmp[j];
    }
}

// Expands the default tables into raster order, the layout parse_scaling expects of its fallback
// arguments. 4x4 lists 0 to 2 share one table and 3 to 5 the other.
void default_lists(uint8_t s4[6][16], uint8_t s8[2][64])
{
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 16; j++)
            s4[i][h264_zz4[j]] = h264_def4[i < 3 ? 0 : 1][j];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 64; j++)
            s8[i][h264_zz8[j]] = h264_def8[i][j];
}

// Steps over one set of HRD parameters in the VUI. Returns 0 when the count is out of range, and
// h264_parse_sps then rejects the whole set.
int skip_hrd(h264_bits* b)
{
    uint32_t cnt = h264_br_ue(b);
    if (cnt >= 32)
        return 0;
    h264_br_skip(b, 8);
    // The coded count is one less than the number of entries, hence the inclusive bound: a count
    // of 0 still has one entry to skip.
    for (uint32_t i = 0; i <= cnt; i++) {
        h264_br_ue(b);
        h264_br_ue(b);
        h264_br_skip(b, 1);
    }
    h264_br_skip(b, 20);
    return 1;
}

// Profiles whose sequence parameter set carries the chroma format, bit depths and scaling matrix.
// For other profiles those fields are absent from the stream, and reading them would misplace
// everything that follows.
bool chroma_profile(int p)
{
    switch (p) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122:
    case 128: case 134: case 135: case 138: case 139: case 244:
        return true;
    default:
        return false;
    }
}

// Precomputes scaling weight times norm factor for each list, each m and each coefficient
// position. It must run after p's scaling lists are final, since later changes to them would not
// reach ls4 and ls8.
void compute_levelscale(h264_pps* p)
{
    for (int m = 0; m < 6; m++) {
        for (int i = 0; i < 16; i++) {
            int x = i & 3, y = i >> 2;
            // The norm factor depends on the parity of the position: both even takes entry 0, both
            // odd entry 1, mixed entry 2. Index 5 is x 1, y 1 and takes entry 1, while index 1 is
            // x 1, y 0 and takes entry 2.
            int v = (x % 2 == 0 && y % 2 == 0) ? h264_norm4[m][0]
                  : (x % 2 == 1 && y % 2 == 1) ? h264_norm4[m][1] : h264_norm4[m][2];
            for (int l = 0; l < 6; l++)
                p->ls4[l][m][i] = p->scale4[l][i] * v;
        }
        for (int i = 0; i < 64; i++) {
            int x = i & 7, y = i >> 3;
            int c;
            // The 8x8 positions fall into six classes that do not overlap. Index 9 (1,1) is class
            // 1, index 18 (2,2) class 2, index 1 (1,0) class 3, index 2 (2,0) class 4 and index 10
            // (2,1) class 5.
            if (x % 4 == 0 && y % 4 == 0) c = 0;
            else if (x % 2 == 1 && y % 2 == 1) c = 1;
            else if (x % 4 == 2 && y % 4 == 2) c = 2;
            else if ((x % 4 == 0 && y % 2 == 1) || (x % 2 == 1 && y % 4 == 0)) c = 3;
            else if ((x % 4 == 0 && y % 4 == 2) || (x % 4 == 2 && y % 4 == 0)) c = 4;
            else c = 5;
            for (int l = 0; l < 2; l++)
                p->ls8[l][m][i] = p->scale8[l][i] * h264_norm8[m][c];
        }
    }
}

} // namespace

// Parses into a local copy and stores it under its id only at the end, so a rejected set leaves
// the stored one untouched. The info text can still change on some failures.
int h264_parse_sps(h264_dec* h, h264_bits* b)
{
    h264_sps s{};
    s.profile_idc = static_cast<int32_t>(h264_br_bits(b, 8));
    h264_br_skip(b, 8);
    s.level_idc = static_cast<int32_t>(h264_br_bits(b, 8));
    uint32_t id = h264_br_ue(b);
    if (id >= 32)
        return 0;
    s.chroma_format_idc = 1;
    s.bit_depth_luma = 8;
    s.bit_depth_chroma = 8;
    uint8_t flat4[6][16], flat8[2][64], def4[6][16], def8[2][64];
    // Flat lists of 16 are the starting point and stay in force when the stream carries no matrix.
    // The default lists serve only as fallback for lists missing from a matrix that is present.
    std::memset(flat4, 16, sizeof flat4);
    std::memset(flat8, 16, sizeof flat8);
    default_lists(def4, def8);
    std::memcpy(s.scale4, flat4, sizeof flat4);
    std::memcpy(s.scale8, flat8, sizeof flat8);
    if (chroma_profile(s.profile_idc)) {
        uint32_t cf = h264_br_ue(b);
        if (cf > 3)
            return 0;
        s.chroma_format_idc = static_cast<int32_t>(cf);
        if (cf == 3)
            h264_br_skip(b, 1);
        uint32_t bl = h264_br_ue(b), bc = h264_br_ue(b);
        if (bl > 6 || bc > 6)
            return 0;
        s.bit_depth_luma = static_cast<int32_t>(bl) + 8;
        s.bit_depth_chroma = static_cast<int32_t>(bc) + 8;
        s.qpprime_y_zero_transform_bypass_flag = static_cast<int32_t>(h264_br_bit(b));
        s.seq_scaling_matrix_present_flag = static_cast<int32_t>(h264_br_bit(b));
        // 4:4:4 streams carry twelve lists, six of them 8x8; other formats carry eight.
        if (s.seq_scaling_matrix_present_flag)
            parse_scaling(b, cf == 3 ? 12 : 8, s.scale4, s.scale8, def4, def8);
    }
    uint32_t lfn = h264_br_ue(b);
    if (lfn > 12)  // log2_max_frame_num at most 16
        return 0;
    s.log2_max_frame_num = static_cast<int32_t>(lfn) + 4;
    uint32_t poc_type = h264_br_ue(b);
    if (poc_type > 2)
        return 0;
    s.pic_order_cnt_type = static_cast<int32_t>(poc_type);
    if (poc_type == 0) {
        uint32_t l = h264_br_ue(b);
        if (l > 12)
            return 0;
        s.log2_max_pic_order_cnt_lsb = static_cast<int32_t>(l) + 4;
    } else if (poc_type == 1) {
        s.delta_pic_order_always_zero_flag = static_cast<int32_t>(h264_br_bit(b));
        s.offset_for_non_ref_pic = h264_br_se(b);
        s.offset_for_top_to_bottom_field = h264_br_se(b);
        uint32_t n = h264_br_ue(b);
        if (n > 255)
            return 0;
        s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; i++)
            s.offset_for_ref_frame[i] = h264_br_se(b);
    }
    uint32_t nref = h264_br_ue(b);
    if (nref > 16)
        return 0;
    s.max_num_ref_frames = static_cast<int32_t>(nref);
    s.gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(h264_br_bit(b));
    // Both sizes are widened before the arithmetic, so the multiplications by 16 below cannot wrap
    // even for the largest coded value.
    uint64_t wmb = uint64_t{h264_br_ue(b)} + 1, hmu = uint64_t{h264_br_ue(b)} + 1;
    s.frame_mbs_only_flag = static_cast<int32_t>(h264_br_bit(b));
    if (!s.frame_mbs_only_flag)
        s.mb_adaptive_frame_field_flag = static_cast<int32_t>(h264_br_bit(b));
    s.direct_8x8_inference_flag = static_cast<int32_t>(h264_br_bit(b));
    if (wmb > H264_MAX_MBS || hmu > H264_MAX_MBS) {
        std::snprintf(h->info, sizeof h->info, "obraz za duzy (%llux%llu)",
                      static_cast<unsigned long long>(wmb * 16), static_cast<unsigned long long>(hmu * 16));
        return 0;
    }
    s.pic_width_in_mbs = static_cast<int32_t>(wmb);
    s.pic_height_in_map_units = static_cast<int32_t>(hmu);
    if (h264_br_bit(b)) {
        uint64_t c[4];
        for (auto& v : c)
            v = uint64_t{h264_br_ue(b)} * 2;
        // When frame_mbs_only_flag is 0, a map unit spans two macroblock rows of the frame, so 34
        // units give 34 * 16 * 2 = 1088 lines.
        uint64_t w = wmb * 16, ht = hmu * 16 * (s.frame_mbs_only_flag ? 1 : 2);
        // The crop must leave at least one pixel.
        if (c[0] + c[1] >= w || c[2] + c[3] >= ht)
            return 0;
        s.crop_left = static_cast<int32_t>(c[0]);
        s.crop_right = static_cast<int32_t>(c[1]);
        s.crop_top = static_cast<int32_t>(c[2]);
        s.crop_bottom = static_cast<int32_t>(c[3]);
    }
    // -1 records that the stream gave no value, which keeps it distinct from a coded 0.
    s.max_num_reorder_frames = -1;
    s.max_dec_frame_buffering = -1;
    if (h264_br_bit(b)) {  // VUI, walked only to reach bitstream_restriction
        // Each optional block must consume exactly its own bits, or the two values wanted at the
        // end would be read from the wrong place. Aspect ratio code 255 is followed by an explicit
        // 16-bit width and height.
        if (h264_br_bit(b)) {
            if (h264_br_bits(b, 8) == 255)
                h264_br_skip(b, 32);
        }
        if (h264_br_bit(b))
            h264_br_skip(b, 1);
        if (h264_br_bit(b)) {
            h264_br_skip(b, 4);
            if (h264_br_bit(b))
                h264_br_skip(b, 24);
        }
        if (h264_br_bit(b)) {
            h264_br_ue(b);
            h264_br_ue(b);
        }
        // Timing information: two 32-bit values and one flag, 65 bits together.
        if (h264_br_bit(b))
            h264_br_skip(b, 65);
        int nal_hrd = static_cast<int>(h264_br_bit(b));
        if (nal_hrd && !skip_hrd(b))
            return 0;
        int vcl_hrd = static_cast<int>(h264_br_bit(b));
        if (vcl_hrd && !skip_hrd(b))
            return 0;
        // This flag is present only if at least one of the two HRD blocks was.
        if (nal_hrd || vcl_hrd)
            h264_br_skip(b, 1);
        h264_br_skip(b, 1);
        if (h264_br_bit(b)) {
            h264_br_skip(b, 1);
            for (int i = 0; i < 4; i++)
                h264_br_ue(b);
            uint32_t reorder = h264_br_ue(b), dpb = h264_br_ue(b);
            s.max_num_reorder_frames = reorder > 16 ? 16 : static_cast<int32_t>(reorder);
            s.max_dec_frame_buffering = dpb > 16 ? 16 : static_cast<int32_t>(dpb);
        }
        // A VUI that runs past the data makes these two values meaningless, so they go back to -1.
        // The fields before the VUI were already read, and the set is still accepted.
        if (b->pos > b->size) {
            s.max_num_reorder_frames = -1;
            s.max_dec_frame_buffering = -1;
        }
    }
    s.valid = 1;
    std::snprintf(h->info, sizeof h->info, "H.264 profil %d poziom %d, %dx%d, %s", s.profile_idc, s.level_idc,
                  s.pic_width_in_mbs * 16, s.pic_height_in_map_units * 16,
                  s.frame_mbs_only_flag ? "progresywne" : "z przeplotem");
    // Storage for an id is allocated once and then overwritten in place, so pointers to it stay
    // valid while the contents change. h264_nal therefore finishes the current picture before
    // parsing a new set.
    if (!h->sps[id]) {
        h->sps[id] = static_cast<h264_sps*>(mem_alloc(sizeof(h264_sps)));
        if (!h->sps[id])
            return 0;
    }
    *h->sps[id] = s;
    return 1;
}

// Needs the sequence parameter set it names to have been stored already, because the scaling lists
// are inherited from it. As with sequence sets, a failure leaves the stored picture set unchanged.
int h264_parse_pps(h264_dec* h, h264_bits* b)
{
    uint32_t id = h264_br_ue(b);
    if (id >= 256)
        return 0;
    uint32_t sid = h264_br_ue(b);
    if (sid >= 32 || !h->sps[sid])
        return 0;
    const h264_sps* sps = h->sps[sid];
    h264_pps p{};
    p.seq_parameter_set_id = static_cast<int32_t>(sid);
    p.entropy_coding_mode_flag = static_cast<int32_t>(h264_br_bit(b));
    p.bottom_field_pic_order_in_frame_present_flag = static_cast<int32_t>(h264_br_bit(b));
    if (h264_br_ue(b) > 0) {
        std::snprintf(h->info, sizeof h->info, "FMO (grupy wycinkow) nieobslugiwane");
        return 0;
    }
    p.num_slice_groups = 1;
    uint32_t n0 = h264_br_ue(b), n1 = h264_br_ue(b);
    if (n0 >= 32 || n1 >= 32)
        return 0;
    p.num_ref_idx_l0_default_active = static_cast<int32_t>(n0) + 1;
    p.num_ref_idx_l1_default_active = static_cast<int32_t>(n1) + 1;
    p.weighted_pred_flag = static_cast<int32_t>(h264_br_bit(b));
    p.weighted_bipred_idc = static_cast<int32_t>(h264_br_bits(b, 2));
    int32_t qp = h264_br_se(b), qs = h264_br_se(b), cqo = h264_br_se(b);
    // The accepted range puts both initial quantisers, after adding 26, between 0 and 51.
    if (qp < -26 || qp > 25 || qs < -26 || qs > 25 || cqo < -12 || cqo > 12)
        return 0;
    p.pic_init_qp = 26 + qp;
    p.pic_init_qs = 26 + qs;
    p.chroma_qp_index_offset = cqo;
    // The second chroma offset equals the first unless the optional tail below supplies its own.
    p.second_chroma_qp_index_offset = cqo;
    p.deblocking_filter_control_present_flag = static_cast<int32_t>(h264_br_bit(b));
    p.constrained_intra_pred_flag = static_cast<int32_t>(h264_br_bit(b));
    p.redundant_pic_cnt_present_flag = static_cast<int32_t>(h264_br_bit(b));
    // Copies of the sequence's lists are the starting point. They stay if this set has no matrix,
    // and the 8x8 ones also stay when transform_8x8_mode_flag is 0, since only six lists are then
    // read.
    std::memcpy(p.scale4, sps->scale4, sizeof p.scale4);
    std::memcpy(p.scale8, sps->scale8, sizeof p.scale8);
    if (h264_br_more(b)) {
        p.transform_8x8_mode_flag = static_cast<int32_t>(h264_br_bit(b));
        p.pic_scaling_matrix_present_flag = static_cast<int32_t>(h264_br_bit(b));
        if (p.pic_scaling_matrix_present_flag) {
            // Fall-back rule B: the sequence's lists when it carries a
            // matrix, else the defaults.
            uint8_t fb4[6][16], fb8[2][64];
            if (sps->seq_scaling_matrix_present_flag) {
                std::memcpy(fb4, sps->scale4, sizeof fb4);
                std::memcpy(fb8, sps->scale8, sizeof fb8);
            } else {
                default_lists(fb4, fb8);
            }
            parse_scaling(b, 6 + 2 * p.transform_8x8_mode_flag, p.scale4, p.scale8, fb4, fb8);
        }
        int32_t c2 = h264_br_se(b);
        if (c2 < -12 || c2 > 12)
            return 0;
        p.second_chroma_qp_index_offset = c2;
    }
    compute_levelscale(&p);
    p.valid = 1;
    if (!h->pps[id]) {
        h->pps[id] = static_cast<h264_pps*>(mem_alloc(sizeof(h264_pps)));
        if (!h->pps[id])
            return 0;
    }
    *h->pps[id] = p;
    return 1;
}

// ---- NAL units ------------------------------------------------------------

void h264_parse_sei(h264_dec* h, const uint8_t* p, int64_t n)
{
    // sei_message()s (clause 7.3.2.3.1) until the RBSP trailing bits; only
    // the recovery point (payload type 6, clause D.1.8) is read.
    int64_t i = 0;
    while (i < n && !(i == n - 1 && p[i] == 0x80)) {
        int64_t type = 0, size = 0;
        // Type and size are each coded as a run of 0xFF bytes plus one final smaller byte, all
        // added up: FF 05 means 260.
        while (i < n && p[i] == 0xFF)
            type += p[i++];
        if (i >= n)
            return;
        type += p[i++];
        while (i < n && p[i] == 0xFF)
            size += p[i++];
        if (i >= n)
            return;
        size += p[i++];
        // A payload claiming more bytes than remain ends the parse, so the reader below is not
        // given a range beyond the buffer.
        if (size > n - i)
            return;
        if (type == 6) {
            h264_bits b{p + i, size * 8, 0};
            uint32_t cnt = h264_br_ue(&b);
            h->sei_recovery = 1;
            h->sei_recovery_cnt = cnt > 65535 ? 65535 : static_cast<int32_t>(cnt);
        }
        // Moves on by the declared size, however many bits of the payload were read.
        i += size;
    }
}

// Handles one NAL unit without its length prefix or start code. Returns 1 for units it handles or
// deliberately ignores, and 0 when memory runs out or the parser it calls reports failure.
int h264_nal(h264_dec* h, const uint8_t* p, long len)
{
    if (len <= 0)
        return 1;
    int type = p[0] & 31;
    int ref_idc = (p[0] >> 5) & 3;
    // Pictures with ref_idc 0 are not used as reference for others, so their slices can be dropped
    // before any unescaping.
    if ((type == 1 || type == 5) && h->skip_nonref && ref_idc == 0) {
        h->skipped = 1;
        return 1;
    }
    // Access unit delimiter, end of sequence and end of stream mark a picture boundary and need no
    // parsing here.
    if (type >= 9 && type <= 11) {
        h264_finish_pic(h);
        return 1;
    }
    // SEI messages matter only until a recovery point has been reached.
    if (type != 1 && type != 5 && type != 7 && type != 8 && !(type == 6 && !h->recovered))
        return 1;
    // The unescaped data takes at most len - 1 bytes, and 8 zero bytes follow it, so the buffer
    // must hold len + 7. The extra room when growing avoids reallocating for slightly larger
    // units. Old contents are not kept, as the buffer is refilled for each unit.
    if (static_cast<int64_t>(len) + 6 >= h->rbsp_cap) {
        int64_t cap = static_cast<int64_t>(len) + 4095;
        auto* nb = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(cap)));
        if (!nb)
            return 0;
        mem_free(h->rbsp);
        h->rbsp = nb;
        h->rbsp_cap = cap;
    }
    // Drop every emulation prevention byte (0x03 after two zero bytes).
    // Runs without a zero byte are copied whole.
    int64_t n = 0;
    long i = 1;
    while (i < len) {
        const void* z = std::memchr(p + i, 0, static_cast<size_t>(len - i));
        long j = z ? static_cast<long>(static_cast<const uint8_t*>(z) - p) : len;
        std::memcpy(h->rbsp + n, p + i, static_cast<size_t>(j - i));
        n += j - i;
        i = j;
        int zeros = 0;
        while (i < len && p[i] == 0) {
            h->rbsp[n++] = 0;
            i++;
            zeros++;
        }
        // 00 00 03 01 becomes 00 00 01. The zero count starts again after a dropped byte, so 00 00
        // 03 00 00 03 correctly loses both 03 bytes.
        if (zeros >= 2 && i < len && p[i] == 3)
            i++;
    }
    std::memset(h->rbsp + n, 0, 8);
    // The bit size covers the n payload bytes and leaves out the zero padding, so h264_br_more and
    // the end-of-data tests see the true end.
    h264_bits b{h->rbsp, n * 8, 0};
    switch (type) {
    case 7:
        h264_finish_pic(h);
        return h264_parse_sps(h, &b);
    case 8:
        h264_finish_pic(h);
        return h264_parse_pps(h, &b);
    case 6:
        h264_parse_sei(h, h->rbsp, n);
        return 1;
    default:
        return h264_parse_slice(h, &b, type, ref_idc);
    }
}

// ---- Public calls ---------------------------------------------------------

h264_dec* h264_open(const uint8_t* avcc, long length)
{
    // Expects an avcC record: version 1, the length prefix size in the low two bits of byte 4,
    // then a list of sequence sets and a list of picture sets.
    if (!avcc || length <= 6 || avcc[0] != 1)
        return nullptr;
    h264_vlc_init();
    auto* h = static_cast<h264_dec*>(mem_alloc(sizeof(h264_dec)));
    if (!h)
        return nullptr;
    // Nothing here sets the other fields, yet h264_nal reads several of them, so this function
    // depends on mem_alloc returning zeroed memory.
    h->nal_length_size = (avcc[4] & 3) + 1;
    long pos = 5;
    for (int list = 0; list < 2 && pos < length; list++) {
        // The sequence set count uses the low five bits of its byte, the picture set count the
        // whole byte.
        int count = list == 0 ? (avcc[pos] & 31) : avcc[pos];
        pos++;
        for (int i = 0; i < count; i++) {
            if (pos + 2 > length)
                break;
            long n = (avcc[pos] << 8) | avcc[pos + 1];
            // An entry that overruns the record ends both loops, because pos is moved to the end.
            // Sets parsed before it are kept.
            if (pos + 2 + n > length) {
                pos = length;
                break;
            }
            // The result is ignored, so one unusable set does not prevent opening. The check below
            // requires only that some sequence set was stored.
            h264_nal(h, avcc + pos + 2, n);
            pos += 2 + n;
        }
    }
    bool any = false;
    for (auto* s : h->sps)
        any = any || s;
    if (!any) {
        h264_close(h);
        return nullptr;
    }
    return h;
}

// Decodes one sample made of length-prefixed NAL units. Returns the number of pictures waiting for
// h264_frame, or -1 for a null decoder or a failed unit.
int h264_decode(h264_dec* h, const uint8_t* sample, long length)
{
    if (!h)
        return -1;
    h->skipped = 0;
    long pos = 0;
    int ls = h->nal_length_size;
    while (pos + ls <= length) {
        uint64_t n = 0;
        for (int i = 0; i < ls; i++)
            n = (n << 8) | sample[pos + i];
        pos += ls;
        // A zero or oversized length ends the sample without an error, and the units before it
        // still count.
        if (n == 0 || n > static_cast<uint64_t>(length - pos))
            break;
        if (!h264_nal(h, sample + pos, static_cast<long>(n))) {
            // The current picture is finished on this path too, so the next sample does not start
            // inside it.
            h264_finish_pic(h);
            return -1;
        }
        pos += static_cast<long>(n);
    }
    h264_finish_pic(h);
    return h->nqueued;
}

// Takes the oldest queued picture and fills out with pointers into its planes; no pixels are
// copied. Returns 0 and leaves out untouched when nothing is waiting.
int h264_frame(h264_dec* h, h264_out* out)
{
    if (!h || h->nqueued == 0 || !h->act_sps)
        return 0;
    h264_pic* p = h->queue[0];
    std::memmove(h->queue, h->queue + 1, sizeof(h->queue[0]) * static_cast<size_t>(h->nqueued - 1));
    h->queue[--h->nqueued] = nullptr;
    h->last_out = p;
    // The crop of the SPS the picture was decoded with: a later SPS under
    // the same id must not move the window of a picture still waiting.
    out->ystride = p->ystride;
    out->cstride = p->cstride;
    out->y = p->y + p->crop_left + static_cast<long>(p->crop_top) * p->ystride;
    // Chroma planes have half the luma resolution in both directions, so a crop of 2 luma columns
    // moves the chroma pointers by 1.
    out->cb = p->cb + p->crop_left / 2 + static_cast<long>(p->crop_top / 2) * p->cstride;
    out->cr = p->cr + p->crop_left / 2 + static_cast<long>(p->crop_top / 2) * p->cstride;
    out->width = h->width - p->crop_left - p->crop_right;
    out->height = h->height - p->crop_top - p->crop_bottom;
    out->poc = p->poc;
    return 1;
}

// Finishes the current picture and calls h264_bump until it reports no more. The return value is 0
// in every case, not a picture count as in h264_decode.
int h264_flush(h264_dec* h)
{
    if (!h)
        return 0;
    h264_finish_pic(h);
    while (h264_bump(h)) {
    }
    return 0;
}

void h264_skip_nonref(h264_dec* h, int on)
{
    if (h)
        h->skip_nonref = on;
}

// Tells whether a slice was dropped by the h264_skip_nonref setting since the latest h264_decode
// call began, as that call clears the flag.
int h264_skipped(h264_dec* h)
{
    return h ? h->skipped : 0;
}

// The text lives inside the decoder: later parameter sets can overwrite it, and it is gone after
// h264_close.
const char* h264_info(h264_dec* h)
{
    return h ? h->info : "";
}

// Accepts null, and h264_open also uses it on a partly set up decoder. The decoder itself is freed
// last because the other steps read their pointers from it.
void h264_close(h264_dec* h)
{
    if (!h)
        return;
    h264_dpb_release(h);
    mem_free(h->spar);
    for (auto* s : h->sps)
        mem_free(s);
    for (auto* p : h->pps)
        mem_free(p);
    mem_free(h->rbsp);
    mem_free(h);
}
