// Stand-ins for the chat list's drawing helpers until that pane exists: the
// badge, ticks and avatar draw plain shapes so the conversation shows them.
// Every definition is weak; the owner's own definition takes its place.
#include "gui/panes/conversation_neighbours.h"

#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"

#define ZT_STAND_IN __attribute__((weak))

ZT_STAND_IN void draw_badge(int32_t, int32_t right, int32_t cy, int32_t slot)
{
    disc(slot, right - 8, cy, 8);
}

ZT_STAND_IN void draw_ticks(int32_t status, int32_t x, int32_t baseline)
{
    const int32_t slot = status >= 3 ? 11 : 5;
    line(slot, x, baseline - 4, x + 3, baseline - 1);
    line(slot, x + 3, baseline - 1, x + 9, baseline - 8);
}

ZT_STAND_IN void draw_avatar_bg(chat_rec*, int32_t x, int32_t y, int32_t size, int32_t)
{
    disc(3, x + size / 2, y + size / 2, size / 2);
    icon(ic_person, 20, x + size / 4, y + size / 4, size / 2);
}

int32_t (*ed_sel_view)(const ed_rec* e, ed_view* out) = nullptr;
