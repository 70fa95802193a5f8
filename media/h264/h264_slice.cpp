// Slice headers: picture boundaries, reference list construction and
// modification, prediction weights, reference marking commands, and the
// slice data loop over macroblocks.
#include "media/h264/h264_decoder_state.h"

#include "foundation/mem.h"
#include "media/h264/h264_cabac.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The comparison happens in 64 bits and the narrowing comes after it, so a large difference or
// product is clamped rather than truncated.
int32_t clip3(int32_t lo, int32_t hi, int64_t v)
{
    return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

// Saturates instead of casting, so a huge Exp-Golomb value cannot turn into a negative int32_t.
int32_t cap32(uint32_t v)
{
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Initial reference lists (frames only).
void init_lists(h264_dec* h)
{
    // A usable slot goes into shorts or longs according to its ref value, never both, and the
    // current picture is left out.
    h264_pic* shorts[H264_SLOTS];
    h264_pic* longs[H264_SLOTS];
    int ns = 0, nl = 0;
    int32_t max_frame_num = 1 << h->act_sps->log2_max_frame_num;
    for (int i = 0; i < h->nslots; i++) {
        h264_pic* p = &h->slot[i];
        if (!p->in_use || p == h->cur || !p->buf)
            continue;
        if (p->ref == 1) {
            // A frame_num above the current one dates from before the counter wrapped. With a
            // modulus of 16 and current frame_num 2, a picture numbered 14 becomes -2 and ranks as
            // older than picture 1. modify_list later matches against the pic_num stored here.
            p->frame_num_wrap = p->frame_num > h->frame_num ? p->frame_num - max_frame_num : p->frame_num;
            p->pic_num = p->frame_num_wrap;
            shorts[ns++] = p;
        } else if (p->ref == 2) {
            p->long_term_pic_num = p->long_term_frame_idx;
            longs[nl++] = p;
        }
    }
    h264_sort_asc(longs, nl, 0);
    std::memset(h->ref_list, 0, sizeof h->ref_list);
    h264_pic* l0[2 * H264_SLOTS];
    h264_pic* l1[2 * H264_SLOTS];
    int n0 = 0, n1 = 0;
    if (h->slice_type == 0) {
        h264_sort_desc(shorts, ns, 0);
        for (int i = 0; i < ns; i++)
            l0[n0++] = shorts[i];
        for (int i = 0; i < nl; i++)
            l0[n0++] = longs[i];
    } else {
        h264_pic* before[H264_SLOTS];
        h264_pic* after[H264_SLOTS];
        int nb = 0, na = 0;
        for (int i = 0; i < ns; i++) {
            // B slices order short-term pictures by output position: L0 starts with those before
            // the current picture, L1 with those at or after it. Long-term pictures follow in both
            // lists.
            if (shorts[i]->poc < h->cur->poc)
                before[nb++] = shorts[i];
            else
                after[na++] = shorts[i];
        }
        h264_sort_desc(before, nb, 1);
        h264_sort_asc(after, na, 1);
        for (int i = 0; i < nb; i++)
            l0[n0++] = before[i];
        for (int i = 0; i < na; i++)
            l0[n0++] = after[i];
        for (int i = 0; i < na; i++)
            l1[n1++] = after[i];
        for (int i = 0; i < nb; i++)
            l1[n1++] = before[i];
        for (int i = 0; i < nl; i++) {
            l0[n0++] = longs[i];
            l1[n1++] = longs[i];
        }
        // Without this swap, identical lists would give both directions the same first reference.
        // If all references precede the current picture, say POC 8 and 4 with current 12, both
        // lists are 8, 4 and L1 becomes 4, 8. The comparison covers the full lists, before they
        // are cut to length.
        if (n1 > 1 && n0 == n1 && std::memcmp(l0, l1, sizeof(l0[0]) * static_cast<size_t>(n0)) == 0) {
            h264_pic* t = l1[0];
            l1[0] = l1[1];
            l1[1] = t;
        }
    }
    if (n0 > 32)
        n0 = 32;
    if (n1 > 32)
        n1 = 32;
    h->ref_list_init_len[0] = n0;
    h->ref_list_init_len[1] = n1;
    // Active positions with no candidate keep the null from the memset; fill_missing deals with
    // them after the modification commands have run.
    for (int i = 0; i < n0 && i < h->num_ref_idx[0]; i++)
        h->ref_list[0][i] = l0[i];
    for (int i = 0; i < n1 && i < h->num_ref_idx[1]; i++)
        h->ref_list[1][i] = l1[i];
}

// Applies the list modification commands from the slice header to the list that init_lists built.
// Returns 1 when the flag says there are none, and 0 on an unknown command, too many placements or
// a read past the end of the data.
int modify_list(h264_dec* h, h264_bits* b, int list)
{
    if (!h264_br_bit(b))
        return 1;
    int n = h->num_ref_idx[list];
    int64_t max_pic_num = int64_t{1} << h->act_sps->log2_max_frame_num;
    int64_t curr = h->frame_num;
    int64_t pred = curr;
    // One entry more than a full list, so that shifting a 32-entry list has room for the entry
    // pushed off its end.
    h264_pic* tmp[33];
    std::memcpy(tmp, h->ref_list[list], sizeof(h264_pic*) * 32);
    tmp[32] = nullptr;
    int idx = 0;
    for (;;) {
        uint32_t op = h264_br_ue(b);
        if (op == 3)
            break;
        if (op > 5 || idx >= n || b->pos > b->size)
            return 0;
        h264_pic* pick = nullptr;
        if (op <= 1) {
            int64_t abs_diff = int64_t{h264_br_ue(b)} + 1;
            // The prediction carries over from one command to the next, and moves even if no
            // picture matches. Example with modulus 16 and current frame_num 3: command 0 with
            // coded value 4 gives 3 - 5 = -2, wrapped to 14. As 14 exceeds 3, pic_num becomes -2,
            // the same value init_lists gave the picture with frame_num 14.
            pred = op == 0 ? pred - abs_diff : pred + abs_diff;
            pred %= max_pic_num;
            // The remainder keeps the sign of the dividend in C++, so a negative result still has
            // to be lifted into range.
            if (pred < 0)
                pred += max_pic_num;
            int64_t pic_num = pred > curr ? pred - max_pic_num : pred;
            for (int i = 0; i < h->nslots; i++) {
                h264_pic* p = &h->slot[i];
                if (p->in_use && p != h->cur && p->buf && p->ref == 1 && p->pic_num == pic_num)
                    pick = p;
            }
        } else if (op == 2) {
            // Long-term pictures are named directly by number, so this command leaves pred alone.
            uint32_t lt = h264_br_ue(b);
            for (int i = 0; i < h->nslots; i++) {
                h264_pic* p = &h->slot[i];
                if (p->in_use && p != h->cur && p->buf && p->ref == 2 && static_cast<uint32_t>(p->long_term_pic_num) == lt)
                    pick = p;
            }
        } else {
            // Commands 4 and 5 carry one value, which is read to keep the bit position right and
            // then dropped.
            h264_br_ue(b);
            continue;
        }
        // An unmatched command does not use up a position; the next match goes to the same idx.
        if (!pick)
            continue;
        // Opens a gap at idx, inserts the pick, then closes up over its older copy further down.
        // With n = 3 and A, B, C, picking C first gives C, A, A, B, C's old place being dropped,
        // and ends as C, A, B. Entries before idx are untouched, so commands may list one picture
        // twice.
        for (int c = n; c > idx; c--)
            tmp[c] = tmp[c - 1];
        tmp[idx++] = pick;
        int k = idx;
        for (int c = idx; c <= n; c++)
            if (tmp[c] != pick)
                tmp[k++] = tmp[c];
        for (; k <= n; k++)
            tmp[k] = nullptr;
    }
    std::memcpy(h->ref_list[list], tmp, sizeof(h264_pic*) * 32);
    // The spare position and whatever lies past the active length must not survive as references.
    for (int i = n; i < 32; i++)
        h->ref_list[list][i] = nullptr;
    return 1;
}

// Empty entries take the entry before them, the first of L1 the first of
// L0, the first of L0 any other decoded picture: concealment for lost
// references and frame-number gaps.
int fill_missing(h264_dec* h)
{
    for (int l = 0; l < 2; l++) {
        for (int i = 0; i < h->num_ref_idx[l]; i++) {
            h264_pic*& e = h->ref_list[l][i];
            if (e)
                continue;
            // Going upwards lets one good entry spread over the holes after it: A, null, B, null
            // becomes A, A, B, B. L0 is completed before L1, so its first entry is ready to serve
            // as the fallback.
            if (i > 0)
                e = h->ref_list[l][i - 1];
            else if (l == 1 && h->ref_list[0][0])
                e = h->ref_list[0][0];
            else
                for (int s = 0; s < h->nslots && !e; s++)
                    if (h->slot[s].in_use && h->slot[s].buf && &h->slot[s] != h->cur)
                        e = &h->slot[s];
            // Reached when no other slot holds a picture, for example when a stream starts with a
            // P slice.
            if (!e) {
                std::snprintf(h->info, sizeof h->info, "brak obrazu referencyjnego");
                return 0;
            }
        }
    }
    return 1;
}

// Reads explicit weights for L0, and for L1 too in B slices. It needs the final num_ref_idx
// values, because the number of entries in the bitstream follows from them. Returns 0 if a
// denominator or weight is out of range.
int pred_weight_table(h264_dec* h, h264_bits* b)
{
    uint32_t ld = h264_br_ue(b), cd = h264_br_ue(b);
    if (ld > 7 || cd > 7)
        return 0;
    h->luma_log2_denom = static_cast<int32_t>(ld);
    h->chroma_log2_denom = static_cast<int32_t>(cd);
    for (int l = 0; l < (h->slice_type == 1 ? 2 : 1); l++) {
        for (int i = 0; i < h->num_ref_idx[l]; i++) {
            // An entry without its own weight gets a factor of one at the chosen precision: with
            // denominator 5 that is 32, and 32 / 2^5 = 1.
            h->luma_w[l][i] = 1 << ld;
            h->luma_o[l][i] = 0;
            if (h264_br_bit(b)) {
                // The weight is coded before the offset, and the two declarators are evaluated in
                // that order.
                int32_t w = h264_br_se(b), o = h264_br_se(b);
                if (w < -128 || w > 127 || o < -128 || o > 127)
                    return 0;
                h->luma_w[l][i] = w;
                h->luma_o[l][i] = o;
            }
            for (int c = 0; c < 2; c++) {
                h->chroma_w[l][i][c] = 1 << cd;
                h->chroma_o[l][i][c] = 0;
            }
            if (h264_br_bit(b)) {
                for (int c = 0; c < 2; c++) {
                    int32_t w = h264_br_se(b), o = h264_br_se(b);
                    if (w < -128 || w > 127 || o < -128 || o > 127)
                        return 0;
                    h->chroma_w[l][i][c] = w;
                    h->chroma_o[l][i][c] = o;
                }
            }
        }
    }
    return 1;
}

// Position of the current picture between two references, in units of 1/256. With POC 0, 4 and 8,
// tb = 4, td = 8, tx = 16388 / 8 = 2048 and the result is (4 * 2048 + 32) >> 6 = 128, which is
// halfway.
int dist_scale(const h264_pic* cur, const h264_pic* p0, const h264_pic* p1)
{
    int tb = clip3(-128, 127, int64_t{cur->poc} - p0->poc);
    int td = clip3(-128, 127, int64_t{p1->poc} - p0->poc);
    // 9999 means no scaling applies. It lies outside the clamped range of -1024 to 1023, so it
    // cannot be mistaken for a factor. The test also keeps td = 0 away from the division below.
    if (td == 0 || p0->ref == 2)
        return 9999;
    int tx = (16384 + (td < 0 ? -td : td) / 2) / td;
    return clip3(-1024, 1023, (int64_t{tb} * tx + 32) >> 6);
}

// Scale factors per L0 entry, measured against the first L1 picture. Unused positions hold 256, a
// factor of one, while an entry that cannot be scaled receives the 9999 marker.
void direct_factors(h264_dec* h)
{
    for (int i = 0; i < 32; i++)
        h->dist_scale[i] = 256;
    h264_pic* p1 = h->ref_list[1][0];
    if (!p1)
        return;
    for (int i = 0; i < h->num_ref_idx[0] && i < 32; i++)
        if (h->ref_list[0][i])
            h->dist_scale[i] = dist_scale(h->cur, h->ref_list[0][i], p1);
}

void implicit_weights(h264_dec* h)
{
    for (int i = 0; i < 32; i++) {
        for (int j = 0; j < 32; j++) {
            // 32 out of 64 is the even split, and it stays in place for each pair that one of the
            // tests below rejects.
            h->implicit_w[i][j] = 32;
            const h264_pic* p0 = h->ref_list[0][i];
            const h264_pic* p1 = h->ref_list[1][j];
            if (i >= h->num_ref_idx[0] || j >= h->num_ref_idx[1] || !p0 || !p1)
                continue;
            // dist_scale checks only p0 for long-term use, so p1 has to be checked here.
            if (p0->poc == p1->poc || p0->ref == 2 || p1->ref == 2)
                continue;
            int dsf = dist_scale(h->cur, p0, p1);
            if (dsf == 9999)
                continue;
            // Converts from 1/256 to 1/64 units. With the current picture at POC 2 between 0 and
            // 8, the factor 64 becomes weight 16. The bounds are symmetric around 32, so the
            // complement 64 - w1 stays within -64 to 128 as well.
            int w1 = dsf >> 2;
            if (w1 >= -64 && w1 <= 128)
                h->implicit_w[i][j] = w1;
        }
    }
}

// Records the deblocking settings and chroma QP offsets under the current slice_num, since later
// slices overwrite the fields in h. Returns 0 if memory runs out, leaving the old table in place.
int add_slice_par(h264_dec* h)
{
    if (h->slice_num >= h->spar_cap) {
        int cap = h->spar_cap ? h->spar_cap * 2 : 16;
        while (cap <= h->slice_num)
            cap *= 2;
        // The new block is filled before the old one is freed. Entries past the old capacity are
        // uninitialised until their slice writes them.
        auto* n = static_cast<h264_slice_par*>(mem_alloc(sizeof(h264_slice_par) * static_cast<size_t>(cap)));
        if (!n)
            return 0;
        if (h->spar)
            std::memcpy(n, h->spar, sizeof(h264_slice_par) * static_cast<size_t>(h->spar_cap));
        mem_free(h->spar);
        h->spar = n;
        h->spar_cap = cap;
    }
    // Taken after any growth, because growing moves the table.
    h264_slice_par& s = h->spar[h->slice_num];
    s.disable_deblocking_filter_idc = h->disable_deblock;
    s.filter_offset_a = h->filter_offset_a;
    s.filter_offset_b = h->filter_offset_b;
    s.chroma_qp_index_offset = h->act_pps->chroma_qp_index_offset;
    s.second_chroma_qp_index_offset = h->act_pps->second_chroma_qp_index_offset;
    return 1;
}

} // namespace

// Parses one slice header, opens a new picture if needed, and decodes the slice's macroblocks.
// Returns 0 on a damaged or unsupported slice, and 1 when it was decoded or deliberately passed
// over. Header fields are read in strict bitstream order, so a conditional field must be consumed
// exactly when it is present.
int h264_parse_slice(h264_dec* h, h264_bits* b, int nal_unit_type, int nal_ref_idc)
{
    uint32_t first = h264_br_ue(b);
    uint32_t st = h264_br_ue(b);
    if (st > 9)
        return 0;
    // Types 5 to 9 repeat 0 to 4 with the added promise that the whole picture uses one type,
    // which is not needed here.
    st %= 5;
    if (st == 3 || st == 4) {
        std::snprintf(h->info, sizeof h->info, "wycinki SP/SI nieobslugiwane");
        return 0;
    }
    uint32_t pps_id = h264_br_ue(b);
    if (pps_id > 255 || !h->pps[pps_id])
        return 0;
    h264_pps* pps = h->pps[pps_id];
    h264_sps* sps = h->sps[pps->seq_parameter_set_id];
    if (!sps)
        return 0;
    // With interlaced streams refused, no field flags follow frame_num, and the reads below rely
    // on that.
    if (!sps->frame_mbs_only_flag) {
        std::snprintf(h->info, sizeof h->info, "wideo z przeplotem nieobslugiwane");
        return 0;
    }
    if (sps->chroma_format_idc != 1 || sps->bit_depth_luma != 8 || sps->bit_depth_chroma != 8 ||
        sps->qpprime_y_zero_transform_bypass_flag) {
        std::snprintf(h->info, sizeof h->info, "format nieobslugiwany (chroma %d, %d bit)", sps->chroma_format_idc,
                      sps->bit_depth_luma);
        return 0;
    }
    int32_t frame_num = static_cast<int32_t>(h264_br_bits(b, sps->log2_max_frame_num));
    int idr = nal_unit_type == 5;
    int32_t idr_pic_id = idr ? cap32(h264_br_ue(b)) : 0;
    int32_t poc_lsb = 0, delta_bottom = 0, delta_poc[2] = {0, 0};
    if (sps->pic_order_cnt_type == 0) {
        poc_lsb = static_cast<int32_t>(h264_br_bits(b, sps->log2_max_pic_order_cnt_lsb));
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            delta_bottom = h264_br_se(b);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        delta_poc[0] = h264_br_se(b);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            delta_poc[1] = h264_br_se(b);
    }
    // A nonzero count marks a redundant copy of a coded region. It is dropped here, before h is
    // changed, so the open picture is unaffected.
    if (pps->redundant_pic_cnt_present_flag && h264_br_ue(b) != 0)
        return 1;

    // Decides whether the slice continues the open picture, by comparing it with the p_ fields
    // saved when that picture was opened. A slice starting at macroblock 0 begins a new picture
    // even if all the rest matches.
    bool same = h->pic_open && first != 0 && static_cast<int32_t>(pps_id) == h->p_pps_id &&
                frame_num == h->p_frame_num && nal_ref_idc == h->p_nal_ref_idc && idr == h->p_idr &&
                poc_lsb == h->p_poc_lsb && idr_pic_id == h->p_idr_pic_id;
    h->slice_type = static_cast<int32_t>(st == 0 ? 0 : st == 1 ? 1 : 2);
    h->first_mb = cap32(first);
    h->pps_id = static_cast<int32_t>(pps_id);
    h->frame_num = frame_num;
    h->idr = idr;
    h->idr_pic_id = idr_pic_id;
    h->poc_lsb = poc_lsb;
    h->delta_poc_bottom = delta_bottom;
    h->delta_poc[0] = delta_poc[0];
    h->delta_poc[1] = delta_poc[1];
    h->nal_ref_idc = nal_ref_idc;
    if (same) {
        h->slice_num++;
    } else {
        // The old picture must be closed before act_pps, act_sps, the p_ fields and the marking
        // commands are replaced, as they still describe it. Fields such as h->frame_num already
        // belong to the new slice by now.
        h264_finish_pic(h);
        h->act_pps = pps;
        h->act_sps = sps;
        if (!h264_open_pic(h))
            return 0;
        h->p_pps_id = h->pps_id;
        h->p_frame_num = frame_num;
        h->p_nal_ref_idc = nal_ref_idc;
        h->p_idr = idr;
        h->p_poc_lsb = poc_lsb;
        h->p_idr_pic_id = idr_pic_id;
        h->no_output_of_prior_pics = 0;
        h->long_term_reference_flag = 0;
        h->adaptive_marking = 0;
        h->n_mmco = 0;
    }
    // One P or B slice is enough to clear the flag for the picture.
    if (h->slice_type != 2)
        h->pic_intra = 0;
    // Compared in 64 bits against the picture size, which also makes the later cast of first to
    // int lossless.
    if (static_cast<int64_t>(first) >= int64_t{h->mb_w} * h->mb_h)
        return 1;

    h->direct_spatial = h->slice_type == 1 ? static_cast<int32_t>(h264_br_bit(b)) : 0;
    h->num_ref_idx[0] = h->slice_type != 2 ? pps->num_ref_idx_l0_default_active : 0;
    h->num_ref_idx[1] = h->slice_type == 1 ? pps->num_ref_idx_l1_default_active : 0;
    if (h->slice_type != 2 && h264_br_bit(b)) {
        // Widened before adding one, so a coded 0xFFFFFFFF fails the limit instead of wrapping to
        // 0.
        uint64_t n0 = uint64_t{h264_br_ue(b)} + 1;
        if (n0 > 32)
            return 0;
        h->num_ref_idx[0] = static_cast<int32_t>(n0);
        if (h->slice_type == 1) {
            uint64_t n1 = uint64_t{h264_br_ue(b)} + 1;
            if (n1 > 32)
                return 0;
            h->num_ref_idx[1] = static_cast<int32_t>(n1);
        }
    }
    // Also covers the defaults taken from the PPS, which did not pass the checks above.
    if (h->num_ref_idx[0] > 32 || h->num_ref_idx[1] > 32)
        return 0;
    std::memset(h->ref_list, 0, sizeof h->ref_list);
    if (h->slice_type != 2) {
        // Order matters: init_lists sets the picture numbers that modify_list searches, L0
        // commands precede L1 commands in the bitstream, and filling holes earlier would let
        // substitutes be shifted around as real entries.
        init_lists(h);
        if (!modify_list(h, b, 0))
            return 0;
        if (h->slice_type == 1 && !modify_list(h, b, 1))
            return 0;
        if (!fill_missing(h))
            return 0;
    }
    // 0 is plain prediction, 1 uses the weights sent in the header, and 2 derives them from POC
    // distances once the lists are final.
    h->weight_mode = 0;
    if ((pps->weighted_pred_flag && h->slice_type == 0) || (pps->weighted_bipred_idc == 1 && h->slice_type == 1)) {
        if (!pred_weight_table(h, b))
            return 0;
        h->weight_mode = 1;
    } else if (pps->weighted_bipred_idc == 2 && h->slice_type == 1) {
        h->weight_mode = 2;
    }
    if (nal_ref_idc) {
        if (idr) {
            h->no_output_of_prior_pics = static_cast<int32_t>(h264_br_bit(b));
            h->long_term_reference_flag = static_cast<int32_t>(h264_br_bit(b));
        } else {
            h->adaptive_marking = static_cast<int32_t>(h264_br_bit(b));
            if (h->adaptive_marking) {
                // Each slice of a picture may carry the commands again; restarting the count
                // replaces the stored list rather than extending it.
                h->n_mmco = 0;
                while (h->n_mmco < 66 && b->pos <= b->size) {
                    uint32_t op = h264_br_ue(b);
                    if (op == 0)
                        break;
                    if (op > 6)
                        return 0;
                    // Commands are only stored at this point. The first operand goes to m[1],
                    // command 3 has a second one in m[2], and command 5 has none.
                    int32_t* m = h->mmco[h->n_mmco++];
                    m[0] = static_cast<int32_t>(op);
                    m[1] = m[2] = 0;
                    if (op == 1 || op == 3)
                        m[1] = cap32(h264_br_ue(b));
                    if (op == 2)
                        m[1] = cap32(h264_br_ue(b));
                    if (op == 3)
                        m[2] = cap32(h264_br_ue(b));
                    if (op == 6)
                        m[1] = cap32(h264_br_ue(b));
                    if (op == 4)
                        m[1] = cap32(h264_br_ue(b));
                }
            }
        }
    }
    h->cabac_init_idc = 0;
    if (pps->entropy_coding_mode_flag && h->slice_type != 2) {
        uint32_t c = h264_br_ue(b);
        if (c > 2)
            return 0;
        h->cabac_init_idc = static_cast<int32_t>(c);
    }
    // Added in 64 bits so that an extreme delta cannot overflow before the range check.
    int64_t qp = int64_t{pps->pic_init_qp} + h264_br_se(b);
    if (qp < 0 || qp > 51)
        return 0;
    h->slice_qp = static_cast<int32_t>(qp);
    h->disable_deblock = 0;
    h->filter_offset_a = h->filter_offset_b = 0;
    if (pps->deblocking_filter_control_present_flag) {
        uint32_t idc = h264_br_ue(b);
        if (idc > 2)
            return 0;
        h->disable_deblock = static_cast<int32_t>(idc);
        // With filtering switched off (1) the offsets are absent from the header. Otherwise they
        // are coded at half size, so a coded -6 to 6 becomes -12 to 12.
        if (idc != 1) {
            int32_t a = h264_br_se(b), c = h264_br_se(b);
            if (a < -6 || a > 6 || c < -6 || c > 6)
                return 0;
            h->filter_offset_a = a * 2;
            h->filter_offset_b = c * 2;
        }
    }
    // Both tables depend on the finished reference lists and the POC of the current picture, so
    // they cannot be built earlier.
    if (h->slice_type == 1) {
        direct_factors(h);
        if (h->weight_mode == 2)
            implicit_weights(h);
    }
    if (!add_slice_par(h))
        return 0;
    h264_note_slice_lists(h);
    // QP is coded as differences between macroblocks, so each slice restarts from its own header
    // value.
    h->qp = h->slice_qp;
    h->prev_qp_delta = 0;

    int n = h->mb_w * h->mb_h;
    int addr = static_cast<int>(first);
    if (pps->entropy_coding_mode_flag) {
        h264_cab_init_contexts(h);
        h264_cab_start(h, b);
        for (;;) {
            // The helpers below receive only h and take the macroblock position from these fields,
            // so they must be set first.
            h->mb_addr = addr;
            h->mb_x = addr % h->mb_w;
            h->mb_y = addr / h->mb_w;
            h264_nb_prepare(h);
            h264_prefetch_dest(h);
            h264_prefetch_motion(h);
            if (h->slice_type != 2 && h264_cab_skip_flag(h)) {
                h264_decode_skip(h);
            } else if (!h264_decode_mb(h, b)) {
                std::snprintf(h->info, sizeof h->info, "blad makrobloku %d (wycinek %d, typ %d)", addr,
                              h->slice_num, h->slice_type);
                return 0;
            }
            // Reading slightly past the end is tolerated, up to 64 beyond size; further than that
            // the slice is rejected.
            if (b->pos > b->size + 64)
                return 0;
            // The last column completes a macroblock row. In a picture 120 macroblocks wide this
            // happens at addresses 119, 239 and so on.
            if (h->mb_x == h->mb_w - 1)
                h264_deblock_ready(h);
            addr++;
            // The end-of-slice bin is decoded first, even after the last macroblock; the address
            // check stops a slice that does not signal its end.
            if (h264_cab_term(h) || addr >= n)
                return 1;
        }
    }
    for (;;) {
        if (h->slice_type != 2) {
            // Without CABAC, skipped macroblocks are coded as a count before the next coded one. A
            // run of 3 at address 10 skips 10, 11 and 12, and 13 is then decoded from the
            // bitstream.
            uint32_t run = h264_br_ue(b);
            if (run > static_cast<uint32_t>(n))
                return 0;
            for (uint32_t k = 0; k < run && addr < n; k++, addr++) {
                h->mb_addr = addr;
                h->mb_x = addr % h->mb_w;
                h->mb_y = addr / h->mb_w;
                h264_nb_prepare(h);
                h264_prefetch_dest(h);
                h264_prefetch_motion(h);
                h264_decode_skip(h);
                if (h->mb_x == h->mb_w - 1)
                    h264_deblock_ready(h);
            }
            // A slice may end on a skip run, with no coded macroblock after it. After a run of 0 a
            // macroblock must follow, so the test is left out.
            if (run > 0 && !h264_br_more(b))
                return 1;
            if (addr >= n)
                return 1;
        }
        h->mb_addr = addr;
        h->mb_x = addr % h->mb_w;
        h->mb_y = addr / h->mb_w;
        h264_nb_prepare(h);
        h264_prefetch_dest(h);
        h264_prefetch_motion(h);
        if (!h264_decode_mb(h, b)) {
            std::snprintf(h->info, sizeof h->info, "blad makrobloku %d (wycinek %d, typ %d)", addr, h->slice_num,
                          h->slice_type);
            return 0;
        }
        if (b->pos > b->size + 64)
            return 0;
        if (h->mb_x == h->mb_w - 1)
            h264_deblock_ready(h);
        addr++;
        // The slice ends when its data is used up or the picture is full, whichever comes first.
        if (!h264_br_more(b) || addr >= n)
            return 1;
    }
}
