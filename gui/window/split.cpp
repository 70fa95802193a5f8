// The handle between chat list and conversation, and the double-arrow
// pointer shown over it.
#include "gui/window/window.h"

#include "gui/draw/canvas.h"
#include "gui/lines/line_hooks.h"
#include "gui/prefs/prefs.h"
#include "platform/exec/memory.h"
#include "platform/intuition/intuition.h"

#include <cstring>


namespace {

// A horizontal double arrow, two words (plane 0, plane 1) per row.
constexpr uint16_t arrow[18] = {
    0x701C, 0x701C, 0x5834, 0x783C, 0xCC67, 0xFC7F, 0x06C0, 0xFEFF, 0x0280,
    0xFEFF, 0x06C0, 0xFEFF, 0xCC67, 0xFC7F, 0x5834, 0x783C, 0x701C, 0x701C,
};
constexpr ULONG sprite_bytes = 44;   // header, 9 rows, end words

} // namespace

int32_t split_hit(int32_t x, int32_t y)
{
    if (!canvas.win || dialogs.dlg || menu.menu_kind || session.app == 3 || layout.lx0 >= layout.lx1 || y < layout.T || y > layout.B) return 0;
    if (!pr.mirror) return (layout.lx1 <= x && x <= layout.lx1 + 4) ? 1 : 0;
    return (layout.lx0 - 5 <= x && x < layout.lx0) ? 1 : 0;
}

void split_pointer(int32_t on)
{
    on = on ? 1 : 0;
    if (!canvas.win || on == pointer.split_ptr) return;
    if (on) {
        if (!pointer.split_spr) {
            pointer.split_spr = static_cast<uint16_t*>(AllocMem(sprite_bytes, MEMF_CHIP | MEMF_CLEAR));
            // Without chip memory the pointer stays as it is; dragging works.
            if (!pointer.split_spr) return;
            std::memcpy(pointer.split_spr + 2, arrow, sizeof arrow);
        }
        SetPointer(canvas.win, pointer.split_spr, 9, 16, -7, -4);
    } else {
        ClearPointer(canvas.win);
    }
    pointer.split_ptr = on;
}
