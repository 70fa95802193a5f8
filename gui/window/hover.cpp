// Which element lies under the pointer (the hover id), what follows when it
// changes, and the tooltips of the rail's buttons.
#include "gui/window/window.h"

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/pickers.h"
#include "gui/input/composer.h"
#include "gui/input/mouse.h"
#include "gui/menus/menus.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/panes/rail.h"
#include "gui/window/pairing.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstring>

// Turns a pointer position into a numeric element id and repaints what a change of id affects.
// hover_at asks the top layer first: an open dialog, then the pairing screen, then the panes from
// rail to composer; 0 means no element. hover_move stores the new id in pointer.hov_id before it
// redraws, because drawing code reads it there. The scroll bar, the hovered message and the
// hovered list row are tracked apart from the id, each with its own redraw on change.
window_pointer pointer;

namespace {

constexpr int32_t dlg_settings = 1;

int32_t dialog_hover(int32_t x, int32_t y)
{
    if (dialogs.dlg == dlg_settings) {
        // An open drop-down takes the pointer for itself: outside its items the answer is 0, even
        // over a button. With dd_y0 = 100 and dd_ih = 20, y = 145 gives 42 / 20 = item 2, so id
        // 302.
        if (dialog.dd_id >= 0) {
            if (dialog.dd_ih > 0 && dialog.dd_x0 <= x && x <= dialog.dd_x1 && dialog.dd_y0 + 3 <= y && y <= dialog.dd_y1 - 3) {
                const int32_t item = (y - dialog.dd_y0 - 3) / dialog.dd_ih;
                if (item < dialog.dd_n) return 300 + item;
            }
            return 0;
        }
        for (int32_t i = 0; i < 4; ++i)
            if (i != dialog.set_tab && dialog.tab_rects[i].holds(x, y)) return 400 + i;
    }
    // The id counts rows from the top of the visible part, not from the first entry. The row
    // height is tested before it serves as divisor.
    if (dialogs.dlg == dlg_picker && nc_row_h > 0 && nc_list_y <= y && y < nc_list_y + nc_row_h * pick_nvis && x > dialog.dx0 + 9 &&
        x < (pk_th != 0 ? pk_x0 - 6 : dialog.dx1 - 12))
        return 500 + (y - nc_list_y) / nc_row_h;
    const int32_t nb = std::min(dialog.dlg_nbtn, 10);
    for (int32_t i = 0; i < nb; ++i)
        if (dialog.dlg_btn[i].holds(x, y)) return 100 + i;
    if (dialogs.dlg == dlg_settings)
        for (int32_t i = 0; i < 28; ++i)
            if (dialog.cyc_rects[i].holds(x, y)) return 200 + i;
    return 0;
}

int32_t rail_hover(int32_t y)
{
    // The caller has already checked x. Bands are tested from the top down, so the upper button
    // wins where a low window makes them overlap.
    if (layout.T + 10 <= y && y <= layout.T + 41) return 1;
    if (layout.T + 48 <= y && y <= layout.T + 79) return 2;
    if (layout.T + 86 <= y && y <= layout.T + 117) return 7;
    if (y >= layout.T + 124) {
        // Slots repeat every 38 pixels, of which the first 32 react. With T = 0, y = 170 gives 46
        // / 38 = slot 1, which spans 162..193, so id 61; y = 160 gives slot 0, which ends at 155,
        // and goes on to the tests below.
        const int32_t k = (y - layout.T - 124) / 38;
        if (k < plug_slots() && y <= layout.T + 155 + 38 * k) return 60 + k;
    }
    // The last condition amounts to B - 160 > T + 124: the button reacts only while its top lies
    // below the top of the first slot.
    if (layout.B - 160 <= y && y <= layout.B - 129 && layout.B - 156 > layout.T + 128) return 3;
    if (layout.B - 122 <= y && y <= layout.B - 93) return 4;
    if (layout.B - 84 <= y && y <= layout.B - 59) return 5;
    if (y >= layout.B - layout.RAIL - 14) return 6;
    return 0;
}

bool rail_id(int32_t id)
{
    return (id >= 1 && id <= 7) || (id >= 60 && id <= 68);
}

} // namespace

int32_t hover_at(int32_t x, int32_t y)
{
    if (dialogs.dlg) return dialog_hover(x, y);
    if (!canvas.win) return 0;
    if (session.app == 3) {
        if (qr_big == 0 && qrb_x0 < qrb_x1 && qrb_x0 <= x && x <= qrb_x1 && qrb_y0 <= y && y <= qrb_y1) return 40;
        return 0;
    }
    if (layout.RAIL > 0 && layout.rail_x0 <= x && x < layout.rail_x0 + layout.RAIL) return rail_hover(y);
    if (plug_view >= 0 && layout.lx0 <= x && x <= layout.lx1) return plug_panel_hover(x, y);
    if (layout.lx0 <= x && x <= layout.lx1 && layout.T <= y && y < layout.lh_y1) {
        // A list of at most 150 pixels gives its whole header to id 11.
        if (layout.lx1 - layout.lx0 <= 149) return 11;
        if (x >= layout.lx1 - 36) return 10;
        if (x >= layout.lx1 - 66) return 11;
        return 0;
    }
    if (layout.lx0 <= x && x <= layout.lx1 && layout.lc_y0 <= y && y <= layout.lc_y1) {
        for (int32_t i = 0; i < 5; ++i)
            if (list_view.chip_w[i] > 0 && list_view.chip_x[i] <= x && x < list_view.chip_x[i] + list_view.chip_w[i]) return 50 + i;
        return 0;
    }
    if (conv.cur && layout.cx0 <= x && x <= layout.cx1 && layout.T <= y && y < layout.ch_y1 && conv.hdr_btn_x[0] != 0) {
        // Index 0 is the right-hand button and has to be tested first, since a pointer over it
        // passes the test for index 1 too.
        if (x >= conv.hdr_btn_x[0] - 4) return 20;
        if (x >= conv.hdr_btn_x[1] - 4) return 21;
        return 0;
    }
    if ((composer.reply_to || composer.edit_msg) && layout.cr_y0 <= y && y < layout.cc_y0 && layout.cx1 - 52 <= x && x < layout.cx1 - 11) return 33;
    if (layout.cx0 <= x && x <= layout.cx1 && y >= layout.cc_y0) {
        if (composer.emoji_btn_x - 6 <= x && x < composer.clip_btn_x - 4) return 30;
        if (composer.clip_btn_x - 4 <= x && x <= composer.clip_btn_x + 25) return 31;
        if (x >= composer.send_btn_x - 6) return 32;
        return 0;
    }
    return 0;
}

void rail_tooltip(int32_t id)
{
    if (!canvas.win || dialogs.dlg || menu.menu_kind || session.app == 3 || !rail_id(id)) return;
    const char* label = "";
    int32_t c = 0;
    switch (id) {
    // Each c lies at or near the middle of the band rail_hover tests for the same id, here T +
    // 10..T + 41, so moving a button means changing both.
    case 1: label = S("Czaty", "Chats"); c = layout.T + 25; break;
    case 2: label = S("Archiwum", "Archived"); c = layout.T + 63; break;
    case 3: label = S("Zwiń do ikony (Amiga+I)", "Iconify (Amiga+I)"); c = layout.B - 147; break;
    case 4: label = S("Wesprzyj autora", "Support the author"); c = layout.B - 109; break;
    case 5: label = S("Ustawienia", "Settings"); c = layout.B - 71; break;
    case 6: label = S("Profil i menu", "Profile and menu"); c = layout.B - 14 - (layout.RAIL - 14) / 2; break;
    case 7: label = S("Statusy", "Status"); c = layout.T + 101; break;
    default:
        label = plug_slot_title(id - 60);
        c = layout.T + 139 + 38 * (id - 60);
        break;
    }
    if (!label) label = "";
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
    use_font(1);
    const int32_t len = static_cast<int32_t>(std::strlen(label));
    const int32_t w = tlen(label, len) + 16;
    const int32_t h = fonts.sh + 10;
    const int32_t x = pr.mirror ? layout.rail_x0 - w - 4 : layout.lx0 + 4;
    int32_t y0 = c - h / 2;
    // The bottom is corrected first and the top last, so the top stays visible when the tooltip is
    // taller than the space.
    if (y0 + h > layout.B) y0 = layout.B - h;
    if (y0 < layout.T) y0 = layout.T;
    rbox(23, x + 2, y0 + 3, x + w + 1, y0 + h + 2, 6);
    rbox(5, x - 1, y0 - 1, x + w, y0 + h, 7);
    rbox(17, x, y0, x + w - 1, y0 + h - 1, 6);
    text(4, x + 8, y0 + 5 + fonts.sb, label, len);
    use_font(0);
}

void hover_move(int32_t x, int32_t y)
{
    // Handled before the menu test, so the scroll bar's highlight follows the pointer even while a
    // menu is open.
    if (conv.cur && conv.sb_th != 0) {
        const int32_t on = (layout.cx1 - 14 <= x && x <= layout.cx1 && conv.sb_ty <= y && y < conv.sb_ty + conv.sb_th) ? 1 : 0;
        if (on != conv.sb_hover) {
            conv.sb_hover = on;
            draw_messages_only();
        }
    }
    if (menu.menu_kind) {
        const int32_t m = menu_at(x, y);
        if (m != menu.mhov) {
            menu.mhov = m;
            if (canvas.win) menu_draw();
        }
        return;
    }
    // The rail's tooltip lies over the chat list: it is drawn after every
    // redraw of the list that this move causes, whatever the move left.
    struct tooltip_last {
        bool due = false;
        // As a destructor this also covers the early returns below.
        ~tooltip_last()
        {
            if (due) rail_tooltip(pointer.hov_id);
        }
    } tip;
    const int32_t h = hover_at(x, y);
    if (h != pointer.hov_id) {
        const int32_t old = pointer.hov_id;
        pointer.hov_id = h;
        // Without a rail button on either side, redrawing the two elements is enough. Otherwise
        // the old tooltip may still lie over the list, so rail and list are drawn whole to remove
        // it.
        if ((!rail_id(old) && !rail_id(h)) || dialogs.dlg || session.app == 3) {
            if (!rail_id(old)) hover_redraw(old);
            if (!rail_id(h)) hover_redraw(h);
        } else {
            draw_rail();
            draw_list();
            if (!rail_id(old)) hover_redraw(old);
            if (!rail_id(h)) hover_redraw(h);
            tip.due = rail_id(h);
        }
    }
    if (dialogs.dlg || session.app == 3) return;
    if (conv.cur) {
        hit_rec* e = hit_at(x, y, 6);
        // Kind 6 wins over kind 0 where both cover the point.
        if (!e) e = hit_at(x, y, 0);
        msg_rec* m = e ? static_cast<msg_rec*>(e->obj) : nullptr;
        if (m != pointer.hov_msg) {
            pointer.hov_msg = m;
            draw_messages_only();
        }
    }
    if (plug_view >= 0) return;
    // Outside the list no row is under the pointer: a row left by moving
    // sideways loses its shade too.
    int32_t row = -1;
    if (layout.lx0 <= x && x <= layout.lx1) {
        int32_t value = 0;
        // Values below -1 become -1, so moving between two places without a row does not count as
        // a change.
        row = std::max(row_at(y, &value), int32_t{-1});
    }
    if (row != list_view.hover_row) {
        list_view.hover_row = row;
        draw_list();
        // Redrawing the list has wiped a tooltip lying over it, so it is due again even if the id
        // stayed the same.
        tip.due = tip.due || rail_id(pointer.hov_id);
    }
}
