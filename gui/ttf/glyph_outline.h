// A glyph's outline as straight edges in device space: 1/16 pixel, y
// downwards from the top of the strip. Curves are flattened into at most 16
// pieces; composite glyphs are expanded at most four levels deep.
#pragma once
#include "gui/ttf/ttf.h"

#include <cstdint>
#include <vector>

struct ttf_edge {
    int32_t x0, y0, x1, y1;
};

struct edge_list {
    std::vector<ttf_edge> e;
    int64_t w = 0;    // size * 2^20 / unitsPerEm: font units * w >> 16 = 1/16 pixels
    int32_t y0 = 0;   // the baseline in 1/16 pixels from the top
};

// Appends the edges of `glyph`; malformed data leaves the glyph (or the part
// of it that is damaged) out. Work per glyph is bounded, so hostile
// composites and huge outlines end in bounded time.
void glyph_edges(const ttf_font& font, edge_list& edges, int glyph);

// One straight edge (horizontal ones are not kept) and one quadratic segment.
void add_edge(edge_list& edges, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void add_quad(edge_list& edges, int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1);
