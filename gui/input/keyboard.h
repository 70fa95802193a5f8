// Keys: the raw keys (cursor and page keys, Home/End, Help, the mouse wheel)
// and the typed characters (text, Enter, Esc, Tab, Backspace, Del and the
// Amiga-key shortcuts) of the program's window.
#pragma once
#include <cstdint>

// Input-event qualifier bits.
constexpr uint16_t qual_shift = 0x0001 | 0x0002;
constexpr uint16_t qual_control = 0x0008;
constexpr uint16_t qual_alt = 0x0010 | 0x0020;
constexpr uint16_t qual_amiga = 0x0040 | 0x0080;

void handle_raw(uint16_t code, uint16_t qualifier);
void handle_char(uint16_t code, uint16_t qualifier);
// Redraws what shows the focused field after its text or cursor changed.
void redraw_focus();
// Pastes the clipboard's text into the focused field.
void paste();
