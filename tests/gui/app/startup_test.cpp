// Start-up up to the loop and the shut-down after it, with the real engine on
// the headless display; the program itself run as a second copy; the log's
// rotation, the old README's removal and the language from the locale.
#include "app_fixture.h"

#include "engine/link.h"
#include "foundation/log.h"
#include "gui/app/instance.h"
#include "gui/draw/pictures.h"
#include "gui/model/model.h"
#include "../model/model_fixture.h"
#include "platform/amiga/charset.h"
#include "platform/workbench/workbench.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

std::string read_or_empty(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? testkit::read_file(path) : std::string();
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Runs the program as another copy of the same user, without a display;
// returns what it printed and sets its exit status.
std::string run_copy(const std::string& root, const std::string& args, int* status)
{
    const std::string cmd = "cd '" + root + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ZELTRANI_ROOT='" +
                            root + "' XDG_RUNTIME_DIR='" + root + "/run' HOME='" + root +
                            "' ASAN_OPTIONS=detect_leaks=0 timeout 40 " ZT_PROGRAM " " + args + " 2>/dev/null";
    return testkit::run(cmd, status);
}

} // namespace

TEST_F(AppTest, StartsConnectsAnswersTheHelloAndShutsDownInOrder)
{
    mkdir(host("/progdir/Zeltrani-Data").c_str(), 0700);
    testkit::write_file(host("/progdir/Zeltrani-Data/log.txt"), "older layout\n");
    ASSERT_EQ(start({"PASSWORD=pw"}), -1);
    ASSERT_TRUE(canvas.win);
    EXPECT_TRUE(one_port);
    EXPECT_STREQ(pr.host, "WhatsApp");
    EXPECT_STREQ(pr.password, "pw");
    const std::string log = read_or_empty(host("/progdir/Zeltrani-Data/log/log.txt"));
    EXPECT_NE(log.find("Zeltrani 1.33 (Zeltrani) start"), std::string::npos) << log;
    EXPECT_NE(log.find("TCP/IP: jest, AmiSSL: "), std::string::npos) << log;
    EXPECT_EQ(read_or_empty(host("/progdir/Zeltrani-Data/log/log.old")), "older layout\n");
    // Typed and pasted text crosses in the charset by the program's own
    // conversion.
    EXPECT_EQ(charset_from_utf8("Zażółć"), "Zaz\xF3lc");

    // The first pass connects at once; the next one answers the hello with
    // the right proof, so the engine reports its state, and the one after
    // that shows it.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(session.app, app_hello);
    EXPECT_TRUE(link_up());
    EXPECT_EQ(ui_ready, 0);
    passes(2);
    EXPECT_EQ(ui_ready, 1);
    EXPECT_EQ(session.app, app_running);
    EXPECT_STRNE(session.zt_state, "");

    // The close gadget quits (ICONIFY 0); the shut-down closes the link and
    // the window, saves the prefs while the window is there, and gives up
    // the single-instance port.
    const std::string width = "," + std::to_string(canvas.win->Width) + ",";
    window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(link_up());
    EXPECT_EQ(canvas.win, nullptr);
    EXPECT_EQ(one_port, nullptr);
    const std::string prefs = read_or_empty(host("/env/Zeltrani.prefs"));
    EXPECT_NE(prefs.find("WhatsApp"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find(width), std::string::npos) << "window size saved: " << prefs;
    EXPECT_EQ(prefs.find("=pw"), std::string::npos) << "the password stays protected";
    EXPECT_EQ(FindPort(instance_port_name), nullptr);
    EXPECT_EQ(charset_from_utf8("Zażółć"), "Za?\xF3??");
}

TEST_F(AppTest, CtrlCEndsThePassAtOnce)
{
    ASSERT_EQ(start(), -1);
    wake_raise(SIGBREAKF_CTRL_C);
    EXPECT_EQ(loop_pass(), 0);
    EXPECT_EQ(session.app, app_unlinked) << "nothing else of the pass ran";
    EXPECT_EQ(stop(), 0);
}

TEST_F(AppTest, CloseGadgetIconifiesAndTheIconRestores)
{
    pr.iconify = 1;
    testkit::write_file(host("/env/Zeltrani.prefs"), "HOST=x\nICONIFY=1\n");
    ASSERT_EQ(start(), -1);
    ASSERT_EQ(pr.iconify, 1);
    window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(iconified, 1);
    EXPECT_EQ(canvas.win, nullptr);
    ASSERT_TRUE(app_icon);
    EXPECT_STREQ(appicon_label(app_icon), "Zeltrani");
    appicon_activate(app_icon);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(iconified, 0);
    EXPECT_TRUE(canvas.win);
    EXPECT_EQ(app_icon, nullptr);
}

TEST_F(AppTest, StartingIconifiedShowsOnlyTheIcon)
{
    testkit::write_file(host("/env/Zeltrani.prefs"), "HOST=x\nICONIFY=2\n");
    ASSERT_EQ(start(), -1);
    EXPECT_EQ(session.iconify_req, 1);
    pass();
    EXPECT_EQ(canvas.win, nullptr);
    EXPECT_TRUE(app_icon);
}

TEST_F(AppTest, ASecondStartRaisesTheFirstAndEnds)
{
    testkit::write_file(host("/env/Zeltrani.prefs"), "HOST=x\nICONIFY=1\n");
    ASSERT_EQ(start(), -1);
    window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
    pass();
    ASSERT_EQ(iconified, 1);

    int status = -1;
    EXPECT_EQ(run_copy(tree.path(), "", &status), "Zeltrani juz dziala - przywolano okno\n");
    EXPECT_EQ(status, 0);
    // Its CTRL-F brings the first copy back from the icon.
    for (int i = 0; i < 50 && !canvas.win; i++) {
        loop_pass();
    }
    EXPECT_TRUE(canvas.win);
    EXPECT_EQ(iconified, 0);
}

// An environment variable set for one test and restored after it.
struct env_var {
    std::string name;
    std::optional<std::string> before;
    env_var(const char* n, const std::string& value) : name(n)
    {
        if (const char* v = std::getenv(n)) before = v;
        setenv(n, value.c_str(), 1);
    }
    ~env_var()
    {
        if (before)
            setenv(name.c_str(), before->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Runs the program or the REXX launcher (`what`, with its arguments) as
// started in the tree `root` by a user whose runtime folder is `run`, while
// this copy serves its ports; returns what it printed.
std::string run_from(const std::string& root, const std::string& run, const std::string& what)
{
    std::string out;
    bool done = false;
    std::thread other([&] {
        out = testkit::run("cd '" + root + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ZELTRANI_ROOT='" +
                           root + "' XDG_RUNTIME_DIR='" + run + "' HOME='" + root +
                           "' ASAN_OPTIONS=detect_leaks=0 timeout 40 " + what + " 2>/dev/null");
        done = true;
    });
    for (int i = 0; i < 4000 && !done; i++) {
        loop_pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    other.join();
    return out;
}

// Two copies of one user with different trees: only ZELTRANI_ROOT tells them
// apart, their runtime folder is the same.
TEST_F(AppTest, CopiesInDifferentTreesNeverReachEachOther)
{
    const std::string run = tree.path() + "/run";
    const env_var runtime("XDG_RUNTIME_DIR", run), root("ZELTRANI_ROOT", tree.path());
    ipc_set_folder("");
    testkit::write_file(host("/env/Zeltrani.prefs"), "HOST=x\nICONIFY=1\n");
    ASSERT_EQ(start(), -1);
    window_post(canvas.win, IDCMP_CLOSEWINDOW, 0, 0, 0, 0);
    pass();
    ASSERT_EQ(iconified, 1);
    // Both ports of this copy live in its own tree.
    EXPECT_TRUE(exists(host("/ports/Zeltrani")));
    EXPECT_TRUE(exists(host("/ports/ZELTRANI")));

    testkit::temp_tree other;
    // A copy in another tree finds no first copy: it goes on with its own
    // start (and, with no display here, says so) and leaves this one alone.
    EXPECT_EQ(run_from(other.path(), run, ZT_PROGRAM), "Zeltrani: nie moge otworzyc okna\n");
    EXPECT_EQ(iconified, 1);

    // A script started from the other tree does not reach this copy's ARexx
    // port; one started from this tree does.
    const std::string probe = "trace off\noptions results\naddress ZELTRANI 'VERSION'\nsay 'rc:' rc\n";
    testkit::write_file(other.path() + "/probe.rexx", probe);
    testkit::write_file(host("/probe.rexx"), probe);
    const std::string launcher = std::string(ZT_LAUNCHER) + " -d . probe.rexx";
    EXPECT_EQ(run_from(other.path(), run, launcher), "rc: -1\n");
    EXPECT_EQ(run_from(tree.path(), run, launcher), "rc: 0\n");
    // And a second start in this tree still raises this copy.
    EXPECT_EQ(run_from(tree.path(), run, ZT_PROGRAM), "Zeltrani juz dziala - przywolano okno\n");
    for (int i = 0; i < 50 && !canvas.win; i++)
        loop_pass();
    EXPECT_EQ(iconified, 0);

    stop();
}

TEST_F(AppTest, RestartWaitsForTheOldCopyToGo)
{
    ASSERT_EQ(start(), -1);
    int status = -1;
    std::string out;
    std::thread copy([&] { out = run_copy(tree.path(), "RESTART", &status); });
    // The old copy quits a moment later; the new one then goes on with its
    // own start (and, with no display here, says so).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(stop(), 0);
    copy.join();
    EXPECT_EQ(out, "Zeltrani: nie moge otworzyc okna\n");
    EXPECT_EQ(status, 0);
}

TEST(AppStart, WithoutADisplayOneLineAndExit)
{
    testkit::temp_tree tree;
    mkdir((tree.path() + "/run").c_str(), 0700);
    int status = -1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_copy(tree.path(), "", &status), "Zeltrani: nie moge otworzyc okna\n");
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// The started program gives back the picture of every record the model
// drops: messages freed with their chat's history, and whole chats as on a
// reconnect.
TEST_F(AppTest, DroppedRecordsGiveTheirPicturesBack)
{
    ASSERT_EQ(start(), -1);
    const std::string jid = "48600100200@s.whatsapp.net";
    const std::vector<uint8_t> px(100 * 100 * 3, 0x80);
    split_line cl(chat_fields(jid, 100));
    chat_update(cl.get());
    chats_clear();   // the list's array stays
    const long empty = mem_used();
    auto fill = [&]() {
        chat_rec* c = chat_update(cl.get());
        EXPECT_NE(c, nullptr);
        if (!c) return c;
        if (!c->avatar) c->avatar = pic_make(px.data(), 100, 100, 0);
        for (int i = 0; i < 100; ++i) {
            split_line ml(msg_fields(jid, "M" + std::to_string(i), 100 + i));
            msg_rec* m = msg_update(ml.get(), nullptr);
            EXPECT_NE(m, nullptr);
            if (m) m->thumb = pic_make(px.data(), 100, 100, 0);
        }
        return c;
    };
    chat_rec* c = fill();
    ASSERT_NE(c, nullptr);
    // What the chat holds on its own (its avatar included) once its
    // messages are gone.
    chat_free_msgs(c);
    const long chat_only = mem_used();
    fill();
    chat_free_msgs(c);
    EXPECT_EQ(mem_used(), chat_only);
    fill();
    chats_clear();   // as on a reconnect
    EXPECT_EQ(mem_used(), empty);
}

TEST_F(AppTest, LogRotationKeepsThePreviousRun)
{
    const std::string d = host("/progdir/Data");
    mkdir(d.c_str(), 0700);
    mkdir((d + "/log").c_str(), 0700);
    struct {
        const char* older;      // a log of the older layout, NULL = none
        const char* previous;   // log/log.txt of the previous run, NULL = none
        const char* expect_old;
    } cases[] = {
        {nullptr, "last run\n", "last run\n"},
        {"older\n", nullptr, "older\n"},
        {"older\n", "last run\n", "last run\n"},   // a rename never replaces: the older log goes
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        for (const char* f : {"/log.txt", "/log.old", "/log/log.txt", "/log/log.old"})
            std::remove((d + f).c_str());
        testkit::write_file(d + "/log/log.old", "two runs ago\n");
        if (c.older)
            testkit::write_file(d + "/log.txt", c.older);
        if (c.previous)
            testkit::write_file(d + "/log/log.txt", c.previous);
        EXPECT_TRUE(rotate_log("PROGDIR:Data"));
        EXPECT_EQ(read_or_empty(d + "/log/log.old"), c.expect_old)
            << (c.older ? c.older : "-") << (c.previous ? c.previous : "-");
        EXPECT_EQ(read_or_empty(d + "/log/log.txt"), "");
        EXPECT_FALSE(exists(d + "/log.txt"));
        EXPECT_STREQ(zt_logpath, "PROGDIR:Data/log/log.txt");
    }
    EXPECT_FALSE(rotate_log("PROGDIR:missing"));
    EXPECT_EQ(zt_logpath, nullptr);
}

TEST_F(AppTest, OldReadmeGoesOnlyFromAFolderTheUpdaterInstalled)
{
    const std::string p = host("/progdir");
    struct {
        std::vector<const char*> files;
        bool deleted;
    } cases[] = {
        {{}, false},                                      // a folder the user unpacked
        {{"/Zeltrani.old"}, true},                        // the updater's backup is there
        {{"/Zeltrani.old", "/CMakeLists.txt"}, false},    // a source checkout
        {{"/Zeltrani.old", "/CMakeCache.txt"}, false},    // a build tree
        {{"/other.old"}, false},                          // another program's backup
    };
    for (const auto& c : cases) {
        for (const char* f : {"/Zeltrani.old", "/CMakeLists.txt", "/CMakeCache.txt", "/other.old"})
            std::remove((p + f).c_str());
        testkit::write_file(p + "/README.md", "someone's notes\n");
        for (const char* f : c.files)
            testkit::write_file(p + f, "x");
        EXPECT_EQ(remove_old_readme("/opt/zeltrani/Zeltrani"), c.deleted) << (c.files.empty() ? "" : c.files.back());
        EXPECT_EQ(exists(p + "/README.md"), !c.deleted);
    }
}

TEST(AppStart, LanguageFromTheLocaleNames)
{
    struct {
        const char* language;
        const char* preferred;
        int32_t lang;
    } cases[] = {
        {"polski", "", 0},       {"english", "polish", 0}, {"deutsch", "", 2},
        {"polski", "deutsch", 2}, {"english", "", 1},       {"francais", "", 1},
        {"", "german", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lang_from_locale(c.language, c.preferred), c.lang) << c.language << "/" << c.preferred;
}

// The program itself on an X server: its window shows with its own TrueType
// fonts, and Ctrl-C ends it in order (the settings are saved on the way out).
TEST(AppDesktop, WindowOnAnXServerAndCtrlCEndsIt)
{
    int have = -1;
    testkit::run("command -v Xvfb >/dev/null && command -v import >/dev/null", &have);
    if (have != 0)
        GTEST_SKIP() << "Xvfb or ImageMagick not installed";
    testkit::temp_tree tree;
    for (const char* d : {"/run", "/progdir", "/env"})
        mkdir((tree.path() + d).c_str(), 0700);
    // TrueType asked for: the tree's program folder has no Fonts/, the fonts
    // laid beside the program file serve.
    testkit::write_file(tree.path() + "/env/Zeltrani.prefs", "TRUETYPE=2\nCHARSET=1\n");
    const int display = 500 + int(::getpid() % 400);
    const std::string d = ":" + std::to_string(display), root = tree.path();
    const std::string script =
        "Xvfb " + d + " -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 & X=$!; "
        "for i in $(seq 50); do [ -e /tmp/.X11-unix/X" + std::to_string(display) + " ] && break; sleep 0.1; done; "
        "cd '" + root + "'; env DISPLAY=" + d + " ZELTRANI_ROOT='" + root + "' XDG_RUNTIME_DIR='" + root +
        "/run' HOME='" + root + "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " ZT_PROGRAM
        " >out.txt 2>/dev/null & P=$!; "
        "px=; for i in $(seq 50); do sleep 0.2; px=$(import -display " + d +
        " -window root -crop 1x1+400+300 -depth 8 rgb:- 2>/dev/null | od -An -tu1 | tr -s ' '); "
        "[ \"$px\" != ' 0 0 0' ] && [ -n \"$px\" ] && break; done; echo \"pixel:$px\"; "
        "kill -INT $P; wait $P; echo \"rc:$?\"; kill $X; wait $X 2>/dev/null";
    const std::string out = testkit::run(script);
    EXPECT_NE(out.find("rc:0"), std::string::npos) << out;
    const size_t px = out.find("pixel: ");
    ASSERT_NE(px, std::string::npos) << out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[px + 7]))) << "the screen was read: " << out;
    EXPECT_EQ(out.find("pixel: 0 0 0"), std::string::npos) << "the window was drawn: " << out;
    EXPECT_NE(read_or_empty(root + "/env/Zeltrani.prefs").find("HOST=WhatsApp"), std::string::npos);
    const std::string log = read_or_empty(root + "/progdir/Zeltrani-Data/log/log.txt");
    EXPECT_NE(log.find("start"), std::string::npos);
    EXPECT_EQ(log.find("czcionka"), std::string::npos) << log;
}
