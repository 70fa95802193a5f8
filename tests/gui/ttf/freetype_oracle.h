// FreeType as the independent renderer the tests compare with: unhinted,
// anti-aliased glyph images and the font's own metrics.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace ftref {

struct image {
    int left = 0, top = 0;   // bitmap_left, bitmap_top: pixels from the pen position, y up
    int width = 0, rows = 0;
    std::vector<uint8_t> gray;   // 0..255, rows x width
};

class face {
public:
    explicit face(const std::vector<uint8_t>& file);
    ~face();
    face(const face&) = delete;
    face& operator=(const face&) = delete;

    bool ok() const { return ok_; }
    unsigned char_index(uint32_t code) const;
    // Unhinted rendering at `size` pixels per em.
    image render(unsigned glyph, int size) const;
    // The glyph's advance width in font units, unscaled.
    int advance_units(unsigned glyph) const;
    int upem() const;
    int ascender() const;
    int descender() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
    bool ok_ = false;
};

} // namespace ftref
