// Windows: their bitmap, layer and RastPort, the SDL window that shows them,
// and the translation of the display's events into IntuiMessages.
#include "platform/intuition/intuition.h"
#include "platform/amiga/charset.h"
#include "platform/intuition/keymap.h"
#include "platform/intuition/sdl_video.h"
#include "platform/intuition/window_detail.h"
#include "platform/workbench/workbench.h"
#include "platform/clock.h"
#include "platform/fonts/diskfont.h"

#include <SDL_scancode.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The record behind each Window* the program holds. OpenWindowTagList fills one and puts it in
// `windows`, translate() turns the display's events into changes of its state and messages at its
// port, window_present() sends its bitmap to the SDL window, and CloseWindow takes it out and
// frees it. In headless mode `sdl` stays null while the bitmap, layer and messages work as usual.
struct win_impl {
    Window win;   // first: the Window* handed out is the record's address
    Layer_Info* li = nullptr;
    // Owned here, but the layer's RastPort points at it too, so whoever replaces it must change
    // both, as resize() does.
    BitMap* bm = nullptr;
    TextFont* font = nullptr;
    Screen* locked = nullptr;   // the screen locked for the window, if it locked one
    std::string title;
    sdl_video::handle sdl = nullptr;
    bool main = false;          // a framed window (kept minimised while iconified)
    // The kind last asked for, numbered as for sdl_video::set_pointer; it is kept in headless mode
    // too, for window_pointer_kind().
    int pointer = 0;
    bool minimised = false;
    // Mouse buttons now held, as IEQUALIFIER bits, so they can be ORed straight into a message's
    // qualifier.
    UWORD buttons = 0;
    std::vector<std::string> drops;
    int64_t last_tick = 0;
    // Set when the display must be given everything (a new, exposed,
    // resized or restored window); else it gets only the rows that changed.
    bool show_all = true;
    // What the display was last given, where its surface cannot be compared
    // with the bitmap directly.
    std::vector<uint32_t> shown;
};

// Open windows in the order they were opened, which LockIBase uses as back to front. The pointers
// own nothing by themselves: CloseWindow must take a record out before it is freed.
std::vector<win_impl*> windows;

// The SDL window of the last closed main window: kept to stand for the
// AppIcon, and reused by the next main window.
struct {
    sdl_video::handle h = nullptr;
    bool icon = false;       // standing for an AppIcon
    bool minimised = false;  // the window manager has minimised it
} spare;


// A plain cast without a check: it holds only for a Window that is part of a win_impl, that is,
// one OpenWindowTagList returned.
win_impl* impl(Window* w) { return reinterpret_cast<win_impl*>(w); }
const win_impl* impl(const Window* w) { return reinterpret_cast<const win_impl*>(w); }

// Headless windows have a null `sdl`, so the test of `h` keeps an event without a window from
// matching one of them.
win_impl* find(sdl_video::handle h)
{
    for (auto* w : windows)
        if (h && w->sdl == h) return w;
    return nullptr;
}

// The message is cast back to the IntuiMessage that holds it, so ExecMessage must stay that
// struct's first member. The queue walks in post() and tick() rely on the same layout.
void free_intuimsg(Message* m)
{
    std::unique_ptr<IntuiMessage> gone(reinterpret_cast<IntuiMessage*>(m));
}

// Every IntuiMessage is made here. A class the window has not asked for in IDCMPFlags is dropped,
// and the mouse position is read from the Window, so callers must update MouseX and MouseY first.
void post(win_impl* w, ULONG cls, UWORD code, UWORD qual, APTR address = nullptr)
{
    Window& win = w->win;
    if (!(win.IDCMPFlags & cls) || !win.UserPort) return;
    // Movement that the program has not yet collected is updated, not queued again.
    if (cls == IDCMP_MOUSEMOVE && !win.UserPort->queue.empty()) {
        // Only the newest message is looked at. A move that follows a queued button press
        // therefore gets its own message, and the order of moves and clicks is kept.
        auto* last = reinterpret_cast<IntuiMessage*>(win.UserPort->queue.back());
        if (last->Class == IDCMP_MOUSEMOVE) {
            last->MouseX = win.MouseX, last->MouseY = win.MouseY, last->Qualifier = qual;
            return;
        }
    }
    auto m = std::make_unique<IntuiMessage>();
    m->Class = cls;
    m->Code = code;
    m->Qualifier = qual;
    m->IAddress = address;
    m->MouseX = win.MouseX;
    m->MouseY = win.MouseY;
    m->IDCMPWindow = &win;
    CurrentTime(&m->Seconds, &m->Micros);
    // From here the port's queue holds the message; free_intuimsg is registered before PutMsg so
    // that the message can be disposed of whenever it is done with.
    IntuiMessage* raw = m.release();
    platform_msg_set_free(&raw->ExecMessage, free_intuimsg);
    PutMsg(win.UserPort, &raw->ExecMessage);
}

// Gives the window a bitmap of the new size with the old picture at its top-left corner. Sizes
// below 1 become 1, an unchanged size does nothing and posts nothing, and if the new bitmap cannot
// be had the window keeps its old one and its old size.
void resize(win_impl* w, int width, int height)
{
    Window& win = w->win;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (width == win.Width && height == win.Height) return;
    w->show_all = true;
    BitMap* bm = AllocBitMap(static_cast<ULONG>(width), static_cast<ULONG>(height), w->bm->Depth, BMF_MINPLANES, w->bm);
    if (!bm) return;
    // New areas show the background pen until the program draws them.
    RastPort fill;
    InitRastPort(&fill);
    fill.BitMap = bm;
    SetRast(&fill, 0);
    // The copy needs the old bitmap and the old Width and Height, so it must come before both are
    // replaced below.
    BltBitMap(w->bm, 0, 0, bm, 0, 0, win.Width, win.Height, 0xC0, 0xFF, nullptr);
    FreeBitMap(w->bm);
    w->bm = bm;
    // Only the bitmap inside the layer's RastPort is exchanged. The RastPort itself stays, so the
    // RPort pointer the program holds remains valid.
    win.WLayer->rp->BitMap = bm;
    win.WLayer->bounds = {0, 0, static_cast<WORD>(width - 1), static_cast<WORD>(height - 1)};
    win.Width = win.GZZWidth = static_cast<WORD>(width);
    win.Height = win.GZZHeight = static_cast<WORD>(height);
    post(w, IDCMP_NEWSIZE, 0, 0);
    post(w, IDCMP_CHANGEWINDOW, 0, 0);
}

// Takes an Amiga raw key code. For example 0x1E lies in 0x1D to 0x1F and counts as keypad, 0x20
// does not; a negative code, for a key without an Amiga equivalent, matches nothing.
bool keypad(int raw)
{
    return raw == 0x0F || (raw >= 0x1D && raw <= 0x1F) || (raw >= 0x2D && raw <= 0x2F) || (raw >= 0x3C && raw <= 0x3F) ||
           raw == 0x43 || raw == 0x4A || (raw >= 0x5A && raw <= 0x5E);
}

// Keys that type a control character.
int control_char(int scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_DELETE: return 127;
    default: return 0;
    }
}

// Applies one display event to the window and posts what the program should hear of it. State such
// as position, buttons and flags changes even when the program did not ask for the message, so
// later messages carry the right values.
void translate(win_impl* w, const display_event& ev)
{
    Window& win = w->win;
    // Taken before the event changes `buttons`, so the button cases below work out their own
    // qualifier instead.
    const UWORD held = static_cast<UWORD>(ev.mods | w->buttons);
    switch (ev.kind) {
    case display_event::key_down: {
        const int raw = amiga_rawkey(ev.scancode);
        UWORD qual = static_cast<UWORD>(held | (ev.repeat ? IEQUALIFIER_REPEAT : 0) | (keypad(raw) ? IEQUALIFIER_NUMERICPAD : 0));
        const UWORD command = IEQUALIFIER_CONTROL | IEQUALIFIER_LCOMMAND | IEQUALIFIER_RCOMMAND;
        // A key press takes one of three routes: control characters and shortcuts go out as
        // VANILLAKEY, keys that type nothing as RAWKEY. A key that types a character posts nothing
        // here, because its character arrives as a separate text event and would otherwise come
        // twice.
        if (int c = control_char(ev.scancode)) {
            post(w, IDCMP_VANILLAKEY, static_cast<UWORD>(c), qual);
        } else if ((ev.mods & command) && rawkey_letter(raw)) {
            // Shortcuts: Ctrl and Super both act as the Amiga key.
            char c = rawkey_letter(raw);
            // Shortcuts get no text event, so Shift is applied by hand: Ctrl+Shift+A starts as 'a'
            // (97), becomes 97 - 32 = 65, 'A', and goes out with the left Amiga qualifier added.
            if ((ev.mods & (IEQUALIFIER_LSHIFT | IEQUALIFIER_RSHIFT)) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (!(ev.mods & (IEQUALIFIER_LCOMMAND | IEQUALIFIER_RCOMMAND))) qual |= IEQUALIFIER_LCOMMAND;
            post(w, IDCMP_VANILLAKEY, static_cast<UWORD>(static_cast<unsigned char>(c)), qual);
        } else if (raw >= 0 && !rawkey_types(raw)) {
            post(w, IDCMP_RAWKEY, static_cast<UWORD>(raw), qual);
        }
        break;
    }
    case display_event::key_up: {
        const int raw = amiga_rawkey(ev.scancode);
        // Releases go out as RAWKEY for every key that has a raw code, including those whose press
        // was sent as a character.
        if (raw >= 0) post(w, IDCMP_RAWKEY, static_cast<UWORD>(raw | IECODE_UP_PREFIX), held);
        break;
    }
    case display_event::text: {
        // Characters typed with Ctrl or Super came as shortcuts already.
        if (ev.mods & (IEQUALIFIER_CONTROL | IEQUALIFIER_LCOMMAND | IEQUALIFIER_RCOMMAND)) break;
        // In the program's character set, by the program's own conversion:
        // a character the set lacks becomes what that makes of it (a
        // letter without its accent, "?"), never nothing.
        for (unsigned char b : charset_from_utf8(ev.str ? ev.str : ""))
            if (b != 0) post(w, IDCMP_VANILLAKEY, b, held);
        break;
    }
    case display_event::button_down:
    case display_event::button_up: {
        win.MouseX = win.GZZMouseX = static_cast<WORD>(ev.x);
        win.MouseY = win.GZZMouseY = static_cast<WORD>(ev.y);
        // Button 1 is left and 3 is right; any other number counts as the middle button.
        const UWORD bit = ev.button == 1 ? IEQUALIFIER_LEFTBUTTON : ev.button == 3 ? IEQUALIFIER_RBUTTON : IEQUALIFIER_MIDBUTTON;
        const UWORD code = ev.button == 1 ? IECODE_LBUTTON : ev.button == 3 ? IECODE_RBUTTON : IECODE_MBUTTON;
        if (ev.kind == display_event::button_down) {
            // `buttons` changes before the message is posted, so a press already carries its own
            // button in the qualifier and a release no longer does.
            w->buttons |= bit;
            post(w, IDCMP_MOUSEBUTTONS, code, static_cast<UWORD>(ev.mods | w->buttons));
        } else {
            w->buttons &= static_cast<UWORD>(~bit);
            post(w, IDCMP_MOUSEBUTTONS, static_cast<UWORD>(code | IECODE_UP_PREFIX), static_cast<UWORD>(ev.mods | w->buttons));
        }
        break;
    }
    case display_event::motion:
        win.MouseX = win.GZZMouseX = static_cast<WORD>(ev.x);
        win.MouseY = win.GZZMouseY = static_cast<WORD>(ev.y);
        // The position is kept up to date in any case; only the message depends on
        // WFLG_REPORTMOUSE.
        if (win.Flags & WFLG_REPORTMOUSE) post(w, IDCMP_MOUSEMOVE, 0, held);
        break;
    case display_event::wheel: {
        // Only the sign of `notches` counts: each wheel event becomes one press and one release of
        // a wheel key, however far the wheel turned.
        const UWORD code = ev.notches > 0 ? NM_WHEEL_UP : NM_WHEEL_DOWN;
        post(w, IDCMP_RAWKEY, code, held);
        post(w, IDCMP_RAWKEY, static_cast<UWORD>(code | IECODE_UP_PREFIX), held);
        break;
    }
    case display_event::resized:
        // Set here as well as in resize(), which returns early when the size is already right, for
        // instance after ChangeWindowBox; the display must still be sent everything.
        w->show_all = true;
        resize(w, ev.x, ev.y);
        break;
    case display_event::exposed:
        w->show_all = true;
        window_present(&win);
        if (!(win.Flags & WFLG_NOCAREREFRESH)) post(w, IDCMP_REFRESHWINDOW, 0, 0);
        break;
    case display_event::close: post(w, IDCMP_CLOSEWINDOW, 0, held); break;
    case display_event::focus_in:
        // The flag is tested first so that a repeated focus event posts no second message;
        // focus_out does the same.
        if (!(win.Flags & WFLG_WINDOWACTIVE)) {
            win.Flags |= WFLG_WINDOWACTIVE;
            post(w, IDCMP_ACTIVEWINDOW, 0, 0);
        }
        break;
    case display_event::focus_out:
        if (win.Flags & WFLG_WINDOWACTIVE) {
            win.Flags &= ~WFLG_WINDOWACTIVE;
            post(w, IDCMP_INACTIVEWINDOW, 0, 0);
        }
        break;
    case display_event::drop_begin: w->drops.clear(); break;
    case display_event::drop_file:
        if (ev.str && *ev.str) w->drops.emplace_back(ev.str);
        break;
    case display_event::drop_done:
        // Dropped files are gathered between drop_begin and drop_done and handed over as one list,
        // at the last mouse position known. A drop without a usable name is not reported.
        if (!w->drops.empty()) workbench_detail::files_dropped(&win, w->drops, win.MouseX, win.MouseY);
        w->drops.clear();
        break;
    case display_event::moved:
        win.LeftEdge = static_cast<WORD>(ev.x);
        win.TopEdge = static_cast<WORD>(ev.y);
        post(w, IDCMP_CHANGEWINDOW, 0, 0);
        break;
    case display_event::minimised: w->minimised = true; break;
    case display_event::restored:
        w->minimised = false;
        w->show_all = true;
        break;
    }
}

// Sends INTUITICKS to the active window when it asks for them, at most one per 100 ms.
void tick(int64_t now)
{
    for (auto* w : windows) {
        if (!(w->win.IDCMPFlags & IDCMP_INTUITICKS) || !(w->win.Flags & WFLG_WINDOWACTIVE)) continue;
        if (now - w->last_tick < 100) continue;
        // Moved on even if no tick is posted below, so ticks missed while the program was busy are
        // not made up later.
        w->last_tick = now;
        // One tick at a time: none while the last is still waiting.
        bool waiting = false;
        // The port needs no null test: IDCMPFlags is non-zero here, and both places that set it
        // make a port first.
        for (Message* m : w->win.UserPort->queue)
            if (reinterpret_cast<IntuiMessage*>(m)->Class == IDCMP_INTUITICKS) waiting = true;
        if (!waiting) post(w, IDCMP_INTUITICKS, 0, w->buttons);
    }
}

} // namespace

namespace intuition_detail {

void icon_window_show(const char* label)
{
    if (!spare.h) return;
    spare.icon = true;
    // Cleared before the window is minimised, so that display_pump sees a minimised event before
    // it takes a restored or focus event as the user's wish. Focus gained merely by showing the
    // window does not bring the program back.
    spare.minimised = false;
    sdl_video::set_title(spare.h, label);
    sdl_video::show(spare.h);
    sdl_video::minimise(spare.h);
}

void icon_window_hide()
{
    spare.icon = false;
    sdl_video::hide(spare.h);
}

// Gathers the signal bits the watcher should raise: the Workbench port's and that of each window's
// port. It must run after any change to the windows, their ports or their IDCMPFlags, or the
// program could sleep through its input.
void rewatch()
{
    uint32_t bits = workbench_detail::port_mask();
    bool ticks = false;
    for (auto* w : windows) {
        // A port with signal bit 17 adds 1 << 17 = 0x20000; a negative mp_SigBit means there is
        // none and must not be used as a shift.
        if (w->win.UserPort && w->win.UserPort->mp_SigBit >= 0) bits |= 1u << w->win.UserPort->mp_SigBit;
        if (w->win.IDCMPFlags & IDCMP_INTUITICKS) ticks = true;
    }
    if (!display_headless()) sdl_video::watch(bits, ticks);
}

} // namespace intuition_detail

// Installed as the `pump` of each window's port, this is where display events become messages. In
// headless mode only the ticks run.
void display_pump()
{
    if (!display_headless()) {
        sdl_video::pump([](sdl_video::handle h, const display_event& ev) {
            // The window is looked up anew for each event, so an event for a window closed in the
            // meantime finds nothing and is ignored.
            if (win_impl* w = find(h)) {
                translate(w, ev);
            } else if (h && h == spare.h && spare.icon) {
                // The window standing for the AppIcon: brought back from the
                // task bar after it was minimised, or clicked where no window
                // manager minimises it, it asks for the program's window.
                if (ev.kind == display_event::minimised) {
                    spare.minimised = true;
                } else if (ev.kind == display_event::button_down ||
                           (spare.minimised && (ev.kind == display_event::restored || ev.kind == display_event::focus_in))) {
                    spare.minimised = false;
                    workbench_detail::icon_restored();
                }
            }
        });
        // A closed main window that no AppIcon took over disappears.
        if (spare.h && !spare.icon && !workbench_detail::appicon_shown()) sdl_video::hide(spare.h);
    }
    tick(clock_ms());
}

namespace {
struct IntuitionBase intuition_base;
BitMap* composed = nullptr;   // the screen's picture while IntuitionBase is locked
// The screen's real bitmap, put aside while `composed` stands in its place.
BitMap* screen_own = nullptr;
} // namespace

struct IntuitionBase* IntuitionBase = &intuition_base;

ULONG LockIBase(ULONG)
{
    intuition_base.ActiveWindow = nullptr;
    for (auto* w : windows)
        if (w->win.Flags & WFLG_WINDOWACTIVE) intuition_base.ActiveWindow = &w->win;
    Screen* scr = windows.empty() ? nullptr : windows.front()->win.WScreen;
    intuition_base.FirstScreen = intuition_base.ActiveScreen = scr;
    // The screen's picture: the program's windows at their places on the
    // background pen (other programs' windows are not the program's to read).
    if (scr && !composed && scr->Width > 0 && scr->Height > 0) {
        composed = AllocBitMap(static_cast<ULONG>(scr->Width), static_cast<ULONG>(scr->Height), 8, BMF_MINPLANES,
                               scr->RastPort.BitMap);
        if (composed) {
            RastPort rp;
            InitRastPort(&rp);
            rp.BitMap = composed;
            SetRast(&rp, 0);
            // Windows opened later lie in front (the pop-up over the main window).
            for (auto* w : windows)
                BltBitMap(w->bm, 0, 0, composed, w->win.LeftEdge, w->win.TopEdge, w->win.Width, w->win.Height, 0xC0,
                          0xFF, nullptr);
            screen_own = scr->RastPort.BitMap;
            scr->RastPort.BitMap = composed;
        }
    }
    return 0;
}

void UnlockIBase(ULONG)
{
    if (composed && intuition_base.FirstScreen) {
        // The screen gets its own bitmap back before the picture is freed, so its RastPort never
        // points at freed memory.
        intuition_base.FirstScreen->RastPort.BitMap = screen_own;
        FreeBitMap(composed);
    }
    composed = nullptr;
    screen_own = nullptr;
}

void display_close()
{
    if (spare.h) sdl_video::destroy(spare.h);
    spare.h = nullptr;
    spare.icon = false;
    // The video subsystem may stop only when every window is gone, which is also why the spare one
    // is destroyed first.
    if (windows.empty()) sdl_video::stop();
}

// Builds the window in steps that can each fail: screen, port, bitmap and layer, SDL window. A
// failure undoes the steps before it and returns null, and the record joins `windows` only when
// nothing can fail any more.
Window* OpenWindowTagList(const void*, const TagItem* tags)
{
    Screen* scr = reinterpret_cast<Screen*>(GetTagData(WA_PubScreen, 0, tags));
    Screen* locked = nullptr;
    if (!scr) {
        // `locked` is set only when the screen was locked here. With a screen passed in
        // WA_PubScreen it stays null, and CloseWindow leaves the lock to the caller.
        locked = scr = LockPubScreen(reinterpret_cast<const char*>(GetTagData(WA_PubScreenName, 0, tags)));
        if (!scr) return nullptr;
    }
    auto w = std::make_unique<win_impl>();
    w->locked = locked;
    Window& win = w->win;
    ULONG flags = static_cast<ULONG>(GetTagData(WA_Flags, 0, tags));
    struct flag_tag {
        Tag tag;
        ULONG flag;
    };
    static constexpr flag_tag flag_tags[] = {
        {WA_SizeGadget, WFLG_SIZEGADGET}, {WA_DragBar, WFLG_DRAGBAR}, {WA_DepthGadget, WFLG_DEPTHGADGET},
        {WA_CloseGadget, WFLG_CLOSEGADGET}, {WA_Backdrop, WFLG_BACKDROP}, {WA_ReportMouse, WFLG_REPORTMOUSE},
        {WA_NoCareRefresh, WFLG_NOCAREREFRESH}, {WA_Borderless, WFLG_BORDERLESS}, {WA_Activate, WFLG_ACTIVATE},
        {WA_RMBTrap, WFLG_RMBTRAP}, {WA_SimpleRefresh, WFLG_SIMPLE_REFRESH}, {WA_SizeBRight, WFLG_SIZEBRIGHT},
        {WA_SizeBBottom, WFLG_SIZEBBOTTOM}, {WA_GimmeZeroZero, WFLG_GIMMEZEROZERO}, {WA_NewLookMenus, WFLG_NEWLOOKMENUS},
    };
    for (const auto& ft : flag_tags) {
        // The default 2 marks a tag that is not given. A tag of 1 sets its flag and 0 clears it,
        // overriding WA_Flags; otherwise the bit from WA_Flags stands.
        const uintptr_t v = GetTagData(ft.tag, 2, tags);
        if (v == 1) flags |= ft.flag;
        else if (v == 0) flags &= ~ft.flag;
    }
    // A window cannot start active by asking for the flag: it is set by focus_in alone, so that
    // the first focus also posts ACTIVEWINDOW.
    win.Flags = flags & ~WFLG_WINDOWACTIVE;
    win.WScreen = scr;
    win.LeftEdge = static_cast<WORD>(GetTagData(WA_Left, 0, tags));
    win.TopEdge = static_cast<WORD>(GetTagData(WA_Top, 0, tags));
    // The inner size wins over the outer one: WA_InnerWidth 300 with WA_Width 320 gives 300,
    // WA_Width alone gives 320, and neither gives 200. The result is then raised to the minimum
    // size and to at least 1.
    int width = static_cast<int>(GetTagData(WA_InnerWidth, GetTagData(WA_Width, 200, tags), tags));
    int height = static_cast<int>(GetTagData(WA_InnerHeight, GetTagData(WA_Height, 100, tags), tags));
    win.MinWidth = static_cast<WORD>(GetTagData(WA_MinWidth, 0, tags));
    win.MinHeight = static_cast<WORD>(GetTagData(WA_MinHeight, 0, tags));
    win.MaxWidth = static_cast<UWORD>(GetTagData(WA_MaxWidth, 0, tags));
    win.MaxHeight = static_cast<UWORD>(GetTagData(WA_MaxHeight, 0, tags));
    width = std::max({width, static_cast<int>(win.MinWidth), 1});
    height = std::max({height, static_cast<int>(win.MinHeight), 1});
    win.Width = win.GZZWidth = static_cast<WORD>(width);
    win.Height = win.GZZHeight = static_cast<WORD>(height);
    win.Title = reinterpret_cast<const char*>(GetTagData(WA_Title, 0, tags));
    win.ScreenTitle = reinterpret_cast<const char*>(GetTagData(WA_ScreenTitle, 0, tags));
    // The SDL window is given this copy, while win.Title keeps the caller's own pointer.
    if (win.Title) w->title = win.Title;
    // Decides the window's fate at closing: a main window's SDL window is kept as `spare`, any
    // other is destroyed.
    w->main = !(flags & WFLG_BORDERLESS) && !GetTagData(WA_Requester, 0, tags);

    win.IDCMPFlags = static_cast<ULONG>(GetTagData(WA_IDCMP, 0, tags));
    if (win.IDCMPFlags) {
        win.UserPort = CreateMsgPort();
        if (!win.UserPort) {
            UnlockPubScreen(nullptr, locked);
            return nullptr;
        }
        win.UserPort->pump = display_pump;
    }
    w->bm = AllocBitMap(static_cast<ULONG>(width), static_cast<ULONG>(height), 8, BMF_MINPLANES, scr->RastPort.BitMap);
    w->li = NewLayerInfo();
    Layer* layer = w->bm && w->li ? CreateUpfrontLayer(w->li, w->bm, 0, 0, width - 1, height - 1, LAYERSMART, nullptr) : nullptr;
    if (!layer) {
        FreeBitMap(w->bm);
        DisposeLayerInfo(w->li);
        DeleteMsgPort(win.UserPort);
        UnlockPubScreen(nullptr, locked);
        return nullptr;
    }
    win.WLayer = layer;
    win.RPort = layer->rp;
    SetRast(win.RPort, 0);
    if (scr->Font) {
        w->font = OpenFont(scr->Font);
        if (w->font) SetFont(win.RPort, w->font);
    }

    if (!display_headless()) {
        if (w->main && spare.h) {
            // The window that stood for the iconified program goes, and a new
            // one opens where the program's window was, as at the start: a
            // window manager that brings back a minimised window puts it
            // where it likes (at its task-bar icon) and moves it again
            // while it does.
            sdl_video::destroy(spare.h);
            spare.h = nullptr;
            spare.icon = false;
            spare.minimised = false;
        }
        sdl_video::window_options o;
        o.title = w->title.c_str();
        o.x = win.LeftEdge, o.y = win.TopEdge, o.width = width, o.height = height;
        o.min_width = win.MinWidth, o.min_height = win.MinHeight;
        o.borderless = (flags & WFLG_BORDERLESS) != 0;
        o.resizable = (flags & WFLG_SIZEGADGET) != 0;
        o.activate = (flags & WFLG_ACTIVATE) != 0;
        o.popup = o.borderless && !o.activate;
        w->sdl = sdl_video::create(o);
        if (!w->sdl) {
            CloseFont(w->font);
            // The layer refers to both the Layer_Info and the bitmap, so it is deleted before
            // them; CloseWindow keeps the same order.
            DeleteLayer(0, layer);
            DisposeLayerInfo(w->li);
            FreeBitMap(w->bm);
            DeleteMsgPort(win.UserPort);
            UnlockPubScreen(nullptr, locked);
            return nullptr;
        }
    }
    // The record now belongs to the open window; CloseWindow takes ownership back.
    win_impl* p = w.release();
    windows.push_back(p);
    // Without a display no focus events arrive, so they are made up here: the old active window
    // loses the focus first, then the new one gains it, and the program sees the same messages as
    // on a real display.
    if (display_headless() && (flags & WFLG_ACTIVATE)) {
        for (auto* other : windows)
            if (other != p && (other->win.Flags & WFLG_WINDOWACTIVE)) translate(other, {display_event::focus_out});
        translate(p, {display_event::focus_in});
    }
    // `show_all` is still set from construction, so this first call sends the whole window.
    window_present(&p->win);
    intuition_detail::rewatch();
    return &p->win;
}

void CloseWindow(Window* win)
{
    if (!win) return;
    win_impl* w = impl(win);
    // Taken off the list first, so that no event, tick or rewatch() can reach a window that is
    // being taken apart.
    windows.erase(std::remove(windows.begin(), windows.end(), w), windows.end());
    // Frees the record at the end of the function; `win` and `w` stay usable until then.
    std::unique_ptr<win_impl> owned(w);
    if (win->UserPort) {
        // Messages the program never collected are taken off the queue one by one and replied to,
        // since the port must be empty before it is deleted.
        while (Message* m = win->UserPort->queue.empty() ? nullptr : win->UserPort->queue.front()) {
            win->UserPort->queue.pop_front();
            ReplyMsg(m);
        }
        DeleteMsgPort(win->UserPort);
    }
    if (w->sdl) {
        if (w->main) {
            if (spare.h) sdl_video::destroy(spare.h);
            // Only one spare window is kept, so an older one is destroyed first. This one stays
            // visible until the next display_pump decides whether an AppIcon needs it.
            spare.h = w->sdl;
            spare.icon = false;
        } else {
            sdl_video::destroy(w->sdl);
        }
    }
    CloseFont(w->font);
    DeleteLayer(0, win->WLayer);
    DisposeLayerInfo(w->li);
    FreeBitMap(w->bm);
    if (w->locked) UnlockPubScreen(nullptr, w->locked);
    intuition_detail::rewatch();
}

void SetWindowTitles(Window* win, const char* window_title, const char* screen_title)
{
    if (!win) return;
    // A title of -1 means "leave as it is", Intuition's own convention; null instead clears the
    // title.
    if (window_title != reinterpret_cast<const char*>(-1)) {
        win->Title = window_title;
        impl(win)->title = window_title ? window_title : "";
        sdl_video::set_title(impl(win)->sdl, impl(win)->title.c_str());
    }
    if (screen_title != reinterpret_cast<const char*>(-1)) win->ScreenTitle = screen_title;
}

void WindowToFront(Window* win)
{
    if (!win) return;
    win_impl* w = impl(win);
    // A minimised window has to be restored before raising it can bring it into view.
    if (w->minimised) sdl_video::restore(w->sdl);
    w->minimised = false;
    sdl_video::raise(w->sdl);
}

void ActivateWindow(Window* win)
{
    if (!win) return;
    sdl_video::raise(impl(win)->sdl);
    // On a real display the flag and the messages follow from the focus event SDL reports; without
    // one they are made up here, old window first.
    if (display_headless()) {
        for (auto* other : windows)
            if (&other->win != win && (other->win.Flags & WFLG_WINDOWACTIVE)) translate(other, {display_event::focus_out});
        translate(impl(win), {display_event::focus_in});
    }
}

void ChangeWindowBox(Window* win, LONG left, LONG top, LONG width, LONG height)
{
    if (!win) return;
    win->LeftEdge = static_cast<WORD>(left);
    win->TopEdge = static_cast<WORD>(top);
    sdl_video::place(impl(win)->sdl, left, top, width, height);
    // The bitmap changes at once rather than when the display reports the new size. When that
    // report comes, resize() finds nothing to do and posts no second NEWSIZE.
    resize(impl(win), width, height);
}

BOOL WindowLimits(Window* win, LONG min_w, LONG min_h, ULONG max_w, ULONG max_h)
{
    if (!win) return 0;
    // A limit of 0 leaves the current one unchanged.
    if (min_w) win->MinWidth = static_cast<WORD>(min_w);
    if (min_h) win->MinHeight = static_cast<WORD>(min_h);
    if (max_w) win->MaxWidth = static_cast<UWORD>(max_w);
    if (max_h) win->MaxHeight = static_cast<UWORD>(max_h);
    sdl_video::set_min_size(impl(win)->sdl, win->MinWidth, win->MinHeight);
    return 1;
}

BOOL ModifyIDCMP(Window* win, ULONG flags)
{
    if (!win) return 0;
    // The port is made when first needed and kept when the flags go back to 0, so messages already
    // queued can still be collected.
    if (flags && !win->UserPort) {
        win->UserPort = CreateMsgPort();
        if (!win->UserPort) return 0;
        win->UserPort->pump = display_pump;
    }
    win->IDCMPFlags = flags;
    intuition_detail::rewatch();
    return 1;
}

void BeginRefresh(Window*) {}
void EndRefresh(Window* win, BOOL) { window_present(win); }

void SetPointer(Window* win, const UWORD* sprite, LONG height, LONG width, LONG xoff, LONG yoff)
{
    // Each row of a plane is one 16-bit word, which limits the width to 16.
    if (!win || !sprite || height <= 0 || width <= 0 || width > 16) return;
    std::vector<uint8_t> px(static_cast<size_t>(width * height));
    for (LONG y = 0; y < height; ++y) {
        // The sprite data starts with two control words, then has two words per row, one for each
        // bit plane: row 0 is in words 2 and 3, row 1 in words 4 and 5.
        const UWORD p0 = sprite[2 + 2 * y], p1 = sprite[3 + 2 * y];
        for (LONG x = 0; x < width; ++x) {
            const int bit = 15 - static_cast<int>(x);
            // The leftmost pixel is bit 15. With that bit set in both words the colour is 1 | 2 =
            // 3; set only in the second word it is 2.
            px[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(((p0 >> bit) & 1) | (((p1 >> bit) & 1) << 1));
        }
    }
    impl(win)->pointer = 2;
    if (!display_headless())
        sdl_video::set_pointer(impl(win)->sdl, 2, px.data(), static_cast<int>(width), static_cast<int>(height),
                               static_cast<int>(-xoff), static_cast<int>(-yoff));
}

void ClearPointer(Window* win)
{
    if (!win) return;
    impl(win)->pointer = 0;
    if (!display_headless()) sdl_video::set_pointer(impl(win)->sdl, 0, nullptr, 0, 0, 0, 0);
}

void SetWindowPointerA(Window* win, const TagItem* tags)
{
    if (!win) return;
    if (GetTagData(WA_BusyPointer, 0, tags)) {
        impl(win)->pointer = 1;
        if (!display_headless()) sdl_video::set_pointer(impl(win)->sdl, 1, nullptr, 0, 0, 0, 0);
    } else {
        ClearPointer(win);
    }
}

BOOL DoubleClick(ULONG s1, ULONG m1, ULONG s2, ULONG m2)
{
    // Compared in microseconds, in 64 bits so that the product cannot overflow. Clicks at 10 s
    // 900000 and 11 s 200000 are 300000 apart and count as double; more than 500000 apart, or a
    // second click earlier than the first, does not.
    const int64_t a = static_cast<int64_t>(s1) * 1000000 + m1, b = static_cast<int64_t>(s2) * 1000000 + m2;
    return b >= a && b - a <= 500000;
}

void CurrentTime(ULONG* seconds, ULONG* micros)
{
    // Accurate to the millisecond: 12345 ms gives 12 seconds and 345000 microseconds. Either
    // pointer may be null.
    const int64_t ms = clock_ms();
    if (seconds) *seconds = static_cast<ULONG>(ms / 1000);
    if (micros) *micros = static_cast<ULONG>(ms % 1000) * 1000;
}

void (*window_present_hook)(Window* win) = nullptr;

namespace {
// Running totals over all windows, in rows; to measure one redraw, take the difference of two
// readings.
present_counts counts;
} // namespace

present_counts window_present_counts() { return counts; }

void window_present(Window* win)
{
    if (!win) return;
    // Called before any test, so the hook also sees windows that have no display.
    if (window_present_hook) window_present_hook(win);
    win_impl* w = impl(win);
    // The code below reads the first plane as 32-bit pixels, which a bitmap of 8 bits or less does
    // not hold.
    if (!w->sdl || !w->bm || w->bm->Depth <= 8) return;
    // Only rows drawn since the last time can differ from what the display
    // shows: nothing drawn costs nothing. Inside that band the rows are
    // still compared, so that a redraw of the same pixels sends nothing.
    LONG top = 0, bottom = -1;
    // Asked for even when everything will be sent, so that rows drawn before this call are not
    // counted again at the next one.
    const bool drawn = bitmap_take_touched(w->bm, top, bottom);
    const bool all = w->show_all;
    if (!all && !drawn) return;
    w->show_all = false;
    const int width = w->bm->Width, rows = w->bm->Rows;
    const size_t row_words = static_cast<size_t>(width);
    const auto* pixels = reinterpret_cast<const uint32_t*>(w->bm->Planes[0]);
    const size_t pitch_words = static_cast<size_t>(w->bm->BytesPerRow) / 4;
    auto row = [&](int y) { return pixels + static_cast<size_t>(y) * pitch_words; };
    // The band of rows that differ from `shown_row`, searched from both
    // ends of the drawn band; false when they are all the same.
    auto changed = [&](int height, auto same, int& first, int& last) {
        // Say rows 10 to 50 were drawn but only 20 and 30 differ: `first` moves up to 20, `last`
        // down to 30, and 11 rows are sent. Equal rows between the two are sent along with them.
        first = static_cast<int>(std::max<LONG>(top, 0));
        last = static_cast<int>(std::min<LONG>(bottom, height - 1));
        while (first <= last && (++counts.compared, same(first))) first++;
        if (first > last) return false;
        while (last > first && (++counts.compared, same(last))) last--;
        return true;
    };
    // Where the display's surface holds XRGB words as the bitmap does, it is
    // itself the record of what was shown: rows are compared with it and
    // the changed ones copied straight into it.
    sdl_video::surface_pixels s;
    if (sdl_video::surface_of(w->sdl, s)) {
        // Emptied because the surface is now the record. Should the surface not be usable next
        // time, the wrong size of `shown` forces a full send.
        w->shown.clear();
        // The surface and the bitmap can differ in size while a resize is under way, so only the
        // part they share is compared and copied.
        const int cw = std::min(width, s.width), ch = std::min(rows, s.height);
        if (cw <= 0 || ch <= 0) return;
        const size_t bytes = static_cast<size_t>(cw) * 4;
        auto shown_row = [&](int y) { return s.pixels + static_cast<size_t>(y) * static_cast<size_t>(s.pitch / 4); };
        auto same = [&](int y) { return std::memcmp(row(y), shown_row(y), bytes) == 0; };
        int first = 0, last = ch - 1;
        if (!all && !changed(ch, same, first, last)) return;
        for (int y = first; y <= last; y++)
            std::memcpy(shown_row(y), row(y), bytes);
        counts.sent += static_cast<uint64_t>(last - first + 1);
        sdl_video::update_rows(w->sdl, first, last - first + 1);
        return;
    }
    int first = 0, last = rows - 1;
    // A copy of another size belongs to an earlier bitmap or was never filled; then all rows are
    // sent and the copy is built afresh.
    if (!all && w->shown.size() == row_words * static_cast<size_t>(rows)) {
        auto same = [&](int y) {
            return std::memcmp(row(y), w->shown.data() + static_cast<size_t>(y) * row_words, row_words * 4) == 0;
        };
        if (!changed(rows, same, first, last)) return;
    } else {
        w->shown.assign(row_words * static_cast<size_t>(rows), 0);
    }
    // Copying only the sent band is enough, since the rows outside it already match what the
    // display has.
    for (int y = first; y <= last; y++)
        std::memcpy(w->shown.data() + static_cast<size_t>(y) * row_words, row(y), row_words * 4);
    counts.sent += static_cast<uint64_t>(last - first + 1);
    sdl_video::present_rows(w->sdl, pixels, width, rows, w->bm->BytesPerRow, first, last - first + 1);
}

// What the display was last given, as width x height words without padding between rows. Empty
// when there is no SDL window or no record of the right size; parts the surface does not cover are
// 0.
std::vector<uint32_t> window_shown(const Window* win)
{
    std::vector<uint32_t> out;
    const win_impl* w = win ? impl(win) : nullptr;
    if (!w || !w->sdl) return out;
    const int width = win->Width, height = win->Height;
    sdl_video::surface_pixels s;
    if (sdl_video::surface_of(w->sdl, s)) {
        out.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        for (int y = 0; y < std::min(height, s.height); y++)
            std::memcpy(out.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                        s.pixels + static_cast<size_t>(y) * static_cast<size_t>(s.pitch / 4),
                        static_cast<size_t>(std::min(width, s.width)) * 4);
        return out;
    }
    if (w->shown.size() == static_cast<size_t>(width) * static_cast<size_t>(height)) out = w->shown;
    return out;
}

int window_pointer_kind(const Window* win) { return win ? impl(win)->pointer : 0; }
bool window_minimised(const Window* win) { return win && impl(win)->minimised; }

// Sets the mouse position before posting, as post() copies it into the message. A class the window
// did not ask for is dropped, but the position stays changed.
void window_post(Window* win, ULONG cls, UWORD code, UWORD qualifier, WORD x, WORD y)
{
    if (!win) return;
    win->MouseX = win->GZZMouseX = x;
    win->MouseY = win->GZZMouseY = y;
    post(impl(win), cls, code, qualifier);
}

// Takes the same path as an event from SDL, and so also works for a window without a display.
void window_inject(Window* win, const display_event& ev)
{
    if (win) translate(impl(win), ev);
}
