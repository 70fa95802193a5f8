// The update check and the Update dialog: a newer version with its release
// notes, the package downloaded beside the program and installed (the old
// program kept as ".old"), and the restart through a small script.
#include "gui/dialogs/update_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "gui/menus/menus.h"
#include "gui/input/editor.h"
#include "net/https.h"
#include "net/tls.h"
#include "platform/clock.h"
#include "platform/dos/locks.h"
#include "platform/file_links.h"
#include "platform/files.h"
#include "platform/intuition/intuition.h"
#include "platform/programs/programs.h"
#include "plugins/update/update_install.h"

// Checks for a newer version and carries the user through downloading, installing and restarting.
// check_update fills upd and opens the dialog; update_draw paints it according to upd_state, and
// update_click passes hits to update_button, which does the whole job in one call. Meanwhile the
// main loop stands still, so upd_dl_cb and upd_inst_cb keep the shared progress variables, the
// message and the window up to date. A successful installation leaves the choice between a restart
// and simply closing the dialog.
upd_info upd = {};
// 0 while the version is on offer, 1 while downloading or installing, 2 once that has ended, well
// or badly; upd_ok and upd_err tell which.
int32_t upd_state = 0;
int32_t upd_err = 0;
int32_t upd_ok = 0;
char upd_msg[160] = "";
// In bytes; a total below 1 means the size is not known, so no percentage is shown and the bar
// stays empty.
int64_t upd_done = 0, upd_total = -1;
int64_t upd_last = 0;
// Where update_draw last put the bar, 0 before that; draw_download_progress repaints just this
// strip when it is set.
int32_t upd_bar_y = 0;

namespace {

constexpr const char* version = "1.33";
// restart() spells the same path out in its Execute command, so the two must change together.
constexpr const char* restart_script = "T:Zeltrani_restart";
constexpr int max_notes = 7;

// While a download or an installation holds the main loop: shows the window
// as the callbacks drew it, lets the display deliver its events (the window
// manager sees a live window) and tells whether the close gadget was
// clicked meanwhile. Its message stays in the port, and the loop acts on it
// as usual once the work is over.
bool show_and_listen()
{
    if (!canvas.win) return false;
    window_present(canvas.win);
    display_pump();
    if (!canvas.win->UserPort) return false;
    for (const Message* m : canvas.win->UserPort->queue)
        if (reinterpret_cast<const IntuiMessage*>(m)->Class == IDCMP_CLOSEWINDOW) return true;
    return false;
}

// The release notes' lines shown (up to 7; an empty rest ends the count).
int32_t note_lines()
{
    // Counts as update_draw steps through the text: "a\nb" and "a\nb\n" both give 2, while a blank
    // line in the middle counts. The dialog's height depends on this number.
    int32_t n = 0;
    for (const char* p = upd.notes; *p && n < max_notes; n++) {
        const char* lf = std::strchr(p, '\n');
        if (!lf) {
            n++;
            break;
        }
        p = lf + 1;
    }
    return n;
}

// The progress bar from x0 to x1 between y0 and y1.
void progress_bar(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    rbox(3, x0, y0, x1, y1, 5);
    box(0, x0 + 1, y0 + 1, x1 - 1, y1 - 1);
    if (upd_total > 0 && upd_done > 0) {
        // The smaller of the two keeps the fill inside the frame if more arrives than was
        // announced. With 400 pixels of room, 50 of 200 bytes give 100.
        const int64_t w = std::min(upd_done, upd_total) * (x1 - x0 - 2) / upd_total;
        if (w > 8) rbox(6, x0 + 1, y0 + 1, x0 + 1 + int32_t(w), y1 - 1, 4);
    }
}

const char* message_or_hint()
{
    return upd_msg[0] ? upd_msg : S("Kliknij Pobierz, żeby zaktualizować.", "Click Download to update.");
}

// Runs the restart script and asks the loop to quit; false when it could not
// be arranged.
bool restart()
{
    char full[256] = "";
    // The script is run by another process, so it gets the full name that NameFromLock makes of
    // exe_path, not a path relative to this program's directory.
    BPTR lock = Lock(exe_path, ACCESS_READ);
    if (!lock) return false;
    const BOOL named = NameFromLock(lock, full, sizeof full);
    UnLock(lock);
    if (!named || !write_restart_script(full)) return false;
    // SYS_Asynch returns without waiting for the script. That matters because the script waits for
    // this program to quit, which happens only after the loop sees quit_req.
    const TagItem tags[] = {{SYS_Asynch, 1}, {TAG_DONE, 0}};
    if (SystemTagList("Execute T:Zeltrani_restart", tags) != 0) return false;
    session.quit_req = 1;
    return true;
}

} // namespace

void upd_msg_set(const char* head, const char* text)
{
    // Text that does not fit is cut at 159 bytes, leaving room for the closing zero; a long
    // address or error can't overrun upd_msg.
    const std::string line = std::string(head) + " " + text;
    const size_t n = std::min(line.size(), sizeof upd_msg - 1);
    std::memcpy(upd_msg, line.data(), n);
    upd_msg[n] = 0;
}

int write_restart_script(const char* full_name)
{
    if (!full_name || !full_name[0]) return 0;
    // The name goes between quotes in an AmigaDOS script, where a quote would end it, an asterisk
    // starts an escape and a line feed would begin a new command. Such a name is refused, not
    // altered, and the user is asked to restart by hand.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(full_name); *p; p++)
        if (*p == '"' || *p == '*' || *p < 0x20 || *p == 0x7f) return 0;
    // The script of an earlier restart makes way; anything else there (a
    // link, a folder) makes this fail.
    if (!file_remove_plain(restart_script)) return 0;
    file_ptr f = file_create_fresh(restart_script, false);
    if (!f) return 0;
    // "Wait 3" gives the running program three seconds to leave before the new one is started.
    const int n = std::fprintf(f.get(), "Wait 3\nRun >NIL: <NIL: \"%s\" RESTART\n", full_name);
    // fprintf may only fill the buffer, so a full disk can show up first at the flush; either
    // failure counts as no script.
    return n > 0 && std::fflush(f.get()) == 0 ? 1 : 0;
}

// Holds the caller until the answer is there. The check at start passes 0 and stays silent unless
// there is a new version; with interactive set, each outcome reaches the status line or the
// dialog.
void check_update(int32_t interactive)
{
    if (!tls_ok()) {
        if (interactive) set_status("%s", S("Aktualizacja: brak AmiSSL / TCP/IP", "Update: no AmiSSL / TCP/IP"));
        return;
    }
    if (interactive) {
        set_status("%s", S("Sprawdzam aktualizacje...", "Checking for updates..."));
        if (canvas.win) draw_all();
    }
    char msg[128] = "";
    auto stage = zt_stage_fn;
    // The stage hook is off during the check and put back right after it, before any of the
    // outcomes below can return.
    zt_stage_fn = nullptr;
    const int newer = upd_check(version, &upd, msg, sizeof msg);
    zt_stage_fn = stage;
    if (newer) {
        // Clears what an earlier download or installation left behind; otherwise the dialog could
        // open with an old error or with the Restart button.
        upd_err = upd_ok = upd_state = 0;
        upd_done = 0;
        upd_total = -1;
        upd_msg[0] = 0;
        upd_bar_y = 0;
        menu.menu_kind = 0;
        dialogs.dlg = dlg_id_update;
        editor.focus = nullptr;
        if (interactive) set_status("%s", "");
        session.dirty |= dirty_all;
        if (canvas.win) draw_all();
        return;
    }
    if (!interactive) return;
    // No newer version and no message means the program is current; a message holds the reason the
    // check failed.
    if (!msg[0])
        set_status("%s %s", S("Masz najnowszą wersję Zeltrani", "You have the latest Zeltrani"), version);
    else
        set_status("%s %s", S("Aktualizacja:", "Update:"), msg);
}

void update_draw()
{
    const int32_t n = note_lines();
    const int32_t y0 = dlg_frame(480, fonts.fh * 3 + n * (fonts.sh + 2) + fonts.bh + 144 + fonts.sh * 2,
                                 S("Aktualizacja Zeltrani", "Zeltrani update"));
    const int32_t x0 = dialog.dx0 + 20;
    int32_t y = y0;
    use_font(0);
    bold(1);
    text_str(4, x0, y + fonts.fb, S("Dostępna nowa wersja Zeltrani!", "A new version of Zeltrani is available!"));
    bold(0);
    y += fonts.fh + 4;
    char line[200];
    std::snprintf(line, sizeof line, "%s %s   (%s %s)", S("Nowa wersja:", "New version:"), upd.version,
                  S("masz", "you have"), version);
    text_str(7, x0, y + fonts.fb, line);
    y += fonts.fh + 4;
    use_font(1);
    text_str(5, x0, y + fonts.sb,
             S("Sprawdzanie przy starcie wyłączysz w Ustawieniach.", "You can turn off checking at start in Settings."));
    y += fonts.sh + 8;
    const char* p = upd.notes;
    for (int32_t i = 0; i < n && *p; i++) {
        const char* lf = std::strchr(p, '\n');
        size_t len = lf ? size_t(lf - p) : std::strlen(p);
        // Drops the carriage return of a CR LF ending: "Fix\r\n" has len 4 up to the line feed and
        // 3 after this.
        if (len > 0 && p[len - 1] == '\r') len--;
        // note holds 160 bytes, so a longer line is cut to leave room for its zero; text_fit then
        // gets the width available.
        len = std::min<size_t>(len, 159);
        char note[160];
        std::memcpy(note, p, len);
        note[len] = 0;
        text_fit(4, x0 + 8, y + fonts.sb, note, dialog.dx1 - dialog.dx0 - 56);
        y += fonts.sh + 2;
        p = lf ? lf + 1 : p + std::strlen(p);
    }

    const int32_t by = dialog.dy1 - fonts.fh - 48 - fonts.sh;
    // draw_download_progress finds by again as upd_bar_y + 22, so this distance has to stay the
    // same in both.
    upd_bar_y = by - 22;
    progress_bar(x0, upd_bar_y, dialog.dx1 - 20, by - 11);
    use_font(1);
    text_str(upd_err ? 18 : 5, x0, by - 2 + fonts.sb, message_or_hint());
    use_font(0);

    const int32_t top = dialog.dy1 - fonts.fh - 30, bottom = dialog.dy1 - 16;
    // The button numbers change meaning with the state, and update_button decodes them by the same
    // state. While work is going on, in state 1, no button is laid out.
    if (upd_state == 0) {
        dlg_button(0, dialog.dx1 - 140, top, dialog.dx1 - 20, bottom, S("Pobierz", "Download"), 1);
        dlg_button(1, dialog.dx1 - 250, top, dialog.dx1 - 150, bottom, S("Anuluj", "Cancel"), 0);
    } else if (upd_state == 2 && upd_ok) {
        dlg_button(0, dialog.dx1 - 140, top, dialog.dx1 - 20, bottom, S("Restartuj", "Restart"), 1);
        dlg_button(1, dialog.dx1 - 250, top, dialog.dx1 - 150, bottom, "OK", 0);
    } else if (upd_state == 2) {
        dlg_button(0, dialog.dx1 - 140, top, dialog.dx1 - 20, bottom, "OK", 1);
    }
}

void update_click(int32_t x, int32_t y)
{
    for (int32_t i = 0; i < dialog.dlg_nbtn && i < 2; i++) {
        // The edges belong to the button, and an x1 of 0 marks a rectangle that is not in use.
        const dlg_rect& b = dialog.dlg_btn[i];
        if (b.x1 && x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) {
            update_button(i);
            return;
        }
    }
}

// Does the download and the installation before it returns, redrawing by hand at each stage since
// the main loop can't.
void update_button(int32_t button)
{
    if (upd_state == 1) return;
    if (upd_state == 0 && button == 0) {
        upd_state = 1;
        upd_err = 0;
        upd_done = 0;
        upd_total = -1;
        upd_msg_set(S("Łączenie z", "Connecting to"), upd.url);
        // The last argument is the room still free without the closing zero, so a message that
        // already fills the buffer gets no dots.
        std::strncat(upd_msg, " ...", sizeof upd_msg - std::strlen(upd_msg) - 1);
        draw_dialog();
        show_and_listen();
        char download[300];
        // The package lies beside the program, under the program's own name with an ending added.
        std::snprintf(download, sizeof download, "%s.pobrane", exe_path);
        char err[128] = "";
        if (!https_get_file(upd.url, download, upd_dl_cb, nullptr, err, sizeof err)) {
            upd_msg_set(S("Błąd pobierania:", "Download error:"), err);
            upd_err = 1;
        } else {
            // The translated text is itself the format, so both languages need the same
            // conversions in the same order, and %% for a percent sign.
            std::snprintf(upd_msg, sizeof upd_msg,
                          S("Pobrano %ld KB (100%%). Instalowanie...", "Downloaded %ld KB (100%%). Installing..."),
                          long(upd_done / 1024));
            upd_last = clock_ms();
            draw_dialog();
            show_and_listen();
            // Emptied so that the error shown after a failed installation can't be text left from
            // the download.
            err[0] = 0;
            upd_ok = upd_install(download, exe_path, "Zeltrani", &upd, upd_inst_cb, nullptr, err, sizeof err);
            file_delete(download);   // also a package the installer could not read
            if (upd_ok) {
                std::snprintf(upd_msg, sizeof upd_msg,
                              S("Gotowe! Zainstalowano wersję %s (stara: .old).",
                                "Done! Installed version %s (old one: .old)."),
                              upd.version);
            } else {
                upd_msg_set(S("Błąd:", "Error:"), err);
                upd_err = 1;
            }
        }
        // Reached after success and failure alike; the redraw then offers Restart and OK, or OK
        // alone.
        upd_state = 2;
        draw_dialog();
        return;
    }
    if (upd_state == 2 && button == 0 && upd_ok) {
        // If the restart can't be arranged, upd_ok stays set: the message turns into an error, but
        // the Restart button remains for another try.
        if (!restart()) {
            std::snprintf(upd_msg, sizeof upd_msg, "%s",
                          S("Nie mogę uruchomić ponownie - zrób to ręcznie.", "Can't restart - please do it by hand."));
            upd_err = 1;
            draw_dialog();
        }
        return;
    }
    // What is left closes the dialog: Cancel on the offer, and OK after success or failure.
    dlg_cancel();
}

namespace {

// The progress area of the open dialog, or the whole dialog when that was
// not drawn yet.
void draw_download_progress(int64_t done, int64_t total)
{
    // Painting just the strip needs a dialog that has been laid out; otherwise draw_dialog at the
    // end paints everything. The strip is wiped first, or the new text would lie over the old.
    if (canvas.win && upd_state == 1 && dialog.dx1 - dialog.dx0 > 0) {
        dlg_to_window();
        if (dialogs.dlg == dlg_id_update && upd_bar_y) {
            box(0, dialog.dx0 + 1, upd_bar_y, dialog.dx1 - 1, upd_bar_y + fonts.sh + 22);
            const int32_t by = upd_bar_y + 22;
            progress_bar(dialog.dx0 + 20, upd_bar_y, dialog.dx1 - 20, by - 11);
            use_font(1);
            text_str(5, dialog.dx0 + 20, by - 2 + fonts.sb, upd_msg);
            use_font(0);
            return;
        }
        // The browser dialog shows the same download state at its own place, with the message
        // above the bar.
        if (dialogs.dlg == dlg_id_browser && getsl_y) {
            box(0, dialog.dx0 + 1, getsl_y, dialog.dx1 - 1, getsl_y + fonts.fh + 17);
            use_font(0);
            text_str(4, dialog.dx0 + 20, getsl_y + fonts.fb, upd_msg);
            const int32_t y0 = getsl_y + fonts.fh + 8, x1 = dialog.dx1 - 20;
            rbox(3, dialog.dx0 + 20, y0, x1, y0 + 7, 4);
            if (total > 0 && done > 0) {
                const int64_t w = std::min(done, total) * (x1 - dialog.dx0 - 20) / total;
                if (w > 6) rbox(6, dialog.dx0 + 20, y0, dialog.dx0 + 20 + int32_t(w), y0 + 7, 4);
            }
            return;
        }
    }
    draw_dialog();
}

} // namespace

int upd_dl_cb(void*, int64_t done, int64_t total)
{
    // A close gadget that ends the program ends the download too; one that
    // iconifies waits until the work is over.
    const auto answer = [] { return show_and_listen() && pr.iconify == 0 ? 1 : 0; };
    if (done <= 0 && total < 0)
        return answer();   // nothing has come yet: the connecting line stays
    // Stored before the time check below, so update_button reports the right size even when the
    // last call painted nothing.
    upd_done = done;
    upd_total = total;
    // This branch also keeps the percentage from dividing by zero. With 524288 of 2097152 bytes
    // the other one shows 512 KB of 2048 KB (25%).
    if (total < 1)
        std::snprintf(upd_msg, sizeof upd_msg, S("Pobieranie: %ld KB", "Downloading: %ld KB"), long(done / 1024));
    else
        std::snprintf(upd_msg, sizeof upd_msg,
                      S("Pobieranie: %ld KB z %ld KB (%ld%%)", "Downloading: %ld KB of %ld KB (%ld%%)"),
                      long(done / 1024), long(total / 1024), long(done * 100 / total));
    const int64_t now = clock_ms();
    // Paints at most about every 150 ms, but at once if the clock has gone back. A click on the
    // close gadget in between is not lost: it stays queued until the next call that paints.
    if (now - upd_last < 150 && now >= upd_last) return 0;
    upd_last = now;
    draw_download_progress(done, total);
    return answer();
}

int upd_inst_cb(void*, int64_t done, int64_t total, const char* name)
{
    upd_done = done;
    upd_total = total;
    // A total below 1 gives 0 percent instead of a division by zero.
    const long pct = total < 1 ? 0 : long(done * 100 / total);
    if (name)
        std::snprintf(upd_msg, sizeof upd_msg, S("Instalowanie: %s (%ld%%)", "Installing: %s (%ld%%)"), name, pct);
    else
        std::snprintf(upd_msg, sizeof upd_msg, S("Instalowanie... (%ld%%)", "Installing... (%ld%%)"), pct);
    upd_last = clock_ms();
    draw_dialog();
    show_and_listen();   // an installation is never broken off
    return 0;
}
