// Whole streams made by libx264 decode to exactly the frames ffmpeg's
// decoder gives (per-frame MD5 of the cropped planes, display order).
#include "media/h264/h264.h"
#include "media/video/mp4.h"
#include "tests/media/h264/h264_annexb.h"
#include "tests/media/h264/h264_writer.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

std::string md5_frame(const h264_out& o)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    for (int y = 0; y < o.height; y++)
        EVP_DigestUpdate(c, o.y + static_cast<long>(y) * o.ystride, static_cast<size_t>(o.width));
    for (const uint8_t* p : {o.cb, o.cr})
        for (int y = 0; y < (o.height + 1) / 2; y++)
            EVP_DigestUpdate(c, p + static_cast<long>(y) * o.cstride, static_cast<size_t>((o.width + 1) / 2));
    unsigned char d[16];
    unsigned len = 0;
    EVP_DigestFinal_ex(c, d, &len);
    EVP_MD_CTX_free(c);
    std::string hex = testkit::to_hex(d, 16);
    for (char& ch : hex)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return hex;
}

std::vector<std::string> reference(const std::string& name)
{
    std::istringstream in(testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/" + name + ".md5"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

struct span {
    const uint8_t* data;
    long size;
};

// Decodes the samples in order and flushes; the frame digests in output
// order. `info` receives the reason of the last failure.
std::vector<std::string> decode_samples(const uint8_t* avcc, long avcc_len, const std::vector<span>& samples,
                                        std::string* info)
{
    std::vector<std::string> got;
    h264_dec* h = h264_open(avcc, avcc_len);
    if (!h) {
        *info = "no decoder";
        return got;
    }
    h264_out o{};
    for (const auto& s : samples) {
        if (h264_decode(h, s.data, s.size) < 0)
            *info = h264_info(h);
        while (h264_frame(h, &o))
            got.push_back(md5_frame(o));
    }
    h264_flush(h);
    while (h264_frame(h, &o))
        got.push_back(md5_frame(o));
    h264_close(h);
    return got;
}

std::vector<std::string> decode_all(const std::string& name, std::string* info)
{
    auto st = h264test::to_mp4_form(testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/" + name + ".h264"));
    std::vector<span> samples;
    for (const auto& s : st.samples)
        samples.push_back({s.data(), static_cast<long>(s.size())});
    return decode_samples(st.avcc.data(), static_cast<long>(st.avcc.size()), samples, info);
}

class Stream : public ::testing::TestWithParam<const char*> {};

TEST_P(Stream, EveryFrameMatchesTheReference)
{
    std::string info;
    auto want = reference(GetParam());
    auto got = decode_all(GetParam(), &info);
    EXPECT_EQ(info, "");
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i], want[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(H264, Stream,
                         ::testing::Values("slices", "crop", "cip", "deblock", "nodeblock", "qp5", "qp45", "refs",
                                           "idr", "big1920"));

INSTANTIATE_TEST_SUITE_P(H264Main, Stream,
                         ::testing::Values("cabac_i", "cabac_p", "bpyramid", "temporal", "weighted", "cabac_slices",
                                           "opengop", "cavlc_b"));

INSTANTIATE_TEST_SUITE_P(H264High, Stream, ::testing::Values("dct8", "dct8_cavlc", "cqm", "cip_high"));

// Noise at a low quantiser: sub-sample interpolation of every block width
// over samples at both extremes, where the filters clip.
INSTANTIATE_TEST_SUITE_P(H264Noise, Stream, ::testing::Values("qpel_noise"));

// The deblocking filters on black and white cells with their largest limits,
// where sums and clipping reach both ends of the sample range.
INSTANTIATE_TEST_SUITE_P(H264DeblockExtreme, Stream, ::testing::Values("deblock_extreme"));

// Two streams joined end to end: the second IDR activates an SPS of the same
// size that needs a deeper reorder and more reference frames.
INSTANTIATE_TEST_SUITE_P(H264Joined, Stream, ::testing::Values("joined"));

// Intra refresh: after the first picture, P pictures only.
INSTANTIATE_TEST_SUITE_P(H264Refresh, Stream, ::testing::Values("intrarefresh"));

// The slices of each picture in another order than the stream's (the first
// one, which starts the picture, stays first): every slice predicts only from
// itself, so the frames are those of the stream as it was. In stream order
// the filter runs on rows while the picture is decoded; out of order it waits
// for the picture's end.
TEST(H264SliceOrder, SlicesInAnyOrderGiveTheSameFrames)
{
    enum { reversed, first_to_last };
    for (const char* name : {"slices", "cabac_slices"})
        for (int order : {reversed, first_to_last}) {
            auto st = h264test::to_mp4_form(testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/" + name + ".h264"));
            int moved = 0;
            for (auto& sm : st.samples) {
                // The sample's NAL units; the slices after the first reordered.
                std::vector<h264test::bytes> units;
                for (size_t at = 0; at + 4 <= sm.size();) {
                    size_t len = size_t{sm[at]} << 24 | size_t{sm[at + 1]} << 16 | size_t{sm[at + 2]} << 8 | sm[at + 3];
                    units.emplace_back(sm.begin() + static_cast<long>(at + 4), sm.begin() + static_cast<long>(at + 4 + len));
                    at += 4 + len;
                }
                std::vector<size_t> slices;
                for (size_t i = 0; i < units.size(); i++)
                    if ((units[i][0] & 31) == 1 || (units[i][0] & 31) == 5)
                        slices.push_back(i);
                if (slices.size() < 3)
                    continue;
                std::vector<h264test::bytes> later;
                for (size_t k = 1; k < slices.size(); k++)
                    later.push_back(units[slices[k]]);
                if (order == reversed)
                    std::reverse(later.begin(), later.end());
                else
                    std::rotate(later.begin(), later.begin() + 1, later.end());
                for (size_t k = 1; k < slices.size(); k++)
                    units[slices[k]] = later[k - 1];
                sm.clear();
                for (const auto& u : units)
                    h264test::put_nal(sm, u, 4);
                moved++;
            }
            ASSERT_GT(moved, 0) << name;
            std::vector<span> samples;
            for (const auto& sm : st.samples)
                samples.push_back({sm.data(), static_cast<long>(sm.size())});
            std::string info;
            auto got = decode_samples(st.avcc.data(), static_cast<long>(st.avcc.size()), samples, &info);
            auto want = reference(name);
            EXPECT_EQ(info, "") << name;
            EXPECT_EQ(got, want) << name << (order == reversed ? " reversed" : " first to last");
        }
}

// Decoding that starts at a later key frame (as after a seek) shows exactly
// the pictures ffmpeg shows when given the stream from there: none before
// the recovery point, and no open-GOP leading picture whose references lie
// before the start.
TEST(H264Seek, StartingAtEveryLaterKeyFrameShowsWhatFfmpegShows)
{
    testkit::temp_tree tmp;
    for (const char* name : {"opengop", "intrarefresh"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(ZT_TEST_DATA) + "/h264/" + name + ".h264";
        std::string file = testkit::read_file(path);
        auto st = h264test::to_mp4_form(file);
        // The access units as ffprobe's parser splits them: position and
        // key frame flag.
        std::vector<std::pair<long, bool>> units;
        std::istringstream in(testkit::run("ffprobe -v error -show_packets -show_entries packet=pos,flags "
                                           "-of csv=p=0 '" + path + "'"));
        for (std::string line; std::getline(in, line);)
            if (line.find(',') != std::string::npos)
                units.emplace_back(std::stol(line), line[line.find(',') + 1] == 'K');
        ASSERT_EQ(units.size(), st.samples.size());
        std::string head;
        for (const auto& u : h264test::split_nals(file))
            if (!u.empty() && ((u[0] & 31) == 7 || (u[0] & 31) == 8))
                head += std::string("\0\0\0\1", 4) + std::string(u.begin(), u.end());
        int starts = 0;
        for (size_t k = 1; k < units.size(); k++) {
            if (!units[k].second)
                continue;
            SCOPED_TRACE("from access unit " + std::to_string(k));
            std::string cut = tmp.path() + "/cut.h264";
            testkit::write_file(cut, head + file.substr(static_cast<size_t>(units[k].first)));
            std::istringstream digests(testkit::run("ffmpeg -v quiet -threads 1 -i '" + cut +
                                                    "' -fps_mode passthrough -f framemd5 -pix_fmt yuv420p - | "
                                                    "grep -v '^#' | awk -F', *' '{print $6}'"));
            std::vector<std::string> want;
            for (std::string line; std::getline(digests, line);)
                if (!line.empty())
                    want.push_back(line);
            // A start too near the end reaches no recovery point and shows
            // nothing.
            starts += !want.empty();
            std::vector<span> samples;
            for (size_t i = k; i < st.samples.size(); i++)
                samples.push_back({st.samples[i].data(), static_cast<long>(st.samples[i].size())});
            std::string info;
            EXPECT_EQ(decode_samples(st.avcc.data(), static_cast<long>(st.avcc.size()), samples, &info), want);
        }
        EXPECT_GE(starts, 2);
    }
}

// The same pictures through the MP4 demuxer: its avcC record and samples.
TEST(H264Mp4, DecodesTheVideoTrackOfAnMp4File)
{
    std::string file = testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/bpyramid.mp4");
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    mp4_file f{};
    ASSERT_EQ(mp4_parse(data, static_cast<int64_t>(file.size()), &f), 1);
    ASSERT_TRUE(f.video.present);
    std::vector<span> samples;
    for (int64_t i = 0; i < f.video.count; i++) {
        const mp4_sample& sm = f.video.samples[i];
        ASSERT_LE(sm.offset + sm.size, static_cast<int64_t>(file.size()));
        samples.push_back({data + sm.offset, static_cast<long>(sm.size)});
    }
    std::string info;
    auto got = decode_samples(f.video.config, static_cast<long>(f.video.config_len), samples, &info);
    EXPECT_EQ(info, "");
    mp4_free(&f);
    EXPECT_EQ(got, reference("bpyramid"));
}

// Decodes a hand-made stream (parameter sets, then one sample per entry of
// `pictures`) both with ffmpeg and with our decoder; the frame digests of
// each, in output order.
std::pair<std::vector<std::string>, std::vector<std::string>> both_decoders(
    const testkit::temp_tree& t, const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
    const std::vector<std::vector<std::vector<uint8_t>>>& pictures, std::string* info)
{
    std::string annexb;
    auto add = [&](const std::vector<uint8_t>& n) { annexb += std::string("\0\0\0\1", 4) + std::string(n.begin(), n.end()); };
    add(sps);
    add(pps);
    for (const auto& pic : pictures)
        for (const auto& n : pic)
            add(n);
    std::string file = t.path() + "/hand.h264";
    testkit::write_file(file, annexb);
    std::string out = testkit::run("ffmpeg -v error -threads 1 -i '" + file +
                                   "' -f framemd5 -pix_fmt yuv420p - | grep -v '^#' | awk -F', *' '{print $6}'");
    std::vector<std::string> theirs;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        theirs.push_back(line);
    auto rec = h264test::avcc({sps}, {pps});
    std::vector<std::vector<uint8_t>> smp;
    for (const auto& pic : pictures)
        smp.push_back(h264test::sample(pic));
    std::vector<span> spans;
    for (const auto& sm : smp)
        spans.push_back({sm.data(), static_cast<long>(sm.size())});
    return {theirs, decode_samples(rec.data(), static_cast<long>(rec.size()), spans, info)};
}

// Hand-made pictures of two slices with their own deblocking settings,
// checked against ffmpeg's decoding of the same stream: Intra_16x16
// macroblocks whose DC levels alternate make steps at every edge.
TEST(H264Deblock, SlicesWithTheirOwnFilterSettings)
{
    using namespace h264test;
    struct slice_set {
        int idc, alpha, beta;
    };
    struct {
        const char* what;
        slice_set first, second;
    } cases[] = {
        {"both filtered", {0, 0, 0}, {0, 0, 0}},
        {"first unfiltered, second filters the shared edges", {1, 0, 0}, {0, 0, 0}},
        {"second filters only inside itself", {0, 0, 0}, {2, 0, 0}},
        {"offsets", {0, 3, -2}, {0, -6, 6}},
    };
    testkit::temp_tree t;
    for (const auto& c : cases) {
        sps_opts so{.width_mbs = 4, .height_mbs = 3, .reorder = 0};
        auto sps = make_sps(so);
        auto pps = make_pps();
        std::vector<int> dc = {1, -1, 0, 1, -1, 1, -1, 0, 1, 1, -1, -1};
        auto slice = [&](int first, int count, const slice_set& ss) {
            slice_opts o{.idr = true, .mbs = count};
            o.first_mb = first;
            o.qp_delta = 14;
            o.deblock_idc = ss.idc;
            o.alpha_div2 = ss.alpha;
            o.beta_div2 = ss.beta;
            o.dc.assign(dc.begin() + first, dc.begin() + first + count);
            return make_slice(o);
        };
        std::string info;
        auto [want, got] = both_decoders(t, sps, pps, {{slice(0, 6, c.first), slice(6, 6, c.second)}}, &info);
        EXPECT_EQ(info, "") << c.what;
        ASSERT_EQ(want.size(), 1u) << c.what;
        EXPECT_EQ(got, want) << c.what;
    }
}

// Direct prediction in skipped B macroblocks from a co-located P picture
// whose 4x4 blocks all move differently, with and without
// direct_8x8_inference, spatial and temporal, with and without deblocking;
// checked against ffmpeg's decoding of the same stream.
TEST(H264Direct, SkippedBMacroblocksFollowTheCoLocatedMotion)
{
    using namespace h264test;
    testkit::temp_tree t;
    const int mbs = 4 * 3;
    for (int inference : {1, 0})
        for (bool spatial : {true, false})
            for (int deblock : {1, 0}) {
                auto sps = make_sps({.width_mbs = 4, .height_mbs = 3, .max_refs = 2, .reorder = 2,
                                     .direct_8x8_inference = inference});
                auto pps = make_pps();
                auto idr = make_slice({.idr = true, .mbs = mbs, .pcm_value = 40, .pcm_texture = true});
                slice_opts po{.frame_num = 1, .poc_lsb = 8, .p = true, .mbs = mbs, .deblock_idc = deblock};
                // Some macroblocks are skipped: on the picture's edges their
                // vectors are zero, which spatial direct prediction treats
                // specially.
                po.body = [&](bitwriter& w) {
                    inter_mbs(
                        w, mbs, [](int m) { return m % 4 == 1 || m == 4; },
                        [](bitwriter& bw, int m) {
                            bw.ue(3);  // P_8x8
                            for (int q = 0; q < 4; q++)
                                bw.ue(m % 3 == 0 ? 0 : 3);  // 8x8 or four 4x4 parts
                            for (int q = 0; q < 4; q++)
                                for (int k = 0; k < (m % 3 == 0 ? 1 : 4); k++) {
                                    bw.se(((m * 37 + q * 11 + k * 5) % 19) - 9);
                                    bw.se(((m * 13 + q * 7 + k * 3) % 15) - 7);
                                }
                            bw.ue(0);  // coded_block_pattern 0
                        });
                };
                auto p = make_slice(po);
                // The B picture codes some macroblocks from one list with
                // their own vectors, so that the skipped ones between them
                // predict non-zero vectors.
                slice_opts bo{.ref_idc = 0, .frame_num = 2, .poc_lsb = 4, .b = true, .spatial = spatial, .mbs = mbs,
                              .deblock_idc = deblock};
                bo.body = [&](bitwriter& w) {
                    inter_mbs(
                        w, mbs, [](int m) { return m % 3 == 2 || m == 7; },
                        [](bitwriter& bw, int m) {
                            bw.ue(m % 3 == 0 ? 1 : 2);  // B_L0_16x16 or B_L1_16x16
                            bw.se((m * 5) % 9 - 4);
                            bw.se((m * 3) % 7 - 3);
                            bw.ue(0);  // coded_block_pattern 0
                        });
                };
                auto b = make_slice(bo);
                std::string info;
                auto [want, got] = both_decoders(t, sps, pps, {{idr}, {p}, {b}}, &info);
                ASSERT_EQ(want.size(), 3u);
                std::string what = "inference " + std::to_string(inference) + (spatial ? " spatial" : " temporal") +
                                   " deblock idc " + std::to_string(deblock);
                EXPECT_EQ(info, "") << what;
                EXPECT_EQ(got, want) << what;
            }
}

// A picture of one P slice and one B slice, in either order, whose
// macroblocks all move alike from the same picture in list 0 alone: the
// edges between the slices have no motion to filter, which needs the P
// macroblocks' list 1 to hold no motion when the B ones compare with it.
// Checked against ffmpeg's decoding of the same stream.
TEST(H264Deblock, PictureOfPAndBSlicesComparesBothListsAcrossThem)
{
    using namespace h264test;
    testkit::temp_tree t;
    const int row = 4;
    for (bool p_first : {true, false}) {
        auto sps = make_sps({.width_mbs = row, .height_mbs = 2, .max_refs = 1, .reorder = 0});
        auto pps = make_pps();
        // Two flat rows a little apart: an edge filtered between them shows.
        auto idr = make_slice({.idr = true, .mbs = 2 * row, .pcm_values = {60, 60, 60, 60, 66, 66, 66, 66}});
        // Skipped P macroblocks with no moving neighbour: vector zero.
        slice_opts po{.frame_num = 1, .poc_lsb = 4, .p = true, .mbs = row, .qp_delta = 14, .deblock_idc = 0};
        // B_L0_16x16 with no vector difference: zero as well, from the
        // same picture, the only one in either list.
        slice_opts bo{.frame_num = 1, .poc_lsb = 4, .b = true, .mbs = row, .qp_delta = 14, .deblock_idc = 0};
        bo.body = [&](bitwriter& w) {
            inter_mbs(
                w, row, [](int) { return false; },
                [](bitwriter& bw, int) {
                    bw.ue(1);  // B_L0_16x16
                    bw.se(0);
                    bw.se(0);
                    bw.ue(0);  // coded_block_pattern 0
                });
        };
        (p_first ? bo : po).first_mb = row;
        auto p = make_slice(po), b = make_slice(bo);
        std::string info;
        auto [want, got] = both_decoders(t, sps, pps, {{idr}, p_first ? std::vector{p, b} : std::vector{b, p}}, &info);
        const char* what = p_first ? "P slice first" : "B slice first";
        EXPECT_EQ(info, "") << what;
        ASSERT_EQ(want.size(), 2u) << what;
        EXPECT_EQ(got, want) << what;
    }
}

} // namespace
