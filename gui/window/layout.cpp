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

// Derives the pane edges from the window's inner area in order of dependence: widths first, then
// the horizontal bands, then the size of the drawing buffer. Drawing and hover_at work from these
// same numbers, so geometry has to run again before either when the window, the fonts, the list
// width, the composer's lines or the reply strip change.
window_layout layout;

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
    layout.L = canvas.win->BorderLeft;
    layout.T = canvas.win->BorderTop;
    layout.R = canvas.win->Width - canvas.win->BorderRight - 1;
    layout.B = canvas.win->Height - canvas.win->BorderBottom - 1;
    const int32_t iw = layout.R - layout.L + 1;

    int32_t w;
    if (iw < 520) {
        layout.RAIL = 0;
        w = 230;
    } else {
        layout.RAIL = fonts.fh + 26;
        // With iw = 1000 and a rail of 40, 960 * 38 / 100 = 364 is cut to 360.
        w = std::clamp((iw - layout.RAIL) * 38 / 100, 230, 360);
    }
    const int32_t a = iw - layout.RAIL;
    // A chosen width leaves the conversation 300 pixels, but the list's minimum goes first: a =
    // 350 would allow 50 and gives 72.
    if (pr.listw > 0) w = std::max(72, std::min(pr.listw, a - 300));

    if (!pr.mirror) {
        layout.rail_x0 = layout.L;
        layout.lx0 = layout.L + layout.RAIL;
        layout.lx1 = layout.lx0 + w - 1;
        // The column between the panes stays free for the divider of draw_all.
        layout.cx0 = layout.lx1 + 2;
        layout.cx1 = layout.R;
    } else {
        layout.rail_x0 = layout.R - layout.RAIL + 1;
        layout.lx1 = layout.R - layout.RAIL;
        layout.lx0 = layout.lx1 - w + 1;
        layout.cx0 = layout.L;
        layout.cx1 = layout.lx0 - 2;
    }

    layout.lh_y1 = layout.T + fonts.bh + 22;
    layout.ls_y0 = layout.T + fonts.bh + 23;
    layout.ls_y1 = layout.ls_y0 + fonts.fh + 9;
    layout.lc_y0 = layout.ls_y0 + fonts.fh + 17;
    layout.lc_y1 = layout.lc_y0 + fonts.sh + 9;
    layout.ll_y0 = layout.lc_y0 + fonts.sh + 15;

    const int32_t f = fonts.fh + fonts.sh;
    const int32_t old_av = layout.AV;
    if (f + 30 > 55) {
        layout.ROWH = f + 30;
        layout.AV = std::min(f + 14, 48);
    } else {
        layout.ROWH = 56;
        layout.AV = 40;
    }
    if (w < 280) {
        layout.ROWH = f + 22;
        layout.AV = std::min(f + 8, 40);
    }
    if (old_av != 0 && layout.AV != old_av) forget_avatars();

    layout.ch_y1 = std::max(layout.T + fonts.fh + fonts.sh + 22, layout.T + 50);
    // The composer grows upwards with its lines and takes at least 45 pixels.
    layout.cc_y0 = std::min(layout.B - fonts.fh * composer.composer_lines - 21, layout.B - 45);
    layout.cr_y0 = (composer.reply_to || composer.edit_msg) ? layout.cc_y0 - (fonts.fh + fonts.sh + 22) : layout.cc_y0;
    layout.cm_y0 = layout.ch_y1 + 1;
    layout.cm_y1 = layout.cr_y0 - 1;

    // The buffer fits rail plus list or the conversation, whichever is wider, at full height.
    buf_make(std::max(layout.RAIL + w, layout.cx1 - layout.cx0 + 1), layout.B - layout.T + 1);
}
