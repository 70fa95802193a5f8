// The mouse in the window: button presses on every pane, menu and dialog,
// the drags (split handle, scroll-bar thumbs, text selections) and their
// end, and the repaint of what shows a hover id.
#pragma once
#include <cstdint>

extern int32_t sb_grab;            // pointer y - conversation thumb top at the press
extern int32_t lsb_grab;           // likewise for the chat list's thumb
extern int32_t drag_pk, pk_grab;   // the picker list's thumb (dialogs 2 and 10)

// One press: right 1 for the menu button, 0 for the left one.
void click(int32_t x, int32_t y, int32_t right);
// A MOUSEBUTTONS message as the loop receives it: SELECTDOWN starts the
// split drag on its handle or clicks, MENUDOWN clicks with the right
// button, SELECTUP ends every drag. Drops the selections a press replaces.
void mouse_button(uint16_t code, uint16_t qualifier, int32_t x, int32_t y);
// A MOUSEMOVE: continues the running drag, else the hover.
void mouse_move(int32_t x, int32_t y);
// The left button's release: ends every drag.
void mouse_release(int32_t x, int32_t y);
// Repaints the area showing hover id `id`.
void hover_redraw(int32_t id);
