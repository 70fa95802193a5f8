// Bitmap fonts from the X11 font files: heights, baselines, widths and the
// very pixels of drawn text, against the same files read by PIL.
#include "platform/fonts/diskfont.h"
#include "platform/fonts/pcf.h"
#include "platform/graphics/gfx.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Ink pixels of a text relative to the pen start on the baseline, and the
// total advance, computed by PIL from the font file.
struct ink {
    int advance = 0;
    std::set<std::pair<int, int>> pixels;
};

ink oracle(const std::string& file, const std::string& text)
{
    const std::string script = R"(
import sys, gzip
from PIL import PcfFontFile
path, hexs = sys.stdin.read().split()
f = PcfFontFile.PcfFontFile(gzip.open(path) if path.endswith('.gz') else open(path, 'rb'))
pen = 0
out = []
for ch in bytes.fromhex(hexs):
    g = f.glyph[ch]
    (dx, dy), (x0, y0, x1, y1), src, im = g
    for y in range(im.size[1]):
        for x in range(im.size[0]):
            if im.getpixel((x, y)):
                out.append('%d %d' % (pen + x0 + x, y0 + y))
    pen += dx
print(pen)
print('\n'.join(out))
)";
    int status = -1;
    std::string out = testkit::python(script, file + " " + testkit::to_hex(text.data(), text.size()), &status);
    ink r;
    EXPECT_EQ(status, 0) << out;
    std::istringstream in(out);
    in >> r.advance;
    int x, y;
    while (in >> x >> y) r.pixels.insert({x, y});
    return r;
}

// Draws the text with the pen at (20, baseline) and collects the set pixels
// relative to that point.
ink drawn(TextFont* font, const std::string& text, UBYTE soft_style = 0)
{
    const int w = 20 + 40 * static_cast<int>(text.size()), h = font->tf_YSize + 10;
    BitMap* bm = AllocBitMap(static_cast<ULONG>(w), static_cast<ULONG>(h), 8, BMF_CLEAR, nullptr);
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm;
    SetDrMd(&rp, JAM1);
    SetAPen(&rp, 1);
    SetFont(&rp, font);
    SetSoftStyle(&rp, soft_style, FSF_BOLD | FSF_ITALIC);
    const int base = 5 + font->tf_Baseline;
    Move(&rp, 20, base);
    Text(&rp, text.data(), static_cast<ULONG>(text.size()));
    ink r;
    r.advance = rp.cp_x - 20;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (bm->Planes[0][y * bm->BytesPerRow + x]) r.pixels.insert({x - 20, y - base - 1});
    FreeBitMap(bm);
    return r;
}

struct font_closer {
    void operator()(TextFont* f) const { CloseFont(f); }
};
using font_ptr = std::unique_ptr<TextFont, font_closer>;

} // namespace

TEST(DiskFont, TextMatchesTheFontFilesPixelForPixel)
{
    // Latin-1 text with accents, kerning-like negative bearings (j, f) and
    // descenders; each font drawn and measured as PIL reads its file.
    const std::string latin1 = "Hej, jf W\xf3j f\xe9te \xdf\xe6\xf8 {|}~ 0123 gypq";
    struct want {
        const char* name;
        UWORD size;
    } fonts[] = {{"topaz.font", 8}, {"helvetica.font", 13}, {"helvetica.font", 11}, {"times.font", 18},
                 {"courier.font", 13}, {"fixed.font", 13}};
    for (const auto& w : fonts) {
        TextAttr ta{w.name, w.size, 0, 0};
        font_ptr f(OpenDiskFont(&ta));
        ASSERT_TRUE(f) << w.name << " " << w.size;
        const std::string file = font_file(f.get());
        ASSERT_FALSE(file.empty());
        ink theirs = oracle(file, latin1);
        ink ours = drawn(f.get(), latin1);
        EXPECT_EQ(ours.advance, theirs.advance) << file;
        EXPECT_EQ(ours.pixels, theirs.pixels) << file;
        RastPort rp;
        InitRastPort(&rp);
        SetFont(&rp, f.get());
        EXPECT_EQ(TextLength(&rp, latin1.data(), static_cast<ULONG>(latin1.size())), theirs.advance) << file;
        EXPECT_EQ(std::string(f->tf_Message.mn_Node.ln_Name), w.name);
        EXPECT_EQ(f->tf_Message.mn_Node.ln_Type, NT_FONT);
    }
}

TEST(DiskFont, HeightsBaselinesAndTheNearestSize)
{
    TextAttr topaz{"topaz.font", 8, 0, 0};
    font_ptr t(OpenDiskFont(&topaz));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tf_YSize, 8);
    EXPECT_EQ(t->tf_Baseline, 6);
    EXPECT_EQ(t->tf_Flags & FPF_PROPORTIONAL, 0);
    EXPECT_EQ(t->tf_XSize, 5);
    // The same font again is shared.
    font_ptr again(OpenFont(&topaz));
    EXPECT_EQ(again.get(), t.get());
    EXPECT_EQ(t->tf_Accessors, 2);

    // Every height asked for gives the nearest height that the family has
    // (the smaller one on a tie).
    std::set<int> heights;
    std::vector<std::pair<int, int>> got;
    for (int want = 6; want <= 30; ++want) {
        TextAttr ta{"helvetica.font", static_cast<UWORD>(want), 0, 0};
        font_ptr f(OpenDiskFont(&ta));
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->tf_Flags & FPF_PROPORTIONAL);
        heights.insert(f->tf_YSize);
        got.push_back({want, f->tf_YSize});
    }
    EXPECT_GE(heights.size(), 5u);
    for (auto [want, h] : got)
        for (int other : heights) {
            EXPECT_LE(std::abs(h - want), std::abs(other - want)) << want;
            if (std::abs(h - want) == std::abs(other - want)) {
                EXPECT_LE(h, other) << want;
            }
        }
    TextAttr helv{"Helvetica.font", 13, 0, 0};
    font_ptr h(OpenDiskFont(&helv));
    ASSERT_TRUE(h);

    TextAttr bold{"helvetica.font", 13, FSF_BOLD, 0};
    font_ptr b(OpenDiskFont(&bold));
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), h.get());
    EXPECT_TRUE(b->tf_Style & FSF_BOLD);

    TextAttr unknown{"nosuchfamily.font", 13, 0, 0};
    EXPECT_EQ(OpenDiskFont(&unknown), nullptr);
    EXPECT_EQ(OpenFont(&unknown), nullptr);
}

TEST(DiskFont, SoftBoldOfAFileFontWidensEachCharacterByItsSmear)
{
    TextAttr ta{"helvetica.font", 13, 0, 0};
    font_ptr f(OpenDiskFont(&ta));
    ASSERT_TRUE(f);
    const std::string s = "Bold text";
    ink plain = drawn(f.get(), s);
    ink bold = drawn(f.get(), s, FSF_BOLD);
    EXPECT_EQ(bold.advance, plain.advance + static_cast<int>(s.size()) * f->tf_BoldSmear);
    EXPECT_GT(bold.pixels.size(), plain.pixels.size());
}

TEST(DiskFont, DamagedFilesAreRefused)
{
    std::vector<uint8_t> data;
    ASSERT_TRUE(font_detail::read_font_file("/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz", data));
    ASSERT_TRUE(font_detail::pcf_parse(data));
    // Every truncation is refused or read without reading past the end.
    for (size_t n : {size_t(0), size_t(3), size_t(8), size_t(100), data.size() / 2, data.size() - 1}) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(n));
        auto f = font_detail::pcf_parse(cut);
        (void)f;
    }
    std::vector<uint8_t> bad = data;
    bad[0] = 'X';
    EXPECT_FALSE(font_detail::pcf_parse(bad));
}
