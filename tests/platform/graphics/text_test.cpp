// Text through font strips: placement on the baseline, kerning and spacing,
// the glyph for characters outside the font, soft bold, JAM2 backgrounds.
#include "platform/graphics/gfx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A three-row font of 'A' (2 pixels), 'B' (1 pixel, kerned one to the left)
// and the glyph for everything else (1 pixel). Baseline on row 1.
struct tiny_font {
    // Two bytes a row, the glyphs side by side from the top bit: in 0xF0 the first row of 'A' is
    // bits 11, of 'B' 1 and of the last glyph 1.
    UBYTE bits[6] = {0xF0, 0, 0x60, 0, 0x90, 0};
    // Each entry holds the glyph's first bit column above bit 16 and its width below; the entry
    // after 'B' serves all other characters.
    uint64_t loc[3] = {0ull << 16 | 2, 2ull << 16 | 1, 3ull << 16 | 1};
    WORD space[3] = {3, 2, 2};
    WORD kern[3] = {0, -1, 0};
    TextFont tf;
    tiny_font()
    {
        tf.tf_YSize = 3;
        tf.tf_Baseline = 1;
        tf.tf_XSize = 2;
        tf.tf_LoChar = 'A';
        tf.tf_HiChar = 'B';
        tf.tf_Modulo = 2;
        tf.tf_Flags = FPF_PROPORTIONAL;
        // The font points into this object's own arrays, so a copy would still refer to the
        // original's, and the object must outlive its use by a RastPort.
        tf.tf_CharData = bits;
        tf.tf_CharLoc = loc;
        tf.tf_CharSpace = space;
        tf.tf_CharKern = kern;
    }
};

struct canvas {
    BitMap* bm;
    RastPort rp;
    canvas(int w, int h)
    {
        bm = AllocBitMap(static_cast<ULONG>(w), static_cast<ULONG>(h), 8, BMF_CLEAR, nullptr);
        InitRastPort(&rp);
        // Set after InitRastPort, which resets the whole RastPort.
        rp.BitMap = bm;
        SetDrMd(&rp, JAM1);
        SetAPen(&rp, 1);
    }
    ~canvas() { FreeBitMap(bm); }
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (int y = 0; y < bm->Rows; ++y) {
            std::string r;
            for (int x = 0; x < bm->Width; ++x) {
                // At depth 8 a pixel is one byte, its pen number; the digit written for it is
                // readable for pens 1 to 9.
                UBYTE v = bm->Planes[0][y * bm->BytesPerRow + x];
                r += v ? static_cast<char>('0' + v) : '.';
            }
            out.push_back(r);
        }
        return out;
    }
};

} // namespace

TEST(Text, GlyphsSitOnTheBaselineWithKerningAndSpacing)
{
    tiny_font f;
    canvas c(10, 3);
    SetFont(&c.rp, &f.tf);
    EXPECT_EQ(c.rp.TxHeight, 3);
    EXPECT_EQ(c.rp.TxBaseline, 1);
    Move(&c.rp, 1, 1);
    // The pen starts at 1. 'A' covers 1 and 2 and advances 3 to 4; 'B' is kerned back to 3 and
    // advances 2 to 5; '?' lands on 5 and ends at 7.
    Text(&c.rp, "AB?", 3);
    std::vector<std::string> want{".111.1....", "..11......", ".1...1...."};
    EXPECT_EQ(c.rows(), want);
    EXPECT_EQ(c.rp.cp_x, 7);
    EXPECT_EQ(TextLength(&c.rp, "AB?", 3), 6);
    EXPECT_EQ(TextLength(&c.rp, "AB?", 0), 0);
}

TEST(Text, SoftBoldSmearsAndWidens)
{
    tiny_font f;
    canvas c(8, 3);
    SetFont(&c.rp, &f.tf);
    EXPECT_EQ(SetSoftStyle(&c.rp, FSF_BOLD, FSF_BOLD), static_cast<ULONG>(FSF_BOLD));
    // One pixel more for each of the three characters than the plain 6.
    EXPECT_EQ(TextLength(&c.rp, "AB?", 3), 9);
    Move(&c.rp, 0, 1);
    Text(&c.rp, "A", 1);
    std::vector<std::string> want{"111.....", ".11.....", "11......"};
    EXPECT_EQ(c.rows(), want);
    EXPECT_EQ(c.rp.cp_x, 4);
    // A font that is bold by design is not smeared again.
    f.tf.tf_Style = FSF_BOLD;
    // The soft style is still set here; only the font's own style has changed.
    EXPECT_EQ(TextLength(&c.rp, "AB?", 3), 6);
    f.tf.tf_Style = 0;
    SetSoftStyle(&c.rp, 0, FSF_BOLD);
    EXPECT_EQ(TextLength(&c.rp, "AB?", 3), 6);
}

TEST(Text, Jam2FillsTheCellsAndUnderlineRunsUnderTheBaseline)
{
    tiny_font f;
    canvas c(5, 3);
    SetFont(&c.rp, &f.tf);
    SetDrMd(&c.rp, JAM2);
    SetBPen(&c.rp, 2);
    Move(&c.rp, 0, 1);
    Text(&c.rp, "A", 1);
    // The background fills the whole advance of 3, not just the glyph's 2 columns.
    std::vector<std::string> want{"112..", "212..", "122.."};
    EXPECT_EQ(c.rows(), want);

    canvas u(5, 3);
    SetFont(&u.rp, &f.tf);
    SetSoftStyle(&u.rp, FSF_UNDERLINED, FSF_UNDERLINED);
    Move(&u.rp, 1, 1);
    Text(&u.rp, "A", 1);
    // The underline takes row 2, one below the baseline, across the full advance.
    std::vector<std::string> under{".11..", "..1..", ".111."};
    EXPECT_EQ(u.rows(), under);
}

TEST(Text, TextFitCountsWhatFits)
{
    tiny_font f;
    canvas c(4, 3);
    SetFont(&c.rp, &f.tf);
    TextExtent te{};
    // The advances add up to 3, 6 and 7, so 'B' needs the seventh pixel.
    EXPECT_EQ(TextFit(&c.rp, "AAB", 3, &te, nullptr, 1, 6, 3), 2u);
    EXPECT_EQ(te.te_Width, 6);
    EXPECT_EQ(TextFit(&c.rp, "AAB", 3, &te, nullptr, 1, 7, 3), 3u);
    EXPECT_EQ(TextFit(&c.rp, "AAB", 3, &te, nullptr, 1, 100, 2), 0u);   // too low
}
