// The whole window: the panes with their separator, and the pairing screen
// whose QR code a phone must be able to read from the window's own pixels.
#include "window_fixture.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/qr.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/prefs/prefs.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wintest {
namespace {

// A pairing text of the shape the engine makes: reference, then three keys.
const std::string pairing_text =
    "2@Xq3uLbN0vGm8yT1cZr5wPkD7hJ2sQe9nF4aV6oI1tU8RzKxC3Mj5Wd0Yg7Hb2Ls9Ep4Nf,"
    "k9Vb3Nq8Zt2Lx5Rm1Wc7Hy4Jp0Ds6Gf3Ka8Ue5Io2=,"
    "Tz6Qw1Er4Ty7Ui0Op3As6Df9Gh2Jk5Lz8Xc1Vb4Nm=,"
    "Pq7Wr2Et5Yu8Io1Pa4Sd7Fg0Hj3Kl6Zx9Cv2Bn5M1=";

class PairingTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        zt_logpath = "PROGDIR:window.log";
    }
    void TearDown() override
    {
        zt_logpath = nullptr;
        WindowTest::TearDown();
    }

    // The engine's pairing state and its code for `text`; returns the size.
    int show_code(const std::string& text)
    {
        state("qr");
        int n = 0;
        char* rows = qr_matrix(text.c_str(), &n);
        EXPECT_NE(rows, nullptr);
        qr_line(n, rows);
        mem_free(rows);
        EXPECT_EQ(session.app, 3);
        EXPECT_EQ(qr_n, n);
        return n;
    }

    // What zbarimg reads from the window, "" when nothing.
    std::string scan(const char* name)
    {
        const std::string path = png(name);
        // ZT_WINDOW_SHOTS=folder keeps the renders for a look by eye.
        if (const char* keep = std::getenv("ZT_WINDOW_SHOTS"))
            testkit::write_file(std::string(keep) + "/" + name, testkit::read_file(path));
        int status = 0;
        std::string out = testkit::run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null", &status);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    std::string log_text() { return testkit::read_file(tree->path() + "/progdir/window.log"); }

    // Length of the run of pixels equal to `colour` starting at (x, y).
    int run_from(int x, int y, uint32_t colour)
    {
        int n = 0;
        while (x + n < canvas.win->Width && at(x + n, y) == colour) ++n;
        return n;
    }
};

TEST_F(PairingTest, QrCodeIsReadableFromTheWindow)
{
    open(1000, 720);
    show_code(pairing_text);
    draw_all();
    EXPECT_EQ(scan("pairing.png"), pairing_text);
    ASSERT_LT(qrb_x0, qrb_x1) << "the big-code button is placed";
    const int by = (qrb_y0 + qrb_y1) / 2;
    EXPECT_EQ(at(qrb_x0 + 2, by), shown(7));
    EXPECT_EQ(hover_at(qrb_x0 + 2, by), 40);
    pointer.hov_id = 40;
    draw_all();
    EXPECT_EQ(at(qrb_x0 + 2, by), shown(31)) << "the button under the pointer";
    pointer.hov_id = 0;

    qr_big = 1;
    draw_all();
    EXPECT_EQ(scan("big_half.png"), pairing_text);
    qr_big = 2;
    draw_all();
    EXPECT_EQ(scan("big_full.png"), pairing_text);
}

TEST_F(PairingTest, QrCodeOnAPaletteScreenInPolish)
{
    screen(1024, 768, 8);
    pr.lang = 0;
    pr.dark = 2;
    open(800, 600);
    show_code(pairing_text);
    draw_all();
    EXPECT_EQ(scan("palette.png"), pairing_text);
}

TEST_F(PairingTest, BigCodeModuleSize)
{
    open(1000, 720);
    const int n = show_code(pairing_text);
    const int a = layout.B - layout.T - 2 * fonts.fh - 15;
    for (int big = 1; big <= 2; ++big) {
        qr_big = big;
        draw_all();
        int m = std::min(layout.R - layout.L + 1, a) / (n + 8);
        if (big == 1) m /= 2;
        m = std::max(m & ~1, 2);
        const int s = (n + 8) * m;
        const int x0 = (layout.R + layout.L) / 2 - s / 2;
        const int y0 = std::max(layout.T, layout.T + (a - s) / 2);
        // The finder pattern's top edge: seven dark modules after the quiet zone.
        EXPECT_EQ(run_from(x0 + 4 * m, y0 + 4 * m, shown(21)), 7 * m) << "qr_big " << big;
        EXPECT_EQ(at(x0 + 4 * m - 1, y0 + 4 * m), shown(20));
        EXPECT_EQ(at(layout.L, layout.T), shown(20)) << "the whole area is white";
    }
}

TEST_F(PairingTest, SmallWindowKeepsTheMinimumSquare)
{
    open(600, 281);   // G = 280: J = 120
    const int n = show_code(std::string(60, 'A'));
    draw_all();
    const int c = 120 / (n + 4);
    EXPECT_NE(log_text().find("kod QR na ekranie: " + std::to_string(n) + " modulow, kratka " + std::to_string(c) + " punktow"),
              std::string::npos)
        << log_text();
    // The square's right edge is the card's right edge less 24; the finder
    // pattern starts after a quiet zone of two modules.
    const int qx = (layout.R - 24) - 24 - 120, qy = layout.T + 104;
    EXPECT_EQ(at(qx + 2 * c - 1, qy + 2 * c), shown(20));
    EXPECT_EQ(run_from(qx + 2 * c, qy + 2 * c, shown(21)), 7 * c);
}

TEST_F(PairingTest, LargeCodeRaisesTheSquare)
{
    open(1000, 720);
    const int n = show_code(std::string(600, 'x'));
    ASSERT_GT(4 * n + 16, 300);
    draw_all();
    // Four pixels per module at the least.
    EXPECT_NE(log_text().find("kratka 4 punktow"), std::string::npos) << log_text();
    EXPECT_EQ(scan("large.png"), std::string(600, 'x'));
}

TEST_F(PairingTest, ModuleSizeIsLoggedOncePerChange)
{
    open(1000, 720);
    show_code(pairing_text);
    draw_all();
    draw_all();
    draw_all();
    const std::string log = log_text();
    size_t count = 0;
    for (size_t p = log.find("kod QR na ekranie"); p != std::string::npos; p = log.find("kod QR na ekranie", p + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(PairingTest, PlaceholderWithoutACode)
{
    open(1000, 720);
    state("qr");
    draw_all();
    EXPECT_EQ(qrb_x0, qrb_x1) << "no button without a code";
    EXPECT_EQ(hover_at(500, 500), 0);
    // An inconsistent code (too short for its size) is no code either.
    qr_line(25, "1010");
    EXPECT_EQ(qr_n, 0);
    draw_all();
    EXPECT_EQ(qrb_x0, qrb_x1);
    EXPECT_EQ(scan("placeholder.png"), "");
}

TEST_F(PairingTest, LogoutReasonBelowTheSteps)
{
    open(1000, 720);
    show_code(pairing_text);
    draw_all();
    const std::vector<uint8_t> without = rgb();
    std::strcpy(logout_why, "Wylogowano na telefonie");
    draw_all();
    const std::vector<uint8_t> with = rgb();
    // Only the text column left of the code changes, in the alert colour.
    const uint32_t alert = shown(18);
    int changed = 0, alert_px = 0;
    for (int y = 0; y < canvas.win->Height; ++y)
        for (int x = 0; x < canvas.win->Width; ++x) {
            const size_t i = (static_cast<size_t>(y) * canvas.win->Width + x) * 3;
            if (std::equal(&with[i], &with[i] + 3, &without[i])) continue;
            ++changed;
            EXPECT_LT(x, qrb_x0) << "at " << x << "," << y;
            const uint32_t c = (uint32_t(with[i]) << 16) | (uint32_t(with[i + 1]) << 8) | with[i + 2];
            alert_px += c == alert;
        }
    EXPECT_GT(changed, 0);
    EXPECT_GT(alert_px, 0);
}

TEST_F(PairingTest, PanesWithTheSeparator)
{
    open(800, 500);
    session.app = 4;
    qr_big = 2;
    draw_all();
    EXPECT_EQ(qr_big, 0) << "leaving pairing resets the big code";
    EXPECT_EQ(at(layout.lx1 + 1, layout.T), shown(3));
    EXPECT_EQ(at(layout.lx1 + 1, layout.B), shown(3));
    close_window();

    pr.mirror = 1;
    open(800, 500);
    session.app = 4;
    draw_all();
    EXPECT_EQ(at(layout.lx0 - 1, (layout.T + layout.B) / 2), shown(3));
    // Right of the list lies the rail, drawn in its own colour, with its
    // edge line on the list's side.
    EXPECT_EQ(at(layout.lx1 + 2, (layout.T + layout.B) / 2), shown(2));
}

} // namespace
} // namespace wintest
