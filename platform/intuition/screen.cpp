// The public screen: made on the first lock, kept while locked, and backed by
// the desktop or by a headless stand-in.
#include "platform/intuition/screen.h"
#include "platform/intuition/sdl_video.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

struct public_screen {
    Screen screen;
    ColorMap cmap;
    TextAttr font{"topaz.font", 8, 0, 0};
    int locks = 0;
};

std::unique_ptr<public_screen> current;
bool headless = false;
headless_screen_options headless_options;
std::string last_error;

// A DrawInfo and the pens it points to, freed together.
struct owned_dri {
    DrawInfo dri;
    UWORD pens[NUMDRIPENS + 1] = {0, 1, 1, 2, 1, 3, 1, 0, 2, 1, 2, 1, 0xFFFF};
};

// The Workbench's first four colours: grey, black, white, blue.
constexpr ULONG system_colours[4] = {0x959595, 0x000000, 0xFFFFFF, 0x3B67A2};

std::unique_ptr<public_screen> make_screen()
{
    int w = headless_options.width, h = headless_options.height, depth = 24;
    if (headless) {
        depth = headless_options.depth > 8 ? 24 : 8;
    } else {
        if (!sdl_video::start(last_error)) return nullptr;
        int x0, y0;
        sdl_video::desktop_bounds(x0, y0, w, h);
    }
    auto ps = std::make_unique<public_screen>();
    ColorMap& cm = ps->cmap;
    for (int p = 0; p < 4; ++p) {
        cm.rgb[p] = system_colours[p];
        cm.state[p] = (headless && !headless_options.share_system_pens) ? pen_exclusive : pen_shared;
        cm.users[p] = 1;
    }
    if (headless && depth == 8) {
        // Pens 4 and up: the first `free_pens` are free, the rest held by others.
        for (int p = 4; p < 256; ++p) {
            cm.state[p] = (p - 4 < headless_options.free_pens) ? pen_free : pen_exclusive;
            cm.rgb[p] = p < 8 ? 0x808080 : 0;
        }
    }
    Screen& s = ps->screen;
    s.Width = static_cast<WORD>(w);
    s.Height = static_cast<WORD>(h);
    s.Title = s.DefaultTitle = "Workbench Screen";
    s.BarHeight = 0;   // the desktop's own panels are outside the usable bounds
    s.Font = &ps->font;
    s.ViewPort.ColorMap = &cm;
    InitRastPort(&s.RastPort);
    // The screen's bitmap only lends its layout and colours to its friends.
    s.BitMap = AllocBitMap(1, 1, static_cast<ULONG>(depth), BMF_CLEAR, nullptr);
    if (!s.BitMap) return nullptr;
    s.BitMap->cmap = &cm;
    s.RastPort.BitMap = s.BitMap;
    return ps;
}

} // namespace

Screen* LockPubScreen(const char* name)
{
    if (name && *name && std::strcmp(name, "Workbench") != 0) return nullptr;
    if (!current) {
        last_error.clear();
        current = make_screen();
        if (!current) return nullptr;
    }
    ++current->locks;
    return &current->screen;
}

void UnlockPubScreen(const char*, Screen* screen)
{
    if (!current || !screen || screen != &current->screen) return;
    if (--current->locks <= 0) {
        FreeBitMap(current->screen.BitMap);
        current.reset();
    }
}

DrawInfo* GetScreenDrawInfo(Screen* screen)
{
    if (!screen) return nullptr;
    auto o = std::make_unique<owned_dri>();
    o->dri.dri_Pens = o->pens;
    o->dri.dri_Depth = static_cast<UWORD>(GetBitMapAttr(screen->BitMap, BMA_DEPTH));
    o->dri.dri_Font = nullptr;
    return &o.release()->dri;
}

void FreeScreenDrawInfo(Screen*, DrawInfo* dri)
{
    std::unique_ptr<owned_dri> gone(reinterpret_cast<owned_dri*>(dri));
}

void ScreenToFront(Screen*) {}

void DisplayBeep(Screen*)
{
    if (!headless) sdl_video::beep();
}

void display_use_headless(const headless_screen_options& options)
{
    headless = true;
    headless_options = options;
}

void display_use_desktop() { headless = false; }
bool display_headless() { return headless; }
const char* display_error() { return last_error.c_str(); }
