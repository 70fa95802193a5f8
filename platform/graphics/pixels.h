// Helpers shared by the drawing code: where a RastPort may draw (its clip
// rectangles in bitmap coordinates) and how a pen becomes a pixel.
#pragma once
#include "platform/graphics/gfx.h"

#include <vector>

namespace gfx_detail {

struct box {
    int x0, y0, x1, y1;   // inclusive
    bool empty() const { return x1 < x0 || y1 < y0; }
};

inline box intersect(box a, box b)
{
    return {a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
            a.y1 < b.y1 ? a.y1 : b.y1};
}

// The drawable area of a RastPort: disjoint rectangles in bitmap coordinates
// and the offset from the RastPort's coordinates to the bitmap's.
struct clip_list {
    int dx = 0, dy = 0;
    std::vector<box> boxes;
};
clip_list rastport_clip(const RastPort* rp);

inline bool truecolour(const BitMap* bm) { return bm->Depth > 8; }
inline uint32_t* row32(const BitMap* bm, int y)
{
    return reinterpret_cast<uint32_t*>(bm->Planes[0] + static_cast<size_t>(y) * bm->BytesPerRow);
}
inline UBYTE* row8(const BitMap* bm, int y) { return bm->Planes[0] + static_cast<size_t>(y) * bm->BytesPerRow; }

// The value a pen writes into the bitmap: the pen itself, or its colour.
inline uint32_t pen_value(const BitMap* bm, ULONG pen)
{
    return truecolour(bm) ? pen_rgb(bm->cmap, pen) : (pen & 0xFF);
}

// Fills a rectangle (bitmap coordinates, already clipped) with a value, or
// inverts it for COMPLEMENT.
void fill_box(BitMap* bm, box b, uint32_t value, bool complement);
// Nearest pen of a colour map to an RGB colour (palette bitmaps written with RGB).
UBYTE nearest_pen(const ColorMap* cm, uint32_t rgb);

} // namespace gfx_detail
