// The SDL side of the display: the video subsystem, windows, presenting
// pixels, pointers and the events. Only platform code includes this; SDL's
// own types stay inside its source file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/intuition/display_event.h"

namespace sdl_video {

// Starts SDL's video subsystem once; false (and the reason) without a display.
bool start(std::string& error);
// Stops the watcher and the video subsystem (every window must be gone).
void stop();
// The usable bounds of the primary display.
void desktop_bounds(int& x, int& y, int& width, int& height);
void beep();

struct window_options {
    const char* title = "";
    // Desktop coordinates: x, y the frame's top-left (the inside's when there
    // is no window manager), width, height the inside's size.
    int x = 0, y = 0, width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool borderless = false;
    bool resizable = false;
    bool activate = true;
    bool popup = false;   // always on top, not in the task bar, not activated
};

using handle = void*;
handle create(const window_options& o);
void destroy(handle h);
void set_title(handle h, const char* title);
void show(handle h);
void hide(handle h);
void raise(handle h);
void minimise(handle h);
void restore(handle h);
void place(handle h, int x, int y, int width, int height);
void set_min_size(handle h, int width, int height);
// Shows XRGB pixels (one 32-bit word each, `pitch` bytes per row).
void present(handle h, const uint32_t* pixels, int width, int height, int pitch);
// Shows only the rows first..first + rows - 1 of such pixels.
void present_rows(handle h, const uint32_t* pixels, int width, int height, int pitch, int first, int rows);
// The pixels the display shows the window from, where they are XRGB words
// as the window's bitmap holds them (`pitch` bytes per row): written there
// directly, then sent with update_rows. False, `out` untouched, for any other
// layout or without a window surface.
struct surface_pixels {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
};
bool surface_of(handle h, surface_pixels& out);
// Sends rows first..first + rows - 1 of the window's surface to the display.
void update_rows(handle h, int first, int rows);
// Pointer: 0 normal, 1 busy, 2 the sprite given (2 bits per pixel: 0 clear,
// 1-3 colours), `w` x `h` pixels with the hot spot at (hx, hy).
void set_pointer(handle h, int kind, const uint8_t* sprite, int w, int h_, int hx, int hy);

// The desktop's clipboard (text in UTF-8); only while video runs.
bool running();
bool clipboard_get(std::string& text);
void clipboard_set(const std::string& text);

// Calls `fn` for every pending event, with the handle of its window.
void pump(const std::function<void(handle, const display_event&)>& fn);
// While windows are open, a watcher raises `bits` whenever the display has
// input waiting (and every 100 ms when `ticks` is set), so the program's wait
// ends; pump() lets it watch again.
void watch(uint32_t bits, bool ticks);

} // namespace sdl_video
