// The main loop on a clock the test moves: connecting and its retry, the
// link's keepalive and watchdog, the once-a-second work, redraw bits served
// once per pass, the wait's time-outs, and what dropped files are sent as.
#include "app_fixture.h"
#include "engine/state.h"
#include "gui/model/model.h"

#include "gui/draw/pens.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/menus/menus.h"
#include "gui/model/model_fixture.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/status/status.h"
#include "gui/window/window.h"

namespace {

// Marks a pixel of the line between the chat list and the conversation with
// the text pen; a redraw of the whole window draws that line again.
int mx()
{
    return layout.lx1 + 1;
}
int my()
{
    return layout.T + 10;
}
void mark()
{
    SetAPen(canvas.win->RPort, ULONG(pen[4]));
    WritePixel(canvas.win->RPort, mx(), my());
}
bool marked()
{
    return ReadPixel(canvas.win->RPort, mx(), my()) == pen[4];
}

} // namespace

TEST_F(AppTest, ConnectsOnTheFirstPassUnlessSettingsOrUpdateAreOpen)
{
    ASSERT_EQ(start(), -1);
    for (int32_t d : {1, 8}) {
        dialogs.dlg = d;
        passes(2);
        EXPECT_EQ(session.app, app_unlinked) << "dialog " << d;
        EXPECT_FALSE(link_up());
    }
    dialogs.dlg = 0;
    pass();
    EXPECT_EQ(session.app, app_hello);
    EXPECT_EQ(session.last_rx, app_test::fake_now);
    EXPECT_EQ(session.gui_last_ping, app_test::fake_now);
}

TEST_F(AppTest, KeepaliveAndWatchdogOnTheClock)
{
    ASSERT_EQ(start(), -1);
    passes(3);
    ASSERT_EQ(session.app, app_running);
    const int64_t t0 = app_test::fake_now;

    // 59 s is not yet more than 59: no PING. At 60 s it goes out, and the
    // engine's PONG refreshes last_rx in the next pass.
    app_test::fake_now = t0 + 59;
    pass();
    EXPECT_EQ(session.gui_last_ping, t0);
    app_test::fake_now = t0 + 60;
    pass();
    EXPECT_EQ(session.gui_last_ping, t0 + 60);
    pass();
    EXPECT_EQ(session.last_rx, t0 + 60);

    // No line for more than 180 s: the link is closed, and the next connect
    // comes 5 s later. The offline engine would report each of its own
    // reconnect attempts, so its next attempt is put out of reach to make it
    // as silent as a stuck engine.
    reconnect_at = INT64_MAX;
    const int64_t t1 = t0 + 60 + 181;
    app_test::fake_now = t1;
    pass();
    EXPECT_FALSE(link_up());
    EXPECT_EQ(session.app, app_unlinked);
    EXPECT_STREQ(session.zt_state, "");
    EXPECT_EQ(session.next_retry, t1 + 5);
    app_test::fake_now = t1 + 4;
    pass();
    EXPECT_EQ(session.app, app_unlinked);
    app_test::fake_now = t1 + 5;
    pass();
    EXPECT_EQ(session.app, app_hello);
    EXPECT_TRUE(link_up());
}

TEST_F(AppTest, OnDisconnectRetriesFiveSecondsLater)
{
    ASSERT_EQ(start(), -1);
    pass();
    link_close();
    on_disconnect();
    EXPECT_EQ(session.app, app_unlinked);
    EXPECT_EQ(session.next_retry, app_test::fake_now + 5);
    pass();
    EXPECT_FALSE(link_up());
    app_test::fake_now += 5;
    pass();
    EXPECT_TRUE(link_up());
}

TEST_F(AppTest, RedrawBitsAreServedOncePerPass)
{
    ASSERT_EQ(start(), -1);
    passes(3);
    mark();
    session.dirty = dirty_all | dirty_title;
    pass();
    EXPECT_FALSE(marked()) << "the whole window was drawn";
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_STREQ(canvas.win->Title, title);

    mark();
    pass();
    EXPECT_TRUE(marked()) << "nothing was asked for, nothing drawn";

    // While a dialog is open only the whole window and the title are served;
    // the pane bits are taken all the same.
    dialogs.dlg = 4;
    session.dirty = dirty_list | dirty_rail | dirty_conv;
    pass();
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_TRUE(marked());
    dialogs.dlg = 0;

    // Without a window the bits are dropped.
    pr.iconify = 1;
    window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
    pass();
    ASSERT_EQ(canvas.win, nullptr);
    session.dirty = dirty_all;
    pass();
    EXPECT_EQ(session.dirty, 0u);
}

// What the window's presentation looks at: the rows the pass drew. A pass
// with nothing to draw leaves none; a whole-window redraw leaves them all.
TEST_F(AppTest, APassThatDrawsNothingLeavesNoRowToLookAt)
{
    ASSERT_EQ(start(), -1);
    passes(3);
    BitMap* bm = canvas.win->RPort->BitMap;
    LONG top = 0, bottom = 0;
    bitmap_take_touched(bm, top, bottom);
    passes(2);
    EXPECT_FALSE(bitmap_take_touched(bm, top, bottom)) << "rows " << top << ".." << bottom;
    session.dirty = dirty_all;
    pass();
    ASSERT_TRUE(bitmap_take_touched(bm, top, bottom));
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, canvas.win->Height - 1);
    pass();
    EXPECT_FALSE(bitmap_take_touched(bm, top, bottom));
}

TEST_F(AppTest, OnceASecondWorkRunsOnANewSecondOnly)
{
    ASSERT_EQ(start(), -1);
    pass();
    const int64_t t0 = app_test::fake_now;

    // A flash that ends now is not looked at again within the same second.
    std::snprintf(activity.flash_id, sizeof activity.flash_id, "m1");
    activity.flash_until = t0;
    pass();
    EXPECT_STREQ(activity.flash_id, "m1");
    app_test::fake_now = t0 + 1;
    pass();
    EXPECT_STREQ(activity.flash_id, "");

    // A ringing call rings every 2 s and, when its time is over, ends and
    // closes the incoming-call dialog.
    std::snprintf(activity.call_id, sizeof activity.call_id, "call1");
    activity.call_until = t0 + 6;
    activity.call_ring = 0;
    dialogs.dlg = 13;
    app_test::fake_now = t0 + 2;
    pass();
    EXPECT_EQ(activity.call_ring, t0 + 2);
    app_test::fake_now = t0 + 3;
    pass();
    EXPECT_EQ(activity.call_ring, t0 + 2);
    app_test::fake_now = t0 + 4;
    pass();
    EXPECT_EQ(activity.call_ring, t0 + 4);
    EXPECT_EQ(dialogs.dlg, 13);
    app_test::fake_now = t0 + 6;
    pass();
    EXPECT_STREQ(activity.call_id, "");
    EXPECT_EQ(dialogs.dlg, 0);

    // The voice note is over when the sound is no longer busy.
    static msg_rec note{};
    activity.playing_msg = &note;
    app_test::fake_now = t0 + 7;
    pass();
    EXPECT_EQ(activity.playing_msg, nullptr);
}

TEST(AppLoop, WaitTimeOuts)
{
    loop_reset();
    dialogs.dlg = 0;
    static msg_rec note{};
    struct {
        int32_t dialog, recording, mic;
        msg_rec* playing;
        long ms;
    } cases[] = {
        {0, 0, 0, nullptr, 1000}, {9, 1, 0, &note, 30}, {0, 1, 0, &note, 150},
        {0, 0, 1, nullptr, 150},  {0, 0, 0, &note, 250}, {4, 0, 0, nullptr, 1000},
    };
    for (const auto& c : cases) {
        dialogs.dlg = c.dialog;
        activity.rec_on = c.recording;
        activity.mic_test = c.mic;
        activity.playing_msg = c.playing;
        EXPECT_EQ(loop_timeout(), c.ms) << c.dialog << c.recording << c.mic;
    }
    loop_reset();
    dialogs.dlg = 0;
}

TEST(AppLoop, DroppedFilesAsPhotosOrDocuments)
{
    testkit::temp_tree tree;
    struct {
        const char* name;
        std::string head;
        int photo;
    } cases[] = {
        {"a.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(8, 'x'), 1},
        {"a.png", std::string("\x89PNG\r\n\x1a\n") + std::string(4, 0), 1},
        {"a.gif", "GIF89a" + std::string(6, 0), 1},
        {"a.iff", std::string("FORM\0\0\0\x10ILBM", 12), 1},
        {"b.iff", std::string("FORM\0\0\0\x10" "8SVX", 12), 0},
        {"a.zip", std::string("PK\x03\x04") + std::string(8, 0), 0},
        {"short.jpg", "\xFF\xD8\xFF", 0},
    };
    for (const auto& c : cases) {
        testkit::write_file(tree.path() + "/" + c.name, c.head);
        EXPECT_EQ(dropped_is_photo((tree.path() + "/" + c.name).c_str()), c.photo) << c.name;
    }
    EXPECT_EQ(dropped_is_photo((tree.path() + "/missing").c_str()), 0);
}

TEST_F(AppTest, ListSearchWaitsUntilTheEngineIsReady)
{
    ASSERT_EQ(start(), -1);
    session.search_due = app_test::fake_now;
    pass();
    ASSERT_EQ(session.app, app_hello);
    EXPECT_EQ(session.search_due, app_test::fake_now) << "still due while the engine has not reported its state";
    passes(2);
    ASSERT_EQ(session.app, app_running);
    EXPECT_EQ(session.search_due, 0);
}

TEST_F(AppTest, WindowInputReachesThePanesThroughTheMouseHandling)
{
    ASSERT_EQ(start(), -1);
    passes(3);
    ASSERT_EQ(session.app, app_running);
    pass();

    // A press and release in the chat list's search field focuses it.
    window_post(canvas.win, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, WORD(layout.lx0 + 100), WORD((layout.ls_y0 + layout.ls_y1) / 2));
    window_post(canvas.win, IDCMP_MOUSEBUTTONS, SELECTUP, 0, WORD(layout.lx0 + 100), WORD((layout.ls_y0 + layout.ls_y1) / 2));
    pass();
    EXPECT_EQ(editor.focus, &editor.ed_search);

    // The split handle is dragged by press, moves and release.
    const int32_t width = layout.lx1 - layout.lx0 + 1, y = (layout.T + layout.B) / 2;
    window_post(canvas.win, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, WORD(layout.lx1 + 2), WORD(y));
    window_post(canvas.win, IDCMP_MOUSEMOVE, 0, 0, WORD(layout.lx1 + 40), WORD(y));
    window_post(canvas.win, IDCMP_MOUSEBUTTONS, SELECTUP, 0, WORD(layout.lx1 + 40), WORD(y));
    pass();
    EXPECT_EQ(pointer.drag_split, 0);
    EXPECT_EQ(layout.lx1 - layout.lx0 + 1, width + 40);
    EXPECT_EQ(pr.listw, width + 40);
}

TEST_F(AppTest, StartUpPointsTheHooksAtTheirOwners)
{
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(hook_open_chat, &open_chat);
    EXPECT_EQ(hook_draw_messages_only, &draw_messages_only);
    EXPECT_EQ(hook_conv_total, &conv_total);
    EXPECT_EQ(hook_try_jump, &try_jump);
    EXPECT_EQ(hook_draw_all, &draw_all);
    EXPECT_EQ(hook_popup_show, &popup_show);

    // Copying reads the focused field's selection through the editor view.
    ASSERT_NE(ed_sel_view, nullptr);
    ed_set(&editor.ed_search, "abcdef");
    editor.ed_search.sel_on = 1;
    editor.ed_search.sel_anchor = 1;
    editor.ed_search.cursor = 4;
    ed_view v{};
    ASSERT_EQ(ed_sel_view(&editor.ed_search, &v), 1);
    EXPECT_STREQ(v.text, "abcdef");
    EXPECT_EQ(v.len, 6);
    EXPECT_EQ(v.anchor, 1);
    EXPECT_EQ(v.cursor, 4);
    EXPECT_EQ(v.sel_on, 1);
    ed_set(&editor.ed_search, "");
}

TEST_F(AppTest, ActivatingTheWindowReadsTheOpenChat)
{
    ASSERT_EQ(start(), -1);
    passes(3);
    ASSERT_EQ(session.app, app_running);
    split_line l(chat_fields("48600000002@s.whatsapp.net", 1'699'000'000, 0, "Ala"));
    chat_rec* c = chat_update(l.get());
    ASSERT_NE(c, nullptr);
    c->unread = 3;
    conv.cur = c;
    window_post(canvas.win, IDCMP_INACTIVEWINDOW, 0, 0, 0, 0);
    pass();
    EXPECT_EQ(session.win_active, 0);
    EXPECT_EQ(c->unread, 3);
    window_post(canvas.win, IDCMP_ACTIVEWINDOW, 0, 0, 0, 0);
    pass();
    EXPECT_EQ(session.win_active, 1);
    EXPECT_EQ(c->unread, 0);
    conv.cur = nullptr;
}

TEST_F(AppTest, StaleTypingStatusAndHistoryProgressGoAway)
{
    ASSERT_EQ(start(), -1);
    pass();
    const int64_t t0 = app_test::fake_now;
    auto f = chat_fields("48111@s.whatsapp.net", 1'699'000'000, 0, "Ala");
    split_line l(f);
    chat_rec* c = chat_update(l.get());
    c->typing = 1;
    c->typing_until = t0 + 2;
    set_status("%s", "Sent");
    status_bar.hist_pct = 40;
    status_bar.hist_last = t0;

    app_test::fake_now = t0 + 1;
    pass();
    EXPECT_EQ(c->typing, 1);
    EXPECT_STREQ(status_bar.status_line, "Sent");
    app_test::fake_now = t0 + 2;
    pass();
    EXPECT_EQ(c->typing, 0) << "its time came";
    app_test::fake_now = t0 + 6;
    pass();
    EXPECT_STREQ(status_bar.status_line, "") << "six seconds are over";
    app_test::fake_now = t0 + 15;
    pass();
    EXPECT_EQ(status_bar.hist_pct, 40) << "not yet more than 15 s";
    app_test::fake_now = t0 + 16;
    pass();
    EXPECT_EQ(status_bar.hist_pct, -1);
    EXPECT_EQ(status_bar.hist_k, 0);
    EXPECT_EQ(status_bar.hist_n, 0);
}
