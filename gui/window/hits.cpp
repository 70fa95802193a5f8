// The clickable parts of the message area, as the message drawing records
// them; valid until the message area is drawn again.
#include "gui/window/window.h"


void hit_add(void* obj, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t kind)
{
    if (pointer.nhits >= max_hits) return;
    pointer.hits[pointer.nhits++] = {obj, x0, y0, x1, y1, kind};
}

hit_rec* hit_at(int32_t x, int32_t y, int32_t kind)
{
    for (int32_t i = pointer.nhits - 1; i >= 0; --i) {
        hit_rec& h = pointer.hits[i];
        if (h.kind == kind && h.x0 <= x && x <= h.x1 && h.y0 <= y && y <= h.y1) return &h;
    }
    return nullptr;
}
