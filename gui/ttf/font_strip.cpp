// Rendering one pixel size of a font into a strip: every character 32..255
// and the missing-character glyph, side by side, with the tables a bitmap
// font needs to place them.
#include "gui/ttf/font_bytes.h"
#include "gui/ttf/glyph_outline.h"
#include "gui/ttf/scan_convert.h"
#include "gui/ttf/ttf.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int min_size = 4, max_size = 96;
constexpr int max_glyph_width = 399;
// Taller strips come only from fonts whose ascent and descent are absurd
// for their em (more than ten em at the largest size); such a font is refused
// rather than made into a strip of hundreds of thousands of rows.
constexpr int max_height = 1024;
// A pixel with more coverage than this sets its bit in the one-bit strip.
constexpr int bit_threshold = 29;

struct glyph_image {
    int width = 0;   // 0: empty
    int left = 0;
    int advance = 0;
    std::vector<uint8_t> cov;   // width x height coverage counts
};

int advance_of(const ttf_font& font, int glyph, int size)
{
    font_bytes f{font.data, font.size};
    int index = std::min(glyph, font.num_hmetrics - 1);
    int64_t aw = f.u16(font.hmtx + 4 * int64_t(index));
    return int((aw * size + font.upem / 2) / font.upem);
}

// Draws one glyph; leaves the image empty when it has no ink, is too wide,
// or its buffers cannot be had.
void draw_glyph(const ttf_font& font, edge_list& edges, int glyph, int height, bool with_coverage, glyph_image& img)
{
    edges.e.clear();
    glyph_edges(font, edges, glyph);
    if (edges.e.empty())
        return;
    int32_t xmin = INT32_MAX, xmax = INT32_MIN;
    for (const ttf_edge& e : edges.e) {
        xmin = std::min({xmin, e.x0, e.x1});
        xmax = std::max({xmax, e.x0, e.x1});
    }
    int left = xmin >> 4;
    int width = ((xmax + 15) >> 4) - left;
    if (width < 1 || width > max_glyph_width)
        return;
    try {
        img.cov.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        img.cov.clear();
        return;
    }
    scan_convert(edges.e, left, width, height, img.cov.data());
    bool ink = std::any_of(img.cov.begin(), img.cov.end(),
                           [with_coverage](uint8_t c) { return with_coverage ? c > 0 : c > bit_threshold; });
    if (!ink) {
        img.cov.clear();
        return;
    }
    img.width = width;
    img.left = left;
}

int16_t clamp16(int64_t v)
{
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

} // namespace

ttf_strip* ttf_render2(const ttf_font* font, int size, const uint16_t map[256], int with_coverage)
{
    if (!font || !map)
        return nullptr;
    size = std::clamp(size, min_size, max_size);
    const int64_t upem = font->upem;
    const int64_t a = (int64_t(size) * font->ascent + upem / 2) / upem;
    const int64_t t = (upem + int64_t(size) * (int64_t(font->ascent) + font->descent) - 1) / upem;
    const int64_t height = a >= t ? a + 1 : t;
    if (height < 1 || height > max_height)
        return nullptr;
    const int rows = int(height);

    edge_list edges;
    edges.w = (int64_t(size) << 20) / upem;
    edges.y0 = int32_t(16 * a);

    std::vector<glyph_image> glyphs;
    try {
        glyphs.resize(ttf_slots);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The missing glyph first: characters without a code point advance like it.
    draw_glyph(*font, edges, 0, rows, with_coverage, glyphs[ttf_missing]);
    glyphs[ttf_missing].advance = advance_of(*font, 0, size);
    for (int slot = 0; slot < ttf_missing; slot++) {
        uint16_t code = map[32 + slot];
        glyph_image& img = glyphs[slot];
        if (code == 0) {
            img.advance = glyphs[ttf_missing].advance;
            continue;
        }
        int glyph = glyph_index(font, code == 0xA0 ? 0x20 : code);
        img.advance = advance_of(*font, glyph, size);
        draw_glyph(*font, edges, glyph, rows, with_coverage, img);
    }
    edges.e = {};

    int64_t total = 0;
    for (const glyph_image& g : glyphs)
        total += g.width;
    const int64_t modulo = std::max<int64_t>(2, 2 * ((total + 15) / 16));
    const size_t tables = sizeof(uint64_t) * ttf_slots + 2 * sizeof(int16_t) * ttf_slots;
    const size_t bits_size = size_t(rows) * size_t(modulo);
    const size_t cov_size = with_coverage ? 8 + size_t(rows) * size_t(total) : 0;
    auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(ttf_strip) + tables + bits_size + cov_size));
    if (!block)
        return nullptr;

    auto* s = reinterpret_cast<ttf_strip*>(block);
    uint8_t* p = block + sizeof(ttf_strip);
    s->loc = reinterpret_cast<uint64_t*>(p);
    s->space = reinterpret_cast<int16_t*>(p + sizeof(uint64_t) * ttf_slots);
    s->kern = s->space + ttf_slots;
    s->bits = p + tables;
    s->coverage = with_coverage ? s->bits + bits_size + 8 : nullptr;
    s->height = rows;
    s->baseline = int32_t(std::max<int64_t>(a - 1, 0));
    s->lo = 32;
    s->hi = 255;
    s->modulo = int32_t(modulo);
    s->cov_modulo = int32_t(total);
    int n_adv = glyphs['n' - 32].advance;
    s->nominal = n_adv > 0 ? n_adv : size / 2;
    int64_t line = (int64_t(size) * (int64_t(font->ascent) + font->descent + font->line_gap) + upem / 2) / upem;
    s->line_height = int32_t(std::clamp<int64_t>(line, rows, INT32_MAX));

    int64_t at = 0;
    for (int slot = 0; slot < ttf_slots; slot++) {
        const glyph_image& g = glyphs[slot];
        s->loc[slot] = uint64_t(at) << 16 | uint64_t(g.width);
        s->kern[slot] = g.width ? clamp16(g.left) : 0;
        s->space[slot] = clamp16(int64_t(g.advance) - s->kern[slot]);
        for (int r = 0; r < rows && g.width; r++) {
            const uint8_t* src = g.cov.data() + size_t(r) * size_t(g.width);
            uint8_t* row = s->bits + size_t(r) * size_t(modulo);
            for (int x = 0; x < g.width; x++) {
                if (src[x] > bit_threshold) {
                    int64_t bit = at + x;
                    row[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
                }
            }
            if (s->coverage)
                std::memcpy(s->coverage + size_t(r) * size_t(total) + size_t(at), src, size_t(g.width));
        }
        at += g.width;
    }
    return s;
}

ttf_strip* ttf_render(const ttf_font* font, int size, const uint16_t map[256])
{
    return ttf_render2(font, size, map, 0);
}

void ttf_free_bitmap(ttf_strip* strip)
{
    std::free(strip);
}

int32_t ttf_text_width(const ttf_strip* strip, const char* str, int32_t len)
{
    if (!strip || !str || len <= 0)
        return 0;
    int32_t w = 0;
    for (int32_t i = 0; i < len; i++) {
        int c = static_cast<unsigned char>(str[i]);
        int slot = c < strip->lo || c > strip->hi ? ttf_missing : c - strip->lo;
        w += strip->space[slot] + strip->kern[slot];
    }
    return w;
}
