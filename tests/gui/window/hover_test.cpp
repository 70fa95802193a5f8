// The hover id of each element under the pointer, what a change of it
// redraws, the rail's tooltips and the table of clickable parts.
#include "window_fixture.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/lines/lines.h"
#include "gui/model/model_fixture.h"
#include "gui/prefs/prefs.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/pickers.h"
#include "gui/input/composer.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "leak_check.h"
#include "platform/intuition/intuition.h"

namespace wintest {
namespace {

struct point_case {
    const char* what;
    int x, y;
    int id;
};

// EXPECT_EQ lets the remaining points run after a miss. The caller computes the coordinates while
// building the list, so geometry() must be up to date by then.
void check(const std::vector<point_case>& cases)
{
    for (const auto& c : cases) EXPECT_EQ(hover_at(c.x, c.y), c.id) << c.what << " at " << c.x << "," << c.y;
}

// Each test starts in an 800 by 600 window with no widget shown. Widget positions live in globals
// that drawing fills in, so they are cleared before a test and again after it, or one test's
// buttons would be hit in the next.
class HoverTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open(800, 600);
        session.app = 4;
        // Widgets as other tests (or an earlier drawing) left them would
        // count as shown.
        forget_widgets();
    }
    void TearDown() override
    {
        forget_widgets();
        WindowTest::TearDown();
    }
    static void forget_widgets()
    {
        for (auto& r : dialog.dlg_btn) r = {};
        for (auto& r : dialog.tab_rects) r = {};
        for (auto& r : dialog.cyc_rects) r = {};
        dialog.dlg_nbtn = 0;
        // An open drop-down takes every point, so this must go back to -1 for other widgets to be
        // reachable.
        dialog.dd_id = -1;
        dialog.dd_ih = dialog.dd_n = 0;
        nc_row_h = 0;
        pk_th = 0;
        dialog.set_tab = 0;
        for (int i = 0; i < 5; ++i) list_view.chip_x[i] = list_view.chip_w[i] = 0;
        conv.hdr_btn_x[0] = conv.hdr_btn_x[1] = 0;
        composer.emoji_btn_x = composer.clip_btn_x = composer.send_btn_x = 0;
    }
};

TEST_F(HoverTest, RailButtons)
{
    // T + 9 against T + 10 pins the chats button's top edge. T + 41 still hits, so the button is
    // at least 32 rows high.
    const int x = layout.rail_x0 + 5;
    check({
        {"above chats", x, layout.T + 9, 0},
        {"chats", x, layout.T + 10, 1},
        {"chats end", x, layout.T + 41, 1},
        {"gap", x, layout.T + 44, 0},
        {"archived", x, layout.T + 48, 2},
        {"status", x, layout.T + 117, 7},
        {"no plug-in slots", x, layout.T + 130, 0},
        {"iconify", x, layout.B - 160, 3},
        {"iconify end", x, layout.B - 129, 3},
        {"support", x, layout.B - 122, 4},
        {"settings", x, layout.B - 84, 5},
        {"settings end", x, layout.B - 59, 5},
        {"profile", x, layout.B - layout.RAIL - 14, 6},
        {"profile foot", x, layout.B, 6},
        {"right of the rail", layout.rail_x0 + layout.RAIL, layout.T + 20, 0},
    });
}

TEST_F(HoverTest, IconifyButtonNeedsRoom)
{
    // With 280 rows B - T stays under 284, so the condition holds. RailButtons finds the iconify
    // button from B - 160 to B - 129; here B - 150 finds nothing.
    ChangeWindowBox(canvas.win, 0, 0, 800, 280);   // B - 156 <= T + 128
    geometry();
    EXPECT_EQ(hover_at(layout.rail_x0 + 5, layout.B - 150), 0);
}

TEST_F(HoverTest, ListHeaderChipsAndConversation)
{
    // Chips 1, 3 and 4 keep width 0 from SetUp and cannot be hit. Chip 2 is 30 wide from lx0 + 60,
    // so lx0 + 89 is its last column.
    list_view.chip_x[0] = layout.lx0 + 10;
    list_view.chip_w[0] = 40;
    list_view.chip_x[2] = layout.lx0 + 60;
    list_view.chip_w[2] = 30;
    chat_rec open_one{};
    conv.cur = &open_one;
    // Clickable areas start left of the stored x: the button at cx1 - 70 is hit at cx1 - 74 and
    // missed at cx1 - 75. The emoji button at cx0 + 12 is already hit at cx0 + 6.
    conv.hdr_btn_x[0] = layout.cx1 - 34;
    conv.hdr_btn_x[1] = layout.cx1 - 70;
    composer.emoji_btn_x = layout.cx0 + 12;
    composer.clip_btn_x = layout.cx0 + 44;
    composer.send_btn_x = layout.cx1 - 38;
    check({
        {"list menu", layout.lx1 - 36, layout.T + 5, 10},
        {"new chat", layout.lx1 - 66, layout.T + 5, 11},
        {"header title", layout.lx1 - 67, layout.T + 5, 0},
        {"header bottom is exclusive", layout.lx1 - 10, layout.lh_y1, 0},
        {"chip 0", layout.lx0 + 10, layout.lc_y0, 50},
        {"chip 0 end is exclusive", layout.lx0 + 50, layout.lc_y1, 0},
        {"chip 2", layout.lx0 + 89, layout.lc_y0 + 3, 52},
        {"chat menu", layout.cx1 - 38, layout.T + 5, 20},
        {"search", layout.cx1 - 74, layout.T + 5, 21},
        {"header elsewhere", layout.cx1 - 75, layout.T + 5, 0},
        {"emoji", layout.cx0 + 6, layout.cc_y0, 30},
        {"attach", layout.cx0 + 40, layout.cc_y0 + 2, 31},
        {"attach end", layout.cx0 + 69, layout.cc_y0 + 2, 31},
        {"text field", layout.cx0 + 100, layout.cc_y0 + 2, 0},
        {"send", layout.cx1 - 44, layout.B, 32},
        {"messages", layout.cx0 + 100, layout.cm_y0 + 10, 0},
    });
    conv.cur = nullptr;
    EXPECT_EQ(hover_at(layout.cx1 - 38, layout.T + 5), 0) << "no chat open, no header buttons";
}

TEST_F(HoverTest, NarrowListHeaderIsNewChat)
{
    // A 120-pixel list falls under the 149-pixel limit, where even the left end of the header
    // gives 11.
    pr.listw = 120;
    geometry();
    ASSERT_LE(layout.lx1 - layout.lx0, 149);
    EXPECT_EQ(hover_at(layout.lx0 + 3, layout.T + 5), 11);
}

TEST_F(HoverTest, ReplyStripCloseButton)
{
    msg_rec pending{};
    composer.reply_to = &pending;
    geometry();
    EXPECT_EQ(hover_at(layout.cx1 - 52, layout.cr_y0), 33);
    EXPECT_EQ(hover_at(layout.cx1 - 12, layout.cc_y0 - 1), 33);
    EXPECT_EQ(hover_at(layout.cx1 - 11, layout.cr_y0), 0);
    // geometry() is not run again, so the strip's coordinates still stand and the null reply_to
    // alone turns the button off.
    composer.reply_to = nullptr;
    EXPECT_EQ(hover_at(layout.cx1 - 30, layout.cr_y0), 0);
}

TEST_F(HoverTest, PairingScreenKnowsOnlyItsButton)
{
    session.app = 3;
    qrb_x0 = 100;
    qrb_y0 = 200;
    qrb_x1 = 300;
    qrb_y1 = 230;
    check({
        {"button", 100, 200, 40},
        {"button corner", 300, 230, 40},
        {"outside", 301, 230, 0},
        {"rail", layout.rail_x0 + 5, layout.T + 20, 0},
    });
    qr_big = 1;
    EXPECT_EQ(hover_at(150, 210), 0) << "the big code has no button";
    qr_big = 0;
    // Equal left and right edges mean no button. Since corners are inclusive, a plain range test
    // would still accept x = 100 here.
    qrb_x1 = qrb_x0;
    EXPECT_EQ(hover_at(100, 200), 0) << "no button drawn";
}

TEST_F(HoverTest, DialogWidgets)
{
    // Each kind of widget has its own block of ids: 100 + button, 200 + cycle, 300 + drop-down
    // item, 400 + tab, 500 + picker row. Tab 1 is the current one, so it gives 0 although its
    // rectangle is set.
    dialogs.dlg = 1;   // Settings
    dialog.set_tab = 1;
    dialog.tab_rects[0] = {100, 50, 150, 70};
    dialog.tab_rects[1] = {160, 50, 210, 70};
    dialog.dlg_btn[0] = {100, 400, 180, 430};
    dialog.dlg_btn[2] = {200, 400, 280, 430};
    dialog.dlg_nbtn = 3;
    dialog.cyc_rects[5] = {100, 100, 300, 120};
    check({
        {"tab 0", 120, 60, 400},
        {"current tab", 170, 60, 0},
        {"button 0", 100, 400, 100},
        {"button 2", 280, 430, 102},
        {"cycle 5", 200, 110, 205},
        {"rail under a dialog", layout.rail_x0 + 5, layout.T + 20, 0},
    });
    // An open drop-down list takes every point.
    dialog.dd_id = 5;
    dialog.dd_x0 = 100;
    dialog.dd_x1 = 300;
    dialog.dd_y0 = 120;
    dialog.dd_y1 = 200;
    // Three items of 20 pixels fill only 60 of the list's 80 rows, so y = 197 is inside the list's
    // box but past item 2.
    dialog.dd_ih = 20;
    dialog.dd_n = 3;
    check({
        {"item 0", 150, 123, 300},
        {"item 2", 150, 170, 302},
        {"past the items", 150, 197, 0},
        {"button under the list", 100, 400, 0},
    });

    dialogs.dlg = 10;   // a picker
    dialog.dd_id = -1;
    // A picker row is (y - nc_list_y) / nc_row_h: 249 gives 149 / 30 = 4, the last of five, and
    // 250 gives 5, past them. Rows start 10 pixels inside dx0, at 60. cyc_rects[5] is still set
    // from above, yet its point now gives row 0.
    nc_row_h = 30;
    nc_list_y = 100;
    pick_nvis = 5;
    dialog.dx0 = 50;
    dialog.dx1 = 400;
    check({
        {"row 0", 60, 100, 500},
        {"row 4", 60, 249, 504},
        {"below the rows", 60, 250, 0},
        {"left margin", 59, 120, 0},
        {"right margin", 388, 120, 0},
        {"cycle only in Settings", 200, 110, 500},
    });
    // A non-zero pk_th means a scroll bar is shown at pk_x0. Rows then stop 6 pixels short of it:
    // 350 - 6 = 344 misses, 343 hits.
    pk_th = 20;
    pk_x0 = 350;
    EXPECT_EQ(hover_at(344, 120), 0) << "the scroll bar narrows the rows";
    EXPECT_EQ(hover_at(343, 120), 500);

    dialogs.dlg = 4;
    dialog.dlg_nbtn = 11;   // at most ten buttons count
    dialog.dlg_btn[9] = {500, 500, 520, 520};
    EXPECT_EQ(hover_at(510, 510), 109);
}

TEST_F(HoverTest, MoveRedrawsAndShowsTheRailTooltip)
{
    hover_move(layout.rail_x0 + 5, layout.T + 20);
    EXPECT_EQ(pointer.hov_id, 1);
    // The tooltip's face in slot 17 right of the rail, its border in slot 5.
    const int y0 = layout.T + 25 - (fonts.sh + 10) / 2;
    // y0 is the top of a box fonts.sh + 10 rows high, centred on T + 25: with sh = 8, 18 rows from
    // T + 16. Both points lie past the rail, over the list.
    EXPECT_EQ(at(layout.lx0 + 6, y0 + 1), shown(17));
    EXPECT_EQ(at(layout.lx0 + 3, y0 + 4), shown(5));

    hover_move(layout.lx0 + 100, layout.ll_y0 + 5);
    EXPECT_EQ(pointer.hov_id, 0);

    session.app = 3;
    hover_move(layout.rail_x0 + 5, layout.T + 20);
    EXPECT_EQ(pointer.hov_id, 0) << "the pairing screen has no rail";
}

TEST_F(HoverTest, HeaderButtonsLightUpWithoutLosingClipRegions)
{
    char jid[] = "48600000001@s.whatsapp.net";
    chat_rec open_one{};
    open_one.jid = jid;
    conv.cur = &open_one;
    geometry();
    draw_all();
    ASSERT_NE(conv.hdr_btn_x[0], 0);
    const int mid = (layout.T + layout.ch_y1) / 2;
    // Over the search button, then the menu button, then off both, many
    // times: each change redraws the header once and frees its region.
    for (int round = 0; round < 20; ++round) {
        // The pointer goes 9 pixels right of the button's x; the colour is read 13 back from
        // there, 4 pixels left of x, where the background is slot 30 when marked and slot 1 when
        // not.
        hover_move(conv.hdr_btn_x[1] + 9, mid);
        ASSERT_EQ(pointer.hov_id, 21);
        EXPECT_EQ(at(conv.hdr_btn_x[1] + 9 - 13, mid), shown(30)) << "search button marked";
        hover_move(conv.hdr_btn_x[0] + 9, mid);
        ASSERT_EQ(pointer.hov_id, 20);
        EXPECT_EQ(at(conv.hdr_btn_x[1] + 9 - 13, mid), shown(1)) << "search mark gone";
        EXPECT_EQ(at(conv.hdr_btn_x[0] + 9 - 13, mid), shown(30)) << "menu button marked";
        hover_move(layout.cx0 + 100, mid);
        ASSERT_EQ(pointer.hov_id, 0);
    }
    // No clip region is left installed and drawing goes to canvas.wrp again. The leak check adds
    // what these pointers cannot show: regions taken out but never freed.
    EXPECT_EQ(canvas.creg, nullptr);
    EXPECT_EQ(canvas.rp, canvas.wrp);
    EXPECT_FALSE(testkit::leaks_now()) << "a clip region became unreachable";
    conv.cur = nullptr;
}

TEST_F(HoverTest, TooltipStaysWhenThePointerComesStraightFromTheList)
{
    // Moving from a chat row, or from a chip, straight onto a rail button
    // redraws the list (the row or chip loses its shade) and still leaves
    // the tooltip on top of it.
    for (int i = 0; i < 3; ++i) {
        split_line l(chat_fields("4860000000" + std::to_string(i) + "@s.whatsapp.net", 1'700'000'000 - i));
        ASSERT_NE(chat_update(l.get()), nullptr);
    }
    session.chats_loaded = 1;
    geometry();
    draw_all();
    const int y0 = layout.T + 25 - (fonts.sh + 10) / 2;
    // Built after draw_all, because chip_x[1] is 0 until the chips have been drawn and the table
    // copies its value.
    const struct {
        const char* from;
        int x, y;
    } starts[] = {
        {"a chat row", layout.lx0 + 100, layout.ll_y0 + layout.ROWH + layout.ROWH / 2},
        {"a filter chip", list_view.chip_x[1] + 3, layout.lc_y0 + 3},
        {"empty list space", layout.lx0 + 100, layout.B - 60},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.from);
        // This move puts the pointer on the list, and the next goes to the rail with no stop
        // between, so clearing the shade and showing the tooltip fall into one change.
        hover_move(s.x, s.y);
        hover_move(layout.rail_x0 + 5, layout.T + 20);
        ASSERT_EQ(pointer.hov_id, 1);
        EXPECT_EQ(list_view.hover_row, -1);
        EXPECT_EQ(at(layout.lx0 + 6, y0 + 1), shown(17)) << "tooltip face";
        EXPECT_EQ(at(layout.lx0 + 3, y0 + 4), shown(5)) << "tooltip border";
    }
}

TEST_F(HoverTest, MessageUnderThePointer)
{
    chat_rec open_one{};
    conv.cur = &open_one;
    msg_rec a{}, b{};
    // A change of hov_msg redraws the messages, which records the hits
    // again from what it draws; the table is set up anew before each move.
    const auto table = [&] {
        // b lies wholly inside a, so the three moves try a point in both, one in a alone and one
        // in neither.
        pointer.nhits = 0;
        hit_add(&a, layout.cx0 + 10, layout.cm_y0 + 10, layout.cx0 + 200, layout.cm_y0 + 60, 0);
        hit_add(&b, layout.cx0 + 20, layout.cm_y0 + 20, layout.cx0 + 60, layout.cm_y0 + 40, 6);
    };
    table();
    hover_move(layout.cx0 + 30, layout.cm_y0 + 30);
    EXPECT_EQ(pointer.hov_msg, &b) << "kind 6 comes first";
    table();
    hover_move(layout.cx0 + 100, layout.cm_y0 + 30);
    EXPECT_EQ(pointer.hov_msg, &a);
    table();
    hover_move(layout.cx0 + 300, layout.cm_y0 + 30);
    EXPECT_EQ(pointer.hov_msg, nullptr);
}

TEST_F(HoverTest, HitTableLastAddedWinsAndHoldsNinetySix)
{
    pointer.nhits = 0;
    // Only the addresses matter, as identities to compare; the values are never read.
    int objs[100];
    hit_add(&objs[0], 0, 0, 100, 100, 1);
    hit_add(&objs[1], 50, 50, 150, 150, 1);
    hit_add(&objs[2], 50, 50, 150, 150, 2);
    EXPECT_EQ(hit_at(60, 60, 1)->obj, &objs[1]);
    EXPECT_EQ(hit_at(10, 10, 1)->obj, &objs[0]);
    EXPECT_EQ(hit_at(60, 60, 2)->obj, &objs[2]);
    EXPECT_EQ(hit_at(150, 150, 1)->obj, &objs[1]) << "corners are inclusive";
    EXPECT_EQ(hit_at(151, 150, 1), nullptr);
    EXPECT_EQ(hit_at(60, 60, 3), nullptr);
    // Three entries are already held, so 93 of these 97 fit: objs[3] to objs[95]. The last four
    // are dropped without displacing older ones, which leaves objs[95] as the newest.
    for (int i = 3; i < 100; ++i) hit_add(&objs[i], 0, 0, 10, 10, 7);
    EXPECT_EQ(pointer.nhits, 96);
    EXPECT_EQ(hit_at(5, 5, 7)->obj, &objs[95]);
}

} // namespace
} // namespace wintest
