// Filled shapes in colour slots, in window coordinates, drawn through `rp`
// after the canvas offset is subtracted. Every shape is made of horizontal
// spans filled with RectFill; corners are inclusive.
#pragma once
#include <cstdint>

// A filled rectangle; nothing when x1 < x0 or y1 < y0.
void box(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// A one-pixel line, both ends included.
void line(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// A filled disc; nothing when r < 0, one pixel when r = 0.
void disc(int32_t slot, int32_t cx, int32_t cy, int32_t r);
// A ring about two pixels thick with outer radius r, always in slot 5.
void ring(int32_t cx, int32_t cy, int32_t r);
// A filled box whose corners are rounded with the given radius (at most 8).
void rbox(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t radius);
// A drawn icon in an n x n square: kind 0 the gear wheel, 1 the smiling face.
void shape_icon(int32_t kind, int32_t slot, int32_t x, int32_t y, int32_t n);

// Sets the slot's pen in `rp`.
void set_slot(int32_t slot);
