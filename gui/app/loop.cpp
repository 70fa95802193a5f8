/*
 * Drives the GUI: each pass of the main loop waits for a signal, the engine link or a timeout,
 * then serves sound, window messages, plugins, engine lines, redraws, timers and Workbench
 * messages in a fixed order. Handlers mostly leave requests in the shared session state, such as
 * dirty bits or iconify_req, and a later step acts on them, so the order decides whether a request
 * is served in this pass or the next. When the link ends, the session falls back to unlinked with
 * a retry time, and the timers connect again.
 */
#include "gui/app/loop.h"

#include "engine/dispatch.h"
#include "engine/link.h"
#include "foundation/log.h"
#include "gui/window/pairing.h"
#include "gui/panes/rail.h"
#include "gui/input/keyboard.h"
#include "gui/media/files.h"
#include "gui/app/mic_test.h"
#include "gui/app/startup.h"
#include "gui/input/mouse.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/popup/popup.h"
#include "gui/status/status.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "net/fetcher.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/pickers.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_port.h"
#include "platform/dos/locks.h"
#include "platform/files.h"
#include "platform/workbench/workbench.h"

#include <cstdio>
#include <cstring>
#include <ctime>

loop_session session;
loop_activity activity;

namespace {

constexpr int64_t ping_after = 59;        // seconds without a PING
constexpr int64_t silence_limit = 180;    // seconds without a line
constexpr int64_t reconnect_after = 5;
constexpr int64_t typing_idle = 4;
constexpr int64_t ring_every = 2;

// Dialog ids the loop looks at.
constexpr int32_t dlg_settings = 1, dlg_update = 8, dlg_call = 13;

// A missing port gives 0, which adds nothing to the wait mask; signal bit 20 gives 0x100000.
uint32_t port_bit(const MsgPort* port)
{
    return port && port->mp_SigBit >= 0 ? 1u << port->mp_SigBit : 0;
}

// Asked before background redraws, so that they do not paint panes over an open dialog or menu.
bool panes_free()
{
    return dialogs.dlg == 0 && menu.menu_kind == 0;
}

// One window message, already replied to.
void handle_window_message(ULONG cls, UWORD code, UWORD qual, WORD x, WORD y)
{
    switch (cls) {
    case IDCMP_CLOSEWINDOW:
        // Only a request is recorded, because window_messages is still reading this window's port;
        // loop_pass acts on it after the queue is drained.
        if (pr.iconify != 0)
            session.iconify_req = 1;
        else
            session.quit_req = 1;
        break;
    case IDCMP_RAWKEY:
        handle_raw(code, qual);
        break;
    case IDCMP_VANILLAKEY:
        handle_char(code, qual);
        break;
    case IDCMP_ACTIVEWINDOW:
        session.win_active = 1;
        // Activating the window counts as seeing the open chat, so send_read runs for it before
        // the list and title are redrawn.
        if (conv.cur && conv.cur->unread > 0) {
            send_read(conv.cur);
            draw_list();
            update_title();
        }
        break;
    case IDCMP_INACTIVEWINDOW:
        session.win_active = 0;
        break;
    case IDCMP_MOUSEBUTTONS:
        mouse_button(code, qual, x, y);
        break;
    case IDCMP_MOUSEMOVE:
        mouse_move(x, y);
        break;
    case IDCMP_NEWSIZE:
        geometry();
        draw_all();
        break;
    case IDCMP_REFRESHWINDOW:
        if (canvas.win) {
            // The empty pair clears the window's damage list. Drawing comes after it, since
            // between the two calls it would be clipped to the damaged area.
            BeginRefresh(canvas.win);
            EndRefresh(canvas.win, 1);
        }
        draw_all();
        break;
    default:
        break;
    }
}

void window_messages()
{
    // The window is tested again on each round, so the loop ends if a handler has closed it.
    while (canvas.win) {
        Message* m = GetMsg(canvas.win->UserPort);
        if (!m)
            break;
        const auto* im = reinterpret_cast<IntuiMessage*>(m);
        // The fields are copied out first: after ReplyMsg the message belongs to Intuition again
        // and may be reused.
        const ULONG cls = im->Class;
        const UWORD code = im->Code, qual = im->Qualifier;
        const WORD x = im->MouseX, y = im->MouseY;
        ReplyMsg(m);
        handle_window_message(cls, code, qual, x, y);
    }
}

void files_dropped(const AppMessage* am)
{
    constexpr int max_files = 8;
    char paths[max_files][300];
    int n = 0;
    for (LONG i = 0; i < am->am_NumArgs && n < max_files; i++) {
        // Workbench passes drawers and disks as a lock with an empty name, so they are skipped. A
        // path that does not fit leaves n as it is, and the next argument reuses the slot.
        const WBArg& a = am->am_ArgList[i];
        if (!a.wa_Lock || !a.wa_Name || !a.wa_Name[0])
            continue;
        if (!NameFromLock(a.wa_Lock, paths[n], sizeof paths[n]))
            continue;
        if (!AddPart(paths[n], a.wa_Name, sizeof paths[n]))
            continue;
        n++;
    }
    if (n == 0)
        return;
    if (!cur_jid() || !link_up() || session.app != app_running) {
        set_status(S("Najpierw otwórz czat (i połącz się), potem upuść plik",
                          "Open a chat (and connect) first, then drop the file"));
        if (cur_jid())
            draw_messages_only();
        return;
    }
    // Chat and link are tested again before each file, as either may go away during a send.
    for (int i = 0; i < n && cur_jid() && link_up(); i++) {
        zt_log("upuszczono plik: %s", paths[i]);
        send_path(paths[i], dropped_is_photo(paths[i]));
    }
}

void app_messages()
{
    if (!app_port)
        return;
    while (Message* m = GetMsg(app_port)) {
        const auto* am = reinterpret_cast<AppMessage*>(m);
        // While iconified, any message on this port is taken as a wish to have the window back.
        if (iconified)
            session.restore_req = 1;
        else if (am->am_Type == AMTYPE_APPWINDOW)
            files_dropped(am);
        // Replied to only after the files are handled: the locks and names in the argument list
        // are Workbench's and are valid only until the reply.
        ReplyMsg(m);
    }
}

// Ends whatever has passed its deadline. The state is cleared even while a dialog or menu covers
// the panes; only the drawing is skipped then.
void once_a_second(int64_t now)
{
    int32_t typing_dropped = 0;
    for (int32_t i = 0; i < chats.count; ++i) {
        chat_rec* c = chats.items[i];
        if (c->typing && now >= c->typing_until) {
            c->typing = 0;
            typing_dropped = 1;
        }
    }
    if (activity.call_id[0]) {
        if (now < activity.call_until) {
            // A ring at second 100 is followed by the next at 102, until call_until is reached.
            if (now - activity.call_ring >= ring_every) {
                activity.call_ring = now;
                snd_ring();
                // Bit 1 of pr.sound adds a screen flash; without a window the null argument makes
                // DisplayBeep flash all screens.
                if (pr.sound & 2)
                    DisplayBeep(canvas.win ? canvas.win->WScreen : nullptr);
            }
        } else {
            activity.call_id[0] = 0;
            // Only the call dialog is cancelled here; another one the user has opened since stays.
            if (dialogs.dlg == dlg_call)
                dlg_cancel();
        }
    }
    if (activity.flash_id[0] && now >= activity.flash_until) {
        activity.flash_id[0] = 0;
        if (cur_jid() && panes_free())
            draw_messages_only();
    }
    if (status_bar.status_line[0] && now >= status_bar.status_until) {
        status_bar.status_line[0] = 0;
        if (cur_jid() && panes_free())
            draw_messages_only();
    }
    if (typing_dropped && session.app != app_pairing && dialogs.dlg == 0) {
        draw_list();
        if (cur_jid())
            draw_conv_header();
    }
    // loop_timeout and loop_pass take a set playing_msg as playback in progress, so it is cleared
    // once the sound has ended.
    if (activity.playing_msg && !snd_busy()) {
        activity.playing_msg = nullptr;
        if (cur_jid() && dialogs.dlg == 0)
            draw_messages_only();
    }
}

// The voice recording: ended when the recorder stopped by itself, else its
// seconds and level shown as they change.
void recording()
{
    if (!rec_poll()) {
        if (!rec_got_data()) {
            activity.rec_on = 0;
            rec_cancel();
            char text[200];
            std::snprintf(text, sizeof text,
                          S("Mikrofon nie daje dźwięku (jednostka %d) - ustaw w preferencjach AHI tryb z wejściem",
                            "The microphone gives no sound (unit %d) - set a mode with an input in AHI prefs"),
                          int(pr.micunit));
            set_status(text);
            if (cur_jid()) {
                draw_composer_only();
                draw_messages_only();
            }
        } else {
            // At 16000 samples a second, 8000 are half a second: 7999 samples are discarded, 8000
            // are sent.
            rec_finish(rec_samples() >= 8000);
        }
        return;
    }
    if (!cur_jid() || !canvas.win || dialogs.dlg != 0)
        return;
    // Whole seconds and level steps of ten keep redraws rare: levels 43 and 47 both give 4, and
    // 40000 samples give 2 seconds.
    const int32_t sec = int32_t(rec_samples() / 16000), lvl = rec_level() / 10;
    if (sec != activity.rec_shown_sec || lvl != activity.rec_shown_lvl) {
        activity.rec_shown_sec = sec;
        activity.rec_shown_lvl = lvl;
        draw_composer_only();
    }
}

void timers()
{
    const int64_t now = amiga_now();
    // A history sync that stopped reporting is no longer shown.
    if (status_bar.hist_pct >= 0 && now - status_bar.hist_last > 15) {
        status_bar.hist_pct = -1;
        status_bar.hist_k = status_bar.hist_n = 0;
        // serve_dirty has already run in this pass, so the list is redrawn in the next one.
        session.dirty |= dirty_list;
    }
    // No attempt is made without a host or while the settings or update dialog is open. After
    // loop_reset next_retry is 0, so the first attempt is due at once.
    if (session.app == app_unlinked && pr.host[0] && now >= session.next_retry && dialogs.dlg != dlg_settings && dialogs.dlg != dlg_update)
        connect_engine();
    if (link_up()) {
        // The comparison is strict: after a PING at second 100 the next one goes out at 160, not
        // 159.
        if (now - session.gui_last_ping > ping_after) {
            link_send("PING", "");
            session.gui_last_ping = now;
        }
        // A link can go silent without being reported closed, so it is closed here and retried 5
        // seconds later.
        if (now - session.last_rx > silence_limit) {
            link_close();
            session.app = app_unlinked;
            session.zt_state[0] = 0;
            session.next_retry = now + reconnect_after;
            draw_all();
        }
    }
    // The typing notice is withdrawn once more than 4 seconds have passed since the last key.
    if (session.typing_sent && now - session.last_key > typing_idle && cur_jid()) {
        link_send("TYPING", cur_jid(), "0");
        session.typing_sent = 0;
    }
    // The list search goes out once due, and waits while the engine is not
    // ready for it.
    if (session.search_due && now >= session.search_due && link_up() && session.app == app_running) {
        session.search_due = 0;
        // Old results go even when the text is now too short to search for, so one character
        // leaves an empty result list.
        sres_clear();
        const char* text = search_text();
        if (std::strlen(text) >= 2)
            link_send("SEARCH", text);
    }
    // Several passes can fall within one second, and only the first does this work. Testing for a
    // difference, not for a later time, keeps it running if the clock is set back.
    if (now != session.last_sec) {
        session.last_sec = now;
        once_a_second(now);
    }
}

} // namespace

// Judges by the first 12 bytes, not by the file name. A file that cannot be opened or is shorter
// than that is no photo.
int dropped_is_photo(const char* path)
{
    unsigned char head[12] = {};
    file_ptr f = file_open_read(path);
    if (!f)
        return 0;
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    if (n < sizeof head)
        return 0;
    if (head[0] == 0xFF && head[1] == 0xD8)
        return 1;
    if (head[0] == 0x89 && std::memcmp(head + 1, "PNG", 3) == 0)
        return 1;
    if (std::memcmp(head, "GIF8", 4) == 0)
        return 1;
    // An IFF file has "FORM", a four-byte length and then its type, so "ILBM" stands at offset 8
    // and ends at byte 12.
    return std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ILBM", 4) == 0;
}

void connect_engine()
{
    session.app = app_connecting;
    draw_list();
    char err[160];
    link_set_password(pr.password);
    link_open(pr.host, pr.port, err, sizeof err);
    session.app = app_hello;
    // Both times must start at now: with the zeros from loop_reset, timers would find the silence
    // limit exceeded and close the new link at once.
    session.gui_last_ping = session.last_rx = amiga_now();
    session.chats_loaded = 0;
    activity.playing_msg = nullptr;
    // The contacts are asked for again on the new link: a request the old
    // link never answered would otherwise leave the pickers loading.
    contacts_clear();
}

void on_disconnect()
{
    session.app = app_unlinked;
    session.zt_state[0] = 0;
    // A link lost at second 100 is tried again from 105 on.
    session.next_retry = amiga_now() + reconnect_after;
}

// Gives link_wait its longest wait. The cases run from the shortest to the longest, so the most
// urgent one wins when several apply.
long loop_timeout()
{
    if (dialogs.dlg == dlg_support)
        return 30;
    if (activity.rec_on || activity.mic_test)
        return 150;
    if (activity.playing_msg)
        return 250;
    return 1000;
}

void serve_dirty()
{
    // The bits are taken and cleared before drawing, so one set again by a drawing call is kept
    // for the next pass. Without a window they are dropped.
    const uint32_t d = session.dirty;
    session.dirty = 0;
    if (!canvas.win)
        return;
    if (d & dirty_title)
        update_title();
    if (d & dirty_all) {
        // A full redraw runs even with a dialog or menu open, unlike the single panes below.
        draw_all();
        return;
    }
    if (!panes_free() || session.app == app_pairing)
        return;
    if (d & dirty_rail)
        draw_rail();
    if (d & dirty_list)
        draw_list();
    if (cur_jid()) {
        // The whole conversation includes its messages and header, so the narrower bits matter
        // only without this one.
        if (d & dirty_conv) {
            draw_conv();
        } else {
            if (d & dirty_messages)
                draw_messages_only();
            if (d & dirty_header)
                draw_conv_header();
        }
    }
}

// Returns 0 to end main_loop: straight after the wait on CTRL-C, skipping the rest of the pass, or
// at its end when quit_req is set.
int loop_pass()
{
    // The mask is built anew on each pass, because the window and the ports can come and go in
    // between.
    uint32_t mask = SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F | rec_sigmask() | snd_sigmask() | port_bit(app_port) |
                    plug_sigmask();
    if (canvas.win)
        mask |= port_bit(canvas.win->UserPort);
    const uint32_t got = link_wait(mask, loop_timeout());

    // This is the signal a second copy sends through instance_find_and_raise.
    if (got & SIGBREAKF_CTRL_F) {
        window_to_front();
    }
    if (activity.playing_msg && cur_jid() && panes_free() && snd_busy())
        draw_messages_only();
    if (got & SIGBREAKF_CTRL_C)
        return 0;
    snd_check();
    window_messages();
    plug_handle();
    if (!link_up())
        ah_poll();
    // A question whose dialog another one replaced is answered as cancelled.
    if (ask_msg && dialogs.dlg != dlg_id_input)
        ask_done(nullptr);
    plug_tick(int64_t(std::time(nullptr)), pr.plugins);
    if (link_up() && !link_poll(on_line)) {
        on_disconnect();
        prefs_set_text(session.link_err, sizeof session.link_err, S("Silnik zamknął połączenie", "Engine closed the connection"));
        session.dirty |= dirty_all;
    }
    serve_dirty();
    timers();
    app_messages();
    if (session.iconify_req) {
        session.iconify_req = 0;
        iconify();
        // Both requests can be pending in one pass; restoring after iconifying leaves the window
        // open.
        if (session.restore_req && iconified) {
            session.restore_req = 0;
            restore();
        }
    } else if (session.restore_req) {
        session.restore_req = 0;
        restore();
    }
    // The icon is made again only when the unread total differs from app_unread.
    if (iconified && app_icon && total_unread() != app_unread)
        appicon_put();
    // A chat waiting for the window to come back, and the pop-up's clicks
    // and time-out.
    popup_poll();
    if (activity.mic_test && !rec_poll()) {
        mic_test_result();
        if (dialogs.dlg == dlg_settings)
            draw_all();
    }
    if (activity.rec_on)
        recording();
    ball_step();
    // Comes after every step of the pass that may draw.
    if (canvas.win)
        window_present(canvas.win);
    return session.quit_req ? 0 : 1;
}

void main_loop()
{
    while (loop_pass()) {
    }
}

void loop_reset()
{
    session.app = app_unlinked;
    session.dirty = 0;
    session.quit_req = session.iconify_req = session.restore_req = 0;
    session.zt_state[0] = 0;
    session.next_retry = session.gui_last_ping = session.last_rx = 0;
    session.chats_loaded = 0;
    session.win_active = 1;
    session.click_qual = 0;
    session.typing_sent = session.last_key = session.search_due = session.last_sec = 0;
    activity.call_id[0] = 0;
    activity.call_until = activity.call_ring = 0;
    activity.flash_id[0] = 0;
    activity.flash_until = 0;
    activity.playing_msg = nullptr;
    activity.rec_on = activity.mic_test = 0;
    activity.mic_msg[0] = 0;
    // A recording never has -1 seconds, so the first check in recording() draws the composer.
    activity.rec_shown_sec = activity.rec_shown_lvl = -1;
    session.pop_open[0] = 0;
    session.link_err[0] = 0;
}
