// Clip regions and layers: a region is a set of disjoint rectangles; a layer
// is a rectangle of a bitmap with its own RastPort, drawing in its own
// coordinates and clipped to itself and to the region installed on it.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"

#include <memory>
#include <new>

using gfx_detail::box;

namespace {

box to_box(const Rectangle& r) { return {r.MinX, r.MinY, r.MaxX, r.MaxY}; }
Rectangle to_rect(box b)
{
    return {static_cast<WORD>(b.x0), static_cast<WORD>(b.y0), static_cast<WORD>(b.x1), static_cast<WORD>(b.y1)};
}

// Links a new rectangle at the head of the list without looking for overlaps: the box must be
// disjoint from those already there, and update_bounds must follow.
void add_rect(Region* region, box b)
{
    std::unique_ptr<RegionRectangle> rr;
    try {
        rr = std::make_unique<RegionRectangle>();
    } catch (const std::bad_alloc&) {
        return;
    }
    rr->bounds = to_rect(b);
    rr->Next = region->RegionRectangle;
    if (rr->Next) rr->Next->Prev = rr.get();
    region->RegionRectangle = rr.release();
}

void update_bounds(Region* region)
{
    RegionRectangle* r = region->RegionRectangle;
    if (!r) {
        // Inverted corners mark the empty region; since edges are inclusive, {0, 0, 0, 0} would be
        // one pixel.
        region->bounds = {0, 0, -1, -1};
        return;
    }
    box b = to_box(r->bounds);
    for (r = r->Next; r; r = r->Next) {
        box c = to_box(r->bounds);
        if (c.x0 < b.x0) b.x0 = c.x0;
        if (c.y0 < b.y0) b.y0 = c.y0;
        if (c.x1 > b.x1) b.x1 = c.x1;
        if (c.y1 > b.y1) b.y1 = c.y1;
    }
    region->bounds = to_rect(b);
}

// Parts of `b` outside `cut` (up to four rectangles).
int subtract(box b, box cut, box out[4])
{
    box i = gfx_detail::intersect(b, cut);
    if (i.empty()) {
        out[0] = b;
        return 1;
    }
    int n = 0;
    // The strips above and below take the full width of b, the side pieces only the rows of the
    // overlap, so no pixel falls in two pieces. Cutting {3, 3, 5, 5} from {0, 0, 9, 9} gives {0,
    // 0, 9, 2}, {0, 6, 9, 9}, {0, 3, 2, 5} and {6, 3, 9, 5}; a cut that covers b gives none.
    if (b.y0 < i.y0) out[n++] = {b.x0, b.y0, b.x1, i.y0 - 1};
    if (i.y1 < b.y1) out[n++] = {b.x0, i.y1 + 1, b.x1, b.y1};
    if (b.x0 < i.x0) out[n++] = {b.x0, i.y0, i.x0 - 1, i.y1};
    if (i.x1 < b.x1) out[n++] = {i.x1 + 1, i.y0, b.x1, i.y1};
    return n;
}

} // namespace

Region* NewRegion()
{
    try {
        auto r = std::make_unique<Region>();
        r->bounds = {0, 0, -1, -1};
        return r.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ClearRegion(Region* region)
{
    if (!region) return;
    RegionRectangle* r = region->RegionRectangle;
    while (r) {
        std::unique_ptr<RegionRectangle> gone(r);
        // Next is read while gone still owns the node, which is deleted at the end of this pass.
        r = r->Next;
    }
    region->RegionRectangle = nullptr;
    region->bounds = {0, 0, -1, -1};
}

void DisposeRegion(Region* region)
{
    if (!region) return;
    ClearRegion(region);
    std::unique_ptr<Region> gone(region);
}

BOOL OrRectRegion(Region* region, const Rectangle* rect)
{
    if (!region || !rect) return 0;
    std::vector<box> pieces{to_box(*rect)};
    if (pieces[0].empty()) return 1;
    // Each existing rectangle is cut out of what remains of the new one, so only area not yet
    // covered is added and the list stays disjoint. With {0, 0, 4, 4} present, adding {3, 0, 7, 4}
    // stores just {5, 0, 7, 4}.
    for (RegionRectangle* r = region->RegionRectangle; r && !pieces.empty(); r = r->Next) {
        std::vector<box> left;
        for (box p : pieces) {
            box out[4];
            int n = subtract(p, to_box(r->bounds), out);
            left.insert(left.end(), out, out + n);
        }
        pieces.swap(left);
    }
    for (box p : pieces) add_rect(region, p);
    update_bounds(region);
    return 1;
}

BOOL AndRectRegion(Region* region, const Rectangle* rect)
{
    if (!region || !rect) return 0;
    std::vector<box> kept;
    for (RegionRectangle* r = region->RegionRectangle; r; r = r->Next) {
        box b = gfx_detail::intersect(to_box(r->bounds), to_box(*rect));
        if (!b.empty()) kept.push_back(b);
    }
    // The overlaps are collected first because this frees the rectangles they are computed from.
    ClearRegion(region);
    for (box b : kept) add_rect(region, b);
    update_bounds(region);
    return 1;
}

Layer_Info* NewLayerInfo()
{
    try {
        return std::make_unique<Layer_Info>().release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Layers keep a pointer to their Layer_Info and DeleteLayer reads through it, so the layers must
// be deleted first.
void DisposeLayerInfo(Layer_Info* li)
{
    std::unique_ptr<Layer_Info> gone(li);
}

namespace {
// The Layer must stay the first member: DeleteLayer casts a Layer pointer back to its owned_layer
// to free both at once.
struct owned_layer {
    Layer layer;
    RastPort rp;
};
} // namespace

Layer* CreateUpfrontLayer(Layer_Info* li, BitMap* bm, LONG x0, LONG y0, LONG x1, LONG y1, LONG flags,
                          BitMap* super_bm)
{
    (void)super_bm;
    if (!li || !bm || x1 < x0 || y1 < y0) return nullptr;
    std::unique_ptr<owned_layer> ol;
    try {
        ol = std::make_unique<owned_layer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Layer* l = &ol->layer;
    l->bounds = {static_cast<WORD>(x0), static_cast<WORD>(y0), static_cast<WORD>(x1), static_cast<WORD>(y1)};
    l->Flags = static_cast<UWORD>(flags);
    l->LayerInfo = li;
    // This resets the whole RastPort, so its layer and bitmap can only be set afterwards.
    InitRastPort(&ol->rp);
    ol->rp.Layer = l;
    ol->rp.BitMap = bm;
    l->rp = &ol->rp;
    l->back = li->top_layer;
    if (li->top_layer) li->top_layer->front = l;
    li->top_layer = l;
    ol.release();
    return l;
}

BOOL DeleteLayer(LONG, Layer* layer)
{
    if (!layer) return 0;
    if (layer->front) layer->front->back = layer->back;
    if (layer->back) layer->back->front = layer->front;
    if (layer->LayerInfo && layer->LayerInfo->top_layer == layer) layer->LayerInfo->top_layer = layer->back;
    std::unique_ptr<owned_layer> gone(reinterpret_cast<owned_layer*>(layer));
    return 1;
}

// Only the pointer is swapped, so the region must outlive its installation, and the caller gets
// the former one back. A null region lifts the extra clipping.
Region* InstallClipRegion(Layer* layer, Region* region)
{
    if (!layer) return nullptr;
    Region* old = layer->ClipRegion;
    layer->ClipRegion = region;
    return old;
}

namespace gfx_detail {

clip_list rastport_clip(const RastPort* rp)
{
    clip_list c;
    const BitMap* bm = rp ? rp->BitMap : nullptr;
    if (!bm || !bm->Planes[0]) return c;
    box whole{0, 0, bm->Width - 1, bm->Rows - 1};
    const Layer* l = rp->Layer;
    if (!l) {
        c.boxes.push_back(whole);
        return c;
    }
    // The offset is set before the overlap is tested because ReadPixel uses it even when no box is
    // drawable.
    c.dx = l->bounds.MinX;
    c.dy = l->bounds.MinY;
    box base = intersect(whole, to_box(l->bounds));
    if (base.empty()) return c;
    // Null leaves the whole layer drawable, whereas an installed region without rectangles yields
    // no boxes and nothing is drawn.
    if (!l->ClipRegion) {
        c.boxes.push_back(base);
        return c;
    }
    for (const RegionRectangle* r = l->ClipRegion->RegionRectangle; r; r = r->Next) {
        // Region rectangles are in layer coordinates: in a layer at (10, 20), {0, 0, 4, 4} becomes
        // {10, 20, 14, 24} before it is cut to the layer and the bitmap.
        box b{r->bounds.MinX + c.dx, r->bounds.MinY + c.dy, r->bounds.MaxX + c.dx, r->bounds.MaxY + c.dy};
        b = intersect(b, base);
        if (!b.empty()) c.boxes.push_back(b);
    }
    return c;
}

} // namespace gfx_detail
