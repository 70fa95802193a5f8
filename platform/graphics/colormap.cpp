// Colour maps and pens: pens shared by colour (ObtainBestPenA), released by
// their holders, and exclusive pens that the screen's owner keeps.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"

#include <cstdlib>

namespace {

// Largest difference of one 8-bit component that a precision accepts when it
// shares an existing pen instead of taking a free one.
int tolerance(LONG precision)
{
    if (precision == PRECISION_EXACT) return 0;
    if (precision <= PRECISION_IMAGE) return 2;
    if (precision <= PRECISION_ICON) return 16;
    return 32;
}

int distance(ULONG a, ULONG b)
{
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int c = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        if (c > d) d = c;
    }
    return d;
}

int square_distance(ULONG a, ULONG b)
{
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int c = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d += c * c;
    }
    return d;
}

} // namespace

ULONG pen_rgb(const ColorMap* cm, ULONG pen)
{
    if (!cm) {
        // Without a colour map: pen 0 black, every other pen a grey of its number.
        ULONG v = pen & 0xFF;
        return v * 0x010101u;
    }
    return cm->rgb[pen % cm->Count] & 0xFFFFFF;
}

void GetRGB32(const ColorMap* cm, ULONG first, ULONG count, ULONG* table)
{
    for (ULONG i = 0; i < count && table; ++i) {
        const ULONG rgb = pen_rgb(cm, first + i);
        for (int c = 0; c < 3; ++c) table[i * 3 + static_cast<ULONG>(c)] = ((rgb >> (16 - 8 * c)) & 0xFF) * 0x01010101u;
    }
}

void SetRGB32CM(ColorMap* cm, ULONG pen, ULONG r, ULONG g, ULONG b)
{
    if (!cm || pen >= cm->Count) return;
    cm->rgb[pen] = (r >> 24) << 16 | (g >> 24) << 8 | (b >> 24);
}

LONG ObtainBestPenA(ColorMap* cm, ULONG r, ULONG g, ULONG b, const TagItem* tags)
{
    if (!cm) return -1;
    const ULONG want = (r >> 24) << 16 | (g >> 24) << 8 | (b >> 24);
    const LONG precision = static_cast<LONG>(GetTagData(OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE), tags));
    const bool fail_if_bad = GetTagData(OBP_FailIfBad, 0, tags) != 0;

    // The closest pen that may be shared.
    int best = -1, best_d = 1 << 30;
    for (ULONG p = 0; p < cm->Count; ++p) {
        if (cm->state[p] != pen_shared) continue;
        int d = square_distance(cm->rgb[p], want);
        if (d < best_d) best = static_cast<int>(p), best_d = d;
    }
    if (best >= 0 && distance(cm->rgb[best], want) <= tolerance(precision)) {
        ++cm->users[best];
        return best;
    }
    // A free pen takes the colour exactly.
    for (ULONG p = cm->Count; p-- > 0;) {
        if (cm->state[p] != pen_free) continue;
        cm->state[p] = pen_shared;
        cm->users[p] = 1;
        cm->rgb[p] = want;
        return static_cast<LONG>(p);
    }
    if (best < 0 || fail_if_bad) return -1;
    ++cm->users[best];
    return best;
}

void ReleasePen(ColorMap* cm, ULONG pen)
{
    if (!cm || pen >= cm->Count || cm->state[pen] != pen_shared || cm->users[pen] == 0) return;
    if (--cm->users[pen] == 0) cm->state[pen] = pen_free;
}

namespace gfx_detail {

UBYTE nearest_pen(const ColorMap* cm, uint32_t rgb)
{
    if (!cm) {
        uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        return static_cast<UBYTE>((r * 77 + g * 150 + b * 29) >> 8);
    }
    int best = 0, best_d = 1 << 30;
    for (ULONG p = 0; p < cm->Count; ++p) {
        if (cm->state[p] == pen_free) continue;
        int d = square_distance(cm->rgb[p], rgb);
        if (d < best_d) best = static_cast<int>(p), best_d = d;
    }
    return static_cast<UBYTE>(best);
}

} // namespace gfx_detail
