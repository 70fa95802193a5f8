/*
 * Shows one photo, video or text status at a time in the viewer dialog and handles clicks on it.
 * Opening a message records it in the shared viewer state and sends a request sized to the window;
 * pictures, frames and positions come back later through the media lines, which check that same
 * state. For statuses a list of messages is collected first and then stepped through by clicks.
 * Drawing works from the state alone and sets up the buttons that the click code tests.
 */
#include "gui/media/viewer.h"

#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/files.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/sound.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// view_msg and the status list sv point at the model's own message records and are not copies.
viewer_state viewer;

namespace {

// Statuses are messages of this one chat, so it serves both to find them and as the address in
// requests for their media.
constexpr const char* status_chat = "status@broadcast";

// Null counts as not visual, so callers need no test of their own.
bool is_visual(const msg_rec* m)
{
    return m && (m->kind == kind_image || m->kind == kind_video || m->kind == kind_sticker);
}

void send(std::initializer_list<const char*> args)
{
    // The argument lists in this file end with a null pointer, which must stay when one is
    // changed.
    if (hook_send)
        hook_send(args);
}

// The bar, the loading box and the full drawing may each be called after something else has
// changed target or font, so each starts here.
void window_pen()
{
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
    use_font(0);
}

void strip(const char* s)
{
    box(21, layout.L, layout.B - fonts.fh - 16, layout.R, layout.B);
    centred(20, (layout.L + layout.R) / 2, layout.B - fonts.fh - 8 + fonts.fb, s);
}

} // namespace

// Shows a message in the viewer, or passes a video to an external player. The player chosen in the
// preferences comes first, then the system's own; both return before the viewer state is touched.
void open_view_j(msg_rec* m, const char* jid)
{
    if (!m || !jid)
        return;
    bool video = m->kind == kind_video;
    if (video && pr.extvideo[0]) {
        play_external(m, jid, pr.extvideo);
        return;
    }
    if (video) {
        if (const char* p = os4_player()) {
            char player[300];
            std::snprintf(player, sizeof player, "%s", p);
            play_external(m, jid, player);
            return;
        }
    }
    // Without the old picture viewer_draw shows the loading text until the new one arrives.
    pic_free(viewer.view_pic);
    viewer.view_pic = nullptr;
    // Dialog and message are set before the request goes out, because the answers are accepted
    // only if they match both.
    dialogs.dlg = dlg_id_viewer;
    viewer.view_msg = m;
    // The room for the picture: 10 pixels free on each side, and in height two text rows and 50
    // pixels. A window area 640 wide asks for 620.
    int32_t w = layout.R - layout.L - 20, h = layout.B - layout.T - 2 * fonts.fh - 50;
    viewer.view_video = video ? 1 : 0;
    viewer.vstat[0] = 0;
    viewer.vdur_ms = viewer.vpos_ms = 0;
    viewer.vpaused = 0;
    status_bar.vload_kind = 0;
    status_bar.vload_tot = status_bar.vload_cur = 0;
    char ws[16], hs[16];
    std::snprintf(ws, sizeof ws, "%d", w);
    std::snprintf(hs, sizeof hs, "%d", h);
    if (video) {
        char q[8];
        std::snprintf(q, sizeof q, "%d", pr.videoq);
        // A sound setting of 2 asks for 22050, 1 for 11025 and anything else for 0.
        const char* rate = pr.videosnd == 2 ? "22050" : pr.videosnd == 1 ? "11025" : "0";
        send({"VPLAY", jid, m->id, ws, hs, q, rate, nullptr});
    } else {
        send({"VIEW", jid, m->id, ws, hs, "000000", nullptr});
    }
}

// Gathers the statuses one sender posted in the last 24 hours and opens the first of them.
void status_collect(const char* key, const char* name)
{
    chat_rec* c = chat_find(status_chat);
    if (!c || !key)
        return;
    viewer.nsv = 0;
    // The clock is brought to the time base of the messages by taking off the zone offset; 86400
    // seconds are one day.
    int64_t since = (amiga_now() - tz_off) - 86400;
    // Walks from oldest to newest, so the list is in viewing order, and stops when it is full.
    for (msg_rec* m = c->oldest; m && viewer.nsv < max_statuses; m = m->newer) {
        if (m->time < since || m->kind == kind_system || m->kind == kind_deleted)
            continue;
        // The key must be formed the same way by the caller: "me" for own statuses, else the
        // sender's JID, or "?" when there is none.
        const char* k = m->from_me ? "me" : (m->sender_jid && m->sender_jid[0]) ? m->sender_jid : "?";
        if (std::strcmp(k, key) == 0)
            viewer.sv[viewer.nsv++] = m;
    }
    if (viewer.nsv == 0) {
        // Nothing recent is left under this key, so the window is redrawn and no viewer opens.
        if (hook_draw_all)
            hook_draw_all();
        return;
    }
    // Only the pointer is kept, so the name must live as long as the viewer shows these statuses.
    viewer.sv_name = name;
    viewer.sv_idx = 0;
    status_show();
}

// Puts the status at sv_idx into the viewer. It does not draw; viewer_click calls the redraw hook
// afterwards.
void status_show()
{
    if (viewer.sv_idx < 0 || viewer.sv_idx >= viewer.nsv)
        return;
    msg_rec* m = viewer.sv[viewer.sv_idx];
    // Set before open_view_j, which leaves it alone; it is what makes the viewer draw the progress
    // segments and treat clicks as steps.
    viewer.view_status = 1;
    if (is_visual(m)) {
        open_view_j(m, status_chat);
        return;
    }
    // A text status needs nothing from the engine, so the state is filled in here, and leftovers
    // of an earlier video are cleared.
    pic_free(viewer.view_pic);
    viewer.view_pic = nullptr;
    viewer.view_msg = m;
    viewer.view_video = 0;
    viewer.vstat[0] = 0;
    dialogs.dlg = dlg_id_viewer;
}

void viewer_draw()
{
    if (!canvas.win || !canvas.wrp)
        return;
    window_pen();
    // The buttons are rebuilt with each drawing, so a click can't hit one left from another
    // dialog.
    dialog.dlg_nbtn = 0;
    std::memset(dialog.dlg_btn, 0, sizeof dialog.dlg_btn);
    box(21, layout.L, layout.T, layout.R, layout.B);
    bool text_status = viewer.view_status && viewer.view_msg && !is_visual(viewer.view_msg);
    if (text_status) {
        box(7, layout.L, layout.T, layout.R, layout.B);
        const char* t = viewer.view_msg->text && viewer.view_msg->text[0] ? viewer.view_msg->text
                                                             : S("(status bez treści)", "(empty status)");
        // Rich emoji drawing is on for this text alone, with the colour of slot 7, the same slot
        // as the background box above.
        emo_rich = 1;
        emo_bg = int32_t(hook_rgbc ? hook_rgbc(7) : 0);
        int32_t lines = wrap(t, (layout.R - layout.L) - 80, 20);
        for (int32_t i = 0; i < lines; i++) {
            // Centres the block of lines: three rows of 16 around a middle of 200 start at 176.
            // Adding fonts.fb goes from the top of a row to its baseline.
            int32_t y = (layout.T + layout.B) / 2 - (lines * fonts.fh) / 2 + i * fonts.fh + fonts.fb;
            text(20, (layout.L + layout.R) / 2 - tlen(t + wl_s[i], wl_n[i]) / 2, y, t + wl_s[i], wl_n[i]);
        }
        emo_rich = 0;
    } else if (!viewer.view_pic) {
        const char* s = viewer.view_video ? (viewer.vstat[0] ? viewer.vstat : S("Wczytywanie wideo...", "Loading video..."))
                                   : S("Wczytywanie zdjęcia...", "Loading photo...");
        centred(20, (layout.L + layout.R) / 2, (layout.T + layout.B) / 2, s);
    } else {
        pic_draw(viewer.view_pic, (layout.L + layout.R) / 2 - viewer.view_pic->w / 2, (layout.T + layout.B) / 2 - viewer.view_pic->h / 2);
    }
    dlg_button(0, layout.R - 120, layout.T + 10, layout.R - 10, layout.T + 18 + fonts.fh, S("Zamknij", "Close"), 0);
    // A text status has no file to save, so it gets no second button; viewer_click makes the same
    // test.
    if (!text_status)
        dlg_button(1, layout.R - 240, layout.T + 10, layout.R - 130, layout.T + 18 + fonts.fh, S("Zapisz", "Save"), 0);
    if (viewer.view_status && viewer.nsv > 0) {
        // One segment per status with 4 pixels between them: an area 400 wide with 4 statuses
        // gives (380 - 12) / 4 = 92 each. Those up to the current one are drawn in slot 20.
        int32_t sw = ((layout.R - layout.L - 20) - (4 * viewer.nsv - 4)) / viewer.nsv;
        for (int32_t i = 0; i < viewer.nsv; i++) {
            int32_t x = layout.L + 10 + i * (sw + 4);
            box(i <= viewer.sv_idx ? 20 : 5, x, layout.T + 4, x + sw - 1, layout.T + 6);
        }
        char when[48] = "";
        if (viewer.view_msg && viewer.view_msg->time > 0)
            fmt_list_time(viewer.view_msg->time, when, sizeof when);
        char head[200];
        std::snprintf(head, sizeof head, "%s  %s  (%d/%d)", viewer.sv_name ? viewer.sv_name : "", when, viewer.sv_idx + 1, viewer.nsv);
        text_fit(20, layout.L + 14, layout.T + 14 + fonts.fb, head, (layout.R - layout.L) - 280);
        use_font(1);
        const char* hint = S("klik: dalej, lewa strona: wstecz", "click: next, left side: back");
        text(5, layout.L + 14, layout.T + fonts.fh + 22 + fonts.sb, hint, int32_t(std::strlen(hint)));
        use_font(0);
    }
    if (viewer.view_video) {
        draw_vbar();
        if (!viewer.view_pic)
            draw_vload();
        window_pen();
    }
    // The video's state text takes precedence over the caption. A text status is left out because
    // its text already fills the middle.
    if (viewer.view_video && viewer.vstat[0])
        strip(viewer.vstat);
    else if (viewer.view_msg && viewer.view_msg->text && viewer.view_msg->text[0] && !text_status)
        strip(viewer.view_msg->text);
}

void draw_vbar()
{
    // Also called straight from the position line, so it makes its own checks. An unknown length
    // of 0 draws nothing, which also protects the division below.
    if (!canvas.win || !canvas.wrp || dialogs.dlg != dlg_id_viewer || !viewer.view_video || viewer.vdur_ms <= 0)
        return;
    window_pen();
    int32_t y = layout.B - fonts.fh;
    // Clears more than the bar itself, because the knob of radius 6 reaches beyond it and would
    // leave traces when it moves.
    if (layout.R - 12 >= layout.L + 12)
        box(21, layout.L + 12, y - 38, layout.R - 12, y - 21);
    rbox(5, layout.L + 20, y - 32, layout.R - 20, y - 28, 2);
    // Position along the bar: 30000 of 120000 ms on a bar of 300 pixels is 75 from its left end.
    // The min keeps the knob on the bar if the position runs past the length.
    int32_t p = layout.L + 20 + int32_t(std::min(viewer.vpos_ms, viewer.vdur_ms) * ((layout.R - 20) - (layout.L + 20)) / viewer.vdur_ms);
    if (p > layout.L + 20)
        rbox(6, layout.L + 20, y - 32, p, y - 28, 2);
    disc(20, p, y - 30, 6);
}

void draw_vload()
{
    // The loading box is for the time before the first frame; once there is a picture it is no
    // longer drawn.
    if (!canvas.win || !canvas.wrp || dialogs.dlg != dlg_id_viewer || !viewer.view_video || viewer.view_pic)
        return;
    window_pen();
    // 340 pixels wide, or the area less 20 on each side when that is narrower: an area of 300
    // gives 260.
    int32_t bw = layout.R - layout.L > 379 ? 340 : layout.R - layout.L - 40;
    int32_t x0 = layout.R - layout.L > 379 ? (layout.L + layout.R) / 2 - 170 : (layout.L + layout.R) / 2 - bw / 2;
    int32_t yc = (layout.T + layout.B) / 2;
    // Stays 0 while the total size is unknown, and the text then has no percentage.
    int32_t pct = status_bar.vload_tot > 0 ? int32_t(status_bar.vload_cur * 100 / status_bar.vload_tot) : 0;
    rbox(3, x0 - 16, yc - fonts.fh - 14, x0 + bw + 16, yc + fonts.fh + 18, 8);
    rbox(1, x0 - 14, yc - fonts.fh - 12, x0 + bw + 14, yc + fonts.fh + 16, 7);
    char t[80];
    if (status_bar.vload_kind == 4)
        std::snprintf(t, sizeof t, "%s %d%%", S("Dekodowanie dźwięku", "Decoding sound"), pct);
    else if (status_bar.vload_tot > 0)
        std::snprintf(t, sizeof t, "%s %d%% (%ld KB)", S("Pobieranie wideo", "Downloading video"), pct,
                      long(status_bar.vload_tot / 1024));
    else
        std::snprintf(t, sizeof t, "%s", S("Pobieranie wideo...", "Downloading video..."));
    centred(4, (layout.L + layout.R) / 2, yc - fonts.fh + fonts.fb, t);
    rbox(5, x0, yc + fonts.fh, x0 + bw, yc + fonts.fh + 6, 3);
    // The fill is limited to the full bar even if more arrives than announced; 45 percent of 340
    // is 153 pixels.
    if (pct > 0)
        rbox(6, x0, yc + fonts.fh, x0 + bw * std::min(pct, 100) / 100, yc + fonts.fh + 6, 3);
}

void viewer_click(int32_t x, int32_t y)
{
    auto on_button = [&](int32_t i) {
        // Entries cleared by viewer_draw have x1 of 0 and never match, so a button that was not
        // drawn can't be pressed.
        return i < dialog.dlg_nbtn && dialog.dlg_btn[i].x1 != 0 && x >= dialog.dlg_btn[i].x0 && x <= dialog.dlg_btn[i].x1 &&
               y >= dialog.dlg_btn[i].y0 && y <= dialog.dlg_btn[i].y1;
    };
    bool text_status = viewer.view_status && viewer.view_msg && !is_visual(viewer.view_msg);
    if (!text_status && viewer.view_msg && on_button(1)) {
        // Taken before dlg_cancel closes the viewer, as the download still needs the message.
        msg_rec* m = viewer.view_msg;
        dlg_cancel();
        download(m, 1);
        return;
    }
    if (on_button(0)) {
        dlg_cancel();
        return;
    }
    if (viewer.view_status) {
        // The left third steps back and the rest forward: in an area 300 wide, the first 100
        // pixels go back.
        int32_t dir = x >= layout.L + (layout.R - layout.L) / 3 ? 1 : -1;
        // The running video is stopped in the engine and its sound here before the next status
        // replaces it.
        if (viewer.view_video) {
            send({"VSTOP", nullptr});
            viewer.view_video = 0;
            snd_stop();
        }
        // Stepping back from the first status shows it again; stepping past the last closes the
        // viewer.
        viewer.sv_idx = std::max(viewer.sv_idx + dir, 0);
        if (viewer.sv_idx >= viewer.nsv) {
            dlg_cancel();
            return;
        }
        status_show();
        if (hook_draw_all)
            hook_draw_all();
        return;
    }
    if (!viewer.view_video) {
        dlg_cancel();
        return;
    }
    // The area that takes the click is 10 pixels larger than the bar above and below, and 8 at the
    // sides, to make it easier to hit.
    if (viewer.vdur_ms > 0 && x >= layout.L + 12 && x <= layout.R - 12 && y >= layout.B - fonts.fh - 42 && y <= layout.B - fonts.fh - 18) {
        // The reverse of the sum in draw_vbar: 75 pixels into a bar of 300 with a length of 120000
        // ms is 30000. Clicks beside the bar give the start or the end.
        int64_t pos = x < layout.L + 20 ? 0 : x > layout.R - 20 ? viewer.vdur_ms : viewer.vdur_ms * (x - (layout.L + 20)) / ((layout.R - 20) - (layout.L + 20));
        snd_stop();
        char ms[24];
        std::snprintf(ms, sizeof ms, "%ld", long(pos));
        send({"VSEEK", ms, nullptr});
        // The knob moves at once without waiting for the engine's next position, and seeking ends
        // a pause.
        viewer.vpos_ms = pos;
        viewer.vpaused = 0;
        draw_vbar();
        return;
    }
    // A click anywhere else toggles the pause. Sound is cut here at once, but on resuming only the
    // engine is told, and the sound starts again when its next samples arrive.
    viewer.vpaused = !viewer.vpaused;
    if (viewer.vpaused) {
        snd_stop();
        send({"VPAUSE", "1", nullptr});
    } else {
        send({"VPAUSE", "0", nullptr});
    }
}
