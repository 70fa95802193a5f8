// The support box: two QR codes of the makers' support links and, when the
// window is tall enough, a bouncing checkered ball that the main loop moves.
#include "gui/dialogs/dialogs.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/mem.h"
#include "foundation/qr.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/text/credits.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"

// Lays out the support box, paints its QR codes and animates the ball. support_draw sets the
// ball's lane (bl_x0 to bl_y1) and radius, ball_step moves the ball by elapsed time, and ball_draw
// repaints the lane from the same variables. It therefore has to run before the other two have
// anything to show; a lane with bl_x0 >= bl_x1 switches both off. Position and speed outlive a
// redraw, so the ball carries on where it was.
int32_t bl_x0 = 0, bl_y0 = 0, bl_x1 = 0, bl_y1 = 0, bl_r = 0;
// Positions and speeds are in 1/256 pixel, so a bl_vx of 768 is 3 pixels a step. bl_last is the
// clock at the last move, 0 for none yet.
int64_t bl_x = 0, bl_y = 0, bl_vx = 0, bl_vy = 0, bl_rot = 0, bl_last = 0;

namespace {

constexpr const char* urls[2] = {"https://zeltrani.example.org/support", "https://zeltrani.example.org/coffee"};

const char* label(int32_t i)
{
    return i == 0 ? S("Strona wsparcia", "Support page") : S("Kawa dla autora", "A coffee for the author");
}

// The matrices are kept for the rest of the run; a copy outside the memory
// pool stays valid whatever happens to the pool.
std::string qm[2];
int qn[2] = {0, 0};

// round(1024 * sin(i * pi / 128)), i = 0..64.
constexpr int16_t bsin[65] = {
    0,    25,   50,   75,   100,  125,  150,  175,  200,  224,  249,  273,  297,  321,  345,  369,  392,
    415,  438,  460,  483,  505,  526,  548,  569,  590,  610,  630,  650,  669,  688,  706,  724,  742,
    759,  775,  792,  807,  822,  837,  851,  865,  878,  891,  903,  915,  926,  936,  946,  955,  964,
    972,  980,  987,  993,  999,  1004, 1009, 1013, 1016, 1019, 1021, 1023, 1024, 1024};

// Works for k from -64 to 64 only, a quarter turn each way; the negative half mirrors the table.
int32_t sine(int32_t k)
{
    return k >= 0 ? bsin[k] : -bsin[-k];
}

int64_t isqrt(int64_t v)
{
    if (v <= 0) return 0;
    // Finds the root bit by bit, rounded down: for 10, bit 4 gives r = 4, then bit 1 gives r = 3.
    int64_t r = 0, bit = int64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// Milliseconds of the local day, as a date stamp gives them (1/50 s ticks).
int64_t day_ms()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t minutes = tm.tm_hour * 60 + tm.tm_min;
    const int64_t ticks = tm.tm_sec * 50 + ts.tv_nsec / 20'000'000;
    return minutes * 60000 + ticks * 20;
}

void draw_qr(int32_t i, int32_t x, int32_t y, int32_t q)
{
    // Made at the first draw. After a failure the string stays empty, so the plain square is shown
    // and the next draw tries again.
    if (qm[i].empty()) {
        int n = 0;
        if (char* made = qr_matrix(urls[i], &n)) {
            qm[i] = made;
            qn[i] = n;
            mem_free(made);
        }
    }
    box(20, x, y, x + q - 1, y + q - 1);
    if (!qm[i].empty() && qn[i] > 0) {
        const int32_t n = qn[i];
        // Whole pixels per module, with two modules of margin on each side: q = 200 and n = 29
        // give m = 6 and o = 1.
        const int32_t m = std::max(1, q / (n + 4));
        const int32_t o = (q - (n + 4) * m) / 2;
        const char* row = qm[i].c_str();
        for (int32_t r = 0; r < n && *row; ++r) {
            for (int32_t c = 0; c < n;) {
                if (row[c] != '1') {
                    ++c;
                    continue;
                }
                // Neighbouring dark modules become one box: columns 0 to 6 at m = 6 cover offsets
                // 12 to 53.
                const int32_t c0 = c;
                while (c + 1 < n && row[c + 1] == '1') ++c;
                box(21, x + o + (c0 + 2) * m, y + o + (r + 2) * m, x + o + (c + 3) * m - 1, y + o + (r + 3) * m - 1);
                ++c;
            }
            row += n;
            if (*row == '.') ++row;
        }
    }
    use_font(1);
    centred(4, x + q / 2, y + q + 8 + fonts.sb, label(i));
    use_font(0);
}

} // namespace

// Must count milliseconds; ball_step copes with a step backwards, such as day_ms at midnight.
int64_t (*ball_clock)() = day_ms;

void support_draw()
{
    dlg_frame(520, 0, nullptr);
    const int32_t W0 = layout.R - layout.L, H0 = layout.B - layout.T;
    int32_t q = 200;
    if (W0 < 562) q = (W0 - 160) / 2;
    // Keeps the codes low enough for the box without the ball: H0 = 320 and fh = 16 give q = 104.
    if (q >= H0 - 6 * fonts.fh - 119) q = H0 - 6 * fonts.fh - 120;
    const int32_t a = std::max(80, 4 * fonts.fh);
    const int32_t W = 2 * q + 150;
    const char* title = S("Wesprzyj Zeltrani", "Support Zeltrani");
    int32_t y;
    if (a + 190 + 5 * fonts.fh + q + fonts.bh < H0 - 19) {
        y = dlg_frame(W, a + 200 + 5 * fonts.fh + q + fonts.bh, title);
        bl_x0 = dialog.dx0 + 20;
        bl_x1 = dialog.dx1 - 20;
        bl_y1 = dialog.dy1 - fonts.fh - 40;
        bl_y0 = bl_y1 - a - 80;
        const int32_t r = 3 * (bl_y1 - bl_y0) > 139 ? 3 * (bl_y1 - bl_y0) / 10 : 14;
        // Starts the ball afresh only the first time or when its radius changes; any other redraw
        // leaves it in flight.
        if (r != bl_r || bl_vx == 0) {
            bl_x = int64_t(dialog.dx0 + 30 + r) * 256;
            // Exactly the floor height F of ball_step, so the first step lands and bounces at
            // once.
            bl_y = int64_t(dialog.dy1 - fonts.fh - 46 - r) * 256;
            bl_vx = 768;
            bl_vy = 0;
            bl_last = 0;
            bl_r = r;
        }
    } else {
        y = dlg_frame(W, 5 * fonts.fh + q + fonts.bh + 110, title);
        bl_x1 = 0;
    }
    const int32_t width = (dialog.dx1 - dialog.dx0) - 40;
    use_font(0);
    text_fit(4, dialog.dx0 + 20, y + fonts.fb, S("Podoba Ci się Zeltrani? Postaw autorowi kawę!", "Like Zeltrani? Buy the author a coffee!"),
             width);
    y += fonts.fh + 4;
    use_font(1);
    text_fit(5, dialog.dx0 + 20, y + fonts.sb, S(thanks_pl, thanks_en), width);
    use_font(0);
    y += fonts.sh + 14;
    for (int32_t i = 0; i < 2; ++i) draw_qr(i, (dialog.dx0 + dialog.dx1) / 2 - q - 15 + i * (q + 30), y, q);
    dlg_button(0, dialog.dx1 - 140, dialog.dy1 - fonts.fh - 30, dialog.dx1 - 20, dialog.dy1 - 16, S("Zamknij", "Close"), 1);
    ball_draw();
}

void ball_draw()
{
    if (!canvas.win || dialogs.dlg != dlg_id_support || bl_x0 >= bl_x1) return;
    cv_begin(bl_x0, bl_y0, bl_x1, bl_y1);
    const int32_t r = bl_r;
    const int32_t cx = int32_t(bl_x >> 8), cy = int32_t(bl_y >> 8);
    box(0, bl_x0, bl_y0, bl_x1, bl_y1);
    line(3, bl_x0, bl_y1, bl_x1, bl_y1);

    // The shadow shrinks as the ball rises: with r = 48, a gap of 5 gives w = 48 and a gap of 65
    // gives 38, never less than r / 3.
    const int32_t g = (bl_y1 - 1) - (cy + r);
    const int32_t w = std::max(r - g / 6, r / 3);
    for (int32_t i = -2; i <= 2; ++i) {
        const int32_t ai = i < 0 ? -i : i;
        const int32_t a = cx - w + 3 * ai, b = cx + w - 3 * ai;
        if (a <= b) line(3, a, bl_y1 + i - 3, b, bl_y1 + i - 3);
    }

    static constexpr int32_t band_k[7] = {-48, -32, -16, 0, 16, 32, 48};
    // The low four bits slide the stripes, the rest counts whole stripes. When phase wraps, turn
    // and the stripe's t both grow by one, so its colour stays.
    const int32_t phase = int32_t(bl_rot & 15);
    const int64_t turn = bl_rot >> 4;
    for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t half = int32_t(isqrt(int64_t(r) * r - int64_t(dy) * dy));
        if (half <= 0) continue;
        const int32_t y = cy + dy;
        int32_t m = 0;
        // m is the band of this row, 0 to 7: just below the middle, four edges are passed and m =
        // 4.
        for (int32_t k : band_k)
            if (int64_t(dy) * 1024 > int64_t(r) * sine(k)) ++m;
        int32_t sx = cx - half;
        auto run = [&](int32_t t, int32_t x0, int32_t x1) {
            box(((m + turn + t) & 1) ? 18 : 20, x0, y, x1, y);
        };
        for (int32_t t = 0; t < 8; ++t) {
            const int32_t k = phase - 64 + 16 * t;
            if (k < -63) continue;
            const int32_t wx = cx + int32_t(int64_t(half) * sine(k) / 1024);
            if (sx < wx) {
                run(t, sx, wx - 1);
                sx = wx;
            }
        }
        if (sx <= cx + half) run(8, sx, cx + half);
    }
    cv_end();
}

void ball_step()
{
    if (dialogs.dlg != dlg_id_support || !canvas.win || bl_x0 >= bl_x1) return;
    const int64_t now = ball_clock();
    if (bl_last == 0 || now < bl_last) {
        bl_last = now;
        return;
    }
    // Under 30 ms nothing moves and bl_last stays, so short calls add up. After a long pause, 1000
    // ms make 33 steps, of which the loop below runs only 5.
    const int64_t n = (now - bl_last) / 30;
    if (n <= 0) return;
    bl_last = now;
    const int64_t r = bl_r;
    const int64_t F = (bl_y1 - r - 6) * 256, top = (bl_y0 + r + 2) * 256;
    const int64_t left = (bl_x0 + r + 2) * 256, right = (bl_x1 - r - 2) * 256;
    const int64_t H = F - top;
    // Gravity adds 90 a step, so a speed of sqrt(2 * 90 * H) just reaches the top: 56 pixels (H =
    // 14336) give 1606. Setting it at each landing keeps the bounce from dying down.
    const int64_t bounce = isqrt(H > 0 ? 180 * H : 46080);
    int64_t x = bl_x, y = bl_y;
    for (int64_t s = 0; s < std::min<int64_t>(n, 5); ++s) {
        bl_vy += 90;
        x += bl_vx;
        y += bl_vy;
        if (x < left) {
            x = left;
            bl_vx = -bl_vx;
        }
        if (x > right) {
            x = right;
            bl_vx = -bl_vx;
        }
        if (y > F) {
            y = F;
            bl_vy = -bounce;
        }
        bl_rot += bl_vx > 0 ? 2 : -2;
        // The wrap is a multiple of 32, so phase and the parity of turn run on without a jump in
        // the pattern.
        if (bl_rot < 0) bl_rot += 1048576;
    }
    bl_x = x;
    bl_y = y;
    ball_draw();
}
