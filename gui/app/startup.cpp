/*
 * Brings the program up, takes it down and manages its presence on the Workbench. app_main calls
 * app_start, which returns an exit code if the run is already over or -1 to go on into main_loop,
 * and then app_shutdown. Between those, iconify and restore swap the window for an AppIcon,
 * sharing iconified, app_port, app_icon and app_dob. The unread counts feed the window title and
 * the icon label.
 */
#include "gui/app/startup.h"
#include "gui/app/wiring.h"

#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/wiring.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/popup/popup.h"
#include "gui/status/status.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "gui/app/instance.h"
#include "gui/app/loop.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/fonts.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/prefs/args.h"
#include "gui/prefs/data_drawer.h"
#include "gui/prefs/prefs.h"
#include "gui/text/credits.h"
#include "gui/text/texts.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "net/tls.h"
#include "platform/amiga/charset.h"
#include "platform/dos/locks.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_port.h"

#include <cstdio>
#include <cstring>
#include <string>

// Claimed in app_start once no running instance was found, and given back in app_shutdown.
MsgPort* one_port = nullptr;
char exe_path[256] = "PROGDIR:Zeltrani";
int32_t iconified = 0;
// One port for both the AppWindow and the AppIcon, made when first needed and kept until
// appicon_cleanup.
MsgPort* app_port = nullptr;
AppWindow* app_win = nullptr;
AppIcon* app_icon = nullptr;
DiskObject* app_dob = nullptr;
// The count in the label of the last icon put up, -1 before the first one and after shutdown.
int32_t app_unread = -1;
char label[40] = "";
// Intuition keeps the pointer given to SetWindowTitles instead of copying the text, so this buffer
// has to outlive the window.
char title[80] = "Zeltrani 1.33";
char ssl_msg[120] = "";

namespace {

// The maker's credit after the name and version in the window title.
constexpr const char* title_credit = " - by the Zeltrani team";

// The names the locale gives: the language of the user's locale and the
// first language of the preferred list, as the language names of the locale
// library ("polski", "deutsch", "english"). False when no locale is set.
bool locale_names(std::string& language, std::string& preferred)
{
    // Only the first two letters decide for the three known languages: "pl_PL.UTF-8" gives
    // "polski". Others keep their bare code, "fr_FR.UTF-8" gives "fr". "C" and "POSIX" count as no
    // language.
    auto name_of = [](const char* code) -> std::string {
        if (!code[0] || std::strcmp(code, "C") == 0 || std::strcmp(code, "POSIX") == 0)
            return {};
        if (std::strncmp(code, "pl", 2) == 0)
            return "polski";
        if (std::strncmp(code, "de", 2) == 0)
            return "deutsch";
        if (std::strncmp(code, "en", 2) == 0)
            return "english";
        return std::string(code, std::strcspn(code, "_.@:"));
    };
    char buf[128];
    // The first variable that names a language wins; with LC_ALL set to "C" the search goes on to
    // the next one.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (env_get(var, buf, sizeof buf) > 0) {
            language = name_of(buf);
            if (!language.empty())
                break;
        }
    }
    if (env_get("LANGUAGE", buf, sizeof buf) > 0) {
        // LANGUAGE is a list parted by colons: "de:en" is cut to "de" and becomes "deutsch".
        buf[std::strcspn(buf, ":")] = 0;
        preferred = name_of(buf);
    }
    return !language.empty() || !preferred.empty();
}

// Tells why the network cannot work: logs it, sets the list's short text and
// shows the requester.
void check_network()
{
    const int code = tls_why();
    const char* version = tls_version();
    if (!version[0])
        version = "brak";
    if (code == 0) {
        zt_log("TCP/IP: jest, AmiSSL: %s - ok", version);
        return;
    }
    zt_log("TCP/IP: %s, AmiSSL: %s - NIE DZIALA (powod %d)", code == 1 ? "BRAK" : "jest", version, code);
    char text[600] = "";
    if (code == 1) {
        prefs_set_text(ssl_msg, sizeof ssl_msg,
                       S("Brak stosu TCP/IP - uruchom Roadshow, AmiTCP albo Miami",
                         "No TCP/IP stack - start Roadshow, AmiTCP or Miami"));
        prefs_set_text(text, sizeof text,
                       S("Zeltrani nie znalazl stosu TCP/IP (bsdsocket.library).\n\nUruchom Roadshow, AmiTCP, Miami "
                         "albo Emu68/PiStorm\nprzed Zeltrani.",
                         "Zeltrani found no TCP/IP stack (bsdsocket.library).\n\nStart Roadshow, AmiTCP, Miami or "
                         "Emu68/PiStorm\nbefore Zeltrani."));
    } else if (code >= 3) {
        prefs_set_text(ssl_msg, sizeof ssl_msg,
                       S("AmiSSL za stary lub niekompletny - potrzebny AmiSSL 5.1+",
                         "AmiSSL too old or incomplete - AmiSSL 5.1+ needed"));
        std::snprintf(text, sizeof text, S(amissl_failed_pl, amissl_failed_en), version, code);
    }
    // Code 2 leaves the text empty, so it is logged above but brings up no requester.
    if (text[0]) {
        zt_log("%s", ssl_msg);
        show_requester(text);
    }
}

// The file part of the program name the shell gave.
void set_exe_path(const char* name)
{
    if (!name)
        return;
    // "Work:Net/Zeltrani" becomes "PROGDIR:Zeltrani"; a name without a file part keeps the default
    // path.
    const char* file = FilePart(name);
    if (file && file[0])
        std::snprintf(exe_path, sizeof exe_path, "PROGDIR:%s", file);
}

void appicon_remove()
{
    if (app_icon) {
        RemoveAppIcon(app_icon);
        app_icon = nullptr;
    }
}

// The title counts archived chats too while the icon label leaves them out, so the two numbers can
// differ.
int32_t count_title_unread()
{
    return chats_unread(1);
}

} // namespace

// Returns 0 for Polish, 2 for German and 1 for everything else. Either name may be NULL. German is
// tested last and wins when both appear: "polski" with "deutsch" preferred gives 2.
int32_t lang_from_locale(const char* language, const char* preferred)
{
    auto has = [&](const char* word) {
        return (language && std::strstr(language, word)) || (preferred && std::strstr(preferred, word));
    };
    int32_t lang = has("polski") || has("polish") ? 0 : 1;
    if (has("deutsch") || has("german"))
        lang = 2;
    return lang;
}

// Keeps one earlier log: a log.txt lying beside the log drawer is moved into it, then the drawer's
// log.txt becomes log.old and a new one is started. The log drawer must exist already, which is
// why app_start calls make_drawers first. Returns false, with logging to the file off, if the new
// log can't be opened.
bool rotate_log(const std::string& drawer)
{
    const std::string log = drawer + "/log";
    file_delete(drawer + "/log.old");
    file_rename(drawer + "/log.txt", log + "/log.txt");
    file_delete(drawer + "/log.txt");
    file_delete(log + "/log.old");
    file_rename(log + "/log.txt", log + "/log.old");
    // Static because zt_logpath points into this string after the function returns.
    static std::string path;
    path = log + "/log.txt";
    if (!file_open_write(path)) {
        zt_logpath = nullptr;
        return false;
    }
    zt_logpath = path.c_str();
    return true;
}

// Deletes README.md from the program's folder and returns true only if it did. Both conditions
// below must hold first; for exe_path "PROGDIR:Zeltrani" the file looked for is
// "PROGDIR:Zeltrani.old".
bool remove_old_readme(const char* program_name)
{
    // A source checkout or a build tree is never the program's own folder,
    // whatever it holds.
    for (const char* mark : {"PROGDIR:.git", "PROGDIR:CMakeLists.txt", "PROGDIR:CMakeCache.txt",
                             "PROGDIR:build.ninja", "PROGDIR:Makefile"}) {
        if (file_exists(mark) || dir_exists(mark))
            return false;
    }
    // The updater leaves the program file it replaced beside the new one:
    // only then did the program install this folder itself.
    const std::string previous = std::string("PROGDIR:") + FilePart(program_name) + ".old";
    if (!file_is_plain(previous))
        return false;
    if (!file_is_plain("PROGDIR:README.md") || !file_delete("PROGDIR:README.md"))
        return false;
    zt_log("usunieto PROGDIR:README.md");
    return true;
}

// Counts chats, not messages: a chat with 12 unread messages adds 1. Muted chats and the status
// broadcast are left out, archived ones are counted only if asked for.
int32_t chats_unread(int with_archived)
{
    int32_t n = 0;
    for (int32_t i = 0; i < chats.count; i++) {
        const chat_rec* c = chats.items[i];
        if (c->unread > 0 && !c->muted && (with_archived || !c->archived) &&
            std::strcmp(c->jid, "status@broadcast") != 0)
            n++;
    }
    return n;
}

int32_t total_unread()
{
    return chats_unread(0);
}

void update_title()
{
    const int32_t n = count_title_unread();
    if (n > 0)
        std::snprintf(title, sizeof title, "(%d) Zeltrani %s%s", n, program_version, title_credit);
    else
        std::snprintf(title, sizeof title, "Zeltrani %s%s", program_version, title_credit);
    // The -1 tells Intuition to leave the screen title as it is. Without a window only the text is
    // prepared.
    if (canvas.win)
        SetWindowTitles(canvas.win, title, reinterpret_cast<const char*>(-1));
}

void appicon_put()
{
    const int32_t n = total_unread();
    // An icon already up has to go first, or its handle would be overwritten and it could no
    // longer be removed.
    appicon_remove();
    if (n > 0)
        std::snprintf(label, sizeof label, "Zeltrani (%d)", n);
    else
        std::snprintf(label, sizeof label, "Zeltrani");
    app_icon = AddAppIconA(0, 0, label, app_port, nullptr, app_dob, nullptr);
    app_unread = n;
}

// May be called repeatedly: an existing port or AppWindow is kept, and without a window nothing is
// registered.
void appwindow_add()
{
    if (!app_port)
        app_port = CreateMsgPort();
    if (canvas.win && app_port && !app_win)
        app_win = AddAppWindowA(0, 0, canvas.win, app_port, nullptr);
}

void appwindow_remove()
{
    if (app_win) {
        RemoveAppWindow(app_win);
        app_win = nullptr;
    }
}

// The icon and the AppWindow go first so that Workbench sends nothing more to the port. What is
// still queued is replied to before the port is deleted, and the icon's DiskObject is freed only
// once no icon uses it.
void appicon_cleanup()
{
    appicon_remove();
    appwindow_remove();
    if (app_port) {
        while (Message* m = GetMsg(app_port))
            ReplyMsg(m);
        DeleteMsgPort(app_port);
        app_port = nullptr;
    }
    if (app_dob) {
        FreeDiskObject(app_dob);
        app_dob = nullptr;
    }
}

// Port and icon image are obtained before the window is closed, so a failure there leaves the user
// with the window. Does nothing when already iconified or without a window.
void iconify()
{
    if (iconified || !canvas.win)
        return;
    // A recording does not go on behind the icon: it is cancelled, and the status says so.
    if (activity.rec_on) {
        rec_cancel();
        activity.rec_on = 0;
        set_status(S("Nagrywanie anulowane", "Recording cancelled"));
        draw_messages_only();
    }
    if (!app_port)
        app_port = CreateMsgPort();
    if (!app_dob) {
        // The program's own icon comes first, the default tool icon is the fallback. It is loaded
        // once and reused by later calls.
        app_dob = GetDiskObject(exe_path);
        if (!app_dob)
            app_dob = GetDefDiskObject(WBTOOL);
    }
    if (!app_port || !app_dob) {
        set_status(S("Nie mogę zrobić ikony (workbench.library / icon.library)",
                     "Can't create the icon (workbench.library / icon.library)"));
        if (cur_jid())
            draw_messages_only();
        return;
    }
    // Lets Workbench choose a free place instead of the position saved in the icon file.
    app_dob->do_CurrentX = NO_ICON_POSITION;
    app_dob->do_CurrentY = NO_ICON_POSITION;
    menu.menu_kind = 0;
    if (dialogs.dlg == 5)
        dlg_cancel();
    close_window();
    iconified = 1;
    appicon_put();
    // Without an icon there would be nothing left to click, so the window is opened again.
    if (!app_icon) {
        iconified = 0;
        open_window();
        draw_all();
    } else {
        zt_log("zwinieto do ikony");
    }
}

void restore()
{
    if (!iconified)
        return;
    appicon_remove();
    iconified = 0;
    // The icon is gone by now; with no window either, the program could not be reached, so the
    // loop is asked to end.
    if (!open_window()) {
        session.quit_req = 1;
        return;
    }
    draw_all();
    update_title();
}

// Returns -1 when the main loop should run, otherwise the exit code: 20 without memory, 0 if a
// running instance was raised, or that of app_shutdown. Memory comes first and the instance check
// precedes everything that has to be closed again.
int app_start(int argc, const char* const* argv)
{
    if (!mem_init())
        return 20;
    install_break_signals();
    bool restart = false;
    for (int i = 1; i < argc; i++)
        if (argv[i] && std::strcmp(argv[i], "RESTART") == 0)
            restart = true;
    // A restarted program waits for its predecessor to leave; otherwise the check below could find
    // the old one and end this start.
    if (restart)
        instance_wait_gone();
    if (instance_find_and_raise()) {
        std::printf("Zeltrani juz dziala - przywolano okno\n");
        std::fflush(stdout);
        mem_cleanup();
        return 0;
    }
    one_port = instance_claim();
    if (argc > 0)
        set_exe_path(argv[0]);

    // The locale sets the language only when no preferences could be loaded. The arguments are
    // handled afterwards, so loading can't overwrite what they set.
    if (!prefs_load()) {
        std::string language, preferred;
        if (locale_names(language, preferred))
            pr.lang = lang_from_locale(language.c_str(), preferred.c_str());
    }
    prefs_args(argc, argv);

    net_init();
    snd_init();
    snd_set_tone(pr.tone);
    eng_call_mode = pr.calls;
    snd_set_device(pr.audio);

    wire_engine_hooks();
    wire_gui_hooks();
    host_charset_install();
    update_title();
    if (!open_window()) {
        std::printf("Zeltrani: nie moge otworzyc okna\n");
        std::fflush(stdout);
        return app_shutdown();
    }
    // Puts the missing TCP/IP stack into the list's error text at once; check_network logs it and
    // shows the requester later, when the log file is ready.
    if (tls_why() == 1)
        prefs_set_text(session.link_err, sizeof session.link_err,
                       S("Brak stosu TCP/IP (bsdsocket.library)", "No TCP/IP stack (bsdsocket.library)"));

    std::string drawer = data_drawer();
    if (drawer.empty())
        drawer = "PROGDIR:Zeltrani-Data";
    eng_set_dir(drawer.c_str());
    make_drawers(drawer + "/log");
    rotate_log(drawer);
    zt_log("Zeltrani %s (%s) start", program_version, "Zeltrani");
    fonts_report();
    if (fonts.tt_err[0])
        set_status("%s", fonts.tt_err);
    check_network();

    prefs_set_text(pr.host, sizeof pr.host, "WhatsApp");
    remove_old_readme(exe_path);
    plug_port_open();
    plug_scan(pr.lang, pr.plugoff);
    draw_all();
    // Only a request: the window is swapped for the icon by the loop, once it runs.
    if (pr.iconify == 2)
        session.iconify_req = 1;
    if (pr.updates)
        check_update(0);
    // If leaving was already requested during the start, everything is closed here and the loop is
    // not entered.
    return session.quit_req ? app_shutdown() : -1;
}

// Closes things in dependency order: the engine gets its QUIT while the network is still up, a
// pending question is answered with NULL, and the memory pool goes after everything that lives in
// it. Also used when app_start fails to open the window, and returns 0 in each case.
int app_shutdown()
{
    popup_close();
    rec_cancel();
    if (link_up())
        link_send("QUIT");
    if (ask_msg)
        ask_done(nullptr);
    plug_port_close();
    for (int i = 0; i < nplugs; i++)
        plug_clear(&plugs[i]);
    snd_cleanup();
    net_cleanup();
    close_window();
    appicon_cleanup();
    display_close();
    instance_release(one_port);
    one_port = nullptr;
    iconified = 0;
    app_unread = -1;
    scache_clear();
    zt_logpath = nullptr;
    // The chat model and every message reference live in the pool: they go
    // with it, and the GUI is left as at load.
    conv.cur = nullptr;
    conv.unread_first = composer.reply_to = composer.edit_msg = activity.playing_msg = nullptr;
    // The conversion works in the pool: the platform's own takes over.
    host_charset_set(nullptr, nullptr);
    mem_cleanup();
    // Its entries pointed into the pool just released, so the list is emptied as well.
    chats = chat_list{};
    return 0;
}

int app_main(int argc, const char* const* argv)
{
    // Zero counts as finished too, as when another instance was raised; app_start has then done
    // its own cleaning up.
    const int early = app_start(argc, argv);
    if (early >= 0)
        return early;
    main_loop();
    return app_shutdown();
}
