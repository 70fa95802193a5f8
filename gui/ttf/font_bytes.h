// Bounds-checked big-endian reads from a font file or from one table or
// glyph inside it. A read that would leave the range gives 0, so damaged
// offsets never reach memory outside the data.
#pragma once
#include <cstdint>

struct font_bytes {
    const uint8_t* p;
    int64_t n;

    bool has(int64_t off, int64_t len) const { return off >= 0 && len >= 0 && off <= n && len <= n - off; }
    uint8_t u8(int64_t off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t u16(int64_t off) const { return has(off, 2) ? uint16_t(p[off] << 8 | p[off + 1]) : 0; }
    int16_t i16(int64_t off) const { return int16_t(u16(off)); }
    uint32_t u32(int64_t off) const
    {
        return has(off, 4) ? uint32_t(p[off]) << 24 | uint32_t(p[off + 1]) << 16 | uint32_t(p[off + 2]) << 8 | p[off + 3] : 0;
    }
};
