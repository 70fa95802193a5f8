// The whole window at once: the panes while online or unconnected, and the
// pairing screen with the QR code that the phone scans while the engine
// waits to be linked, with its big-code view for screens that a phone camera
// reads badly.
#pragma once
#include <cstdint>

// 0 the pairing screen, 1 the big code at half its largest module size, 2 at
// its largest.
extern int32_t qr_big;
// The big-code button as last drawn, corners included.
extern int32_t qrb_x0, qrb_y0, qrb_x1, qrb_y1;
// Module size of the last code drawn on the pairing screen.
extern int32_t last_cell;

void draw_all();
