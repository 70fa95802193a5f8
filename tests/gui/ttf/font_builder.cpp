/*
 * Builds a TrueType font in memory from a description of glyphs, metrics and character codes.
 * Glyphs are encoded first, and their offsets are collected on the way; the other tables follow,
 * and last come the directory and the padded data. Counts can be overridden, tables left out and
 * glyph bytes given raw, so a test can also make fonts that contradict themselves. The directory's
 * checksums are left at zero.
 */
#include "font_builder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace fontkit {
namespace {

using bytes = std::vector<uint8_t>;

// TrueType numbers are big-endian. Only the low 16 bits are kept, so negative values come out in
// two's complement: -1 becomes FF FF.
void put16(bytes& b, int v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(bytes& b, uint32_t v)
{
    put16(b, int(v >> 16));
    put16(b, int(v & 0xFFFF));
}

// Overwrites in place, so the buffer must already reach past `at` + 1.
void set16(bytes& b, size_t at, int v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

bytes simple(const glyph& g)
{
    bytes b;
    int xmin = INT_MAX, ymin = INT_MAX, xmax = INT_MIN, ymax = INT_MIN;
    for (const auto& c : g.contours)
        for (const pt& p : c) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
    // A glyph without contours, such as a space, takes no bytes at all; the limits above would
    // still hold their start values.
    if (g.contours.empty())
        return b;
    put16(b, int(g.contours.size()));
    put16(b, xmin);
    put16(b, ymin);
    put16(b, xmax);
    put16(b, ymax);
    // The format wants the index of each contour's last point, hence the start at -1: contours of
    // 4 and 3 points give 3 and 6.
    int end = -1;
    for (const auto& c : g.contours) {
        end += int(c.size());
        put16(b, end);
    }
    put16(b, 0);   // no instructions
    // Only the on-curve bit is set. With the short and repeat bits clear, a reader expects one
    // flag per point and a 16-bit difference for each coordinate.
    for (const auto& c : g.contours)
        for (const pt& p : c)
            b.push_back(p.on ? 1 : 0);
    // Differences run on across contours, so `last` is not reset between them, only before the y
    // values. The x values 10, 10, 90, 90 are stored as 10, 0, 80, 0.
    int last = 0;
    for (const auto& c : g.contours)
        for (const pt& p : c) {
            put16(b, p.x - last);
            last = p.x;
        }
    last = 0;
    for (const auto& c : g.contours)
        for (const pt& p : c) {
            put16(b, p.y - last);
            last = p.y;
        }
    return b;
}

bytes composite(const glyph& g)
{
    bytes b;
    // A contour count of -1 marks a composite glyph; the four zeros after it are its bounding box.
    put16(b, -1);
    for (int i = 0; i < 4; i++)
        put16(b, 0);
    for (size_t i = 0; i < g.parts.size(); i++) {
        const component& c = g.parts[i];
        // Bit 0x20 says that another part follows, so the last part must not have it. The first of
        // two parts with word offsets in x and y gets 1 + 2 + 0x20 = 0x23.
        int flags = (c.words ? 1 : 0) | (c.xy ? 2 : 0) | (i + 1 < g.parts.size() ? 0x20 : 0);
        if (c.scale.size() == 1)
            flags |= 8;
        else if (c.scale.size() == 2)
            flags |= 0x40;
        else if (c.scale.size() == 4)
            flags |= 0x80;
        put16(b, flags);
        put16(b, c.glyph);
        if (c.words) {
            put16(b, c.dx);
            put16(b, c.dy);
        } else {
            b.push_back(uint8_t(c.dx));
            b.push_back(uint8_t(c.dy));
        }
        for (int v : c.scale)
            put16(b, v);
    }
    return b;
}

bytes cmap4(const spec& s)
{
    // Format 4 needs its segments in ascending order, which the map provides. Each character
    // becomes a segment of its own, and 0xFFFF is removed because the closing segment uses it.
    std::map<uint16_t, uint16_t> m(s.cmap.begin(), s.cmap.end());
    m.erase(0xFFFF);
    std::vector<std::pair<uint16_t, uint16_t>> segs(m.begin(), m.end());
    int n = int(segs.size()) + 1;
    bytes b;
    put16(b, 4);
    put16(b, 0);   // length, set below
    put16(b, 0);
    put16(b, 2 * n);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    for (auto& [c, g] : segs)
        put16(b, c);
    put16(b, 0xFFFF);
    put16(b, 0);
    for (auto& [c, g] : segs)
        put16(b, c);
    put16(b, 0xFFFF);
    // A reader adds the delta to the code modulo 65,536. For code 65 and glyph 3 it is -62, stored
    // as 0xFFC2. The closing segment's delta of 1 turns 0xFFFF into glyph 0.
    for (auto& [c, g] : segs)
        put16(b, (g - c) & 0xFFFF);
    put16(b, 1);
    // A range offset of zero tells the reader to use the delta alone.
    for (int i = 0; i < n; i++)
        put16(b, 0);
    set16(b, 2, int(b.size()));
    return b;
}

bytes cmap12(const spec& s)
{
    bytes b;
    put16(b, 12);
    put16(b, 0);
    // The header takes 16 bytes and each one-character group 12. The groups keep the order of
    // `s.cmap`.
    put32(b, uint32_t(16 + 12 * s.cmap.size()));
    put32(b, 0);
    put32(b, uint32_t(s.cmap.size()));
    for (auto& [c, g] : s.cmap) {
        put32(b, c);
        put32(b, c);
        put32(b, g);
    }
    return b;
}

} // namespace

std::vector<pt> rect(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

std::vector<uint8_t> build(const spec& s)
{
    std::map<std::string, bytes> t;
    bytes glyf, loca;
    // The offset is noted before the glyph is appended, so it marks the start. Raw bytes win over
    // parts, and parts over contours.
    for (const glyph& g : s.glyphs) {
        if (s.long_loca)
            put32(loca, uint32_t(glyf.size()));
        else
            put16(loca, int(glyf.size() / 2));
        bytes d = !g.raw.empty() ? g.raw : !g.parts.empty() ? composite(g) : simple(g);
        glyf.insert(glyf.end(), d.begin(), d.end());
        // The short form of `loca` stores half the offset, so each glyph has to start at an even
        // one.
        if (glyf.size() & 1)
            glyf.push_back(0);
    }
    // One entry more than there are glyphs: a glyph's length is the next offset minus its own.
    if (s.long_loca)
        put32(loca, uint32_t(glyf.size()));
    else
        put16(loca, int(glyf.size() / 2));
    t["glyf"] = glyf;
    t["loca"] = loca;

    bytes head(54, 0);
    set16(head, 0, 1);
    set16(head, 12, 0x5F0F);
    set16(head, 14, 0x3CF5);
    set16(head, 18, s.upem);
    set16(head, 50, s.long_loca ? 1 : 0);
    t["head"] = head;

    // A negative count means the real number of glyphs.
    int nhm = s.num_hmetrics < 0 ? int(s.glyphs.size()) : s.num_hmetrics;
    bytes hhea(36, 0);
    set16(hhea, 0, 1);
    set16(hhea, 4, s.ascent);
    // The description gives the descent as a positive number, while the table holds it as
    // negative.
    set16(hhea, 6, -s.descent);
    set16(hhea, 8, s.line_gap);
    set16(hhea, 34, nhm);
    t["hhea"] = hhea;

    bytes maxp(32, 0);
    set16(maxp, 0, 1);
    set16(maxp, 4, s.num_glyphs < 0 ? int(s.glyphs.size()) : s.num_glyphs);
    set16(maxp, 6, 4000);    // maxPoints
    set16(maxp, 8, 200);     // maxContours
    set16(maxp, 10, 4000);
    set16(maxp, 12, 200);
    set16(maxp, 14, 2);      // maxZones
    set16(maxp, 28, 16);     // maxComponentElements
    set16(maxp, 30, 8);      // maxComponentDepth
    t["maxp"] = maxp;

    // The left side bearing equals the glyph's xMin, as in any real font
    // (FreeType places glyphs by it).
    bytes hmtx;
    for (int i = 0; i < int(s.glyphs.size()); i++) {
        const glyph& g = s.glyphs[size_t(i)];
        if (i < nhm)
            put16(hmtx, g.advance);
        // Bytes 2 and 3 of an encoded simple glyph are its xMin. Glyphs from `nhm` on get only
        // this bearing and share the last advance.
        put16(hmtx, g.raw.empty() && g.parts.empty() && !g.contours.empty() ? int16_t(simple(g)[2] << 8 | simple(g)[3]) : 0);
    }
    t["hmtx"] = hmtx;

    bytes sub = s.cmap_format == 12 ? cmap12(s) : cmap4(s);
    bytes cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, s.cmap_platform);
    put16(cmap, s.cmap_encoding);
    put32(cmap, 12);
    cmap.insert(cmap.end(), sub.begin(), sub.end());
    t["cmap"] = cmap;

    // Tables are dropped before the directory is sized, so its count and offsets fit what is
    // written.
    for (const std::string& o : s.omit)
        t.erase(o);

    bytes out;
    put32(out, 0x00010000);
    put16(out, int(t.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    size_t at = 12 + 16 * t.size();
    for (auto& [tag, data] : t) {   // std::map keeps the tags sorted
        out.insert(out.end(), tag.begin(), tag.end());
        put32(out, 0);
        put32(out, uint32_t(at));
        put32(out, uint32_t(data.size()));
        // Must round just as the padding loop below does: a `head` of 54 bytes takes up 56.
        // Otherwise later offsets would miss their tables.
        at += (data.size() + 3) & ~size_t(3);
    }
    for (auto& [tag, data] : t) {
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() & 3)
            out.push_back(0);
    }
    return out;
}

// Looks the tag up in the directory and returns the table's offset from the start of the font, or
// -1 when it is absent. `tag` needs at least four characters.
int64_t table_offset(const std::vector<uint8_t>& font, const char* tag)
{
    int n = font[4] << 8 | font[5];
    for (int i = 0; i < n; i++) {
        const uint8_t* r = font.data() + 12 + 16 * i;
        if (std::memcmp(r, tag, 4) == 0)
            return int64_t(r[8]) << 24 | r[9] << 16 | r[10] << 8 | r[11];
    }
    return -1;
}

} // namespace fontkit
