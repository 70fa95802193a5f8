// Theme pens: every colour the GUI draws is named by a slot 0..31. The DARK
// setting picks one of five themes; when the window opens each slot's colour
// becomes a pen of the screen's colour map.
#pragma once
#include <cstdint>

constexpr int n_slots = 32;

extern int32_t pen[n_slots];      // screen pen of each slot (low byte used)
extern int32_t pen_own[n_slots];  // 1 when the pen was obtained and must be released
extern int32_t rgbc[n_slots];     // the slot's colour in the current theme, 0xRRGGBB

// Chooses the theme by DARK and obtains a pen for every slot of it.
void pens_alloc();
// Releases every obtained pen (the pen numbers stay).
void pens_free();
// The theme table DARK selects: 4 Modern, 3 Black/Red, 2 Amiga, 0 Light,
// anything else Dark.
const uint32_t* theme_colours(int32_t dark);
