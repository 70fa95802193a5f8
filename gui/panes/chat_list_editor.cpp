// Stand-ins for the line editor's search field record and field drawing,
// used until the line editor is part of the program. Both are weak: the
// editor's own definitions take their place. The drawing shows the field's
// box, its icon and the text or hint on one line, without caret or
// selection.
#include "gui/panes/chat_list_editor.h"

#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"

#define ZT_STAND_IN __attribute__((weak))

ZT_STAND_IN ed_rec ed_search = {};

ZT_STAND_IN void draw_edit(ed_rec* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* hint, int32_t)
{
    rbox(19, x0, y0, x1, y1, 7);
    const int32_t h = y1 - y0 + 1;
    const bool empty = e->buf[0] == 0;
    if (e == &ed_search) icon(empty ? ic_search : ic_back, 5, x0 + 8, y0 + (y1 - y0 - 13) / 2, 14);
    const int32_t tx = e == &ed_search ? x0 + 30 : x0 + 10;
    const int32_t w = e == &ed_search ? x1 - x0 - 38 : x1 - x0 - 20;
    SetFont(rp, f_norm);
    cur_font = 0;
    text_fit(empty ? 5 : 4, tx, y0 + (h - fh) / 2 + fb, empty ? hint : e->buf, w);
}
