// CABAC slices made by a small arithmetic encoder written from the
// standard's encoding procedure: I_PCM macroblocks restart the engine while
// the contexts keep their states.
#include "media/h264/h264.h"
#include "media/h264/h264_cabac.h"
#include "media/h264/h264_decoder_state.h"
#include "media/h264/h264_tables.h"
#include "tests/media/h264/h264_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace h264test;

namespace {

class cabac_writer {
public:
    // Contexts of an I slice (idc -1) or of a P or B slice with that
    // cabac_init_idc.
    cabac_writer(bitwriter& w, int qp, int idc = -1) : w_(w)
    {
        const int8_t(*mn)[2] = idc < 0 ? h264_cabac_init_I : h264_cabac_init_PB[idc];
        for (int i = 0; i < 1024; i++) {
            int pre = std::clamp(((mn[i][0] * qp) >> 4) + mn[i][1], 1, 126);
            state_[i] = pre <= 63 ? 63 - pre : pre - 64;
            mps_[i] = pre > 63;
        }
        start();
    }
    void start()
    {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    void decision(int ctx, int bin)
    {
        int& s = state_[ctx];
        unsigned lps = h264_lps[s][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != mps_[ctx]) {
            low_ += range_;
            range_ = lps;
            if (s == 0)
                mps_[ctx] = 1 - mps_[ctx];
            s = h264_tlps[s];
        } else {
            s = h264_tmps[s];
        }
        renorm();
    }
    void bypass(int bin)
    {
        low_ <<= 1;
        if (bin)
            low_ += range_;
        if (low_ >= 1024) {
            put(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put(0);
        } else {
            low_ -= 512;
            outstanding_++;
        }
    }
    // A context as the decoder keeps it: (state << 1) | most probable bin.
    int context(int i) const { return (state_[i] << 1) | mps_[i]; }
    void terminate(int bin)
    {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            range_ = 2;
            renorm();
            put((low_ >> 9) & 1);
            w_.bits(((low_ >> 7) & 3) | 1, 2);
        } else {
            renorm();
        }
    }

private:
    void put(int b)
    {
        if (first_)
            first_ = false;
        else
            w_.bit(b);
        for (; outstanding_ > 0; outstanding_--)
            w_.bit(1 - b);
    }
    void renorm()
    {
        while (range_ < 256) {
            if (low_ < 256) {
                put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put(1);
            } else {
                low_ -= 256;
                outstanding_++;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    bitwriter& w_;
    int state_[1024];
    int mps_[1024];
    unsigned low_ = 0, range_ = 510;
    bool first_ = true;
    int outstanding_ = 0;
};

// An IDR slice of I_PCM macroblocks, one value each.
std::vector<uint8_t> pcm_slice(const std::vector<int>& values)
{
    bitwriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(7);  // I
    w.ue(0);
    w.bits(0, 4);
    w.ue(0);  // idr_pic_id
    w.bits(0, 6);
    w.bit(0);
    w.bit(0);
    w.se(0);
    w.ue(1);        // no deblocking
    w.align_one();  // cabac_alignment_one_bit
    cabac_writer c(w, 26);
    for (size_t m = 0; m < values.size(); m++) {
        // mb_type I_PCM: the first bin (context 3 + neighbours that are not
        // Intra_NxN: the left one from the second macroblock on), then the
        // terminating bin 1 that flushes the engine.
        c.decision(3 + (m > 0), 1);
        c.terminate(1);
        w.align_zero();
        for (int i = 0; i < 384; i++)
            w.bits(static_cast<uint64_t>(values[m]), 8);
        c.start();
        c.terminate(m + 1 == values.size());  // end_of_slice_flag
    }
    w.align_zero();
    return nal_unit(5, 3, w.data());
}

h264_dec* open_cabac(int width_mbs)
{
    auto rec = avcc({make_sps({.width_mbs = width_mbs, .reorder = 0})}, {make_pps(0, 0, 1, 0, 0, 1)});
    return h264_open(rec.data(), static_cast<long>(rec.size()));
}

} // namespace

TEST(H264Cabac, PcmMacroblocksRestartTheEngine)
{
    const std::vector<int> values = {10, 0, 250, 77};
    h264_dec* h = open_cabac(4);
    ASSERT_NE(h, nullptr);
    auto s = sample({pcm_slice(values)});
    ASSERT_EQ(h264_decode(h, s.data(), static_cast<long>(s.size())), 1) << h264_info(h);
    h264_out o{};
    ASSERT_EQ(h264_frame(h, &o), 1);
    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(o.y[7 * o.ystride + 16 * m + 3], values[m]) << m;
        EXPECT_EQ(o.cr[5 * o.cstride + 8 * m + 6], values[m]) << m;
    }
    h264_close(h);
}

TEST(H264Cabac, PSlicesWithEveryCabacInitIdc)
{
    // Two macroblocks: P_L0_16x16 with a zero vector and no residual, then
    // a skipped one; both copy the I_PCM reference picture.
    for (int idc = 0; idc < 3; idc++) {
        bitwriter w;
        w.ue(0);
        w.ue(5);  // P
        w.ue(0);
        w.bits(1, 4);   // frame_num
        w.bits(2, 6);   // pic_order_cnt_lsb
        w.bit(0);       // no num_ref_idx override
        w.bit(0);       // no list modification
        w.bit(0);       // sliding window
        w.ue(static_cast<uint64_t>(idc));
        w.se(0);
        w.ue(1);
        w.align_one();
        cabac_writer c(w, 26, idc);
        c.decision(11, 0);  // mb_skip_flag 0, no neighbours
        c.decision(14, 0);  // mb_type P_L0_16x16: 0 0 0
        c.decision(15, 0);
        c.decision(16, 0);
        c.decision(40, 0);  // mvd 0, 0
        c.decision(47, 0);
        c.decision(73, 0);  // coded_block_pattern: luma 8x8 blocks (their
        c.decision(74, 0);  // neighbours inside this macroblock uncoded)
        c.decision(75, 0);
        c.decision(76, 0);
        c.decision(77, 0);  // no chroma
        c.terminate(0);
        c.decision(12, 1);  // mb_skip_flag 1, left neighbour coded
        c.terminate(1);
        w.align_zero();

        h264_dec* h = open_cabac(2);
        ASSERT_NE(h, nullptr);
        auto i = sample({pcm_slice({60, 200})});
        auto p = sample({nal_unit(1, 2, w.data())});
        ASSERT_EQ(h264_decode(h, i.data(), static_cast<long>(i.size())), 1);
        h264_out o{};
        ASSERT_EQ(h264_frame(h, &o), 1);
        ASSERT_EQ(h264_decode(h, p.data(), static_cast<long>(p.size())), 1) << idc << " " << h264_info(h);
        ASSERT_EQ(h264_frame(h, &o), 1);
        EXPECT_EQ(o.y[3 * o.ystride + 5], 60) << idc;
        EXPECT_EQ(o.y[9 * o.ystride + 16 + 11], 200) << idc;
        EXPECT_EQ(o.cb[2 * o.cstride + 9], 200) << idc;
        // The decoder's contexts end where the encoder's did.
        int differ = 0;
        for (int k = 0; k < 1024; k++)
            differ += h->ctx[k] != c.context(k);
        EXPECT_EQ(differ, 0) << idc;
        h264_close(h);
    }
}

namespace {

// The decoding engine as the standard writes it: a 9-bit offset fed one
// bit at a time, zero bits past the end of the data.
struct bitwise_engine {
    const uint8_t* data;
    int64_t size, pos;
    uint32_t range = 510, offset = 0;
    uint32_t bit()
    {
        int64_t p = pos++;
        return p < size ? (data[p >> 3] >> (7 - (p & 7))) & 1 : 0;
    }
    void start()
    {
        for (int i = 0; i < 9; i++)
            offset = (offset << 1) | bit();
    }
    int decision(uint8_t& c)
    {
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
        while (range < 256) {
            range <<= 1;
            offset = (offset << 1) | bit();
        }
        return bin;
    }
    int bypass()
    {
        offset = (offset << 1) | bit();
        if (offset >= range) {
            offset -= range;
            return 1;
        }
        return 0;
    }
    int term()
    {
        range -= 2;
        if (offset >= range)
            return 1;
        while (range < 256) {
            range <<= 1;
            offset = (offset << 1) | bit();
        }
        return 0;
    }
};

} // namespace

// The engine loads the stream 32 bits at a time; every bin and the reader's
// position afterwards must match the bit-serial engine, also when the data
// ends inside a word and the bytes after the end are not zero.
TEST(H264Cabac, WordEngineMatchesBitSerialEngine)
{
    std::mt19937 rng(7);
    auto h = std::make_unique<h264_dec>();
    for (int64_t size_bits : {int64_t{8 * 200}, int64_t{8 * 37 + 3}, int64_t{8 * 6}, int64_t{5}}) {
        for (int round = 0; round < 20; round++) {
            std::vector<uint8_t> data(256 + 8);
            for (auto& d : data)
                d = static_cast<uint8_t>(rng());
            h264_bits b{data.data(), size_bits, 0};
            bitwise_engine ref{data.data(), size_bits, 0};
            h264_cab_start(h.get(), &b);
            ref.start();
            uint8_t ref_ctx[8];
            for (int i = 0; i < 8; i++)
                ref_ctx[i] = h->ctx[i] = static_cast<uint8_t>(rng() % 126);
            // Long enough to run well past the end of the shorter data.
            for (int n = 0; n < 3000; n++) {
                uint32_t op = rng() % 16;
                int got, want;
                if (op < 12) {
                    got = h264_cab_decision(h.get(), static_cast<int>(op % 8));
                    want = ref.decision(ref_ctx[op % 8]);
                } else if (op < 15) {
                    got = h264_cab_bypass(h.get());
                    want = ref.bypass();
                } else {
                    got = h264_cab_term(h.get());
                    want = ref.term();
                    if (want)
                        break;
                }
                ASSERT_EQ(got, want) << size_bits << " " << round << " " << n;
            }
            h264_cab_sync(h.get());
            EXPECT_EQ(b.pos, ref.pos) << size_bits << " " << round;
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(h->ctx[i], ref_ctx[i]);
        }
    }
}

// A luma 4x4 block with coefficients at scan positions 0 and 1, read with
// its levels dequantised into the block: the level at position 1 comes
// first; position 0's is 15, or has a suffix longer than any level, which
// fails the block, and then the level already written must not stay in the
// block (the caller counts it as empty and does not clear it).
TEST(H264Cabac, FailedBlockLeavesNoCoefficients)
{
    for (bool too_long : {false, true}) {
        bitwriter w;
        cabac_writer c(w, 26);
        c.decision(93, 1);   // coded_block_flag
        c.decision(134, 1);  // position 0 significant, not the last
        c.decision(195, 0);
        c.decision(135, 1);  // position 1 significant and the last
        c.decision(196, 1);
        c.decision(248, 0);  // position 1: level 1, positive
        c.bypass(0);
        c.decision(249, 1);  // position 0: above 1, a prefix of 14 ones
        for (int i = 0; i < 13; i++)
            c.decision(252, 1);
        for (int i = 0; i < (too_long ? 24 : 0); i++)
            c.bypass(1);
        c.bypass(0);  // end of the suffix
        c.bypass(1);  // negative
        c.terminate(1);
        w.align_zero();
        std::vector<uint8_t> data = w.data();
        const auto size_bits = static_cast<int64_t>(data.size()) * 8;
        data.resize(data.size() + 8);

        auto h = std::make_unique<h264_dec>();
        h->slice_type = 2;
        h->slice_qp = 26;
        h264_cab_init_contexts(h.get());
        h264_bits b{data.data(), size_bits, 0};
        h264_cab_start(h.get(), &b);
        int32_t coef[16] = {};
        int32_t scale[16];
        std::fill(std::begin(scale), std::end(scale), 16);
        uint8_t pos[16];
        const h264_dequant dq(24, 4);  // level * scale
        // The flag decided first, as the macroblock's residual reading does.
        ASSERT_EQ(h264_cab_decision(h.get(), h264_cbf_ctx[2]), 1);
        int n = h264_cab_coded_dq(h.get(), 2, pos, 16, {coef, h264_zz4, scale, dq});
        if (too_long) {
            EXPECT_EQ(n, -1);
            for (int i = 0; i < 16; i++)
                EXPECT_EQ(coef[i], 0) << i;
        } else {
            ASSERT_EQ(n, 2);
            EXPECT_EQ(coef[h264_zz4[0]], -15 * 16);
            EXPECT_EQ(coef[h264_zz4[1]], 16);
            EXPECT_EQ(std::count(std::begin(coef), std::end(coef), 0), 14);
        }
    }
}
