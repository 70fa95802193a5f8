// JPEG decoding checked against libjpeg-turbo's djpeg on files that cjpeg
// and jpegtran make.
#include "media/picture/jpeg_decode.h"
#include "picture_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace pickit;
using testkit::read_file;
using testkit::run;
using testkit::write_file;

namespace {

struct jpeg_tools {
    testkit::temp_tree dir;
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    // Runs cjpeg on `src` with the options; returns the file's bytes.
    std::string cjpeg(const picture& src, const std::string& options, bool grey_input = false)
    {
        write_file(path("in.pnm"), grey_input ? pgm(src) : ppm(src));
        int st = 0;
        run("cjpeg " + options + " -outfile " + path("out.jpg") + " " + path("in.pnm") + " 2>&1", &st);
        EXPECT_EQ(st, 0) << options;
        return read_file(path("out.jpg"));
    }
    std::string jpegtran(const std::string& jpeg, const std::string& options)
    {
        write_file(path("t-in.jpg"), jpeg);
        int st = 0;
        run("jpegtran " + options + " -outfile " + path("t-out.jpg") + " " + path("t-in.jpg") + " 2>&1", &st);
        EXPECT_EQ(st, 0) << options;
        return read_file(path("t-out.jpg"));
    }
    // libjpeg-turbo's decoding: accurate integer transform, no smoothing of
    // chroma, so its differences from ours are only in rounding.
    picture djpeg(const std::string& jpeg, const std::string& options = "")
    {
        write_file(path("d-in.jpg"), jpeg);
        std::string out = run("djpeg -dct int -nosmooth -pnm " + options + " " + path("d-in.jpg"));
        return parse_pnm(out);
    }
    std::string script(const std::string& text)
    {
        write_file(path("scans.txt"), text);
        return path("scans.txt");
    }
};

picture decode(const std::string& jpeg, int64_t budget = 0)
{
    int32_t w = -1, h = -1;
    photo_rgb px = jpeg_decode_max(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()),
                                   &w, &h, budget);
    return take(px, w, h);
}

bool refused(const std::string& jpeg, int64_t budget = 0)
{
    int32_t w = -7, h = -7;
    photo_rgb px = jpeg_decode_max(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()),
                                   &w, &h, budget);
    mem_free(px);
    return !px && w == -7 && h == -7;
}

// Offset of the first marker 0xFF `m`, searching from `from`.
size_t find_marker(const std::string& f, int m, size_t from = 2)
{
    for (size_t i = from; i + 1 < f.size(); i++)
        if ((unsigned char)f[i] == 0xFF && (unsigned char)f[i + 1] == m)
            return i;
    return std::string::npos;
}

void expect_close(const picture& ours, const picture& ref, const std::string& what, int max_err = 3,
                  double max_mean = 0.5)
{
    ASSERT_FALSE(ours.empty()) << what;
    ASSERT_FALSE(ref.empty()) << what;
    ASSERT_EQ(ours.w, ref.w) << what;
    ASSERT_EQ(ours.h, ref.h) << what;
    difference d = compare(ours, ref);
    EXPECT_LE(d.max, max_err) << what;
    EXPECT_LT(d.mean, max_mean) << what;
}

} // namespace

TEST(JpegDecode, MatchesLibjpegOnSequentialFiles)
{
    jpeg_tools t;
    picture src = synthetic(101, 67, 3);
    const char* options[] = {
        "-quality 90 -sample 2x2",
        "-quality 75 -sample 1x1",
        "-quality 85 -sample 2x1",
        "-quality 85 -sample 4x1",
        "-quality 85 -sample 1x2",
        "-quality 95 -optimize",
        "-quality 80 -restart 1",
        "-quality 80 -restart 3B -sample 1x1",
        "-quality 100 -sample 2x2",
        "-quality 20",
    };
    for (const char* o : options) {
        std::string f = t.cjpeg(src, o);
        expect_close(decode(f), t.djpeg(f), o);
    }
    // Greyscale, from colour and from a grey source.
    std::string g = t.cjpeg(src, "-grayscale -quality 88");
    picture pg = decode(g);
    expect_close(pg, t.djpeg(g), "grayscale");
    for (size_t i = 0; i < pg.rgb.size(); i += 3)
        ASSERT_TRUE(pg.rgb[i] == pg.rgb[i + 1] && pg.rgb[i] == pg.rgb[i + 2]);
    std::string g2 = t.cjpeg(src, "-quality 70 -restart 2B", true);
    expect_close(decode(g2), t.djpeg(g2), "grey source");
}

TEST(JpegDecode, MatchesLibjpegOnProgressiveFiles)
{
    jpeg_tools t;
    picture src = synthetic(77, 90, 5);
    // cjpeg's standard progression has DC and AC refinement scans.
    for (const char* o : {"-progressive -quality 85", "-progressive -quality 60 -sample 1x1",
                          "-progressive -grayscale", "-progressive -restart 2 -quality 92"}) {
        std::string f = t.cjpeg(src, o);
        expect_close(decode(f), t.djpeg(f), o);
    }
    // A hand-written progression: non-interleaved DC, several successive
    // approximation steps on both DC and AC bands.
    std::string scans = t.script(
        "0: 0 0 0 2;\n1: 0 0 0 1;\n2: 0 0 0 1;\n"
        "0: 1 5 0 3;\n0: 6 63 0 2;\n1: 1 63 0 1;\n2: 1 63 0 1;\n"
        "0: 0 0 2 1;\n0: 1 5 3 2;\n0: 1 63 2 1;\n0: 1 63 1 0;\n"
        "1: 0 0 1 0;\n2: 0 0 1 0;\n0: 0 0 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n");
    std::string base = t.cjpeg(src, "-quality 90");
    std::string f = t.jpegtran(base, "-scans " + scans);
    ASSERT_NE(find_marker(f, 0xC2), std::string::npos);
    expect_close(decode(f), t.djpeg(f), "jpegtran scans");
    std::string r = t.jpegtran(base, "-progressive -restart 1B");
    expect_close(decode(r), t.djpeg(r), "jpegtran restart");
}

TEST(JpegDecode, PortableAndVectorPathsGiveTheSameBytes)
{
    // Where the processor has wider vector units the transform and the
    // colour conversion run on them; the portable code must give exactly
    // the same pictures (and is what other processors run).
    jpeg_tools t;
    picture src = synthetic(203, 117, 11);
    for (const char* o : {"-quality 85", "-quality 75 -sample 1x1", "-quality 90 -sample 2x1", "-quality 80 -sample 4x1",
                          "-quality 100 -sample 1x1", "-quality 5", "-progressive -quality 92", "-grayscale -quality 90",
                          "-quality 97 -restart 1"}) {
        std::string f = t.cjpeg(src, o);
        for (int64_t budget : {int64_t(0), int64_t(100)}) {
            picture wide = decode(f, budget);
            jpeg_test_portable(true);
            picture portable = decode(f, budget);
            jpeg_test_portable(false);
            ASSERT_FALSE(wide.empty()) << o;
            EXPECT_EQ(wide.w, portable.w) << o;
            EXPECT_TRUE(wide.rgb == portable.rgb) << o << " budget " << budget;
        }
    }
}

// The colour conversion alone, for every Y with every (Cb, Cr): rows of
// 65,536 pixels, one per Cr, Y and Cb running through all their values.
TEST(JpegDecode, VectorColourConversionMatchesThePortableOneEverywhere)
{
    const int w = 65536;
    std::vector<uint8_t> y(w), cb(w), cr(w), wide(size_t(w) * 3), portable(size_t(w) * 3);
    for (int i = 0; i < w; i++) {
        y[size_t(i)] = uint8_t(i);
        cb[size_t(i)] = uint8_t(i >> 8);
    }
    for (int v = 0; v < 256; v++) {
        std::fill(cr.begin(), cr.end(), uint8_t(v));
        jpeg_test_colour_row(y.data(), cb.data(), cr.data(), wide.data(), w);
        jpeg_test_portable(true);
        jpeg_test_colour_row(y.data(), cb.data(), cr.data(), portable.data(), w);
        jpeg_test_portable(false);
        ASSERT_TRUE(wide == portable) << "Cr " << v;
    }
}

TEST(JpegDecode, NonInterleavedSequentialDecodesInColour)
{
    jpeg_tools t;
    picture src = synthetic(64, 48, 9);
    std::string f = t.cjpeg(src, "-quality 90 -scans " + t.script("0;\n1;\n2;\n"));
    ASSERT_EQ(find_marker(f, 0xC2), std::string::npos);
    picture p = decode(f);
    expect_close(p, t.djpeg(f), "three scans");
    // The first scan alone (an end of image after it) leaves the chroma
    // neutral: a grey picture.
    size_t second = find_marker(f, 0xDA, find_marker(f, 0xDA) + 2);
    ASSERT_NE(second, std::string::npos);
    std::string y_only = f.substr(0, second) + "\xFF\xD9";
    picture g = decode(y_only);
    ASSERT_FALSE(g.empty());
    for (size_t i = 0; i < g.rgb.size(); i += 3)
        ASSERT_TRUE(g.rgb[i] == g.rgb[i + 1] && g.rgb[i] == g.rgb[i + 2]);
}

picture decode_reduced(const std::string& jpeg, int shift)
{
    int32_t w = -1, h = -1;
    photo_rgb px = jpeg_decode_reduced(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()), &w, &h,
                                       shift);
    return take(px, w, h);
}

// Half and quarter size: libjpeg's scaled transform beside our averaged
// blocks; both are the picture's low frequencies, so they stay close. The
// size is rounded up as libjpeg's (203 x 117 at 1/2 is 102 x 59), and 1/8 is
// the DC-only mode.
TEST(JpegDecode, ReducedDecodesAgainstLibjpegScaling)
{
    jpeg_tools t;
    picture src = synthetic(203, 117, 5);
    for (const char* o : {"-grayscale -quality 90", "-sample 1x1 -quality 90", "-progressive -sample 1x1 -quality 92",
                          "-sample 1x1 -quality 80 -restart 1"}) {
        const std::string f = t.cjpeg(src, o);
        for (int n : {2, 4, 8})
            expect_close(decode_reduced(f, n == 2 ? 1 : n == 4 ? 2 : 3), t.djpeg(f, "-scale 1/" + std::to_string(n)),
                         o + std::string(" 1/") + std::to_string(n), 40, 2.5);
    }
    // With 4:2:0 libjpeg interpolates the chroma where it is repeated here:
    // the luma matches.
    picture soft = src;
    for (uint8_t& v : soft.rgb)
        v = uint8_t(48 + v * 160 / 255);
    for (const char* o : {"-quality 85", "-progressive -quality 80"}) {
        std::string f = t.cjpeg(soft, o);
        for (int shift : {1, 2}) {
            const std::string what = o + std::string(" 1/") + std::to_string(1 << shift);
            picture p = decode_reduced(f, shift);
            picture ref = t.djpeg(f, "-grayscale -scale 1/" + std::to_string(1 << shift));
            ASSERT_EQ(p.w, ref.w) << what;
            ASSERT_EQ(p.h, ref.h) << what;
            double sum = 0;
            for (size_t i = 0; i < p.rgb.size(); i += 3) {
                const double y = 0.299 * p.rgb[i] + 0.587 * p.rgb[i + 1] + 0.114 * p.rgb[i + 2];
                sum += std::abs(y - ref.rgb[i]);
            }
            EXPECT_LT(sum / double(p.w * p.h), 2.5) << what;
        }
    }
    // Shift 0 is the whole picture, the same bytes as a plain decode.
    std::string f = t.cjpeg(src, "-quality 85");
    EXPECT_TRUE(decode_reduced(f, 0).rgb == decode(f).rgb);
}

TEST(JpegDecode, DcOnlyModeAgainstEighthScale)
{
    jpeg_tools t;
    picture src = synthetic(120, 72, 2);
    // libjpeg's one-eighth scaling rounds the DC term where this mode
    // truncates it, so a sample may differ by one.
    for (const char* o : {"-grayscale -quality 75", "-sample 1x1 -restart 1", "-progressive -grayscale",
                          "-progressive -sample 1x1 -quality 85"}) {
        std::string f = t.cjpeg(src, o);
        picture p = decode(f, 100);
        ASSERT_EQ(p.w, 15) << o;
        ASSERT_EQ(p.h, 9) << o;
        expect_close(p, t.djpeg(f, "-scale 1/8"), o, 3, 1.5);
    }
    // With 4:2:0 libjpeg keeps chroma at twice the resolution where this mode
    // repeats it; the luma still matches (colours kept away from the ends of
    // the range, so that no clamping hides it).
    picture soft = src;
    for (uint8_t& v : soft.rgb)
        v = uint8_t(48 + v * 160 / 255);
    for (const char* o : {"-quality 90", "-progressive -quality 85"}) {
        std::string f = t.cjpeg(soft, o);
        picture p = decode(f, 100);
        picture ref = t.djpeg(f, "-scale 1/8 -grayscale");
        ASSERT_EQ(p.w, ref.w) << o;
        ASSERT_EQ(p.h, ref.h) << o;
        for (size_t i = 0; i < p.rgb.size(); i += 3) {
            double y = 0.299 * p.rgb[i] + 0.587 * p.rgb[i + 1] + 0.114 * p.rgb[i + 2];
            ASSERT_NEAR(y, ref.rgb[i], 2.0) << o << " at " << i / 3;
        }
    }
    // Flat grey of value 100: DC coefficient 8 x (100 - 128) = -224; with a
    // quantiser q the stored value is round(-224 / q), and the sample is
    // (value x q) >> 3 plus 128.
    picture flat{16, 16, std::vector<uint8_t>(16 * 16 * 3, 100)};
    std::string f = t.cjpeg(flat, "-grayscale -quality 50", true);   // DC quantiser 16
    picture p = decode(f, 1);
    ASSERT_EQ(p.w, 2);
    ASSERT_EQ(p.h, 2);
    for (uint8_t v : p.rgb)
        EXPECT_EQ(v, (-14 * 16 >> 3) + 128);
    // 9 x 9 comes out as 2 x 2.
    picture nine = decode(t.cjpeg(synthetic(9, 9), "-quality 80"), 80);
    EXPECT_EQ(nine.w, 2);
    EXPECT_EQ(nine.h, 2);
}

TEST(JpegDecode, SizeLimitsAndBudget)
{
    jpeg_tools t;
    std::string f = t.cjpeg(synthetic(16, 16), "-quality 80");
    size_t sof = find_marker(f, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    auto with_size = [&](int w, int h) {
        std::string g = f;
        g[sof + 5] = char(h >> 8);
        g[sof + 6] = char(h & 255);
        g[sof + 7] = char(w >> 8);
        g[sof + 8] = char(w & 255);
        return g;
    };
    // 42,000,000 pixels are refused, with or without a budget.
    EXPECT_TRUE(refused(with_size(7000, 6000)));
    EXPECT_TRUE(refused(with_size(7000, 6000), 6000000));
    // 35,000,000 with a budget decode at one eighth; the missing entropy
    // data reads as zero bits.
    picture p = decode(with_size(7000, 5000), 6000000);
    EXPECT_EQ(p.w, 875);
    EXPECT_EQ(p.h, 625);
    EXPECT_TRUE(refused(with_size(0, 16)));
    EXPECT_TRUE(refused(with_size(16, 0)));
}

TEST(JpegDecode, RefusesWhatItCannotDecode)
{
    jpeg_tools t;
    picture src = synthetic(24, 24);
    std::string f = t.cjpeg(src, "-quality 80");
    size_t sof = find_marker(f, 0xC0);
    size_t dht = find_marker(f, 0xC4);
    size_t sos = find_marker(f, 0xDA);
    ASSERT_TRUE(sof != std::string::npos && dht != std::string::npos && sos != std::string::npos);
    ASSERT_FALSE(decode(f).empty());

    struct { const char* what; size_t at; int value; } patches[] = {
        {"12-bit precision", sof + 4, 12},
        {"lossless frame", sof + 1, 0xC3},
        {"hierarchical frame", sof + 1, 0xC5},
        {"two components", sof + 9, 2},
        {"sampling factor 5", sof + 11, 0x51},
        {"sampling factor 0", sof + 11, 0x10},
        // The first DHT holds a DC table: its first count of 3 over-fills
        // the one-bit codes.
        {"over-full table", dht + 5, 3},
        // A scan that names a component the frame lacks.
        {"unknown component", sos + 5, 9},
        // A scan that names the undefined table 3.
        {"undefined table", sos + 6, 0x33},
    };
    for (auto& c : patches) {
        std::string g = f;
        g[c.at] = char(c.value);
        EXPECT_TRUE(refused(g)) << c.what;
    }
    // A DC table that names size 16.
    {
        std::string g = f;
        ASSERT_EQ((unsigned char)g[dht + 4], 0x00);   // class 0, id 0
        g[dht + 21 + 11] = char(16);
        EXPECT_TRUE(refused(g)) << "DC size 16";
    }
    // A second frame header.
    {
        std::string seg = f.substr(sof, size_t(((unsigned char)f[sof + 2] << 8 | (unsigned char)f[sof + 3]) + 2));
        std::string g = f.substr(0, sos) + seg + f.substr(sos);
        EXPECT_TRUE(refused(g)) << "second frame";
    }
    // Arithmetic coding (SOF9) is refused.
    EXPECT_TRUE(refused(t.cjpeg(src, "-arithmetic")));
    // Too short, wrong start, no scan.
    EXPECT_TRUE(refused(std::string("\xFF\xD8\xFF", 3)));
    EXPECT_TRUE(refused(std::string("\xFF\xD9\xFF\xD8", 4)));
    EXPECT_TRUE(refused(f.substr(0, sos)));
    EXPECT_TRUE(refused(f.substr(0, sos) + "\xFF\xD9"));
}

TEST(JpegDecode, RestartNumbersAndTruncation)
{
    jpeg_tools t;
    picture src = synthetic(80, 64, 4);
    std::string f = t.cjpeg(src, "-quality 85 -restart 1");
    picture good = decode(f);
    ASSERT_FALSE(good.empty());
    // Every restart marker renamed RST3: accepted, same picture.
    std::string g = f;
    int renamed = 0;
    for (size_t i = find_marker(f, 0xDA); i + 1 < g.size(); i++)
        if ((unsigned char)g[i] == 0xFF && (unsigned char)g[i + 1] >= 0xD0 && (unsigned char)g[i + 1] <= 0xD7) {
            g[i + 1] = char(0xD3);
            renamed++;
        }
    ASSERT_GT(renamed, 2);
    EXPECT_EQ(compare(decode(g), good).max, 0);

    // A file cut inside its entropy-coded data still gives the whole picture,
    // the part before the cut as before.
    std::string base = t.cjpeg(src, "-quality 85");
    picture full = decode(base);
    size_t sos = find_marker(base, 0xDA);
    std::string cut = base.substr(0, sos + (base.size() - sos) / 2);
    picture p = decode(cut);
    ASSERT_EQ(p.w, 80);
    ASSERT_EQ(p.h, 64);
    EXPECT_EQ(0, std::memcmp(p.rgb.data(), full.rgb.data(), 80 * 3 * 16));
}

TEST(JpegDecode, WhiteAndTinyPictures)
{
    jpeg_tools t;
    picture white{8, 8, std::vector<uint8_t>(8 * 8 * 3, 255)};
    picture p = decode(t.cjpeg(white, "-quality 100 -sample 1x1"));
    ASSERT_FALSE(p.empty());
    for (uint8_t v : p.rgb)
        EXPECT_EQ(v, 255);
    for (int s : {1, 2, 7, 9, 17}) {
        std::string f = t.cjpeg(synthetic(s, s + 1), "-quality 90");
        expect_close(decode(f), t.djpeg(f), "size " + std::to_string(s), 3, 1.0);
    }
    // A single-component frame that declares 2 x 2 sampling decodes as 1 x 1.
    std::string g = t.cjpeg(synthetic(20, 12), "-grayscale -sample 2x2 -quality 90");
    expect_close(decode(g), t.djpeg(g), "grey 2x2");
}

TEST(JpegDecode, DamagedFilesNeverFault)
{
    // Truncations and random byte changes of several kinds of file: the
    // decoder must return a picture or NULL, nothing else (the sanitizers
    // watch every access).
    long before = mem_used();
    jpeg_tools t;
    picture src = synthetic(40, 33, 7);
    std::vector<std::string> files = {
        t.cjpeg(src, "-quality 80"),
        t.cjpeg(src, "-progressive -quality 80"),
        t.cjpeg(src, "-quality 80 -restart 1 -sample 1x1"),
        t.cjpeg(src, "-grayscale -optimize"),
    };
    std::mt19937 rng(1234);
    int decoded = 0;
    for (const std::string& f : files) {
        for (size_t cut = 4; cut < f.size(); cut += 1 + f.size() / 60)
            decoded += !decode(f.substr(0, cut)).empty();
        for (int round = 0; round < 150; round++) {
            std::string g = f;
            int changes = 1 + int(rng() % 4);
            for (int k = 0; k < changes; k++) {
                size_t at = 2 + rng() % (g.size() - 2);
                g[at] = char(rng() % 3 == 0 ? 0xFF : rng() & 0xFF);
            }
            decoded += !decode(g).empty();
            decoded += !decode(g, 100).empty();
        }
    }
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(mem_used(), before);
}
