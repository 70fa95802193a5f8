// Picture files to pixels: format detection, the JPEG budget, and PNG, GIF
// and ILBM against python3-pil, ImageMagick and netpbm.
#include "media/picture/jpeg_decode.h"
#include "media/picture/photo.h"
#include "picture_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

using namespace pickit;
using testkit::read_file;
using testkit::run;
using testkit::write_file;

namespace {

const std::string data_dir = std::string(ZT_TEST_DATA) + "/pictures";

picture decode(const std::string& file)
{
    return decode_file(file);
}

bool refused(const std::string& file)
{
    return file_refused(file);
}

struct listed_case {
    std::string name;
    int w, h;
};

// Runs a case generator script into `dir`; returns its list of cases.
std::vector<listed_case> generate(const std::string& script, const std::string& dir)
{
    int st = 0;
    std::string list = run("/usr/bin/python3 " + data_dir + "/" + script + " " + dir, &st);
    EXPECT_EQ(st, 0) << script;
    std::vector<listed_case> cases;
    std::istringstream in(list);
    listed_case c;
    while (in >> c.name >> c.w >> c.h)
        cases.push_back(c);
    return cases;
}

// Every generated case decodes to exactly the pixels written beside it.
void expect_listed_cases(const std::string& script, const std::string& ext, size_t at_least)
{
    testkit::temp_tree t;
    auto cases = generate(script, t.path());
    ASSERT_GE(cases.size(), at_least);
    for (auto& c : cases) {
        picture p = decode(read_file(t.path() + "/" + c.name + ext));
        ASSERT_EQ(p.w, c.w) << c.name;
        ASSERT_EQ(p.h, c.h) << c.name;
        std::string want = read_file(t.path() + "/" + c.name + ".rgb");
        EXPECT_EQ(std::string(p.rgb.begin(), p.rgb.end()), want) << c.name;
    }
}

// Byte changes and truncations: a picture or NULL, never a fault.
int shake(const std::string& file, unsigned seed, int rounds)
{
    std::mt19937 rng(seed);
    int decoded = 0;
    for (size_t cut = 1; cut < file.size(); cut += 1 + file.size() / 40)
        decoded += !decode(file.substr(0, cut)).empty();
    for (int r = 0; r < rounds; r++) {
        std::string g = file;
        int changes = 1 + int(rng() % 3);
        for (int k = 0; k < changes; k++)
            g[8 + rng() % (g.size() - 8)] = char(rng());
        decoded += !decode(g).empty();
    }
    return decoded;
}

void put_be32s(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v >> 24);
    s[at + 1] = char(v >> 16);
    s[at + 2] = char(v >> 8);
    s[at + 3] = char(v);
}

} // namespace

TEST(PhotoDecode, RecognisesFormatsByTheirFirstBytes)
{
    EXPECT_TRUE(refused(""));
    EXPECT_TRUE(refused("\xFF\xD8\xFF"));
    EXPECT_TRUE(refused("GIF"));
    EXPECT_TRUE(refused("BM\x10\x00\x00\x00 some other picture format........."));
    // A PNG signature in 33 bytes is not examined; 34 bytes are (and fail).
    std::string png_head("\x89PNG\r\n\x1a\n", 8);
    EXPECT_TRUE(refused(png_head + std::string(25, '\0')));
    EXPECT_TRUE(refused(png_head + std::string(26, '\0')));
    // A GIF of 14 bytes is examined and fails for lack of data.
    EXPECT_TRUE(refused(std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00", 14)));
    // An ILBM needs more than 20 bytes.
    EXPECT_TRUE(refused(std::string("FORM\x00\x00\x00\x0cILBM\x00\x00\x00\x00\x00\x00\x00\x00", 20)));

    // A JPEG goes to the JPEG decoder, whatever its size.
    testkit::temp_tree t;
    write_file(t.path() + "/a.ppm", ppm(synthetic(20, 10)));
    std::string jpeg = run("cjpeg -quality 80 " + t.path() + "/a.ppm");
    picture p = decode(jpeg);
    int32_t w = 0, h = 0;
    picture direct = take(jpeg_decode(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()), &w, &h), 20, 10);
    ASSERT_EQ(p.w, 20);
    EXPECT_EQ(p.rgb, direct.rgb);
}

TEST(PhotoDecode, JpegSizeAndPixelBudget)
{
    testkit::temp_tree t;
    write_file(t.path() + "/a.ppm", ppm(synthetic(16, 16)));
    std::string jpeg = run("cjpeg -quality 80 " + t.path() + "/a.ppm");
    int32_t w = 0, h = 0;
    ASSERT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>(jpeg.data()), int64_t(jpeg.size()), &w, &h), 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    auto resized = [&](int nw, int nh) {
        std::string g = jpeg;
        g[sof + 5] = char(nh >> 8);
        g[sof + 6] = char(nh);
        g[sof + 7] = char(nw >> 8);
        g[sof + 8] = char(nw);
        return g;
    };
    // Exactly 6,000,000 pixels decode at full size; one row more at 1/8.
    picture full = decode(resized(3000, 2000));
    EXPECT_EQ(full.w, 3000);
    EXPECT_EQ(full.h, 2000);
    picture eighth = decode(resized(3000, 2001));
    EXPECT_EQ(eighth.w, 375);
    EXPECT_EQ(eighth.h, 251);

    // A zero width is found but reported as 0; both values are written.
    std::string zero = resized(0, 77);
    w = h = -1;
    EXPECT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>(zero.data()), int64_t(zero.size()), &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 77);
    // No frame header: nothing written.
    std::string none = jpeg.substr(0, sof);
    w = h = -1;
    EXPECT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>(none.data()), int64_t(none.size()), &w, &h), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>("\xFF\xD8\xFF"), 3, &w, &h), 0);
    // A progressive frame header counts too.
    std::string prog = jpeg;
    prog[sof + 1] = char(0xC2);
    EXPECT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>(prog.data()), int64_t(prog.size()), &w, &h), 1);
}

TEST(PhotoDecode, PngMatchesPil)
{
    expect_listed_cases("png_cases.py", ".png", 80);
}

TEST(PhotoDecode, PngFromImageMagick)
{
    testkit::temp_tree t;
    picture src = synthetic(45, 31, 8);
    write_file(t.path() + "/s.ppm", ppm(src));
    // Lossless writes of every kind: the pixels come back exactly.
    const char* kinds[] = {"PNG24:", "PNG48:", "-interlace PNG PNG24:", "-interlace PNG PNG48:",
                           "-alpha on PNG32:", "-interlace PNG -alpha on PNG64:"};
    for (const char* k : kinds) {
        std::string opts = k;
        size_t colon = opts.rfind(' ');
        std::string prefix = colon == std::string::npos ? opts : opts.substr(colon + 1);
        std::string flags = colon == std::string::npos ? "" : opts.substr(0, colon);
        int st = 0;
        run("convert " + t.path() + "/s.ppm " + flags + " " + prefix + t.path() + "/o.png", &st);
        ASSERT_EQ(st, 0) << k;
        picture p = decode(read_file(t.path() + "/o.png"));
        ASSERT_EQ(p.w, 45) << k;
        EXPECT_EQ(p.rgb, src.rgb) << k;
    }
}

TEST(PhotoDecode, PngChecksumsAreNotCheckedAndBadFilesRefused)
{
    testkit::temp_tree t;
    generate("png_cases.py", t.path());
    std::string good = read_file(t.path() + "/c2_d8_i0_13x9.png");
    picture ref = decode(good);
    ASSERT_FALSE(ref.empty());
    // A damaged CRC of each chunk, and a damaged Adler-32.
    {
        std::string g = good;
        for (size_t pos = 8; pos + 12 <= g.size();) {
            uint32_t len = uint32_t((unsigned char)g[pos]) << 24 | (unsigned char)g[pos + 1] << 16 |
                           (unsigned char)g[pos + 2] << 8 | (unsigned char)g[pos + 3];
            g[pos + 8 + len] ^= 0x5A;
            pos += 12 + len;
        }
        EXPECT_EQ(decode(g).rgb, ref.rgb) << "CRC";
        size_t iend = g.find("IEND");
        size_t second_idat = g.rfind("IDAT", iend);
        uint32_t len = uint32_t((unsigned char)g[second_idat - 2]) << 8 | (unsigned char)g[second_idat - 1];
        g[second_idat + 4 + len - 1] ^= 0x33;   // last byte of the zlib stream
        EXPECT_EQ(decode(g).rgb, ref.rgb) << "Adler-32";
    }
    size_t ihdr = good.find("IHDR") + 4;
    struct { const char* what; size_t at; int value; } patches[] = {
        {"colour type 5", ihdr + 9, 5},
        {"colour type 1", ihdr + 9, 1},
        {"depth 3", ihdr + 8, 3},
        {"depth 32", ihdr + 8, 32},
        {"zero width", ihdr + 3, 0},
        {"negative height", ihdr + 4, 0x80},
    };
    for (auto& p : patches) {
        std::string g = good;
        if (std::string(p.what) == "zero width")
            put_be32s(g, ihdr, 0);
        else
            g[p.at] = char(p.value);
        EXPECT_TRUE(refused(g)) << p.what;
    }
    // More than 12,000,000 pixels.
    std::string big = good;
    put_be32s(big, ihdr, 4000);
    put_be32s(big, ihdr + 4, 3001);
    EXPECT_TRUE(refused(big));
    // No IDAT at all; too little image data; an unknown filter.
    size_t idat = good.find("IDAT") - 4;
    EXPECT_TRUE(refused(good.substr(0, idat) + good.substr(good.find("IEND") - 4)));
    {
        // Rows of the wrong filter: rewrite the raw data with filter 5.
        std::string out = testkit::python(
            "import zlib, struct, sys\n"
            "raw = bytes([5] + [0] * 3) * 1\n"
            "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
            "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0))\n"
            "png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
            "short = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 2, 0, 0, 0))\n"
            "short += chunk(b'IDAT', zlib.compress(bytes(7))) + chunk(b'IEND', b'')\n"
            "sys.stdout.write(png.hex() + ' ' + short.hex())\n");
        std::string bad_filter = out.substr(0, out.find(' '));
        std::string short_data = out.substr(out.find(' ') + 1);
        auto bytes = [](const std::string& hex) {
            auto v = testkit::from_hex(hex);
            return std::string(v.begin(), v.end());
        };
        EXPECT_TRUE(refused(bytes(bad_filter))) << "filter 5";
        EXPECT_TRUE(refused(bytes(short_data))) << "too little data";
    }
    // Damaged files of several kinds never fault.
    long before = mem_used();
    int decoded = 0;
    for (const char* name : {"c0_d1_i1_13x9", "c3_d4_i0_13x9", "c6_d16_i1_13x9", "c2_d8_i0_13x9"})
        decoded += shake(read_file(t.path() + "/" + name + ".png"), 7, 120);
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(mem_used(), before);
}

TEST(PhotoDecode, GifMatchesPil)
{
    expect_listed_cases("gif_cases.py", ".gif", 6);
}

TEST(PhotoDecode, GifScreenTruncationAndRefusals)
{
    testkit::temp_tree t;
    generate("gif_cases.py", t.path());
    std::string plain = read_file(t.path() + "/plain.gif");   // 37 x 21
    std::string want = read_file(t.path() + "/plain.rgb");
    size_t desc = plain.find('\x2c', 13 + 3 * (2 << (plain[10] & 7)));
    ASSERT_NE(desc, std::string::npos);

    // A screen larger than the image, the image placed at (5, 3): white
    // around it.
    {
        std::string g = plain;
        g[6] = char(50);
        g[8] = char(30);
        g[desc + 1] = char(5);
        g[desc + 3] = char(3);
        picture p = decode(g);
        ASSERT_EQ(p.w, 50);
        ASSERT_EQ(p.h, 30);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 50; x++) {
                bool inside = x >= 5 && x < 42 && y >= 3 && y < 24;
                for (int c = 0; c < 3; c++) {
                    int got = p.rgb[size_t(y * 50 + x) * 3 + c];
                    int expect = inside ? (unsigned char)want[size_t((y - 3) * 37 + x - 5) * 3 + c] : 255;
                    ASSERT_EQ(got, expect) << x << "," << y;
                }
            }
    }
    // An image that reaches past the screen is clipped to it.
    {
        std::string g = plain;
        g[6] = char(20);
        g[8] = char(10);
        picture p = decode(g);
        ASSERT_EQ(p.w, 20);
        for (int y = 0; y < 10; y++)
            ASSERT_EQ(0, std::memcmp(&p.rgb[size_t(y) * 20 * 3], &want[size_t(y) * 37 * 3], 20 * 3));
    }
    // Data that stops mid-image: the decoded rows, then white.
    {
        std::string noise = read_file(t.path() + "/noise.gif");   // 96 x 90
        std::string nwant = read_file(t.path() + "/noise.rgb");
        picture p = decode(noise.substr(0, noise.size() / 2));
        ASSERT_EQ(p.w, 96);
        ASSERT_EQ(p.h, 90);
        EXPECT_EQ(0, std::memcmp(p.rgb.data(), nwant.data(), 96 * 3 * 20));
        for (size_t i = size_t(96) * 80 * 3; i < p.rgb.size(); i++)
            ASSERT_EQ(p.rgb[i], 255);
    }
    // Refusals: a zero or oversized screen, no colour table, a minimum code
    // size outside 1 to 11, data ending before the image.
    std::string no_table = plain;
    no_table[10] = char(no_table[10] & 0x7F);
    std::string code_size = plain;
    size_t lzw = desc + 10 + (((unsigned char)plain[desc + 9] & 0x80) ? 3 * (2 << (plain[desc + 9] & 7)) : 0);
    std::string zero = plain, huge = plain;
    zero[6] = zero[7] = 0;
    huge[6] = huge[7] = huge[8] = huge[9] = char(0xFF);
    EXPECT_TRUE(refused(zero));
    EXPECT_TRUE(refused(huge));
    EXPECT_TRUE(refused(plain.substr(0, desc)));
    EXPECT_TRUE(refused(plain.substr(0, desc + 10)));
    for (int size : {0, 12, 200}) {
        std::string g = plain;
        g[lzw] = char(size);
        EXPECT_TRUE(refused(g)) << size;
    }
    // Without the global table the colours are gone and it is refused (the
    // image descriptor now sits where the table was, so anything may follow).
    EXPECT_TRUE(refused(no_table.substr(0, 13) + plain.substr(desc)));

    long before = mem_used();
    int decoded = 0;
    for (const char* name : {"plain", "interlaced", "transparent", "noise"})
        decoded += shake(read_file(t.path() + "/" + name + ".gif"), 3, 150);
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(mem_used(), before);
}
