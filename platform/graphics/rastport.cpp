// RastPorts: pens, draw mode, the pen position, filled rectangles, single
// pixels and lines, each clipped to what the RastPort may draw.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"

#include <cstdlib>

using gfx_detail::box;

namespace gfx_detail {

// Does no clipping of its own: b must lie inside the bitmap, since the pixels are written straight
// through row32 or row8.
void fill_box(BitMap* bm, box b, uint32_t value, bool complement)
{
    if (b.empty()) return;
    bitmap_touch(bm, b.y0, b.y1);
    for (int y = b.y0; y <= b.y1; ++y) {
        if (truecolour(bm)) {
            uint32_t* row = row32(bm, y);
            // COMPLEMENT flips the 24 colour bits, keeps the top byte and ignores value:
            // 0x00FF8000 becomes 0x00007FFF, and a second pass restores it.
            for (int x = b.x0; x <= b.x1; ++x) row[x] = complement ? (row[x] ^ 0xFFFFFF) : value;
        } else {
            UBYTE* row = row8(bm, y);
            for (int x = b.x0; x <= b.x1; ++x) row[x] = complement ? static_cast<UBYTE>(~row[x]) : static_cast<UBYTE>(value);
        }
    }
}

} // namespace gfx_detail

namespace {

// The pen a fill or a dot is drawn with: the A pen, or the B pen in inverse video.
ULONG draw_pen(const RastPort* rp)
{
    return (rp->DrawMode & INVERSVID) ? rp->BgPen : rp->FgPen;
}

void fill(RastPort* rp, box want)
{
    if (!rp || want.empty()) return;
    auto clip = gfx_detail::rastport_clip(rp);
    box b{want.x0 + clip.dx, want.y0 + clip.dy, want.x1 + clip.dx, want.y1 + clip.dy};
    const bool complement = (rp->DrawMode & COMPLEMENT) != 0;
    const uint32_t value = gfx_detail::pen_value(rp->BitMap, draw_pen(rp));
    // The clip boxes are disjoint, so a pixel is handled at most once; under COMPLEMENT an overlap
    // would be inverted twice and look untouched.
    for (box c : clip.boxes) {
        box i = gfx_detail::intersect(b, c);
        if (!i.empty()) gfx_detail::fill_box(rp->BitMap, i, value, complement);
    }
}

} // namespace

void InitRastPort(RastPort* rp)
{
    if (rp) *rp = RastPort{};
}

void SetAPen(RastPort* rp, ULONG pen) { if (rp) rp->FgPen = static_cast<UBYTE>(pen); }
void SetBPen(RastPort* rp, ULONG pen) { if (rp) rp->BgPen = static_cast<UBYTE>(pen); }
void SetDrMd(RastPort* rp, ULONG mode) { if (rp) rp->DrawMode = static_cast<UBYTE>(mode); }
ULONG GetAPen(const RastPort* rp) { return rp ? rp->FgPen : 0; }
ULONG GetBPen(const RastPort* rp) { return rp ? rp->BgPen : 0; }
ULONG GetDrMd(const RastPort* rp) { return rp ? rp->DrawMode : 0; }

// Goes straight to fill_box with the whole bitmap, so the layer, its clip region and the draw mode
// play no part.
void SetRast(RastPort* rp, ULONG pen)
{
    if (!rp || !rp->BitMap) return;
    gfx_detail::fill_box(rp->BitMap, {0, 0, rp->BitMap->Width - 1, rp->BitMap->Rows - 1},
                         gfx_detail::pen_value(rp->BitMap, pen), false);
}

// Both corners are included; reversed corners draw nothing, as fill takes them for an empty box.
void RectFill(RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1)
{
    fill(rp, {x0, y0, x1, y1});
}

LONG WritePixel(RastPort* rp, LONG x, LONG y)
{
    if (!rp) return -1;
    auto clip = gfx_detail::rastport_clip(rp);
    const int bx = x + clip.dx, by = y + clip.dy;
    for (box c : clip.boxes) {
        if (bx >= c.x0 && bx <= c.x1 && by >= c.y0 && by <= c.y1) {
            gfx_detail::fill_box(rp->BitMap, {bx, by, bx, by}, gfx_detail::pen_value(rp->BitMap, draw_pen(rp)),
                                 (rp->DrawMode & COMPLEMENT) != 0);
            return 0;
        }
    }
    return -1;
}

LONG ReadPixel(RastPort* rp, LONG x, LONG y)
{
    if (!rp || !rp->BitMap) return -1;
    auto clip = gfx_detail::rastport_clip(rp);
    const int bx = x + clip.dx, by = y + clip.dy;
    // The limit here is the bitmap, not the clip boxes: a pixel outside the layer or its clip
    // region can still be read.
    if (bx < 0 || by < 0 || bx >= rp->BitMap->Width || by >= rp->BitMap->Rows) return -1;
    if (!gfx_detail::truecolour(rp->BitMap)) return gfx_detail::row8(rp->BitMap, by)[bx];
    const uint32_t rgb = gfx_detail::row32(rp->BitMap, by)[bx] & 0xFFFFFF;
    const ColorMap* cm = rp->BitMap->cmap;
    if (!cm) return -1;
    // A true-colour pixel holds no pen number, so the lowest pen in use with that colour is
    // returned; of two pens sharing a colour, the higher reads back as the lower.
    for (ULONG p = 0; p < cm->Count; ++p)
        if (cm->state[p] != pen_free && (cm->rgb[p] & 0xFFFFFF) == rgb) return static_cast<LONG>(p);
    return -1;
}

void Move(RastPort* rp, LONG x, LONG y)
{
    if (!rp) return;
    rp->cp_x = static_cast<WORD>(x);
    rp->cp_y = static_cast<WORD>(y);
}

void Draw(RastPort* rp, LONG x, LONG y)
{
    if (!rp) return;
    // Bresenham from the pen position to (x, y), both ends drawn; straight
    // lines are filled as one rectangle.
    int x0 = rp->cp_x, y0 = rp->cp_y;
    if (x0 == x || y0 == y) {
        // The ends are sorted because a line drawn leftwards or upwards would otherwise reach fill
        // as an empty box.
        fill(rp, {x0 < x ? x0 : static_cast<int>(x), y0 < y ? y0 : static_cast<int>(y), x0 > x ? x0 : static_cast<int>(x),
                  y0 > y ? y0 : static_cast<int>(y)});
    } else {
        const int dx = std::abs(static_cast<int>(x) - x0), sx = x0 < x ? 1 : -1;
        const int dy = -std::abs(static_cast<int>(y) - y0), sy = y0 < y ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            fill(rp, {x0, y0, x0, y0});
            if (x0 == x && y0 == y) break;
            // Both tests use the error from before either step, so one pass can move diagonally.
            // From (0, 0) to (3, 1), err starts at 2 and the points are (0, 0), (1, 0), (2, 1) and
            // (3, 1).
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // The pen moves to the end even if clipping hid the line, so successive calls draw connected
    // lines. Their shared point is drawn twice, which under COMPLEMENT turns it back.
    Move(rp, x, y);
}
