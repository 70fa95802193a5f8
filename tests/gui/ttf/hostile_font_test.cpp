// Damaged and hostile font files: cut short, with offsets out of the file,
// absurd counts, composites that nest without end or fan out, coordinates at
// their limits. Opening them fails or their damaged glyphs come out blank;
// nothing reads outside the data (the sanitizers watch) and every call ends.
#include "font_builder.h"
#include "testkit.h"
#include "ttf_testing.h"

#include <gtest/gtest.h>

using namespace ttftest;
using fontkit::component;

namespace {

using bytes = std::vector<uint8_t>;

void set16(bytes& b, int64_t at, int v)
{
    b[size_t(at)] = uint8_t(v >> 8);
    b[size_t(at) + 1] = uint8_t(v);
}

void set32(bytes& b, int64_t at, uint32_t v)
{
    set16(b, at, int(v >> 16));
    set16(b, at + 2, int(v & 0xFFFF));
}

fontkit::spec base_spec()
{
    fontkit::spec s;
    s.glyphs.resize(2);
    s.glyphs[0].contours = {fontkit::rect(50, 0, 450, 700)};
    s.glyphs[1].contours = {fontkit::rect(100, 0, 600, 500)};
    s.cmap = {{'A', 1}};
    return s;
}

// Renders every way the GUI does and checks the strip's own consistency.
void render_all(const ttf_font* font)
{
    auto map = latin1();
    for (int size : {6, 13}) {
        for (int cov : {0, 1}) {
            strip_ptr s(ttf_render2(font, size, map.data(), cov));
            if (!s)
                continue;
            int64_t total = 0;
            for (int i = 0; i < ttf_slots; i++)
                total += int64_t(s->loc[i] & 0xFFFF);
            EXPECT_EQ(total, s->cov_modulo);
            EXPECT_GE(s->height, 1);
            ttf_text_width(s.get(), "A\x01\xff", 3);
        }
    }
}

TEST(TtfHostile, TinyAndEmptyFiles)
{
    EXPECT_EQ(ttf_open(nullptr, 100), nullptr);
    auto real = load(dejavu_regular);
    for (size_t n : {size_t(0), size_t(1), size_t(11), size_t(12), size_t(27), size_t(28), size_t(100), size_t(400)}) {
        bytes cut(real.begin(), real.begin() + long(n));
        EXPECT_EQ(open(cut), nullptr) << n;
    }
    // A directory of zero tables.
    bytes none(64, 0);
    set32(none, 0, 0x00010000);
    EXPECT_EQ(open(none), nullptr);
    EXPECT_EQ(ttf_open(real.data(), -1), nullptr);
}

// The real font cut at many lengths: whatever opens renders, with the glyphs
// whose data lies past the cut left blank.
TEST(TtfHostile, TruncatedRealFont)
{
    auto real = load(dejavu_regular);
    size_t opened = 0;
    for (int i = 1; i <= 24; i++) {
        size_t n = real.size() * size_t(i) / 25 + size_t(i * 7);
        bytes cut(real.begin(), real.begin() + long(std::min(n, real.size() - 1)));
        auto font = open(cut);
        if (!font)
            continue;
        opened++;
        auto map = latin1();
        strip_ptr s(ttf_render2(font.get(), 8, map.data(), 1));
        EXPECT_TRUE(s);
    }
    EXPECT_GT(opened, 0u);
}

TEST(TtfHostile, DirectoryAndHeaderDamage)
{
    const bytes good = fontkit::build(base_spec());
    ASSERT_TRUE(open(good));
    struct damage {
        const char* what;
        void (*apply)(bytes&);
        bool opens;
    };
    const damage cases[] = {
        {"table count 65535", [](bytes& b) { set16(b, 4, 0xFFFF); }, true},
        {"head far outside", [](bytes& b) { set32(b, 12 + 2 * 16 + 8, 0xFFFFFFF0); }, false},
        {"hhea at the last byte",
         [](bytes& b) { set32(b, 12 + 3 * 16 + 8, uint32_t(b.size() - 1)); }, false},
        {"cmap record count 65535",
         [](bytes& b) { set16(b, fontkit::table_offset(b, "cmap") + 2, 0xFFFF); }, true},
        {"cmap subtable outside",
         [](bytes& b) { set32(b, fontkit::table_offset(b, "cmap") + 8, 0x7FFFFFF0); }, false},
        {"cmap subtable near the end",
         [](bytes& b) { set32(b, fontkit::table_offset(b, "cmap") + 8, uint32_t(b.size()) - 14 - uint32_t(fontkit::table_offset(b, "cmap"))); }, false},
        {"loca outside", [](bytes& b) { set32(b, 12 + 5 * 16 + 8, 0x7FFFFFF0); }, false},
    };
    for (const damage& d : cases) {
        bytes b = good;
        d.apply(b);
        auto font = open(b);
        EXPECT_EQ(bool(font), d.opens) << d.what;
        if (font)
            render_all(font.get());
    }
}

TEST(TtfHostile, CharacterMapDamage)
{
    bytes b = fontkit::build(base_spec());
    int64_t sub = fontkit::table_offset(b, "cmap") + 12;
    int seg_x2 = b[size_t(sub + 6)] << 8 | b[size_t(sub + 7)];
    {
        // A glyph-array offset far beyond the file gives glyph 0.
        bytes d = b;
        set16(d, sub + 16 + 3 * seg_x2, 0xFFFE);
        auto font = open(d);
        ASSERT_TRUE(font);
        EXPECT_EQ(glyph_index(font.get(), 'A'), 0);
    }
    {
        // A segment count far larger than the table: segments past the file
        // are not read.
        bytes d = b;
        set16(d, sub + 6, 0xFFFE);
        auto font = open(d);
        ASSERT_TRUE(font);
        for (uint32_t c = 0; c < 0x10000; c += 97)
            glyph_index(font.get(), c);
        render_all(font.get());
    }
}

bytes glyph_bytes(std::initializer_list<int> words)
{
    bytes b;
    for (int w : words) {
        b.push_back(uint8_t(w >> 8));
        b.push_back(uint8_t(w));
    }
    return b;
}

// Damaged glyph data, each placed as the glyph of 'B': that glyph is blank
// (or partial), the rest of the font unharmed.
TEST(TtfHostile, GlyphDamage)
{
    struct damage {
        const char* what;
        bytes raw;
        bool blank;
    };
    // header: contours, bbox; then end points, instruction length, flags, x, y
    const damage cases[] = {
        {"no contours", glyph_bytes({0, 0, 0, 100, 100}), true},
        {"32767 contours in 12 bytes", glyph_bytes({32767, 0, 0, 0, 0, 3}), true},
        {"last point 4000", glyph_bytes({1, 0, 0, 0, 0, 4000, 0, 0x0101, 0x0101}), true},
        {"3999 points without data", glyph_bytes({1, 0, 0, 0, 0, 3999, 0}), true},
        {"instructions past the end", glyph_bytes({1, 0, 0, 0, 0, 3, 0xFFFF, 0x0101}), true},
        {"flag repeat past the points",
         bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x09, 0xFF, 0, 0, 0, 0}, true},
        {"coordinates cut short",
         bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1, 1, 1, 1, 0, 0, 0x01, 0xF4}, true},
        {"end points out of order",   // the first contour ends past the last point
         bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 0, 1, 1, 1, 1,
               0, 0, 0, 0, 1, 0xF4, 0, 0, 0, 0, 1, 0xF4, 0, 0, 0xFE, 0x0C}, false},
        {"component beyond the glyphs", glyph_bytes({0xFFFF, 0, 0, 0, 0, 0x0003, 60000, 0, 0}), true},
        {"more components promised, none there", glyph_bytes({0xFFFF, 0, 0, 0, 0, 0x0023, 1, 0, 0}), false},
        {"matrix promised, cut short", glyph_bytes({0xFFFF, 0, 0, 0, 0, 0x0083, 1, 0, 0, 0x4000}), true},
        {"nine bytes", bytes{0, 1, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const damage& d : cases) {
        fontkit::spec s = base_spec();
        fontkit::glyph g;
        g.raw = d.raw;
        s.glyphs.push_back(g);
        s.cmap.push_back({'B', 2});
        auto file = fontkit::build(s);
        auto font = open(file);
        ASSERT_TRUE(font) << d.what;
        auto map = latin1();
        strip_ptr strip(ttf_render2(font.get(), 20, map.data(), 1));
        ASSERT_TRUE(strip) << d.what;
        EXPECT_EQ((strip->loc['B' - 32] & 0xFFFF) == 0, d.blank) << d.what;
        EXPECT_EQ(strip->loc['A' - 32] & 0xFFFF, 11u) << d.what;
        render_all(font.get());
    }
}

TEST(TtfHostile, LocaDamage)
{
    fontkit::spec s = base_spec();
    s.glyphs.push_back(s.glyphs[1]);
    s.cmap.push_back({'B', 2});
    bytes good = fontkit::build(s);
    int64_t loca = fontkit::table_offset(good, "loca");
    auto blank_b = [](const bytes& b) {
        auto font = open(b);
        EXPECT_TRUE(font);
        auto map = latin1();
        strip_ptr strip(ttf_render(font.get(), 20, map.data()));
        EXPECT_TRUE(strip);
        return strip && (strip->loc['B' - 32] & 0xFFFF) == 0 && (strip->loc['A' - 32] & 0xFFFF) != 0;
    };
    bytes beyond = good;
    set32(beyond, loca + 12, 0x7FFFFFF0);
    EXPECT_TRUE(blank_b(beyond));
    bytes backwards = good;
    set32(backwards, loca + 12, 4);
    EXPECT_TRUE(blank_b(backwards));
    // More glyphs claimed than loca holds: the missing entries read nothing.
    fontkit::spec more = s;
    more.num_glyphs = 60000;
    more.cmap.push_back({'C', 59999});
    bytes many = fontkit::build(more);
    auto font = open(many);
    ASSERT_TRUE(font);
    render_all(font.get());
    // Advance widths past the end of hmtx read as 0.
    fontkit::spec wide = s;
    wide.num_hmetrics = 65535;
    auto file = fontkit::build(wide);
    auto f2 = open(file);
    ASSERT_TRUE(f2);
    render_all(f2.get());
}

// Every component refers to the glyph itself, hundreds of times: expanding
// that four levels deep is stopped by the work limit, and the call ends.
TEST(TtfHostile, CompositeFanOutEnds)
{
    fontkit::spec s = base_spec();
    fontkit::glyph bomb;
    int self = int(s.glyphs.size());
    for (int i = 0; i < 400; i++)
        bomb.parts.push_back(component{i % 2 ? 1 : self, i % 7, i % 5, true, true, {}});
    s.glyphs.push_back(bomb);
    s.cmap.push_back({'B', uint16_t(self)});
    // Leaves of 3999 points: the point limit matters as well.
    fontkit::glyph heavy;
    std::vector<fontkit::pt> zigzag;
    for (int i = 0; i < 3999; i++)
        zigzag.push_back({(i * 37) % 900, (i * 53) % 800});
    heavy.contours = {zigzag};
    int heavy_id = int(s.glyphs.size());
    s.glyphs.push_back(heavy);
    fontkit::glyph fan;
    for (int i = 0; i < 1000; i++)
        fan.parts.push_back(component{heavy_id, 0, 0, true, true, {}});
    s.glyphs.push_back(fan);
    s.cmap.push_back({'C', uint16_t(heavy_id + 1)});
    auto file = fontkit::build(s);
    auto font = open(file);
    ASSERT_TRUE(font);
    auto map = latin1();
    strip_ptr strip(ttf_render2(font.get(), 40, map.data(), 1));
    ASSERT_TRUE(strip);
    EXPECT_NE(strip->loc['B' - 32] & 0xFFFF, 0u);
    EXPECT_NE(strip->loc['C' - 32] & 0xFFFF, 0u);
}

TEST(TtfHostile, ExtremeMetricsAndCoordinates)
{
    auto map = latin1();
    struct metrics {
        int upem, ascent, descent;
        bool renders;
    };
    const metrics cases[] = {
        {16, 32767, 32767, false},    // a strip hundreds of thousands of rows tall
        {1000, -900, -200, false},    // no rows at all
        {1000, 0, 0, true},           // a single row
        {65535, 32767, 32767, true},
    };
    for (const metrics& m : cases) {
        fontkit::spec s = base_spec();
        s.upem = m.upem;
        s.ascent = m.ascent;
        s.descent = m.descent;
        auto file = fontkit::build(s);
        auto font = open(file);
        ASSERT_TRUE(font);
        strip_ptr strip(ttf_render2(font.get(), 96, map.data(), 1));
        EXPECT_EQ(bool(strip), m.renders) << m.upem << " " << m.ascent;
    }

    // Outlines at the ends of the 16-bit range, scaled by almost 2 at each of
    // four levels, at the smallest em and the largest size.
    fontkit::spec s = base_spec();
    s.upem = 16;
    s.ascent = 16;
    s.descent = 4;
    s.glyphs[1].contours = {fontkit::rect(-32768, -32768, 32767, 32767)};
    for (int level = 0; level < 4; level++) {
        fontkit::glyph g;
        g.parts = {component{int(s.glyphs.size()) - 1, 32767, -32768, true, true, {0x7FFF, -0x8000, 0x7FFF, 0x7FFF}}};
        s.glyphs.push_back(g);
    }
    s.cmap = {{'A', 1}, {'B', uint16_t(s.glyphs.size() - 1)}};
    auto file = fontkit::build(s);
    auto font = open(file);
    ASSERT_TRUE(font);
    strip_ptr strip(ttf_render2(font.get(), 96, map.data(), 1));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->loc['A' - 32] & 0xFFFF, 0u);   // far wider than 399 pixels
    EXPECT_EQ(strip->loc['B' - 32] & 0xFFFF, 0u);
}

// The real font with bytes changed at random (fixed seeds).
TEST(TtfHostile, RandomlyDamagedRealFont)
{
    const bytes real = load(dejavu_bold);
    for (unsigned seed = 1; seed <= 30; seed++) {
        bytes b = real;
        auto noise = testkit::random_bytes(64, seed);
        // Half the changes fall into the first 4 KiB (directory, head, hhea,
        // maxp, the start of cmap), the rest anywhere.
        for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
            uint32_t r = uint32_t(noise[i]) | uint32_t(noise[i + 1]) << 8 | uint32_t(noise[i + 2]) << 16;
            size_t at = i < 32 ? r % 4096 : r * 31u % b.size();
            b[at] = noise[i + 3];
        }
        auto font = open(b);
        if (font)
            render_all(font.get());
    }
}

} // namespace
