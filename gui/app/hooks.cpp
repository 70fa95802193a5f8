#include "gui/app/hooks.h"

#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/prefs/prefs.h"
#include "gui/text/times.h"
#include "media/sound/recorder.h"
#include "platform/graphics/gfx.h"
#include "platform/workbench/workbench.h"

#include <cstring>

int32_t dlg = 0;
int32_t menu_kind = 0;

namespace {

constexpr int default_width = 800, default_height = 600;
constexpr int min_width = 480, min_height = 320;

int window_box(int32_t out[4])
{
    if (!win)
        return 0;
    out[0] = win->LeftEdge;
    out[1] = win->TopEdge;
    out[2] = win->Width;
    out[3] = win->Height;
    return 1;
}

} // namespace

int open_window()
{
    if (win)
        return 1;
    scr = LockPubScreen(pr.pubscreen[0] ? pr.pubscreen : nullptr);
    if (!scr)
        return 0;
    int w = pr.window[2] > 0 ? pr.window[2] : default_width;
    int h = pr.window[3] > 0 ? pr.window[3] : default_height;
    if (w > scr->Width)
        w = scr->Width;
    if (h > scr->Height)
        h = scr->Height;
    const int left = pr.window[0] >= 0 ? pr.window[0] : (scr->Width - w) / 2;
    const int top = pr.window[1] >= 0 ? pr.window[1] : (scr->Height - h) / 2;
    const ULONG idcmp = IDCMP_CLOSEWINDOW | IDCMP_RAWKEY | IDCMP_VANILLAKEY | IDCMP_MOUSEBUTTONS |
                        IDCMP_MOUSEMOVE | IDCMP_NEWSIZE | IDCMP_REFRESHWINDOW | IDCMP_ACTIVEWINDOW |
                        IDCMP_INACTIVEWINDOW;
    const TagItem tags[] = {{WA_Left, uintptr_t(left)},
                            {WA_Top, uintptr_t(top)},
                            {WA_InnerWidth, uintptr_t(w)},
                            {WA_InnerHeight, uintptr_t(h)},
                            {WA_MinWidth, min_width},
                            {WA_MinHeight, min_height},
                            {WA_MaxWidth, 0xFFFF},
                            {WA_MaxHeight, 0xFFFF},
                            {WA_Title, reinterpret_cast<uintptr_t>(title)},
                            {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)},
                            {WA_IDCMP, idcmp},
                            {WA_SizeGadget, 1},
                            {WA_DragBar, 1},
                            {WA_DepthGadget, 1},
                            {WA_CloseGadget, 1},
                            {WA_Activate, 1},
                            {WA_ReportMouse, 1},
                            {WA_RMBTrap, 1},
                            {WA_NoCareRefresh, 1},
                            {TAG_DONE, 0}};
    win = OpenWindowTagList(nullptr, tags);
    if (!win) {
        UnlockPubScreen(nullptr, scr);
        scr = nullptr;
        return 0;
    }
    wrp = win->RPort;
    scr_depth = static_cast<int32_t>(GetBitMapAttr(scr->RastPort.BitMap, BMA_DEPTH));
    pens_alloc();
    fonts_open();
    SetFont(wrp, f_norm);
    buf_make(w, h);
    prefs_window_fn = window_box;
    appwindow_add();
    geometry();
    return 1;
}

void close_window()
{
    if (!win)
        return;
    prefs_save();
    appwindow_remove();
    buf_free();
    fonts_close();
    pens_free();
    CloseWindow(win);
    win = nullptr;
    wrp = nullptr;
    rp = nullptr;
    UnlockPubScreen(nullptr, scr);
    scr = nullptr;
}

void geometry() {}

void draw_all()
{
    if (!win)
        return;
    buf_make(win->Width, win->Height);
    cv_begin(0, 0, win->Width - 1, win->Height - 1);
    box(0, 0, 0, win->Width - 1, win->Height - 1);
    text(4, 16, 16 + fb, title, static_cast<int32_t>(std::strlen(title)));
    cv_end();
    window_present(win);
}

void draw_list() {}
void draw_rail() {}
void draw_messages_only() {}
void draw_conv() {}
void draw_conv_header() {}
void draw_composer_only() {}

void handle_raw(uint16_t, uint16_t) {}
void handle_char(uint16_t, uint16_t) {}
void click(int, int, int) {}
void dlg_cancel() { dlg = 0; }
void popup_close() {}

void show_requester(const char*) {}
void set_status(const char*) {}
const char* cur_jid() { return nullptr; }
int32_t chats_unread(int) { return 0; }
void send_path(const char*, int) {}
const char* search_text() { return ""; }
void sres_clear() {}

void rec_finish(int)
{
    rec_cancel();
    rec_on = 0;
}
