// Builds small TrueType files in memory for the renderer's tests: simple
// glyphs from point lists, composite glyphs from component records, raw glyph
// bytes for damaged data, and switches for the tables and fields that the
// tests break on purpose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fontkit {

struct pt {
    int x, y;
    bool on = true;
};

struct component {
    int glyph;
    int dx = 0, dy = 0;
    bool words = true;               // ARG_1_AND_2_ARE_WORDS
    bool xy = true;                  // ARGS_ARE_XY_VALUES
    std::vector<int> scale;          // 1 value (bit 3), 2 (bit 6) or 4 (bit 7), 2.14
};

struct glyph {
    std::vector<std::vector<pt>> contours;   // a simple glyph
    std::vector<component> parts;            // a composite glyph when not empty
    std::vector<uint8_t> raw;                // the glyph's bytes exactly, when not empty
    int advance = 500;
};

struct spec {
    int upem = 1000;
    int ascent = 800, descent = 200, line_gap = 0;
    std::vector<glyph> glyphs;                          // glyph 0 is the missing glyph
    std::vector<std::pair<uint16_t, uint16_t>> cmap;    // code point -> glyph
    int cmap_platform = 3, cmap_encoding = 1;
    int cmap_format = 4;                                // 4 or 12
    int num_hmetrics = -1;                              // -1: one per glyph
    int num_glyphs = -1;                                // -1: the real count
    bool long_loca = true;
    std::vector<std::string> omit;                      // tables left out
};

std::vector<uint8_t> build(const spec& s);

// A closed rectangle (clockwise in font units, y up) from (x0, y0) to (x1, y1).
std::vector<pt> rect(int x0, int y0, int x1, int y1);

// Byte offset of a table in a built file (or -1).
int64_t table_offset(const std::vector<uint8_t>& font, const char* tag);

} // namespace fontkit
