// CABAC slices made by a small arithmetic encoder written from the
// standard's encoding procedure: I_PCM macroblocks restart the engine while
// the contexts keep their states.
#include "media/h264.h"
#include "media/h264tab.h"
#include "tests/media/h264_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace h264test;

namespace {

// Encodes bins into CABAC bits through a bitwriter, and uses them in one test to build a
// four-macroblock I_PCM slice that the decoder must reproduce. decision() codes a bin with an
// adaptive context and terminate() one without; both narrow the interval and let renorm() emit
// settled bits through put(). Context states are set once from the QP, while start() resets only
// the interval, so it must follow each flush and its raw samples.
class cabac_writer {
public:
    explicit cabac_writer(bitwriter& w, int qp) : w_(w)
    {
        for (int i = 0; i < 1024; i++) {
            // The clamp keeps states within 0 to 62: 63 and 64 both give state 0, with MPS 0 and
            // 1, and 126 gives state 62 with MPS 1.
            int pre = std::clamp(((h264_cabac_init_I[i][0] * qp) >> 4) + h264_cabac_init_I[i][1], 1, 126);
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
        // Renormalisation keeps the range between 256 and 510, so bits 6 and 7 pick its quarter:
        // 256 gives column 0, 510 column 3.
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
        // The first bit after a start is a spare one from the ten-bit low register; a decoder
        // begins by reading nine bits, so writing it would shift everything after it.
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
                // Between 256 and 511 a later carry can still change the bit, so it is only
                // counted; put() writes it as the opposite of the next settled bit.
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

} // namespace

TEST(H264Cabac, PcmMacroblocksRestartTheEngine)
{
    const int values[] = {10, 0, 250, 77};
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
    w.ue(1);  // no deblocking
    w.align_one();  // cabac_alignment_one_bit
    cabac_writer c(w, 26);
    for (int m = 0; m < 4; m++) {
        // mb_type I_PCM: the first bin (context 3 + neighbours that are not
        // Intra_NxN: the left one from the second macroblock on), then the
        // terminating bin 1 that flushes the engine.
        c.decision(3 + (m > 0), 1);
        c.terminate(1);
        w.align_zero();
        for (int i = 0; i < 384; i++)
            w.bits(static_cast<uint64_t>(values[m]), 8);
        c.start();
        c.terminate(m == 3);  // end_of_slice_flag
    }
    // No trailing() here: the last flush already ended in a 1 bit, which serves as the RBSP stop
    // bit.
    w.align_zero();
    auto slice = nal_unit(5, 3, w.data());

    auto sps = make_sps({.width_mbs = 4, .reorder = 0});
    auto pps = make_pps(0, 0, 1, 0, 0, 1);
    // 0xff sets four-byte NAL lengths, matching sample(), and 0xe1 announces one SPS.
    std::vector<uint8_t> rec{1, 77, 0, 30, 0xff, 0xe1, static_cast<uint8_t>(sps.size() >> 8),
                             static_cast<uint8_t>(sps.size())};
    rec.insert(rec.end(), sps.begin(), sps.end());
    rec.push_back(1);
    rec.push_back(static_cast<uint8_t>(pps.size() >> 8));
    rec.push_back(static_cast<uint8_t>(pps.size()));
    rec.insert(rec.end(), pps.begin(), pps.end());
    h264_dec* h = h264_open(rec.data(), static_cast<long>(rec.size()));
    ASSERT_NE(h, nullptr);
    auto s = sample({slice});
    ASSERT_EQ(h264_decode(h, s.data(), static_cast<long>(s.size())), 1) << h264_info(h);
    h264_out o{};
    ASSERT_EQ(h264_frame(h, &o), 1);
    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(o.y[7 * o.ystride + 16 * m + 3], values[m]) << m;
        EXPECT_EQ(o.cr[5 * o.cstride + 8 * m + 6], values[m]) << m;
    }
    h264_close(h);
}
