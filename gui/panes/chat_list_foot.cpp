// The foot of the chat-list pane: while the GUI is not online, the
// connection state with the reason or stage; while online, a running upload,
// the history synchronisation or the engine's picture work, with a bar.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/state.h"
#include "gui/app/startup.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/panes/chat_list.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"


namespace {

// Paints a strip over the bottom of the chat list that reports one condition at a time.
// draw_list_foot takes the first that holds, in the order connection, upload, history, pictures,
// and draws nothing when none does. The chosen branch only sets the title, the second line and the
// bar's value and total; the common code at the end paints them. first_text picks the second line
// from candidates in order of preference and returns an empty string rather than null, so the
// caller can test its first character directly.
const char* first_text(std::initializer_list<const char*> texts)
{
    for (const char* t : texts)
        if (t && *t) return t;
    return "";
}

} // namespace

void draw_list_foot()
{
    char title[96];
    char detail[96] = "";
    const char* why = "";
    bool bar = false;
    int64_t value = 0, total = 1;

    if (session.app != 4 || std::strcmp(session.zt_state, "online") != 0) {
        std::snprintf(title, sizeof title, "%s",
                      !std::strcmp(session.zt_state, "offline") ? S("Brak połączenia z WhatsApp", "WhatsApp not connected")
                                                         : S("Łączenie z WhatsApp...", "Connecting to WhatsApp..."));
        why = first_text({ssl_msg, session.link_err, status_bar.sa_stage, eng_err});
        // A link error hides the bar, leaving the reason alone under the title; otherwise the
        // current step fills its share of five.
        if (status_bar.sa_step != 0 && !session.link_err[0]) {
            bar = true;
            value = status_bar.sa_step;
            total = 5;
        }
    } else if (status_bar.up_tot > 0) {
        std::snprintf(title, sizeof title, S("Wysyłanie: %ld KB z %ld KB (%ld%%)", "Sending: %ld KB of %ld KB (%ld%%)"),
                      static_cast<long>(status_bar.up_cur / 1024), static_cast<long>(status_bar.up_tot / 1024),
                      static_cast<long>(status_bar.up_cur * 100 / status_bar.up_tot));
        bar = true;
        value = status_bar.up_cur / 1024;
        // An upload under 1 KB would give a total of 0 after the division, so it counts as 1.
        total = status_bar.up_tot < 1024 ? 1 : status_bar.up_tot / 1024;
    } else if (status_bar.hist_pct >= 0) {
        std::snprintf(title, sizeof title, "%s %d%%",
                      S("Synchronizacja historii z telefonu...", "Syncing history from phone..."), status_bar.hist_pct);
        bar = true;
        // The chat count gives a second line and a bar by chats; until it is known the bar follows
        // the percentage, which the title shows either way.
        if (status_bar.hist_n >= 1) {
            std::snprintf(detail, sizeof detail, S("czat %ld z %ld", "chat %ld of %ld"), static_cast<long>(status_bar.hist_k),
                          static_cast<long>(status_bar.hist_n));
            why = detail;
            value = status_bar.hist_k;
            total = status_bar.hist_n;
        } else {
            value = status_bar.hist_pct;
            total = 100;
        }
    } else if (busy_n >= 1) {
        // The title names the picture in progress and the bar counts finished ones: with busy_max
        // 10 and busy_n 4 the title says 7 of 10 while the bar stands at 6 of 10.
        std::snprintf(title, sizeof title, S("Wczytywanie obrazków: %d z %d", "Loading pictures: %d of %d"),
                      busy_max - busy_n + 1, busy_max);
        bar = true;
        value = busy_max - busy_n;
        total = busy_max;
    } else {
        // Leaving before the background box keeps the rows at the bottom visible.
        return;
    }

    const int32_t y0 = bar ? layout.B - fonts.fh - 22 : layout.B - fonts.fh - 14;
    box(22, layout.lx0, y0, layout.lx1, layout.B);
    use_font(1);
    const int32_t maxw = layout.lx1 - layout.lx0 + 1 - 24;
    if (maxw > 0) text_fit(4, layout.lx0 + 12, y0 + 4 + fonts.sb, title, maxw);
    if (*why && maxw > 0) text_fit(5, layout.lx0 + 12, y0 + 5 + fonts.sh + fonts.sb, why, maxw);
    use_font(0);
    if (bar) {
        const int32_t x0 = layout.lx0 + 12, x1 = layout.lx1 - 12;
        rbox(3, x0, layout.B - 9, x1, layout.B - 5, 2);
        total = std::max<int64_t>(total, 1);
        // The value is clamped first so that the fill stays inside its track: 3 of 5 on a
        // 200-pixel track gives 120 pixels, and 7 of 5 gives 200.
        const int64_t fw = std::clamp<int64_t>(value, 0, total) * (x1 - x0 + 1) / total;
        if (fw > 4) rbox(6, x0, layout.B - 9, x0 + static_cast<int32_t>(fw) - 1, layout.B - 5, 2);
    }
}
