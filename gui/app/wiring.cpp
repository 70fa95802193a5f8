#include "gui/app/wiring.h"

#include "foundation/log.h"
#include "gui/app/loop.h"
#include "gui/draw/canvas.h"
#include "gui/draw/pens.h"
#include "gui/lines/line_hooks.h"
#include "gui/popup/popup.h"
#include "gui/status/status.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "platform/intuition/screen.h"

namespace {

uint32_t slot_colour(int32_t slot)
{
    return slot >= 0 && slot < n_slots ? uint32_t(rgbc[slot]) : 0;
}

// A screen flash: the window's screen, or the front one while iconified.
void flash_screen()
{
    DisplayBeep(scr);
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
    zt_stage_fn = sa_stage_cb;
    zt_progress_fn = sa_progress_cb;
}
