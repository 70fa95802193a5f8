// Screens: the public screen the window opens on. On the desktop (SDL) it is
// the display: its size is the display's bounds, its depth 24. For tests a
// headless screen stands in, true-colour or with an 8-bit palette whose pens
// are shared out through its colour map.
#pragma once
#include "platform/graphics/gfx.h"

struct Screen {
    WORD LeftEdge = 0, TopEdge = 0;
    WORD Width = 0, Height = 0;
    const char* Title = nullptr;
    const char* DefaultTitle = nullptr;
    BYTE BarHeight = 0;
    BYTE WBorTop = 0, WBorLeft = 0, WBorRight = 0, WBorBottom = 0;
    const TextAttr* Font = nullptr;
    struct ViewPort ViewPort;
    struct RastPort RastPort;
    struct BitMap* BitMap = nullptr;   // friend of every bitmap made for it
};

// Pens of DrawInfo.
enum : int {
    DETAILPEN = 0, BLOCKPEN, TEXTPEN, SHINEPEN, SHADOWPEN, FILLPEN, FILLTEXTPEN, BACKGROUNDPEN,
    HIGHLIGHTTEXTPEN, BARDETAILPEN, BARBLOCKPEN, BARTRIMPEN, NUMDRIPENS
};

struct DrawInfo {
    UWORD dri_Version = 2;
    UWORD dri_NumPens = NUMDRIPENS;
    UWORD* dri_Pens = nullptr;
    TextFont* dri_Font = nullptr;
    UWORD dri_Depth = 0;
};

// The named public screen, or the default one for NULL or "Workbench"; NULL
// when there is no display. Every lock is undone with UnlockPubScreen.
Screen* LockPubScreen(const char* name);
void UnlockPubScreen(const char* name, Screen* screen);
DrawInfo* GetScreenDrawInfo(Screen* screen);
void FreeScreenDrawInfo(Screen* screen, DrawInfo* dri);
void ScreenToFront(Screen* screen);
// Flashes or beeps; here: the desktop's bell where there is one.
void DisplayBeep(Screen* screen);

// ---- the display behind the screens ----

struct headless_screen_options {
    int width = 1024, height = 768;
    int depth = 24;             // 24: true colour; 8: palette
    int free_pens = 240;        // palette: pens left free for ObtainBestPenA
    bool share_system_pens = true;  // pens 0-3 may be shared
};

// Tests: every later LockPubScreen gets a headless screen with these options
// (no screen may be locked while this is called). display_use_desktop()
// returns to the real display.
void display_use_headless(const headless_screen_options& options);
void display_use_desktop();
bool display_headless();
// Lets go of the desktop (at the end, after every window is closed).
void display_close();
// Why the last LockPubScreen found no display ("" when it did).
const char* display_error();
