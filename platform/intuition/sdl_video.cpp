// SDL windows, presentation, pointers and events, and the watcher that wakes
// the program's wait when the display has input for it.
#include "platform/intuition/sdl_video.h"
#include "platform/wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace sdl_video {

namespace {

// Runs SDL's video subsystem and its windows, copies pixel rows to their surfaces and hands SDL's
// events to a callback as display_event records. start comes first, and the first window created
// also starts a watcher thread that polls the display connection. When input or a tick is due the
// watcher raises the bits given to watch, then holds back until pump has collected the events or a
// short time has passed. stop joins the watcher before it shuts SDL down.
int state = 0;   // 0 not tried, 1 running, -1 failed
std::string why;

// The watcher: sleeps on the display connection and raises the wake-up bits.
struct watcher {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    // The flags from here to stop are atomic because the program's thread changes them while run
    // reads them without holding m.
    std::atomic<uint32_t> bits{0};
    std::atomic<bool> ticks{false};
    std::atomic<bool> stop{false};
    // Guarded by m: run clears it before a wake-up, and pump sets it once the input has been read.
    bool pumped = true;
    // Stays -1 when the display is not X11; run then looks at regular intervals instead of
    // polling.
    int fd = -1;
    // Written to when the watcher must look again at once (to stop, or to
    // start its ticks): without ticks it sleeps until the display has input.
    int nudge_pipe[2] = {-1, -1};

    void run()
    {
        auto last_tick = std::chrono::steady_clock::now();
        while (!stop) {
            bool input = false;
            if (fd >= 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {nudge_pipe[0], POLLIN, 0}};
                const int n = nudge_pipe[0] >= 0 ? 2 : 1;
                // With ticks on, or without a pipe to interrupt it, the poll ends after 100 ms so
                // that the flags are looked at again; otherwise it sleeps without limit. A byte in
                // the pipe ends the poll but does not count as input, so a poke alone does not
                // wake the program.
                input = ::poll(p, nfds_t(n), ticks || n == 1 ? 100 : -1) > 0 && (p[0].revents & POLLIN);
                if (n == 2 && (p[1].revents & POLLIN)) {
                    char drain[64];
                    // The pipe does not block, so the read fails once it is empty and the loop
                    // ends. Bytes left behind would make the next poll return at once.
                    while (::read(nudge_pipe[0], drain, sizeof drain) > 0) {
                    }
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                input = true;   // no connection to watch: look every 50 ms
            }
            auto now = std::chrono::steady_clock::now();
            bool tick = ticks && now - last_tick >= std::chrono::milliseconds(100);
            // Counted from now and not from when the tick was due, so late ticks are not made up
            // for in a burst.
            if (tick) last_tick = now;
            if (input || tick) {
                std::unique_lock<std::mutex> g(m);
                // Cleared under the lock and before the wake-up is raised: a pump that reacts at
                // once has to wait for m until cv.wait_for lets it go, so its answer cannot be
                // overwritten here.
                pumped = false;
                if (bits) wake_raise(bits);
                // Wait for the program to collect the input before looking
                // again (also with no bits to raise: the input stays
                // waiting until it pumps, and looking at once would spin).
                cv.wait_for(g, std::chrono::milliseconds(200), [&] { return pumped || stop.load(); });
            }
        }
    }

    void poke()
    {
        if (nudge_pipe[1] >= 0) {
            const char c = 1;
            if (::write(nudge_pipe[1], &c, 1) < 0) {
                // Full: the watcher has been poked already.
            }
        }
    }
};

watcher& the_watcher()
{
    static watcher w;
    return w;
}

// Does nothing when no thread runs, so stop and the exit handler may both call it.
void stop_watcher()
{
    watcher& w = the_watcher();
    if (w.thread.joinable()) {
        // The flag is set before the sleeper is roused: the notification ends a wait for pump, the
        // poke ends a poll. A thread in its 50 ms sleep sees the flag when it next gets to it.
        w.stop = true;
        w.cv.notify_all();
        w.poke();
        w.thread.join();
    }
    // The descriptor belongs to a display connection that may be closed next, and a later start
    // must not poll it.
    w.fd = -1;
}

void start_watcher(SDL_Window* win)
{
    watcher& w = the_watcher();
    // One thread serves every window, so calls for further windows end here.
    if (w.thread.joinable()) return;
    SDL_SysWMinfo info;
    // SDL checks this version before it fills in the structure, so it must be set first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11)
        w.fd = ConnectionNumber(info.info.x11.display);
    // An earlier stop_watcher leaves the flag set, and a new thread would end at once.
    w.stop = false;
    // The pipe is made once and kept when the watcher is stopped. Neither end may block, since run
    // drains it until it is empty and poke may find it full. If it cannot be made, run falls back
    // to polling with a time limit.
    if (w.nudge_pipe[0] < 0 && ::pipe2(w.nudge_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        w.nudge_pipe[0] = w.nudge_pipe[1] = -1;
    w.thread = std::thread([&w] { w.run(); });
    static bool registered = false;
    // The watcher object was constructed above, so this handler runs before its destructor. That
    // order matters: destroying a std::thread that is still joinable ends the program with
    // std::terminate.
    if (!registered) std::atexit(stop_watcher);
    registered = true;
}

// Calls to SDL that talk to the display may read its events into SDL's own
// queue, where the watcher cannot see them: the program is told to look.
void nudge()
{
    if (state > 0) wake_raise(the_watcher().bits);
}

// Translates SDL's modifier bits. Either Ctrl key gives the single control bit, and KMOD_MODE
// (AltGr) counts as the right Alt.
uint16_t qualifier(Uint16 mod)
{
    uint16_t q = 0;
    if (mod & KMOD_LSHIFT) q |= IEQUALIFIER_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= IEQUALIFIER_RSHIFT;
    if (mod & KMOD_CAPS) q |= IEQUALIFIER_CAPSLOCK;
    if (mod & KMOD_CTRL) q |= IEQUALIFIER_CONTROL;
    if (mod & KMOD_LALT) q |= IEQUALIFIER_LALT;
    if (mod & (KMOD_RALT | KMOD_MODE)) q |= IEQUALIFIER_RALT;
    if (mod & KMOD_LGUI) q |= IEQUALIFIER_LCOMMAND;
    if (mod & KMOD_RGUI) q |= IEQUALIFIER_RCOMMAND;
    return q;
}

// The cursors are made by set_pointer when first wanted and freed by stop, while the video
// subsystem still runs.
SDL_Cursor* cursor_normal = nullptr;
SDL_Cursor* cursor_busy = nullptr;
SDL_Cursor* cursor_sprite = nullptr;

} // namespace

bool start(std::string& error)
{
    if (state <= 0) {   // a failed start is tried again: a display may have come
        // The hints are set before the subsystem starts, since SDL reads some of them just then.
        // These first ones let the screensaver run and leave SIGINT and SIGTERM to the program.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // The window's pixels go to the display as they are (shared memory
        // on X11): no OpenGL context for a picture the program draws itself.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            state = 1;
            // Without a display SDL falls back to drawing off screen, where
            // no one would see the window: that is no display. Asked for by
            // name (SDL_VIDEODRIVER), it is taken.
            const char* driver = SDL_GetCurrentVideoDriver();
            const char* asked = SDL_getenv("SDL_VIDEODRIVER");
            if (driver && (!asked || !*asked) &&
                (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
                state = -1;
                why = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
            } else {
                // Without text input switched on, typed characters would not arrive as the
                // SDL_TEXTINPUT events that pump passes on.
                SDL_StartTextInput();
            }
        } else {
            state = -1;
            why = SDL_GetError();
        }
    }
    if (state < 0) error = why;
    return state > 0;
}

void stop()
{
    // The watcher goes first, as it polls a descriptor that shutting down SDL closes.
    stop_watcher();
    if (state > 0) {
        for (SDL_Cursor** c : {&cursor_normal, &cursor_busy, &cursor_sprite})
            if (*c) {
                SDL_FreeCursor(*c);
                *c = nullptr;
            }
        SDL_StopTextInput();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Back to not tried, so that start may be called again.
    state = 0;
}

void desktop_bounds(int& x, int& y, int& width, int& height)
{
    // These values remain if neither query succeeds. The usable bounds leave out the desktop's
    // panels; the full bounds are the second choice.
    SDL_Rect r{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) SDL_GetDisplayBounds(0, &r);
    x = r.x, y = r.y, width = r.w, height = r.h;
}

void beep() { std::fputc('\a', stderr); }

namespace {

// The window manager's frame around a window's inside: its left and top
// widths, 0 without a window manager. Positions handed in and out are the
// frame's (the outer window's top-left, as on the Amiga), while SDL moves
// and reports the inside.
void frame_edges(SDL_Window* w, int& left, int& top)
{
    int t = 0, l = 0, b = 0, r = 0;
    if (!w || SDL_GetWindowBordersSize(w, &t, &l, &b, &r) != 0) t = l = 0;
    left = l;
    top = t;
}

} // namespace

handle create(const window_options& o)
{
    // Hidden at first, so that the minimum size and the activation hint are in place before the
    // window appears.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (o.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (o.popup) flags |= SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_BORDERLESS;
    int dx, dy, dw, dh;
    desktop_bounds(dx, dy, dw, dh);
    // Positions count from the corner of the usable desktop: below a panel 30 pixels high, a y of
    // 10 becomes 40.
    SDL_Window* w = SDL_CreateWindow(o.title, dx + o.x, dy + o.y, o.width, o.height, flags);
    if (!w) return nullptr;
    if (o.min_width > 0 || o.min_height > 0) SDL_SetWindowMinimumSize(w, o.min_width, o.min_height);
    // The hint holds for the whole process, so it is written each time; otherwise the "1" of a
    // popup would also keep the next ordinary window from being activated.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, (o.activate && !o.popup) ? "0" : "1");
    SDL_ShowWindow(w);
    if (o.activate && !o.popup) SDL_RaiseWindow(w);
    // Called once there is a window, because the display connection is looked up through it.
    start_watcher(w);
    return w;
}

void destroy(handle h)
{
    if (h) SDL_DestroyWindow(static_cast<SDL_Window*>(h));
}
void set_title(handle h, const char* title) { if (h) SDL_SetWindowTitle(static_cast<SDL_Window*>(h), title); }
void show(handle h)
{
    if (h) SDL_ShowWindow(static_cast<SDL_Window*>(h)), nudge();
}
void hide(handle h)
{
    if (h) SDL_HideWindow(static_cast<SDL_Window*>(h)), nudge();
}
void raise(handle h)
{
    if (h) SDL_RaiseWindow(static_cast<SDL_Window*>(h)), nudge();
}
void minimise(handle h)
{
    if (h) SDL_MinimizeWindow(static_cast<SDL_Window*>(h)), nudge();
}
void restore(handle h)
{
    if (h) SDL_RestoreWindow(static_cast<SDL_Window*>(h)), nudge();
}

void place(handle h, int x, int y, int width, int height)
{
    if (!h) return;
    int dx, dy, dw, dh;
    desktop_bounds(dx, dy, dw, dh);
    SDL_Window* w = static_cast<SDL_Window*>(h);
    int left, top;
    frame_edges(w, left, top);
    // SDL places the inside, so the frame's edges are added: x = 100 with a left edge of 4 puts
    // the inside at 104 and the frame at 100. pump takes the same amounts off again when it
    // reports a move.
    SDL_SetWindowPosition(w, dx + x + left, dy + y + top);
    SDL_SetWindowSize(w, width, height);
    nudge();
}

void set_min_size(handle h, int width, int height)
{
    if (h) SDL_SetWindowMinimumSize(static_cast<SDL_Window*>(h), width, height);
}

void present(handle h, const uint32_t* pixels, int width, int height, int pitch)
{
    present_rows(h, pixels, width, height, pitch, 0, height);
}

// Copies the rows from first onwards to the same rows of the window. pixels is the start of the
// whole picture, not of the band, and pitch is its row length in bytes. Whatever exceeds the
// surface is cut off, as can happen while a window is being resized.
void present_rows(handle h, const uint32_t* pixels, int width, int height, int pitch, int first, int rows)
{
    if (!h) return;
    SDL_Window* w = static_cast<SDL_Window*>(h);
    SDL_Surface* surface = SDL_GetWindowSurface(w);
    if (!surface) return;
    const int cw = width < surface->w ? width : surface->w;
    const int ch = height < surface->h ? height : surface->h;
    if (first < 0) first = 0;
    // With 200 rows to show, first = 190 and rows = 20 leave 10. A first beyond the end makes rows
    // negative, which the next test catches.
    if (first + rows > ch) rows = ch - first;
    if (cw <= 0 || rows <= 0) return;
    // The source is 32 bits a pixel with red, green and blue in the low three bytes; SDL converts
    // it to the surface's own format. The two pitches may differ, so each side's offset is worked
    // out with its own.
    SDL_ConvertPixels(cw, rows, SDL_PIXELFORMAT_RGB888,
                      reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(first) * static_cast<size_t>(pitch),
                      pitch, surface->format->format,
                      static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(first) * static_cast<size_t>(surface->pitch),
                      surface->pitch);
    if (first == 0 && rows == ch) {
        SDL_UpdateWindowSurface(w);
    } else {
        SDL_Rect band{0, first, cw, rows};
        SDL_UpdateWindowSurfaceRects(w, &band, 1);
    }
}

// Lends the surface's memory for drawing without a copy, but just when its format is the one
// present_rows takes as its source; on false the caller has to go through present_rows. The memory
// stays SDL's and must be fetched anew after the window changes size. What is drawn there is shown
// with update_rows.
bool surface_of(handle h, surface_pixels& out)
{
    if (!h) return false;
    SDL_Surface* surface = SDL_GetWindowSurface(static_cast<SDL_Window*>(h));
    if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888 || !surface->pixels) return false;
    out = {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch};
    return true;
}

void update_rows(handle h, int first, int rows)
{
    if (!h || rows <= 0) return;
    SDL_Window* w = static_cast<SDL_Window*>(h);
    SDL_Surface* surface = SDL_GetWindowSurface(w);
    if (!surface) return;
    if (first == 0 && rows >= surface->h) {
        SDL_UpdateWindowSurface(w);
    } else {
        SDL_Rect band{0, first, surface->w, rows};
        SDL_UpdateWindowSurfaceRects(w, &band, 1);
    }
}

void set_pointer(handle h, int kind, const uint8_t* sprite, int w, int h_, int hx, int hy)
{
    (void)h;
    // SDL has one current cursor for all windows, so the handle plays no part. Kind 1 is the
    // system's wait cursor and kind 2 the given sprite; other kinds, and kind 2 without a sprite,
    // end at the arrow.
    if (kind == 1) {
        if (!cursor_busy) cursor_busy = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
        SDL_SetCursor(cursor_busy);
        return;
    }
    if (kind == 2 && sprite) {
        // The pointer colours: red, black and a light skin tone.
        static const Uint32 colours[4] = {0x00000000, 0xFFEE4444, 0xFF000000, 0xFFEECCAA};
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h_, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!s) return;
        // The sprite has one byte per pixel, of which the low two bits choose the colour; 0 is
        // fully transparent. The surface's pitch is in bytes, hence the division by 4 to step in
        // pixels.
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w; ++x)
                static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = colours[sprite[y * w + x] & 3];
        SDL_Cursor* c = SDL_CreateColorCursor(s, hx, hy);
        SDL_FreeSurface(s);
        if (!c) return;
        // The new cursor is set before the old one is freed, so the one in use is not taken away.
        // If creation failed above, the old sprite simply stays.
        SDL_SetCursor(c);
        if (cursor_sprite) SDL_FreeCursor(cursor_sprite);
        cursor_sprite = c;
        return;
    }
    if (!cursor_normal) cursor_normal = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_SetCursor(cursor_normal);
}

void pump(const std::function<void(handle, const display_event&)>& fn)
{
    if (state <= 0) return;
    // The display connection is emptied into SDL's queue before the watcher is released; the other
    // way round it would find the same input still waiting and raise the bits again.
    SDL_PumpEvents();
    {
        watcher& w = the_watcher();
        std::lock_guard<std::mutex> g(w.m);
        w.pumped = true;
        w.cv.notify_all();
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        display_event ev{};
        SDL_Window* win = nullptr;
        std::string text;
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.kind = e.type == SDL_KEYDOWN ? display_event::key_down : display_event::key_up;
            ev.scancode = e.key.keysym.scancode;
            ev.repeat = e.key.repeat != 0;
            ev.mods = qualifier(e.key.keysym.mod);
            win = SDL_GetWindowFromID(e.key.windowID);
            break;
        case SDL_TEXTINPUT:
            ev.kind = display_event::text;
            text = e.text.text;
            ev.mods = qualifier(static_cast<Uint16>(SDL_GetModState()));
            win = SDL_GetWindowFromID(e.text.windowID);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? display_event::button_down : display_event::button_up;
            ev.button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2
                      : e.button.button == SDL_BUTTON_RIGHT ? 3 : 0;
            ev.x = e.button.x, ev.y = e.button.y;
            ev.mods = qualifier(static_cast<Uint16>(SDL_GetModState()));
            win = SDL_GetWindowFromID(e.button.windowID);
            // The continue goes on to the next event of the outer loop, so buttons other than the
            // three named do not reach the callback.
            if (!ev.button) continue;
            break;
        case SDL_MOUSEMOTION:
            ev.kind = display_event::motion;
            ev.x = e.motion.x, ev.y = e.motion.y;
            ev.mods = qualifier(static_cast<Uint16>(SDL_GetModState()));
            win = SDL_GetWindowFromID(e.motion.windowID);
            break;
        case SDL_MOUSEWHEEL:
            ev.kind = display_event::wheel;
            // Just the direction is kept: a wheel.y of 3 gives 1 and -2 gives -1. Purely sideways
            // scrolling gives 0 and is dropped below.
            ev.notches = e.wheel.y > 0 ? 1 : e.wheel.y < 0 ? -1 : 0;
            ev.mods = qualifier(static_cast<Uint16>(SDL_GetModState()));
            SDL_GetMouseState(&ev.x, &ev.y);
            win = SDL_GetWindowFromID(e.wheel.windowID);
            if (!ev.notches) continue;
            break;
        case SDL_WINDOWEVENT:
            win = SDL_GetWindowFromID(e.window.windowID);
            switch (e.window.event) {
            // SDL sends this for changes made by the program as well as by the user, so a size set
            // through place is reported too.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                ev.kind = display_event::resized;
                ev.x = e.window.data1, ev.y = e.window.data2;
                break;
            case SDL_WINDOWEVENT_MOVED: {
                int dx, dy, dw, dh;
                desktop_bounds(dx, dy, dw, dh);
                int left, top;
                frame_edges(win, left, top);
                ev.kind = display_event::moved;
                // The reverse of place: an inside at 104 on a desktop starting at 0, with a left
                // edge of 4, is reported as 100.
                ev.x = e.window.data1 - dx - left, ev.y = e.window.data2 - dy - top;
                break;
            }
            case SDL_WINDOWEVENT_EXPOSED: ev.kind = display_event::exposed; break;
            case SDL_WINDOWEVENT_CLOSE: ev.kind = display_event::close; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = display_event::focus_in; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: ev.kind = display_event::focus_out; break;
            case SDL_WINDOWEVENT_MINIMIZED: ev.kind = display_event::minimised; break;
            case SDL_WINDOWEVENT_RESTORED: ev.kind = display_event::restored; break;
            default: continue;
            }
            break;
        case SDL_DROPBEGIN:
            ev.kind = display_event::drop_begin;
            win = SDL_GetWindowFromID(e.drop.windowID);
            break;
        case SDL_DROPFILE:
            ev.kind = display_event::drop_file;
            if (e.drop.file) {
                text = e.drop.file;
                // SDL allocates the dropped name and leaves it to the receiver to free, which is
                // done once it is copied.
                SDL_free(e.drop.file);
            }
            win = SDL_GetWindowFromID(e.drop.windowID);
            break;
        case SDL_DROPCOMPLETE:
            ev.kind = display_event::drop_done;
            win = SDL_GetWindowFromID(e.drop.windowID);
            break;
        default: continue;
        }
        // The string lives in this turn's local text, so the callback must copy it to keep it;
        // events without text get "".
        ev.str = text.c_str();
        // The handle is null when SDL no longer knows the event's window, so the callback has to
        // allow for that.
        fn(win, ev);
    }
}

bool running() { return state > 0; }

// False also when the clipboard holds just an empty string. SDL's copy is released with SDL_free
// once text has taken it over.
bool clipboard_get(std::string& text)
{
    if (state <= 0 || !SDL_HasClipboardText()) return false;
    char* t = SDL_GetClipboardText();
    if (!t) return false;
    text = t;
    SDL_free(t);
    return !text.empty();
}

void clipboard_set(const std::string& text)
{
    if (state > 0) SDL_SetClipboardText(text.c_str());
}

void watch(uint32_t bits, bool ticks)
{
    watcher& w = the_watcher();
    w.bits = bits;
    // Just a change from off to on needs a poke, since the watcher may then be in a poll without a
    // time limit. When ticks are switched off, its current poll runs out by itself.
    const bool started = ticks && !w.ticks;
    w.ticks = ticks;
    if (started) w.poke();
    // Input may have reached SDL's queue before these bits were set, so the program is woken once
    // to look. Before a successful start this does nothing.
    nudge();
}

} // namespace sdl_video
