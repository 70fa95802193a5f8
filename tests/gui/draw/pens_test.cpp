// Theme pens: the theme DARK selects, each slot's pen holding exactly the
// theme's colour on a true-colour screen, and the fallback pens of a palette
// screen that has none to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "draw_fixture.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "gui/draw/themes.h"
#include "gui/prefs/prefs.h"
#include "platform/intuition/screen.h"

namespace drawtest {
namespace {

using PensTest = DrawTest;

TEST_F(PensTest, DarkSettingPicksTheTheme)
{
    const struct {
        int32_t dark;
        const uint32_t* want;
    } cases[] = {
        {0, theme_light.data()},  {1, theme_dark.data()},     {2, theme_amiga.data()}, {3, theme_blackred.data()},
        {4, theme_violet.data()}, {7, theme_dark.data()},     {9, theme_dark.data()},  {-1, theme_dark.data()},
    };
    for (const auto& c : cases) {
        pens_free();
        pr.dark = c.dark;
        pens_alloc();
        for (int slot = 0; slot < n_slots; ++slot)
            ASSERT_EQ(static_cast<uint32_t>(rgbc[slot]), c.want[slot]) << "DARK " << c.dark << " slot " << slot;
    }
}

TEST_F(PensTest, ThemesDifferWhereTheyShould)
{
    // A few colours a user sees at once: the light theme's primary text is
    // near-black on white, the dark theme's near-white on near-black, and
    // every theme paints slot 20 white and keeps text apart from its pane.
    EXPECT_EQ(theme_light[0], 0xFFFFFFu);
    EXPECT_EQ(theme_light[4], 0x111B21u);
    EXPECT_EQ(theme_dark[0], 0x111B21u);
    EXPECT_EQ(theme_dark[4], 0xE9EDEFu);
    for (const auto* t : {&theme_light, &theme_dark, &theme_amiga, &theme_blackred, &theme_violet}) {
        EXPECT_EQ((*t)[20], 0xFFFFFFu);
        EXPECT_NE((*t)[0], (*t)[4]);
        EXPECT_NE((*t)[8], (*t)[9]);
    }
}

// A pen is shared with an earlier slot when their colours differ by at most
// 2 in each component (the precision for pictures), so a slot's pen holds its
// colour within that.
int32_t far_apart(uint32_t a, uint32_t b)
{
    int32_t d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)));
    return d;
}

TEST_F(PensTest, TrueColourPensHoldTheThemeColours)
{
    for (int32_t dark = 0; dark <= 4; ++dark) {
        pens_free();
        pr.dark = dark;
        pens_alloc();
        for (int slot = 0; slot < n_slots; ++slot) {
            ASSERT_EQ(pen_own[slot], 1);
            ASSERT_LE(far_apart(pen_rgb(canvas.scr->ViewPort.ColorMap, static_cast<ULONG>(pen[slot])), static_cast<uint32_t>(rgbc[slot])), 2)
                << "theme " << dark << " slot " << slot;
        }
        // Drawn with its pen, a slot shows its colour.
        box(6, 0, 0, 3, 3);
        EXPECT_EQ(at(1, 1), shown(6));
    }
}

TEST_F(PensTest, PaletteScreenWithoutFreePensFallsBack)
{
    open_screen(8, 0);
    ColorMap* cm = canvas.scr->ViewPort.ColorMap;
    // Even the shared system pens are taken: nothing can be had.
    for (int p = 0; p < 256; ++p) cm->state[p] = pen_exclusive;
    pens_free();
    pens_alloc();
    for (int slot = 0; slot < n_slots; ++slot) {
        EXPECT_EQ(pen_own[slot], 0);
        EXPECT_EQ(pen[slot], (slot == 4 || slot == 5 || slot == 21) ? 1 : 2) << slot;
    }
    UWORD users[256];
    std::copy(std::begin(cm->users), std::end(cm->users), users);
    pens_free();
    EXPECT_TRUE(std::equal(std::begin(users), std::end(users), std::begin(cm->users)));
}

TEST_F(PensTest, PaletteScreenPensAreSharedAndReleased)
{
    open_screen(8, 240);
    ColorMap* cm = canvas.scr->ViewPort.ColorMap;
    long held = 0;
    for (int p = 0; p < 256; ++p) held += cm->users[p];
    for (int slot = 0; slot < n_slots; ++slot) {
        ASSERT_EQ(pen_own[slot], 1);
        EXPECT_LE(far_apart(pen_rgb(cm, static_cast<ULONG>(pen[slot])), static_cast<uint32_t>(rgbc[slot])), 2) << slot;
    }
    pens_free();
    long after = 0;
    for (int p = 0; p < 256; ++p) after += cm->users[p];
    EXPECT_EQ(held - after, n_slots);
    for (int slot = 0; slot < n_slots; ++slot) EXPECT_EQ(pen_own[slot], 0);
    pens_free();   // twice: nothing more to release
    long again = 0;
    for (int p = 0; p < 256; ++p) again += cm->users[p];
    EXPECT_EQ(again, after);
}

} // namespace
} // namespace drawtest
