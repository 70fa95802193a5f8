// The small marks other panes share with the chat list: the unread badge,
// the delivery ticks of a sent message and the circular avatar.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/link.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/chat_list.h"
#include "gui/prefs/prefs.h"

namespace {

// Repaints the corners of a square picture at (px, py) outside its inscribed
// circle with slot bg, so that its rounded edge meets the row behind it.
void round_corners(int32_t px, int32_t py, int32_t w, int32_t bg)
{
    const int32_t r = w / 2;
    // r * (r + 1) is just under (r + 0.5) squared, which gives a rounder edge than r * r. For w 8,
    // r is 4 and the limit 20; in the top row d is -4, k grows to 2, and columns 0, 1 and 7 are
    // repainted.
    const int32_t lim = r * (r + 1);
    for (int32_t j = 0; j < w; ++j) {
        const int32_t d = j - r;
        int32_t k = 0;
        while ((k + 1) * (k + 1) + d * d <= lim) ++k;
        if (k * k + d * d > lim) k = -1;   // no pixel of this row lies inside
        const int32_t left_end = px + r - k - 1, right_start = px + r + k + 1;
        if (left_end >= px) box(bg, px, py + j, left_end, py + j);
        if (right_start <= px + w - 1) box(bg, right_start, py + j, px + w - 1, py + j);
    }
}

} // namespace

void draw_badge(int32_t count, int32_t right, int32_t cy, int32_t slot)
{
    const draw_state_guard keep(draw_state_guard::here);
    char digits[12];
    std::snprintf(digits, sizeof digits, "%d", std::min(count, 999));
    const int32_t n = static_cast<int32_t>(std::strlen(digits));
    use_font(1);
    bold(1);
    const int32_t tw = tlen(digits, n);
    // The badge is sh + 6 high, and the minimum width keeps a single digit from making it narrower
    // than that. With sh 10, a 6-pixel digit gives 17 and a 20-pixel number gives 29.
    const int32_t w = fonts.sh + 6 >= tw + 9 ? fonts.sh + 7 : tw + 9;
    const int32_t top = cy - (fonts.sh + 6) / 2;
    rbox(slot, right - w + 1, top, right, top + fonts.sh + 5, 8);
    text(pr.dark == 0 ? 20 : 21, right - w + 1 + (w - tw) / 2, top + 3 + fonts.sb, digits, n);
    bold(0);
}

// A negative status draws a filled disc with an exclamation mark and 0 a clock; from 1 up it is a
// tick, with a second one from 2 and slot 11 from 3. Each stroke is drawn twice, one pixel apart,
// for thickness.
void draw_ticks(int32_t status, int32_t x, int32_t b)
{
    if (status < 0) {
        disc(18, x + 6, b - 5, 5);
        line(20, x + 6, b - 8, x + 6, b - 5);
        line(20, x + 6, b - 3, x + 6, b - 3);
        return;
    }
    if (status == 0) {
        ring(x + 6, b - 5, 5);
        line(5, x + 6, b - 8, x + 6, b - 5);
        line(5, x + 6, b - 5, x + 8, b - 5);
        return;
    }
    const int32_t slot = status >= 3 ? 11 : 5;
    line(slot, x, b - 6, x + 3, b - 3);
    line(slot, x + 1, b - 6, x + 4, b - 3);
    line(slot, x + 3, b - 3, x + 9, b - 10);
    line(slot, x + 4, b - 3, x + 10, b - 10);
    if (status >= 2) {
        line(slot, x + 6, b - 3, x + 12, b - 10);
        line(slot, x + 7, b - 3, x + 13, b - 10);
    }
}

void draw_avatar_bg(chat_rec* c, int32_t x, int32_t y, int32_t size, int32_t bg)
{
    const pic* p = nullptr;
    if (c && c->avatar) {
        // Pictures are not scaled here: one wider than the box gives way to the small copy, and if
        // that does not fit either the placeholder is drawn.
        if (c->avatar->w <= size) p = c->avatar;
        else if (c->avatar_small && c->avatar_small->w <= size) p = c->avatar_small;
    }
    if (p) {
        const int32_t px = x + (size - p->w) / 2, py = y + (size - p->h) / 2;
        pic_draw(p, px, py);
        // Pictures are requested with the colour of slot 0, so corners need repainting only where
        // the row behind has another colour.
        if (bg != 0 && rgbc[bg] != rgbc[0]) round_corners(px, py, p->w, bg);
    } else {
        disc(3, x + size / 2, y + size / 2, size / 2);
        if (c && c->is_group) {
            icon(ic_person, 20, x + size / 6, y + 1 + size / 4, size / 2 - 2);
            icon(ic_person, 20, x + size / 2 - size / 8, y + 1 + size / 4, size / 2 - 2);
        } else {
            icon(ic_person, 20, x + size / 4, y + size / 4, size / 2);
        }
    }
    if (c && !c->avatar && !c->avatar_asked && link_up() && session.app == 4 && hook_send) {
        // Marked before sending so that later redraws do not repeat the request. While the link is
        // down the mark stays clear, and a later draw asks then.
        c->avatar_asked = 1;
        char sz[16], colour[16];
        std::snprintf(sz, sizeof sz, "%d", size);
        // The mask limits the value to 24 bits, so the colour is exactly six hex digits.
        std::snprintf(colour, sizeof colour, "%06lX", static_cast<unsigned long>(rgbc[0]) & 0xFFFFFFUL);
        hook_send({"AVATAR", c->jid, sz, colour});
    }
}
