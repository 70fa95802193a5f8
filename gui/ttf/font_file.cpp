// Opening a font file: the table directory, the header fields the renderer
// needs, the choice of the character map and the lookup of a glyph in it.
#include "gui/ttf/font_bytes.h"
#include "gui/ttf/ttf.h"

#include <cstdlib>
#include <cstring>

namespace {

// Offset of the table `tag` in the file, or -1 when the directory does not
// list it or its offset lies past the end of the file.
int64_t tab(const font_bytes& f, const char* tag)
{
    if (f.n < 12)
        return -1;
    int count = f.u16(4);
    if (count == 0 || f.n < 28)
        return -1;
    for (int i = 0; i < count; i++) {
        int64_t rec = 12 + int64_t(i) * 16;
        if (!f.has(rec, 16))
            break;
        if (std::memcmp(f.p + rec, tag, 4) == 0) {
            int64_t off = f.u32(rec + 8);
            return off < f.n ? off : -1;
        }
    }
    return -1;
}

} // namespace

ttf_font* ttf_open(const void* data, int64_t size)
{
    if (!data || size <= 0)
        return nullptr;
    font_bytes f{static_cast<const uint8_t*>(data), size};
    int64_t head = tab(f, "head"), hhea = tab(f, "hhea"), maxp = tab(f, "maxp"), cmap = tab(f, "cmap");
    if (head < 0 || hhea < 0 || maxp < 0 || cmap < 0)
        return nullptr;

    auto* font = static_cast<ttf_font*>(std::calloc(1, sizeof(ttf_font)));
    if (!font)
        return nullptr;
    font->data = f.p;
    font->size = size;
    font->upem = f.u16(head + 18);
    font->long_loca = f.i16(head + 50) != 0;
    font->ascent = f.i16(hhea + 4);
    font->descent = -int32_t(f.i16(hhea + 6));
    font->line_gap = f.i16(hhea + 8);
    font->num_hmetrics = f.u16(hhea + 34);
    font->num_glyphs = f.u16(maxp + 4);
    font->glyf = tab(f, "glyf");
    font->loca = tab(f, "loca");
    font->hmtx = tab(f, "hmtx");

    // The first format-4 subtable of a Unicode or Windows encoding record.
    font->cmap = -1;
    int records = f.u16(cmap + 2);
    for (int i = 0; i < records; i++) {
        int64_t rec = cmap + 4 + int64_t(i) * 8;
        if (!f.has(rec, 8))
            break;
        int platform = f.u16(rec);
        int64_t sub = cmap + f.u32(rec + 4);
        if (sub > size - 15)
            continue;
        if (f.u16(sub) == 4 && (platform == 3 || platform == 0)) {
            font->cmap = sub;
            break;
        }
    }
    if (font->cmap < 0 || font->loca < 0 || font->glyf < 0 || font->hmtx < 0 || font->num_hmetrics == 0 ||
        font->upem < 16) {
        std::free(font);
        return nullptr;
    }
    return font;
}

void ttf_close(ttf_font* font)
{
    std::free(font);
}

uint16_t glyph_index(const ttf_font* font, uint32_t code)
{
    if (!font || font->cmap < 0)
        return 0;
    font_bytes f{font->data, font->size};
    int64_t sub = font->cmap;
    int seg_x2 = f.u16(sub + 6);
    int64_t ends = sub + 14, starts = ends + seg_x2 + 2, deltas = starts + seg_x2, ranges = deltas + seg_x2;
    for (int i = 0; i < seg_x2 / 2; i++) {
        // A segment is whole only when its last array (idRangeOffset) is in the file.
        int64_t range_at = ranges + 2 * int64_t(i);
        if (!f.has(range_at, 2))
            return 0;
        uint32_t end = f.u16(ends + 2 * i);
        if (end < code)
            continue;
        uint32_t start = f.u16(starts + 2 * i);
        if (start > code)
            return 0;
        uint16_t delta = f.u16(deltas + 2 * i);
        uint16_t range = f.u16(range_at);
        if (range == 0)
            return uint16_t(code + delta);
        uint16_t entry = f.u16(range_at + range + 2 * int64_t(code - start));
        return entry ? uint16_t(entry + delta) : 0;
    }
    return 0;
}
