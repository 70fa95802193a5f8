// Scan conversion of a glyph's edges with the non-zero winding rule: four
// sub-scanlines per pixel row and 16 horizontal steps per pixel, so each
// pixel collects a coverage count of 0..64. Integer arithmetic only.
#pragma once
#include "gui/ttf/glyph_outline.h"

#include <cstdint>
#include <vector>

// Fills `cov` (width x height bytes, row after row) with the coverage count
// of each pixel of the glyph box whose left column is pixel `left`. Edges are
// in 1/16 pixel with y = 0 at the top of row 0. The work is bounded: a glyph
// whose edges would cross the sub-scanlines unreasonably often keeps only
// the rows done by then.
void scan_convert(const std::vector<ttf_edge>& edges, int left, int width, int height, uint8_t* cov);
