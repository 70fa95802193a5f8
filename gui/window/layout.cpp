// The window's division into rail, chat list and conversation, computed from
// the window's size, the fonts and the settings.
#include "gui/window/window.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/input/composer.h"
#include "platform/intuition/intuition.h"

#include <algorithm>

int32_t L = 0, T = 0, R = 0, B = 0;
int32_t RAIL = 0, rail_x0 = 0;
int32_t lx0 = 0, lx1 = 0;
int32_t cx0 = 0, cx1 = 0;
int32_t lh_y1 = 0;
int32_t ls_y0 = 0, ls_y1 = 0;
int32_t lc_y0 = 0, lc_y1 = 0;
int32_t ll_y0 = 0;
int32_t ROWH = 0, AV = 0;
int32_t ch_y1 = 0;
int32_t cm_y0 = 0, cm_y1 = 0;
int32_t cr_y0 = 0;
int32_t cc_y0 = 0;

namespace {

// Drops every chat's avatar so that the list asks for the new size.
void forget_avatars()
{
    for (int32_t i = 0; i < chats.count; ++i) {
        chat_rec* c = chats.items[i];
        pic_free(c->avatar);
        pic_free(c->avatar_small);
        c->avatar = nullptr;
        c->avatar_small = nullptr;
        c->avatar_asked = 0;
    }
}

} // namespace

void geometry()
{
    if (!canvas.win) return;
    L = canvas.win->BorderLeft;
    T = canvas.win->BorderTop;
    R = canvas.win->Width - canvas.win->BorderRight - 1;
    B = canvas.win->Height - canvas.win->BorderBottom - 1;
    const int32_t iw = R - L + 1;

    int32_t w;
    if (iw < 520) {
        RAIL = 0;
        w = 230;
    } else {
        RAIL = fonts.fh + 26;
        w = std::clamp((iw - RAIL) * 38 / 100, 230, 360);
    }
    const int32_t a = iw - RAIL;
    if (pr.listw > 0) w = std::max(72, std::min(pr.listw, a - 300));

    if (!pr.mirror) {
        rail_x0 = L;
        lx0 = L + RAIL;
        lx1 = lx0 + w - 1;
        cx0 = lx1 + 2;
        cx1 = R;
    } else {
        rail_x0 = R - RAIL + 1;
        lx1 = R - RAIL;
        lx0 = lx1 - w + 1;
        cx0 = L;
        cx1 = lx0 - 2;
    }

    lh_y1 = T + fonts.bh + 22;
    ls_y0 = T + fonts.bh + 23;
    ls_y1 = ls_y0 + fonts.fh + 9;
    lc_y0 = ls_y0 + fonts.fh + 17;
    lc_y1 = lc_y0 + fonts.sh + 9;
    ll_y0 = lc_y0 + fonts.sh + 15;

    const int32_t f = fonts.fh + fonts.sh;
    const int32_t old_av = AV;
    if (f + 30 > 55) {
        ROWH = f + 30;
        AV = std::min(f + 14, 48);
    } else {
        ROWH = 56;
        AV = 40;
    }
    if (w < 280) {
        ROWH = f + 22;
        AV = std::min(f + 8, 40);
    }
    if (old_av != 0 && AV != old_av) forget_avatars();

    ch_y1 = std::max(T + fonts.fh + fonts.sh + 22, T + 50);
    cc_y0 = std::min(B - fonts.fh * composer_lines - 21, B - 45);
    cr_y0 = (reply_to || edit_msg) ? cc_y0 - (fonts.fh + fonts.sh + 22) : cc_y0;
    cm_y0 = ch_y1 + 1;
    cm_y1 = cr_y0 - 1;

    buf_make(std::max(RAIL + w, cx1 - cx0 + 1), B - T + 1);
}
