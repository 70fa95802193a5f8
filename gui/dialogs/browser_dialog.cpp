// The dialog shown when no browser can open a link: it offers the maker's
// browser, downloads its package into RAM: or a chosen drawer and unpacks it
// there (then it becomes the BROWSER setting), or takes a browser the user
// picks.
#include "gui/dialogs/update_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/media/files.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "net/https.h"
#include "net/tls.h"
#include "platform/asl/asl.h"
#include "platform/clock.h"
#include "platform/dos/locks.h"
#include "platform/files.h"
#include "plugins/update/update_server.h"
#include "plugins/update/zip_unpack.h"

// The y position of the message and progress bar as last drawn; 0 until browser_dl_draw has shown
// them for the current offer.
int32_t getsl_y = 0;
// The address that led to the dialog, kept so that it can still be opened after an installation or
// the choice of another browser.
char sl_url[400] = "";
char sl_dest[260] = "";

namespace {

void copy(char* dst, size_t size, const char* src)
{
    // A null source gives an empty string; a longer one is cut to size - 1 bytes and still ends in
    // a zero.
    std::snprintf(dst, size, "%.*s", int(size - 1), src ? src : "");
}

} // namespace

// The drawer requester of the platform: drawers only, starting at SYS:, the
// window asleep meanwhile.
int32_t asl_drawer(const char* title, char* out, int32_t size)
{
    const TagItem tags[] = {{ASLFR_TitleText, reinterpret_cast<uintptr_t>(title)},
                            {ASLFR_InitialDrawer, reinterpret_cast<uintptr_t>("SYS:")},
                            {ASLFR_DrawersOnly, 1},
                            {ASLFR_SleepWindow, 1},
                            {ASLFR_Window, reinterpret_cast<uintptr_t>(canvas.win)},
                            {TAG_DONE, 0}};
    FileRequester* req = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, tags));
    if (!req) return 0;
    int32_t ok = 0;
    // A confirmed but empty drawer counts as a cancel, so a result of 1 comes with a name in out.
    if (AslRequest(req, nullptr) && req->fr_Drawer && req->fr_Drawer[0]) {
        // fr_Drawer belongs to the requester and is gone after FreeAslRequest, so it must be
        // copied first.
        copy(out, size_t(size), req->fr_Drawer);
        ok = 1;
    }
    FreeAslRequest(req);
    return ok;
}

namespace {

// Downloads the browser package into sl_dest and unpacks it there.
void install_browser()
{
    // Expects sl_dest to be filled in. The work runs to its end inside this call: upd_state is 1
    // meanwhile and 2 afterwards, with upd_err telling success from failure, and browser_dl_draw
    // picks what to show from these two.
    draw_all();
    // Checked before anything is fetched. State 2 with upd_err set makes the dialog show the
    // message with a Close button.
    if (!tls_ok()) {
        copy(upd_msg, sizeof upd_msg, S("Brak AmiSSL / TCP/IP", "No AmiSSL / TCP/IP"));
        upd_err = 1;
        upd_state = 2;
        draw_dialog();
        return;
    }
    upd_state = 1;
    upd_err = 0;
    upd_done = 0;
    // -1 stands for a size not known yet; the progress bar stays empty until the total is above 0.
    upd_total = -1;
    std::snprintf(upd_msg, sizeof upd_msg, "%s %s ...", S("Łączenie z", "Connecting to"), upd_host());
    draw_dialog();
    char package[300];
    copy(package, sizeof package, sl_dest);
    char err[160] = "";
    // AddPart puts in a slash only where one is needed: "RAM:" gives "RAM:sparlin.zip" and
    // "Work:Net" gives "Work:Net/sparlin.zip". It fails when the result does not fit, which leads
    // to the last branch below.
    bool ok = AddPart(package, "sparlin.zip", sizeof package - 1);
    // The branches share ok: a failed download clears it, a good one goes on to unpack, and the
    // final else is reached only when the path could not be built.
    if (ok && !https_get_file(upd_browser_url(), package, upd_dl_cb, nullptr, err, sizeof err)) {
        upd_msg_set(S("Błąd pobierania:", "Download error:"), err);
        ok = false;
    } else if (ok) {
        copy(upd_msg, sizeof upd_msg, S("Rozpakowywanie...", "Unpacking..."));
        upd_last = clock_ms();
        draw_dialog();
        if (!zip_unpack(package, sl_dest, upd_inst_cb, nullptr, err, sizeof err)) {
            upd_msg_set(S("Błąd:", "Error:"), err);
            ok = false;
        }
    } else {
        upd_msg_set(S("Błąd:", "Error:"), sl_dest);
    }
    // The archive is only a means to the unpacked drawer, so it is deleted after a failed download
    // or unpacking as well.
    file_delete(package);
    if (ok) {
        char browser[300];
        copy(browser, sizeof browser, sl_dest);
        // The path follows the layout inside the archive, a drawer and a program of the same name.
        // A package laid out differently needs this line changed, along with the texts that name
        // the drawer.
        AddPart(browser, "Sparlin/Sparlin", sizeof browser - 1);
        // Stored and saved only after success, so a failed installation leaves the earlier BROWSER
        // setting alone.
        copy(pr.browser, sizeof pr.browser, abs_path(browser));
        prefs_save();
        zt_log("Sparlin zainstalowany: %s", pr.browser);
        upd_err = 0;
    } else {
        upd_err = 1;
    }
    upd_state = 2;
    draw_dialog();
}

} // namespace

// A pointer, so that another requester can be put in its place; browser_dl_click treats a null one
// like a cancelled choice.
int32_t (*browser_drawer_req)(const char* title, char* out, int32_t size) = asl_drawer;

// No browser could open the address: the dialog that offers to download one
// opens with the address kept.
void browser_offer(const char* address)
{
    copy(sl_url, sizeof sl_url, address);
    // The state is shared with the update code's upd_ variables and may hold the end of an earlier
    // run, so it is reset before the first drawing; otherwise an old error would appear in place
    // of the offer.
    upd_state = 0;
    upd_err = 0;
    upd_msg[0] = 0;
    sl_dest[0] = 0;
    getsl_y = 0;
    dialogs.dlg = dlg_id_browser;
    draw_all();
}

void browser_dl_draw()
{
    // One frame size serves the offer, the progress, the error and the success page, so the
    // longest of them sets the height.
    int32_t y = dlg_frame(580, fonts.fh * 9 + 150 + fonts.bh, S("Otwieranie linku", "Opening a link"));
    const int32_t x0 = dialog.dx0 + 20;
    use_font(1);
    text_fit(11, x0, y + fonts.sb, sl_url, dialog.dx1 - dialog.dx0 - 40);
    use_font(0);
    y += fonts.sh + 12;
    const int32_t top = dialog.dy1 - fonts.fh - 30, bottom = dialog.dy1 - 16;

    if (upd_state == 0 && !upd_err) {
        text_str(4, x0, y + fonts.fb, S("Nie znalazłem przeglądarki do otwierania linków.", "No web browser found to open links."));
        y += fonts.fh + 4;
        text_str(4, x0, y + fonts.fb,
                 S("Mogę pobrać Sparlin (przeglądarka na Amigę, ok. 1,7 MB):",
                   "I can download Sparlin (an Amiga web browser, about 1.7 MB):"));
        y += fonts.fh + 6;
        use_font(1);
        text_str(5, x0 + 8, y + fonts.sb,
                 S("- do RAM: (sam skopiujesz szufladę na dysk),", "- to RAM: (copy the drawer to your disk yourself),"));
        y += fonts.sh + 3;
        text_str(5, x0 + 8, y + fonts.sb,
                 S("- albo od razu do wybranego katalogu - wtedy ustawi się sama.",
                   "- or straight into a drawer you choose - then it is set up for you."));
        use_font(0);
        // The 70 pixels are two margins of 20 and three gaps of 10. In a frame 580 wide each
        // button gets 510 / 4 = 127 pixels, and the last one is stretched to the margin to take up
        // the remaining 2.
        const int32_t w = (dialog.dx1 - dialog.dx0 + 1 - 70) / 4;
        const char* labels[4] = {S("Do RAM:", "To RAM:"), S("Zainstaluj w...", "Install to..."),
                                 S("Mam przeglądarkę", "I have one"), S("Anuluj", "Cancel")};
        for (int32_t i = 0; i < 4; i++) {
            const int32_t bx = x0 + i * (w + 10);
            // The button numbers are the cases of browser_dl_click: 0 RAM:, 1 a chosen drawer, 2
            // an own browser, 3 cancel. Reordering the labels means reordering those cases.
            dlg_button(i, bx, top, i == 3 ? dialog.dx1 - 20 : bx + w - 1, bottom, labels[i], i < 2 ? 1 : 0);
        }
        return;
    }
    if (upd_state == 1 || upd_err) {
        getsl_y = y;
        text_str(upd_err ? 18 : 4, x0, y + fonts.fb, upd_msg);
        if (upd_state == 1) {
            const int32_t by = y + fonts.fh + 8, x1 = dialog.dx1 - 20;
            rbox(3, x0, by, x1, by + 7, 4);
            if (upd_total > 0 && upd_done > 0) {
                // Multiplied before dividing, as the share alone would round down to 0. With 1000
                // of 4000 bytes and a track of 539 pixels the fill is 134. The minimum keeps the
                // bar inside its track when more arrives than was announced.
                const int64_t fill = std::min(upd_done, upd_total) * (x1 - x0) / upd_total;
                if (fill >= 7) rbox(6, x0, by, x0 + int32_t(fill), by + 7, 4);
            }
            // No button is drawn while the work runs, in keeping with browser_dl_click, which
            // ignores clicks in state 1.
            return;
        }
        dlg_button(1, dialog.dx1 - 140, top, dialog.dx1 - 20, bottom, S("Zamknij", "Close"), 0);
        return;
    }
    // Installed.
    const bool ram = std::strcmp(sl_dest, "RAM:") == 0;
    // Compares with the exact text that the first button stores in sl_dest.
    if (ram) {
        text_str(7, x0, y + fonts.fb, S("Gotowe! Sparlin jest w RAM:Sparlin", "Done! Sparlin is in RAM:Sparlin"));
        y += fonts.fh + 6;
        use_font(1);
        text_str(4, x0, y + fonts.sb,
                 S("RAM: znika po wyłączeniu Amigi - skopiuj szufladę Sparlin na dysk",
                   "RAM: is lost on power off - copy the Sparlin drawer to your disk"));
        y += fonts.sh + 3;
        text_str(4, x0, y + fonts.sb,
                 S("(np. do Work:) i wskaż ją w Ustawieniach -> Przeglądarka.",
                   "(e.g. to Work:) and pick it in Settings -> Browser."));
        y += fonts.sh + 3;
        text_str(5, x0, y + fonts.sb, S("Instalacja: wystarczy skopiować szufladę.", "Installing: just copy the drawer."));
    } else {
        text_str(7, x0, y + fonts.fb, S("Gotowe! Sparlin zainstalowany:", "Done! Sparlin installed:"));
        y += fonts.fh + 6;
        use_font(1);
        text_fit(4, x0, y + fonts.sb, pr.browser, dialog.dx1 - dialog.dx0 - 40);
        y += fonts.sh + 3;
        text_str(5, x0, y + fonts.sb,
                 S("Ustawiony jako przeglądarka do linków (Ustawienia -> Przeglądarka).",
                   "Set as the browser for links (Settings -> Browser)."));
    }
    use_font(0);
    // Button 0 opens the kept address and button 1 only closes, which is how browser_dl_click
    // reads them in state 2.
    dlg_button(0, dialog.dx1 - 320, top, dialog.dx1 - 150, bottom, S("Otwórz link", "Open the link"), 1);
    dlg_button(1, dialog.dx1 - 140, top, dialog.dx1 - 20, bottom, S("Zamknij", "Close"), 0);
}

void browser_dl_click(int32_t x, int32_t y)
{
    int32_t hit = -1;
    for (int32_t i = 0; i < dialog.dlg_nbtn && i < 4; i++)
        if (dialog.dlg_btn[i].holds(x, y)) hit = i;
    if (hit < 0 || upd_state == 1) return;
    if (upd_state == 2) {
        // Decided before dlg_cancel, so that the answer does not depend on what closing does to
        // the dialog's state. After an error the dialog only closes.
        const bool open = hit == 0 && !upd_err && sl_url[0];
        dlg_cancel();
        if (open) launch(pr.browser, sl_url);
        return;
    }
    switch (hit) {
    case 3: dlg_cancel(); return;
    case 2: {
        char path[300];
        // Cancelling the file requester leaves the offer open, with the other choices still there.
        if (!ask_file(S("Przeglądarka do linków", "Browser for links"), "", 0, path, sizeof path)) return;
        copy(pr.browser, sizeof pr.browser, abs_path(path));
        prefs_save();
        dlg_cancel();
        if (pr.browser[0] && sl_url[0]) launch(pr.browser, sl_url);
        draw_all();
        return;
    }
    case 1: {
        // Emptied first, so that a cancelled requester is recognised below by the empty name and
        // the offer is drawn again, without a drawer from an earlier try being used.
        sl_dest[0] = 0;
        char drawer[260];
        if (browser_drawer_req && browser_drawer_req(S("Gdzie zainstalować Sparlin? (powstanie szuflada Sparlin)",
                                                       "Where to install Sparlin? (a Sparlin drawer is created)"),
                                                     drawer, sizeof drawer))
            copy(sl_dest, sizeof sl_dest, abs_path(drawer));
        if (!sl_dest[0]) {
            draw_all();
            return;
        }
        install_browser();
        return;
    }
    default:
        copy(sl_dest, sizeof sl_dest, "RAM:");
        install_browser();
        return;
    }
}
