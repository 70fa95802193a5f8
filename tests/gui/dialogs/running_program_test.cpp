// The dialogs inside the running program (the real engine behind the link,
// silent sound, a clock the test moves): Save with the link down connects
// again at once, and an open incoming-call dialog rings through the sound
// output until it is closed.
#include "../app/app_fixture.h"

#include <cstdio>

#include "gui/dialogs/dialogs.h"
#include "gui/lines/line_hooks.h"

TEST_F(AppTest, SettingsSaveWithTheLinkDownConnectsAgain)
{
    ASSERT_EQ(start(), -1);
    dialogs.dlg = 0;
    pass();
    ASSERT_TRUE(link_up());
    link_close();
    on_disconnect();
    ASSERT_FALSE(link_up());
    open_settings();
    passes(2);
    EXPECT_FALSE(link_up()) << "no automatic connect while Settings is open";
    dlg_submit();
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_TRUE(link_up());
    EXPECT_EQ(session.app, app_hello);
    EXPECT_EQ(session.next_retry, 0);
}

TEST_F(AppTest, IncomingCallRingsUntilClosed)
{
    ASSERT_EQ(start(), -1);
    pass();
    const int64_t t0 = app_test::fake_now;
    std::snprintf(call_chat, sizeof call_chat, "48600@s.whatsapp.net");
    std::snprintf(activity.call_id, sizeof activity.call_id, "CALL7");
    std::snprintf(call_creator, sizeof call_creator, "48600@s.whatsapp.net");
    activity.call_until = t0 + 45;
    activity.call_ring = 0;
    dialogs.dlg = dlg_id_call;
    draw_dialog();
    audio_null_reset();
    app_test::fake_now = t0 + 1;
    pass();
    EXPECT_GT(audio_null_writes(), 0) << "the ring is played";
    EXPECT_EQ(activity.call_ring, t0 + 1);

    // Close: no more rings and nothing sent.
    const dlg_rect close = dialog.dlg_btn[1];
    dialog_click((close.x0 + close.x1) / 2, (close.y0 + close.y1) / 2);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_STREQ(activity.call_id, "");
    app_test::fake_now = t0 + 4;
    pass();
    EXPECT_EQ(activity.call_ring, t0 + 1);
}
