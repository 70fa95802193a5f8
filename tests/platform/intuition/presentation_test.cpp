// What a window shows on the display: every kind of drawing call reaches
// it, only the rows that changed are sent, a pass with nothing drawn
// compares nothing, and a resized or exposed window is shown whole. The
// display is SDL's in-memory one (its "dummy" driver), whose window
// surface stands in for the screen.
#include "platform/intuition/intuition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class Presentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* d = std::getenv("SDL_VIDEODRIVER")) driver = d;
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        display_use_desktop();
        scr = LockPubScreen(nullptr);
        ASSERT_TRUE(scr) << display_error();
        const TagItem tags[] = {{WA_Left, 10}, {WA_Top, 10}, {WA_InnerWidth, W}, {WA_InnerHeight, H},
                                {WA_Title, reinterpret_cast<uintptr_t>("presentation")},
                                {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_SizeGadget, 1},
                                {WA_IDCMP, IDCMP_NEWSIZE | IDCMP_REFRESHWINDOW}, {TAG_DONE, 0}};
        win = OpenWindowTagList(nullptr, tags);
        ASSERT_TRUE(win);
        rp = win->RPort;
        cm = scr->ViewPort.ColorMap;
        red = ObtainBestPenA(cm, 0xFFFFFFFFu, 0x10101010u, 0x20202020u, nullptr);
        green = ObtainBestPenA(cm, 0x20202020u, 0xC0C0C0C0u, 0x30303030u, nullptr);
        // A first picture: stripes, so that a blit or scroll moves something.
        for (int y = 0; y < H; y += 8) {
            SetAPen(rp, static_cast<ULONG>((y / 8) % 2 ? red : green));
            RectFill(rp, 0, y, W - 1, y + 3);
        }
        window_present(win);
        ASSERT_TRUE(shows_bitmap());
    }
    void TearDown() override
    {
        if (win) CloseWindow(win);
        if (scr) {
            ReleasePen(cm, static_cast<ULONG>(red));
            ReleasePen(cm, static_cast<ULONG>(green));
            UnlockPubScreen(nullptr, scr);
        }
        display_close();
        if (driver) ::setenv("SDL_VIDEODRIVER", driver->c_str(), 1);
        else ::unsetenv("SDL_VIDEODRIVER");
    }

    // The window's bitmap, XRGB words row by row.
    std::vector<uint32_t> bitmap() const
    {
        const BitMap* bm = rp->BitMap;
        std::vector<uint32_t> out(static_cast<size_t>(bm->Width) * bm->Rows);
        for (int y = 0; y < bm->Rows; ++y)
            std::memcpy(out.data() + static_cast<size_t>(y) * bm->Width, bm->Planes[0] + static_cast<size_t>(y) * bm->BytesPerRow,
                        static_cast<size_t>(bm->Width) * 4);
        return out;
    }
    bool shows_bitmap() const { return window_shown(win) == bitmap(); }
    // The first and last rows where two pictures differ; {0, -1} when alike.
    std::pair<int, int> band(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) const
    {
        const size_t w = static_cast<size_t>(rp->BitMap->Width);
        const int rows = static_cast<int>(a.size() / w);
        int first = -1, last = -1;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a.data() + y * w, b.data() + y * w, w * 4) != 0) {
                if (first < 0) first = y;
                last = y;
            }
        return first < 0 ? std::pair{0, -1} : std::pair{first, last};
    }
    // Presents the window; the rows compared and sent by it.
    present_counts present()
    {
        const present_counts before = window_present_counts();
        window_present(win);
        const present_counts after = window_present_counts();
        return {after.compared - before.compared, after.sent - before.sent};
    }

    static constexpr int W = 160, H = 100;
    std::optional<std::string> driver;
    Screen* scr = nullptr;
    Window* win = nullptr;
    RastPort* rp = nullptr;
    ColorMap* cm = nullptr;
    LONG red = -1, green = -1;
};

TEST_F(Presentation, EveryKindOfDrawingReachesTheDisplayAndOnlyItsRowsAreSent)
{
    // A picture of its own, as pictures and the video take to the window.
    BitMap* pic = AllocBitMap(40, 12, 24, BMF_MINPLANES, scr->BitMap);
    ASSERT_TRUE(pic);
    RastPort prp;
    InitRastPort(&prp);
    prp.BitMap = pic;
    std::vector<UBYTE> rgba(40 * 12 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<UBYTE>(i * 37 + 11);
    WritePixelArray(rgba.data(), 0, 0, 40 * 4, &prp, 0, 0, 40, 12, RECTFMT_RGBA);
    std::vector<UBYTE> pens(30 * 5, static_cast<UBYTE>(red));
    ASSERT_TRUE(rp->Font) << "the window draws text in the screen's font";

    struct drawing {
        const char* what;
        std::function<void()> draw;
    };
    const drawing drawings[] = {
        {"RectFill", [&] { SetAPen(rp, static_cast<ULONG>(green)); RectFill(rp, 20, 41, 70, 43); }},
        {"RectFill complementing", [&] { SetDrMd(rp, COMPLEMENT); RectFill(rp, 5, 52, 9, 58); SetDrMd(rp, JAM2); }},
        {"WritePixel", [&] { SetAPen(rp, 2); WritePixel(rp, 150, 97); }},
        {"Draw across", [&] { SetAPen(rp, 2); Move(rp, 3, 12); Draw(rp, 60, 30); }},
        {"Draw along a row", [&] { SetAPen(rp, 2); Move(rp, 3, 66); Draw(rp, 120, 66); }},
        {"Text", [&] { SetAPen(rp, 3); SetDrMd(rp, JAM1); Move(rp, 30, 75); Text(rp, "Tekst", 5); SetDrMd(rp, JAM2); }},
        {"BltBitMapRastPort", [&] { BltBitMapRastPort(pic, 0, 0, rp, 100, 20, 40, 12, 0xC0); }},
        {"BltBitMapRastPort inverted", [&] { BltBitMapRastPort(pic, 0, 0, rp, 100, 50, 40, 12, 0x30); }},
        {"BltBitMap", [&] { BltBitMap(pic, 5, 2, rp->BitMap, 0, 84, 30, 6, 0xC0, 0xFF, nullptr); }},
        {"ClipBlit scrolling up", [&] { ClipBlit(rp, 0, 10, rp, 0, 2, W, 30, 0xC0); }},
        {"WritePixelArray RGB", [&] {
             std::vector<UBYTE> rgb(25 * 4 * 3, 0x5A);
             WritePixelArray(rgb.data(), 0, 0, 25 * 3, rp, 60, 90, 25, 4, RECTFMT_RGB);
         }},
        {"WritePixelArray ARGB", [&] { WritePixelArray(rgba.data(), 2, 3, 40 * 4, rp, 1, 33, 20, 2, RECTFMT_ARGB); }},
        {"WritePixelArray LUT8", [&] { WritePixelArray(pens.data(), 0, 0, 30, rp, 120, 5, 30, 5, RECTFMT_LUT8); }},
        {"WriteChunkyPixels", [&] { WriteChunkyPixels(rp, 90, 70, 119, 74, pens.data(), 30); }},
        {"SetRast", [&] { SetRast(rp, 1); }},
    };
    for (const drawing& d : drawings) {
        SCOPED_TRACE(d.what);
        const std::vector<uint32_t> before = bitmap();
        d.draw();
        const auto [first, last] = band(before, bitmap());
        ASSERT_LE(first, last) << "the drawing changed nothing";
        const present_counts c = present();
        EXPECT_TRUE(shows_bitmap());
        EXPECT_EQ(c.sent, static_cast<uint64_t>(last - first + 1)) << "rows " << first << ".." << last << " changed";
        EXPECT_LE(c.compared, static_cast<uint64_t>(H));
    }
    FreeBitMap(pic);
}

TEST_F(Presentation, DrawingThroughAClipRegionSendsOnlyWhatTheRegionLetThrough)
{
    Region* region = NewRegion();
    ASSERT_TRUE(region);
    const Rectangle r{10, 60, 50, 64};
    OrRectRegion(region, &r);
    InstallClipRegion(win->WLayer, region);
    SetAPen(rp, 2);
    RectFill(rp, 0, 0, W - 1, H - 1);
    InstallClipRegion(win->WLayer, nullptr);
    DisposeRegion(region);
    const present_counts c = present();
    EXPECT_TRUE(shows_bitmap());
    EXPECT_EQ(c.sent, 5u);
    EXPECT_LE(c.compared, 5u);
}

TEST_F(Presentation, APassWithNothingDrawnComparesNothing)
{
    for (int i = 0; i < 3; ++i) {
        const present_counts c = present();
        EXPECT_EQ(c.compared, 0u);
        EXPECT_EQ(c.sent, 0u);
    }
    // Also right after a pass that sent something: what was drawn is
    // looked at once.
    SetAPen(rp, 2);
    RectFill(rp, 0, 30, 9, 31);
    EXPECT_EQ(present().sent, 2u);
    const present_counts c = present();
    EXPECT_EQ(c.compared, 0u);
    EXPECT_EQ(c.sent, 0u);
    // Reading the window draws nothing.
    ReadPixel(rp, 3, 3);
    std::vector<UBYTE> back(10 * 10 * 3);
    ReadPixelArray(back.data(), 0, 0, 30, rp, 0, 0, 10, 10, RECTFMT_RGB);
    EXPECT_EQ(present().compared, 0u);
}

TEST_F(Presentation, RedrawingTheSamePixelsSendsNothing)
{
    // The stripes drawn again, as a redraw of an unchanged pane does: every
    // row drawn is compared, none differs.
    for (int y = 0; y < H; y += 8) {
        SetAPen(rp, static_cast<ULONG>((y / 8) % 2 ? red : green));
        RectFill(rp, 0, y, W - 1, y + 3);
    }
    present_counts c = present();
    EXPECT_EQ(c.sent, 0u);
    EXPECT_GT(c.compared, 0u);
    EXPECT_LE(c.compared, static_cast<uint64_t>(H));
    // A copy of the window onto itself changes nothing either.
    ClipBlit(rp, 0, 0, rp, 0, 0, W, H, 0xC0);
    c = present();
    EXPECT_EQ(c.sent, 0u);
    EXPECT_TRUE(shows_bitmap());
    // Inside a drawn band only the rows that differ go: a change on two
    // rows at the two ends of a fill of the same colour elsewhere.
    SetAPen(rp, static_cast<ULONG>(green));
    RectFill(rp, 0, 16, W - 1, 19);    // already green
    SetAPen(rp, 2);
    WritePixel(rp, 7, 16);
    WritePixel(rp, 8, 19);
    c = present();
    EXPECT_EQ(c.sent, 4u);
    EXPECT_TRUE(shows_bitmap());
}

TEST_F(Presentation, ResizedOrExposedWindowsAreShownWhole)
{
    // Exposed: the display is given every row, though nothing was drawn.
    present_counts before = window_present_counts();
    display_event exposed{display_event::exposed};
    window_inject(win, exposed);
    EXPECT_EQ(window_present_counts().sent - before.sent, static_cast<uint64_t>(H));
    EXPECT_TRUE(shows_bitmap());
    while (Message* m = GetMsg(win->UserPort)) ReplyMsg(m);

    // Resized, larger and smaller: the new bitmap is shown whole, the
    // pixels kept where they were and the new area in the background pen.
    for (const auto& [w, h] : {std::pair{W + 40, H + 30}, std::pair{W - 60, H - 50}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ChangeWindowBox(win, win->LeftEdge, win->TopEdge, w, h);
        ASSERT_EQ(win->Width, w);
        ASSERT_EQ(win->Height, h);
        const present_counts c = present();
        EXPECT_EQ(c.sent, static_cast<uint64_t>(h));
        EXPECT_TRUE(shows_bitmap());
        EXPECT_EQ(present().compared, 0u);
        while (Message* m = GetMsg(win->UserPort)) ReplyMsg(m);
    }
}

} // namespace
