/*
 * Turns the theme picked by the DARK setting into pens of the screen's colour map. One pass fills
 * the colour, pen number and ownership mark of each slot. Releasing follows those marks, so it has
 * to come before the next allocation, which overwrites them.
 */
#include "gui/draw/pens.h"

#include "gui/draw/canvas.h"
#include "gui/draw/themes.h"
#include "gui/prefs/prefs.h"
#include "platform/intuition/screen.h"

int32_t pen[n_slots];
int32_t pen_own[n_slots];
int32_t rgbc[n_slots];

namespace {

// An 8-bit component as the colour map wants it: repeated in all four bytes.
constexpr uint32_t spread(uint32_t c) { return c * 0x01010101u; }

ColorMap* screen_colours() { return canvas.scr ? canvas.scr->ViewPort.ColorMap : nullptr; }

} // namespace

const uint32_t* theme_colours(int32_t dark)
{
    switch (dark) {
    case 4: return theme_violet.data();
    case 3: return theme_blackred.data();
    case 2: return theme_amiga.data();
    case 0: return theme_light.data();
    default: return theme_dark.data();
    }
}

void pens_alloc()
{
    const uint32_t* theme = theme_colours(pr.dark);
    ColorMap* cm = screen_colours();
    const TagItem tags[] = {{OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE)}, {TAG_DONE, 0}};
    for (int slot = 0; slot < n_slots; ++slot) {
        const uint32_t c = theme[slot];
        rgbc[slot] = static_cast<int32_t>(c);
        // The red part isn't masked, so theme entries must keep their top byte zero.
        const LONG got = cm ? ObtainBestPenA(cm, spread(c >> 16), spread((c >> 8) & 0xFF), spread(c & 0xFF), tags) : -1;
        if (got >= 0) {
            pen[slot] = got;
            pen_own[slot] = 1;
        } else {
            // No pen to be had: the text and black slots take pen 1, the rest pen 2.
            pen[slot] = (slot == 4 || slot == 5 || slot == 21) ? 1 : 2;
            pen_own[slot] = 0;
        }
    }
}

void pens_free()
{
    ColorMap* cm = screen_colours();
    for (int slot = 0; slot < n_slots; ++slot) {
        // Needs the screen still set in the canvas: the marks are cleared even without a colour
        // map, and a second call then releases nothing.
        if (pen_own[slot] && cm) ReleasePen(cm, static_cast<ULONG>(pen[slot]));
        pen_own[slot] = 0;
    }
}
