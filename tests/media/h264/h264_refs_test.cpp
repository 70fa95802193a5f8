// Hand-made streams for what libx264 never writes: order-count types 1
// and 2 across frame_num wrap-around, long-term references with memory
// management operations and list modification, and explicit and implicit
// weighted bi-prediction.
#include "media/h264/h264.h"
#include "media/h264/h264_decoder_state.h"
#include "tests/media/h264/h264_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace h264test;

namespace {

struct dec {
    h264_dec* h = nullptr;
    dec(const sps_opts& s, const std::vector<uint8_t>& pps)
    {
        auto rec = avcc({make_sps(s)}, {pps});
        h = h264_open(rec.data(), static_cast<long>(rec.size()));
    }
    ~dec() { h264_close(h); }
    int decode(const std::vector<uint8_t>& nal)
    {
        auto s = sample({nal});
        return h264_decode(h, s.data(), static_cast<long>(s.size()));
    }
    // Reference state of the picture with this frame_num: 0, 1 short, 2 long.
    int ref_of(int frame_num) const
    {
        for (const auto& s : h->slot)
            if (s.in_use && s.frame_num == frame_num && s.ref)
                return s.ref;
        return 0;
    }
};

} // namespace

TEST(H264Order, TypesOneAndTwoAcrossFrameNumWrap)
{
    struct pic {
        int frame_num, ref_idc, delta;
    };
    // Frame numbers wrap at 16; non-reference pictures repeat the next
    // frame_num.
    std::vector<pic> pics;
    for (int i = 1; i <= 20; i++) {
        if (i % 5 == 0)
            pics.push_back({i % 16, 0, 0});
        pics.push_back({i % 16, 1, i == 7 ? 3 : 0});
    }
    // Type 2: 2 x (FrameNumOffset + frame_num), minus 1 for non-reference.
    // Type 1 with a cycle of one offset 2 and offset_for_non_ref_pic -1:
    // the same counts for reference pictures, one less for non-reference
    // ones, plus delta_pic_order_cnt[0].
    for (int type : {1, 2}) {
        dec d({.poc_type = type, .max_refs = 2, .reorder = 0, .offset_non_ref = -1, .cycle = {2}}, make_pps());
        ASSERT_NE(d.h, nullptr);
        ASSERT_EQ(d.decode(make_slice({.idr = true, .poc_type = type})), 1);
        h264_out o{};
        ASSERT_EQ(h264_frame(d.h, &o), 1);
        EXPECT_EQ(o.poc, 0);
        int wraps = 0, prev = 0;
        for (const auto& p : pics) {
            if (p.frame_num < prev)
                wraps++;
            prev = p.frame_num;
            int abs = 16 * wraps + p.frame_num;
            int want = type == 2 ? 2 * abs - (p.ref_idc ? 0 : 1) : 2 * abs - (p.ref_idc ? 0 : 3) + p.delta;
            ASSERT_EQ(d.decode(make_slice({.ref_idc = p.ref_idc, .frame_num = p.frame_num, .poc_type = type,
                                           .delta_poc = p.delta, .p = true})),
                      1);
            ASSERT_EQ(h264_frame(d.h, &o), 1);
            EXPECT_EQ(o.poc, want) << "type " << type << " frame_num " << p.frame_num << " ref " << p.ref_idc;
        }
    }
}

TEST(H264References, LongTermMarkingAndListModification)
{
    dec d({.max_refs = 4, .reorder = 0}, make_pps());
    ASSERT_NE(d.h, nullptr);
    auto p = [&](int fn, std::vector<std::array<int, 3>> mmco = {}, int refs = 0,
                 std::vector<std::pair<int, int>> mods = {}) {
        int r = d.decode(make_slice({.frame_num = fn, .poc_lsb = 2 * fn, .p = true, .refs_l0 = refs,
                                     .mods_l0 = std::move(mods), .mmco = std::move(mmco)}));
        h264_out o{};
        while (h264_frame(d.h, &o)) {
        }
        return r < 0 ? r : 1;
    };
    auto list = [&] {
        std::vector<int> fns;
        for (int i = 0; i < d.h->num_ref_idx[0]; i++)
            fns.push_back(d.h->ref_list[0][i] ? d.h->ref_list[0][i]->frame_num : -1);
        return fns;
    };
    ASSERT_EQ(d.decode(make_slice({.idr = true, .long_term = true})), 1);
    EXPECT_EQ(d.ref_of(0), 2);
    ASSERT_EQ(p(1), 1);
    EXPECT_EQ(d.ref_of(1), 1);
    // Operation 3: picture number 2 - 1 = 1 becomes long-term index 1.
    ASSERT_EQ(p(2, {{3, 0, 1}}), 1);
    EXPECT_EQ(d.ref_of(1), 2);
    EXPECT_EQ(d.ref_of(2), 1);
    // Operation 2 drops long-term picture number 0; operation 6 makes the
    // current picture long-term index 2.
    ASSERT_EQ(p(3, {{2, 0, 0}, {6, 2, 0}}), 1);
    EXPECT_EQ(d.ref_of(0), 0);
    EXPECT_EQ(d.ref_of(3), 2);
    // Initial P list: short-term by descending picture number, then
    // long-term by ascending long-term picture number.
    ASSERT_EQ(p(4, {}, 3), 1);
    EXPECT_EQ(list(), (std::vector<int>{2, 1, 3}));
    // Modification: long-term picture number 2 first, then short-term
    // picture number 5 - 1 = 4; the rest follows without duplicates.
    ASSERT_EQ(p(5, {}, 4, {{2, 2}, {0, 0}}), 1);
    EXPECT_EQ(list(), (std::vector<int>{3, 4, 2, 1}));
    // Operation 1 drops short-term picture number 6 - 2 = 4; operation 4
    // with max_long_term_frame_idx_plus1 2 drops long-term index 2.
    ASSERT_EQ(p(6, {{1, 1, 0}, {4, 2, 0}}), 1);
    EXPECT_EQ(d.ref_of(4), 0);
    EXPECT_EQ(d.ref_of(3), 0);
    EXPECT_EQ(d.ref_of(1), 2);
    EXPECT_EQ(d.ref_of(5), 1);
    // A reference index beyond the pictures present takes the entry before.
    ASSERT_EQ(p(7, {}, 8), 1);
    auto l = list();
    EXPECT_EQ(l[7], l[l.size() - 2]);
    for (int fn : l)
        EXPECT_NE(fn, -1);
}

namespace {

// Luma and Cb sample of the single output picture after two flat I_PCM
// reference pictures (values a at order count 0, b at 8) and one skipped
// B or P picture at order count `poc`.
std::pair<int, int> predict(int a, int b, int poc, bool bslice, int wp, int wbi, const weights* wt)
{
    dec d({.max_refs = 2, .reorder = 0}, make_pps(0, 0, 1, wp, wbi));
    if (!d.h)
        return {-1, -1};
    d.decode(make_slice({.idr = true, .pcm_value = a}));
    d.decode(make_slice({.frame_num = 1, .poc_lsb = 8, .pcm_value = b}));
    h264_out o{};
    while (h264_frame(d.h, &o)) {
    }
    slice_opts s{.ref_idc = 0, .frame_num = 2, .poc_lsb = poc, .p = !bslice, .b = bslice, .wt = wt};
    if (bslice) {
        s.refs_l0 = 1;
        s.refs_l1 = 1;
    }
    if (d.decode(make_slice(s)) < 0 || !h264_frame(d.h, &o))
        return {-1, -1};
    return {o.y[5 * o.ystride + 7], o.cb[3 * o.cstride + 2]};
}

} // namespace

TEST(H264Weights, ExplicitImplicitAndDefaultPrediction)
{
    const int a = 100, b = 180;
    weights avg{5, {{32, 0}}, {{32, 0}}};
    weights skew{5, {{16, 10}}, {{48, -3}}};
    weights denom0{0, {{1, 0}}, {{1, 0}}};
    weights single{0, {{2, -50}}, {}};
    weights single_round{3, {{12, 4}}, {}};
    struct {
        const char* what;
        int poc;
        bool bslice;
        int wp, wbi;
        const weights* wt;
        int luma, cb;
    } cases[] = {
        {"default bi-prediction", 4, true, 0, 0, nullptr, (a + b + 1) >> 1, (a + b + 1) >> 1},
        {"explicit, equal weights", 4, true, 0, 1, &avg, (a * 32 + b * 32 + 32) >> 6, (a + b + 1) >> 1},
        {"explicit, skewed with offsets", 4, true, 0, 1, &skew, ((a * 16 + b * 48 + 32) >> 6) + ((10 - 3 + 1) >> 1),
         (a + b + 1) >> 1},
        {"explicit, denominator 0", 4, true, 0, 1, &denom0, (a + b + 1) >> 1, (a + b + 1) >> 1},
        {"implicit, halfway: the plain average", 4, true, 0, 2, nullptr, (a + b + 1) >> 1, (a + b + 1) >> 1},
        {"implicit, a quarter of the way", 2, true, 0, 2, nullptr, (a * 48 + b * 16 + 32) >> 6,
         (a * 48 + b * 16 + 32) >> 6},
        // P pictures predict from the last reference (b).
        {"explicit single list, denominator 0", 10, false, 1, 0, &single, 2 * b - 50, b},
        {"explicit single list, rounding", 10, false, 1, 0, &single_round, ((b * 12 + 4) >> 3) + 4, b},
    };
    for (const auto& c : cases) {
        auto [luma, cb] = predict(a, b, c.poc, c.bslice, c.wp, c.wbi, c.wt);
        EXPECT_EQ(luma, std::min(255, c.luma)) << c.what;
        EXPECT_EQ(cb, c.cb) << c.what;
    }
}

TEST(H264Inter, VectorsFarOutsideThePictureClampToItsEdges)
{
    // Reference: two I_PCM macroblocks side by side, 30 and 220. The P
    // picture skips its first macroblock and codes the second as
    // P_L0_16x16 with the given vector (quarter samples; its prediction
    // from the skipped neighbour is zero).
    struct {
        int mvx, mvy, luma;
    } cases[] = {
        {-400, 0, 30},    // 100 samples left: the replicated left column
        {400, 0, 220},    // far right
        {0, -4000, 220},  // far above: the top row of the same column
        {-64, 0, 30},     // 16 samples left: the first macroblock exactly
        {-2, 0, 0},       // half a sample left: the 6-tap filter mixes both
    };
    for (const auto& c : cases) {
        dec d({.width_mbs = 2, .max_refs = 1, .reorder = 0}, make_pps());
        ASSERT_NE(d.h, nullptr);
        bitwriter w;
        w.ue(0);
        w.ue(5);
        w.ue(0);
        w.bits(1, 4);
        w.bits(2, 6);
        w.bit(0);
        w.bit(0);
        w.bit(0);  // sliding window
        w.se(0);
        w.ue(1);   // no deblocking
        w.ue(1);   // mb_skip_run 1
        w.ue(0);   // P_L0_16x16
        w.se(c.mvx);
        w.se(c.mvy);
        w.ue(0);   // coded_block_pattern 0
        w.trailing();
        d.decode(make_slice({.idr = true, .mbs = 2, .pcm_values = {30, 220}}));
        h264_out o{};
        ASSERT_EQ(h264_frame(d.h, &o), 1);
        ASSERT_GE(d.decode(nal_unit(1, 2, w.data())), 1);
        ASSERT_EQ(h264_frame(d.h, &o), 1);
        if (c.luma) {
            for (int y : {0, 7, 15})
                for (int x : {16, 23, 31})
                    EXPECT_EQ(o.y[y * o.ystride + x], c.luma) << c.mvx << "," << c.mvy;
        } else {
            // Columns near the boundary mix 30 and 220; the far side is 220.
            EXPECT_GT(o.y[16], 30);
            EXPECT_LT(o.y[16], 220);
            EXPECT_EQ(o.y[31], 220);
        }
        EXPECT_EQ(o.y[5 * o.ystride + 3], 30);  // the skipped macroblock
    }
}
