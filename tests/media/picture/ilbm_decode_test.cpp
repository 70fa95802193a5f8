// IFF ILBM pictures: files written by netpbm's ppmtoilbm and small files made
// here, checked against netpbm's ilbmtoppm and the format's definition.
#include "media/picture/photo.h"
#include "picture_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

using namespace pickit;
using testkit::read_file;
using testkit::run;
using testkit::write_file;

namespace {

picture decode(const std::string& file)
{
    return decode_file(file);
}

bool refused(const std::string& file)
{
    return file_refused(file);
}

std::string be32s(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be16s(int v)
{
    return {char(v >> 8), char(v)};
}

std::string chunk(const char* id, const std::string& data)
{
    std::string c = std::string(id, 4) + be32s(uint32_t(data.size())) + data;
    if (data.size() & 1)
        c.push_back('\0');
    return c;
}

// ByteRun1: repeat runs for three or more equal bytes, literal runs else.
std::string pack(const std::string& row)
{
    std::string out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 128)
            run++;
        if (run >= 3) {
            out.push_back(char(1 - int(run)));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, n = 0;
        while (i < row.size() && n < 128) {
            if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2])
                break;
            i++;
            n++;
        }
        out.push_back(char(n - 1));
        out.append(row, start, n);
    }
    return out;
}

struct ilbm_spec {
    ilbm_spec(int w_, int h_, int planes_) : w(w_), h(h_), planes(planes_) {}
    int w, h, planes;
    int masking = 0, compression = 0;
    std::string cmap;          // empty: no CMAP chunk
    int camg = -1;             // -1: no CAMG chunk
    std::function<uint32_t(int, int)> value;
    std::function<int(int, int)> mask;   // for masking 1
};

// The BODY rows of a picture, unpacked: the planes of each row, then the
// mask plane when there is one.
std::vector<std::string> body_rows(const ilbm_spec& s)
{
    int bpr = (s.w + 15) / 16 * 2;
    std::vector<std::string> rows;
    for (int y = 0; y < s.h; y++) {
        std::string row;
        int extra = s.masking == 1 ? 1 : 0;
        for (int p = 0; p < s.planes + extra; p++) {
            std::string plane(size_t(bpr), '\0');
            for (int x = 0; x < s.w; x++) {
                int bit = p < s.planes ? int((s.value(x, y) >> p) & 1) : (s.mask ? s.mask(x, y) & 1 : 1);
                if (bit)
                    plane[size_t(x / 8)] = char(plane[size_t(x / 8)] | (0x80 >> (x & 7)));
            }
            row += plane;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string ilbm_file(const ilbm_spec& s, const std::string& body)
{
    std::string bmhd = be16s(s.w) + be16s(s.h) + be16s(0) + be16s(0);
    bmhd += char(s.planes);
    bmhd += char(s.masking);
    bmhd += char(s.compression);
    bmhd += '\0';
    bmhd += be16s(0) + "\x0a\x0b" + be16s(s.w) + be16s(s.h);
    std::string form = "ILBM" + chunk("BMHD", bmhd);
    if (!s.cmap.empty())
        form += chunk("CMAP", s.cmap);
    if (s.camg >= 0)
        form += chunk("CAMG", be32s(uint32_t(s.camg)));
    form += chunk("BODY", body);
    return "FORM" + be32s(uint32_t(form.size())) + form;
}

// A body row packed the usual way: each plane's row on its own.
std::string pack_row(const ilbm_spec& s, const std::string& row)
{
    size_t bpr = size_t((s.w + 15) / 16 * 2);
    std::string out;
    for (size_t at = 0; at < row.size(); at += bpr)
        out += pack(row.substr(at, bpr));
    return out;
}

std::string ilbm_file(const ilbm_spec& s)
{
    std::string body;
    for (const std::string& r : body_rows(s))
        body += s.compression ? pack_row(s, r) : r;
    return ilbm_file(s, body);
}

struct netpbm {
    testkit::temp_tree dir;
    std::string path(const std::string& n) const { return dir.path() + "/" + n; }
    std::string to_ilbm(const picture& p, const std::string& options)
    {
        write_file(path("in.ppm"), ppm(p));
        int st = 0;
        std::string out = run("ppmtoilbm " + options + " " + path("in.ppm") + " 2>/dev/null", &st);
        EXPECT_EQ(st, 0) << options;
        return out;
    }
    picture from_ilbm(const std::string& ilbm)
    {
        write_file(path("in.iff"), ilbm);
        return parse_pnm(run("ilbmtoppm " + path("in.iff") + " 2>/dev/null"));
    }
};

// A picture of few colours, for the palette routes.
picture few_colours(int w, int h, int colours)
{
    picture p = synthetic(w, h);
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
        int k = (p.rgb[i] / 64 + p.rgb[i + 1] / 86 * 4 + p.rgb[i + 2] / 128 * 7) % colours;
        p.rgb[i] = uint8_t(k * 37 % 256);
        p.rgb[i + 1] = uint8_t(k * 91 % 256);
        p.rgb[i + 2] = uint8_t(255 - k * 16);
    }
    return p;
}

} // namespace

TEST(IlbmDecode, MatchesNetpbm)
{
    netpbm t;
    picture palette_src = few_colours(45, 23, 11);
    picture full_src = synthetic(38, 27, 6);
    struct { const picture* src; const char* options; } cases[] = {
        {&palette_src, ""},                        // ByteRun1, 4 planes
        {&palette_src, "-cmethod none"},
        {&palette_src, "-fixplanes 8"},
        {&full_src, "-ham6"},
        {&full_src, "-ham8"},
        {&full_src, "-24force"},
        {&full_src, "-24force -cmethod none"},
    };
    for (auto& c : cases) {
        std::string f = t.to_ilbm(*c.src, c.options);
        ASSERT_GT(f.size(), 48u) << c.options;
        picture ours = decode(f);
        picture ref = t.from_ilbm(f);
        ASSERT_FALSE(ref.empty()) << c.options;
        ASSERT_EQ(ours.w, ref.w) << c.options;
        ASSERT_EQ(ours.h, ref.h) << c.options;
        if (std::string(c.options).find("ham") == std::string::npos) {
            EXPECT_EQ(ours.rgb, ref.rgb) << c.options;
        } else {
            // ilbmtoppm widens the 4- and 6-bit components of hold-and-modify
            // by shifting them up; here their top bits repeat into the low
            // ones (a 4-bit 0xF is 0xFF, not 0xF0), so values differ by at
            // most 15.
            difference d = compare(ours, ref);
            EXPECT_LE(d.max, 15) << c.options;
            EXPECT_LT(d.mean, 8.0) << c.options;
        }
    }
    // The lossless routes give the source back.
    EXPECT_EQ(decode(t.to_ilbm(palette_src, "")).rgb, palette_src.rgb);
    EXPECT_EQ(decode(t.to_ilbm(full_src, "-24force")).rgb, full_src.rgb);
}

TEST(IlbmDecode, HalfBriteMaskAndPalettes)
{
    netpbm t;
    // Extra half-brite: 6 planes, values 32 to 63 are 0 to 31 halved.
    std::string cmap;
    for (int i = 0; i < 32; i++) {
        cmap += char(i * 8 + 7);
        cmap += char(255 - i * 8);
        cmap += char((i * 40) & 255);
    }
    ilbm_spec ehb{23, 7, 6};
    ehb.cmap = cmap;
    ehb.camg = 0x80;
    ehb.compression = 1;
    ehb.value = [](int x, int y) { return uint32_t((x * 5 + y * 11) & 63); };
    std::string f = ilbm_file(ehb);
    picture p = decode(f);
    ASSERT_EQ(p.w, 23);
    EXPECT_EQ(p.rgb, t.from_ilbm(f).rgb);
    for (int x = 0; x < 23; x++) {
        uint32_t v = ehb.value(x, 0);
        int e = int(v & 31);
        for (int c = 0; c < 3; c++) {
            int base = (unsigned char)cmap[size_t(e * 3 + c)];
            EXPECT_EQ(p.rgb[size_t(x) * 3 + c], v >= 32 ? base >> 1 : base);
        }
    }
    // The same planes with the HAM bit are not half-brite.
    ilbm_spec ham6 = ehb;
    ham6.camg = 0x880;
    EXPECT_NE(decode(ilbm_file(ham6)).rgb, p.rgb);

    // A mask plane is read past and ignored.
    ilbm_spec masked{19, 5, 3};
    masked.masking = 1;
    masked.cmap = cmap.substr(0, 24);
    masked.value = [](int x, int y) { return uint32_t((x + 2 * y) & 7); };
    masked.mask = [](int x, int y) { return (x * y) & 1; };
    for (int comp : {0, 1}) {
        masked.compression = comp;
        std::string m = ilbm_file(masked);
        ilbm_spec plain = masked;
        plain.masking = 0;
        EXPECT_EQ(decode(m).rgb, decode(ilbm_file(plain)).rgb);
        EXPECT_EQ(decode(m).rgb, t.from_ilbm(m).rgb);
    }

    // A 4-bit palette (every low nibble zero) reaches full brightness.
    ilbm_spec four{4, 1, 2};
    four.cmap = std::string("\x00\x00\x00\xF0\x00\x00\x00\xF0\x00\x70\x80\xF0", 12);
    four.value = [](int x, int) { return uint32_t(x); };
    EXPECT_EQ(decode(ilbm_file(four)).rgb,
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0x77, 0x88, 255}));
    // Without a CMAP, a grey ramp over the plane count.
    ilbm_spec grey{4, 1, 2};
    grey.value = [](int x, int) { return uint32_t(x); };
    EXPECT_EQ(decode(ilbm_file(grey)).rgb, (std::vector<uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
}

TEST(IlbmDecode, HoldAndModifyStartsEachRowFromEntryZero)
{
    // HAM6: control 1 sets blue, 2 red, 3 green, 0 a palette entry; each
    // row starts from entry 0.
    ilbm_spec ham{4, 2, 6};
    ham.cmap = std::string("\x10\x20\x31\x40\x50\x60", 6);
    ham.camg = 0x800;
    ham.value = [](int x, int) {
        static const uint32_t row[4] = {(1u << 4) | 0xF, (2u << 4) | 0x3, (3u << 4) | 0x1, 1};
        return row[x];
    };
    std::vector<uint8_t> want = {0x10, 0x20, 0xFF, 0x33, 0x20, 0xFF, 0x33, 0x11, 0xFF, 0x40, 0x50, 0x60};
    // (0x31 has a low nibble, so the palette is taken as 8-bit.)
    picture p = decode(ilbm_file(ham));
    ASSERT_EQ(p.h, 2);
    EXPECT_EQ(std::vector<uint8_t>(p.rgb.begin(), p.rgb.begin() + 12), want);
    EXPECT_EQ(std::vector<uint8_t>(p.rgb.begin() + 12, p.rgb.end()), want);
    // HAM8: six payload bits widened to eight.
    ilbm_spec ham8{2, 1, 8};
    ham8.camg = 0x800;
    ham8.value = [](int x, int) { return x == 0 ? (2u << 6) | 63 : (1u << 6) | 32; };
    EXPECT_EQ(decode(ilbm_file(ham8)).rgb, (std::vector<uint8_t>{255, 0, 0, 255, 0, 130}));
}

TEST(IlbmDecode, ShortAndDamagedBodies)
{
    ilbm_spec s{30, 8, 4};
    s.cmap = std::string(48, '\x81');
    s.value = [](int x, int y) { return uint32_t(1 + ((x + y) % 15)); };
    for (int comp : {0, 1}) {
        s.compression = comp;
        picture full = decode(ilbm_file(s));
        ASSERT_EQ(full.h, 8);
        for (uint8_t v : full.rgb)
            ASSERT_EQ(v, 0x81);
        // A body that stops inside row 3: rows 0 to 2 decoded, the rest
        // black, whatever the rows before held.
        std::vector<std::string> rows = body_rows(s);
        std::string body;
        for (int y = 0; y < 3; y++)
            body += comp ? pack_row(s, rows[size_t(y)]) : rows[size_t(y)];
        std::string partial = comp ? pack_row(s, rows[3]) : rows[3];
        body += partial.substr(0, partial.size() / 2);
        picture p = decode(ilbm_file(s, body));
        ASSERT_EQ(p.h, 8) << comp;
        for (size_t i = 0; i < p.rgb.size(); i++)
            ASSERT_EQ(p.rgb[i], i < size_t(30) * 3 * 3 ? 0x81 : 0) << comp << " at " << i;
    }
    // A run longer than its row is cut at the row's end, and the next row
    // starts after the whole run.
    {
        ilbm_spec r{16, 2, 1};
        r.cmap = std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
        r.compression = 1;
        // Row 0: a repeat run of 5 bytes of 0xFF where the row has 2; row 1:
        // a literal 0x0F 0xF0.
        std::string body = std::string("\xFC\xFF", 2) + std::string("\x01\x0F\xF0", 3);
        picture p = decode(ilbm_file(r, body));
        ASSERT_EQ(p.h, 2);
        for (int x = 0; x < 16; x++) {
            EXPECT_EQ(p.rgb[size_t(x) * 3], 255) << x;
            EXPECT_EQ(p.rgb[size_t(16 + x) * 3], (x >= 4 && x < 12) ? 255 : 0) << x;
        }
        // The same with a literal run too long for its row.
        body = std::string("\x04\xFF\xFF\x00\x00\x00", 6) + std::string("\x01\x0F\xF0", 3);
        picture q = decode(ilbm_file(r, body));
        EXPECT_EQ(q.rgb, p.rgb);
    }
}

TEST(IlbmDecode, RefusalsAndDamage)
{
    ilbm_spec s{12, 4, 3};
    s.cmap = std::string(24, '\x40');
    s.value = [](int x, int y) { return uint32_t((x ^ y) & 7); };
    std::string good = ilbm_file(s);
    ASSERT_FALSE(decode(good).empty());
    size_t bmhd = good.find("BMHD") + 8;
    struct { const char* what; size_t at; int value; } patches[] = {
        {"no planes", bmhd + 8, 0},     {"9 planes", bmhd + 8, 9},   {"16 planes", bmhd + 8, 16},
        {"compression 2", bmhd + 10, 2}, {"zero width", bmhd + 1, 0}, {"zero height", bmhd + 3, 0},
    };
    for (auto& p : patches) {
        std::string g = good;
        g[p.at] = char(p.value);
        if (std::string(p.what) == "zero width")
            g[bmhd] = 0;
        if (std::string(p.what) == "zero height")
            g[bmhd + 2] = 0;
        EXPECT_TRUE(refused(g)) << p.what;
    }
    std::string big = good;
    big.replace(bmhd, 4, "\x10\x00\x10\x00");   // 4096 x 4096
    EXPECT_TRUE(refused(big));
    std::string no_body = good;
    no_body.replace(no_body.find("BODY"), 4, "XXXX");
    EXPECT_TRUE(refused(no_body));
    std::string no_header = good;
    no_header.replace(no_header.find("BMHD"), 4, "XXXX");
    EXPECT_TRUE(refused(no_header));

    // Random damage never faults.
    long before = mem_used();
    std::mt19937 rng(5);
    s.compression = 1;
    std::string packed = ilbm_file(s);
    int decoded = 0;
    for (const std::string& f : {good, packed}) {
        for (size_t cut = 21; cut < f.size(); cut++)
            decoded += !decode(f.substr(0, cut)).empty();
        for (int r = 0; r < 300; r++) {
            std::string g = f;
            for (int k = 0; k < 3; k++)
                g[12 + rng() % (g.size() - 12)] = char(rng());
            decoded += !decode(g).empty();
        }
    }
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(mem_used(), before);
}
