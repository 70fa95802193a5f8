// The JPEG writer checked against libjpeg-turbo: its tables against what
// cjpeg writes, its files through djpeg and python3-pil.
#include "media/picture/jpeg_decode.h"
#include "media/picture/jpeg_encode.h"
#include "picture_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace pickit;
using testkit::read_file;
using testkit::run;
using testkit::write_file;

namespace {

std::string encode(const picture& p, int quality)
{
    int64_t len = -1;
    uint8_t* out = jpeg_encode(p.rgb.data(), p.w, p.h, quality, &len);
    if (!out)
        return {};
    std::string s(reinterpret_cast<const char*>(out), size_t(len));
    mem_free(out);
    return s;
}

// The segments before the first scan, by marker, each segment's body.
std::multimap<int, std::string> segments(const std::string& f)
{
    std::multimap<int, std::string> out;
    size_t i = 2;
    while (i + 4 <= f.size() && (unsigned char)f[i] == 0xFF) {
        int m = (unsigned char)f[i + 1];
        size_t len = size_t((unsigned char)f[i + 2] << 8 | (unsigned char)f[i + 3]);
        out.emplace(m, f.substr(i + 4, len - 2));
        if (m == 0xDA)
            break;
        i += 2 + len;
    }
    return out;
}

// Quantisation tables by number: 64 values in file (zig-zag) order.
std::map<int, std::string> quant_tables(const std::string& f)
{
    std::map<int, std::string> out;
    auto segs = segments(f);
    auto range = segs.equal_range(0xDB);
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& b = it->second;
        for (size_t i = 0; i + 65 <= b.size(); i += 65) {
            EXPECT_EQ((unsigned char)b[i] >> 4, 0);
            out[b[i] & 3] = b.substr(i + 1, 64);
        }
    }
    return out;
}

// Huffman tables by class and number: counts and values.
std::map<int, std::string> huffman_tables(const std::string& f)
{
    std::map<int, std::string> out;
    auto segs = segments(f);
    auto range = segs.equal_range(0xC4);
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& b = it->second;
        size_t i = 0;
        while (i + 17 <= b.size()) {
            size_t n = 0;
            for (int k = 0; k < 16; k++)
                n += (unsigned char)b[i + 1 + k];
            out[(unsigned char)b[i]] = b.substr(i + 1, 16 + n);
            i += 17 + n;
        }
    }
    return out;
}

struct tools {
    testkit::temp_tree dir;
    std::string path(const std::string& n) const { return dir.path() + "/" + n; }
    std::string cjpeg(const picture& p, const std::string& options)
    {
        write_file(path("in.ppm"), ppm(p));
        run("cjpeg " + options + " -outfile " + path("c.jpg") + " " + path("in.ppm"));
        return read_file(path("c.jpg"));
    }
    picture djpeg(const std::string& jpeg)
    {
        write_file(path("d.jpg"), jpeg);
        return parse_pnm(run("djpeg -dct int -nosmooth -pnm " + path("d.jpg")));
    }
};

} // namespace

TEST(JpegEncode, TablesMatchCjpeg)
{
    tools t;
    picture src = synthetic(32, 32);
    for (int q : {1, 5, 25, 50, 75, 82, 85, 95, 100}) {
        auto ours = quant_tables(encode(src, q));
        auto ref = quant_tables(t.cjpeg(src, "-baseline -quality " + std::to_string(q)));
        ASSERT_EQ(ours.size(), 2u);
        EXPECT_EQ(ours, ref) << "quality " << q;
    }
    // Out-of-range qualities act as the nearest end.
    EXPECT_EQ(quant_tables(encode(src, 0)), quant_tables(encode(src, 1)));
    EXPECT_EQ(quant_tables(encode(src, -40)), quant_tables(encode(src, 1)));
    EXPECT_EQ(quant_tables(encode(src, 101)), quant_tables(encode(src, 100)));
    for (auto& [id, table] : quant_tables(encode(src, 100)))
        EXPECT_EQ(table, std::string(64, '\1')) << id;
    // Quality 1 saturates the large entries at 255.
    EXPECT_EQ((unsigned char)quant_tables(encode(src, 1))[0][63], 255);

    // At quality 50 without optimisation cjpeg writes the Annex K tables
    // exactly: the same Huffman tables, the same quantisation tables.
    std::string ref = t.cjpeg(src, "-quality 50");
    std::string ours = encode(src, 50);
    auto hr = huffman_tables(ref), ho = huffman_tables(ours);
    ASSERT_EQ(hr.size(), 4u);
    EXPECT_EQ(ho, hr);
    EXPECT_EQ(quant_tables(ours), quant_tables(ref));
}

TEST(JpegEncode, FixedHeaders)
{
    picture src = synthetic(300, 200);
    std::string f = encode(src, 82);
    ASSERT_GT(f.size(), 600u);
    std::string expect_start("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x84\x00", 25);
    EXPECT_EQ(f.substr(0, 25), expect_start);
    auto segs = segments(f);
    auto sof = segs.find(0xC0);
    ASSERT_NE(sof, segs.end());
    EXPECT_EQ(testkit::to_hex(sof->second.data(), sof->second.size()), "0800c8012c03012200021101031101");
    auto sos = segs.find(0xDA);
    ASSERT_NE(sos, segs.end());
    EXPECT_EQ(testkit::to_hex(sos->second.data(), sos->second.size()), "03010002110311003f00");
    // The DHT order: DC luminance, AC luminance, DC chrominance, AC chrominance.
    std::string order;
    for (size_t i = 2; i + 4 < f.size();) {
        int m = (unsigned char)f[i + 1];
        if (m == 0xC4)
            order += testkit::to_hex(&f[i + 4], 1);
        if (m == 0xDA)
            break;
        i += 2 + size_t((unsigned char)f[i + 2] << 8 | (unsigned char)f[i + 3]);
    }
    EXPECT_EQ(order, "00100111");
    EXPECT_EQ(f.substr(f.size() - 2), "\xFF\xD9");
}

TEST(JpegEncode, DecodesWithLibjpeg)
{
    tools t;
    // Quality against floors pinned at the first measurement less 1 dB, and
    // against cjpeg at the same quality (the picture's sharp colour edges
    // keep 4:2:0 files modest even at quality 100).
    struct { int w, h, q; double floor; } cases[] = {
        {1, 1, 82, 40}, {17, 17, 82, 21.2}, {100, 75, 82, 27.5}, {64, 48, 50, 22.3}, {33, 70, 95, 28.3},
        {40, 40, 100, 30},
    };
    for (auto& c : cases) {
        picture src = synthetic(c.w, c.h, 11);
        std::string f = encode(src, c.q);
        picture back = t.djpeg(f);
        ASSERT_EQ(back.w, c.w);
        ASSERT_EQ(back.h, c.h);
        double p = psnr(src, back);
        double cj = psnr(src, t.djpeg(t.cjpeg(src, "-quality " + std::to_string(c.q))));
        EXPECT_GT(p, cj - 0.3) << c.w << "x" << c.h << " q" << c.q;
        EXPECT_GT(p, c.floor) << c.w << "x" << c.h << " q" << c.q;
        // Our own decoder reads it too, closely to libjpeg.
        int32_t w = 0, h = 0;
        photo_rgb px = jpeg_decode(reinterpret_cast<const uint8_t*>(f.data()), int64_t(f.size()), &w, &h);
        picture ours = take(px, w, h);
        ASSERT_EQ(ours.w, c.w);
        EXPECT_GT(psnr(ours, back), 38.0);
    }
    // A 1 x 1 picture: one MCU repeating the pixel, decoded nearly exact.
    picture one{1, 1, {200, 30, 90}};
    picture back = t.djpeg(encode(one, 100));
    ASSERT_EQ(back.rgb.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(back.rgb[i], one.rgb[i], 3);
}

TEST(JpegEncode, ColourConversionAndFlatColours)
{
    tools t;
    // python3-pil keeps libjpeg's raw YCbCr, so the stored values show.
    struct { uint8_t r, g, b; int y, cb, cr; } cases[] = {
        {255, 255, 255, 255, 128, 128},
        {255, 0, 0, 76, 85, 255},
        {0, 0, 0, 0, 128, 128},
        {0, 0, 255, 29, 255, 107},
    };
    for (auto& c : cases) {
        picture p{16, 16, {}};
        for (int i = 0; i < 256; i++) {
            p.rgb.push_back(c.r);
            p.rgb.push_back(c.g);
            p.rgb.push_back(c.b);
        }
        write_file(t.path("flat.jpg"), encode(p, 100));
        std::string out = testkit::python(
            "from PIL import Image\n"
            "j = Image.open('" + t.path("flat.jpg") + "')\n"
            "j.draft('YCbCr', j.size)\n"
            "print(*j.getpixel((5, 9)))\n");
        EXPECT_EQ(out, std::to_string(c.y) + " " + std::to_string(c.cb) + " " + std::to_string(c.cr) + "\n")
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(JpegEncode, LargeOutputGrowsAndHighFrequencies)
{
    tools t;
    // Pure noise at quality 100 codes nearly every coefficient, including
    // position 63 (no end-of-block there), and outgrows the first buffer
    // (a quarter byte per pixel plus 4 KiB) several times.
    picture noise{96, 96, std::vector<uint8_t>(96 * 96 * 3)};
    uint32_t r = 99;
    for (uint8_t& v : noise.rgb) {
        r = r * 1664525u + 1013904223u;
        v = uint8_t(r >> 24);
    }
    std::string f = encode(noise, 100);
    ASSERT_GT(f.size(), size_t(96 * 96 / 4 + 4096) * 2);
    EXPECT_EQ(encode(noise, 100), f);
    picture back = t.djpeg(f);
    ASSERT_EQ(back.w, 96);
    // Luma is kept almost exactly at quality 100; chroma is halved, so
    // compare grey versions.
    double se = 0;
    for (size_t i = 0; i < back.rgb.size(); i += 3) {
        double a = 0.299 * noise.rgb[i] + 0.587 * noise.rgb[i + 1] + 0.114 * noise.rgb[i + 2];
        double b = 0.299 * back.rgb[i] + 0.587 * back.rgb[i + 1] + 0.114 * back.rgb[i + 2];
        se += (a - b) * (a - b);
    }
    EXPECT_LT(se / (96 * 96), 4.0);

    // A grey checkerboard of single pixels: its energy sits in the last
    // coefficient of every luminance block.
    picture board{16, 16, {}};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            for (int c = 0; c < 3; c++)
                board.rgb.push_back(((x + y) & 1) ? 160 : 96);
    picture b2 = t.djpeg(encode(board, 100));
    ASSERT_EQ(b2.rgb.size(), board.rgb.size());
    EXPECT_LE(compare(b2, board).max, 2);
}

TEST(JpegEncode, RefusesBadSizesWithoutAllocating)
{
    picture src = synthetic(4, 4);
    long before = mem_used();
    struct { int w, h; } bad[] = {{0, 4}, {4, 0}, {65536, 1}, {1, 65536}, {-3, 4}};
    for (auto& b : bad) {
        int64_t len = -5;
        EXPECT_EQ(jpeg_encode(src.rgb.data(), b.w, b.h, 80, &len), nullptr);
        EXPECT_EQ(len, -5);
        EXPECT_EQ(mem_used(), before);
    }
}
