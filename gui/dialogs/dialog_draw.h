// Small drawing helpers the dialogs share.
#pragma once
#include <cstdint>

// Selects the font (0 normal, 1 small, 2 big) in the drawing target.
void dlg_font(int32_t which);
// Drawing goes straight to the window, without offsets.
void dlg_to_window();
// A whole text with (x, y) the left end of its baseline, and its width.
void dlg_text(int32_t slot, int32_t x, int32_t y, const char* s);
int32_t dlg_tw(const char* s);
// A text centred on cx.
void dlg_centred(int32_t slot, int32_t cx, int32_t y, const char* s);
