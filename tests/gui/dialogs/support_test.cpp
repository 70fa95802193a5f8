// The support box: its two QR codes read back by an outside decoder, the
// sizes it takes on small windows, and the ball's timing and motion.
#include "dialog_fixture.h"

#include "gui/draw/fonts.h"
#include "gui/window/window.h"

using dlgtest::DialogTest;

namespace {

int64_t now_ms = 0;
int64_t fake_ms() { return now_ms; }

class SupportTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        ball_clock = fake_ms;
        now_ms = 10 * 3600 * 1000;
        bl_vx = 0;
        bl_r = 0;
        bl_rot = 0;   // the ball keeps its turn between openings
    }
    void TearDown() override
    {
        bl_vx = 0;
        DialogTest::TearDown();
    }
    // What zbarimg reads from the window, one code a line.
    std::string scan()
    {
        const std::string path = png("support.png");
        int status = 0;
        return testkit::run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null | sort", &status);
    }
};

} // namespace

TEST_F(SupportTest, BothCodesReadBackAndTheBallSitsOnTheFloor)
{
    show_dialog(dlg_id_support);
    look("support");
    EXPECT_EQ(scan(), "https://zeltrani.example.org/coffee\nhttps://zeltrani.example.org/support\n");
    ASSERT_GT(bl_x1, bl_x0);
    EXPECT_EQ(bl_x0, dialog.dx0 + 20);
    EXPECT_EQ(bl_x1, dialog.dx1 - 20);
    EXPECT_EQ(bl_y1, dialog.dy1 - fonts.fh - 40);
    EXPECT_EQ(bl_y0, bl_y1 - std::max(80, 4 * fonts.fh) - 80);
    EXPECT_EQ(bl_r, 3 * (bl_y1 - bl_y0) > 139 ? 3 * (bl_y1 - bl_y0) / 10 : 14);
    // The ball's middle is checkered (slot 18 or 20), its corner area is slot 0.
    const int cx = int(bl_x >> 8), cy = int(bl_y >> 8);
    const uint32_t mid = at(cx, cy);
    EXPECT_TRUE(mid == shown(18) || mid == shown(20));
    EXPECT_EQ(at(bl_x1 - 3, bl_y0 + 3), shown(0));
    // Both colours show on the ball.
    int red = 0, white = 0;
    for (int x = cx - bl_r + 2; x < cx + bl_r - 2; ++x) {
        red += at(x, cy - bl_r / 2) == shown(18);
        white += at(x, cy - bl_r / 2) == shown(20);
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(white, 0);
    // The button closes it.
    click_button(0);
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(SupportTest, SmallWindowsShrinkTheCodesAndDropTheBall)
{
    close_window();
    open(540, 700);
    show_dialog(dlg_id_support);
    const int q = ((layout.R - layout.L) - 160) / 2;
    EXPECT_EQ(dialog.dx1 - dialog.dx0 + 1, std::min(2 * q + 150, layout.R - layout.L - 20));
    EXPECT_GT(bl_x1, 0);

    close_window();
    open(800, 330);
    show_dialog(dlg_id_support);
    EXPECT_EQ(bl_x1, 0) << "no room for the ball";
    look("support-low");
    // Still readable when shrunk.
    EXPECT_EQ(scan(), "https://zeltrani.example.org/coffee\nhttps://zeltrani.example.org/support\n");
}

TEST_F(SupportTest, BallStepsByTheTimePassed)
{
    show_dialog(dlg_id_support);
    ASSERT_GT(bl_x1, 0);
    const int64_t x0 = bl_x;
    // The first call only starts the timing.
    ball_step();
    EXPECT_EQ(bl_x, x0);
    EXPECT_EQ(bl_last, now_ms);
    // Less than 30 ms: nothing moves and the time accumulates.
    now_ms += 29;
    ball_step();
    EXPECT_EQ(bl_x, x0);
    now_ms += 1;
    ball_step();
    EXPECT_EQ(bl_x, x0 + 768);
    EXPECT_EQ(bl_rot, 2);
    // A long pause moves 5 steps only.
    now_ms += 5000;
    ball_step();
    EXPECT_EQ(bl_x, x0 + 6 * 768);
    EXPECT_EQ(bl_rot, 12);
    // It never leaves its area, and rolling left never makes the turn negative.
    for (int i = 0; i < 400; ++i) {
        now_ms += 150;
        ball_step();
        const int64_t cx = bl_x >> 8, cy = bl_y >> 8;
        ASSERT_GE(cx - bl_r, bl_x0) << i;
        ASSERT_LE(cx + bl_r, bl_x1) << i;
        ASSERT_GE(cy - bl_r, bl_y0) << i;
        ASSERT_LE(cy + bl_r, bl_y1) << i;
        ASSERT_GE(bl_rot, 0);
    }
    look("support-ball");
    bl_vx = -768;
    bl_rot = 0;
    now_ms += 30;
    ball_step();
    EXPECT_EQ(bl_rot, 1048576 - 2);
    // Midnight: the next call only takes the new time.
    const int64_t x1 = bl_x;
    now_ms = 15;
    ball_step();
    EXPECT_EQ(bl_x, x1);
    EXPECT_EQ(bl_last, 15);
    now_ms = 45;
    ball_step();
    EXPECT_NE(bl_x, x1);
    // A closed box does nothing.
    dialogs.dlg = 0;
    const int64_t x2 = bl_x;
    now_ms += 300;
    ball_step();
    EXPECT_EQ(bl_x, x2);
}

TEST_F(SupportTest, TheBallKeepsItsPlaceBetweenOpenings)
{
    show_dialog(dlg_id_support);
    ball_step();
    now_ms += 90;
    ball_step();
    const int64_t x = bl_x, y = bl_y;
    dlg_cancel();
    show_dialog(dlg_id_support);
    EXPECT_EQ(bl_x, x);
    EXPECT_EQ(bl_y, y);
}
