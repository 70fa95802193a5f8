// The status line, the stage and progress hooks and the upload box.
#include "gui/window/window_fixture.h"

#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "platform/clock.h"
#include "platform/intuition/intuition.h"

#include <string>

namespace wintest {
namespace {

// With the clock standing still, two amiga_now() calls in one test give the same second, so stored
// times can be compared for equality.
int64_t fixed_now() { return 1700000000; }

class StatusTest : public WindowTest {
protected:
    // The window needs the base fixture's set-up first. State 4 of `session.app` is one in which
    // the upload box may be drawn; NoBoxOverADialogOrThePairingScreen uses 3 to block it.
    void SetUp() override
    {
        WindowTest::SetUp();
        clock_set_now(fixed_now);
        open(800, 600);
        session.app = 4;
    }
    // Removes the clock hook, so that the fixed time does not leak into tests of other fixtures.
    void TearDown() override
    {
        clock_set_now(nullptr);
        WindowTest::TearDown();
    }

    // Fills the message area with a slot, as a redraw of the messages would.
    void paint_messages(int slot)
    {
        // Painting over an earlier box is what makes box_shown() tell whether the last call drew
        // the box again.
        SetAPen(canvas.win->RPort, static_cast<ULONG>(pen[slot]) & 0xFF);
        RectFill(canvas.win->RPort, layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
    }
    // Whether the upload box's face (slot 1) shows in the message area.
    bool box_shown() { return at(layout.cx0 + 40, layout.cm_y1 - fonts.sh - 22 - 3) == shown(1); }
};

TEST_F(StatusTest, StatusTextLivesSixSeconds)
{
    set_status("%s %d", "Saved", 3);
    EXPECT_STREQ(status_bar.status_line, "Saved 3");
    EXPECT_EQ(status_bar.status_until, amiga_now() + 6);
    // A text of 300 characters is cut to its first 159, not refused.
    const std::string longer(300, 'x');
    set_status("%s", longer.c_str());
    EXPECT_EQ(std::string(status_bar.status_line), longer.substr(0, 159));
}

TEST_F(StatusTest, StageNumbers)
{
    // The match is case-sensitive: "TLS..." is step 3 but "tls..." is 0. An unknown or empty stage
    // also gives 0, yet its text is still stored.
    const struct {
        const char* text;
        int step;
    } cases[] = {
        {"DNS: web.whatsapp.com", 1}, {"TCP...", 2}, {"TLS...", 3}, {"tls...", 0},
        {"WebSocket", 4},             {"Noise XX", 5}, {"Logowanie", 0}, {"", 0},
    };
    pr.lang = 0;
    for (const auto& c : cases) {
        sa_stage_cb(c.text);
        EXPECT_EQ(status_bar.sa_step, c.step) << c.text;
        EXPECT_STREQ(status_bar.sa_stage, c.text);
    }
    const std::string longer(200, 'y');
    sa_stage_cb(longer.c_str());
    EXPECT_EQ(std::string(status_bar.sa_stage), longer.substr(0, 79));
}

TEST_F(StatusTest, HistorySync)
{
    sa_progress_cb(1, 40, 100);
    EXPECT_EQ(status_bar.hist_pct, 40);
    EXPECT_EQ(status_bar.hist_last, amiga_now());
    // Kind 1 carries a percentage. A total of zero marks the end, which sets the percentage to -1
    // and clears the count.
    sa_progress_cb(1, 0, 0);
    EXPECT_EQ(status_bar.hist_pct, -1) << "the sync ended";
    EXPECT_EQ(status_bar.hist_k, 0);
    // Kind 2 carries counts. After the end mark they move the percentage from -1 to 0, but a
    // percentage already shown, such as 55, stays.
    sa_progress_cb(2, 120, 800);
    EXPECT_EQ(status_bar.hist_pct, 0);
    EXPECT_EQ(status_bar.hist_k, 120);
    EXPECT_EQ(status_bar.hist_n, 800);
    sa_progress_cb(1, 55, 100);
    sa_progress_cb(2, 130, 800);
    EXPECT_EQ(status_bar.hist_pct, 55) << "counts leave a shown percentage alone";
    // The clock is fixed, so `hist_last` already equals the present time; without the zero a
    // missing update would go unnoticed. Even the unknown kind 9 has to renew it.
    status_bar.hist_last = 0;
    sa_progress_cb(9, 1, 1);
    EXPECT_EQ(status_bar.hist_last, amiga_now());
}

TEST_F(StatusTest, ViewerLoading)
{
    sa_progress_cb(4, 300, 900);
    EXPECT_EQ(status_bar.vload_kind, 4);
    EXPECT_EQ(status_bar.vload_cur, 300);
    EXPECT_EQ(status_bar.vload_tot, 900);
}

TEST_F(StatusTest, UploadBoxInTwoPercentSteps)
{
    chat_rec open_one{};
    conv.cur = &open_one;
    paint_messages(8);
    // A step is two percent, rounded down: 1,000 of 100,000 is 1 % and step 0, 1,500 is still step
    // 0, and 2,000 is step 1.
    sa_progress_cb(5, 1000, 100000);
    EXPECT_EQ(status_bar.up_last, 0);
    EXPECT_EQ(status_bar.up_cur, 1000);
    EXPECT_TRUE(box_shown());
    // 1,500 is the same step: nothing is drawn again.
    paint_messages(8);
    sa_progress_cb(5, 1500, 100000);
    EXPECT_EQ(status_bar.up_cur, 1500);
    EXPECT_FALSE(box_shown());
    sa_progress_cb(5, 2000, 100000);
    EXPECT_EQ(status_bar.up_last, 1);
    EXPECT_TRUE(box_shown());
    // The bar's fill (slot 6) grows with the bytes sent.
    sa_progress_cb(5, 60000, 100000);
    // The bar starts 32 pixels from the left edge and is `w` wide at 100 %. With w = 500 the fill
    // at 60 % ends 300 pixels in, so the samples lie 2 pixels before that end and 4 past it.
    const int ye = layout.cm_y1 - 6, w = layout.cx1 - layout.cx0 - 74;
    EXPECT_EQ(at(layout.cx0 + 32 + w * 60 / 100 - 2, ye - 8), shown(6));
    EXPECT_NE(at(layout.cx0 + 32 + w * 60 / 100 + 4, ye - 8), shown(6));
}

TEST_F(StatusTest, EmptyUploadShowsNoBox)
{
    chat_rec open_one{};
    conv.cur = &open_one;
    paint_messages(8);
    // Without a total there is no percentage to work out, so the step stays at -1.
    sa_progress_cb(5, 0, 0);
    EXPECT_EQ(status_bar.up_last, -1);
    EXPECT_EQ(status_bar.up_tot, 0);
    EXPECT_FALSE(box_shown());
}

TEST_F(StatusTest, NoBoxOverADialogOrThePairingScreen)
{
    chat_rec open_one{};
    conv.cur = &open_one;
    for (int blocker = 0; blocker < 2; ++blocker) {
        paint_messages(8);
        // Both rounds send the same progress. Without this reset the second would find step 25
        // already stored and could skip drawing for that reason, not because of the blocker.
        status_bar.up_last = -1;
        dialogs.dlg = blocker == 0;
        session.app = blocker == 1 ? 3 : 4;
        sa_progress_cb(5, 5000, 10000);
        EXPECT_FALSE(box_shown()) << "blocker " << blocker;
        // The step is kept up to date even when nothing is drawn: 5,000 of 10,000 is 50 %, step
        // 25.
        EXPECT_EQ(status_bar.up_last, 25);
    }
}

TEST_F(StatusTest, VoiceNoteProgress)
{
    pr.lang = 1;
    // Decoding treats a missing total as finished, 100 %, whereas encoding below treats it as 0 %.
    sa_progress_cb(6, 30, 0);
    EXPECT_STREQ(status_bar.status_line, "Decoding voice message... 100%");
    sa_progress_cb(6, 30, 100);
    EXPECT_STREQ(status_bar.status_line, "Decoding voice message... 30%");

    // The line changes when the tens of the percentage change: 5, 10 and 35 rewrite it, 9 and 19
    // do not. Starting from -10 makes the first tick count as a change.
    status_bar.enc_last = -10;
    const struct {
        long done;
        const char* shown;
    } steps[] = {{5, "Encoding voice message... 5%"}, {9, "Encoding voice message... 5%"},
                 {10, "Encoding voice message... 10%"}, {19, "Encoding voice message... 10%"},
                 {35, "Encoding voice message... 35%"}};
    for (const auto& s : steps) {
        enc_tick(s.done, 100);
        EXPECT_STREQ(status_bar.status_line, s.shown) << s.done;
    }
    // Clearing the line makes sure that the text compared below was written by this call.
    status_bar.status_line[0] = 0;
    status_bar.enc_last = -10;
    enc_tick(5, 0);
    EXPECT_STREQ(status_bar.status_line, "Encoding voice message... 0%") << "no total counts as 0 %";
}

} // namespace
} // namespace wintest
