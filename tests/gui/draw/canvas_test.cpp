// The drawing pass: buffered when the region fits the back buffer, direct and
// clipped otherwise; offsets that keep callers in window coordinates; the
// back buffer that only grows and frees cleanly.
#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "leak_check.h"

namespace drawtest {
namespace {

class CanvasTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        clear(0);
    }
    uint32_t colour(int slot) const { return shown(slot); }
};

TEST_F(CanvasTest, RegionAsWideAsTheBufferIsBuffered)
{
    buf_make(100, 50);
    ASSERT_EQ(canvas.bbw, 100);
    ASSERT_EQ(canvas.bbh, 50);
    const struct {
        int x0, y0, x1, y1, buffered;
    } cases[] = {
        {10, 10, 109, 59, 1},   // exactly bbw x bbh
        {10, 10, 110, 59, 0},   // one pixel wider
        {10, 10, 109, 60, 0},   // one pixel taller
        {0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        cv_begin(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(canvas.cv_buf, c.buffered) << c.x1 << "," << c.y1;
        EXPECT_EQ(canvas.rp, c.buffered ? canvas.blay->rp : canvas.wrp);
        EXPECT_EQ(canvas.ox, c.buffered ? c.x0 : 0);
        EXPECT_EQ(canvas.oy, c.buffered ? c.y0 : 0);
        EXPECT_NE(canvas.creg, nullptr);
        cv_end();
        EXPECT_EQ(canvas.rp, canvas.wrp);
        EXPECT_EQ(canvas.creg, nullptr);
    }
}

TEST_F(CanvasTest, BufferedPassReachesTheWindowOnlyAtItsEnd)
{
    buf_make(200, 100);
    cv_begin(20, 30, 69, 59);
    box(6, 0, 0, win_w - 1, win_h - 1);   // spills over every edge of the region
    EXPECT_EQ(count_other(0, 0, win_w - 1, win_h - 1, colour(0)), 0) << "drawn before cv_end";
    cv_end();
    EXPECT_EQ(count_other(20, 30, 69, 59, colour(6)), 0);
    // Nothing outside the region, though the box covered the whole buffer.
    EXPECT_EQ(count_other(0, 0, win_w - 1, 29, colour(0)), 0);
    EXPECT_EQ(count_other(0, 60, win_w - 1, win_h - 1, colour(0)), 0);
    EXPECT_EQ(count_other(0, 30, 19, 59, colour(0)), 0);
    EXPECT_EQ(count_other(70, 30, win_w - 1, 59, colour(0)), 0);
}

TEST_F(CanvasTest, DirectPassIsClippedToItsRegion)
{
    // No back buffer at all: the pass draws into the window.
    cv_begin(5, 6, 14, 16);
    EXPECT_EQ(canvas.cv_buf, 0);
    box(7, 0, 0, win_w - 1, win_h - 1);
    cv_end();
    EXPECT_EQ(count_other(5, 6, 14, 16, colour(7)), 0);
    EXPECT_EQ(count_other(0, 0, win_w - 1, win_h - 1, colour(0)), 10 * 11);
    EXPECT_EQ(wlay->ClipRegion, nullptr);
}

TEST_F(CanvasTest, ShapesLandAtWindowCoordinatesInAndAfterPasses)
{
    buf_make(win_w, win_h);
    cv_begin(40, 50, 139, 149);
    box(6, 60, 70, 61, 71);
    cv_end();
    EXPECT_EQ(mask(59, 69, 62, 72, colour(6)), (std::vector<std::string>{"....", ".##.", ".##.", "...."}));
    // After the pass the offset is gone: (10, 10) is (10, 10) of the window.
    box(7, 10, 10, 10, 10);
    EXPECT_EQ(mask(9, 9, 11, 11, colour(7)), (std::vector<std::string>{"...", ".#.", "..."}));
}

TEST_F(CanvasTest, PassStartsInJam1WithTheNormalFont)
{
    buf_make(100, 100);
    canvas.cur_font = 2;
    SetDrMd(canvas.blay->rp, JAM2);
    cv_begin(0, 0, 50, 50);
    EXPECT_EQ(GetDrMd(canvas.rp), JAM1);
    EXPECT_EQ(canvas.cur_font, 0);
    EXPECT_EQ(canvas.rp->Font, fonts.f_norm);
    cv_end();
}

TEST_F(CanvasTest, BackBufferGrowsButNeverShrinks)
{
    buf_make(100, 80);
    BitMap* first = canvas.bbm;
    buf_make(50, 40);
    EXPECT_EQ(canvas.bbm, first);
    EXPECT_EQ(canvas.bbw, 100);
    buf_make(100, 81);
    EXPECT_EQ(canvas.bbw, 100);
    EXPECT_EQ(canvas.bbh, 81);
    EXPECT_EQ(GetBitMapAttr(canvas.bbm, BMA_DEPTH), GetBitMapAttr(wbm, BMA_DEPTH));
    buf_free();
    EXPECT_EQ(canvas.bbm, nullptr);
    EXPECT_EQ(canvas.blay, nullptr);
    EXPECT_EQ(canvas.bli, nullptr);
    EXPECT_EQ(canvas.bbw, 0);
    buf_free();   // twice is harmless
    EXPECT_EQ(canvas.bbh, 0);
}

TEST_F(CanvasTest, BufferThatCannotBeMadeLeavesPassesDirect)
{
    buf_make(20000, 20);   // larger than any bitmap may be
    EXPECT_EQ(canvas.bbm, nullptr);
    EXPECT_EQ(canvas.bbw, 0);
    cv_begin(0, 0, 10, 10);
    EXPECT_EQ(canvas.cv_buf, 0);
    EXPECT_EQ(canvas.rp, canvas.wrp);
    cv_end();
}

TEST_F(CanvasTest, WithoutAWindowPassesDoNothing)
{
    buf_make(100, 100);
    canvas.win = nullptr;
    cv_begin(1, 2, 30, 40);
    EXPECT_EQ(canvas.creg, nullptr);
    EXPECT_EQ(canvas.cv_buf, 0);
    EXPECT_EQ(canvas.rp, canvas.wrp);
    cv_end();
    EXPECT_EQ(wlay->ClipRegion, nullptr);
}

TEST_F(CanvasTest, PassBegunInsideAPassJoinsItAndLosesNoRegion)
{
    buf_make(200, 100);
    cv_begin(20, 30, 119, 79);
    Region* const outer = canvas.creg;
    ASSERT_NE(outer, nullptr);
    box(6, 20, 30, 119, 79);
    // The inner pass (a pane drawn inside a larger redraw) keeps the outer
    // target, offset and clip; its end shows nothing yet.
    cv_begin(40, 40, 59, 49);
    EXPECT_EQ(canvas.creg, outer);
    EXPECT_EQ(canvas.rp, canvas.blay->rp);
    EXPECT_EQ(canvas.ox, 20);
    box(7, 40, 40, 59, 49);
    cv_end();
    EXPECT_EQ(canvas.creg, outer);
    EXPECT_EQ(canvas.rp, canvas.blay->rp);
    EXPECT_EQ(count_other(0, 0, win_w - 1, win_h - 1, colour(0)), 0) << "shown before the outer end";
    box(6, 20, 30, 29, 39);
    cv_end();
    EXPECT_EQ(canvas.creg, nullptr);
    EXPECT_EQ(canvas.rp, canvas.wrp);
    EXPECT_EQ(count_other(40, 40, 59, 49, colour(7)), 0);
    EXPECT_EQ(count_other(20, 30, 119, 39, colour(6)), 0);
    EXPECT_EQ(canvas.blay->ClipRegion, nullptr);
    EXPECT_FALSE(testkit::leaks_now());

    // Passes open and close alike afterwards.
    cv_begin(0, 0, 9, 9);
    EXPECT_NE(canvas.creg, nullptr);
    cv_end();
    EXPECT_EQ(canvas.creg, nullptr);
}

TEST_F(CanvasTest, PaletteScreenBufferHoldsPens)
{
    open_screen(8);
    clear(0);
    buf_make(64, 64);
    ASSERT_NE(canvas.bbm, nullptr);
    EXPECT_EQ(GetBitMapAttr(canvas.bbm, BMA_DEPTH), 8u);
    cv_begin(8, 8, 40, 40);
    box(6, 8, 8, 40, 40);
    cv_end();
    EXPECT_EQ(at(8, 8), static_cast<uint32_t>(pen[6]));
    EXPECT_EQ(at(40, 40), static_cast<uint32_t>(pen[6]));
    EXPECT_EQ(at(41, 40), static_cast<uint32_t>(pen[0]));
}

} // namespace
} // namespace drawtest
