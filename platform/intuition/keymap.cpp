// SDL scancodes to AmigaOS raw key codes, by the positions of the keys on the
// Amiga keyboard (PC keys that it lacks take the codes AmigaOS 4 gives them).
#include "platform/intuition/keymap.h"

#include <SDL_scancode.h>

#include <array>
#include <utility>

namespace {

// Turns SDL scancodes into raw key codes, and raw key codes into the characters they stand for, by
// table lookup alone. The pairs in keys are spread at compile time into table, which amiga_rawkey
// indexes after a range check. rawkey_types and rawkey_letter take the raw code that comes out,
// not the scancode, so a key is translated first and classified afterwards. The tables are
// constant, so calls leave nothing behind and may come in any order.
constexpr std::pair<int, int> keys[] = {
    {SDL_SCANCODE_GRAVE, 0x00}, {SDL_SCANCODE_1, 0x01}, {SDL_SCANCODE_2, 0x02}, {SDL_SCANCODE_3, 0x03},
    {SDL_SCANCODE_4, 0x04}, {SDL_SCANCODE_5, 0x05}, {SDL_SCANCODE_6, 0x06}, {SDL_SCANCODE_7, 0x07},
    {SDL_SCANCODE_8, 0x08}, {SDL_SCANCODE_9, 0x09}, {SDL_SCANCODE_0, 0x0A}, {SDL_SCANCODE_MINUS, 0x0B},
    {SDL_SCANCODE_EQUALS, 0x0C}, {SDL_SCANCODE_BACKSLASH, 0x0D}, {SDL_SCANCODE_KP_0, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_KP_1, 0x1D}, {SDL_SCANCODE_KP_2, 0x1E},
    {SDL_SCANCODE_KP_3, 0x1F}, {SDL_SCANCODE_A, 0x20}, {SDL_SCANCODE_S, 0x21}, {SDL_SCANCODE_D, 0x22},
    {SDL_SCANCODE_F, 0x23}, {SDL_SCANCODE_G, 0x24}, {SDL_SCANCODE_H, 0x25}, {SDL_SCANCODE_J, 0x26},
    {SDL_SCANCODE_K, 0x27}, {SDL_SCANCODE_L, 0x28}, {SDL_SCANCODE_SEMICOLON, 0x29},
    {SDL_SCANCODE_APOSTROPHE, 0x2A}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_KP_4, 0x2D},
    {SDL_SCANCODE_KP_5, 0x2E}, {SDL_SCANCODE_KP_6, 0x2F}, {SDL_SCANCODE_NONUSBACKSLASH, 0x30},
    {SDL_SCANCODE_Z, 0x31}, {SDL_SCANCODE_X, 0x32}, {SDL_SCANCODE_C, 0x33}, {SDL_SCANCODE_V, 0x34},
    {SDL_SCANCODE_B, 0x35}, {SDL_SCANCODE_N, 0x36}, {SDL_SCANCODE_M, 0x37}, {SDL_SCANCODE_COMMA, 0x38},
    {SDL_SCANCODE_PERIOD, 0x39}, {SDL_SCANCODE_SLASH, 0x3A}, {SDL_SCANCODE_KP_PERIOD, 0x3C},
    {SDL_SCANCODE_KP_7, 0x3D}, {SDL_SCANCODE_KP_8, 0x3E}, {SDL_SCANCODE_KP_9, 0x3F},
    {SDL_SCANCODE_SPACE, 0x40}, {SDL_SCANCODE_BACKSPACE, 0x41}, {SDL_SCANCODE_TAB, 0x42},
    {SDL_SCANCODE_KP_ENTER, 0x43}, {SDL_SCANCODE_RETURN, 0x44}, {SDL_SCANCODE_ESCAPE, 0x45},
    {SDL_SCANCODE_DELETE, 0x46}, {SDL_SCANCODE_INSERT, 0x47}, {SDL_SCANCODE_PAGEUP, 0x48},
    {SDL_SCANCODE_PAGEDOWN, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_F11, 0x4B},
    {SDL_SCANCODE_UP, 0x4C}, {SDL_SCANCODE_DOWN, 0x4D}, {SDL_SCANCODE_RIGHT, 0x4E}, {SDL_SCANCODE_LEFT, 0x4F},
    {SDL_SCANCODE_F1, 0x50}, {SDL_SCANCODE_F2, 0x51}, {SDL_SCANCODE_F3, 0x52}, {SDL_SCANCODE_F4, 0x53},
    {SDL_SCANCODE_F5, 0x54}, {SDL_SCANCODE_F6, 0x55}, {SDL_SCANCODE_F7, 0x56}, {SDL_SCANCODE_F8, 0x57},
    {SDL_SCANCODE_F9, 0x58}, {SDL_SCANCODE_F10, 0x59}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x5A},
    {SDL_SCANCODE_SCROLLLOCK, 0x5B}, {SDL_SCANCODE_KP_DIVIDE, 0x5C}, {SDL_SCANCODE_KP_MULTIPLY, 0x5D},
    {SDL_SCANCODE_KP_PLUS, 0x5E}, {SDL_SCANCODE_HELP, 0x5F}, {SDL_SCANCODE_LSHIFT, 0x60},
    {SDL_SCANCODE_RSHIFT, 0x61}, {SDL_SCANCODE_CAPSLOCK, 0x62}, {SDL_SCANCODE_LCTRL, 0x63},
    {SDL_SCANCODE_LALT, 0x64}, {SDL_SCANCODE_RALT, 0x65}, {SDL_SCANCODE_LGUI, 0x66},
    {SDL_SCANCODE_RGUI, 0x67}, {SDL_SCANCODE_RCTRL, 0x63}, {SDL_SCANCODE_PAUSE, 0x6E},
    {SDL_SCANCODE_PRINTSCREEN, 0x6D}, {SDL_SCANCODE_HOME, 0x70}, {SDL_SCANCODE_END, 0x71},
    {SDL_SCANCODE_F12, 0x76}, {SDL_SCANCODE_APPLICATION, 0x6B},
};

// Spreads the pairs into an array indexed by scancode, so a lookup needs no search. Two scancodes
// may share a raw code, as both Ctrl keys give 0x63, but a scancode listed twice would keep just
// its last pair.
constexpr auto table = [] {
    std::array<short, SDL_NUM_SCANCODES> t{};
    // Unlisted keys need -1, because 0 is a real raw code, that of the grave key.
    for (auto& v : t) v = -1;
    for (auto [sc, raw] : keys) t[static_cast<size_t>(sc)] = static_cast<short>(raw);
    return t;
}();

// Indexed by raw code, sixteen to a row: 0x21 is the third row's second entry, 's'. Punctuation
// and keypad positions hold 0.
constexpr char letters[0x40] = {
    '`', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0, 0, 0, 0, 0,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', 0, 0, 0, 0, 0, 0,
    'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 0, 0, 0, 0, 0, 0, 0,
    0, 'z', 'x', 'c', 'v', 'b', 'n', 'm', 0, 0, 0, 0, 0, 0, 0, 0,
};

} // namespace

int amiga_rawkey(int sdl_scancode)
{
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return -1;
    return table[static_cast<size_t>(sdl_scancode)];
}

bool rawkey_types(int rawkey)
{
    // The first range ends with space at 0x40; the others are the keypad's minus, divide, multiply
    // and plus. Backspace, Tab, Return and keypad Enter (0x41 to 0x44) stay raw keys, and -1 gives
    // false.
    return (rawkey >= 0 && rawkey <= 0x40) || rawkey == 0x4A || (rawkey >= 0x5C && rawkey <= 0x5E);
}

char rawkey_letter(int rawkey)
{
    // Space, 0x40, would already be one past the end of letters; the -1 of an unmapped key stops
    // here too.
    if (rawkey < 0 || rawkey >= 0x40) return 0;
    const char c = letters[rawkey];
    // The grave fills index 0 of the table but is neither letter nor digit, so it is answered as
    // 0.
    return c == '`' ? 0 : c;
}
