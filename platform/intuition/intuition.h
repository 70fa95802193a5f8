// Windows and their input. A window on the desktop is an SDL window whose
// frame the window manager draws (so the border sizes are 0 and the window's
// size is its inner size); a window of a headless screen exists only in
// memory. Either way the window's RastPort draws into the window's own bitmap,
// which window_present() shows; input arrives as IntuiMessages on the
// window's UserPort, whose signal bit wakes the program's wait.
#pragma once
#include "platform/exec/ports.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/display_event.h"
#include "platform/intuition/screen.h"

#include <cstdint>
#include <vector>

// ---- IDCMP classes ----
constexpr ULONG IDCMP_SIZEVERIFY = 0x1;
constexpr ULONG IDCMP_NEWSIZE = 0x2;
constexpr ULONG IDCMP_REFRESHWINDOW = 0x4;
constexpr ULONG IDCMP_MOUSEBUTTONS = 0x8;
constexpr ULONG IDCMP_MOUSEMOVE = 0x10;
constexpr ULONG IDCMP_GADGETDOWN = 0x20;
constexpr ULONG IDCMP_GADGETUP = 0x40;
constexpr ULONG IDCMP_MENUPICK = 0x100;
constexpr ULONG IDCMP_CLOSEWINDOW = 0x200;
constexpr ULONG IDCMP_RAWKEY = 0x400;
constexpr ULONG IDCMP_ACTIVEWINDOW = 0x40000;
constexpr ULONG IDCMP_INACTIVEWINDOW = 0x80000;
constexpr ULONG IDCMP_VANILLAKEY = 0x200000;
constexpr ULONG IDCMP_INTUITICKS = 0x400000;
constexpr ULONG IDCMP_CHANGEWINDOW = 0x2000000;

// ---- mouse button codes ----
constexpr UWORD IECODE_UP_PREFIX = 0x80;
constexpr UWORD IECODE_LBUTTON = 0x68;
constexpr UWORD IECODE_RBUTTON = 0x69;
constexpr UWORD IECODE_MBUTTON = 0x6A;
constexpr UWORD SELECTDOWN = IECODE_LBUTTON;
constexpr UWORD SELECTUP = IECODE_LBUTTON | IECODE_UP_PREFIX;
constexpr UWORD MENUDOWN = IECODE_RBUTTON;
constexpr UWORD MENUUP = IECODE_RBUTTON | IECODE_UP_PREFIX;
constexpr UWORD MIDDLEDOWN = IECODE_MBUTTON;
constexpr UWORD MIDDLEUP = IECODE_MBUTTON | IECODE_UP_PREFIX;
// The wheel as NewMouse reports it: raw keys.
constexpr UWORD NM_WHEEL_UP = 0x7A;
constexpr UWORD NM_WHEEL_DOWN = 0x7B;
constexpr UWORD NM_WHEEL_LEFT = 0x7C;
constexpr UWORD NM_WHEEL_RIGHT = 0x7D;

// ---- window flags ----
constexpr ULONG WFLG_SIZEGADGET = 0x1;
constexpr ULONG WFLG_DRAGBAR = 0x2;
constexpr ULONG WFLG_DEPTHGADGET = 0x4;
constexpr ULONG WFLG_CLOSEGADGET = 0x8;
constexpr ULONG WFLG_SIZEBRIGHT = 0x10;
constexpr ULONG WFLG_SIZEBBOTTOM = 0x20;
constexpr ULONG WFLG_SMART_REFRESH = 0x0;
constexpr ULONG WFLG_SIMPLE_REFRESH = 0x40;
constexpr ULONG WFLG_BACKDROP = 0x100;
constexpr ULONG WFLG_REPORTMOUSE = 0x200;
constexpr ULONG WFLG_GIMMEZEROZERO = 0x400;
constexpr ULONG WFLG_BORDERLESS = 0x800;
constexpr ULONG WFLG_ACTIVATE = 0x1000;
constexpr ULONG WFLG_WINDOWACTIVE = 0x2000;
constexpr ULONG WFLG_RMBTRAP = 0x10000;
constexpr ULONG WFLG_NOCAREREFRESH = 0x20000;
constexpr ULONG WFLG_NEWLOOKMENUS = 0x200000;

// ---- OpenWindowTagList tags ----
constexpr Tag WA_Dummy = TAG_USER + 99;
constexpr Tag WA_Left = WA_Dummy + 0x01;
constexpr Tag WA_Top = WA_Dummy + 0x02;
constexpr Tag WA_Width = WA_Dummy + 0x03;
constexpr Tag WA_Height = WA_Dummy + 0x04;
constexpr Tag WA_IDCMP = WA_Dummy + 0x07;
constexpr Tag WA_Flags = WA_Dummy + 0x08;
constexpr Tag WA_Title = WA_Dummy + 0x0B;
constexpr Tag WA_ScreenTitle = WA_Dummy + 0x0C;
constexpr Tag WA_MinWidth = WA_Dummy + 0x0F;
constexpr Tag WA_MinHeight = WA_Dummy + 0x10;
constexpr Tag WA_MaxWidth = WA_Dummy + 0x11;
constexpr Tag WA_MaxHeight = WA_Dummy + 0x12;
constexpr Tag WA_InnerWidth = WA_Dummy + 0x13;
constexpr Tag WA_InnerHeight = WA_Dummy + 0x14;
constexpr Tag WA_PubScreenName = WA_Dummy + 0x15;
constexpr Tag WA_PubScreen = WA_Dummy + 0x16;
constexpr Tag WA_SizeGadget = WA_Dummy + 0x1E;
constexpr Tag WA_DragBar = WA_Dummy + 0x1F;
constexpr Tag WA_DepthGadget = WA_Dummy + 0x20;
constexpr Tag WA_CloseGadget = WA_Dummy + 0x21;
constexpr Tag WA_Backdrop = WA_Dummy + 0x22;
constexpr Tag WA_ReportMouse = WA_Dummy + 0x23;
constexpr Tag WA_NoCareRefresh = WA_Dummy + 0x24;
constexpr Tag WA_Borderless = WA_Dummy + 0x25;
constexpr Tag WA_Activate = WA_Dummy + 0x26;
constexpr Tag WA_RMBTrap = WA_Dummy + 0x27;
constexpr Tag WA_SimpleRefresh = WA_Dummy + 0x29;
constexpr Tag WA_SmartRefresh = WA_Dummy + 0x2A;
constexpr Tag WA_SizeBRight = WA_Dummy + 0x2B;
constexpr Tag WA_SizeBBottom = WA_Dummy + 0x2C;
constexpr Tag WA_AutoAdjust = WA_Dummy + 0x2D;
constexpr Tag WA_GimmeZeroZero = WA_Dummy + 0x2E;
constexpr Tag WA_NewLookMenus = WA_Dummy + 0x30;
constexpr Tag WA_Pointer = WA_Dummy + 0x34;
constexpr Tag WA_BusyPointer = WA_Dummy + 0x35;
// Of this platform: the window of a requester, framed but not the program's
// main window (it does not stand for the program when closed).
constexpr Tag WA_Requester = WA_Dummy + 0x70;

struct Window;

struct IntuiMessage {
    Message ExecMessage;
    ULONG Class = 0;
    UWORD Code = 0;
    UWORD Qualifier = 0;
    APTR IAddress = nullptr;
    WORD MouseX = 0, MouseY = 0;
    ULONG Seconds = 0, Micros = 0;
    Window* IDCMPWindow = nullptr;
};

struct Window {
    Window* NextWindow = nullptr;
    WORD LeftEdge = 0, TopEdge = 0;
    WORD Width = 0, Height = 0;
    WORD MouseY = 0, MouseX = 0;
    WORD MinWidth = 0, MinHeight = 0;
    UWORD MaxWidth = 0, MaxHeight = 0;
    ULONG Flags = 0;
    const char* Title = nullptr;
    Screen* WScreen = nullptr;
    RastPort* RPort = nullptr;
    BYTE BorderLeft = 0, BorderTop = 0, BorderRight = 0, BorderBottom = 0;
    MsgPort* UserPort = nullptr;
    ULONG IDCMPFlags = 0;
    const char* ScreenTitle = nullptr;
    WORD GZZMouseX = 0, GZZMouseY = 0;
    WORD GZZWidth = 0, GZZHeight = 0;
    APTR UserData = nullptr;
    Layer* WLayer = nullptr;
};

// What Intuition knows of the display, valid between LockIBase and
// UnlockIBase. While locked, the front screen's RastPort reads as the
// picture the program's windows make on it.
struct IntuitionBase {
    Window* ActiveWindow = nullptr;
    Screen* ActiveScreen = nullptr;
    Screen* FirstScreen = nullptr;
};
extern struct IntuitionBase* IntuitionBase;
ULONG LockIBase(ULONG dontknow);
void UnlockIBase(ULONG lock);

Window* OpenWindowTagList(const void* new_window, const TagItem* tags);
void CloseWindow(Window* win);
void SetWindowTitles(Window* win, const char* window_title, const char* screen_title);
void WindowToFront(Window* win);
void ActivateWindow(Window* win);
void ChangeWindowBox(Window* win, LONG left, LONG top, LONG width, LONG height);
BOOL WindowLimits(Window* win, LONG min_w, LONG min_h, ULONG max_w, ULONG max_h);
BOOL ModifyIDCMP(Window* win, ULONG flags);
// Refresh after damage: the window's bitmap holds everything, so these only
// bracket the redraw.
void BeginRefresh(Window* win);
void EndRefresh(Window* win, BOOL complete);

// A sprite image: a header of two words, then two words (plane 0, plane 1)
// per row, the most significant bit leftmost; colours 1-3 are the pointer's
// red, black and light colours. (xoff, yoff) is the hot spot's offset.
void SetPointer(Window* win, const UWORD* sprite, LONG height, LONG width, LONG xoff, LONG yoff);
void ClearPointer(Window* win);
// WA_BusyPointer TRUE/FALSE; WA_Pointer NULL restores the normal pointer.
void SetWindowPointerA(Window* win, const TagItem* tags);

// Double click: both times (seconds, microseconds) within the interval.
BOOL DoubleClick(ULONG s1, ULONG m1, ULONG s2, ULONG m2);
void CurrentTime(ULONG* seconds, ULONG* micros);

// ---- of this platform ----

// Shows what the window's bitmap holds (once per main-loop pass and after a
// finished drawing pass). Does nothing headless.
void window_present(Window* win);
// Tests: called with the window at every window_present, headless too.
extern void (*window_present_hook)(Window* win);
// Tests and benchmarks: rows of windows' bitmaps compared with what the
// display shows, and rows sent to the display, since the start.
struct present_counts {
    uint64_t compared = 0;
    uint64_t sent = 0;
};
present_counts window_present_counts();
// Tests: what the display shows of the window, XRGB words row by row
// (Width x Height); empty headless.
std::vector<uint32_t> window_shown(const Window* win);
// Collects the display's pending events into the windows' ports (GetMsg on
// a window's port does this first).
void display_pump();
// The pointer shape last set, for tests: 0 normal, 1 busy, 2 sprite.
int window_pointer_kind(const Window* win);
// Typed text arrives as VANILLAKEY bytes converted by charset_from_utf8
// (platform/amiga/charset.h), the conversion the program installs.
// The minimised state (an iconified program keeps its SDL window minimised).
bool window_minimised(const Window* win);

// Tests: puts a message on the window's port as the display would.
void window_post(Window* win, ULONG cls, UWORD code, UWORD qualifier, WORD x, WORD y);

// Tests: the display's events (platform/intuition/display_event.h) fed
// through the same translation as real ones.
void window_inject(Window* win, const display_event& ev);
