// Text: measuring, cutting with "...", wrapping at its limits, bold in
// bitmap and TrueType fonts, one-bit and anti-aliased TrueType glyphs, and
// emoticon pictures inside text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "draw_fixture.h"
#include "foundation/log.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/text.h"
#include "gui/emoji/emoji.h"
#include "gui/prefs/prefs.h"
#include "gui/ttf/ttf.h"
#include "platform/fonts/diskfont.h"

namespace drawtest {
namespace {

using rows = std::vector<std::string>;

// Measures, cuts, wraps and draws text, then compares the pixels with the glyph strips, with the
// emoticon renderer or with a second drawing of the same text. use_fonts() picks bitmap fonts (0),
// one-bit TrueType (1) or smoothed TrueType (2) and reopens the fonts, so a test changes the font
// settings in pr before calling it. wrap() returns the number of lines and leaves their starts and
// lengths in the shared arrays wl_s and wl_n, which the next call overwrites. emo_rich turns
// emoticon pictures on in both measuring and drawing, unless pr.textemoji is set.
class DrawTextTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        clear(0);
    }
    // Pixels of the window that differ from the background slot 0.
    rows inked(int x0, int y0, int x1, int y1) const
    {
        // Both ends of each range are included. Any colour other than the background counts as
        // ink, so blended edge pixels and emoticon pictures are caught as well.
        rows r;
        for (int y = y0; y <= y1; ++y) {
            std::string s;
            for (int x = x0; x <= x1; ++x) s += at(x, y) != shown(0) ? '#' : '.';
            r.push_back(s);
        }
        return r;
    }
    // Measures in the font and style now set, so the same string can give another width after
    // bold() or use_fonts().
    int32_t width(const char* s) { return tlen(s, static_cast<int32_t>(std::strlen(s))); }
    // Reads the result of the latest wrap() call, so s must be the string that was passed to it.
    std::string line(const char* s, int i) { return std::string(s + wl_s[i], static_cast<size_t>(wl_n[i])); }
};

TEST_F(DrawTextTest, BitmapFontsComeFromTheSystemFonts)
{
    ASSERT_EQ(fonts.tt_on, 0);
    ASSERT_NE(fonts.f_norm, nullptr);
    EXPECT_NE(font_file(fonts.f_norm).find("helvR"), std::string::npos) << font_file(fonts.f_norm);
    EXPECT_EQ(fonts.fh, fonts.f_norm->tf_YSize);
    EXPECT_EQ(fonts.fb, fonts.f_norm->tf_Baseline);
    // The small font must be lower and the big font higher than the normal one.
    EXPECT_LT(fonts.sh, fonts.fh);
    EXPECT_GT(fonts.bh, fonts.fh);
    // An unknown family falls back to helvetica.
    fonts_close();
    // The name is changed between closing and opening, because fonts_open() is what reads it.
    std::strcpy(pr.font, "nosuchfamily.font");
    fonts_open();
    ASSERT_NE(fonts.f_norm, nullptr);
    EXPECT_NE(font_file(fonts.f_norm).find("helvR"), std::string::npos);
    // "topaz.font" names the fixed-width misc font.
    fonts_close();
    std::strcpy(pr.font, "topaz.font");
    pr.fontsize = 8;
    fonts_open();
    ASSERT_NE(fonts.f_norm, nullptr);
    SetFont(canvas.rp, fonts.f_norm);
    // Four narrow and four wide letters of equal length can only come from a fixed-width font.
    EXPECT_EQ(TextLength(canvas.rp, "iiii", 4), TextLength(canvas.rp, "WWWW", 4));
}

TEST_F(DrawTextTest, FontSizesFromTheSettings)
{
    // TrueType sizes are checked through the strips: the same face rendered
    // at the expected size gives a strip of the same height and widths.
    const struct {
        // The first three fields are settings and the last three the expected pixel sizes. In the
        // third row ttsize 7 is too small, so fontsize 9 sets the normal font.
        int32_t truetype, ttsize, fontsize, normal, small, big;
    } cases[] = {
        {1, 10, 13, 10, 10, 13},  // TTSIZE 10
        {1, 0, 14, 14, 12, 19},   // TTSIZE 0: FONTSIZE
        {1, 7, 9, 9, 9, 13},      // TTSIZE below 8: FONTSIZE
        {1, 0, 5, 13, 11, 18},    // FONTSIZE at most 6
        {1, 12, 13, 12, 11, 18},  // 12: max(12, 13) = 13
        {2, 20, 13, 20, 18, 25},
    };
    uint16_t latin1[256];
    ttf_map_latin1(latin1);
    for (const auto& c : cases) {
        fonts_close();
        pr.truetype = c.truetype;
        pr.ttsize = c.ttsize;
        pr.fontsize = c.fontsize;
        fonts_open();
        ASSERT_EQ(fonts.tt_on, 1);
        const int32_t want[3] = {c.normal, c.small, c.big};
        TextFont* got[3] = {fonts.f_norm, fonts.f_small, fonts.f_big};
        for (int i = 0; i < 3; ++i) {
            // The expected strip is rendered from the regular face the fonts were opened with.
            // Height alone could agree for two neighbouring sizes, so the width of a word is
            // compared too.
            ttf_strip* s = ttf_render(fonts.tt_face[0], want[i], latin1);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(got[i]->tf_YSize, s->height) << c.ttsize << "/" << c.fontsize << " font " << i;
            EXPECT_EQ(ttf_text_width(tt_strip(got[i]), "Hamburg", 7), ttf_text_width(s, "Hamburg", 7));
            // These strips belong to the test and are freed here; the ones returned by tt_strip()
            // belong to the open fonts.
            ttf_free_bitmap(s);
        }
        EXPECT_EQ(fonts.fh, fonts.f_norm->tf_YSize);
        EXPECT_EQ(fonts.bb, fonts.f_big->tf_Baseline);
    }
}

TEST_F(DrawTextTest, TrueTypeTextFontsAreBuiltFromTheStrips)
{
    use_fonts(1);
    ASSERT_EQ(fonts.tt_on, 1);
    for (int which = 0; which < 3; ++which)
        for (int weight = 0; weight < 2; ++weight) {
            // The first index is the font (normal, small, big) and the second the weight, 0 for
            // regular and 1 for bold.
            const TextFont* f = fonts.tt_f[which][weight];
            ASSERT_NE(f, nullptr);
            const ttf_strip* s = tt_strip(f);
            ASSERT_NE(s, nullptr);
            // This compares pointers and not text: every font built from a strip carries the one
            // shared name.
            EXPECT_EQ(f->tf_Message.mn_Node.ln_Name, tt_name);
            EXPECT_EQ(f->tf_Message.mn_Node.ln_Type, NT_FONT);
            // A font that declares FSF_BOLD has the weight built in, so the system does not smear
            // it a second time.
            EXPECT_EQ(f->tf_Style, weight ? FSF_BOLD : 0);
            EXPECT_EQ(f->tf_Flags, FPF_PROPORTIONAL | FPF_DESIGNED);
            EXPECT_EQ(f->tf_YSize, s->height);
            EXPECT_EQ(f->tf_Baseline, s->baseline);
            EXPECT_EQ(f->tf_LoChar, 32);
            EXPECT_EQ(f->tf_HiChar, 255);
            EXPECT_EQ(f->tf_Modulo, s->modulo);
            // tf_Modulo is the number of bytes per row, so height times modulo covers the whole
            // bitmap.
            EXPECT_EQ(0, std::memcmp(f->tf_CharData, s->bits, size_t(s->height) * size_t(s->modulo)));
            // TextLength through the TextFont agrees with the strip's own widths.
            SetFont(canvas.rp, const_cast<TextFont*>(f));
            // The system takes its widths from the tables in the TextFont and the strip from its
            // own, so the two sets have to agree.
            EXPECT_EQ(TextLength(canvas.rp, "Zeltrani 1.33", 13), ttf_text_width(s, "Zeltrani 1.33", 13));
        }
    // The screen's font was not built from a strip, and the null result is how the two kinds are
    // told apart.
    EXPECT_EQ(tt_strip(fonts.f_scr), nullptr);
    EXPECT_EQ(fonts.tt_aa, 0);
}

TEST_F(DrawTextTest, OneBitTrueTypeGlyphsLandOnTheBaseline)
{
    use_fonts(1);
    const ttf_strip* s = tt_strip(fonts.f_norm);
    text(4, 20, 40, "H", 1);
    // The strip starts at character 32, so 'H' (72) is entry 40.
    const int g = 'H' - 32;
    // The kern value moves the glyph sideways from the pen position. The y given to text() is the
    // baseline, so the top row lies baseline rows above it.
    const int gx = 20 + s->kern[g], gy = 40 - s->baseline;
    // Each loc entry packs the glyph's bit offset into the upper 16 bits and its width into the
    // lower 16: 0x00C80009 would be a glyph 9 wide starting at bit 200.
    const int w = int(s->loc[g] & 0xFFFF);
    const uint32_t off = uint32_t(s->loc[g] >> 16);
    for (int r = 0; r < s->height; ++r)
        for (int c = 0; c < w; ++c) {
            // Bits run from the most significant end of each byte. With offset 200 and column 3,
            // bit 203 lies in byte 25 and is reached by a shift of 7 - 3 = 4.
            const bool bit = (s->bits[size_t(r) * size_t(s->modulo) + ((off + c) >> 3)] >> (7 - ((off + c) & 7))) & 1;
            ASSERT_EQ(at(gx + c, gy + r), bit ? shown(4) : shown(0)) << c << "," << r;
        }
    // The ink in the whole window equals the ink in the glyph's box, so nothing was drawn outside
    // it.
    EXPECT_EQ(count_other(0, 0, win_w - 1, win_h - 1, shown(0)), count_other(gx, gy, gx + w - 1, gy + s->height - 1, shown(0)));
}

TEST_F(DrawTextTest, AntiAliasedTextBlendsTowardsTheSlotColour)
{
    // The one-bit glyphs are drawn first at the same size and place, as the reference for the
    // smoothed ones.
    use_fonts(1, 18);
    text(4, 10, 40, "Hamburg", 7);
    const rows plain = inked(0, 0, win_w - 1, 79);
    clear(0);
    use_fonts(2, 18);
    ASSERT_EQ(fonts.tt_aa, 1);
    text(4, 10, 40, "Hamburg", 7);
    const rows smooth = inked(0, 0, win_w - 1, 79);
    const uint32_t bg = shown(0);
    const uint32_t fg = static_cast<uint32_t>(rgbc[4]);
    int between = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < win_w; ++x) {
            // Every pixel of the one-bit glyphs is inked, and more besides.
            if (plain[y][x] == '#') {
                ASSERT_EQ(smooth[y][x], '#') << x << "," << y;
            }
            const uint32_t c = at(x, y);
            // Counts the blended pixels, which are neither pure background nor pure text colour.
            if (c != bg && c != fg) ++between;
            // Checks blue, green and red in turn. Each must lie between its background and text
            // values, since a blend that overflowed or wrapped would fall outside them.
            for (int shift = 0; shift <= 16; shift += 8) {
                const int lo = std::min(int((bg >> shift) & 0xFF), int((fg >> shift) & 0xFF));
                const int hi = std::max(int((bg >> shift) & 0xFF), int((fg >> shift) & 0xFF));
                ASSERT_GE(int((c >> shift) & 0xFF), lo);
                ASSERT_LE(int((c >> shift) & 0xFF), hi);
            }
        }
    // Without this the loop would also pass for plain one-bit glyphs, which have no colours in
    // between.
    EXPECT_GT(between, 20);
    // Fully covered pixels take the slot's colour exactly: the stem of 'H'.
    int exact = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 30; ++x) exact += at(x, y) == fg;
    EXPECT_GT(exact, 10);
}

TEST_F(DrawTextTest, AntiAliasingFallsBackToOneBitGlyphs)
{
    // Left of the RastPort's origin: the plain path draws the one-bit glyphs.
    use_fonts(2, 18);
    // The start lies three pixels left of the origin; what remains visible must still be drawn,
    // only unsmoothed.
    text(4, -3, 40, "Hamburg", 7);
    EXPECT_GT(count_other(0, 0, win_w - 1, win_h - 1, shown(0)), 30);
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) ASSERT_TRUE(at(x, y) == shown(0) || at(x, y) == shown(4));
    // An 8-bit screen never smooths.
    open_screen(8);
    clear(0);
    use_fonts(2, 18);
    // Smoothing is decided when the fonts are opened, so use_fonts() has to come after the screen
    // is changed.
    EXPECT_EQ(fonts.tt_aa, 0);
    text(4, 10, 40, "Hamburg", 7);
    int ink = 0;
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) {
            ASSERT_TRUE(at(x, y) == shown(0) || at(x, y) == shown(4));
            ink += at(x, y) == shown(4);
        }
    EXPECT_GT(ink, 50);
    // Nor does a screen without cybergraphics.
    open_screen(24);
    // Cleared after the screen is open and before the fonts are, so that opening the fonts is what
    // sees the missing support.
    canvas.cgx_on = 0;
    use_fonts(2, 18);
    EXPECT_EQ(fonts.tt_aa, 0);
    canvas.cgx_on = 1;
}

TEST_F(DrawTextTest, ItalicShearsAntiAliasedTextToTheRight)
{
    use_fonts(2, 24);
    // The second argument is the mask of style bits to change. The call after text() passes 0 with
    // the same mask, which switches italic off again.
    SetSoftStyle(canvas.rp, FSF_ITALIC, FSF_ITALIC);
    text(4, 20, 60, "l", 1);
    SetSoftStyle(canvas.rp, 0, FSF_ITALIC);
    const ttf_strip* s = tt_strip(fonts.f_norm);
    // From the top row of the glyph down to the baseline, both included, so the last row is the
    // foot of the letter.
    const rows r = inked(0, 60 - s->baseline, 80, 60);
    auto left = [&](const std::string& row) { return static_cast<int>(row.find('#')); };
    // The stem of 'l' leans: its top starts a few pixels right of its foot.
    std::string top, foot = r.back();
    for (const std::string& row : r)
        if (row.find('#') != std::string::npos) {
            top = row;
            break;
        }
    ASSERT_FALSE(top.empty());
    // The lean grows with the height. For a strip 28 rows high the top must start at least 28 / 4
    // - 2 = 5 pixels to the right of the foot.
    EXPECT_GE(left(top) - left(foot), s->height / 4 - 2);
}

TEST_F(DrawTextTest, MeasuringCountsEmoticonPictures)
{
    for (int truetype : {0, 1}) {
        use_fonts(truetype);
        // Taken while emo_rich is 0, when ":)" is measured as two ordinary characters.
        const int32_t plain = width("a :) b");
        EXPECT_EQ(plain, TextLength(canvas.rp, "a :) b", 6));
        emo_rich = 1;
        // A picture is as high as the line but at least 10 pixels, plus one free pixel on each
        // side. With a line height of 13 it takes 15 pixels.
        EXPECT_EQ(width("a :) b"), width("a ") + std::max(fonts.fh, 10) + 2 + width(" b"));
        EXPECT_EQ(width("a:)"), TextLength(canvas.rp, "a:)", 3));   // after a letter: no emoticon
        EXPECT_EQ(width("<3 (y)"), 2 * (std::max(fonts.fh, 10) + 2) + width(" "));
        // The setting wins over emo_rich, so the width returns to the plain one.
        pr.textemoji = 1;
        EXPECT_EQ(width("a :) b"), plain);
        // Both switches are cleared again, because the next round measures its plain width first.
        pr.textemoji = 0;
        emo_rich = 0;
        // An empty or negative length measures as 0 and is not passed over as an error.
        EXPECT_EQ(tlen("abc", 0), 0);
        EXPECT_EQ(tlen("abc", -2), 0);
    }
}

TEST_F(DrawTextTest, EmoticonPicturesAreDrawnInsideText)
{
    use_fonts(1);
    emo_rich = 1;
    // The picture is rendered onto this colour and not onto what lies in the window, so its square
    // shows slot 10 on a window cleared to slot 0.
    emo_bg = rgbc[10];
    const int x = 10, y = 50;
    text(4, x, y, "ab :D cd", 8);
    // Drawing must leave the switch as the caller set it.
    EXPECT_EQ(emo_rich, 1);
    const int s = std::max(fonts.fh, 10);
    // One pixel of space comes before the picture. Vertically it is centred on the line: its
    // height equals fh unless fh is below 10, and with fh 8 the 10-pixel picture starts one row
    // above the line.
    const int px = x + width("ab ") + 1, py = y - fonts.fb + (fonts.fh - s) / 2;
    std::vector<uint8_t> want(size_t(s) * s * 3);
    emo_render(1, s, static_cast<uint32_t>(emo_bg), want.data());
    for (int yy = 0; yy < s; ++yy)
        for (int xx = 0; xx < s; ++xx) {
            const uint8_t* p = &want[(size_t(yy) * s + xx) * 3];
            ASSERT_EQ(at(px + xx, py + yy), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << xx << "," << yy;
        }
    // The text after the picture starts s + 2 pixels after the text before it.
    clear(0);
    emo_rich = 0;
    // The reference for the tail is drawn with pictures off and at the expected position, so any
    // difference below comes from where text() continued.
    text(4, x + width("ab ") + s + 2, y, " cd", 3);
    const rows after = inked(x + width("ab ") + s + 2, 0, win_w - 1, win_h - 1);
    clear(0);
    emo_rich = 1;
    text(4, x, y, "ab :D cd", 8);
    EXPECT_EQ(inked(x + width("ab ") + s + 2, 0, win_w - 1, win_h - 1), after);
    // The same picture comes from the ring, not rendered again.
    const int32_t next = emoc_next;
    text(4, x, y + 30, ":D", 2);
    // An unchanged index means no new entry was used: token, size and background were the same as
    // before.
    EXPECT_EQ(emoc_next, next);
}

TEST_F(DrawTextTest, TextEmojiSettingDrawsEmoticonsAsText)
{
    use_fonts(1);
    emo_rich = 1;
    pr.textemoji = 1;
    // A picture would bring in colours of its own, so finding only the background and the text
    // colour shows that the characters were drawn.
    text(4, 10, 50, ":D", 2);
    for (int y = 0; y < win_h; ++y)
        for (int x = 0; x < win_w; ++x) ASSERT_TRUE(at(x, y) == shown(0) || at(x, y) == shown(4));
}

TEST_F(DrawTextTest, TextFitCutsWithDots)
{
    for (int truetype : {0, 1}) {
        use_fonts(truetype);
        // All lengths here count bytes, as strlen() and tlen() do, so the expected cut is a byte
        // position.
        const char* s = "Wiadomość od Ani: spotkanie jutro o dziesiątej";
        // Fits: drawn whole.
        clear(0);
        // 200 pixels are more than the word needs, so text_fit() must draw exactly what text()
        // draws, without dots.
        text_fit(4, 5, 30, "short", 200);
        const rows fit = inked(0, 0, win_w - 1, 60);
        clear(0);
        text(4, 5, 30, "short", 5);
        EXPECT_EQ(inked(0, 0, win_w - 1, 60), fit);
        // Too wide: the longest prefix that still fits with "...".
        for (int32_t maxw : {60, 100, 150}) {
            int32_t n = static_cast<int32_t>(std::strlen(s));
            while (n > 0 && tlen(s, n) + width("...") > maxw) --n;
            // If n reached 0 the comparison below would be about the dots alone, which is a case
            // of its own further down.
            ASSERT_GT(n, 0);
            const std::string want = std::string(s, size_t(n)) + "...";
            EXPECT_LE(width(want.c_str()), maxw);
            // One byte more would no longer fit, so n is the longest cut and text_fit() may not
            // stop earlier.
            EXPECT_GT(tlen(s, n + 1) + width("..."), maxw);
            clear(0);
            text_fit(4, 5, 30, s, maxw);
            const rows cut = inked(0, 0, win_w - 1, 60);
            clear(0);
            text(4, 5, 30, want.c_str(), static_cast<int32_t>(want.size()));
            EXPECT_EQ(inked(0, 0, win_w - 1, 60), cut) << maxw;
        }
        // Narrower than "...": "..." alone.
        clear(0);
        // The dots are wider than 2 pixels and are drawn all the same, so a caller with very
        // little room can get ink beyond the width it gave.
        text_fit(4, 5, 30, s, 2);
        const rows dots = inked(0, 0, win_w - 1, 60);
        clear(0);
        text(4, 5, 30, "...", 3);
        EXPECT_EQ(inked(0, 0, win_w - 1, 60), dots);
    }
}

TEST_F(DrawTextTest, WrapEdgeCases)
{
    // An empty string still counts as one line of length 0, so a caller gets at least one line to
    // place.
    EXPECT_EQ(wrap("", 100, 20), 1);
    EXPECT_EQ(wl_s[0], 0);
    EXPECT_EQ(wl_n[0], 0);

    // A newline at the end opens one more, empty line. Its start is 2, one past the last byte, so
    // that start may be used only together with its length of 0.
    ASSERT_EQ(wrap("a\n", 100, 20), 2);
    EXPECT_EQ(line("a\n", 0), "a");
    EXPECT_EQ(wl_s[1], 2);
    EXPECT_EQ(wl_n[1], 0);

    ASSERT_EQ(wrap("one\n\ntwo", 200, 20), 3);
    EXPECT_EQ(line("one\n\ntwo", 1), "");
    EXPECT_EQ(line("one\n\ntwo", 2), "two");

    // A word wider than the line is cut at the longest prefix that fits.
    const char* word = "Donaudampfschifffahrtsgesellschaft";
    const int n = wrap(word, 60, 20);
    ASSERT_GT(n, 1);
    std::string joined;
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(tlen(word + wl_s[i], wl_n[i]), 60);
        // The last line is left out because it ends with the word and may be short. For the others
        // one byte more would have exceeded the width.
        if (i + 1 < n) {
            EXPECT_GT(tlen(word + wl_s[i], wl_n[i] + 1), 60) << i;
        }
        joined += line(word, i);
    }
    // The word has no space to drop at a break, so the pieces put together must give every byte
    // back.
    EXPECT_EQ(joined, word);

    // Width below 20 counts as 20.
    EXPECT_EQ(wrap("iii iii iii", 1, 20), wrap("iii iii iii", 20, 20));
}

TEST_F(DrawTextTest, WrapDropsOneSpaceAtABreak)
{
    const char* s = "alpha beta  gamma delta";
    // One pixel more than the two words need, which is too little for the space that follows.
    const int32_t w = width("alpha beta") + 1;
    const int n = wrap(s, w, 20);
    ASSERT_GE(n, 2);
    EXPECT_EQ(line(s, 0), "alpha beta");
    // Broken at the first of two spaces: the second stays at the start.
    EXPECT_EQ(line(s, 1).substr(0, 6), " gamma");
}

TEST_F(DrawTextTest, WrapKeepsEveryByteAndEveryLineFits)
{
    for (int truetype : {0, 1}) {
        use_fonts(truetype);
        std::string text_in;
        // A newline replaces the space when i is a multiple of 7, so the text has both forced and
        // width breaks.
        for (int i = 0; i < 40; ++i) text_in += "Lorem ipsum dolor sit amet, consectetur " + std::to_string(i) + (i % 7 ? " " : "\n");
        for (int32_t width_px : {40, 120, 300}) {
            const int n = wrap(text_in.c_str(), width_px, 400);
            // Fewer lines than the limit means the text was not cut off, without which the check
            // that every byte was reached would be pointless.
            ASSERT_LT(n, 400);
            // The first byte not yet covered by a line; a line may start there or one byte later.
            int32_t next = 0;
            for (int i = 0; i < n; ++i) {
                const int32_t s = wl_s[i];
                // Between two lines lies at most one dropped space or newline.
                ASSERT_LE(s - next, 1);
                if (s > next) {
                    ASSERT_TRUE(text_in[size_t(next)] == ' ' || text_in[size_t(next)] == '\n');
                }
                ASSERT_LE(tlen(text_in.c_str() + s, wl_n[i]), std::max(width_px, 20)) << i;
                next = s + wl_n[i];
            }
            EXPECT_EQ(size_t(next), text_in.size());
        }
    }
}

TEST_F(DrawTextTest, WrapStopsAtMaxLines)
{
    std::string many;
    for (int i = 0; i < 500; ++i) many += "x\n";
    EXPECT_EQ(wrap(many.c_str(), 100, 400), 400);
    EXPECT_EQ(wl_s[399], 798);
    EXPECT_EQ(wrap(many.c_str(), 100, 3), 3);
    // A larger limit is lowered to 400, so a caller cannot make wrap() store more lines than that.
    EXPECT_EQ(wrap(many.c_str(), 100, 9999), 400);
    // A glyph wider than the line still takes one byte per line.
    use_fonts(1, 40);
    // wrap() measures with the font set in the RastPort, so the big font has to be chosen there
    // first.
    SetFont(canvas.rp, fonts.f_big);
    ASSERT_GT(width("W"), 20);
    // (The last cut ends exactly at the end, so an empty line follows.)
    ASSERT_EQ(wrap("WWW", 0, 20), 4);
    EXPECT_EQ(wl_n[3], 0);
    // Each line must take at least one byte even if that byte does not fit; otherwise the position
    // would not advance and the wrapping would not end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wl_s[i], i);
        EXPECT_EQ(wl_n[i], 1);
    }
}

TEST_F(DrawTextTest, BitmapBoldSmearsOnePixelRight)
{
    const char* s = "Hello";
    const int32_t plain_w = width(s);
    text(4, 10, 30, s, 5);
    const rows plain = inked(0, 0, 120, 40);
    clear(0);
    bold(1);
    // AskSoftStyle() tells which styles the system can generate for this font and AlgoStyle which
    // are switched on; bold must be in both.
    EXPECT_EQ(AskSoftStyle(canvas.rp) & canvas.rp->AlgoStyle & FSF_BOLD, FSF_BOLD);
    // The system widens every character by the font's tf_BoldSmear, so five letters add five times
    // that value.
    EXPECT_EQ(width(s), plain_w + 5 * fonts.f_norm->tf_BoldSmear);
    text(4, 10, 30, s, 5);
    bold(0);
    EXPECT_EQ(canvas.rp->AlgoStyle & FSF_BOLD, 0);
    const rows heavy = inked(0, 0, 120, 40);
    // Each glyph is ORed with itself one pixel to the right; the glyphs after
    // it move right by one pixel each.
    int more = 0;
    // The rows hold 121 columns, from 0 to 120, of which this loop reads the first 120.
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 120; ++x)
            if (heavy[y][x] == '#' && plain[y][x] != '#') ++more;
    EXPECT_GT(more, 5);
    // The first glyph: plain ink and its copy one pixel right are both there.
    const int first_w = width("H");
    // Only the first glyph can be compared in place, since the later ones have moved. The range
    // stops one column early so that the copy at x + 1 still lies inside the glyph.
    for (int y = 0; y < 41; ++y)
        for (int x = 10; x < 10 + first_w - 1; ++x)
            if (plain[y][x] == '#') {
                EXPECT_EQ(heavy[y][x], '#');
                EXPECT_EQ(heavy[y][x + 1], '#');
            }
}

TEST_F(DrawTextTest, TrueTypeBoldSwitchesToTheBoldFace)
{
    use_fonts(1);
    for (int which = 0; which < 3; ++which) {
        // bold() goes by cur_font to find the matching bold face, so it must be set together with
        // the RastPort's font.
        canvas.cur_font = which;
        SetFont(canvas.rp, fonts.tt_f[which][0]);
        bold(1);
        EXPECT_EQ(canvas.rp->Font, fonts.tt_f[which][1]);
        // The face is already bold, and a soft style on top would smear it as well.
        EXPECT_EQ(canvas.rp->AlgoStyle & FSF_BOLD, 0);
        bold(0);
        EXPECT_EQ(canvas.rp->Font, fonts.tt_f[which][0]);
    }
    // The index and the font are set back together, so that the widths below are those of the
    // normal font.
    canvas.cur_font = 0;
    SetFont(canvas.rp, fonts.f_norm);
    EXPECT_GT(TextLength(canvas.rp, "Hamburg", 7), 0);
    bold(1);
    const int32_t heavy = width("Hamburg");
    bold(0);
    // The right side is measured after bold(0), so this compares the bold face with the regular
    // one.
    EXPECT_GT(heavy, width("Hamburg"));
}

TEST_F(DrawTextTest, OwnFontFileWithoutBoldUsesSoftBold)
{
    const std::string own = tree->path() + "/progdir/own.ttf";
    // Any TrueType file will do here, so another DejaVu face stands in where the serif one is not
    // installed.
    testkit::write_file(own, testkit::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf").empty()
                                 ? testkit::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
                                 : testkit::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
    std::strcpy(pr.ttfile, "own.ttf");
    use_fonts(1);
    ASSERT_EQ(fonts.tt_on, 1);
    // A font file of the user's own fills just the regular weight, which leaves bold() no face to
    // switch to.
    EXPECT_EQ(fonts.tt_f[0][1], nullptr);
    bold(1);
    // Without a bold face the font stays as it is and the system's soft style makes the weight.
    EXPECT_EQ(canvas.rp->Font, fonts.f_norm);
    EXPECT_EQ(canvas.rp->AlgoStyle & FSF_BOLD, FSF_BOLD);
    bold(0);
    // An absolute host path is taken as it stands.
    std::strcpy(pr.ttfile, own.c_str());
    use_fonts(1);
    EXPECT_EQ(fonts.tt_on, 1);
}

TEST_F(DrawTextTest, OtagFileNamesItsTrueTypeFile)
{
    const std::string dir = tree->path() + "/progdir/";
    testkit::write_file(dir + "own.TTF", testkit::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // An .otag holds binary tags and the font file's name as a C string.
    std::string otag("\x0f\x03\x00\x00\x80\x00\x00\x01\xff\xfe", 10);
    otag += std::string(300, 'x') + ".ttf" + std::string(1, '\0');   // too long: passed over
    // The terminating zero is added as a string of its own, because a zero inside a literal would
    // end the text when it is appended. The file name ends in upper case, so the search for it
    // must ignore case.
    otag += std::string("\x01\x02", 2) + "PROGDIR:own.TTF" + std::string(1, '\0') + "\x05";
    testkit::write_file(dir + "Fonts/Own.OTAG", otag);
    // The setting gives the bare name while the file lies in Fonts/, so that drawer has to be
    // searched too.
    std::strcpy(pr.ttfile, "Own.OTAG");
    use_fonts(1);
    EXPECT_EQ(fonts.tt_on, 1);
    // An empty message is how a successful opening is reported.
    EXPECT_STREQ(fonts.tt_err, "");
}

TEST_F(DrawTextTest, UnusableOwnFontIsReported)
{
    zt_logpath = "PROGDIR:log.txt";
    // Selects English for the message kept in tt_err; the log lines checked below stay Polish
    // whatever the language.
    pr.lang = 1;
    // The length 18 takes in the zero written after the 17 characters, so the file does hold a
    // finished string, only not one that names a .ttf file.
    testkit::write_file(tree->path() + "/progdir/Fonts/Bad.otag", std::string("no font name here\0", 18));
    std::strcpy(pr.ttfile, "Bad.otag");
    use_fonts(1);
    EXPECT_EQ(fonts.tt_on, 0);
    EXPECT_STREQ(fonts.tt_err, "Can't use this font (TrueType .ttf only): Bad.otag");
    // A font that cannot be used must not leave the program without one.
    ASSERT_NE(fonts.f_norm, nullptr);   // bitmap fonts in use
    EXPECT_NE(font_file(fonts.f_norm).find("helv"), std::string::npos);
    const std::string log = testkit::read_file(tree->path() + "/progdir/log.txt");
    EXPECT_NE(log.find("czcionka: w Bad.otag nie ma pliku .ttf"), std::string::npos) << log;
    EXPECT_NE(log.find("czcionka TTF: nie moge otworzyc Bad.otag"), std::string::npos) << log;
    // A missing file names its file part only.
    std::strcpy(pr.ttfile, "PROGDIR:some/where/missing.ttf");
    use_fonts(1);
    EXPECT_STREQ(fonts.tt_err, "Can't use this font (TrueType .ttf only): missing.ttf");
    zt_logpath = nullptr;
}

TEST_F(DrawTextTest, MissingDefaultFontsFallBackToTheSystemFontAndSaySo)
{
    // With the drawer gone, neither the regular nor the bold default face can be found there.
    std::filesystem::remove_all(tree->path() + "/progdir/Fonts");
    zt_logpath = "PROGDIR:log.txt";
    pr.lang = 1;
    use_fonts(1);
    EXPECT_EQ(fonts.tt_on, 0);
    EXPECT_STREQ(fonts.tt_err, "SL Sans font not found (Fonts/) - using the system font");
    ASSERT_NE(fonts.f_norm, nullptr);
    EXPECT_NE(font_file(fonts.f_norm).find("helv"), std::string::npos);
    const std::string log = testkit::read_file(tree->path() + "/progdir/log.txt");
    EXPECT_NE(log.find("czcionka TTF: nie moge otworzyc PROGDIR:Fonts/ZEZivo-Rovover.uze"), std::string::npos) << log;
    zt_logpath = nullptr;
    // Found in PROGDIR: itself as the second place.
    testkit::write_file(tree->path() + "/progdir/ZEZivo-Rovover.uze",
                        testkit::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    use_fonts(1);
    EXPECT_EQ(fonts.tt_on, 1);
    // The message from the failed opening must be gone once a later one succeeds.
    EXPECT_STREQ(fonts.tt_err, "");
    // Only the regular face was put into the second place, so there is none for bold.
    EXPECT_EQ(fonts.tt_f[0][1], nullptr);
}

TEST_F(DrawTextTest, FontFilesOutsideTheSizeLimitsAreRefused)
{
    const std::string dir = tree->path() + "/progdir/";
    testkit::write_file(dir + "empty.ttf", "");
    // 4194304 bytes is the first size refused and 4194303 the last accepted. tt_load() reports a
    // refusal as an empty result.
    testkit::write_file(dir + "huge.ttf", std::string(4194304, 'x'));
    testkit::write_file(dir + "edge.ttf", std::string(4194303, 'x'));
    EXPECT_TRUE(tt_load("empty.ttf").empty());
    EXPECT_TRUE(tt_load("huge.ttf").empty());
    // The content is no font at all, which shows that tt_load() checks the size and leaves the
    // parsing to others.
    EXPECT_EQ(tt_load("edge.ttf").size(), 4194303u);
    EXPECT_EQ(tt_load("PROGDIR:edge.ttf").size(), 4194303u);
    EXPECT_TRUE(tt_load("Fonts:edge.ttf").empty());   // a name with ':' is only tried as it stands
}

TEST_F(DrawTextTest, CharsetChoosesTheCharacterMap)
{
    const struct {
        // Charset 1 maps 0xB1 to 0x0105 where charset 0 leaves it at 0x00B1. Bytes without an
        // entry of their own keep their value, like 0xE0 in charset 2.
        int32_t charset;
        uint8_t byte;
        uint16_t code;
    } cases[] = {
        {0, 0xE2, 0x00E2}, {0, 0xB1, 0x00B1}, {1, 0xB1, 0x0105}, {1, 0xA3, 0x0141},
        {2, 0xE2, 0x0105}, {2, 0xCE, 0x0141}, {2, 0xDB, 0x017B}, {2, 0xE0, 0x00E0}, {3, 0xE2, 0x00E2},
    };
    for (const auto& c : cases) {
        pr.charset = c.charset;
        // The map is built when the fonts are opened, so a changed charset has no effect until
        // then.
        use_fonts(1);
        EXPECT_EQ(fonts.map[c.byte], c.code) << c.charset << " " << int(c.byte);
    }
    // AmigaPL text draws Polish letters: 'ł' (0xEE) is not the Latin-1 'î'.
    pr.charset = 2;
    use_fonts(1);
    text(4, 10, 30, "\xEE", 1);
    const rows amigapl = inked(0, 0, 40, 40);
    clear(0);
    pr.charset = 0;
    use_fonts(1);
    text(4, 10, 30, "\xEE", 1);
    // The same byte at the same place must give other pixels, so the map reaches the drawn glyphs
    // and not just the table.
    EXPECT_NE(inked(0, 0, 40, 40), amigapl);
}

TEST_F(DrawTextTest, ClosingTrueTypeFontsLeavesTheScreenFont)
{
    use_fonts(1);
    buf_make(50, 50);
    // Both RastPorts are given TrueType fonts that are about to be closed.
    SetFont(canvas.blay->rp, fonts.tt_f[1][0]);
    SetFont(canvas.wrp, fonts.f_norm);
    fonts_close();
    EXPECT_EQ(fonts.tt_on, 0);
    EXPECT_EQ(fonts.f_norm, nullptr);
    EXPECT_EQ(fonts.f_small, nullptr);
    EXPECT_EQ(tt_strip(canvas.wrp->Font), nullptr);
    // fonts_close() has to put the screen font into the window's and the buffer's RastPort, or
    // they would keep pointing at fonts that are gone.
    EXPECT_EQ(canvas.wrp->Font, fonts.f_scr);
    EXPECT_EQ(canvas.blay->rp->Font, fonts.f_scr);
    for (auto& row : fonts.tt_f)
        for (TextFont* f : row) EXPECT_EQ(f, nullptr);
}

} // namespace
} // namespace drawtest
