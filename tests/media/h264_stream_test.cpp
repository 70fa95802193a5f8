// Whole streams made by libx264 decode to exactly the frames ffmpeg's
// decoder gives (per-frame MD5 of the cropped planes, display order).
#include "media/h264.h"
#include "media/mp4.h"
#include "tests/media/h264_annexb.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <sstream>

namespace {

// Decodes H.264 streams and compares an MD5 per output frame with a stored list. decode_all()
// turns a raw stream into a configuration record and samples, feeds them to the decoder and hashes
// frames as they come out; reference() loads the expected hashes. The MP4 test takes the same
// path, but with the record and samples found by the demuxer. Both drain the decoder after each
// sample and once more after a flush.
std::string md5_frame(const h264_out& o)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    // Hashing row by row leaves out the stride padding, so the digest depends on visible samples
    // alone.
    for (int y = 0; y < o.height; y++)
        EVP_DigestUpdate(c, o.y + static_cast<long>(y) * o.ystride, static_cast<size_t>(o.width));
    // Chroma sizes round up, so an odd width of 45 takes 23 samples from each row.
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

std::vector<std::string> decode_all(const std::string& name, std::string* info)
{
    auto st = h264test::to_mp4_form(testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/" + name + ".h264"));
    std::vector<std::string> got;
    h264_dec* h = h264_open(st.avcc.data(), static_cast<long>(st.avcc.size()));
    if (!h)
        return got;
    h264_out o{};
    for (const auto& s : st.samples) {
        int r = h264_decode(h, s.data(), static_cast<long>(s.size()));
        // A failed sample does not stop the loop; the last message is kept and makes the test's
        // check for an empty info fail.
        if (r < 0)
            *info = h264_info(h);
        // Reordering means one sample may release no frame or several, hence a loop rather than a
        // single call.
        while (h264_frame(h, &o))
            got.push_back(md5_frame(o));
    }
    // Pictures still held back for display order come out only after the flush, so it must precede
    // the last drain.
    h264_flush(h);
    while (h264_frame(h, &o))
        got.push_back(md5_frame(o));
    h264_close(h);
    return got;
}

class Stream : public ::testing::TestWithParam<const char*> {};

TEST_P(Stream, EveryFrameMatchesTheReference)
{
    std::string info;
    auto want = reference(GetParam());
    auto got = decode_all(GetParam(), &info);
    EXPECT_EQ(info, "");
    ASSERT_EQ(got.size(), want.size());
    // Without this, an empty reference list would match a decode that gave no frames, and the test
    // would pass having compared nothing.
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

INSTANTIATE_TEST_SUITE_P(H264High, Stream, ::testing::Values("dct8", "dct8_cavlc", "cqm"));

// The same pictures through the MP4 demuxer: its avcC record and samples.
TEST(H264Mp4, DecodesTheVideoTrackOfAnMp4File)
{
    std::string file = testkit::read_file(std::string(ZT_TEST_DATA) + "/h264/bpyramid.mp4");
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    mp4_file f{};
    ASSERT_EQ(mp4_parse(data, static_cast<int64_t>(file.size()), &f), 1);
    ASSERT_TRUE(f.video.present);
    h264_dec* h = h264_open(f.video.config, static_cast<long>(f.video.config_len));
    ASSERT_NE(h, nullptr);
    std::vector<std::string> got;
    h264_out o{};
    for (int64_t i = 0; i < f.video.count; i++) {
        const mp4_sample& s = f.video.samples[i];
        // Checked before decoding because the sample is read in place, straight from the file's
        // bytes.
        ASSERT_LE(s.offset + s.size, static_cast<int64_t>(file.size()));
        ASSERT_GE(h264_decode(h, data + s.offset, static_cast<long>(s.size)), 0) << h264_info(h);
        while (h264_frame(h, &o))
            got.push_back(md5_frame(o));
    }
    h264_flush(h);
    while (h264_frame(h, &o))
        got.push_back(md5_frame(o));
    h264_close(h);
    // Freed last, since the loop above reads the sample table through f.
    mp4_free(&f);
    // The expected list is the one used for the raw bpyramid stream, so both routes must give
    // identical frames in the same order.
    EXPECT_EQ(got, reference("bpyramid"));
}

} // namespace
