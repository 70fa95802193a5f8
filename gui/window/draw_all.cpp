// Repainting the whole window: the panes side by side, or the pairing screen
// with its QR code while the engine waits for the phone.
#include "gui/window/pairing.h"

#include "foundation/log.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/dialogs/dialogs.h"
#include "gui/menus/menus.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/panes/rail.h"
#include "gui/window/window.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstring>

// Paints the panes or the pairing screen first, then the dialog body with its hover mark, then an
// open menu, so that later layers cover earlier ones. The session state picks between panes and
// pairing, and qr_big picks between the card with instructions and a code that fills the window.
// Neither indexes qr_rows before code_rows has checked its length. The card leaves its button's
// rectangle in the qrb_ variables, where hover_at looks it up as id 40.
int32_t qr_big = 0;
int32_t qrb_x0 = 0, qrb_y0 = 0, qrb_x1 = 0, qrb_y1 = 0;
int32_t last_cell = 0;

namespace {

// The code's rows when the text holds all of them, else NULL.
const char* code_rows()
{
    if (qr_n <= 0 || !qr_rows) return nullptr;
    // Each row takes n characters and a separator, and the last separator may be absent: 21
    // modules need 21 * 22 - 1 = 461 characters. modules() depends on this check, as it tests no
    // length itself.
    const size_t need = static_cast<size_t>(qr_n) * static_cast<size_t>(qr_n + 1) - 1;
    return std::strlen(qr_rows) >= need ? qr_rows : nullptr;
}

// Draws the dark modules of the code, one box per run, with module size m
// and the code's first module at (x, y).
void modules(const char* rows, int32_t x, int32_t y, int32_t m)
{
    const int32_t n = qr_n;
    for (int32_t r = 0; r < n; ++r) {
        const char* row = rows + static_cast<size_t>(r) * (n + 1);
        for (int32_t p = 0; p < n;) {
            if (row[p] != '1') {
                ++p;
                continue;
            }
            // q is the last dark module of the run. Box corners are inclusive, hence the - 1
            // below: modules 2..4 at m = 4 cover pixels 8..19 from x.
            int32_t q = p;
            while (q + 1 < n && row[q + 1] == '1') ++q;
            box(21, x + p * m, y + r * m, x + (q + 1) * m - 1, y + (r + 1) * m - 1);
            p = q + 1;
        }
    }
}

void big_code(const char* rows)
{
    const int32_t n = qr_n;
    const int32_t a = layout.B - layout.T - 2 * fonts.fh - 15;
    // The 8 extra modules are a quiet margin of 4 on each side. With 700 pixels and n = 57 a
    // module is 700 / 65 = 10 pixels; state 1 halves that to 5, and rounding down to even gives 4.
    // The minimum of 2 holds even when the code then needs more than the space, and y0 still keeps
    // its top at or below layout.T.
    int32_t m = std::min(layout.R - layout.L + 1, a) / (n + 8);
    if (qr_big == 1) m /= 2;
    m &= ~1;
    m = std::max(m, 2);
    const int32_t s = (n + 8) * m;
    const int32_t x0 = (layout.R + layout.L) / 2 - s / 2;
    const int32_t y0 = std::max(layout.T, layout.T + (a - s) / 2);
    box(20, layout.L, layout.T, layout.R, layout.B);
    modules(rows, x0 + 4 * m, y0 + 4 * m, m);
    use_font(0);
    const int32_t mid = (layout.R + layout.L) / 2;
    centred(21, mid, layout.B - 2 * fonts.fh + fonts.fb - 6,
            S("Zeskanuj telefonem: WhatsApp > Połączone urządzenia > Połącz urządzenie",
              "Scan with your phone: WhatsApp > Linked devices > Link a device"));
    centred(21, mid, layout.B - fonts.fh + fonts.fb - 4,
            qr_big == 1 ? S("Kod zmienia się co ok. 20 s.  Kliknij: większy kod.",
                            "The code changes every ~20 s.  Click: bigger code.")
                        : S("Kod zmienia się co ok. 20 s.  Kliknij, żeby wrócić.",
                            "The code changes every ~20 s.  Click to go back."));
}

void pairing_screen(const char* rows)
{
    // Cleared first, so that a screen drawn without a code leaves an empty rectangle and hover_at
    // reports no button.
    qrb_x0 = qrb_y0 = qrb_x1 = qrb_y1 = 0;
    box(1, layout.L, layout.T, layout.R, layout.B);
    box(7, layout.L, layout.T, layout.R, std::min(layout.B, layout.T + 110));

    use_font(0);
    bold(1);
    icon(ic_chat, 20, layout.L + 30, layout.T + 22, 20);
    text(20, layout.L + 58, layout.T + fonts.fb + 26, "ZELTRANI", 8);
    bold(0);

    int32_t x0 = layout.L + 24, x1 = layout.R - 24;
    int32_t w = x1 - x0;
    int32_t q, t;
    // Beyond 900 pixels the card stays 900 wide and centred; 378 and 836 are what the other branch
    // gives for w = 900.
    if (w > 900) {
        x0 = (layout.L + layout.R) / 2 - 450;
        x1 = x0 + 900;
        w = 900;
        q = 378;
        t = 836;
    } else {
        q = w * 42 / 100;
        t = w - 64;
    }
    rbox(0, x0, layout.T + 70, x1, layout.B - 30, 6);

    use_font(2);
    text_fit(4, x0 + 32, layout.T + 100 + fonts.bb, S("Użyj WhatsApp na Amidze", "Use WhatsApp on your Amiga"), t);

    const int32_t g = layout.B - layout.T;
    int32_t j = std::clamp(std::min(q, g - 190), 120, 300);
    // Modules of 4 pixels need 4 * (n + 4) pixels, with a margin of 2 modules per side. For n = 57
    // that is 244: a side of 240 would give only 240 / 61 = 3 pixels per module, so j grows to 244
    // where width and height allow.
    if (qr_n > 0 && 4 * qr_n + 16 <= std::min(w * 55 / 100, g - 170)) j = std::max(j, 4 * qr_n + 16);
    const int32_t qx = x1 - 24 - j, qy = layout.T + 104;

    use_font(0);
    static const char* const steps[4][2] = {
        {"Otwórz WhatsApp na telefonie", "Open WhatsApp on your phone"},
        {"Stuknij Menu (Android) lub Ustawienia (iPhone)", "Tap Menu (Android) or Settings (iPhone)"},
        {"Wybierz Połączone urządzenia, a potem Połącz urządzenie", "Tap Linked devices, then Link a device"},
        {"Skieruj telefon na ten ekran, aby zeskanować kod QR", "Point your phone at this screen to scan the QR code"},
    };
    int32_t y = layout.T + 100 + fonts.bh + 22;
    for (int32_t k = 1; k <= 4; ++k) {
        disc(1, x0 + 44, y + fonts.fh / 2, fonts.fh / 2 + 4);
        char num[4];
        num[0] = static_cast<char>('0' + k);
        num[1] = 0;
        centred(4, x0 + 44, y + fonts.fb, num);
        const char* s = S(steps[k - 1][0], steps[k - 1][1]);
        // The line offsets and lengths are read from the shared wl_s and wl_n, so each step is
        // drawn before the next one is wrapped.
        const int32_t lines = wrap(s, (qx - 20) - (x0 + 66), 3);
        for (int32_t i = 0; i < lines; ++i) text(4, x0 + 66, y + i * fonts.fh + fonts.fb, s + wl_s[i], wl_n[i]);
        y += lines * fonts.fh + 14;
    }

    if (logout_why[0]) {
        use_font(1);
        const int32_t maxw = (qx - 20) - x0 - 32;
        text_fit(18, x0 + 32, y + 6 + fonts.sb, S("Wylogowano:", "Logged out:"), maxw);
        text_fit(18, x0 + 32, y + 6 + fonts.sh + fonts.sb + 2, logout_why, maxw);
        use_font(0);
    }

    if (rows) {
        const int32_t n = qr_n;
        const int32_t c = std::max(1, j / (n + 4));
        const int32_t s = (n + 4) * c;
        // Logged when the module size changes, not at every repaint.
        if (c != last_cell) {
            zt_log("kod QR na ekranie: %d modulow, kratka %d punktow", n, c);
            last_cell = c;
        }
        box(20, qx, qy, qx + s - 1, qy + s - 1);
        modules(rows, qx + 2 * c, qy + 2 * c, c);

        const char* label = S("Duży kod QR (monitor CRT)", "Big QR code (CRT monitor)");
        const int32_t lw = text_width(label);
        qrb_x0 = qx + s / 2 - (lw + 30) / 2;
        qrb_x1 = qrb_x0 + lw + 30;
        qrb_y0 = qy + s + 12;
        qrb_y1 = qrb_y0 + fonts.fh + 12;
        rbox(pointer.hov_id == 40 ? 31 : 7, qrb_x0, qrb_y0, qrb_x1, qrb_y1, 7);
        centred(20, (qrb_x0 + qrb_x1) / 2, qrb_y0 + fonts.fb + 6, label);
    } else {
        rbox(1, qx, qy, qx + j - 1, qy + j - 1, 6);
        centred(5, qx + j / 2, qy + j / 2, S("Generowanie kodu...", "Generating code..."));
    }
}

} // namespace

void draw_all()
{
    if (!canvas.win) return;
    if (session.app != 3) {
        qr_big = 0;
        draw_rail();
        draw_list();
        // The divider is given in window coordinates, so drawing goes straight to the window with
        // no offset, whatever the panes left set.
        canvas.rp = canvas.wrp;
        canvas.ox = canvas.oy = 0;
        const int32_t sx = pr.mirror ? layout.lx0 - 1 : layout.lx1 + 1;
        box(3, sx, layout.T, sx, layout.B);
        draw_conv();
    } else {
        cv_begin(layout.L, layout.T, layout.R, layout.B);
        const char* rows = code_rows();
        // Without a complete code the big view falls back to the card and its placeholder, while
        // qr_big keeps its state.
        if (qr_big != 0 && rows) big_code(rows);
        else pairing_screen(rows);
        cv_end();
    }
    draw_dialog_body();
    // Ids from 100 up are those dialog_hover returns; the body was just redrawn, so the mark has
    // to be put back.
    if (pointer.hov_id > 99) dlg_hover_mark(pointer.hov_id, 1);
    if (menu.menu_kind) menu_draw();
}
