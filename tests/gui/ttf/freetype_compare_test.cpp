// The renderer beside FreeType on the fonts the program ships: the same
// glyphs at the GUI's sizes and a few others, unhinted; the character map,
// the advance widths and the strip's vertical metrics.
#include "freetype_oracle.h"
#include "ttf_testing.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace ttftest;

namespace {

struct face_case {
    const char* name;
    const char* path;
};

const face_case faces[] = {{"regular", dejavu_regular}, {"bold", dejavu_bold}};

TEST(TtfFreetype, GlyphIndexMatchesForEveryBmpCodePoint)
{
    for (const face_case& fc : faces) {
        auto file = load(fc.path);
        auto font = open(file);
        ftref::face ft(file);
        ASSERT_TRUE(font && ft.ok()) << fc.name;
        int mismatches = 0;
        for (uint32_t code = 0; code < 0x10000; code++)
            if (glyph_index(font.get(), code) != ft.char_index(code) && ++mismatches < 5)
                ADD_FAILURE() << fc.name << " U+" << std::hex << code;
        EXPECT_EQ(mismatches, 0) << fc.name;
    }
}

// Coverage of every character 32..255 (Latin-1) against FreeType's unhinted
// anti-aliased glyphs. A per-glyph difference remains: four sub-scanlines
// per row against FreeType's exact areas put edges along the rows up to a
// quarter pixel off, and curves flattened into few pieces lie up to about a
// third of a pixel inside the true curve, which takes 3-4 % of the ink at the
// GUI's sizes (round glyphs lose most). Measured: mean relative difference
// 0.13 at 8 pixels, 0.11 at 13, 0.04 at 40; the bounds leave some margin.
TEST(TtfFreetype, CoverageCloseToFreetype)
{
    const int sizes[] = {8, 11, 13, 18, 24, 40};
    for (const face_case& fc : faces) {
        auto file = load(fc.path);
        auto font = open(file);
        ftref::face ft(file);
        ASSERT_TRUE(font && ft.ok());
        auto map = latin1();
        for (int size : sizes) {
            strip_ptr s(ttf_render2(font.get(), size, map.data(), 1));
            ASSERT_TRUE(s);
            int ascent_px = (size * ft.ascender() + ft.upem() / 2) / ft.upem();
            double sum = 0, worst = 0;
            int worst_code = 0, n = 0;
            long ink_ours = 0, ink_ft = 0;
            for (int slot = 0; slot < ttf_missing; slot++) {
                uint16_t code = map[size_t(32 + slot)];
                if (!code)
                    continue;
                unsigned g = ft.char_index(code == 0xA0 ? 0x20 : code);
                grid ours = from_strip(*s, slot, ascent_px);
                grid ref = from_freetype(ft.render(g, size));
                difference d = compare(ours, ref);
                ink_ours += d.ink_a;
                ink_ft += d.ink_b;
                if (d.ink_b == 0) {
                    EXPECT_EQ(d.ink_a, 0) << fc.name << " size " << size << " code " << code;
                    continue;
                }
                sum += d.rel_l1;
                n++;
                if (d.rel_l1 > worst) {
                    worst = d.rel_l1;
                    worst_code = code;
                }
                EXPECT_LT(d.rel_l1, size <= 8 ? 0.40 : 0.35)
                    << fc.name << " size " << size << " code " << code;
            }
            double mean = sum / n;
            std::printf("[ ttf vs FreeType ] %-7s size %2d: mean %.3f, worst %.3f (code %d), ink %.4f\n", fc.name,
                        size, mean, worst, worst_code, double(ink_ours) / double(ink_ft));
            EXPECT_LT(mean, size <= 8 ? 0.16 : 0.14) << fc.name << " size " << size;
            // The total amount of ink agrees closely.
            EXPECT_NEAR(double(ink_ours) / double(ink_ft), 1.0, 0.05) << fc.name << " size " << size;
        }
    }
}

// The one-bit strip holds the pixels more than 29/64 covered: against
// FreeType's coverage thresholded at the same level only a few edge pixels
// differ.
TEST(TtfFreetype, OneBitStripMatchesThresholdedCoverage)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    ftref::face ft(file);
    auto map = latin1();
    for (int size : {11, 13, 18}) {
        strip_ptr s(ttf_render(font.get(), size, map.data()));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->coverage, nullptr);
        int ascent_px = (size * ft.ascender() + ft.upem() / 2) / ft.upem();
        long differ = 0, set = 0;
        for (int slot = 0; slot < ttf_missing; slot++) {
            uint16_t code = map[size_t(32 + slot)];
            if (!code)
                continue;
            grid ours = bits_from_strip(*s, slot, ascent_px);
            grid ref = from_freetype(ft.render(ft.char_index(code == 0xA0 ? 0x20 : code), size));
            for (int& v : ref.v)
                v = v > 29 * 255 / 64 ? 255 : 0;
            difference d = compare(ours, ref);
            differ += long(d.rel_l1 * double(d.ink_b)) / 255;
            set += d.ink_b / 255;
        }
        std::printf("[ ttf vs FreeType ] one-bit size %d: %ld of %ld pixels differ\n", size, differ, set);
        EXPECT_LT(double(differ) / double(set), 0.12) << "size " << size;
    }
}

TEST(TtfFreetype, AdvancesAreScaledHmtx)
{
    for (const face_case& fc : faces) {
        auto file = load(fc.path);
        auto font = open(file);
        ftref::face ft(file);
        auto map = latin1();
        for (int size : {8, 11, 13, 18, 40, 96}) {
            strip_ptr s(ttf_render(font.get(), size, map.data()));
            ASSERT_TRUE(s);
            int upem = ft.upem();
            auto scaled = [&](unsigned g) { return (ft.advance_units(g) * size + upem / 2) / upem; };
            for (int slot = 0; slot < ttf_missing; slot++) {
                uint16_t code = map[size_t(32 + slot)];
                int want = code ? scaled(ft.char_index(code == 0xA0 ? 0x20 : code)) : scaled(0);
                EXPECT_EQ(s->space[slot] + s->kern[slot], want) << fc.name << " size " << size << " slot " << slot;
            }
            EXPECT_EQ(s->space[ttf_missing] + s->kern[ttf_missing], scaled(0));
            EXPECT_EQ(s->nominal, scaled(ft.char_index('n')));
            const char hello[] = "Hello, World";
            int sum = 0;
            for (const char* p = hello; *p; p++)
                sum += scaled(ft.char_index(uint8_t(*p)));
            EXPECT_EQ(ttf_text_width(s.get(), hello, 12), sum);
        }
    }
}

TEST(TtfFreetype, VerticalMetricsFollowTheFont)
{
    for (const face_case& fc : faces) {
        auto file = load(fc.path);
        auto font = open(file);
        ftref::face ft(file);
        auto map = latin1();
        int upem = ft.upem(), asc = ft.ascender(), desc = -ft.descender();
        for (int size : {4, 11, 13, 18, 40, 96}) {
            strip_ptr s(ttf_render(font.get(), size, map.data()));
            ASSERT_TRUE(s);
            int a = (size * asc + upem / 2) / upem;
            int t = (upem + size * (asc + desc) - 1) / upem;
            EXPECT_EQ(s->height, a >= t ? a + 1 : t) << fc.name << " " << size;
            EXPECT_EQ(s->baseline, a - 1);
            EXPECT_GE(s->line_height, s->height);
        }
    }
}

} // namespace
