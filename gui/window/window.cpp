// Opening and closing the window on the public screen.
#include "gui/window/window.h"

#include "gui/draw/canvas.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/lines/line_hooks.h"
#include "gui/popup/popup.h"
#include "gui/prefs/prefs.h"
#include "gui/app/startup.h"
#include "platform/exec/memory.h"
#include "platform/fonts/diskfont.h"
#include "platform/exec/ports.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/requesters.h"
#include "platform/workbench/workbench.h"

#include <algorithm>

namespace {

// The IDCMP classes the window reports.
constexpr ULONG idcmp_mask = IDCMP_NEWSIZE | IDCMP_REFRESHWINDOW | IDCMP_MOUSEBUTTONS | IDCMP_MOUSEMOVE |
                             IDCMP_CLOSEWINDOW | IDCMP_RAWKEY | IDCMP_ACTIVEWINDOW | IDCMP_INACTIVEWINDOW |
                             IDCMP_VANILLAKEY;
static_assert(idcmp_mask == 0x2C061E);

Screen* held = nullptr;   // the screen this code locked, NULL when borrowed

// The window's size and place on a screen of sw x sh with a title bar of bh.
struct placement {
    int32_t left, top, width, height;
};

// Settles size first, then position, since centring needs the final size. A saved size of zero or
// less means the default. On a 1280 x 1024 screen with bh 20, uh is 1003, the default is 1000 x
// 720, and the centred window lands at left 140, top 162.
placement place(int32_t sw, int32_t sh, int32_t bh)
{
    const int32_t uh = sh - bh - 1;
    int32_t w = pr.window[2] > 0 ? pr.window[2] : std::min(sw * 90 / 100, 1000);
    int32_t h = pr.window[3] > 0 ? pr.window[3] : std::min(uh * 90 / 100, 720);
    w = std::min(w, sw);
    h = std::min(h, uh);
    // The minimum gives way to the screen: on one narrower than 480 the window takes the full
    // width instead.
    if (w < 480) w = std::min(sw, 480);
    if (h < 300) h = std::min(uh, 300);
    int32_t left = pr.window[0];
    // A saved position that would push any part past the screen edge is dropped for a centred one;
    // the vertical centring leaves out the title bar.
    if (left < 0 || left + w > sw) left = (sw - w) / 2;
    int32_t top = pr.window[1];
    if (top < 0 || top + h > sh) top = bh + (uh - h) / 2 + 1;
    return {left, top, w, h};
}

} // namespace

// Returns 1 at once when the window is already open. A 0 can leave the screen lock, pens and fonts
// in place; close_window releases them even without a window.
int32_t open_window()
{
    if (canvas.win) return 1;
    if (pr.pubscreen[0]) {
        Screen* s = LockPubScreen(pr.pubscreen);
        // The new lock is taken before the old one goes, so a name that cannot be locked leaves
        // the current screen in use. With no current screen, opening fails.
        if (s && held) UnlockPubScreen(nullptr, held);
        if (s) canvas.scr = held = s;
        else if (!canvas.scr) return 0;
    }
    if (!canvas.scr) canvas.scr = held = LockPubScreen(nullptr);
    if (!canvas.scr) return 0;

    canvas.scr_depth = static_cast<int32_t>(GetBitMapAttr(canvas.scr->BitMap, BMA_DEPTH));
    // True-colour pixel arrays are always at hand on this platform.
    if (canvas.scr_depth > 8) canvas.cgx_on = 1;
    if (!fonts.f_scr && canvas.scr->Font) fonts.f_scr = OpenFont(canvas.scr->Font);

    const placement p = place(canvas.scr->Width, canvas.scr->Height, canvas.scr->BarHeight);
    pens_alloc();
    fonts_open();

    const char* name = title[0] ? title : "Zeltrani";
    const TagItem tags[] = {
        {WA_Left, static_cast<uintptr_t>(p.left)},
        {WA_Top, static_cast<uintptr_t>(p.top)},
        {WA_Width, static_cast<uintptr_t>(p.width)},
        {WA_Height, static_cast<uintptr_t>(p.height)},
        {WA_Title, reinterpret_cast<uintptr_t>(name)},
        {WA_ScreenTitle, reinterpret_cast<uintptr_t>(name)},
        {WA_PubScreen, reinterpret_cast<uintptr_t>(canvas.scr)},
        {WA_DragBar, 1},
        {WA_DepthGadget, 1},
        {WA_CloseGadget, 1},
        {WA_SizeGadget, 1},
        {WA_SizeBBottom, 1},
        {WA_MinWidth, 400},
        {WA_MinHeight, 260},
        {WA_MaxWidth, 0xFFFF},
        {WA_MaxHeight, 0xFFFF},
        {WA_Activate, 1},
        {WA_RMBTrap, 1},
        {WA_SmartRefresh, 1},
        {WA_NoCareRefresh, 1},
        {WA_ReportMouse, 1},
        {WA_NewLookMenus, 1},
        {WA_IDCMP, idcmp_mask},
        {TAG_DONE, 0},
    };
    canvas.win = OpenWindowTagList(nullptr, tags);
    if (!canvas.win) return 0;

    // A new window brings a new RastPort, so the drawing pointers, its font and cur_font are set
    // together here, and geometry() refills layout before anything relies on it.
    canvas.wrp = canvas.rp = canvas.win->RPort;
    if (fonts.f_norm) SetFont(canvas.wrp, fonts.f_norm);
    canvas.cur_font = 0;
    geometry();

    // The port outlives close_window, which removes only the AppWindow, so reopening uses the same
    // port.
    if (!app_win) {
        if (!app_port) app_port = CreateMsgPort();
        // Without the port the window works; dropped files are not received.
        if (app_port) app_win = AddAppWindowA(1, 0, canvas.win, app_port, nullptr);
    }
    return 1;
}

// Takes things down in dependency order: whatever refers to the window goes before CloseWindow,
// and whatever refers to the screen goes before its lock is released.
void close_window()
{
    popup_close();
    if (app_win) RemoveAppWindow(app_win);
    app_win = nullptr;
    // The sprite must be detached from the window before its memory is freed.
    if (pointer.split_ptr) split_pointer(0);
    // The size has to equal sprite_bytes in split.cpp, because FreeMem must be given the allocated
    // size.
    if (pointer.split_spr) FreeMem(pointer.split_spr, 44);
    pointer.split_spr = nullptr;
    // Saved while the window still exists; window_box reports nothing once canvas.win is cleared.
    if (canvas.win) prefs_save();
    free_all_pics();
    buf_free();
    // The emoticon pictures go with the cube whose pens they were dithered to.
    emoc_free();
    cube_free();
    if (canvas.win) CloseWindow(canvas.win);
    canvas.win = nullptr;
    canvas.wrp = canvas.rp = nullptr;
    fonts_close();
    if (canvas.scr) {
        pens_free();
        if (fonts.f_scr) CloseFont(fonts.f_scr);
        fonts.f_scr = nullptr;
        // Only a lock taken by open_window is released; a borrowed screen is left to its owner.
        if (held == canvas.scr) UnlockPubScreen(nullptr, canvas.scr);
    }
    held = nullptr;
    canvas.scr = nullptr;
}

int window_box(int32_t out[4])
{
    if (!canvas.win) return 0;
    out[0] = canvas.win->LeftEdge;
    out[1] = canvas.win->TopEdge;
    out[2] = canvas.win->Width;
    out[3] = canvas.win->Height;
    return 1;
}

void window_to_front()
{
    if (iconified) {
        session.restore_req = 1;
    } else if (canvas.win) {
        // Raising a window does not give it the input focus, hence the separate activation.
        WindowToFront(canvas.win);
        ActivateWindow(canvas.win);
        ScreenToFront(canvas.win->WScreen);
    }
}

void show_requester(const char* text)
{
    EasyStruct es;
    es.es_Title = "Zeltrani";
    // The text is passed as an argument, not as the format, so percent signs in it appear as they
    // are.
    es.es_TextFormat = "%s";
    es.es_GadgetFormat = "OK";
    EasyRequest(canvas.win, &es, nullptr, text);
}
