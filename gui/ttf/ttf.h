// A small TrueType renderer: turns a font file held in memory into a font
// strip for one pixel size. Characters 32..255 of an 8-bit charset are drawn
// once, side by side, into one one-bit bitmap laid out like the strip of an
// Amiga bitmap font (with its location, spacing and kerning tables), and on
// request into a parallel strip of 8-bit coverage values for anti-aliased
// text. Reads the tables head, hhea, maxp, cmap (format 4), loca, glyf and
// hmtx; simple and composite glyphs with quadratic outlines, no hinting, no
// kerning table. A damaged file makes only the glyphs it touches empty.
#pragma once
#include <cstdint>

// An opened font: offsets of its tables inside the caller's file data.
struct ttf_font {
    const uint8_t* data;   // the file, owned by the caller
    int64_t size;
    int64_t glyf, loca, hmtx;   // table offsets, negative when missing
    int64_t cmap;               // the chosen format-4 subtable
    int32_t upem;               // unitsPerEm
    int32_t ascent;             // hhea ascender
    int32_t descent;            // minus hhea descender (positive below the baseline)
    int32_t line_gap;
    int32_t num_hmetrics;
    int32_t num_glyphs;
    int32_t long_loca;          // non-zero: 32-bit loca entries
};

// Glyph slots 0..223 are the characters 32..255; slot 224 is the font's
// missing-character glyph, used for bytes outside lo..hi.
constexpr int ttf_slots = 225;
constexpr int ttf_missing = 224;

// One block of memory, freed whole with ttf_free_bitmap. The tables lie right
// after this header: loc, space, kern, the one-bit strip and, 8 bytes after
// its end, the coverage strip.
struct ttf_strip {
    int32_t height;      // rows of the strip
    int32_t baseline;    // row of the baseline
    int32_t lo, hi;      // 32 and 255
    int32_t modulo;      // bytes per row of the one-bit strip (whole 16-bit words)
    uint8_t* bits;       // height x modulo bytes, most significant bit leftmost
    uint64_t* loc;       // per slot: bit offset << 16 | width in pixels
    int16_t* space;      // per slot: advance minus kern
    int16_t* kern;       // per slot: left edge of the bitmap from the pen position
    int32_t nominal;     // advance of 'n', or half the size
    uint8_t* coverage;   // one byte per pixel (0..64), or NULL
    int32_t cov_modulo;  // total width of all glyphs: bytes per coverage row
    int32_t line_height;
};

// Checks and indexes a font file in memory (the data must outlive the
// handle); NULL without the tables needed, without a usable character map, or
// with unitsPerEm below 16.
ttf_font* ttf_open(const void* data, int64_t size);
void ttf_close(ttf_font* font);

// Renders characters 32..255 through `map` (the code point for each byte, 0
// for none) at `size` pixels, clamped to 4..96; with_coverage non-zero adds
// the coverage strip. NULL when the strip cannot be made.
ttf_strip* ttf_render2(const ttf_font* font, int size, const uint16_t map[256], int with_coverage);
ttf_strip* ttf_render(const ttf_font* font, int size, const uint16_t map[256]);
void ttf_free_bitmap(ttf_strip* strip);

// Width in pixels of len bytes drawn with the strip: space + kern of each
// byte's glyph; 0 for len <= 0.
int32_t ttf_text_width(const ttf_strip* strip, const char* str, int32_t len);

// Character maps for ISO 8859-1 and ISO 8859-2 bytes.
void ttf_map_latin1(uint16_t map[256]);
void ttf_map_latin2(uint16_t map[256]);

// The font's glyph for a Unicode code point (0: the missing glyph).
uint16_t glyph_index(const ttf_font* font, uint32_t code);
