// The decoder's calls, parameter sets and picture buffer, on hand-made
// streams and on damaged copies of real ones.
#include "media/h264/h264.h"
#include "media/h264/h264_decoder_state.h"
#include "tests/media/h264/h264_annexb.h"
#include "tests/media/h264/h264_writer.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace h264test;

namespace {

// Owns one decoder handle for the length of a test: opened from a configuration record with one
// SPS and one PPS, closed by the destructor. A copy would close the same handle twice, so each
// test keeps its own object. h is null if the record is refused, which is why some tests assert on
// it first.
struct decoder {
    h264_dec* h = nullptr;
    explicit decoder(const sps_opts& s = {})
    {
        auto rec = avcc({make_sps(s)}, {make_pps()});
        h = h264_open(rec.data(), static_cast<long>(rec.size()));
    }
    ~decoder() { h264_close(h); }
    // Packs the units into one sample and decodes it. As the tests below expect, the result is the
    // number of pictures waiting in the output queue, counting earlier ones not yet fetched, or a
    // negative value on failure.
    int decode(const std::vector<std::vector<uint8_t>>& nals)
    {
        auto s = sample(nals);
        return h264_decode(h, s.data(), static_cast<long>(s.size()));
    }
    // Empties the output queue and returns the order counts in the order the pictures leave.
    // Pictures still held back for reordering are not among them; they need a later picture or
    // h264_flush.
    std::vector<int> drain()
    {
        std::vector<int> pocs;
        h264_out o{};
        while (h264_frame(h, &o))
            pocs.push_back(o.poc);
        return pocs;
    }
};

std::string fixture(const char* name)
{
    return testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/" + name);
}

} // namespace

TEST(H264Open, RefusesBadConfigurationRecords)
{
    auto good = avcc({make_sps({})}, {make_pps()});
    auto version0 = good;
    version0[0] = 0;
    // SPS ids run from 0 to 31, so 32 is the first one out of range, and the record is left with
    // no usable SPS.
    auto id32 = avcc({make_sps({.id = 32})}, {});
    auto no_pps = avcc({make_sps({})}, {});
    auto overlong = good;
    // Bytes 6 and 7 hold the length of the first SPS, high byte first; only the low byte is
    // changed here.
    overlong[7] = 200;  // first SPS entry runs past the record
    struct {
        const char* what;
        std::vector<uint8_t> rec;
        bool opens;
    } cases[] = {
        {"six bytes", std::vector<uint8_t>(good.begin(), good.begin() + 6), false},
        {"version 0", version0, false},
        {"only SPS has id 32", id32, false},
        {"SPS entry past the end", overlong, false},
        {"valid SPS, no PPS", no_pps, true},
        {"valid SPS and PPS", good, true},
    };
    for (const auto& c : cases) {
        h264_dec* h = h264_open(c.rec.data(), static_cast<long>(c.rec.size()));
        EXPECT_EQ(h != nullptr, c.opens) << c.what;
        // Refused records pass a null handle here, so closing must accept null, as the lines after
        // the loop check once more.
        h264_close(h);
    }
    h264_close(nullptr);
    EXPECT_STREQ(h264_info(nullptr), "");
}

TEST(H264Open, DescribesTheSequenceAndReadsItsVui)
{
    decoder none({.width_mbs = 3, .height_mbs = 2});
    ASSERT_NE(none.h, nullptr);
    EXPECT_STREQ(h264_info(none.h), "H.264 profil 66 poziom 30, 48x32, progresywne");
    // -1 marks a limit the stream did not give. It must stay distinct from 0, which means that no
    // picture is held back at all.
    EXPECT_EQ(none.h->sps[0]->max_num_reorder_frames, -1);
    EXPECT_EQ(none.h->sps[0]->max_dec_frame_buffering, -1);
    decoder vui({.reorder = 2});
    EXPECT_EQ(vui.h->sps[0]->max_num_reorder_frames, 2);
    EXPECT_EQ(vui.h->sps[0]->max_dec_frame_buffering, 3);
}

TEST(H264Decode, EmptySamplesAndAnEmptyQueue)
{
    decoder d({.reorder = 0});
    h264_out o;
    // A known byte pattern makes any write to the structure visible: a call on an empty queue must
    // return 0 and leave the caller's data as it was.
    std::memset(&o, 0x5a, sizeof o);
    h264_out before = o;
    EXPECT_EQ(h264_frame(d.h, &o), 0);
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);
    EXPECT_EQ(d.decode({make_slice({.idr = true})}), 1);
    // Read with 4-byte lengths, this is an empty unit followed by one that claims 5 bytes where
    // none are left. Neither adds a picture, so the result stays 1 for the IDR picture still in
    // the queue.
    uint8_t zero_len[8] = {0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(h264_decode(d.h, zero_len, sizeof zero_len), 1);
    EXPECT_EQ(d.drain(), std::vector<int>{0});
}

TEST(H264Decode, PcmSamplesSurviveEmulationPrevention)
{
    // I_PCM samples of value 0 make long zero runs that the stream must
    // escape; the picture must come out with the plain values.
    for (int v : {0, 200}) {
        decoder d({.width_mbs = 2, .reorder = 0});
        auto slice = make_slice({.idr = true, .mbs = 2, .pcm_value = v});
        // Proves that the slice really holds an escaped run 0, 0, 3; without one the zero case
        // would pass without testing the unescaping.
        if (v == 0) {
            bool escaped = false;
            for (size_t i = 2; i < slice.size(); i++)
                escaped = escaped || (slice[i - 2] == 0 && slice[i - 1] == 0 && slice[i] == 3);
            ASSERT_TRUE(escaped);
        }
        ASSERT_EQ(d.decode({slice}), 1) << v;
        h264_out o{};
        ASSERT_EQ(h264_frame(d.h, &o), 1);
        EXPECT_EQ(o.width, 32);
        EXPECT_EQ(o.height, 16);
        // Rows are ystride bytes apart, which need not equal the width, so each sample is
        // addressed through the stride.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                ASSERT_EQ(o.y[y * o.ystride + x], v) << x << "," << y;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++) {
                ASSERT_EQ(o.cb[y * o.cstride + x], v);
                ASSERT_EQ(o.cr[y * o.cstride + x], v);
            }
    }
}

TEST(H264Output, DisplayOrderAndTheReorderLimit)
{
    // Decoding order IDR 0, then pictures of order counts 8, 4, 2, 6.
    const int lsbs[] = {8, 4, 2, 6};
    // A picture leaves once more than `reorder` pictures wait, lowest order count first. With
    // limit 2: 0, 8 and 4 wait, so 0 leaves; 2 arrives and leaves at once; 6 arrives and 4 leaves;
    // the flush gives 6 and 8. With limit 1, 4 has already gone when 2 arrives, so the output is
    // not in ascending order.
    struct {
        int reorder;
        std::vector<int> during, after_flush;
    } cases[] = {
        {-1, {}, {0, 2, 4, 6, 8}},          // no VUI, order-count type 0: up to 16 held back
        {0, {0, 8, 4, 2, 6}, {}},           // every picture leaves at once
        {1, {0, 4, 2, 6}, {8}},
        {2, {0, 2, 4}, {6, 8}},
    };
    for (const auto& c : cases) {
        decoder d({.max_refs = 4, .reorder = c.reorder});
        std::vector<int> during;
        d.decode({make_slice({.idr = true})});
        // Draining after every sample records what leaves during decoding, apart from what only
        // the flush releases.
        auto got = d.drain();
        during.insert(during.end(), got.begin(), got.end());
        for (int i = 0; i < 4; i++) {
            d.decode({make_slice({.frame_num = i + 1, .poc_lsb = lsbs[i]})});
            got = d.drain();
            during.insert(during.end(), got.begin(), got.end());
        }
        EXPECT_EQ(during, c.during) << c.reorder;
        EXPECT_EQ(h264_flush(d.h), 0);
        EXPECT_EQ(d.drain(), c.after_flush) << c.reorder;
    }
}

// A decoder that starts at a picture other than an IDR shows nothing before
// the recovery point: without a recovery point SEI message the first
// intra-only reference picture, with one the frame it names. Leading
// pictures decoded after that point with lower order counts stay hidden; an
// IDR picture starts the counts anew. The first P picture refers to a grey
// stand-in and decodes.
TEST(H264Output, NothingIsShownBeforeTheRecoveryPoint)
{
    {
        decoder d({.max_refs = 2, .reorder = 2});
        EXPECT_EQ(d.decode({make_slice({.frame_num = 0, .poc_lsb = 0, .p = true})}), 0);
        d.decode({make_slice({.frame_num = 1, .poc_lsb = 8})});                      // I: recovery point
        d.decode({make_slice({.ref_idc = 0, .frame_num = 2, .poc_lsb = 4, .b = true})});  // leading
        // frame_num is 2 again because the B picture before it is not a reference, and only a
        // reference picture moves the number on.
        d.decode({make_slice({.frame_num = 2, .poc_lsb = 12, .p = true})});
        d.decode({make_slice({.idr = true})});
        d.decode({make_slice({.frame_num = 1, .poc_lsb = 4, .p = true})});
        h264_flush(d.h);
        EXPECT_EQ(d.drain(), (std::vector<int>{8, 12, 0, 4}));
    }
    {
        // recovery_frame_cnt 2, exact match: the third frame from here.
        auto sei = nal_unit(6, 0, {0x06, 0x01, 0x71, 0x80});
        // Counting 2 frames on from frame_num 3 gives 5, the first picture shown. Reorder limit 0
        // queues each shown picture at once, and nothing is drained in between, so the results
        // climb from 0 to 1 to 2.
        decoder d({.max_refs = 1, .reorder = 0});
        EXPECT_EQ(d.decode({sei, make_slice({.frame_num = 3, .poc_lsb = 6, .p = true})}), 0);
        EXPECT_EQ(d.decode({make_slice({.frame_num = 4, .poc_lsb = 8})}), 0);  // intra, yet too early
        EXPECT_EQ(d.decode({make_slice({.frame_num = 5, .poc_lsb = 10, .p = true})}), 1);
        EXPECT_EQ(d.decode({make_slice({.frame_num = 6, .poc_lsb = 12, .p = true})}), 2);
        EXPECT_EQ(d.drain(), (std::vector<int>{10, 12}));
    }
}

TEST(H264Output, AnIdrPictureOutputsEverythingBeforeIt)
{
    decoder d({.max_refs = 2});
    d.decode({make_slice({.idr = true})});
    d.decode({make_slice({.frame_num = 1, .poc_lsb = 8})});
    d.decode({make_slice({.frame_num = 2, .poc_lsb = 4})});
    EXPECT_TRUE(d.drain().empty());
    // Order count 2 is lower than the waiting 4 and 8, yet those must leave first: counts are
    // comparable only between one IDR picture and the next.
    d.decode({make_slice({.idr = true, .poc_lsb = 2})});
    EXPECT_EQ(d.drain(), (std::vector<int>{0, 4, 8}));
    h264_flush(d.h);
    EXPECT_EQ(d.drain(), std::vector<int>{2});
}

TEST(H264Output, OperationFiveResetsTheOrderAndOutputsWhatWaits)
{
    decoder d({.max_refs = 2});
    d.decode({make_slice({.idr = true})});
    d.decode({make_slice({.frame_num = 1, .poc_lsb = 10})});
    // The operation empties the list of waiting pictures and turns this picture's own count of 20
    // into 0. Numbering goes on from frame_num 0, so the next picture has frame_num 1, and its
    // count 4 sorts after the 0.
    d.decode({make_slice({.frame_num = 2, .poc_lsb = 20, .mmco5 = true})});
    EXPECT_EQ(d.drain(), (std::vector<int>{0, 10}));
    d.decode({make_slice({.frame_num = 1, .poc_lsb = 4})});
    h264_flush(d.h);
    EXPECT_EQ(d.drain(), (std::vector<int>{0, 4}));
}

TEST(H264Output, ASizeChangeDropsWaitingPictures)
{
    decoder d;
    d.decode({make_slice({.idr = true})});
    d.decode({make_slice({.frame_num = 1, .poc_lsb = 2})});
    sps_opts wide{.width_mbs = 2};
    // The result 0 shows that the two waiting pictures were not queued by the new size, and that
    // the new picture is itself held back. After the flush it is the only one to come out.
    EXPECT_EQ(d.decode({make_sps(wide), make_pps(), make_slice({.idr = true, .mbs = 2})}), 0);
    h264_flush(d.h);
    h264_out o{};
    ASSERT_EQ(h264_frame(d.h, &o), 1);
    EXPECT_EQ(o.width, 32);
    EXPECT_EQ(h264_frame(d.h, &o), 0);
}

TEST(H264Output, PicturesKeepTheCropTheyWereDecodedWith)
{
    // Two pictures wait (no VUI: up to 16 held back) when an SPS of the
    // same size and id but another crop arrives; they keep their window.
    decoder d({.width_mbs = 2, .max_refs = 2, .crop_right = 3});
    d.decode({make_slice({.idr = true, .mbs = 2})});
    d.decode({make_slice({.frame_num = 1, .poc_lsb = 2, .mbs = 2})});
    sps_opts other{.width_mbs = 2, .max_refs = 2, .crop_right = 1, .crop_bottom = 2};
    d.decode({make_sps(other), make_slice({.frame_num = 2, .poc_lsb = 4, .mbs = 2})});
    h264_flush(d.h);
    std::vector<std::pair<int, int>> sizes;
    h264_out o{};
    while (h264_frame(d.h, &o))
        sizes.emplace_back(o.width, o.height);
    // Crop offsets count in units of two luma samples for 4:2:0 video. The first two pictures are
    // 32 - 2 * 3 = 26 wide; the third is 32 - 2 * 1 = 30 wide and 16 - 2 * 2 = 12 high.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{26, 16}, {26, 16}, {30, 12}}));
}

TEST(H264References, SlidingWindowKeepsMaxNumRefFrames)
{
    for (int max_refs : {1, 3}) {
        decoder d({.max_refs = max_refs, .reorder = 0});
        d.decode({make_slice({.idr = true})});
        for (int i = 1; i <= 6; i++) {
            d.decode({make_slice({.frame_num = i, .poc_lsb = 2 * i, .p = true})});
            d.drain();
            int refs = 0, newest = -1;
            // Looks into the decoder's slots, since the public calls do not tell which pictures
            // are kept for reference. With a limit of 3 the count goes 2, 3, 3 and so on. The
            // newest frame_num must be the picture just decoded, so the window has to drop an
            // older one.
            for (const auto& s : d.h->slot)
                if (s.in_use && s.ref == 1) {
                    refs++;
                    newest = std::max(newest, s.frame_num);
                }
            EXPECT_EQ(refs, std::min(i + 1, max_refs)) << max_refs << " " << i;
            EXPECT_EQ(newest, i);
        }
    }
}

TEST(H264Decode, SkipsNonReferencePicturesOnRequest)
{
    decoder d({.reorder = 0});
    d.decode({make_slice({.idr = true})});
    d.drain();
    h264_skip_nonref(d.h, 1);
    EXPECT_EQ(d.decode({make_slice({.ref_idc = 0, .frame_num = 1, .poc_lsb = 2})}), 0);
    EXPECT_EQ(h264_skipped(d.h), 1);
    // The skipped picture was no reference, so frame_num 1 is used again. h264_skipped tells about
    // the latest call only and falls back to 0 here.
    EXPECT_EQ(d.decode({make_slice({.frame_num = 1, .poc_lsb = 4})}), 1);
    EXPECT_EQ(h264_skipped(d.h), 0);
    h264_skip_nonref(d.h, 0);
    // The result is 2 because the picture from the previous call has not been fetched.
    EXPECT_EQ(d.decode({make_slice({.ref_idc = 0, .frame_num = 2, .poc_lsb = 6})}), 2);
    EXPECT_EQ(h264_skipped(d.h), 0);
}

TEST(H264Decode, RefusesFmoAndGoesOnWithAValidPps)
{
    decoder d({.reorder = 0});
    // The refused PPS has id 1, so PPS 0 from the record stays in use and the next IDR picture
    // decodes.
    EXPECT_EQ(d.decode({make_pps(1, 0, 2)}), -1);
    EXPECT_STREQ(h264_info(d.h), "FMO (grupy wycinkow) nieobslugiwane");
    EXPECT_EQ(d.decode({make_slice({.idr = true})}), 1);
    EXPECT_EQ(d.decode({make_slice({.idr = true, .pps_id = 1})}), -1);  // never stored
}

TEST(H264Decode, PictureSizeLimitAndRefusedFormats)
{
    struct {
        const char* name;
        int result;
        const char* info;
    } cases[] = {
        {"big1920.h264", 1, "H.264 profil 66 poziom 40, 1920x1088, progresywne"},
        {"big1936.h264", -1, "obraz za duzy (1936x1088)"},
        {"refuse444.h264", -1, "format nieobslugiwany (chroma 3, 8 bit)"},
        {"refuse10bit.h264", -1, "format nieobslugiwany (chroma 1, 10 bit)"},
        {"refuseinterlaced.h264", -1, "wideo z przeplotem nieobslugiwane"},
    };
    for (const auto& c : cases) {
        auto st = to_mp4_form(fixture(c.name));
        h264_dec* h = h264_open(st.avcc.data(), static_cast<long>(st.avcc.size()));
        // Opening succeeds even for the refused streams; the refusal comes from decoding, and r
        // keeps the result of the last sample.
        ASSERT_NE(h, nullptr);
        int r = 0;
        for (const auto& s : st.samples)
            r = h264_decode(h, s.data(), static_cast<long>(s.size()));
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_STREQ(h264_info(h), c.info);
        h264_close(h);
    }
}

class DamagedStream : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedStream, FailsCleanly)
{
    // Every sample of a real stream cut short, or with bytes flipped, must
    // fail or decode without touching memory outside the planes, and the
    // decoder must go on with the next sample.
    auto st = to_mp4_form(fixture(GetParam()));
    // Mode 0 cuts the first sample, mode 1 flips bits and mode 2 overwrites bytes. Each mode opens
    // a new decoder so that no state carries over.
    for (int mode = 0; mode < 3; mode++) {
        h264_dec* h = h264_open(st.avcc.data(), static_cast<long>(st.avcc.size()));
        ASSERT_NE(h, nullptr);
        int failures = 0;
        for (size_t i = 0; i < st.samples.size(); i++) {
            auto s = st.samples[i];
            if (mode == 0 && i == 0) {
                // Cut the IDR slice (the last unit of the first sample) in half.
                size_t pos = 0, last = 0, n = 0;
                // Walks the length-prefixed units to find the last one. For units of 10, 20 and
                // 100 bytes, pos goes 0, 14, 38, so last is 38 and n is 100; the sample is then
                // cut to 38 + 4 + 50 = 92 bytes.
                while (pos + 4 <= s.size()) {
                    last = pos;
                    n = (size_t{s[pos]} << 24) | (size_t{s[pos + 1]} << 16) | (size_t{s[pos + 2]} << 8) | s[pos + 3];
                    pos += 4 + n;
                }
                n /= 2;
                s.resize(last + 4 + n);
                // Writes the halved length back, high byte first, so that the slice data ends
                // early while the unit still fits its sample.
                for (int k = 0; k < 4; k++)
                    s[last + static_cast<size_t>(k)] = static_cast<uint8_t>(n >> (8 * (3 - k)));
            } else if (mode == 1) {
                // The stride also lets damage fall on length prefixes, not only on slice data.
                // Samples of 40 bytes or fewer stay whole.
                for (size_t k = 40; k < s.size(); k += 37)
                    s[k] ^= 0x5a;
            } else if (mode == 2) {
                for (size_t k = 30; k < s.size(); k += 11)
                    s[k] = 0xff;
            }
            int r = h264_decode(h, s.data(), static_cast<long>(s.size()));
            failures += r < 0;
            h264_out o{};
            while (h264_frame(h, &o)) {
                ASSERT_GT(o.width, 0);
            }
        }
        // Only the cut slice has to fail; changed bytes may still form a stream that decodes.
        if (mode == 0) {
            EXPECT_GE(failures, 1);
        }
        h264_flush(h);
        h264_close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(H264, DamagedStream,
                         ::testing::Values("refs.h264", "cavlc_b.h264", "bpyramid.h264", "temporal.h264", "dct8.h264",
                                           "cqm.h264", "weighted.h264"));

// Emulation prevention bytes are dropped wherever they fall: runs of zeros
// of every length, a 0x03 after a dropped one, and at the end of the unit.
// SEI units are unescaped into the decoder's buffer before they are read.
TEST(H264Decode, EmulationPreventionBytesAreDroppedWhereverTheyFall)
{
    decoder d;
    ASSERT_NE(d.h, nullptr);
    // The fixed seed gives the same units on every run, so a reported round can be repeated.
    std::mt19937 rng(5);
    // Zeros and threes are repeated to make them frequent; evenly spread bytes would seldom form
    // the run 0, 0, 3.
    const uint8_t alphabet[] = {0, 0, 0, 3, 3, 1, 0x80, 0xff};
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> unit{6};
        size_t len = rng() % 40 + 1;
        for (size_t i = 0; i < len; i++)
            unit.push_back(alphabet[rng() % sizeof alphabet]);
        std::vector<uint8_t> want;
        int zeros = 0;
        // Starts after the header byte, which is not part of the unescaped data.
        for (size_t i = 1; i < unit.size(); i++) {
            // A dropped 3 resets the count, so 0 0 3 3 becomes 0 0 3: the second 3 is data. Longer
            // runs count too, and 0 0 0 3 loses its 3.
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            want.push_back(unit[i]);
            zeros = unit[i] == 0 ? zeros + 1 : 0;
        }
        // The result is ignored because random bytes need not form a valid SEI message; only the
        // unescaped buffer matters.
        h264_nal(d.h, unit.data(), static_cast<long>(unit.size()));
        // The unit length changes from round to round, so the zero check that follows would also
        // catch bytes left over from a longer unit.
        ASSERT_EQ(std::vector<uint8_t>(d.h->rbsp, d.h->rbsp + want.size()), want) << round;
        // The reader's zero bytes follow the last byte.
        for (size_t i = 0; i < 8; i++)
            ASSERT_EQ(d.h->rbsp[want.size() + i], 0) << round;
    }
}
