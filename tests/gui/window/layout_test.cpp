// Opening the window by the settings, dividing it into rail, list and
// conversation, and following a change of size, fonts or composer.
#include "window_fixture.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/model/model_fixture.h"
#include "gui/prefs/prefs.h"
#include "gui/app/startup.h"
#include "gui/input/composer.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"

#include <algorithm>

namespace wintest {
namespace {

// A screen's size and bar height, the saved box as left, top, width, height, and the box expected
// from open_window(). A saved position of -1 and size of 0 mean automatic.
struct place_case {
    int sw, sh, bar;
    int saved[4];
    int left, top, width, height;
};

TEST_F(WindowTest, PlacesTheWindowOnTheScreen)
{
    // A bar of 20 takes 21 rows, so 579 of 600 are usable: 90 % of that is 521, and the top is 21
    // + (579 - 521) / 2 = 50. A bar of 0 still takes one row, hence the cut window's 767 rows from
    // row 1. The last case lands at (1024 - 480) / 2 = 272 and 1 + (767 - 300) / 2 = 234.
    const place_case cases[] = {
        {800, 600, 20, {-1, -1, 0, 0}, 40, 50, 720, 521},          // 90 % of the usable area, centred below the bar
        {1920, 1080, 0, {-1, -1, 0, 0}, 460, 180, 1000, 720},      // at most 1000 x 720
        {1024, 768, 0, {10, 20, 600, 400}, 10, 20, 600, 400},      // the saved box as it is
        {1024, 768, 0, {10, 20, 3000, 3000}, 0, 1, 1024, 767},     // cut to the screen, then centred
        {1024, 768, 0, {900, 700, 300, 200}, 272, 234, 480, 300},  // too small grows; off screen is centred
    };
    prefs_window_fn = window_box;   // as the program's start-up wires it
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " saved " << c.saved[2] << "x" << c.saved[3]);
        screen(c.sw, c.sh, 24, c.bar);
        // Needed in each pass, since closing the previous pass's window wrote its box into
        // pr.window.
        std::copy(std::begin(c.saved), std::end(c.saved), pr.window);
        ASSERT_EQ(open_window(), 1);
        EXPECT_EQ(canvas.win->LeftEdge, c.left);
        EXPECT_EQ(canvas.win->TopEdge, c.top);
        EXPECT_EQ(canvas.win->Width, c.width);
        EXPECT_EQ(canvas.win->Height, c.height);
        EXPECT_EQ(canvas.win->IDCMPFlags, 0x2C061Eu);
        EXPECT_EQ(canvas.win->MinWidth, 400);
        EXPECT_EQ(canvas.win->MinHeight, 260);
        EXPECT_EQ(canvas.wrp, canvas.win->RPort);
        EXPECT_EQ(canvas.rp, canvas.win->RPort);
        EXPECT_EQ(canvas.win->RPort->Font, fonts.f_norm);
        EXPECT_NE(app_win, nullptr) << "files dropped on the window are received";
        close_window();
        EXPECT_EQ(canvas.win, nullptr);
        EXPECT_EQ(app_win, nullptr);
        // Closing keeps the window's box for the next start.
        EXPECT_EQ(pr.window[0], c.left);
        EXPECT_EQ(pr.window[2], c.width);
    }
}

// An unknown public screen gives 0, with no fall back to the default screen. TearDown() calls
// close_window() all the same, so closing must also work when no window was opened.
TEST_F(WindowTest, NoScreenNoWindow)
{
    prefs_set_text(pr.pubscreen, sizeof pr.pubscreen, "NoSuchScreen");
    EXPECT_EQ(open_window(), 0);
    EXPECT_EQ(canvas.win, nullptr);
}

TEST_F(WindowTest, RailAppearsAt520Pixels)
{
    // One pixel short of the limit. 38 % of 519 would be 197 columns, so the list gets its least
    // width of 230.
    open(519, 400);
    EXPECT_EQ(layout.RAIL, 0);
    EXPECT_EQ(layout.lx0, 0);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, 230);
    EXPECT_EQ(layout.cx0, layout.lx1 + 2);
    EXPECT_EQ(layout.cx1, 518);
    close_window();

    open(520, 400);
    EXPECT_EQ(layout.RAIL, fonts.fh + 26);
    EXPECT_EQ(layout.rail_x0, 0);
    EXPECT_EQ(layout.lx0, layout.RAIL);
    // The share is taken from what the rail leaves: with a font height of 16 the rail has 42
    // columns, and (520 - 42) * 38 / 100 = 181 is raised to 230.
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, std::clamp((520 - layout.RAIL) * 38 / 100, 230, 360));
    close_window();

    // The fixture's screen cuts this window to 1024 columns, which is still enough: with a
    // 42-column rail, (1024 - 42) * 38 / 100 = 373 exceeds the limit.
    open(1600, 700);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, 360) << "a wide window's list stops at 360";
}

TEST_F(WindowTest, ListWidthSetting)
{
    pr.listw = 50;
    open(800, 500);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, 72);
    close_window();

    pr.listw = 2000;
    open(800, 500);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, 800 - layout.RAIL - 300);
    // Of the 300 columns kept free beside the list, the separator takes one.
    EXPECT_EQ(layout.cx1 - layout.cx0 + 1, 299);
}

TEST_F(WindowTest, MirroredLayout)
{
    pr.mirror = 1;
    open(800, 500);
    const int w = layout.lx1 - layout.lx0 + 1;
    EXPECT_EQ(layout.rail_x0, 800 - layout.RAIL);
    EXPECT_EQ(layout.lx1, 799 - layout.RAIL);
    EXPECT_EQ(layout.lx0, layout.lx1 - w + 1);
    EXPECT_EQ(layout.cx0, 0);
    EXPECT_EQ(layout.cx1, layout.lx0 - 2);
    // The handle is the five columns left of the list.
    EXPECT_EQ(split_hit(layout.lx0 - 6, 100), 0);
    EXPECT_EQ(split_hit(layout.lx0 - 5, 100), 1);
    EXPECT_EQ(split_hit(layout.lx0 - 1, 100), 1);
    // The list's own first column is no part of the handle here, whereas without mirroring the
    // handle begins on the list's last column, lx1.
    EXPECT_EQ(split_hit(layout.lx0, 100), 0);
}

TEST_F(WindowTest, RowsOfListAndConversation)
{
    open(800, 500);
    EXPECT_EQ(layout.lh_y1, fonts.bh + 22);
    EXPECT_EQ(layout.ls_y0, fonts.bh + 23);
    EXPECT_EQ(layout.ls_y1, layout.ls_y0 + fonts.fh + 9);
    EXPECT_EQ(layout.lc_y0, layout.ls_y0 + fonts.fh + 17);
    EXPECT_EQ(layout.lc_y1, layout.lc_y0 + fonts.sh + 9);
    EXPECT_EQ(layout.ll_y0, layout.lc_y0 + fonts.sh + 15);
    EXPECT_EQ(layout.ch_y1, std::max(fonts.fh + fonts.sh + 22, 50));
    // The composer starts at the higher of two rows: one text line plus 21, or the 45-row minimum.
    // At a font height of 16 that is min(462, 454) = 454.
    EXPECT_EQ(layout.cc_y0, std::min(499 - fonts.fh - 21, 499 - 45));
    EXPECT_EQ(layout.cr_y0, layout.cc_y0);
    EXPECT_EQ(layout.cm_y0, layout.ch_y1 + 1);
    EXPECT_EQ(layout.cm_y1, layout.cc_y0 - 1);
    // The back buffer holds the widest pane and the whole height.
    EXPECT_GE(canvas.bbw, std::max(layout.RAIL + layout.lx1 - layout.lx0 + 1, layout.cx1 - layout.cx0 + 1));
    EXPECT_GE(canvas.bbh, 500);
}

TEST_F(WindowTest, ComposerLinesAndReplyStripMoveTheMessageArea)
{
    // A large font makes the composer taller than its 45-pixel minimum.
    pr.fontsize = 30;
    pr.ttsize = 30;
    open(800, 600);
    // From a height of 24 a single line needs 24 + 21 = 45 rows or more, so the minimum no longer
    // hides part of the growth measured below.
    ASSERT_GE(fonts.fh, 24);
    const int before = layout.cm_y1;
    msg_rec pending{};
    composer.reply_to = &pending;
    composer.composer_lines = 3;
    geometry();
    EXPECT_EQ(layout.cc_y0, 599 - 3 * fonts.fh - 21);
    EXPECT_EQ(layout.cr_y0, layout.cc_y0 - (fonts.fh + fonts.sh + 22));
    // Two more lines and the strip: with heights of 30 and 20 that is 60 + 72 = 132 rows.
    EXPECT_EQ(before - layout.cm_y1, 2 * fonts.fh + fonts.fh + fonts.sh + 22);
    composer.reply_to = nullptr;
    composer.edit_msg = &pending;
    geometry();
    EXPECT_EQ(layout.cr_y0, layout.cc_y0 - (fonts.fh + fonts.sh + 22)) << "an edit shows the strip too";
}

TEST_F(WindowTest, FollowsResizing)
{
    open(800, 500);
    ChangeWindowBox(canvas.win, 0, 0, 1200, 700);
    geometry();
    EXPECT_EQ(layout.R, 1199);
    EXPECT_EQ(layout.B, 699);
    EXPECT_EQ(layout.cx1, 1199);
    EXPECT_EQ(layout.cc_y0, std::min(699 - fonts.fh - 21, 699 - 45));
    EXPECT_GE(canvas.bbh, 700);
    ChangeWindowBox(canvas.win, 0, 0, 500, 400);
    geometry();
    EXPECT_EQ(layout.RAIL, 0);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, 230);
}

TEST_F(WindowTest, NewAvatarSizeDropsAvatars)
{
    open(519, 400);   // a list below 280 pixels: AV = min(fh + sh + 8, 40)
    split_line l(chat_fields("48111@s.whatsapp.net", 100));
    chat_rec* c = chat_update(l.get());
    ASSERT_NE(c, nullptr);
    const uint8_t px[3 * 4] = {};
    c->avatar = pic_make(px, 2, 2, 0xFFFFFFFF);
    c->avatar_asked = 1;
    geometry();
    EXPECT_NE(c->avatar, nullptr) << "the same size keeps the avatars";
    const int av = layout.AV;

    // The avatar size follows the heights of the open fonts, so the new settings count only once
    // the fonts are opened again.
    fonts_close();
    pr.fontsize = 30;
    pr.ttsize = 30;
    fonts_open();
    geometry();
    // If the size had stayed the same, the two checks below would prove nothing.
    ASSERT_NE(layout.AV, av);
    EXPECT_EQ(c->avatar, nullptr);
    EXPECT_EQ(c->avatar_asked, 0);
}

TEST_F(WindowTest, SplitHandleAndItsPointer)
{
    open(800, 500);
    EXPECT_EQ(split_hit(layout.lx1 - 1, 100), 0);
    EXPECT_EQ(split_hit(layout.lx1, 100), 1);
    EXPECT_EQ(split_hit(layout.lx1 + 4, 100), 1);
    EXPECT_EQ(split_hit(layout.lx1 + 5, 100), 0);
    EXPECT_EQ(split_hit(layout.lx1, layout.B + 1), 0);
    // Each pass sets just one blocker, at a column that otherwise hits: a dialog, a menu, or app
    // 3, the pairing screen, in place of 4.
    for (int blocker = 0; blocker < 3; ++blocker) {
        dialogs.dlg = blocker == 0;
        menu.menu_kind = blocker == 1;
        session.app = blocker == 2 ? 3 : 4;
        EXPECT_EQ(split_hit(layout.lx1 + 2, 100), 0) << "blocker " << blocker;
    }
    dialogs.dlg = menu.menu_kind = 0;
    session.app = 4;

    split_pointer(1);
    EXPECT_EQ(pointer.split_ptr, 1);
    EXPECT_EQ(window_pointer_kind(canvas.win), 2);
    ASSERT_NE(pointer.split_spr, nullptr);
    // Intuition's sprite layout: two control words, two words for each row, then closing zeros.
    // Index 5 is the second word of the second row and 19 that of the ninth and last, so 20 is
    // already past the picture.
    EXPECT_EQ(pointer.split_spr[0], 0);
    EXPECT_EQ(pointer.split_spr[1], 0);
    EXPECT_EQ(pointer.split_spr[2], 0x701C);
    EXPECT_EQ(pointer.split_spr[5], 0x783C);
    EXPECT_EQ(pointer.split_spr[19], 0x701C);
    EXPECT_EQ(pointer.split_spr[20], 0);
    split_pointer(0);
    EXPECT_EQ(pointer.split_ptr, 0);
    EXPECT_EQ(window_pointer_kind(canvas.win), 0);
}

} // namespace
} // namespace wintest
