// What the display reports, before it becomes IntuiMessages: key presses by
// SDL scancode, typed text, buttons, movement, the wheel and the window's own
// events. Also the Amiga qualifier bits, which both sides use.
#pragma once
#include <cstdint>

// ---- qualifiers ----
constexpr uint16_t IEQUALIFIER_LSHIFT = 0x0001;
constexpr uint16_t IEQUALIFIER_RSHIFT = 0x0002;
constexpr uint16_t IEQUALIFIER_CAPSLOCK = 0x0004;
constexpr uint16_t IEQUALIFIER_CONTROL = 0x0008;
constexpr uint16_t IEQUALIFIER_LALT = 0x0010;
constexpr uint16_t IEQUALIFIER_RALT = 0x0020;
constexpr uint16_t IEQUALIFIER_LCOMMAND = 0x0040;
constexpr uint16_t IEQUALIFIER_RCOMMAND = 0x0080;
constexpr uint16_t IEQUALIFIER_NUMERICPAD = 0x0100;
constexpr uint16_t IEQUALIFIER_REPEAT = 0x0200;
constexpr uint16_t IEQUALIFIER_MIDBUTTON = 0x1000;
constexpr uint16_t IEQUALIFIER_RBUTTON = 0x2000;
constexpr uint16_t IEQUALIFIER_LEFTBUTTON = 0x4000;

// One event of the display.
struct display_event {
    enum kind_t {
        key_down, key_up, text, button_down, button_up, motion, wheel, resized, exposed, close, focus_in,
        focus_out, drop_begin, drop_file, drop_done, minimised, restored, moved
    } kind;
    int scancode = 0;     // SDL_Scancode
    bool repeat = false;
    uint16_t mods = 0;       // Amiga qualifier bits of the keys held
    const char* str = "";    // UTF-8 (text), path (drop_file)
    int button = 0;       // 1 left, 2 middle, 3 right
    int x = 0, y = 0;     // pointer; new size for `resized`; new place for `moved`
    int notches = 0;      // wheel: +1 up, -1 down
};
