// The headless public screens: true colour and an 8-bit palette whose pens
// run out.
#include "platform/intuition/screen.h"

#include <gtest/gtest.h>

// Sets up the headless display through its options and checks what the screen calls then give: a
// true colour screen first, then an 8-bit one with two free pens and with none. Options must be
// handed over before the screen is locked. Pens come from the locked screen's colour map, so they
// are released before the screen is unlocked.
TEST(Screen, HeadlessTrueColourScreen)
{
    headless_screen_options o;
    o.width = 800;
    o.height = 600;
    display_use_headless(o);
    Screen* s = LockPubScreen(nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(LockPubScreen("Workbench"), s);
    EXPECT_EQ(LockPubScreen("NoSuchScreen"), nullptr);
    EXPECT_EQ(s->Width, 800);
    EXPECT_EQ(s->Height, 600);
    EXPECT_EQ(GetBitMapAttr(s->RastPort.BitMap, BMA_DEPTH), 24u);
    ASSERT_TRUE(s->Font);
    EXPECT_STREQ(s->Font->ta_Name, "topaz.font");
    // Bitmaps made for the screen draw its pens in their colours.
    BitMap* bm = AllocBitMap(4, 4, 8, BMF_MINPLANES, s->RastPort.BitMap);
    ASSERT_TRUE(bm);
    EXPECT_EQ(GetBitMapAttr(bm, BMA_DEPTH), 24u);
    // Each gun is 32 bits wide: 0x11111111 is the byte 0x11 repeated, so the pixel read back below
    // must hold 0x11, 0x22 and 0x33.
    const LONG pen = ObtainBestPenA(s->ViewPort.ColorMap, 0x11111111u, 0x22222222u, 0x33333333u, nullptr);
    ASSERT_GE(pen, 0);
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm;
    SetAPen(&rp, static_cast<ULONG>(pen));
    RectFill(&rp, 0, 0, 3, 3);
    UBYTE rgb[3];
    ReadPixelArray(rgb, 0, 0, 3, &rp, 2, 2, 1, 1, RECTFMT_RGB);
    EXPECT_EQ(rgb[0], 0x11);
    EXPECT_EQ(rgb[1], 0x22);
    EXPECT_EQ(rgb[2], 0x33);
    ReleasePen(s->ViewPort.ColorMap, static_cast<ULONG>(pen));
    FreeBitMap(bm);
    DrawInfo* dri = GetScreenDrawInfo(s);
    ASSERT_TRUE(dri);
    EXPECT_EQ(dri->dri_Depth, 24);
    EXPECT_EQ(dri->dri_Pens[TEXTPEN], 1);
    FreeScreenDrawInfo(s, dri);
    // Two of the three lock calls returned the screen, so two unlocks balance them; the unknown
    // name locked nothing.
    UnlockPubScreen(nullptr, s);
    UnlockPubScreen(nullptr, s);
}

TEST(Screen, PaletteScreenRunsOutOfPens)
{
    headless_screen_options o;
    o.depth = 8;
    o.free_pens = 2;
    o.share_system_pens = false;
    display_use_headless(o);
    Screen* s = LockPubScreen(nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(GetBitMapAttr(s->RastPort.BitMap, BMA_DEPTH), 8u);
    ColorMap* cm = s->ViewPort.ColorMap;
    const TagItem image[] = {{OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE)}, {TAG_DONE, 0}};
    const LONG a = ObtainBestPenA(cm, 0xFFFFFFFFu, 0, 0, image);
    const LONG b = ObtainBestPenA(cm, 0, 0xFFFFFFFFu, 0, image);
    ASSERT_GE(a, 4);
    ASSERT_GE(b, 4);
    EXPECT_NE(a, b);
    // A third colour finds the nearest shared pen; the map holds no free one.
    EXPECT_EQ(ObtainBestPenA(cm, 0xF0F0F0F0u, 0, 0, image), a);
    // Pen a was obtained twice, the second time as the nearest match, so it is released twice.
    ReleasePen(cm, static_cast<ULONG>(a));
    ReleasePen(cm, static_cast<ULONG>(a));
    ReleasePen(cm, static_cast<ULONG>(b));
    UnlockPubScreen(nullptr, s);

    o.free_pens = 0;
    display_use_headless(o);
    s = LockPubScreen(nullptr);
    ASSERT_TRUE(s);
    // With no free pen and no system pens to share, even black fails: the answer is -1, not a pen.
    EXPECT_EQ(ObtainBestPenA(s->ViewPort.ColorMap, 0, 0, 0, image), -1);
    UnlockPubScreen(nullptr, s);
    display_use_desktop();
}
