/*
 * Brings glyphs from the renderer's strips and from FreeType onto one scale, 0..255 per pixel
 * relative to the baseline, so that they can be compared pixel by pixel. A test opens a font's
 * bytes, renders a strip, takes one slot out of it as a grid and hands it to compare together with
 * a reference grid.
 */
#include "ttf_testing.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ttftest {

const char* const dejavu_regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::vector<uint8_t> load(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

font_ptr open(const std::vector<uint8_t>& file)
{
    return font_ptr(ttf_open(file.data(), int64_t(file.size())));
}

std::vector<uint16_t> latin1()
{
    std::vector<uint16_t> m(256);
    ttf_map_latin1(m.data());
    return m;
}

int grid::at(int x, int y) const
{
    // Reading outside the box gives 0, which lets compare walk the union of two boxes of different
    // size.
    if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h)
        return 0;
    return v[size_t((y - y0) * w + (x - x0))];
}

grid from_strip(const ttf_strip& s, int slot, int ascent_px)
{
    grid g;
    // loc packs the slot's first column in the high 16 bits and its width in the low 16.
    int64_t off = int64_t(s.loc[slot] >> 16);
    g.w = int(s.loc[slot] & 0xFFFF);
    g.h = s.height;
    g.x0 = s.kern[slot];
    g.y0 = -ascent_px;
    g.v.resize(size_t(g.w * g.h));
    for (int r = 0; r < g.h; r++)
        for (int c = 0; c < g.w; c++)
            g.v[size_t(r * g.w + c)] = s.coverage[size_t(r) * size_t(s.cov_modulo) + size_t(off + c)] * 255 / 64;
    return g;
}

grid bits_from_strip(const ttf_strip& s, int slot, int ascent_px)
{
    grid g;
    int64_t off = int64_t(s.loc[slot] >> 16);
    g.w = int(s.loc[slot] & 0xFFFF);
    g.h = s.height;
    g.x0 = s.kern[slot];
    g.y0 = -ascent_px;
    g.v.resize(size_t(g.w * g.h));
    for (int r = 0; r < g.h; r++)
        for (int c = 0; c < g.w; c++) {
            // Pixels run from the high bit down: column 10 is byte 1, mask 0x20.
            int64_t bit = off + c;
            bool on = s.bits[size_t(r) * size_t(s.modulo) + size_t(bit >> 3)] & (0x80 >> (bit & 7));
            g.v[size_t(r * g.w + c)] = on ? 255 : 0;
        }
    return g;
}

grid from_freetype(const ftref::image& img)
{
    grid g;
    g.x0 = img.left;
    // FreeType counts top upwards from the baseline, the grid downwards.
    g.y0 = -img.top;
    g.w = img.width;
    g.h = img.rows;
    g.v.assign(img.gray.begin(), img.gray.end());
    return g;
}

difference compare(const grid& a, const grid& b)
{
    int x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0);
    int x1 = std::max(a.x0 + a.w, b.x0 + b.w), y1 = std::max(a.y0 + a.h, b.y0 + b.h);
    long diff = 0, ink_a = 0, ink_b = 0;
    int worst = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int va = a.at(x, y), vb = b.at(x, y);
            diff += std::abs(va - vb);
            ink_a += va;
            ink_b += vb;
            worst = std::max(worst, std::abs(va - vb));
        }
    // With a blank reference there is nothing to divide by: the result is 0 if both are blank,
    // otherwise 1.
    return {ink_b ? double(diff) / double(ink_b) : (diff ? 1.0 : 0.0), worst, ink_a, ink_b};
}

} // namespace ttftest
