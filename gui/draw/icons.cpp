/*
 * Draws 16 x 16 one-bit icons scaled to n x n in a colour slot, each run of set pixels as one
 * rectangle; the gear and the smile go to shape_icon instead.
 */
#include "gui/draw/icons.h"

#include "gui/draw/canvas.h"
#include "gui/draw/shapes.h"

void icon(const icon_bits& bits, int32_t slot, int32_t x, int32_t y, int32_t n)
{
    if (&bits == &ic_gear || &bits == &ic_smile) {
        if (n >= 4) shape_icon(&bits == &ic_gear ? 0 : 1, slot, x, y, n);
        return;
    }
    if (n < 1) return;
    set_slot(slot);
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t row = bits[static_cast<size_t>(i * 16 / n)];
        int32_t run = -1;
        // The extra step at j = n counts as unset and closes a run that reaches the right edge.
        for (int32_t j = 0; j <= n; ++j) {
            const bool set = j < n && ((row >> (15 - j * 16 / n)) & 1);
            if (set && run < 0) run = j;
            if (!set && run >= 0) {
                RectFill(canvas.rp, static_cast<WORD>(x + run - canvas.ox), static_cast<WORD>(y + i - canvas.oy),
                         static_cast<WORD>(x + j - 1 - canvas.ox), static_cast<WORD>(y + i - canvas.oy));
                run = -1;
            }
        }
    }
}
