// What every dialog shares: drawing the open one, repainting a hovered
// widget, routing clicks, Enter (submit) and Esc (cancel).
#include "gui/dialogs/dialogs.h"

#include <cstring>

#include "engine/link.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/pictures.h"
#include "gui/input/editor.h"
#include "gui/dialogs/pickers.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/viewer.h"
#include "gui/menus/menus.h"
#include "gui/window/window.h"
#include "gui/window/pairing.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "gui/prefs/prefs.h"

// Dispatches on dialogs.dlg, the number of the open dialog, where 0 means that none is shown.
// Drawing zeroes the field and cycle-gadget rectangles and then calls the open dialog's own draw
// function; clicks and hover marks are matched against the stored rectangles, so a widget can be
// hit only after it has been drawn. A click is offered to the dialog's own handler before the
// shared buttons and fields, and closing runs through dlg_submit or dlg_cancel, which also undo
// what the dialog had started.
dialog_shown dialogs;

namespace {

bool present(const dlg_rect& r)
{
    // An all-zero rectangle stands for a widget that was not drawn, so it must never match a click
    // or be painted.
    return r.x1 != 0 && r.x0 < r.x1;
}

bool in(const dlg_rect& r, int32_t x, int32_t y)
{
    return present(r) && r.holds(x, y);
}

bool in_panel(int32_t x, int32_t y)
{
    return dialog.dx0 <= x && x <= dialog.dx1 && dialog.dy0 <= y && y <= dialog.dy1;
}

// The shared buttons, then the fields; 1 when something was hit.
int32_t shared_click(int32_t x, int32_t y)
{
    const int32_t nb = dialog.dlg_nbtn < 10 ? dialog.dlg_nbtn : 10;
    for (int32_t i = 0; i < nb; ++i) {
        if (!in(dialog.dlg_btn[i], x, y)) continue;
        // Button 0 is the main button: it submits, except in the three dialogs that only show
        // something, where it just closes them.
        if (i == 0) {
            if (dialogs.dlg == dlg_id_info || dialogs.dlg == dlg_id_about || dialogs.dlg == dlg_id_support)
                dlg_cancel();
            else
                dlg_submit();
            return 1;
        }
        if (i == 1) {
            if (dialogs.dlg == dlg_id_info) info_cancel_step();
            dlg_cancel();
            return 1;
        }
        if (i == 2 && dialogs.dlg == dlg_id_settings) {
            dialogs.dlg = 0;
            do_action(19);
            draw_all();
            return 1;
        }
    }
    for (int32_t i = 0; i < 6; ++i) {
        if (!in(dialog.ed_rects[i], x, y)) continue;
        ed_mouse(&editor.ed_dlg[i], x, y);
        editor.focus = &editor.ed_dlg[i];
        draw_dialog();
        return 1;
    }
    return 0;
}

} // namespace

void dlg_focus_back()
{
    // Without an open chat there is no message to type, so no editor gets the keys.
    editor.focus = conv.cur ? &editor.ed_msg : nullptr;
}

void draw_dialog_body()
{
    if (!canvas.win || dialogs.dlg <= 0 || dialogs.dlg > 13) return;
    std::memset(dialog.ed_rects, 0, sizeof dialog.ed_rects);
    std::memset(dialog.cyc_rects, 0, sizeof dialog.cyc_rects);
    dlg_to_window();
    switch (dialogs.dlg) {
    case dlg_id_settings: settings_draw(); break;
    case dlg_id_new_chat: newchat_draw(); break;
    case dlg_id_info: info_draw(); break;
    case dlg_id_about: about_draw(); break;
    case dlg_id_viewer: viewer_draw(); break;
    case dlg_id_confirm: confirm_draw(); break;
    case dlg_id_update: update_draw(); break;
    case dlg_id_support: support_draw(); break;
    case dlg_id_picker: picker_draw(); break;
    case dlg_id_input: input_draw(); break;
    case dlg_id_browser: browser_dl_draw(); break;
    case dlg_id_call: call_draw(); break;
    default: break;
    }
}

void draw_dialog()
{
    draw_dialog_body();
    // The redraw has painted every widget in its plain state, so the one under the pointer is
    // marked again.
    if (pointer.hov_id >= 100) dlg_hover_mark(pointer.hov_id, 1);
}

// The id's range tells the kind of widget: 100 to 109 buttons, 200 to 227 cycle gadgets, 300 to
// 315 items of the open list, 400 to 403 settings tabs, 500 to 599 picker rows.
void dlg_hover_mark(int32_t id, int32_t on)
{
    if (!canvas.win || !dialogs.dlg) return;
    dlg_to_window();
    if (dialogs.dlg == dlg_id_settings && dialog.dd_id >= 0 && id >= 300 && id <= 315) {
        dd_item_paint(id - 300, on);
    } else if (dialogs.dlg == dlg_id_settings && id >= 400 && id <= 403) {
        tab_paint(id - 400, on);
    } else if (dialogs.dlg == dlg_id_picker && id >= 500 && id <= 599) {
        const int32_t r = id - 500;
        if (r >= pick_nvis || nc_row_h <= 0) return;
        const int32_t total = pick_count();
        // Rows count only the entries that pick_src accepts, so the list is walked from its start.
        // With id 502 and nc_scroll 3, r is 2 and the sixth accepted entry (seen is 5) is the one
        // repainted.
        int32_t seen = 0;
        for (int32_t k = 0; k < total; ++k) {
            const char* jid = nullptr;
            const char* label = nullptr;
            if (!pick_src(k, &jid, &label)) continue;
            if (seen - nc_scroll == r) {
                pick_row_draw(k, nc_list_y + r * nc_row_h, on);
                return;
            }
            ++seen;
        }
    } else if (id >= 200 && id <= 227) {
        const dlg_rect& g = dialog.cyc_rects[id - 200];
        if (present(g)) cyc_paint(g.x0, g.y0, g.x1, dialog.cyc_val[id - 200], on);
    } else if (id >= 100 && id <= 109) {
        const int32_t i = id - 100;
        if (i < dialog.dlg_nbtn && present(dialog.dlg_btn[i]))
            btn_paint(dialog.dlg_btn[i].x0, dialog.dlg_btn[i].y0, dialog.dlg_btn[i].x1, dialog.dlg_btn[i].y1, dialog.btn_txt[i], dialog.btn_pri[i], on);
    }
}

void dialog_click(int32_t x, int32_t y)
{
    // Settings are asked before the test for a click outside the panel, because an open drop-down
    // list takes the next click wherever it lands.
    if (dialogs.dlg == dlg_id_settings) {
        if (settings_click(x, y)) return;
        if (!in_panel(x, y)) {
            dlg_cancel();
            return;
        }
    } else if (dialogs.dlg == dlg_id_viewer) {
        viewer_click(x, y);
        return;
    } else if (dialogs.dlg == dlg_id_update) {
        update_click(x, y);
        return;
    } else if (dialogs.dlg == dlg_id_browser) {
        browser_dl_click(x, y);
        return;
    } else if (!in_panel(x, y)) {
        dlg_cancel();
        return;
    }
    switch (dialogs.dlg) {
    case dlg_id_new_chat:
    case dlg_id_picker:
        if (picker_click(x, y)) return;
        break;
    case dlg_id_info:
        if (info_click(x, y)) return;
        break;
    case dlg_id_input:
        if (input_click(x, y)) return;
        break;
    case dlg_id_call:
        if (call_click(x, y)) return;
        break;
    default: break;
    }
    if (shared_click(x, y)) return;
    if (dialogs.dlg == dlg_id_settings) settings_cycle_click(x, y);
}

void dlg_submit()
{
    switch (dialogs.dlg) {
    case dlg_id_settings: settings_save(); break;
    case dlg_id_new_chat: newchat_submit(); break;
    case dlg_id_confirm:
        // The dialog is closed before confirmed() runs, so draw_all afterwards shows the result
        // without it.
        dialogs.dlg = 0;
        confirmed();
        draw_all();
        break;
    case dlg_id_picker: picker_submit(); break;
    case dlg_id_input: input_submit(); break;
    default: dlg_cancel(); break;
    }
}

void dlg_cancel()
{
    if (dialogs.dlg == dlg_id_settings) {
        if (activity.mic_test) {
            rec_cancel();
            activity.mic_test = 0;
        }
        // Choosing a tone in the settings plays it at once through snd_set_tone, so cancelling has
        // to put the saved tone back.
        snd_set_tone(pr.tone);
    } else if (dialogs.dlg == dlg_id_call) {
        activity.call_id[0] = 0;
    } else if (dialogs.dlg == dlg_id_viewer) {
        pic_free(viewer.view_pic);
        viewer.view_pic = nullptr;
        if (viewer.view_video) {
            hook_send({"VSTOP", nullptr});
            viewer.view_video = 0;
            snd_stop();
        }
    }
    viewer.view_status = 0;
    dialogs.dlg = 0;
    dlg_focus_back();
    draw_all();
}
