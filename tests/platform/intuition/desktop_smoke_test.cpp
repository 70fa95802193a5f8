// A real window on an X server (Xvfb, when installed): opened through SDL,
// drawn, shown, and read back from the server's screen by ImageMagick; the
// display's events wake the program's wait.
#include "platform/intuition/intuition.h"
#include "platform/workbench/workbench.h"
#include "platform/wait.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

// SDL's desktop services (D-Bus) and Xlib keep a few blocks for the whole
// process; Xlib is held loaded so that those blocks can be told apart.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libxcb.so\nleak:libXi.so\nleak:libXext.so\n";
}

namespace {

bool have(const char* tool)
{
    int status = -1;
    testkit::run(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

// An X server of its own for the test, stopped again at the end.
class xvfb {
public:
    xvfb()
    {
        // A display number no other server holds: two test programs may run
        // side by side, and a server of someone else's must never be used.
        display_ = 90 + static_cast<int>(::getpid() % 400);
        while (::access(("/tmp/.X11-unix/X" + std::to_string(display_)).c_str(), F_OK) == 0 ||
               ::access(("/tmp/.X" + std::to_string(display_) + "-lock").c_str(), F_OK) == 0)
            ++display_;
        const std::string d = ":" + std::to_string(display_);
        const char* argv[] = {"Xvfb", d.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(display_);
        for (int i = 0; i < 100 && pid_ > 0 && ::access(sock.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Ready only while our own server still runs (one that lost the race
        // for the number ends at once).
        ready_ = pid_ > 0 && ::access(sock.c_str(), F_OK) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    ~xvfb()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    std::string name() const { return ":" + std::to_string(display_); }

private:
    pid_t pid_ = -1;
    int display_ = 0;
    bool ready_ = false;
};

// The colour of one pixel of the X screen as "R,G,B".
std::string screen_pixel(const std::string& display, int x, int y)
{
    const std::string cmd = "timeout 20 import -display " + display + " -window root -crop 1x1+" + std::to_string(x) + "+" +
                            std::to_string(y) + " -depth 8 rgb:- 2>/dev/null | od -An -tu1";
    std::string out = testkit::run(cmd);
    int r = -1, g = -1, b = -1;
    std::sscanf(out.c_str(), "%d %d %d", &r, &g, &b);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

// The program's display from now on: that server's desktop. Xlib is held
// loaded so that the blocks it keeps can be told apart.
void use_desktop_of(const xvfb& server)
{
    static void* xlib = ::dlopen("libX11.so.6", RTLD_NOW);
    (void)xlib;
    ::setenv("DISPLAY", server.name().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    display_use_desktop();
}

// A rectangle of the X screen as R, G, B bytes, rows top to bottom.
std::string screen_rgb(const std::string& display, int x, int y, int w, int h)
{
    return testkit::run("timeout 20 import -display " + display + " -window root -crop " + std::to_string(w) + "x" +
                        std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                        " -depth 8 rgb:- 2>/dev/null");
}

// A window manager (openbox) on that server, framing the windows.
class window_manager {
public:
    explicit window_manager(const std::string& display)
    {
        const std::string env = "DISPLAY=" + display;
        const char* argv[] = {"openbox", nullptr};
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "openbox", &fa, nullptr, const_cast<char* const*>(argv), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Running once it has finished starting: it claims the supporting-
        // window property early, but the work area only at the end of its
        // start-up. A window mapped before that may never be mapped (SDL
        // then waits for it for good).
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (testkit::run("timeout 10 xprop -display " + display + " -root _NET_WORKAREA 2>/dev/null")
                    .find(" = ") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~window_manager()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Where the X server has the frame of the mapped window with that title:
// its inside's place less the frame edges the window manager announced.
bool frame_place(const std::string& display, const char* title, int& x, int& y)
{
    const std::string id = testkit::run("timeout 10 xdotool search --onlyvisible --name '^" + std::string(title) +
                                        "$' 2>/dev/null | head -1");
    if (id.empty()) return false;
    const std::string win = id.substr(0, id.find('\n'));
    const std::string info = testkit::run("timeout 10 xwininfo -display " + display + " -id " + win + " 2>/dev/null");
    const std::string edges = testkit::run("timeout 10 xprop -display " + display + " -id " + win + " _NET_FRAME_EXTENTS 2>/dev/null");
    int ax = 0, ay = 0, l = 0, r = 0, t = 0, b = 0;
    const size_t px = info.find("Absolute upper-left X:"), py = info.find("Absolute upper-left Y:");
    const size_t pe = edges.find("= ");
    if (px == std::string::npos || py == std::string::npos || pe == std::string::npos) return false;
    std::sscanf(info.c_str() + px + 22, "%d", &ax);
    std::sscanf(info.c_str() + py + 22, "%d", &ay);
    std::sscanf(edges.c_str() + pe + 2, "%d, %d, %d, %d", &l, &r, &t, &b);
    x = ax - l;
    y = ay - t;
    return true;
}

} // namespace

TEST(DesktopSmoke, FramedWindowKeepsItsPlaceThroughIconifyAndReopening)
{
    if (!have("Xvfb") || !have("openbox") || !have("xdotool") || !have("xwininfo") || !have("xprop"))
        GTEST_SKIP() << "Xvfb, openbox, xdotool or x11-utils not installed";
    xvfb server;
    ASSERT_TRUE(server.ready());
    window_manager wm(server.name());
    ASSERT_TRUE(wm.running());
    use_desktop_of(server);
    Screen* scr = LockPubScreen(nullptr);
    ASSERT_TRUE(scr) << display_error();

    // The place given and the place reported are the frame's, as the
    // window's edges are on the Amiga; the inside lies within the frame.
    const auto open_at = [&](int left, int top) {
        const TagItem tags[] = {{WA_Left, static_cast<uintptr_t>(left)}, {WA_Top, static_cast<uintptr_t>(top)},
                                {WA_Width, 300}, {WA_Height, 200},
                                {WA_Title, reinterpret_cast<uintptr_t>("Zeltrani")},
                                {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_SizeGadget, 1},
                                {WA_CloseGadget, 1}, {WA_DragBar, 1}, {WA_Activate, 1},
                                {WA_IDCMP, 0x2C061E}, {TAG_DONE, 0}};
        return OpenWindowTagList(nullptr, tags);
    };
    const auto settle = [&](Window* w, int want_x, int want_y) {
        int x = -1, y = -1;
        for (int i = 0; i < 40; ++i) {
            display_pump();
            if (w) while (Message* m = GetMsg(w->UserPort)) ReplyMsg(m);
            if (frame_place(server.name(), "Zeltrani", x, y) && x == want_x && y == want_y &&
                (!w || (w->LeftEdge == want_x && w->TopEdge == want_y)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(x, want_x);
        EXPECT_EQ(y, want_y);
        if (w) {
            EXPECT_EQ(w->LeftEdge, want_x) << "the frame's left edge is reported";
            EXPECT_EQ(w->TopEdge, want_y) << "the frame's top edge is reported";
        }
    };
    Window* win = open_at(120, 90);
    ASSERT_TRUE(win);
    settle(win, 120, 90);

    // Iconified (the window stands for the AppIcon, minimised) and restored
    // at the place it had, as the program does with its saved edges.
    int left = win->LeftEdge, top = win->TopEdge;
    CloseWindow(win);
    MsgPort* app_port = CreateMsgPort();
    DiskObject* dob = GetDefDiskObject(WBTOOL);
    AppIcon* icon = AddAppIconA(0, 0, "Zeltrani (1)", app_port, nullptr, dob, nullptr);
    ASSERT_TRUE(icon);
    for (int i = 0; i < 10; ++i) {
        display_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    win = open_at(left, top);
    ASSERT_TRUE(win);
    RemoveAppIcon(icon);
    settle(win, 120, 90);

    // A window moved by the user opens again exactly there (a restart).
    testkit::run("timeout 10 xdotool search --onlyvisible --name '^Zeltrani$' windowmove 200 150 2>/dev/null");
    settle(win, 200, 150);
    left = win->LeftEdge, top = win->TopEdge;
    CloseWindow(win);
    display_pump();
    win = open_at(left, top);
    ASSERT_TRUE(win);
    settle(win, 200, 150);

    CloseWindow(win);
    display_pump();
    FreeDiskObject(dob);
    while (Message* m = GetMsg(app_port)) ReplyMsg(m);
    DeleteMsgPort(app_port);
    UnlockPubScreen(nullptr, scr);
    display_close();
}

// A bare X server (no window manager) whose screen a test draws on; the
// screen is given back and the display closed before the server goes.
class BareXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("Xvfb") || !have("import")) GTEST_SKIP() << "Xvfb or ImageMagick not installed";
        server.emplace();
        ASSERT_TRUE(server->ready());
        use_desktop_of(*server);
        scr = LockPubScreen(nullptr);
        ASSERT_TRUE(scr) << display_error();
    }
    void TearDown() override
    {
        if (scr) UnlockPubScreen(nullptr, scr);
        if (server) display_close();
    }

    std::optional<xvfb> server;
    Screen* scr = nullptr;
};

TEST_F(BareXvfb, RealWindowDrawsAndWakesTheWait)
{
    EXPECT_EQ(scr->Width, 1024);
    EXPECT_EQ(scr->Height, 768);
    EXPECT_EQ(GetBitMapAttr(scr->RastPort.BitMap, BMA_DEPTH), 24u);

    const TagItem tags[] = {{WA_Left, 100}, {WA_Top, 80}, {WA_InnerWidth, 200}, {WA_InnerHeight, 120},
                            {WA_Title, reinterpret_cast<uintptr_t>("Zeltrani")},
                            {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_SizeGadget, 1}, {WA_CloseGadget, 1},
                            {WA_Activate, 1}, {WA_ReportMouse, 1}, {WA_IDCMP, 0x2C061E}, {TAG_DONE, 0}};
    Window* win = OpenWindowTagList(nullptr, tags);
    ASSERT_TRUE(win);
    const LONG red = ObtainBestPenA(scr->ViewPort.ColorMap, 0xFFFFFFFFu, 0x10101010u, 0x20202020u, nullptr);
    const LONG blue = ObtainBestPenA(scr->ViewPort.ColorMap, 0, 0x40404040u, 0xF0F0F0F0u, nullptr);
    SetAPen(win->RPort, static_cast<ULONG>(red));
    RectFill(win->RPort, 0, 0, 199, 119);
    SetAPen(win->RPort, static_cast<ULONG>(blue));
    RectFill(win->RPort, 100, 60, 199, 119);
    window_present(win);

    // The window's port signal comes up for the display's events (mapping,
    // exposure, focus) while the program sleeps in its wait.
    const uint32_t bit = 1u << win->UserPort->mp_SigBit;
    uint32_t raised = 0;
    for (int i = 0; i < 20 && !raised; ++i) wait_sockets({}, bit, 100, &raised);
    EXPECT_EQ(raised, bit);
    while (Message* m = GetMsg(win->UserPort)) ReplyMsg(m);
    window_present(win);

    std::string top_left, bottom_right;
    for (int i = 0; i < 20; ++i) {
        top_left = screen_pixel(server->name(), 110, 90);
        bottom_right = screen_pixel(server->name(), 290, 190);
        if (top_left == "255,16,32" && bottom_right == "0,64,240") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display_pump();
        window_present(win);
    }
    EXPECT_EQ(top_left, "255,16,32");
    EXPECT_EQ(bottom_right, "0,64,240");
    EXPECT_EQ(screen_pixel(server->name(), 50, 50), "0,0,0");   // outside the window

    // Only rows that changed go to the display again: a red band in the
    // blue part shows, the rows around it stay as they were.
    SetAPen(win->RPort, static_cast<ULONG>(red));
    RectFill(win->RPort, 150, 80, 199, 89);
    std::string band;
    for (int i = 0; i < 20 && band != "255,16,32"; ++i) {
        display_pump();
        window_present(win);
        band = screen_pixel(server->name(), 270, 165);
    }
    EXPECT_EQ(band, "255,16,32");
    EXPECT_EQ(screen_pixel(server->name(), 270, 155), "0,64,240");
    EXPECT_EQ(screen_pixel(server->name(), 270, 175), "0,64,240");
    EXPECT_EQ(screen_pixel(server->name(), 110, 90), "255,16,32");

    // Iconified: the window stays as the AppIcon's stand-in, and the
    // restored window is the same one, drawn anew.
    CloseWindow(win);
    MsgPort* app_port = CreateMsgPort();
    DiskObject* dob = GetDefDiskObject(WBTOOL);
    AppIcon* icon = AddAppIconA(0, 0, "Zeltrani (2)", app_port, nullptr, dob, nullptr);
    ASSERT_TRUE(icon);
    display_pump();
    win = OpenWindowTagList(nullptr, tags);
    ASSERT_TRUE(win);
    RemoveAppIcon(icon);
    SetAPen(win->RPort, static_cast<ULONG>(blue));
    RectFill(win->RPort, 0, 0, 199, 119);
    window_present(win);
    for (int i = 0; i < 20 && top_left != "0,64,240"; ++i) {
        display_pump();
        window_present(win);
        top_left = screen_pixel(server->name(), 110, 90);
    }
    EXPECT_EQ(top_left, "0,64,240");
    CloseWindow(win);
    display_pump();
    FreeDiskObject(dob);
    while (Message* m = GetMsg(app_port)) ReplyMsg(m);
    DeleteMsgPort(app_port);
    ReleasePen(scr->ViewPort.ColorMap, static_cast<ULONG>(red));
    ReleasePen(scr->ViewPort.ColorMap, static_cast<ULONG>(blue));
}

// A picture takes the viewer's way to the screen (its RGB bytes into a
// bitmap of its own, blitted into the window, the window shown, where only
// the rows that changed go to the display): the X server's pixels are then
// exactly the picture's bytes, also after a second picture that differs from
// the first only in a band of rows.
TEST_F(BareXvfb, PicturesReachTheScreenExactly)
{
    const int W = 260, H = 150, pw = 203, ph = 97, px = 31, py = 17;
    const TagItem tags[] = {{WA_Left, 60}, {WA_Top, 40}, {WA_InnerWidth, W}, {WA_InnerHeight, H},
                            {WA_Title, reinterpret_cast<uintptr_t>("Zeltrani")},
                            {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_IDCMP, 0x2C061E}, {TAG_DONE, 0}};
    Window* win = OpenWindowTagList(nullptr, tags);
    ASSERT_TRUE(win);
    BitMap* pic = AllocBitMap(pw, ph, 24, BMF_MINPLANES, scr->BitMap);
    ASSERT_TRUE(pic);
    RastPort prp;
    InitRastPort(&prp);
    prp.BitMap = pic;
    std::string rgb(static_cast<size_t>(pw) * ph * 3, '\0');
    uint32_t r = 7;
    for (char& b : rgb) b = static_cast<char>((r = r * 1664525u + 1013904223u) >> 24);

    const auto shown = [&](const std::string& want) {
        std::string got;
        for (int i = 0; i < 30 && got != want; ++i) {
            display_pump();
            while (Message* m = GetMsg(win->UserPort)) ReplyMsg(m);
            window_present(win);
            got = screen_rgb(server->name(), 60 + px, 40 + py, pw, ph);
            if (got != want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got == want;
    };
    const auto put = [&] {
        WritePixelArray(rgb.data(), 0, 0, static_cast<UWORD>(pw * 3), &prp, 0, 0, pw, ph, RECTFMT_RGB);
        BltBitMapRastPort(pic, 0, 0, win->RPort, px, py, pw, ph, 0xC0);
        window_present(win);
    };
    SetRast(win->RPort, 0);
    put();
    EXPECT_TRUE(shown(rgb)) << "first picture";
    for (size_t i = static_cast<size_t>(40) * pw * 3; i < static_cast<size_t>(52) * pw * 3; ++i)
        rgb[i] = static_cast<char>(~rgb[i]);
    put();
    EXPECT_TRUE(shown(rgb)) << "second picture, a band changed";
    FreeBitMap(pic);
    CloseWindow(win);
    display_pump();
}

TEST(DesktopSmoke, NoDisplayIsReportedNotFatal)
{
    ::setenv("DISPLAY", ":1999", 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    display_use_desktop();
    Screen* scr = LockPubScreen(nullptr);
    if (scr) {
        UnlockPubScreen(nullptr, scr);
        GTEST_SKIP() << "a display was found after all";
    }
    EXPECT_STRNE(display_error(), "");
}
