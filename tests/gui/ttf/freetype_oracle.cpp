/*
 * Gives each object its own FreeType library and a face opened from memory. The queries use that
 * face unchecked, so ok() must be true first; render() sets its own size, so calls may come in any
 * order.
 */
#include "freetype_oracle.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

namespace ftref {

struct face::impl {
    // FreeType reads this buffer in place, so it must outlive f.
    std::vector<uint8_t> file;
    FT_Library lib = nullptr;
    FT_Face f = nullptr;
};

face::face(const std::vector<uint8_t>& file) : p_(std::make_unique<impl>())
{
    p_->file = file;
    if (FT_Init_FreeType(&p_->lib))
        return;
    ok_ = FT_New_Memory_Face(p_->lib, p_->file.data(), FT_Long(p_->file.size()), 0, &p_->f) == 0;
}

face::~face()
{
    // The face goes before the library that owns it.
    if (p_->f)
        FT_Done_Face(p_->f);
    if (p_->lib)
        FT_Done_FreeType(p_->lib);
}

unsigned face::char_index(uint32_t code) const
{
    return FT_Get_Char_Index(p_->f, code);
}

image face::render(unsigned glyph, int size) const
{
    image out;
    FT_Set_Pixel_Sizes(p_->f, 0, FT_UInt(size));
    if (FT_Load_Glyph(p_->f, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER))
        return out;
    FT_GlyphSlot g = p_->f->glyph;
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.width = int(g->bitmap.width);
    out.rows = int(g->bitmap.rows);
    out.gray.resize(size_t(out.width) * size_t(out.rows));
    // Source rows lie pitch bytes apart, which may differ from width; the copy is packed.
    for (int r = 0; r < out.rows; r++)
        for (int c = 0; c < out.width; c++)
            out.gray[size_t(r * out.width + c)] = g->bitmap.buffer[r * g->bitmap.pitch + c];
    return out;
}

int face::advance_units(unsigned glyph) const
{
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE yields font units instead of 16.16 pixels.
    FT_Get_Advance(p_->f, glyph, FT_LOAD_NO_SCALE, &adv);
    return int(adv);
}

int face::upem() const
{
    return p_->f->units_per_EM;
}

int face::ascender() const
{
    return p_->f->ascender;
}

int face::descender() const
{
    return p_->f->descender;
}

} // namespace ftref
