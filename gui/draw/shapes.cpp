/*
 * Draws boxes, lines, discs, rings, rounded boxes and two icons straight into the canvas RastPort.
 * Each shape sets its slot's pen first and then emits its spans through one helper, which takes
 * off the canvas offset. Curves are worked out row by row in integers, by comparing squared
 * distances, so no floating point is needed.
 */
#include "gui/draw/shapes.h"

#include <array>
#include <cstdlib>

#include "gui/draw/canvas.h"
#include "gui/draw/pens.h"

namespace {

// Insets of the first r rows of a rounded corner, for r = 1..8.
constexpr std::array<std::array<int8_t, 8>, 9> cut = {{
    {},
    {1},
    {1, 0},
    {2, 1, 0},
    {2, 1, 0, 0},
    {3, 1, 1, 0, 0},
    {3, 2, 1, 0, 0, 0},
    {4, 2, 1, 1, 0, 0, 0},
    {5, 3, 2, 1, 1, 0, 0, 0},
}};

// One span or rectangle in window coordinates, with the pen already set.
void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    RectFill(canvas.rp, static_cast<WORD>(x0 - canvas.ox), static_cast<WORD>(y0 - canvas.oy), static_cast<WORD>(x1 - canvas.ox),
             static_cast<WORD>(y1 - canvas.oy));
}

// The largest j >= 0 with j^2 + dy^2 <= limit (0 when even that fails).
int32_t half_width(int32_t dy, int32_t limit)
{
    int32_t j = 0;
    while ((j + 1) * (j + 1) + dy * dy <= limit) ++j;
    return j;
}

} // namespace

// The mask wraps slots outside 0..31 back into the pen table.
void set_slot(int32_t slot) { SetAPen(canvas.rp, static_cast<ULONG>(pen[slot & 31]) & 0xFF); }

void box(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (x1 < x0 || y1 < y0) return;
    set_slot(slot);
    fill(x0, y0, x1, y1);
}

void line(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    set_slot(slot);
    Move(canvas.rp, static_cast<WORD>(x0 - canvas.ox), static_cast<WORD>(y0 - canvas.oy));
    Draw(canvas.rp, static_cast<WORD>(x1 - canvas.ox), static_cast<WORD>(y1 - canvas.oy));
}

void disc(int32_t slot, int32_t cx, int32_t cy, int32_t r)
{
    if (r < 0) return;
    set_slot(slot);
    // r^2 + r is (r + 1/2)^2 without its fraction, which rounds the edge to pixel centres. With r
    // = 2 the limit is 6 and the rows are 3, 5, 5, 5 and 3 pixels wide.
    const int32_t limit = r * r + r;
    for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t j = half_width(dy, limit);
        fill(cx - j, cy + dy, cx + j, cy + dy);
    }
}

void ring(int32_t cx, int32_t cy, int32_t r)
{
    if (r < 0) return;
    set_slot(5);
    const int32_t outer = r * r + r;
    const int32_t inner = (r - 2) * (r - 2) + r;
    for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t j = half_width(dy, outer);
        // Rows beyond the inner radius have no hole and are filled right across. With r = 5 that
        // is dy = 4 and 5 on either side; at dy = 0 the half-widths are 5 and 3, which leaves two
        // spans of three pixels.
        if (dy * dy > (r - 2) * (r - 2)) {
            fill(cx - j, cy + dy, cx + j, cy + dy);
            continue;
        }
        const int32_t k = half_width(dy, inner);
        // With r = 0 the inner half-width is 2 and the outer 0, so nothing is drawn.
        if (j >= k) {
            fill(cx - j, cy + dy, cx - k, cy + dy);
            fill(cx + k, cy + dy, cx + j, cy + dy);
        }
    }
}

void rbox(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t radius)
{
    int32_t r = radius > 8 ? 8 : radius;
    const int32_t h = y1 - y0 + 1, w = x1 - x0 + 1;
    // Opposite corners must not overlap: a box 30 wide and 10 high asked for radius 8 gets 5. An
    // inverted box ends with r <= 0 and is left to box, which draws nothing.
    if (2 * r > h) r = h / 2;
    if (2 * r > w) r = w / 2;
    if (r <= 0) {
        box(slot, x0, y0, x1, y1);
        return;
    }
    set_slot(slot);
    // The full-width middle is empty when the corners take up the whole height, as with h = 10 and
    // r = 5.
    if (x1 >= x0 && y1 - r >= y0 + r) fill(x0, y0 + r, x1, y1 - r);
    for (int32_t i = 0; i < r; ++i) {
        const int32_t c = cut[static_cast<size_t>(r)][static_cast<size_t>(i)];
        if (x1 - c < x0 + c) continue;
        fill(x0 + c, y0 + i, x1 - c, y0 + i);
        fill(x0 + c, y1 - i, x1 - c, y1 - i);
    }
}

void shape_icon(int32_t kind, int32_t slot, int32_t x, int32_t y, int32_t n)
{
    if (n < 1) return;
    set_slot(slot);
    for (int32_t i = 0; i < n; ++i) {
        // Pixel centres are scaled to about -100..100 around the middle of the icon, so the tests
        // below hold for any size. With n = 16 the rows run from -93 to 93.
        const int32_t gy = 100 * (2 * i + 1 - n) / n;
        int32_t run = -1;   // first column of the current run of set pixels
        // One column past the end is visited and counts as unset, which closes a run that touches
        // the right edge.
        for (int32_t j = 0; j <= n; ++j) {
            bool set = false;
            if (j < n) {
                const int32_t gx = 100 * (2 * j + 1 - n) / n;
                const int32_t m = gx * gx + gy * gy;
                if (kind == 0) {
                    // The limits are squared radii: a hole up to 26, the body up to 62 and teeth
                    // up to 100. Teeth lie along the axes and the diagonals; 722 is 2 * 19^2,
                    // which makes the diagonal ones as wide as the others.
                    set = (m > 676 && m <= 3844) ||
                          (m > 3844 && m <= 10000 &&
                           (std::abs(gy) <= 19 || std::abs(gx) <= 19 || (gx - gy) * (gx - gy) <= 722 ||
                            (gx + gy) * (gx + gy) <= 722));
                } else {
                    // Folding gx with abs tests both eyes at once, as discs of radius 13 at (±32,
                    // -26). The outline lies between radii 80 and 98, and the mouth is the part of
                    // the 44..59 ring with gy >= 14, since gy grows downwards.
                    const int32_t ex = std::abs(gx) - 32, ey = gy + 26;
                    set = (m >= 6400 && m <= 9604) || ex * ex + ey * ey <= 169 || (m >= 1936 && m <= 3481 && gy >= 14);
                }
            }
            if (set && run < 0) run = j;
            if (!set && run >= 0) {
                fill(x + run, y + i, x + j - 1, y + i);
                run = -1;
            }
        }
    }
}
