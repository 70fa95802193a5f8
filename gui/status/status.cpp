// The status line and the progress reports of the engine and media code.
#include "gui/status/status.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/media/viewer.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/window/window.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

status_shown status_bar;

namespace {

bool starts(const char* s, const char* word)
{
    return std::strncmp(s, word, std::strlen(word)) == 0;
}

// The chat list may be drawn: a window, no pairing screen, nothing on top.
bool list_free()
{
    return canvas.win && session.app != 3 && !dialogs.dlg && !menu.menu_kind;
}

void redraw_list()
{
    if (list_free()) draw_list();
}

// The upload's progress box over the foot of the message area, straight into
// the window.
void upload_box(int64_t done, int64_t total)
{
    // The raster port and the origin stay changed on return; the font alone is put back.
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
    use_font(1);
    const int32_t h = fonts.sh + 22;
    // With cm_y1 = 200 and fonts.sh = 14, h is 36, ya 164, yb 158 and ye 194.
    const int32_t ya = layout.cm_y1 - h, yb = ya - 6, ye = layout.cm_y1 - 6;
    char buf[96];
    std::snprintf(buf, sizeof buf, S("Wysyłanie: %ld KB z %ld KB (%ld%%)", "Sending: %ld KB of %ld KB (%ld%%)"),
                  static_cast<long>(done / 1024), static_cast<long>(total / 1024),
                  static_cast<long>(done * 100 / total));
    // Same size as the box below but 2 pixels right and 3 down; drawn first, so that it shows just
    // along the right and lower edges.
    rbox(23, layout.cx0 + 22, ya - 3, layout.cx1 - 28, ye + 2, 8);
    rbox(1, layout.cx0 + 20, yb, layout.cx1 - 30, ye - 1, 8);
    const int32_t w = layout.cx1 - layout.cx0 - 74;
    text_fit(4, layout.cx0 + 32, ya + fonts.sb - 1, buf, w);
    rbox(3, layout.cx0 + 32, ye - 11, layout.cx1 - 42, ye - 6, 2);
    // total must be above 0, which the caller checks. min holds the bar within its track when done
    // runs past total; with w = 300, 50 of 200 gives 75 pixels.
    const int64_t f = static_cast<int64_t>(w) * std::min(done, total) / total;
    if (f >= 5) rbox(6, layout.cx0 + 32, ye - 11, layout.cx0 + 32 + static_cast<int32_t>(f), ye - 6, 2);
    use_font(0);
}

} // namespace

void set_status(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Formats straight into status_line, so the old status text must not be passed as an argument.
    std::vsnprintf(status_bar.status_line, sizeof status_bar.status_line, format, ap);
    va_end(ap);
    status_bar.status_until = amiga_now() + 6;
}

void sa_stage_cb(const char* text)
{
    const char* shown = pr.lang != 0 ? eng_tr(text) : text;
    std::snprintf(status_bar.sa_stage, sizeof status_bar.sa_stage, "%s", shown ? shown : "");
    // The step is found from the untranslated text, so it does not depend on the language; the
    // start must match, case included.
    if (starts(text, "DNS")) status_bar.sa_step = 1;
    else if (starts(text, "TCP")) status_bar.sa_step = 2;
    else if (starts(text, "TLS")) status_bar.sa_step = 3;
    else if (starts(text, "WebSocket")) status_bar.sa_step = 4;
    else if (starts(text, "Noise")) status_bar.sa_step = 5;
    else status_bar.sa_step = 0;
    redraw_list();
}

void sa_progress_cb(int kind, long done, long total)
{
    switch (kind) {
    case 1:
        status_bar.hist_last = amiga_now();
        // total serves as a flag here: when it is not 0, done is already a percentage; 0 takes the
        // progress away and clears the counts.
        if (total != 0) {
            status_bar.hist_pct = static_cast<int32_t>(done);
        } else {
            status_bar.hist_pct = -1;
            status_bar.hist_k = status_bar.hist_n = 0;
        }
        redraw_list();
        break;
    case 2:
        status_bar.hist_last = amiga_now();
        status_bar.hist_k = done;
        status_bar.hist_n = total;
        // Counts may come before a percentage; 0 replaces the -1 that means none is shown.
        if (status_bar.hist_pct < 0) status_bar.hist_pct = 0;
        redraw_list();
        break;
    case 3:
    case 4:
        status_bar.vload_kind = kind;
        status_bar.vload_cur = done;
        status_bar.vload_tot = total;
        draw_vload();
        break;
    case 5: {
        // Steps of 2 percent: 30 and 31 of 100 both give 15, so the second is not redrawn. The
        // product is taken in 64 bits because done * 50 passes 32 bits for files over about 42 MB.
        const int32_t v = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(done) * 50 / total) : -1;
        status_bar.up_cur = done;
        status_bar.up_tot = total;
        if (v == status_bar.up_last) break;
        // Recorded before the checks below, so a step reached under a dialog is not drawn later.
        // The -1 for a total of 0 or less lets the next upload draw from its first step.
        status_bar.up_last = v;
        if (!list_free()) break;
        draw_list();
        if (!conv.cur) break;
        // Redrawing the messages takes the finished box away; upload_box would divide by this
        // total.
        if (total <= 0) draw_messages_only();
        else upload_box(done, total);
        break;
    }
    case 6: {
        const long p = total <= 0 ? 100 : done;
        set_status("%s %ld%%", S("Dekodowanie notatki...", "Decoding voice message..."), p);
        if (list_free() && conv.cur) draw_messages_only();
        break;
    }
    default:
        status_bar.hist_last = amiga_now();
        redraw_list();
        break;
    }
}

void enc_tick(long done, long total)
{
    const int64_t p = total > 0 ? static_cast<int64_t>(done) * 100 / total : 0;
    // Goes on when the tens change: from 19 to 20 it does, from 20 to 29 it does not.
    if (p / 10 == status_bar.enc_last / 10) return;
    status_bar.enc_last = p;
    set_status("%s %ld%%", S("Kodowanie notatki...", "Encoding voice message..."), static_cast<long>(p));
    if (conv.cur && !dialogs.dlg && !menu.menu_kind) draw_messages_only();
}
