// The decoded-picture buffer: picture slots, picture order counts, reference
// marking when a picture ends, and the output queue in display order.
#include "media/h264/h264_decoder_state.h"

#include "foundation/mem.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Takes 64 bits so that the comparison happens before narrowing: 2147483650 becomes 2147483647
// instead of wrapping to a negative count.
int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// The queue holds pointers to slots, not copies of pictures, so a slot found here must keep its
// samples.
bool queued(const h264_dec* h, const h264_pic* p)
{
    for (int i = 0; i < h->nqueued; i++)
        if (h->queue[i] == p)
            return true;
    return false;
}

// A filled slot can be reused once four holds are gone: reference marking, the wait for display
// order, a place in the queue, and being the picture handed out last. in_use stays set after that;
// it tells that the slot was filled since it was last released, not that it is still needed.
bool slot_free(const h264_dec* h, const h264_pic* p)
{
    if (!p->in_use)
        return true;
    return !p->ref && !p->output_pending && !queued(h, p) && p != h->last_out;
}

// FrameNumWrap and PicNum of a short-term reference relative to the current
// frame_num; LongTermPicNum of a long-term one.
void number_refs(h264_dec* h, int32_t frame_num)
{
    int32_t max_frame_num = 1 << h->act_sps->log2_max_frame_num;
    for (int i = 0; i < h->nslots; i++) {
        h264_pic* p = &h->slot[i];
        if (!p->in_use || p == h->cur)
            continue;
        if (p->ref == 1) {
            // A frame_num above the current one dates from before the counter wrapped, so it is
            // moved below zero. With a maximum of 16 and a current frame_num of 2, a picture
            // numbered 14 becomes -2 and ranks as older than one numbered 1.
            p->frame_num_wrap = p->frame_num > frame_num ? p->frame_num - max_frame_num : p->frame_num;
            p->pic_num = p->frame_num_wrap;
        } else if (p->ref == 2) {
            p->long_term_pic_num = p->long_term_frame_idx;
        }
    }
}

// Renumbers first, because frame_num_wrap depends on the frame_num passed in and values from an
// earlier picture would rank wrongly. Returns null when there is no short-term reference besides
// h->cur, so a caller has to check or know that one exists.
h264_pic* oldest_short(h264_dec* h, int32_t frame_num)
{
    number_refs(h, frame_num);
    h264_pic* best = nullptr;
    for (int i = 0; i < h->nslots; i++) {
        h264_pic* p = &h->slot[i];
        if (p->in_use && p != h->cur && p->ref == 1 && (!best || p->frame_num_wrap < best->frame_num_wrap))
            best = p;
    }
    return best;
}

int alloc_slot(h264_dec* h, h264_pic* p)
{
    // Buffers stay with a slot from picture to picture. This relies on h264_open_pic releasing all
    // slots when the dimensions change, so a buffer found here has the right size.
    if (p->buf)
        return 1;
    int64_t luma = int64_t{h->width} * h->height;
    int64_t n4 = int64_t{h->b4_w} * h->b4_h;
    // 4:2:0 samples in one block: luma followed by two chroma planes of a quarter each, so 16x16
    // takes 256 + 128 = 384 bytes.
    p->buf = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(luma + luma / 2)));
    bool ok = p->buf != nullptr;
    for (int l = 0; l < 2; l++) {
        // Motion is kept per 4x4 block and per list; a vector is two int16_t, hence 4 bytes.
        p->mv[l] = static_cast<int16_t(*)[2]>(mem_alloc(static_cast<size_t>(n4) * 4));
        p->ref_idx[l] = static_cast<int8_t*>(mem_alloc(static_cast<size_t>(n4)));
        p->ref_id[l] = static_cast<int16_t*>(mem_alloc(static_cast<size_t>(n4) * 2));
        ok = ok && p->mv[l] && p->ref_idx[l] && p->ref_id[l];
    }
    p->intra = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(h->mb_w) * static_cast<size_t>(h->mb_h)));
    // One failure gives up the whole slot. h264_pic_free also zeroes it, so buf is null again and
    // a later call starts from scratch instead of taking a half-allocated slot for a complete one.
    if (!ok || !p->intra) {
        h264_pic_free(p);
        return 0;
    }
    return 1;
}

// Derives the order count by one of the SPS's three methods, from state left by earlier pictures:
// prev_poc_msb and prev_poc_lsb for type 0, prev_frame_num and its offset for the others.
// h264_finish_pic carries frame_num_offset over to the next picture, so each open needs its finish
// before the next one.
void compute_poc(h264_dec* h, h264_pic* p)
{
    const h264_sps* s = h->act_sps;
    int64_t top, bottom;
    h->frame_num_offset = 0;
    if (s->pic_order_cnt_type == 0) {
        int64_t max_lsb = int64_t{1} << s->log2_max_pic_order_cnt_lsb;
        int64_t prev_msb = h->prev_poc_msb, prev_lsb = h->prev_poc_lsb;
        if (h->idr) {
            prev_msb = 0;
            prev_lsb = 0;
        }
        int64_t lsb = h->poc_lsb, msb;
        // Only the low bits are sent, so a jump of half the range or more is read as a wrap. With
        // max_lsb 16, going from lsb 14 to 2 is a drop of 12, so msb rises by 16 and the count is
        // 18. The next branch handles the opposite case, a picture from before the wrap arriving
        // after it.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
            msb = prev_msb + max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
            msb = prev_msb - max_lsb;
        else
            msb = prev_msb;
        top = msb + lsb;
        bottom = top + h->delta_poc_bottom;
        // Only reference pictures move the base for the next prediction, so losing a non-reference
        // picture does not disturb later counts.
        if (h->nal_ref_idc) {
            h->prev_poc_msb = clamp32(msb);
            h->prev_poc_lsb = static_cast<int32_t>(lsb);
        }
    } else {
        int64_t max_frame_num = int64_t{1} << s->log2_max_frame_num;
        int64_t fno = 0;
        if (!h->idr) {
            fno = h->prev_frame_num_offset;
            // A frame_num lower than the previous one means the counter wrapped. With a maximum of
            // 16, going from 15 to 0 adds 16 to the offset, so offset plus frame_num goes on from
            // 15 to 16.
            if (h->prev_frame_num > h->frame_num)
                fno += max_frame_num;
        }
        if (fno > INT32_MAX)
            fno = INT32_MAX;
        h->frame_num_offset = static_cast<int32_t>(fno);
        if (s->pic_order_cnt_type == 1) {
            int n = s->num_ref_frames_in_pic_order_cnt_cycle;
            // With an empty cycle abs_frame stays 0, which also keeps the division and remainder
            // by n below from running.
            int64_t abs_frame = n ? fno + h->frame_num : 0;
            if (!h->nal_ref_idc && abs_frame > 0)
                abs_frame--;
            __int128 expected = 0;
            if (abs_frame > 0) {
                int64_t delta_cycle = 0;
                for (int i = 0; i < n; i++)
                    delta_cycle += s->offset_for_ref_frame[i];
                // Whole cycles are multiplied, the started one is summed entry by entry. For
                // offsets 2 and 4 and abs_frame 5, cycle is 2 and in_cycle 0, so expected is 2 * 6
                // + 2 = 14.
                int64_t cycle = (abs_frame - 1) / n, in_cycle = (abs_frame - 1) % n;
                expected = static_cast<__int128>(cycle) * delta_cycle;
                for (int64_t i = 0; i <= in_cycle; i++)
                    expected += s->offset_for_ref_frame[i];
            }
            if (!h->nal_ref_idc)
                expected += s->offset_for_non_ref_pic;
            __int128 t = expected + h->delta_poc[0];
            __int128 bt = t + s->offset_for_top_to_bottom_field + h->delta_poc[1];
            top = t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : static_cast<int64_t>(t);
            bottom = bt < INT32_MIN ? INT32_MIN : bt > INT32_MAX ? INT32_MAX : static_cast<int64_t>(bt);
        } else {
            // Type 2 has display order equal to decoding order. Doubling leaves room for
            // non-reference pictures just below: at frame 3 a reference gets 6, a non-reference
            // picture 5.
            int64_t t = h->idr ? 0 : 2 * (fno + h->frame_num) - (h->nal_ref_idc ? 0 : 1);
            top = bottom = t;
        }
    }
    h->top_poc = clamp32(top);
    // A frame is ordered by the earlier of its two fields.
    p->poc = clamp32(top < bottom ? top : bottom);
}

// The reorder limit and the number of slots in use, from the active SPS.
void size_buffer(h264_dec* h, const h264_sps* s)
{
    // A negative value selects a default: no reordering for type 2, whose counts rise in decoding
    // order, otherwise a depth of 16.
    if (s->max_num_reorder_frames >= 0)
        h->reorder_limit = s->max_num_reorder_frames;
    else
        h->reorder_limit = s->pic_order_cnt_type == 2 ? 0 : 16;
    int n = h->reorder_limit + s->max_num_ref_frames + 2;
    // Loops bounded by nslots do not see slots past this count, though these may still hold
    // buffers; code that must reach them walks the whole array.
    h->nslots = n < H264_SLOTS ? n : H264_SLOTS;
}

// A decoder that starts at a picture other than an IDR has nothing its
// first P or B slices may refer to. A mid-grey picture in another slot
// stands in for the missing references, so that the intra-coded parts of
// the pictures before the recovery point (an intra refresh wave) are decoded
// all the same. It is no reference and never shown; its slot is free again
// for the next picture.
void grey_substitute(h264_dec* h, const h264_pic* cur)
{
    for (int i = 0; i < h->nslots; i++) {
        const h264_pic* o = &h->slot[i];
        // Since in_use outlasts a picture's usefulness, any other slot filled since the last
        // release is enough to skip the grey one.
        if (o != cur && o->in_use && o->buf)
            return;
    }
    for (int i = 0; i < h->nslots; i++) {
        h264_pic* g = &h->slot[i];
        // A failed allocation just moves on to the next slot; if none works, the picture is
        // decoded without a substitute.
        if (g == cur || !slot_free(h, g) || !alloc_slot(h, g))
            continue;
        size_t luma = static_cast<size_t>(h->width) * h->height;
        // 128 is the middle level for luma and chroma alike, and the planes are contiguous, so one
        // fill covers all three.
        std::memset(g->buf, 128, luma + luma / 2);
        g->ystride = h->width;
        g->cstride = h->width / 2;
        g->y = g->buf;
        g->cb = g->buf + luma;
        g->cr = g->cb + luma / 4;
        size_t n4 = static_cast<size_t>(h->b4_w) * h->b4_h;
        for (int l = 0; l < 2; l++) {
            std::memset(g->ref_idx[l], -1, n4);
            std::memset(g->ref_id[l], -1, n4 * 2);
            std::memset(g->mv[l], 0, n4 * 4);
        }
        std::memset(g->intra, 1, static_cast<size_t>(h->mb_w) * static_cast<size_t>(h->mb_h));
        g->poc = INT32_MIN;
        g->frame_num = 0;
        g->ref = 0;
        g->output_pending = 0;
        g->in_use = 1;
        g->id = h->pic_id_counter;
        // Ids run from 0 to 32767, so they fit an int16_t and cannot equal the -1 that fills
        // ref_id for blocks without a reference.
        h->pic_id_counter = (h->pic_id_counter + 1) % 32768;
        return;
    }
}

// Macroblocks of the current picture that no slice covered: no motion, so
// that later pictures predicting from this one find none there.
void clear_undecoded_motion(h264_dec* h)
{
    h264_pic* p = h->cur;
    if (h->mbs_in_order >= h->mb_w * h->mb_h)
        return;
    // Addresses below mbs_in_order are taken as covered; from there on the slice mark decides,
    // which h264_open_pic set to -1 for every macroblock.
    for (int addr = h->mbs_in_order; addr < h->mb_w * h->mb_h; addr++) {
        if (h->mbs[addr].slice >= 0)
            continue;
        // Index of the macroblock's top left 4x4 block. With mb_w 10 and b4_w 40, address 12 is
        // row 1, column 2, giving 160 + 8 = 168; its other rows start at 208, 248 and 288.
        int first = (addr / h->mb_w) * 4 * h->b4_w + (addr % h->mb_w) * 4;
        for (int j = 0; j < 4; j++) {
            int b = first + j * h->b4_w;
            for (int l = 0; l < 2; l++) {
                std::memset(p->ref_idx[l] + b, -1, 4);
                std::memset(p->ref_id[l] + b, -1, 4 * sizeof(int16_t));
                std::memset(p->mv[l] + b, 0, 4 * sizeof p->mv[l][0]);
            }
        }
    }
}

} // namespace

void h264_pic_free(h264_pic* p)
{
    mem_free(p->buf);
    for (int l = 0; l < 2; l++) {
        mem_free(p->mv[l]);
        mem_free(p->ref_idx[l]);
        mem_free(p->ref_id[l]);
    }
    mem_free(p->intra);
    // Zeroing makes the slot free for slot_free and makes alloc_slot allocate anew.
    std::memset(p, 0, sizeof *p);
}

// Walks the whole slot array, as nslots may have shrunk since a slot was filled. The queue,
// last_out and cur point into those slots and are cleared with them. A null mbs makes the next
// h264_open_pic set up the dimensions again.
void h264_dpb_release(h264_dec* h)
{
    for (auto& s : h->slot)
        h264_pic_free(&s);
    mem_free(h->mbs);
    h->mbs = nullptr;
    std::memset(h->queue, 0, sizeof h->queue);
    h->nqueued = 0;
    h->last_out = nullptr;
    h->cur = nullptr;
    h->pic_open = 0;
}

// Insertion sort in place, highest first; equal keys keep their order. Without by_poc the key is
// pic_num, which must already have been computed for the current frame_num: 3, 5, 4 becomes 5, 4,
// 3.
void h264_sort_desc(h264_pic** pics, int n, int by_poc)
{
    for (int i = 1; i < n; i++) {
        h264_pic* p = pics[i];
        int key = by_poc ? p->poc : p->pic_num;
        int j = i - 1;
        while (j >= 0 && (by_poc ? pics[j]->poc : pics[j]->pic_num) < key) {
            pics[j + 1] = pics[j];
            j--;
        }
        pics[j + 1] = p;
    }
}

// The counterpart with lowest first; without by_poc it compares long_term_pic_num, not pic_num.
void h264_sort_asc(h264_pic** pics, int n, int by_poc)
{
    for (int i = 1; i < n; i++) {
        h264_pic* p = pics[i];
        int key = by_poc ? p->poc : p->long_term_pic_num;
        int j = i - 1;
        while (j >= 0 && (by_poc ? pics[j]->poc : pics[j]->long_term_pic_num) > key) {
            pics[j + 1] = pics[j];
            j--;
        }
        pics[j + 1] = p;
    }
}

// Moves the waiting picture with the lowest order count to the end of the queue. Returns 0 when
// nothing waits or the queue is full, and in the latter case the picture stays pending. Callers
// loop on the result, so it must be 0 whenever no progress was made.
int h264_bump(h264_dec* h)
{
    h264_pic* best = nullptr;
    for (int i = 0; i < h->nslots; i++) {
        h264_pic* p = &h->slot[i];
        if (p->in_use && p->output_pending && (!best || p->poc < best->poc))
            best = p;
    }
    if (!best || h->nqueued >= H264_QUEUE)
        return 0;
    best->output_pending = 0;
    h->queue[h->nqueued++] = best;
    return 1;
}

// Finds a slot for the new picture and resets the per-picture state. The IDR resets have to come
// before compute_poc, which reads the previous counts. On failure it returns 0 with a message in
// h->info and does not set pic_open.
int h264_open_pic(h264_dec* h)
{
    const h264_sps* s = h->act_sps;
    if (!h->mbs || s->pic_width_in_mbs != h->mb_w || s->pic_height_in_map_units != h->mb_h) {
        h264_dpb_release(h);
        h->mb_w = s->pic_width_in_mbs;
        h->mb_h = s->pic_height_in_map_units;
        h->b4_w = h->mb_w * 4;
        h->b4_h = h->mb_h * 4;
        h->width = h->mb_w * 16;
        h->height = h->mb_h * 16;
        // Checked while mbs is still null, so after a refusal the next call goes through this
        // set-up again.
        if (int64_t{h->mb_w} * h->mb_h > H264_MAX_MBS) {
            std::snprintf(h->info, sizeof h->info, "obraz za duzy (%dx%d)", h->width, h->height);
            return 0;
        }
        h->mbs = static_cast<h264_mb*>(mem_alloc(sizeof(h264_mb) * static_cast<size_t>(h->mb_w * h->mb_h)));
        if (!h->mbs) {
            std::snprintf(h->info, sizeof h->info, "brak miejsca w DPB");
            return 0;
        }
        size_buffer(h, s);
    }
    if (h->idr) {
        // Order counts restart at an IDR, so older pictures must be queued first; their higher
        // counts would otherwise place them behind the new ones.
        while (h264_bump(h)) {
        }
        for (auto& p : h->slot)
            p.ref = 0;
        // An IDR picture activates its SPS, which may be a new one of the
        // same size (streams joined end to end): it sets the reorder depth
        // and the number of slots afresh. Nothing waits for output and
        // nothing is a reference any more, so pictures in slots beyond a
        // smaller count are only those queued or handed out last.
        size_buffer(h, s);
    }
    h264_pic* p = nullptr;
    // Each turn that finds no slot clears one output_pending or one reference mark, so the loop
    // comes to an end. Output is tried first, because dropping a reference harms prediction.
    for (;;) {
        for (int i = 0; i < h->nslots && !p; i++)
            if (slot_free(h, &h->slot[i]))
                p = &h->slot[i];
        if (p)
            break;
        if (h264_bump(h))
            continue;
        h264_pic* old = oldest_short(h, h->frame_num);
        if (!old || h->nqueued >= H264_SLOTS) {
            std::snprintf(h->info, sizeof h->info, "brak miejsca w DPB");
            return 0;
        }
        old->ref = 0;
    }
    if (!alloc_slot(h, p)) {
        std::snprintf(h->info, sizeof h->info, "brak miejsca w DPB");
        return 0;
    }
    p->ystride = h->width;
    p->cstride = h->width / 2;
    p->y = p->buf;
    p->cb = p->buf + static_cast<size_t>(h->width) * h->height;
    p->cr = p->cb + static_cast<size_t>(h->width / 2) * (h->height / 2);
    // The motion of each macroblock is written as it is decoded; the ones no
    // slice covers get theirs when the picture ends.
    p->frame_num = h->frame_num;
    p->crop_left = s->crop_left;
    p->crop_right = s->crop_right;
    p->crop_top = s->crop_top;
    p->crop_bottom = s->crop_bottom;
    p->ref = 0;
    p->output_pending = 0;
    p->in_use = 1;
    p->long_term_frame_idx = 0;
    p->id = h->pic_id_counter;
    h->pic_id_counter = (h->pic_id_counter + 1) % 32768;
    if (h->idr) {
        for (auto& o : h->slot)
            if (&o != p)
                o.ref = 0;
        h->prev_poc_msb = h->prev_poc_lsb = 0;
        h->prev_frame_num_offset = h->prev_frame_num = 0;
    }
    h->mmco5 = 0;
    h->cur = p;
    h->pic_intra = 1;
    h->pic_has_b = h->pic_l1_unset = 0;
    // An IDR needs nothing decoded earlier, so output starts at once and the lowest possible
    // threshold lets every order count through.
    if (h->idr) {
        h->recovered = 1;
        h->recovery_wait = 0;
        h->shown_from_poc = INT32_MIN;
    } else if (!h->recovered && h->sei_recovery && !h->recovery_wait) {
        // The count starts at this picture; a further message during the wait does not restart it.
        h->recovery_wait = 1;
        h->recovery_frame_num = h->frame_num;
        h->recovery_cnt = h->sei_recovery_cnt;
    }
    // The message applies to this picture alone and is dropped whether or not it was used.
    h->sei_recovery = 0;
    if (!h->recovered)
        grey_substitute(h, p);
    compute_poc(h, p);
    for (int i = 0; i < h->mb_w * h->mb_h; i++)
        h->mbs[i].slice = -1;
    h->slice_num = 0;
    h->deblocked_rows = 0;
    h->mbs_in_order = 0;
    h->pic_open = 1;
    return 1;
}

// Completes the samples and motion, then updates reference marking, then decides on output.
// Marking comes first because a command 5 resets the order count that output sorts by. A call with
// no picture open does nothing.
void h264_finish_pic(h264_dec* h)
{
    if (!h->pic_open)
        return;
    h264_pic* cur = h->cur;
    clear_undecoded_motion(h);
    h264_deblock(h);
    h264_extend(h);
    if (h->p_nal_ref_idc) {
        if (h->p_idr) {
            for (auto& o : h->slot)
                if (&o != cur)
                    o.ref = 0;
            if (h->long_term_reference_flag) {
                cur->ref = 2;
                cur->long_term_frame_idx = 0;
            }
        } else if (h->adaptive_marking) {
            // Numbers are computed once, before the commands run, so all commands address pictures
            // by the same numbering.
            number_refs(h, cur->frame_num);
            int32_t curr_pic_num = cur->frame_num;
            for (int k = 0; k < h->n_mmco; k++) {
                int op = h->mmco[k][0];
                int64_t a = h->mmco[k][1], b = h->mmco[k][2];
                // The command carries a difference less one: from picture 10, a value of 2 names
                // picture 7.
                int64_t pic_num_x = int64_t{curr_pic_num} - (a + 1);
                for (int i = 0; i < h->nslots; i++) {
                    h264_pic* o = &h->slot[i];
                    if (!o->in_use || o == cur)
                        continue;
                    switch (op) {
                    case 1:
                        if (o->ref == 1 && o->pic_num == pic_num_x)
                            o->ref = 0;
                        break;
                    case 2:
                        if (o->ref == 2 && o->long_term_pic_num == a)
                            o->ref = 0;
                        break;
                    case 3:
                        if (o->ref == 2 && o->long_term_frame_idx == b)
                            o->ref = 0;
                        break;
                    // Here a is the first index no longer allowed, so 0 drops all long-term
                    // references.
                    case 4:
                        if (o->ref == 2 && o->long_term_frame_idx >= a)
                            o->ref = 0;
                        break;
                    case 5:
                        o->ref = 0;
                        break;
                    // As with command 3, the previous holder of the index is released before it is
                    // given out again, so two pictures do not share one.
                    case 6:
                        if (o->ref == 2 && o->long_term_frame_idx == a)
                            o->ref = 0;
                        break;
                    }
                }
                if (op == 3) {
                    // A second pass, after all slots were checked for the old holder; in a single
                    // pass the newly converted picture could be mistaken for it.
                    for (int i = 0; i < h->nslots; i++) {
                        h264_pic* o = &h->slot[i];
                        if (o->in_use && o != cur && o->ref == 1 && o->pic_num == pic_num_x) {
                            o->ref = 2;
                            o->long_term_frame_idx = static_cast<int32_t>(b);
                            // Set by hand because number_refs does not run again between commands,
                            // and a later command 2 may look for this number.
                            o->long_term_pic_num = static_cast<int32_t>(b);
                        }
                    }
                } else if (op == 5) {
                    h->mmco5 = 1;
                } else if (op == 6) {
                    cur->ref = 2;
                    cur->long_term_frame_idx = static_cast<int32_t>(a);
                }
            }
        } else {
            int n_short = 0, n_long = 0;
            for (int i = 0; i < h->nslots; i++) {
                const h264_pic* o = &h->slot[i];
                if (o->in_use && o != cur) {
                    n_short += o->ref == 1;
                    n_long += o->ref == 2;
                }
            }
            // Sliding window: cur is not counted yet, so room for it is made here. With a limit of
            // 4, three short-term and one long-term reference cost the oldest short-term one.
            // Long-term references do not slide out, and a limit of 0 is treated as 1.
            int max_refs = h->act_sps->max_num_ref_frames > 1 ? h->act_sps->max_num_ref_frames : 1;
            if (n_short + n_long >= max_refs && n_short > 0)
                oldest_short(h, cur->frame_num)->ref = 0;
        }
        // A picture made long-term above keeps that mark; the rest become short-term.
        if (!cur->ref)
            cur->ref = 1;
    }
    h->prev_frame_num = cur->frame_num;
    h->prev_frame_num_offset = h->frame_num_offset;
    // Command 5 restarts numbering as an IDR does. Earlier pictures are queued while cur is not
    // yet pending, as its new count of 0 could otherwise put it ahead of them.
    if (h->mmco5) {
        cur->poc = 0;
        cur->frame_num = 0;
        h->prev_frame_num = h->prev_frame_num_offset = 0;
        h->prev_poc_msb = h->prev_poc_lsb = 0;
        while (h264_bump(h)) {
        }
    }
    if (!h->recovered && h->p_nal_ref_idc) {
        // The recovery point: the picture a recovery point SEI message named
        // (or one past it, should its frame_num be missing), or without such a
        // message an intra-only picture.
        int32_t max_frame_num = 1 << h->act_sps->log2_max_frame_num;
        // Distance in frame_num across a wrap: from 14 to 1 with a maximum of 16 is (1 - 14 + 16)
        // % 16 = 3.
        int32_t since = (cur->frame_num - h->recovery_frame_num + max_frame_num) % max_frame_num;
        if (h->recovery_wait ? since >= h->recovery_cnt : h->pic_intra != 0) {
            h->recovered = 1;
            h->recovery_wait = 0;
            h->shown_from_poc = cur->poc;
        }
    }
    // After the restart, order counts can no longer be compared with the old threshold.
    if (h->mmco5 && h->recovered)
        h->shown_from_poc = INT32_MIN;
    // Pictures before the recovery point, and leading pictures after it, are
    // decoded and kept as references but never shown.
    cur->output_pending = h->recovered && cur->poc >= h->shown_from_poc;
    cur->in_use = 1;
    // Releases pictures until no more than reorder_limit wait. With a limit of 2 and counts 0, 8
    // and 4 pending, 0 goes out and the other two stay, since a picture between them may still
    // come. A full queue ends the loop early and leaves the rest pending.
    for (;;) {
        int pending = 0;
        for (int i = 0; i < h->nslots; i++)
            pending += h->slot[i].in_use && h->slot[i].output_pending;
        if (pending <= h->reorder_limit || !h264_bump(h))
            break;
    }
    h->pic_open = 0;
}
