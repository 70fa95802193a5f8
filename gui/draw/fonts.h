// The GUI's three fonts (normal, small, big): bitmap fonts of the system
// chosen by FONT and FONTSIZE, or TrueType fonts the program renders itself
// and wraps as ordinary TextFonts so that Text, TextLength and soft styles
// work on them unchanged.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/gfx.h"

struct ttf_font;
struct ttf_strip;

// The three fonts with their measures, and the TrueType fonts behind them.
struct font_state {
    TextFont* f_norm = nullptr;
    TextFont* f_small = nullptr;
    TextFont* f_big = nullptr;
    TextFont* f_scr = nullptr;        // the screen's font: the last fallback, never closed here
    int32_t fh = 0, fb = 0;           // height and baseline of f_norm
    int32_t sh = 0, sb = 0;           // ... of f_small
    int32_t bh = 0, bb = 0;           // ... of f_big

    int32_t tt_on = 0;                // 1 while the three fonts are TrueType fonts
    int32_t tt_aa = 0;                // 1 when TrueType text is drawn anti-aliased
    std::vector<uint8_t> tt_data[2];  // the regular and bold font files
    ttf_font* tt_face[2] = {};
    TextFont* tt_f[3][2] = {};        // normal, small, big; regular and bold
    char tt_err[160] = "";            // the last TrueType error for the user, "" when none
    uint16_t map[256] = {};           // code point drawn for each byte of the charset
};
extern font_state fonts;
extern const char tt_name[];       // node name of every TrueType TextFont

// A bitmap font of exactly that height (or what the disk fonts offer), NULL
// when there is none.
TextFont* open_font(const char* name, int32_t size);
// Opens the three fonts by the settings and sets fh .. bb.
void fonts_open();
// Closes them; f_norm, f_small, f_big become NULL.
void fonts_close();

// Loads and renders the TrueType fonts at the three sizes; 1 ok, 0 failed.
int32_t tt_open(int32_t normal, int32_t small, int32_t big);
// Reads a whole font file (1 .. 4,194,303 bytes): a name without ':' from
// PROGDIR:Fonts/, then PROGDIR:, then the Fonts/ folder beside the program
// file (where the build lays them, also when ZELTRANI_ROOT moves PROGDIR:
// elsewhere); empty when it cannot be read.
std::vector<uint8_t> tt_load(const char* name);
// After the log is opened at start-up: logs again why the TrueType fonts the
// settings ask for are not in use (tt_err tells the user).
void fonts_report();
// Frees every TrueType font, face and file; tt_on = 0.
void tt_free();
// The TrueType file an .otag file names: the first NUL-terminated string of
// at most 251 printable characters that ends in ".ttf" (any case); "" when
// there is none.
std::string otag_ttf_name(std::span<const uint8_t> otag);
// The font strip behind one of the program's TrueType TextFonts, else NULL.
const ttf_strip* tt_strip(const TextFont* font);
