// Small fonts made for the purpose: which files are refused, and outlines
// the shipped fonts do not exercise (curves of off-curve points only,
// composites with scales and matrices, self-including composites, very wide
// or very faint glyphs), compared with FreeType where it draws the same.
#include "font_builder.h"
#include "freetype_oracle.h"
#include "ttf_testing.h"

#include <gtest/gtest.h>

using namespace ttftest;
using fontkit::component;
using fontkit::pt;

namespace {

// Glyph 0 a box, 1 a square, 2 a triangle; 'A' -> 1, 'B' -> 2.
fontkit::spec base_spec()
{
    fontkit::spec s;
    s.glyphs.resize(3);
    s.glyphs[0].contours = {fontkit::rect(50, 0, 450, 700), fontkit::rect(100, 50, 400, 650)};
    s.glyphs[1].contours = {fontkit::rect(100, 0, 600, 500)};
    s.glyphs[1].advance = 700;
    s.glyphs[2].contours = {{{50, 0}, {300, 700}, {550, 0}}};
    s.glyphs[2].advance = 600;
    s.cmap = {{'A', 1}, {'B', 2}};
    return s;
}

int add_glyph(fontkit::spec& s, fontkit::glyph g, uint16_t code)
{
    s.glyphs.push_back(std::move(g));
    int id = int(s.glyphs.size()) - 1;
    s.cmap.push_back({code, uint16_t(id)});
    return id;
}

TEST(TtfSynthetic, WhichFilesOpen)
{
    struct refusal {
        const char* what;
        void (*change)(fontkit::spec&);
        bool opens;
    };
    const refusal cases[] = {
        {"the base font", [](fontkit::spec&) {}, true},
        {"short loca", [](fontkit::spec& s) { s.long_loca = false; }, true},
        {"platform 0 map", [](fontkit::spec& s) { s.cmap_platform = 0; s.cmap_encoding = 3; }, true},
        {"symbol encoding", [](fontkit::spec& s) { s.cmap_encoding = 0; }, true},
        {"unitsPerEm 16", [](fontkit::spec& s) { s.upem = 16; }, true},
        {"only a format 12 map", [](fontkit::spec& s) { s.cmap_format = 12; }, false},
        {"only a Macintosh map", [](fontkit::spec& s) { s.cmap_platform = 1; s.cmap_encoding = 0; }, false},
        {"unitsPerEm 15", [](fontkit::spec& s) { s.upem = 15; }, false},
        {"unitsPerEm 0", [](fontkit::spec& s) { s.upem = 0; }, false},
        {"no horizontal metrics", [](fontkit::spec& s) { s.num_hmetrics = 0; }, false},
        {"no head", [](fontkit::spec& s) { s.omit = {"head"}; }, false},
        {"no hhea", [](fontkit::spec& s) { s.omit = {"hhea"}; }, false},
        {"no maxp", [](fontkit::spec& s) { s.omit = {"maxp"}; }, false},
        {"no cmap", [](fontkit::spec& s) { s.omit = {"cmap"}; }, false},
        {"no loca", [](fontkit::spec& s) { s.omit = {"loca"}; }, false},
        {"no glyf", [](fontkit::spec& s) { s.omit = {"glyf"}; }, false},
        {"no hmtx", [](fontkit::spec& s) { s.omit = {"hmtx"}; }, false},
    };
    for (const refusal& c : cases) {
        fontkit::spec s = base_spec();
        c.change(s);
        auto file = fontkit::build(s);
        auto font = open(file);
        EXPECT_EQ(bool(font), c.opens) << c.what;
        if (font) {
            EXPECT_EQ(glyph_index(font.get(), 'A'), 1) << c.what;
            EXPECT_EQ(glyph_index(font.get(), 'C'), 0) << c.what;
        }
    }
}

// Outlines beside FreeType at a few sizes: the simple shapes, a contour of
// off-curve points only (a closed curve through their midpoints) and
// composites with each kind of transform, nested and with byte offsets.
TEST(TtfSynthetic, OutlinesMatchFreetype)
{
    fontkit::spec s = base_spec();
    fontkit::glyph round;
    round.contours = {{{100, 0, false}, {700, 0, false}, {700, 600, false}, {100, 600, false}}};
    add_glyph(s, round, 'o');
    fontkit::glyph half;
    half.parts = {component{1, 40, 100, true, true, {0x2000}}};
    add_glyph(s, half, 'h');
    fontkit::glyph stretched;
    stretched.parts = {component{2, 0, 0, true, true, {0x6000, 0x3000}}};
    add_glyph(s, stretched, 's');
    fontkit::glyph turned;   // about 30 degrees, plus a small shear
    turned.parts = {component{2, 300, 50, true, true, {0x376D, 0x2000, -0x1800, 0x376D}}};
    int turned_id = add_glyph(s, turned, 't');
    fontkit::glyph nested;   // a composite of composites, byte offsets
    nested.parts = {component{turned_id, 20, -30, false, true, {0x3000}}, component{1, -40, 90, false, true, {}}};
    add_glyph(s, nested, 'n');
    fontkit::glyph point_matched;   // anchor points are not matched: no offset
    point_matched.parts = {component{1, 3, 4, false, false, {}}};
    add_glyph(s, point_matched, 'p');

    auto file = fontkit::build(s);
    auto font = open(file);
    ftref::face ft(file);
    ASSERT_TRUE(font && ft.ok());
    auto map = latin1();
    for (int size : {12, 24, 60}) {
        strip_ptr strip(ttf_render2(font.get(), size, map.data(), 1));
        ASSERT_TRUE(strip);
        int ascent_px = (size * s.ascent + s.upem / 2) / s.upem;
        for (char c : std::string("ABohstn")) {
            grid ours = from_strip(*strip, uint8_t(c) - 32, ascent_px);
            grid ref = from_freetype(ft.render(ft.char_index(uint8_t(c)), size));
            difference d = compare(ours, ref);
            ASSERT_GT(d.ink_b, 0) << c;
            EXPECT_LT(d.rel_l1, size < 20 ? 0.25 : 0.15) << c << " size " << size;
            // The round glyph at 12 pixels loses 8 % of its ink to the few
            // pieces its curves are flattened into.
            EXPECT_NEAR(double(d.ink_a) / double(d.ink_b), 1.0, 0.10) << c << " size " << size;
        }
        grid matched = from_strip(*strip, 'p' - 32, ascent_px), plain = from_strip(*strip, 'A' - 32, ascent_px);
        EXPECT_EQ(matched.x0, plain.x0);
        EXPECT_EQ(matched.v, plain.v);
    }
}

TEST(TtfSynthetic, OffCurveContourIsRoundThroughMidpoints)
{
    fontkit::spec s = base_spec();
    s.upem = 1000;
    s.ascent = 1000;
    s.descent = 0;
    fontkit::glyph round;
    round.contours = {{{0, 0, false}, {1000, 0, false}, {1000, 1000, false}, {0, 1000, false}}};
    add_glyph(s, round, 'o');
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    strip_ptr strip(ttf_render2(font.get(), 40, map.data(), 1));
    ASSERT_TRUE(strip);
    grid g = from_strip(*strip, 'o' - 32, 40);
    // The curve touches the square's edge midpoints and keeps off its corners.
    EXPECT_EQ(g.x0, 0);
    EXPECT_EQ(g.w, 40);
    EXPECT_EQ(g.at(20, -20), 255);
    EXPECT_GT(g.at(0, -20), 0);
    EXPECT_GT(g.at(20, -40), 0);
    EXPECT_EQ(g.at(1, -39), 0);
    EXPECT_EQ(g.at(38, -1), 0);
}

TEST(TtfSynthetic, TooWideGlyphIsBlankButAdvances)
{
    fontkit::spec s = base_spec();
    fontkit::glyph wide;
    wide.contours = {fontkit::rect(0, 0, 4200, 500)};
    wide.advance = 4300;
    add_glyph(s, wide, 'W');
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    // 4200 units at 96 pixels per 1000 are 404 pixels; at 90, 378.
    strip_ptr big(ttf_render(font.get(), 96, map.data()));
    strip_ptr fits(ttf_render(font.get(), 90, map.data()));
    ASSERT_TRUE(big && fits);
    int w = 'W' - 32;
    EXPECT_EQ(big->loc[w] & 0xFFFF, 0u);
    EXPECT_EQ(big->kern[w], 0);
    EXPECT_EQ(big->space[w], (4300 * 96 + 500) / 1000);
    EXPECT_EQ(fits->loc[w] & 0xFFFF, 378u);
}

// A bar that only the first of the four sub-scanlines of its row crosses:
// each pixel collects 16 of 64, below the one-bit threshold.
TEST(TtfSynthetic, FaintGlyphOnlyInCoverage)
{
    fontkit::spec s = base_spec();
    s.upem = 1024;
    s.ascent = 1024;
    s.descent = 0;
    fontkit::glyph faint;   // at 16 pixels one unit is 1/64 pixel
    faint.contours = {fontkit::rect(0, 500, 1024, 508)};
    add_glyph(s, faint, 'f');
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    strip_ptr plain(ttf_render(font.get(), 16, map.data()));
    strip_ptr cov(ttf_render2(font.get(), 16, map.data(), 1));
    ASSERT_TRUE(plain && cov);
    int f = 'f' - 32;
    EXPECT_EQ(plain->loc[f] & 0xFFFF, 0u);
    ASSERT_EQ(cov->loc[f] & 0xFFFF, 16u);
    grid c = from_strip(*cov, f, 16);
    grid b = bits_from_strip(*cov, f, 16);
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(c.at(x, -8), 16 * 255 / 64) << x;
        EXPECT_EQ(b.at(x, -8), 0) << x;
    }
}

// A composite that includes itself, each time moved right: the copies of its
// other component at depths 1 to 4 are drawn, then the nesting stops.
TEST(TtfSynthetic, SelfIncludingCompositeStopsAtDepthFour)
{
    fontkit::spec s = base_spec();
    fontkit::glyph loop;
    int id = int(s.glyphs.size());
    loop.parts = {component{1, -100, 0, true, true, {}}, component{id, 1000, 0, true, true, {}}};
    add_glyph(s, loop, 'L');
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    strip_ptr strip(ttf_render(font.get(), 10, map.data()));
    ASSERT_TRUE(strip);
    grid g = bits_from_strip(*strip, 'L' - 32, 8);
    int runs = 0;
    bool in = false;
    for (int x = g.x0; x < g.x0 + g.w; x++) {
        bool ink = g.at(x, -2) != 0;
        runs += ink && !in;
        in = ink;
    }
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(g.x0, 0);
    EXPECT_EQ(g.w, 35);
}

TEST(TtfSynthetic, MissingCharacterShowsGlyphZero)
{
    fontkit::spec s = base_spec();
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    strip_ptr strip(ttf_render(font.get(), 20, map.data()));
    ASSERT_TRUE(strip);
    int z = 'Z' - 32;
    EXPECT_EQ(strip->loc[z] & 0xFFFF, strip->loc[ttf_missing] & 0xFFFF);
    EXPECT_EQ(strip->kern[z], strip->kern[ttf_missing]);
    EXPECT_EQ(strip->space[z], strip->space[ttf_missing]);
    EXPECT_EQ(strip->nominal, 10);   // no 'n': half the size
    // The map's entry 0 for 'A' blanks it.
    map['A'] = 0;
    strip_ptr blanked(ttf_render(font.get(), 20, map.data()));
    EXPECT_EQ(blanked->loc['A' - 32] & 0xFFFF, 0u);
    EXPECT_EQ(blanked->space['A' - 32], (500 * 20 + 500) / 1000);
}

TEST(TtfSynthetic, VerticalMetricsAndLineGap)
{
    fontkit::spec s = base_spec();
    s.ascent = 750;
    s.descent = 260;
    s.line_gap = 90;
    auto file = fontkit::build(s);
    auto font = open(file);
    auto map = latin1();
    strip_ptr strip(ttf_render(font.get(), 13, map.data()));
    ASSERT_TRUE(strip);
    // a = round(9.75) = 10, t = ceil(13.13) = 14, line = round(14.3) = 14
    EXPECT_EQ(strip->height, 14);
    EXPECT_EQ(strip->baseline, 9);
    EXPECT_EQ(strip->line_height, 14);
    strip_ptr big(ttf_render(font.get(), 40, map.data()));
    EXPECT_EQ(big->height, 41);         // ceil(40.4)
    EXPECT_EQ(big->line_height, 44);    // round(44)
    // No descent: the strip is one row taller than the ascent.
    s.descent = 0;
    auto file2 = fontkit::build(s);
    auto font2 = open(file2);
    strip_ptr tall(ttf_render(font2.get(), 20, map.data()));
    EXPECT_EQ(tall->height, 16);
    EXPECT_EQ(tall->baseline, 14);
}

} // namespace
