// The TrueType renderer on arbitrary font files: opening must refuse or
// index the file, and every strip made from it must be whole and consistent
// (glyphs side by side, widths within limits, the one-bit strip agreeing with
// the coverage), without reading outside the data.
#include "gui/ttf/ttf.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace {

void check(const ttf_strip* s, bool with_coverage)
{
    if (!s)
        return;
    if (s->height < 1 || s->lo != 32 || s->hi != 255 || s->modulo < 2 || (s->modulo & 1))
        std::abort();
    int64_t at = 0;
    for (int i = 0; i < ttf_slots; i++) {
        int64_t w = int64_t(s->loc[i] & 0xFFFF);
        if (int64_t(s->loc[i] >> 16) != at || w > 399 || (w == 0 && s->kern[i] != 0))
            std::abort();
        at += w;
    }
    if (at != s->cov_modulo || at > int64_t(s->modulo) * 8 || s->line_height < s->height)
        std::abort();
    if (with_coverage != (s->coverage != nullptr))
        std::abort();
    for (int r = 0; r < s->height && s->coverage; r++)
        for (int64_t x = 0; x < at; x++) {
            uint8_t c = s->coverage[size_t(r) * size_t(at) + size_t(x)];
            bool bit = s->bits[size_t(r) * size_t(s->modulo) + size_t(x >> 3)] & (0x80 >> (x & 7));
            if (c > 64 || bit != (c > 29))
                std::abort();
        }
    ttf_text_width(s, "Zeltrani \x01\xa0\xff", 12);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ttf_font* font = ttf_open(data, int64_t(size));
    if (!font)
        return 0;
    for (uint32_t code : {0u, 0x20u, 0x41u, 0xE9u, 0x105u, 0xFFFFu})
        glyph_index(font, code);
    uint16_t map[256];
    ttf_map_latin2(map);
    ttf_strip* s = ttf_render2(font, 9, map, 1);
    check(s, true);
    ttf_free_bitmap(s);
    ttf_map_latin1(map);
    s = ttf_render(font, 16, map);
    check(s, false);
    ttf_free_bitmap(s);
    ttf_close(font);
    return 0;
}
