// The keyboard's keys as AmigaOS raw key codes.
#pragma once

// The raw key code of an SDL scancode, or -1 for keys the Amiga has no code for.
int amiga_rawkey(int sdl_scancode);
// Whether a raw key code belongs to a key that types a character (those
// arrive as typed text, not as raw keys).
bool rawkey_types(int rawkey);
// The letter or digit of a raw key code (lower case), 0 for other keys;
// used for shortcuts typed with Ctrl or the Super key held.
char rawkey_letter(int rawkey);
