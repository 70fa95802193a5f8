// Shared pieces of the renderer's tests: the installed DejaVu faces, owning
// wrappers for fonts and strips, and reading one glyph back out of a strip.
#pragma once
#include "freetype_oracle.h"
#include "gui/ttf/ttf.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ttftest {

extern const char* const dejavu_regular;
extern const char* const dejavu_bold;

std::vector<uint8_t> load(const std::string& path);

struct font_closer {
    void operator()(ttf_font* f) const { ttf_close(f); }
};
struct strip_freer {
    void operator()(ttf_strip* s) const { ttf_free_bitmap(s); }
};
using font_ptr = std::unique_ptr<ttf_font, font_closer>;
using strip_ptr = std::unique_ptr<ttf_strip, strip_freer>;

font_ptr open(const std::vector<uint8_t>& file);
std::vector<uint16_t> latin1();

// A glyph as coverage 0..255 on a grid placed relative to the pen position
// on the baseline: pixel (x, y) with y growing downwards, y = 0 the first
// row below the baseline.
struct grid {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<int> v;
    int at(int x, int y) const;
};

// The slot's coverage (scaled from 0..64 to 0..255) from a strip made with
// coverage; `ascent_px` is the strip's ascent in pixels (baseline + 1).
grid from_strip(const ttf_strip& s, int slot, int ascent_px);
// The slot's one-bit pixels (0 or 255).
grid bits_from_strip(const ttf_strip& s, int slot, int ascent_px);
grid from_freetype(const ftref::image& img);

struct difference {
    double rel_l1;     // sum |a - b| / sum b
    int max_pixel;     // largest single-pixel difference, 0..255
    long ink_a, ink_b; // summed coverage
};
difference compare(const grid& a, const grid& b);

} // namespace ttftest
