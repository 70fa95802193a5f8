// The incoming-call dialog, shown while a call rings. The program cannot
// take calls: it offers to decline the call (CALLREJECT) or only to close the
// dialog, which stops the local ringing and leaves the call to the phone.
#include "gui/dialogs/dialogs.h"

#include "engine/link.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/text.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/chat_list.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"

char call_chat[80] = "";
char call_creator[80] = "";
int32_t call_video = 0;

namespace {

bool hit(int32_t i, int32_t x, int32_t y)
{
    const dlg_rect& b = dialog.dlg_btn[i];
    return i < dialog.dlg_nbtn && b.x1 != 0 && b.x0 <= x && x <= b.x1 && b.y0 <= y && y <= b.y1;
}

} // namespace

void call_draw()
{
    chat_rec* c = chat_find(call_chat);
    const char* title = call_video ? S("Połączenie wideo", "Video call") : S("Połączenie głosowe", "Voice call");
    const int32_t top = dlg_frame(380, layout.AV + 2 * fonts.bh + 110 + 3 * fonts.fh, title);
    const int32_t mid = (dialog.dx0 + dialog.dx1) / 2;
    if (c) draw_avatar_bg(c, mid - layout.AV / 2, top, layout.AV, 0);
    dlg_to_window();
    int32_t y = top + layout.AV + 10;
    use_font(2);
    centred(4, mid, y + fonts.bb, c && c->name && *c->name ? c->name : call_chat);
    y += fonts.bh + 8;
    use_font(0);
    centred(6, mid, y + fonts.fb, S("dzwoni...", "is calling..."));
    y += fonts.fh + 6;
    use_font(1);
    centred(5, mid, y + fonts.sb,
                S("Odbierz na telefonie - Zeltrani nie prowadzi rozmów", "Answer on your phone - Zeltrani can't take calls"));
    use_font(0);
    const int32_t btop = dialog.dy1 - fonts.fh - 30;
    dlg_button(0, dialog.dx0 + 20, btop, dialog.dx0 + 150, dialog.dy1 - 16, S("Odrzuć", "Decline"), 0);
    dlg_button(1, dialog.dx1 - 140, btop, dialog.dx1 - 20, dialog.dy1 - 16, S("Zamknij", "Close"), 1);
}

int32_t call_click(int32_t x, int32_t y)
{
    if (hit(0, x, y)) {
        if (link_up() && activity.call_id[0]) hook_send({"CALLREJECT", activity.call_id, call_creator, nullptr});
        set_status("%s", S("Połączenie odrzucone", "Call declined"));
        activity.call_id[0] = 0;
        dlg_cancel();
    } else if (hit(1, x, y)) {
        activity.call_id[0] = 0;
        dlg_cancel();
    }
    // Other clicks inside the panel do nothing.
    return 1;
}
