// Text in one-bit font strips: each character's image is cut from the strip
// by its location entry, placed at the pen position plus its kerning, and the
// pen moves on by kerning plus spacing. Soft styles are drawn on the fly:
// bold ORs the image with itself shifted right by tf_BoldSmear pixels (and
// widens every character by as much), italic shifts each row right by half
// its height above the baseline, underline draws a line under the baseline.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"

using gfx_detail::box;

namespace {

constexpr UBYTE soft_styles = FSF_UNDERLINED | FSF_BOLD | FSF_ITALIC | FSF_EXTENDED;

struct glyph {
    uint32_t offset;   // bit offset in the strip
    int width;         // pixels of the image
    int kern;          // image left of (negative) or right of the pen
    int space;         // pen movement after kern
};

int glyph_index(const TextFont* f, UBYTE c)
{
    if (c < f->tf_LoChar || c > f->tf_HiChar) return f->tf_HiChar - f->tf_LoChar + 1;
    return c - f->tf_LoChar;
}

glyph glyph_of(const TextFont* f, UBYTE c)
{
    const int i = glyph_index(f, c);
    glyph g{};
    if (f->tf_CharLoc) {
        const uint64_t loc = static_cast<const uint64_t*>(f->tf_CharLoc)[i];
        g.offset = static_cast<uint32_t>(loc >> 16);
        g.width = static_cast<int>(loc & 0xFFFF);
    } else {
        g.offset = static_cast<uint32_t>(i) * f->tf_XSize;
        g.width = f->tf_XSize;
    }
    g.kern = f->tf_CharKern ? static_cast<const WORD*>(f->tf_CharKern)[i] : 0;
    g.space = f->tf_CharSpace ? static_cast<const WORD*>(f->tf_CharSpace)[i] : f->tf_XSize;
    return g;
}

// Soft styles in effect: those asked for that the font does not have by design.
UBYTE algo_style(const RastPort* rp) { return rp->AlgoStyle & ~rp->Font->tf_Style & soft_styles; }

int smear(const RastPort* rp) { return (algo_style(rp) & FSF_BOLD) ? rp->Font->tf_BoldSmear : 0; }

int advance(const RastPort* rp, const glyph& g) { return g.kern + g.space + smear(rp) + rp->TxSpacing; }

bool strip_bit(const TextFont* f, int row, uint32_t bit)
{
    const auto* data = static_cast<const UBYTE*>(f->tf_CharData);
    return (data[static_cast<size_t>(row) * f->tf_Modulo + (bit >> 3)] >> (7 - (bit & 7))) & 1;
}

struct painter {
    RastPort* rp;
    gfx_detail::clip_list clip;
    uint32_t fg, bg;
    bool complement;

    void dot(int x, int y, uint32_t value) const
    {
        const int bx = x + clip.dx, by = y + clip.dy;
        for (const box& c : clip.boxes)
            if (bx >= c.x0 && bx <= c.x1 && by >= c.y0 && by <= c.y1) {
                gfx_detail::fill_box(rp->BitMap, {bx, by, bx, by}, value, complement);
                return;
            }
    }
    void span(int x0, int x1, int y0, int y1, uint32_t value) const
    {
        for (const box& c : clip.boxes) {
            box i = gfx_detail::intersect({x0 + clip.dx, y0 + clip.dy, x1 + clip.dx, y1 + clip.dy}, c);
            if (!i.empty()) gfx_detail::fill_box(rp->BitMap, i, value, false);
        }
    }
};

} // namespace

void SetFont(RastPort* rp, TextFont* font)
{
    if (!rp || !font) return;
    rp->Font = font;
    rp->TxHeight = font->tf_YSize;
    rp->TxWidth = font->tf_XSize;
    rp->TxBaseline = font->tf_Baseline;
    rp->TxSpacing = 0;
}

ULONG AskSoftStyle(RastPort* rp)
{
    if (!rp || !rp->Font) return 0;
    return soft_styles & ~rp->Font->tf_Style;
}

ULONG SetSoftStyle(RastPort* rp, ULONG style, ULONG mask)
{
    if (!rp) return 0;
    const ULONG enable = rp->Font ? AskSoftStyle(rp) : soft_styles;
    mask &= enable;
    rp->AlgoStyle = static_cast<UBYTE>((rp->AlgoStyle & ~mask) | (style & mask));
    return rp->AlgoStyle | (rp->Font ? rp->Font->tf_Style : 0);
}

WORD TextLength(RastPort* rp, const char* str, ULONG count)
{
    if (!rp || !rp->Font || !str) return 0;
    long width = 0;
    for (ULONG i = 0; i < count; ++i) width += advance(rp, glyph_of(rp->Font, static_cast<UBYTE>(str[i])));
    return static_cast<WORD>(width);
}

void Text(RastPort* rp, const char* str, ULONG count)
{
    if (!rp || !rp->Font || !rp->BitMap || !str || count == 0) return;
    const TextFont* f = rp->Font;
    const UBYTE style = algo_style(rp);
    const int bold = smear(rp);
    const bool inverse = (rp->DrawMode & INVERSVID) != 0;
    painter p{rp, gfx_detail::rastport_clip(rp), 0, 0, (rp->DrawMode & COMPLEMENT) != 0};
    p.fg = gfx_detail::pen_value(rp->BitMap, inverse ? rp->BgPen : rp->FgPen);
    p.bg = gfx_detail::pen_value(rp->BitMap, inverse ? rp->FgPen : rp->BgPen);
    const bool jam2 = (rp->DrawMode & JAM2) && !p.complement;
    const int top = rp->cp_y - f->tf_Baseline;
    int x = rp->cp_x;
    const int start = x;
    for (ULONG i = 0; i < count; ++i) {
        const glyph g = glyph_of(f, static_cast<UBYTE>(str[i]));
        const int step = advance(rp, g);
        if (jam2 && step > 0) p.span(x, x + step - 1, top, top + f->tf_YSize - 1, p.bg);
        if (f->tf_CharData) {
            for (int row = 0; row < f->tf_YSize; ++row) {
                const int slant = (style & FSF_ITALIC) ? (f->tf_Baseline - row) >> 1 : 0;
                const int gx = x + g.kern + slant;
                int last_set = -1000;   // column of the latest set bit, for the smear
                for (int col = 0; col < g.width + bold; ++col) {
                    const bool bit = col < g.width && strip_bit(f, row, g.offset + static_cast<uint32_t>(col));
                    if (bit) last_set = col;
                    if (bit || col - last_set <= bold) p.dot(gx + col, top + row, p.fg);
                }
            }
        }
        x += step;
    }
    if ((style & FSF_UNDERLINED) && x > start) {
        const int uy = rp->cp_y + 1 < top + f->tf_YSize ? rp->cp_y + 1 : rp->cp_y;
        p.span(start, x - 1, uy, uy, p.fg);
    }
    rp->cp_x = static_cast<WORD>(x);
}

ULONG TextFit(RastPort* rp, const char* str, ULONG count, TextExtent* extent, const TextExtent* constraint,
              LONG direction, ULONG width, ULONG height)
{
    if (!rp || !rp->Font || !str) return 0;
    if (constraint) {
        if (constraint->te_Width < width) width = constraint->te_Width;
        if (constraint->te_Height < height) height = constraint->te_Height;
    }
    if (height < rp->Font->tf_YSize) return 0;
    ULONG n = 0;
    long w = 0;
    while (n < count) {
        const ULONG at = direction < 0 ? count - 1 - n : n;
        const long step = advance(rp, glyph_of(rp->Font, static_cast<UBYTE>(str[at])));
        if (w + step > static_cast<long>(width)) break;
        w += step;
        ++n;
    }
    if (extent) {
        extent->te_Width = static_cast<UWORD>(w);
        extent->te_Height = rp->Font->tf_YSize;
        extent->te_Extent = {0, static_cast<WORD>(-rp->Font->tf_Baseline), static_cast<WORD>(w > 0 ? w - 1 : 0),
                             static_cast<WORD>(rp->Font->tf_YSize - 1 - rp->Font->tf_Baseline)};
    }
    return n;
}
