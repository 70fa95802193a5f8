// The incoming-call dialog: Decline sends CALLREJECT, Close and Esc only stop
// the local ringing, and the ringing itself comes out of the sound output.
#include "dialog_fixture.h"

#include "gui/app/loop.h"
#include "gui/draw/fonts.h"
#include "gui/status/status.h"

using dlgtest::DialogTest;

namespace {

// Puts a made-up incoming call into the program's globals, so a test can open the dialog without
// an engine announcing one.
class CallTest : public DialogTest {
protected:
    // The call's fields are filled before show_dialog, which draws at once and records the
    // rectangles that click_button needs. The call runs out 45 seconds after the fixture's clock.
    void ring(bool video = false)
    {
        chat("48600@s.whatsapp.net", "Basia");
        std::snprintf(call_chat, sizeof call_chat, "48600@s.whatsapp.net");
        std::snprintf(activity.call_id, sizeof activity.call_id, "CALL42");
        std::snprintf(call_creator, sizeof call_creator, "48600@s.whatsapp.net");
        call_video = video ? 1 : 0;
        activity.call_until = clock_value + 45;
        activity.call_ring = 0;
        show_dialog(dlg_id_call);
    }
};

} // namespace

TEST_F(CallTest, DeclineRejectsTheCallAndSaysSo)
{
    ring();
    ASSERT_EQ(dialog.dlg_nbtn, 2);
    EXPECT_EQ(dialog.dlg_btn[0].x0, dialog.dx0 + 20);
    EXPECT_EQ(dialog.dlg_btn[0].x1, dialog.dx0 + 150);
    EXPECT_EQ(dialog.dlg_btn[1].x0, dialog.dx1 - 140);
    EXPECT_EQ(dialog.btn_pri[1], 1);
    look("call");
    click_button(0);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (inputtest::cmd{"CALLREJECT", "CALL42", "48600@s.whatsapp.net"}));
    EXPECT_STREQ(activity.call_id, "");
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_STREQ(status_bar.status_line, "Call declined");
}

TEST_F(CallTest, CloseEscAndOutsideStopRingingWithoutRejecting)
{
    // Pass 0 clicks Close, pass 1 cancels a video call as Esc does, and pass 2 clicks 5 pixels
    // past the lower right corner. Closing empties call_id, so ring() sets the call up again.
    for (int how = 0; how < 3; ++how) {
        ring(how == 1);
        if (how == 0) click_button(1);
        if (how == 1) dlg_cancel();
        if (how == 2) dialog_click(dialog.dx1 + 5, dialog.dy1 + 5);
        EXPECT_EQ(dialogs.dlg, 0) << how;
        EXPECT_STREQ(activity.call_id, "") << how;
    }
    // Other clicks inside the panel do nothing.
    ring();
    dialog_click(dialog.dx0 + 30, dialog.dy0 + 30);
    EXPECT_EQ(dialogs.dlg, dlg_id_call);
    EXPECT_STREQ(activity.call_id, "CALL42");
    // Nothing was taken earlier in this test, so a CALLREJECT from any of the passes above would
    // still be waiting here.
    const auto left = take();
    EXPECT_TRUE(left.empty()) << left.size() << " sent, the first " << (left.empty() ? "" : left[0][0] + " " + left[0][1]);
}

TEST_F(CallTest, DeclineWithTheLinkDownSendsNothingButCloses)
{
    ring();
    // The link drops only after the dialog is open, so the click itself meets the dead link.
    link_on = 0;
    click_button(0);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_STREQ(status_bar.status_line, "Call declined");
}

TEST_F(CallTest, TheRingComesOutOfTheSoundOutput)
{
    ring();
    // Zeroes the write count after the dialog is drawn, so that only snd_ring can raise it.
    audio_null_reset();
    snd_ring();
    EXPECT_GT(audio_null_writes(), 0);
}
