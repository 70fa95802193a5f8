// Blits between bitmaps and into RastPorts, and pixel-array reads and writes.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"
#include "platform/graphics/rgb_rows.h"

#include <cstring>
#include <vector>

using gfx_detail::box;

namespace {

// One pixel of a bitmap as a colour.
uint32_t read_rgb(const BitMap* bm, int x, int y)
{
    // The top byte of an XRGB word carries no colour, so it is masked off and colours compare and
    // combine as plain 0xRRGGBB.
    if (gfx_detail::truecolour(bm)) return gfx_detail::row32(bm, y)[x] & 0xFFFFFF;
    return pen_rgb(bm->cmap, gfx_detail::row8(bm, y)[x]);
}

// Copies a block whose source and destination both lie inside their bitmaps.
// Source and destination may overlap (same bitmap): rows and pixels are
// walked in the order that reads each before it is written.
void copy_block(const BitMap* src, int sx, int sy, BitMap* dst, int dx, int dy, int w, int h, ULONG minterm)
{
    // This has to come before the touch below: an empty block would otherwise record rows dy to dy
    // - 1 and could widen the band.
    if (w <= 0 || h <= 0) return;
    bitmap_touch(dst, dy, dy + h - 1);
    const bool same = src == dst;
    // Moving a block down inside one bitmap must start at its last row. With sy 0, dy 1 and h 3,
    // row 2 goes to 3, then 1 to 2, then 0 to 1; top-down order would smear row 0 over the rest.
    const bool down = !(same && dy > sy);
    for (int i = 0; i < h; ++i) {
        const int r = down ? i : h - 1 - i;
        const int ys = sy + r, yd = dy + r;
        // A plain copy between equal layouts moves raw bytes, and memmove copes with a sideways
        // overlap within one row. Pen numbers are carried over as they are, even when the two
        // bitmaps have different colour maps.
        if (gfx_detail::truecolour(src) == gfx_detail::truecolour(dst) && minterm == 0xC0) {
            const int bpp = gfx_detail::truecolour(src) ? 4 : 1;
            std::memmove(dst->Planes[0] + static_cast<size_t>(yd) * dst->BytesPerRow + static_cast<size_t>(dx) * bpp,
                         src->Planes[0] + static_cast<size_t>(ys) * src->BytesPerRow + static_cast<size_t>(sx) * bpp,
                         static_cast<size_t>(w) * bpp);
            continue;
        }
        // The whole source row is collected before any pixel is written, which keeps sideways
        // overlaps intact on this path too.
        std::vector<uint32_t> line(static_cast<size_t>(w));
        for (int c = 0; c < w; ++c) {
            // Each source pixel is brought into the destination's own form first, so the minterm
            // below combines like with like: colours with colours, or pen numbers with pen
            // numbers.
            if (gfx_detail::truecolour(src) && gfx_detail::truecolour(dst))
                line[static_cast<size_t>(c)] = gfx_detail::row32(src, ys)[sx + c] & 0xFFFFFF;
            else if (!gfx_detail::truecolour(src) && !gfx_detail::truecolour(dst))
                line[static_cast<size_t>(c)] = gfx_detail::row8(src, ys)[sx + c];
            else if (gfx_detail::truecolour(dst))
                line[static_cast<size_t>(c)] = read_rgb(src, sx + c, ys);
            else
                line[static_cast<size_t>(c)] = gfx_detail::nearest_pen(dst->cmap, read_rgb(src, sx + c, ys));
        }
        // Inverting must stay within the bits a pixel uses: 24 for a colour, 8 for a pen. In a pen
        // bitmap it is the number that is inverted, so pen 3 becomes pen 252.
        const uint32_t all = gfx_detail::truecolour(dst) ? 0xFFFFFF : 0xFF;
        for (int c = 0; c < w; ++c) {
            uint32_t s = line[static_cast<size_t>(c)];
            uint32_t d = gfx_detail::truecolour(dst) ? gfx_detail::row32(dst, yd)[dx + c] & 0xFFFFFF
                                                     : gfx_detail::row8(dst, yd)[dx + c];
            uint32_t v;
            // Only the upper four bits of the minterm choose the operation, and values not listed
            // here act as a copy.
            switch (minterm & 0xF0) {
            case 0x30: v = ~s & all; break;          // inverted source
            case 0x50: v = ~d & all; break;          // inverted destination
            case 0x60: v = (s ^ d) & all; break;     // source exclusive-or destination
            case 0x80: v = s & d; break;             // source and destination
            case 0xE0: v = s | d; break;             // source or destination
            case 0x00: v = 0; break;
            case 0xF0: v = all; break;
            default: v = s; break;                   // 0xC0: copy
            }
            if (gfx_detail::truecolour(dst))
                gfx_detail::row32(dst, yd)[dx + c] = v;
            else
                gfx_detail::row8(dst, yd)[dx + c] = static_cast<UBYTE>(v);
        }
    }
}

// Clips a copy of w x h from (sx, sy) of src to (dx, dy) of dst to a box of
// the destination (bitmap coordinates) and to the source bitmap, then copies.
void copy_clipped(const BitMap* src, int sx, int sy, BitMap* dst, int dx, int dy, int w, int h, box limit,
                  ULONG minterm)
{
    // Corners are inclusive, hence the - 1: dx 10 with w 20 covers columns 10 to 29.
    box d{dx, dy, dx + w - 1, dy + h - 1};
    d = gfx_detail::intersect(d, limit);
    d = gfx_detail::intersect(d, {0, 0, dst->Width - 1, dst->Rows - 1});
    // Parts of the source outside its bitmap are left out.
    box s{sx + (d.x0 - dx), sy + (d.y0 - dy), sx + (d.x1 - dx), sy + (d.y1 - dy)};
    // s is the clipped destination moved back to source coordinates. For sx -5, dx 10, w 20 it
    // spans -5 to 14, and sc keeps 0 to 14.
    box sc = gfx_detail::intersect(s, {0, 0, src->Width - 1, src->Rows - 1});
    if (sc.empty() || d.empty()) return;
    // What was cut from the source's left and top shifts the destination by the same amount; in
    // the example it starts at 15 and receives 15 pixels. Cuts at the right and bottom need no
    // shift, since the size is taken from sc.
    d.x0 += sc.x0 - s.x0;
    d.y0 += sc.y0 - s.y0;
    copy_block(src, sc.x0, sc.y0, dst, d.x0, d.y0, sc.x1 - sc.x0 + 1, sc.y1 - sc.y0 + 1, minterm);
}

} // namespace

// The mask and the temporary buffer are ignored. The result is the destination's depth even when
// clipping leaves nothing to copy; 0 means the arguments were refused.
LONG BltBitMap(const BitMap* src, LONG sx, LONG sy, BitMap* dst, LONG dx, LONG dy, LONG w, LONG h,
               ULONG minterm, ULONG, UBYTE*)
{
    if (!src || !dst || w <= 0 || h <= 0) return 0;
    copy_clipped(src, sx, sy, dst, dx, dy, w, h, {0, 0, dst->Width - 1, dst->Rows - 1}, minterm);
    return dst->Depth;
}

void BltBitMapRastPort(const BitMap* src, LONG sx, LONG sy, RastPort* dst, LONG dx, LONG dy, LONG w, LONG h,
                       ULONG minterm)
{
    if (!src || !dst || !dst->BitMap || w <= 0 || h <= 0) return;
    // The boxes are in bitmap coordinates, while clip.dx and clip.dy turn the caller's RastPort
    // coordinates into them.
    auto clip = gfx_detail::rastport_clip(dst);
    // Copy out first when the source is the destination bitmap, so that the
    // clip rectangles all see the original pixels.
    const BitMap* from = src;
    BitMap* copy = nullptr;
    // With a single box, the row order in copy_block already handles the overlap, so the temporary
    // bitmap is spared. If it cannot be allocated, the blit goes ahead from the source itself.
    if (src == dst->BitMap && clip.boxes.size() > 1) {
        copy = AllocBitMap(src->Width, src->Rows, src->Depth, 0, src);
        if (copy) {
            // One memcpy is enough because AllocBitMap gives equal row lengths for equal width and
            // depth.
            std::memcpy(copy->Planes[0], src->Planes[0], static_cast<size_t>(src->BytesPerRow) * src->Rows);
            from = copy;
        }
    }
    for (box c : clip.boxes) copy_clipped(from, sx, sy, dst->BitMap, dx + clip.dx, dy + clip.dy, w, h, c, minterm);
    // copy is still null when no temporary bitmap was made, which FreeBitMap accepts.
    FreeBitMap(copy);
}

// Only the source corner is converted here: on a layer whose MinX is 100, sx 5 reads bitmap column
// 105. BltBitMapRastPort converts and clips the destination. The source is limited by its bitmap,
// not by its layer.
void ClipBlit(RastPort* src, LONG sx, LONG sy, RastPort* dst, LONG dx, LONG dy, LONG w, LONG h, ULONG minterm)
{
    if (!src || !src->BitMap) return;
    int ox = src->Layer ? src->Layer->bounds.MinX : 0, oy = src->Layer ? src->Layer->bounds.MinY : 0;
    BltBitMapRastPort(src->BitMap, sx + ox, sy + oy, dst, dx, dy, w, h, minterm);
}

namespace {

// Bytes per array pixel; 0 marks an unknown format, which makes both array calls return 0 before
// touching memory.
int format_bytes(UBYTE format)
{
    switch (format) {
    case RECTFMT_RGB: return 3;
    case RECTFMT_RGBA:
    case RECTFMT_ARGB: return 4;
    case RECTFMT_LUT8: return 1;
    default: return 0;
    }
}

// Alpha is skipped, not blended. For RECTFMT_LUT8 the result would be a pen number rather than a
// colour, so WritePixelArray handles that format before calling this.
uint32_t get_array_rgb(const UBYTE* p, UBYTE format)
{
    switch (format) {
    case RECTFMT_RGB:
    case RECTFMT_RGBA: return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    case RECTFMT_ARGB: return static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
    default: return p[0];
    }
}

// The alpha byte, where the format has one, is written as 0xFF.
void put_array_rgb(UBYTE* p, UBYTE format, uint32_t rgb)
{
    switch (format) {
    case RECTFMT_RGB: p[0] = rgb >> 16, p[1] = rgb >> 8 & 0xFF, p[2] = rgb & 0xFF; break;
    case RECTFMT_RGBA: p[0] = rgb >> 16, p[1] = rgb >> 8 & 0xFF, p[2] = rgb & 0xFF, p[3] = 0xFF; break;
    case RECTFMT_ARGB: p[0] = 0xFF, p[1] = rgb >> 16, p[2] = rgb >> 8 & 0xFF, p[3] = rgb & 0xFF; break;
    default: p[0] = static_cast<UBYTE>(rgb); break;
    }
}

} // namespace

ULONG WritePixelArray(const void* src, UWORD sx, UWORD sy, UWORD modulo, RastPort* rp, UWORD dx, UWORD dy,
                      UWORD w, UWORD h, UBYTE format)
{
    const int bpp = format_bytes(format);
    if (!src || !rp || !rp->BitMap || bpp == 0) return 0;
    auto clip = gfx_detail::rastport_clip(rp);
    BitMap* bm = rp->BitMap;
    const auto* base = static_cast<const UBYTE*>(src);
    ULONG done = 0;
    for (box c : clip.boxes) {
        // An array pixel and its target keep the same offset from the rectangle's corner, so
        // clipping skips array data instead of shifting the picture.
        box d = gfx_detail::intersect({dx + clip.dx, dy + clip.dy, dx + clip.dx + w - 1, dy + clip.dy + h - 1}, c);
        if (d.empty()) continue;
        bitmap_touch(bm, d.y0, d.y1);
        for (int y = d.y0; y <= d.y1; ++y) {
            // Subtracting dy and clip.dy gives the row within the rectangle. With dy 10, clip.dy
            // 20 and a box starting at row 35, the first array row read is sy + 5.
            const UBYTE* row = base + static_cast<size_t>(sy + (y - dy - clip.dy)) * modulo;
            // Pictures into a true-colour bitmap: a whole row at a time.
            if (format == RECTFMT_RGB && gfx_detail::truecolour(bm) && d.x1 >= d.x0) {
                rgb_row_to_xrgb(row + static_cast<size_t>(sx + (d.x0 - dx - clip.dx)) * 3, gfx_detail::row32(bm, y) + d.x0,
                                d.x1 - d.x0 + 1);
                done += static_cast<ULONG>(d.x1 - d.x0 + 1);
                continue;
            }
            for (int x = d.x0; x <= d.x1; ++x) {
                const UBYTE* p = row + static_cast<size_t>(sx + (x - dx - clip.dx)) * bpp;
                if (format == RECTFMT_LUT8) {
                    // The value fits the bitmap's layout already and is stored without another
                    // conversion.
                    uint32_t v = gfx_detail::pen_value(bm, p[0]);
                    if (gfx_detail::truecolour(bm)) gfx_detail::row32(bm, y)[x] = v;
                    else gfx_detail::row8(bm, y)[x] = static_cast<UBYTE>(v);
                } else if (gfx_detail::truecolour(bm)) {
                    gfx_detail::row32(bm, y)[x] = get_array_rgb(p, format);
                } else {
                    // The colour map is searched again for each pixel, so this is the slow path
                    // for large pictures.
                    gfx_detail::row8(bm, y)[x] = gfx_detail::nearest_pen(bm->cmap, get_array_rgb(p, format));
                }
                ++done;
            }
        }
    }
    return done;
}

// Unlike writing, reading ignores the layer's clip region and is limited only by the bitmap. Array
// pixels that fall outside it keep their old contents and are not counted.
ULONG ReadPixelArray(void* dst, UWORD dx, UWORD dy, UWORD modulo, RastPort* rp, UWORD sx, UWORD sy, UWORD w,
                     UWORD h, UBYTE format)
{
    const int bpp = format_bytes(format);
    if (!dst || !rp || !rp->BitMap || bpp == 0) return 0;
    const BitMap* bm = rp->BitMap;
    const int ox = rp->Layer ? rp->Layer->bounds.MinX : 0, oy = rp->Layer ? rp->Layer->bounds.MinY : 0;
    box s = gfx_detail::intersect({sx + ox, sy + oy, sx + ox + w - 1, sy + oy + h - 1},
                                  {0, 0, bm->Width - 1, bm->Rows - 1});
    auto* base = static_cast<UBYTE*>(dst);
    ULONG done = 0;
    for (int y = s.y0; y <= s.y1; ++y) {
        // If the layer starts at MinX -4 and sx is 0, reading begins at bitmap column 0, which
        // lands in array column dx + 4.
        UBYTE* row = base + static_cast<size_t>(dy + (y - sy - oy)) * modulo;
        for (int x = s.x0; x <= s.x1; ++x) {
            UBYTE* p = row + static_cast<size_t>(dx + (x - sx - ox)) * bpp;
            // A pen bitmap gives its pen numbers unchanged; a true-colour one gives the nearest
            // pen in its colour map, which may differ from the pen once drawn there.
            if (format == RECTFMT_LUT8)
                p[0] = gfx_detail::truecolour(bm) ? gfx_detail::nearest_pen(bm->cmap, read_rgb(bm, x, y))
                                                  : gfx_detail::row8(bm, y)[x];
            else
                put_array_rgb(p, format, read_rgb(bm, x, y));
            ++done;
        }
    }
    return done;
}

void WriteChunkyPixels(RastPort* rp, ULONG x0, ULONG y0, ULONG x1, ULONG y1, const UBYTE* array, LONG modulo)
{
    // The corners are unsigned and inclusive, so reversed ones must be turned away before the
    // subtraction wraps. x0 10 and x1 19 give a width of 10.
    if (x1 < x0 || y1 < y0) return;
    WritePixelArray(array, 0, 0, static_cast<UWORD>(modulo), rp, static_cast<UWORD>(x0), static_cast<UWORD>(y0),
                    static_cast<UWORD>(x1 - x0 + 1), static_cast<UWORD>(y1 - y0 + 1), RECTFMT_LUT8);
}
