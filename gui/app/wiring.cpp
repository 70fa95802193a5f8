/*
 * Connects callers that hold only a function pointer to the code that carries the call out:
 * status, pop-up, drawing, sending, requesters, sound and plug-in texts. wire_gui_hooks stores the
 * targets in one straight pass, and from then on control flows through the pointers without coming
 * back here, except into three small adapters. Those adapters stand in where a caller wants a
 * colour by number, a flash without a screen argument, or a plain view of an editor field.
 */
#include "gui/app/wiring.h"

#include "engine/link.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/arexx/rexx_ui.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/media/files.h"
#include "gui/draw/canvas.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/media_lines.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/sound.h"
#include "platform/asl/asl.h"
#include "platform/intuition/screen.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/update/update_texts.h"
#include "gui/text/texts.h"

namespace {

uint32_t slot_colour(int32_t slot)
{
    // A slot outside 0 to n_slots - 1 gives 0, which the caller cannot tell from a slot whose
    // colour value is 0.
    return slot >= 0 && slot < n_slots ? uint32_t(rgbc[slot]) : 0;
}

// A screen flash: the window's screen, or the front one while iconified.
void flash_screen()
{
    DisplayBeep(canvas.scr);
}

// A line-editor field as the copying of a selection reads it.
int32_t editor_view(const ed_rec* e, ed_view* out)
{
    if (!e || !out)
        return 0;
    // The view points at the editor's own text and copies nothing, so it is out of date as soon as
    // the field is edited. Anchor and cursor are passed on unsorted; the anchor may lie after the
    // cursor.
    out->text = e->buf;
    out->len = e->len;
    out->sel_on = e->sel_on;
    out->anchor = e->sel_anchor;
    out->cursor = e->cursor;
    return 1;
}

} // namespace

void wire_gui_hooks()
{
    hook_set_status = set_status;
    hook_popup_show = popup_show;
    hook_draw_all = draw_all;
    hook_geometry = geometry;
    hook_on_disconnect = on_disconnect;
    hook_flash = flash_screen;
    hook_rgbc = slot_colour;
    hook_media_line = media_line;
    hook_open_settings = open_settings;
    hook_open_chat = open_chat;
    hook_draw_messages_only = draw_messages_only;
    hook_conv_total = conv_total;
    hook_try_jump = try_jump;
    ed_sel_view = editor_view;
    hook_send = send_through_link;
    hook_beep = snd_beep;
    model_alloc = mem_alloc;
    model_free_img = pic_free;
    menu_send_bin = link_sendv;
    media_send_bin = send_bin_link;
    settings_file_req = asl_file;
    settings_font_req = asl_font;
    browser_drawer_req = asl_drawer;
    asl_set_fallback(asl_own_file_request);
    // S itself is handed over, not a text, so the language is chosen at each call and not fixed
    // here at start-up.
    asl_set_texts(S);
    zt_stage_fn = sa_stage_cb;
    zt_progress_fn = sa_progress_cb;
    rexx_ui_hook = rexx_ui;
    plug_changed_hook = plug_changed_gui;
    upd_text_fn = S;
    // The plug-ins show these texts and convert their scripts' UTF-8 with them.
    plug_text_hook = S;
    plug_font_hook = utf8_to_font;
    prefs_window_fn = window_box;
}
