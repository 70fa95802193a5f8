// Reading glyph outlines from glyf/loca and turning them into edges.
#include "gui/ttf/glyph_outline.h"

#include "gui/ttf/font_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Limits on the work for one top-level glyph. Real glyphs stay far below
// them (a few hundred points, a handful of components); a hostile file that
// nests thousands of components four levels deep would otherwise take
// practically forever.
constexpr size_t max_edges = 1 << 16;
// Points are summed over every component of the top-level glyph, repeated ones included.
constexpr int64_t max_points = 1 << 17;
constexpr int max_components = 1 << 12;
// Depths 0 to 4 are drawn. This also ends the recursion of a glyph that contains itself.
constexpr int max_depth = 5;
// Sizes the stack arrays in simple_glyph, at 13 bytes a point about 52 KB, so raising it needs
// more stack.
constexpr int max_simple_points = 4000;
// Device coordinates are kept well inside 32 bits so that the scan
// converter's products cannot overflow.
constexpr int64_t coord_limit = int64_t(1) << 26;

// 2 x 2 matrix in 2.14 fixed point and an offset in font units.
struct xform {
    // 0x4000 is 1.0, so the defaults leave a point unchanged. x becomes a*x + c*y + tx, and y
    // becomes b*x + d*y + ty.
    int64_t a = 0x4000, b = 0, c = 0, d = 0x4000;
    int64_t tx = 0, ty = 0;
};

// Work done so far for one top-level glyph, passed by reference through the recursion so that
// sibling components draw on the same allowance.
struct budget {
    int64_t points = 0;
    int components = 0;
};

struct point {
    int32_t x, y;
};

int32_t clamp_coord(int64_t v)
{
    return int32_t(std::clamp(v, -coord_limit, coord_limit));
}

// Applies the transform in font units, then scales to sixteenths of a pixel. With size 16 and 2048
// units per em, edges.w is 8192, so x = 2048 gives 8192 * 2048 >> 16 = 256, or 16 pixels. Font y
// grows upward and rows grow downward, hence the subtraction from the baseline y0.
point device(const edge_list& edges, const xform& t, int64_t x, int64_t y)
{
    int64_t fx = t.tx + (t.a * x + t.c * y) / 0x4000;
    int64_t fy = t.ty + (t.b * x + t.d * y) / 0x4000;
    return {clamp_coord((edges.w * fx) >> 16), clamp_coord(edges.y0 - ((edges.w * fy) >> 16))};
}

point mid(point p, point q)
{
    return {int32_t((int64_t(p.x) + q.x) / 2), int32_t((int64_t(p.y) + q.y) / 2)};
}

// Byte range of a glyph's data in the file: false for a glyph without data
// or with an entry that lies outside the file.
bool glyph_range(const ttf_font& font, int glyph, int64_t& start, int64_t& end)
{
    // A glyph's end is the start of the next one, so two neighbouring entries are read; short
    // entries hold half the offset. Equal offsets mean a glyph without an outline, and the 10
    // bytes asked for at the end are the glyph header.
    font_bytes f{font.data, font.size};
    int64_t o0, o1;
    if (font.long_loca) {
        int64_t at = font.loca + 4 * int64_t(glyph);
        if (!f.has(at, 8))
            return false;
        o0 = f.u32(at);
        o1 = f.u32(at + 4);
    } else {
        int64_t at = font.loca + 2 * int64_t(glyph);
        if (!f.has(at, 4))
            return false;
        o0 = 2 * int64_t(f.u16(at));
        o1 = 2 * int64_t(f.u16(at + 2));
    }
    start = font.glyf + o0;
    end = font.glyf + o1;
    return end > start && end <= font.size && end - start >= 10;
}

// Walks one closed contour and emits lines and quadratic curves. Flag bit 0 marks an on-curve
// point; an off-curve point is held in ctrl until the next point shows where its curve ends.
void contour(edge_list& edges, const point* pts, const uint8_t* flags, int n)
{
    if (n < 2)
        return;
    int first = -1;
    for (int i = 0; i < n; i++)
        if (flags[i] & 1) {
            first = i;
            break;
        }
    // Start at the first on-curve point, or between the last and the first
    // point of a contour that has none.
    point start = first >= 0 ? pts[first] : mid(pts[n - 1], pts[0]);
    // A real start point is not visited again, so n - 1 points remain. A computed start is no
    // point of the list, so all n are visited.
    int from = first >= 0 ? first + 1 : 0;
    int count = first >= 0 ? n - 1 : n;
    point cur = start, ctrl{};
    bool have_ctrl = false;
    for (int k = 0; k < count; k++) {
        int i = (from + k) % n;
        point p = pts[i];
        if (flags[i] & 1) {
            if (have_ctrl)
                add_quad(edges, cur.x, cur.y, ctrl.x, ctrl.y, p.x, p.y);
            else
                add_edge(edges, cur.x, cur.y, p.x, p.y);
            cur = p;
            have_ctrl = false;
        } else {
            if (have_ctrl) {
                // Two off-curve points in a row imply an on-curve point halfway between them,
                // which ends one curve and begins the next.
                point m = mid(ctrl, p);
                add_quad(edges, cur.x, cur.y, ctrl.x, ctrl.y, m.x, m.y);
                cur = m;
            }
            ctrl = p;
            have_ctrl = true;
        }
    }
    // Closes the contour back to the start, using up a control point that is still waiting.
    if (have_ctrl)
        add_quad(edges, cur.x, cur.y, ctrl.x, ctrl.y, start.x, start.y);
    else
        add_edge(edges, cur.x, cur.y, start.x, start.y);
}

// Decodes a glyph with its own points: contour end points, instructions, flags, all x deltas, then
// all y deltas. Each part begins where the previous one ended, so p must move through them in this
// order.
void simple_glyph(edge_list& edges, const font_bytes& g, int contours, const xform& t, budget& b)
{
    int64_t p = 10 + 2 * int64_t(contours);
    if (contours == 0 || !g.has(10, 2 * int64_t(contours) + 2))
        return;
    // The last contour's end point gives the point count: an end point of 7 means 8 points.
    int last = g.u16(p - 2);
    if (last >= max_simple_points)
        return;
    int n = last + 1;
    // The sum never goes down, so once it passes the limit every later simple component is skipped
    // too.
    b.points += n;
    if (b.points > max_points)
        return;
    p += 2 + g.u16(p);   // instructions

    uint8_t flags[max_simple_points] = {};
    for (int i = 0; i < n && g.has(p, 1);) {
        // With bit 3 set, the next byte counts further points with the same flags: a 3 there
        // covers four points. Flags the data does not reach stay 0.
        uint8_t fl = g.u8(p++);
        int repeat = 1;
        if ((fl & 8) && g.has(p, 1))
            repeat += g.u8(p++);
        for (; repeat > 0 && i < n; repeat--)
            flags[i++] = fl;
    }

    // x and y deltas; when the data runs out the rest keep the last value.
    int16_t xs[max_simple_points], ys[max_simple_points];
    // Decodes one axis. With short_bit set, one byte holds the size and same_bit its sign: byte 50
    // gives +50 with same_bit, -50 without. Without short_bit, same_bit means no change, and
    // otherwise a signed 16-bit delta follows.
    auto coords = [&](int16_t* out, uint8_t short_bit, uint8_t same_bit) {
        int16_t v = 0;
        bool ended = false;
        for (int i = 0; i < n; i++) {
            uint8_t fl = flags[i];
            if (!ended) {
                if (fl & short_bit) {
                    if (!g.has(p, 1)) {
                        ended = true;
                    } else {
                        int dv = g.u8(p++);
                        v = int16_t(v + ((fl & same_bit) ? dv : -dv));
                    }
                } else if (!(fl & same_bit)) {
                    if (!g.has(p, 2)) {
                        ended = true;
                    } else {
                        v = int16_t(v + g.i16(p));
                        p += 2;
                    }
                }
            }
            out[i] = v;
        }
    };
    coords(xs, 2, 16);
    coords(ys, 4, 32);

    point pts[max_simple_points];
    for (int i = 0; i < n; i++)
        pts[i] = device(edges, t, xs[i], ys[i]);

    int start = 0;
    for (int c = 0; c < contours; c++) {
        int end = g.u16(10 + 2 * int64_t(c));
        // start stays put when a contour is skipped. End points 3, 2, 7 give contours 0 to 3 and 4
        // to 7.
        if (end >= n || end < start)
            continue;   // end points out of order: that contour is left out
        contour(edges, pts + start, flags + start, end - start + 1);
        start = end + 1;
    }
}

// Draws a glyph under transform t, calling itself for the parts of a composite, which is marked by
// a negative contour count. Parts already drawn remain when a later one is cut short or over the
// limits.
void outline(const ttf_font& font, edge_list& edges, int glyph, const xform& t, int depth, budget& b)
{
    if (glyph < 0 || glyph >= font.num_glyphs || depth >= max_depth)
        return;
    int64_t start, end;
    if (!glyph_range(font, glyph, start, end))
        return;
    font_bytes g{font.data + start, end - start};
    int contours = g.i16(0);
    if (contours >= 0) {
        simple_glyph(edges, g, contours, t, b);
        return;
    }

    int64_t p = 10;
    // Each turn consumes at least six bytes, so the loop ends with the data even if the flag for
    // more components is always set.
    for (;;) {
        if (!g.has(p, 4))
            return;
        int fl = g.u16(p);
        int component = g.u16(p + 2);
        p += 4;
        int args = (fl & 1) ? 4 : 2;
        // Bytes of scale data: one value for both axes, two for x and y, or four for a full
        // matrix.
        int scale = (fl & 8) ? 2 : (fl & 0x40) ? 4 : (fl & 0x80) ? 8 : 0;
        if (!g.has(p, args + scale))
            return;
        int64_t dx = 0, dy = 0;
        // Without this flag the arguments are not offsets, and the component stays at the origin
        // of its parent.
        if (fl & 2) {
            dx = (fl & 1) ? g.i16(p) : int8_t(g.u8(p));
            dy = (fl & 1) ? g.i16(p + 2) : int8_t(g.u8(p + 1));
        }
        p += args;
        int64_t a = 0x4000, sb = 0, sc = 0, d = 0x4000;
        if (fl & 8) {
            a = d = g.i16(p);
        } else if (fl & 0x40) {
            a = g.i16(p);
            d = g.i16(p + 2);
        } else if (fl & 0x80) {
            a = g.i16(p);
            sb = g.i16(p + 2);
            sc = g.i16(p + 4);
            d = g.i16(p + 6);
        }
        p += scale;
        if (++b.components > max_components)
            return;
        xform n;
        // Combines the matrices so that the component's own applies first, then the parent's. Half
        // size inside half size gives 0x2000 * 0x2000 / 0x4000 = 0x1000, a quarter. The offset
        // goes through the parent's matrix only, not the component's own scale.
        n.a = (a * t.a + sb * t.c) / 0x4000;
        n.b = (a * t.b + sb * t.d) / 0x4000;
        n.c = (sc * t.a + d * t.c) / 0x4000;
        n.d = (sc * t.b + d * t.d) / 0x4000;
        n.tx = t.tx + (dx * t.a + dy * t.c) / 0x4000;
        n.ty = t.ty + (dx * t.b + dy * t.d) / 0x4000;
        outline(font, edges, component, n, depth + 1, b);
        if (!(fl & 0x20))
            return;
    }
}

int64_t abs64(int64_t v)
{
    return v < 0 ? -v : v;
}

} // namespace

void add_edge(edge_list& edges, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // A horizontal edge spans no height and is left out. Past the limit, further edges are dropped
    // silently.
    if (y0 == y1 || edges.e.size() >= max_edges)
        return;
    try {
        // Growing here by doubling means push_back never has to allocate. If reserve throws, the
        // edges already held are kept.
        if (edges.e.size() == edges.e.capacity())
            edges.e.reserve(std::max<size_t>(256, edges.e.capacity() * 2));
        edges.e.push_back({x0, y0, x1, y1});
    } catch (const std::bad_alloc&) {
        // No room: the edge is dropped.
    }
}

// Splits a curve into n straight edges, more for a stronger bend. A second difference of 240 gives
// dd = 10 and n = 4, the first n whose square exceeds it; a straight curve gives one edge. Up to
// the cap of 16, this keeps the chords within about 6/16 pixel of the curve on each axis.
void add_quad(edge_list& edges, int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1)
{
    int64_t dd = std::max(abs64(int64_t(x0) - 2 * int64_t(cx) + x1), abs64(int64_t(y0) - 2 * int64_t(cy) + y1)) / 24;
    int64_t n = 1;
    while (n < 16 && n * n <= dd)
        n++;
    int64_t nn = n * n;
    int32_t px = x0, py = y0;
    for (int64_t j = 1; j <= n; j++) {
        // The weights add up to n * n. At j = n only w is left, so the last edge ends exactly on
        // x1, y1 and joins the next one without a gap.
        int64_t u = (n - j) * (n - j), v = 2 * j * (n - j), w = j * j;
        auto qx = int32_t((u * x0 + v * cx + w * x1) / nn);
        auto qy = int32_t((u * y0 + v * cy + w * y1) / nn);
        add_edge(edges, px, py, qx, qy);
        px = qx;
        py = qy;
    }
}

// Appends to edges without clearing it, so the caller empties the list between glyphs and sets w
// and y0 beforehand. Each call starts with a fresh budget.
void glyph_edges(const ttf_font& font, edge_list& edges, int glyph)
{
    budget b;
    outline(font, edges, glyph, xform{}, 0, b);
}
