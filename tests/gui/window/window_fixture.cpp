/*
 * Runs the real window code on a headless screen, feeds it engine lines through on_line() and
 * reads the result back as pixels. The window, its panes and the link keep their state in globals,
 * so reset_state() runs at both ends of a test. SetUp() prepares pool, settings, fonts and screen;
 * a test may then replace the screen, and must do so before open(). The pixel readers work on
 * canvas.win and need an open window.
 */
#include "window_fixture.h"

#include <filesystem>

#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/draw_fixture.h"
#include "gui/draw/pens.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/model/model_fixture.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/input/composer.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"
#include "platform/paths.h"

namespace wintest {

namespace {

// Takes the place of hook_send during a test: it drops the fields and returns 1, so nothing is
// sent.
int no_send(std::initializer_list<const char*>) { return 1; }

// Must run while the pool exists, because it frees the QR rows: after mem_init() in SetUp() and
// before mem_cleanup() in TearDown().
void reset_state()
{
    session.app = 0;
    session.dirty = 0;
    dialogs.dlg = 0;
    menu.menu_kind = 0;
    conv.cur = nullptr;
    composer.reply_to = composer.edit_msg = nullptr;
    iconified = 0;
    session.restore_req = 0;
    session.win_active = 1;
    list_view.filter = 0;
    pointer.hov_id = 0;
    pointer.hov_msg = nullptr;
    pointer.nhits = 0;
    qr_big = 0;
    qrb_x0 = qrb_y0 = qrb_x1 = qrb_y1 = 0;
    last_cell = 0;
    mem_free(qr_rows);
    qr_rows = nullptr;
    qr_n = 0;
    logout_why[0] = 0;
    my_jid[0] = 0;   // the rail would draw (and ask for) the user's avatar
    composer.composer_lines = 1;
    layout.AV = 0;
    pointer.split_ptr = 0;
    status_bar.status_line[0] = 0;
    status_bar.up_last = -1;
    status_bar.hist_pct = -1;
    pop_up.pop_force = 0;
    pop_up.pop_idn = 0;
    session.pop_open[0] = 0;
    for (auto& id : pop_up.pop_ids) id[0] = 0;
}

} // namespace

void WindowTest::SetUp()
{
    mem_init();
    pr = prefs_defaults();
    tree = std::make_unique<testkit::temp_tree>();
    path_set_root(tree->path());
    const std::string fonts = tree->path() + "/progdir/Fonts";
    std::filesystem::create_directories(fonts);
    // DejaVu must be installed on the machine: copy_file() throws when the source is missing, and
    // the test then fails before any window opens.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/ZEZivo-Rovover.uze");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", fonts + "/SLSans-Bold.ttf");
    program_send = hook_send;
    hook_send = no_send;
    reset_state();
    screen(1024, 768);
}

// Gives back the lock on the old screen before the display is replaced. With a bar, the new screen
// is locked here so that its BarHeight can be set before the window opens; held_screen remembers
// that lock apart from canvas.scr.
void WindowTest::screen(int width, int height, int depth, int bar)
{
    if (held_screen) UnlockPubScreen(nullptr, held_screen);
    held_screen = nullptr;
    canvas.scr = nullptr;
    headless_screen_options o;
    o.width = width;
    o.height = height;
    o.depth = depth;
    display_use_headless(o);
    if (bar) {
        // Hold the screen so that the window opens on it with its bar.
        canvas.scr = LockPubScreen(nullptr);
        ASSERT_NE(canvas.scr, nullptr);
        canvas.scr->BarHeight = static_cast<BYTE>(bar);
        held_screen = canvas.scr;
    }
}

void WindowTest::open(int width, int height)
{
    pr.window[0] = pr.window[1] = -1;
    pr.window[2] = width;
    pr.window[3] = height;
    ASSERT_EQ(open_window(), 1);
    ASSERT_NE(canvas.win, nullptr);
}

// Takes things down in order of dependence: the window before the lock on its screen, chats and
// caches before the pool they live in, the path root before the temporary tree is deleted.
void WindowTest::TearDown()
{
    popup_close();
    close_window();
    if (held_screen) UnlockPubScreen(nullptr, held_screen);
    held_screen = nullptr;
    reset_state();
    chats_clear();
    mem_free(chats.items);
    chats = {};
    scache_clear();
    path_set_root(testkit::program_root());
    tree.reset();
    mem_cleanup();
    pr = prefs_defaults();
    hook_send = program_send;
}

std::vector<uint8_t> WindowTest::rgb() const
{
    std::vector<uint8_t> out(static_cast<size_t>(canvas.win->Width) * canvas.win->Height * 3);
    ReadPixelArray(out.data(), 0, 0, static_cast<UWORD>(canvas.win->Width * 3), canvas.win->RPort, 0, 0,
                   static_cast<UWORD>(canvas.win->Width), static_cast<UWORD>(canvas.win->Height), RECTFMT_RGB);
    return out;
}

uint32_t WindowTest::at(int x, int y) const
{
    uint8_t p[3];
    ReadPixelArray(p, 0, 0, 3, canvas.win->RPort, static_cast<UWORD>(x), static_cast<UWORD>(y), 1, 1, RECTFMT_RGB);
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Looks up what the slot's pen really shows in the screen's colour map, so comparisons with at()
// also hold on a palette screen, where a pen may only come near the theme's colour.
uint32_t WindowTest::shown(int slot) const
{
    return pen_rgb(canvas.scr->ViewPort.ColorMap, static_cast<ULONG>(pen[slot]) & 0xFF) & 0xFFFFFF;
}

std::string WindowTest::png(const std::string& name) const
{
    const std::string path = tree->path() + "/" + name;
    drawtest::write_png(path, rgb(), canvas.win->Width, canvas.win->Height);
    return path;
}

void WindowTest::state(const char* word)
{
    split_line l({"STATE", word, ""});
    on_line(const_cast<proto_line*>(l.get()), nullptr, 0);
}

// The size and the rows are passed on unchecked, so a test can send a code too short for its size,
// such as 25 with "1010".
void WindowTest::qr_line(int n, const std::string& rows)
{
    split_line l({"QR", std::to_string(n), rows});
    on_line(const_cast<proto_line*>(l.get()), nullptr, 0);
}

} // namespace wintest
