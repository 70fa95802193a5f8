// The strip as the text drawing reads it: one block with its tables in
// order, glyphs side by side, the one-bit strip agreeing with the coverage,
// the size limits, blank characters and the character maps.
#include "testkit.h"
#include "ttf_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace ttftest;

namespace {

bool bit(const ttf_strip& s, int row, int64_t x)
{
    return s.bits[size_t(row) * size_t(s.modulo) + size_t(x >> 3)] & (0x80 >> (x & 7));
}

TEST(TtfStrip, BlockLayoutAndTables)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    ASSERT_TRUE(font);
    auto map = latin1();
    for (int size : {11, 13, 18}) {
        strip_ptr s(ttf_render2(font.get(), size, map.data(), 1));
        ASSERT_TRUE(s);
        auto* base = reinterpret_cast<uint8_t*>(s.get());
        EXPECT_EQ(reinterpret_cast<uint8_t*>(s->loc), base + sizeof(ttf_strip));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(s->space), reinterpret_cast<uint8_t*>(s->loc + ttf_slots));
        EXPECT_EQ(s->kern, s->space + ttf_slots);
        EXPECT_EQ(s->bits, reinterpret_cast<uint8_t*>(s->kern + ttf_slots));
        EXPECT_EQ(s->coverage, s->bits + size_t(s->height) * size_t(s->modulo) + 8);
        EXPECT_EQ(s->lo, 32);
        EXPECT_EQ(s->hi, 255);

        int64_t at = 0;
        for (int slot = 0; slot < ttf_slots; slot++) {
            EXPECT_EQ(int64_t(s->loc[slot] >> 16), at) << slot;
            int w = int(s->loc[slot] & 0xFFFF);
            if (w == 0) {
                EXPECT_EQ(s->kern[slot], 0) << slot;
            }
            at += w;
        }
        EXPECT_EQ(s->cov_modulo, at);
        EXPECT_EQ(s->modulo, std::max<int64_t>(2, 2 * ((at + 15) / 16)));

        // Each bit is set exactly where the coverage is above 29; the rest of
        // each row, up to its last 16-bit word, stays clear.
        int mismatches = 0;
        for (int r = 0; r < s->height; r++) {
            for (int64_t x = 0; x < at; x++) {
                bool want = s->coverage[size_t(r) * size_t(at) + size_t(x)] > 29;
                mismatches += bit(*s, r, x) != want;
            }
            for (int64_t x = at; x < int64_t(s->modulo) * 8; x++)
                mismatches += bit(*s, r, x);
        }
        EXPECT_EQ(mismatches, 0) << "size " << size;
    }
}

TEST(TtfStrip, WithoutCoverageTheBitsAreTheSame)
{
    auto file = load(dejavu_bold);
    auto font = open(file);
    auto map = latin1();
    strip_ptr plain(ttf_render(font.get(), 13, map.data()));
    strip_ptr cov(ttf_render2(font.get(), 13, map.data(), 1));
    ASSERT_TRUE(plain && cov);
    EXPECT_EQ(plain->coverage, nullptr);
    // DejaVu has no glyph at 13 pixels whose pixels are all 29/64 covered or
    // less, so both strips hold the same glyphs in the same places.
    ASSERT_EQ(plain->modulo, cov->modulo);
    EXPECT_EQ(0, std::memcmp(plain->loc, cov->loc, sizeof(uint64_t) * ttf_slots));
    EXPECT_EQ(0, std::memcmp(plain->bits, cov->bits, size_t(plain->height) * size_t(plain->modulo)));
}

TEST(TtfStrip, SizesAreClampedToFourAndNinetySix)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    auto map = latin1();
    const std::pair<int, int> cases[] = {{2, 4}, {-5, 4}, {200, 96}, {97, 96}};
    for (auto [asked, used] : cases) {
        strip_ptr a(ttf_render2(font.get(), asked, map.data(), 1));
        strip_ptr b(ttf_render2(font.get(), used, map.data(), 1));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->height, b->height) << asked;
        EXPECT_EQ(a->nominal, b->nominal) << asked;
        ASSERT_EQ(a->cov_modulo, b->cov_modulo) << asked;
        EXPECT_EQ(0, std::memcmp(a->loc, b->loc, sizeof(uint64_t) * ttf_slots)) << asked;
        EXPECT_EQ(0, std::memcmp(a->bits, b->bits, size_t(a->height) * size_t(a->modulo))) << asked;
    }
}

TEST(TtfStrip, BlankCharactersAdvance)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    auto map = latin1();
    strip_ptr s(ttf_render(font.get(), 13, map.data()));
    ASSERT_TRUE(s);
    int space = ' ' - 32, nbsp = 0xA0 - 32;
    EXPECT_EQ(s->loc[space] & 0xFFFF, 0u);
    EXPECT_EQ(s->loc[nbsp] & 0xFFFF, 0u);
    EXPECT_EQ(s->space[nbsp], s->space[space]);
    EXPECT_GT(s->space[space], 0);
    // Bytes 0x80..0x9F have no code point in Latin-1: blank, advancing like
    // the missing glyph, which itself has ink.
    EXPECT_GT(s->loc[ttf_missing] & 0xFFFF, 0u);
    int missing_advance = s->space[ttf_missing] + s->kern[ttf_missing];
    for (int c = 0x80; c < 0xA0; c++) {
        EXPECT_EQ(s->loc[c - 32] & 0xFFFF, 0u) << c;
        EXPECT_EQ(s->kern[c - 32], 0) << c;
        EXPECT_EQ(s->space[c - 32], missing_advance) << c;
    }
}

TEST(TtfStrip, TextWidth)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    auto map = latin1();
    strip_ptr s(ttf_render(font.get(), 13, map.data()));
    ASSERT_TRUE(s);
    auto adv = [&](int slot) { return s->space[slot] + s->kern[slot]; };
    EXPECT_EQ(ttf_text_width(s.get(), "abc", 0), 0);
    EXPECT_EQ(ttf_text_width(s.get(), "abc", -3), 0);
    EXPECT_EQ(ttf_text_width(s.get(), "abc", 2), adv('a' - 32) + adv('b' - 32));
    // Control bytes lie below lo and take the missing glyph.
    EXPECT_EQ(ttf_text_width(s.get(), "\x01\x1f", 2), 2 * adv(ttf_missing));
    EXPECT_EQ(ttf_text_width(s.get(), "\xe9", 1), adv(0xE9 - 32));
}

TEST(TtfStrip, LineHeightCountsTheLineGap)
{
    auto file = load(dejavu_regular);
    auto font = open(file);
    auto map = latin1();
    strip_ptr s(ttf_render(font.get(), 13, map.data()));
    ASSERT_TRUE(s);
    const ttf_font& f = *font;
    int want = (13 * (f.ascent + f.descent + f.line_gap) + f.upem / 2) / f.upem;
    EXPECT_EQ(s->line_height, std::max(want, s->height));
}

// The two maps against Python's own ISO 8859-1 and 8859-2 codecs.
TEST(TtfStrip, CharacterMaps)
{
    std::string out = testkit::python(
        "for cs in ('latin-1', 'iso8859-2'):\n"
        "    print(' '.join(str(ord(bytes([b]).decode(cs))) for b in range(256)))\n");
    std::istringstream in(out);
    std::vector<uint16_t> want[2];
    for (auto& w : want)
        for (int i = 0; i < 256; i++) {
            int v = 0;
            in >> v;
            w.push_back(uint16_t(v));
        }
    ASSERT_TRUE(in) << out;
    uint16_t m1[256], m2[256];
    ttf_map_latin1(m1);
    ttf_map_latin2(m2);
    for (int b = 0; b < 256; b++) {
        bool shown = (b >= 32 && b <= 126) || b >= 160;
        EXPECT_EQ(m1[b], shown ? want[0][size_t(b)] : 0) << b;
        EXPECT_EQ(m2[b], shown ? want[1][size_t(b)] : 0) << b;
    }
}

} // namespace
