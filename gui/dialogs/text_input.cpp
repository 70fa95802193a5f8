// The text-input dialog: one line of text, either the open group's new name
// (from the info dialog) or the answer to an ARexx script's ASK.
#include "gui/dialogs/dialogs.h"

#include <cstdio>

#include "engine/chars.h"
#include "foundation/mem.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/fonts.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "plugins/plugin/rexx_port.h"

// Runs one input line for two purposes, told apart by ask_msg: null means renaming the open group,
// otherwise a script is waiting for its answer. Drawing, submitting and cancelling each branch on
// it, and both ways out of a question go through ask_done, which sends the reply.
RexxMsg* ask_msg = nullptr;
char ask_title[64] = "";
char ask_label[64] = "";

namespace {

void back_to_info()
{
    dialogs.dlg = dlg_id_info;
    editor.focus = nullptr;
    draw_all();
}

} // namespace

void input_draw()
{
    const char* title = ask_msg ? ask_title : S("Nazwa grupy", "Group name");
    const int32_t y = dlg_frame(460, 3 * (fonts.fh + 18) + 70 + fonts.bh, title);
    form_edit(5, y + 10, ask_msg ? ask_label : S("Nowa nazwa", "New name"));
    const int32_t top = dialog.dy1 - fonts.fh - 30;
    dlg_button(0, dialog.dx1 - 150, top, dialog.dx1 - 20, dialog.dy1 - 16, ask_msg ? "OK" : S("Zapisz", "Save"), 1);
    dlg_button(1, dialog.dx1 - 260, top, dialog.dx1 - 160, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
}

void input_submit()
{
    if (ask_msg) {
        ask_done(editor.ed_dlg[5].buf);
        dialogs.dlg = 0;
        dlg_focus_back();
        draw_all();
        return;
    }
    // An empty name sends nothing and just returns to the info dialog.
    if (conv.cur && editor.ed_dlg[5].len > 0) {
        hook_send({"GSET", conv.cur->jid, "subject", editor.ed_dlg[5].buf, nullptr});
        dialogs.dlg_err[0] = 0;
        std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s", S("Zapisywanie...", "Saving..."));
    }
    back_to_info();
}

int32_t input_click(int32_t x, int32_t y)
{
    const dlg_rect& b = dialog.dlg_btn[1];
    // Handles Cancel alone; 0 tells the caller that the click was not used here.
    if (dialog.dlg_nbtn < 2 || b.x1 == 0 || x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) return 0;
    if (ask_msg) {
        ask_done(nullptr);
        dialogs.dlg = 0;
        dlg_focus_back();
        draw_all();
    } else {
        back_to_info();
    }
    return 1;
}

void ask_done(const char* s)
{
    if (!ask_msg) return;
    RexxMsg* m = ask_msg;
    // Cleared before replying, so a message is answered once and a second call does nothing.
    ask_msg = nullptr;
    // Null means cancelled and replies 5; an empty line is still an answer and replies 0.
    if (!s) {
        plug_reply(m, 5, nullptr);
        return;
    }
    char* utf8 = from_client(s);
    plug_reply(m, 0, utf8 ? utf8 : s);
    // Freed only after plug_reply has been given the text.
    if (utf8) mem_free(utf8);
}
