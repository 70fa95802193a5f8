/*
 * Draws and measures text, and breaks it into lines, in the font currently set in the RastPort.
 * Drawing first splits off emoticons when they are enabled, then tries to blend the glyph coverage
 * of a TrueType strip over the pixels already there, and otherwise uses the system's Text call.
 * Measuring splits the text the same way and adds the same widths, so fitting, wrapping and
 * centring agree with what is drawn. The emoticon switch, the line arrays and the blending buffer
 * are shared state: a nested call or a second wrap sees or overwrites them.
 */
#include "gui/draw/text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/emoji/emoji.h"
#include "gui/prefs/prefs.h"
#include "gui/ttf/ttf.h"

int32_t emo_rich = 0;
int32_t emo_bg = 0;
int32_t wl_s[wrap_max_lines];
int32_t wl_n[wrap_max_lines];

const uint8_t aa_g[65] = {
    0,   16,  25,  33,  40,  47,  53,  58,  64,  69,  74,  79,  84,  88,  93,  97,  101,
    105, 109, 113, 117, 121, 125, 129, 133, 136, 140, 143, 147, 150, 154, 157, 161, 164,
    167, 171, 174, 177, 180, 183, 186, 190, 193, 196, 199, 202, 205, 208, 210, 213, 216,
    219, 222, 225, 228, 230, 233, 236, 239, 242, 244, 247, 250, 252, 255,
};

namespace {

// Scratch for anti-aliased text: only grows.
std::vector<uint8_t> aa_buf;

// Keeps the row length of W * 3 bytes within a UWORD; wider text takes the plain path.
constexpr int32_t max_aa_width = 2000;

int32_t emo_size() { return std::max(fonts.fh, 10); }

// Walks the text for emoticons: plain runs go to `run`, tokens to `token`.
template <class Run, class Token>
void walk(const char* str, int32_t len, Run run, Token token)
{
    // a is the start of the text not yet handed out and i the scan position. A match of length
    // below 1 is refused, as it would leave i where it is.
    int32_t a = 0, i = 0;
    while (i < len) {
        int32_t toklen = 0;
        const int32_t t = emo_match(str, i, len, &toklen);
        if (t < 0 || toklen < 1) {
            ++i;
            continue;
        }
        if (i > a) run(str + a, i - a);
        token(t);
        i += toklen;
        a = i;
    }
    if (a < len) run(str + a, len - a);
}

// Codes 32..255 map to strip entries 0..223; control characters get the missing-glyph entry.
int32_t slot_index(const unsigned char c) { return (c < 32 || c - 32 > 223) ? ttf_missing : c - 32; }

// Blends the glyphs' coverage into the pixels under the text; false when the
// text must take the plain path instead.
bool text_aa(int32_t slot, int32_t x, int32_t y, const char* str, int32_t len, const ttf_strip* s)
{
    // Italic is made here by slanting the rows, with the top moved right by about a quarter of the
    // height.
    const int32_t shear = (canvas.rp->AlgoStyle & FSF_ITALIC) ? s->height / 4 : 0;
    int32_t p = 0, minx = 0, maxx = 0;
    bool ink = false;
    // The first pass finds the extent of the ink, not of the advances: a negative kern can start a
    // glyph left of x, and its last column can lie past the advance. The low half of loc is the
    // glyph's width, the high half its column in the strip.
    for (int32_t i = 0; i < len; ++i) {
        const int32_t g = slot_index(static_cast<unsigned char>(str[i]));
        const int32_t w = static_cast<int32_t>(s->loc[g] & 0xFFFF);
        const int32_t kern = s->kern[g];
        if (w > 0) {
            if (!ink || p + kern < minx) minx = p + kern;
            if (!ink || p + kern + w > maxx) maxx = p + kern + w;
            ink = true;
        }
        p += s->space[g] + kern;
    }
    // Text of blanks alone counts as drawn, so the plain path isn't tried.
    if (!ink) return true;
    // The extra column takes the fraction of a pixel that a slanted row spills to the right.
    if (shear > 0) maxx += shear + 1;
    const int32_t W = maxx - minx, H = s->height;
    const int32_t bx = x - canvas.ox + minx, by = y - canvas.oy - s->baseline;
    // The position is passed on as UWORD, where a negative value would wrap to a large one.
    if (bx < 0 || by < 0 || W > max_aa_width || W < 1 || H < 1) return false;
    const size_t need = static_cast<size_t>(W) * static_cast<size_t>(H) * 3;
    if (aa_buf.size() < need) {
        try {
            // The old contents are of no use, so they are dropped before the larger block is
            // requested instead of being copied into it. The spare 4096 bytes save growing again
            // for slightly longer text.
            aa_buf.clear();
            aa_buf.shrink_to_fit();
            aa_buf.resize(need + 4096);
        } catch (const std::bad_alloc&) {
            aa_buf = {};
            return false;
        }
    }
    uint8_t* buf = aa_buf.data();
    const UWORD modulo = static_cast<UWORD>(W * 3);
    // Reading back what is on screen lets the edges blend with any background, without the caller
    // naming its colour.
    ReadPixelArray(buf, 0, 0, modulo, canvas.rp, static_cast<UWORD>(bx), static_cast<UWORD>(by), static_cast<UWORD>(W),
                   static_cast<UWORD>(H), RECTFMT_RGB);
    const int32_t colour = rgbc[slot & 31];
    const int32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
    auto put = [&](int32_t col, int32_t row, int32_t v) {
        if (v == 0) return;
        uint8_t* px = buf + (static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(col)) * 3;
        // Full alpha is written directly because the shift by 8 would fall short: going from 0 to
        // 255 with v = 255 gives 254.
        if (v == 255) {
            px[0] = static_cast<uint8_t>(cr);
            px[1] = static_cast<uint8_t>(cg);
            px[2] = static_cast<uint8_t>(cb);
            return;
        }
        px[0] = static_cast<uint8_t>(px[0] + (((cr - px[0]) * v) >> 8));
        px[1] = static_cast<uint8_t>(px[1] + (((cg - px[1]) * v) >> 8));
        px[2] = static_cast<uint8_t>(px[2] + (((cb - px[2]) * v) >> 8));
    };
    p = 0;
    for (int32_t i = 0; i < len; ++i) {
        const int32_t g = slot_index(static_cast<unsigned char>(str[i]));
        const int32_t w = static_cast<int32_t>(s->loc[g] & 0xFFFF);
        const int32_t kern = s->kern[g];
        if (w > 0) {
            const size_t at = static_cast<size_t>(s->loc[g] >> 16);
            for (int32_t r = 0; r < H; ++r) {
                // The slant of the row in 1/256 pixel. With H = 16 and shear 4 the top row gets
                // 960, which is 3 whole pixels and f = 192; the bottom row gets 0.
                const int32_t t = (H - 1 - r) * shear * 256 / H;
                const int32_t whole = t >> 8, f = t & 255;
                const uint8_t* cov = s->coverage + static_cast<size_t>(r) * static_cast<size_t>(s->cov_modulo) + at;
                const int32_t col0 = p + kern - minx + whole;
                int32_t prev = 0;
                for (int32_t k = 0; k < w; ++k) {
                    const int32_t a = cov[k];
                    // A fractional shift shares each column's coverage with its right neighbour.
                    // With f = 192, a coverage of 64 beside an empty column gives 48 there, so
                    // alpha 210. The mixing is done on coverage, before the table turns it into
                    // alpha.
                    const int32_t v = f > 0 ? aa_g[(prev * f + (256 - f) * a) >> 8] : aa_g[a];
                    if (col0 + k < W) put(col0 + k, r, v);
                    prev = a;
                }
                // The part of the last column that was shifted out of the glyph's own width.
                if (f > 0 && col0 + w < W) put(col0 + w, r, aa_g[(prev * f) >> 8]);
            }
        }
        p += s->space[g] + kern;
    }
    WritePixelArray(buf, 0, 0, modulo, canvas.rp, static_cast<UWORD>(bx), static_cast<UWORD>(by), static_cast<UWORD>(W),
                    static_cast<UWORD>(H), RECTFMT_RGB);
    return true;
}

} // namespace

void text(int32_t slot, int32_t x, int32_t y, const char* str, int32_t len)
{
    if (len < 1 || !str) return;
    if (emo_rich && !pr.textemoji) {
        // Switched off during the walk so that the nested text and tlen calls treat each run as
        // plain. Left on, a run without emoticons would be passed to text unchanged and recurse
        // without end.
        emo_rich = 0;
        walk(
            str, len,
            [&](const char* run, int32_t n) {
                text(slot, x, y, run, n);
                x += tlen(run, n);
            },
            [&](int32_t token) {
                const int32_t s = emo_size();
                // The picture is centred on the font's line height with a pixel free on either
                // side, hence the advance of s + 2 that tlen also counts.
                pic_draw(emo_pic(token, s, static_cast<uint32_t>(emo_bg)), x + 1, y - fonts.fb + (fonts.fh - s) / 2);
                x += s + 2;
            });
        emo_rich = 1;
        return;
    }
    if (fonts.tt_aa && canvas.rp->Font) {
        const ttf_strip* s = tt_strip(canvas.rp->Font);
        // A refusal by text_aa comes before it writes to the screen, so the plain path can draw
        // the whole text.
        if (s && s->coverage && text_aa(slot, x, y, str, len, s)) return;
    }
    set_slot(slot);
    // JAM1 sets just the letters' pixels and leaves the background as it is.
    SetDrMd(canvas.rp, JAM1);
    Move(canvas.rp, static_cast<WORD>(x - canvas.ox), static_cast<WORD>(y - canvas.oy));
    Text(canvas.rp, str, static_cast<ULONG>(len));
}

int32_t tlen(const char* str, int32_t len)
{
    if (len < 1 || !str) return 0;
    if (!emo_rich || pr.textemoji) return TextLength(canvas.rp, str, static_cast<ULONG>(len));
    int32_t w = 0;
    walk(
        str, len, [&](const char* run, int32_t n) { w += TextLength(canvas.rp, run, static_cast<ULONG>(n)); },
        [&](int32_t) { w += emo_size() + 2; });
    return w;
}

void text_fit(int32_t slot, int32_t x, int32_t y, const char* str, int32_t maxw)
{
    int32_t n = static_cast<int32_t>(std::strlen(str));
    if (tlen(str, n) <= maxw) {
        text(slot, x, y, str, n);
        return;
    }
    // Bytes are dropped from the end until the rest and the dots fit. When even the dots are too
    // wide, n reaches 0 and they are drawn alone.
    const int32_t dots = tlen("...", 3);
    while (n > 0 && tlen(str, n) + dots > maxw) --n;
    char buf[300];
    // At most 296 bytes plus three dots go into the 300-byte buffer. Text that fits is drawn from
    // str itself and has no such limit.
    const int32_t keep = std::min(n, 296);
    std::memcpy(buf, str, static_cast<size_t>(keep));
    std::memcpy(buf + keep, "...", 3);
    text(slot, x, y, buf, keep + 3);
}

int32_t wrap(const char* str, int32_t width, int32_t maxlines)
{
    const int32_t max = std::max(width, 20);
    const int32_t len = static_cast<int32_t>(std::strlen(str));
    // Keeps record inside the two arrays. Text beyond the last permitted line is left out without
    // a mark.
    maxlines = std::clamp(maxlines, 1, wrap_max_lines);
    int32_t n = 0, a = 0;
    auto record = [&](int32_t start, int32_t count) {
        wl_s[n] = start;
        wl_n[n] = count;
        ++n;
    };
    while (n < maxlines) {
        // Reached for an empty string and after a final newline, both of which get an empty line:
        // "ab\n" gives (0, 2) and (3, 0).
        if (a >= len) {
            record(a, 0);
            break;
        }
        const char* nl = static_cast<const char*>(std::memchr(str + a, '\n', static_cast<size_t>(len - a)));
        const int32_t c = nl ? static_cast<int32_t>(nl - str) - a : len - a;
        if (tlen(str + a, c) <= max) {
            record(a, c);
            if (!nl) break;
            a += c + 1;
            continue;
        }
        // The longest prefix that fits, at least one byte.
        int32_t lo = 1, hi = c, b = 1;
        // The binary search relies on the width not shrinking as bytes are added. b starts at 1,
        // so a line takes a byte even when that alone is too wide, and the loop moves on.
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            if (tlen(str + a, mid) <= max) {
                b = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        // The search for a space starts just after the prefix, so a word that ends exactly there
        // stays whole. If 7 bytes of "hello world" fit, j goes back to 5, the line is "hello" and
        // the next starts at 6, past the space. A space at the very start isn't a break, as it
        // would give an empty line.
        int32_t j = b;
        while (j >= 1 && str[a + j] != ' ') --j;
        if (j >= 1) {
            record(a, j);
            a += j + 1;
        } else {
            // A word longer than the line is cut where it stops fitting, and no byte is skipped.
            record(a, b);
            a += b;
        }
        if (a > len) break;
    }
    return n;
}

void text_str(int32_t slot, int32_t x, int32_t y, const char* s)
{
    text(slot, x, y, s, static_cast<int32_t>(std::strlen(s)));
}

int32_t text_width(const char* s)
{
    return tlen(s, static_cast<int32_t>(std::strlen(s)));
}

void centred(int32_t slot, int32_t cx, int32_t baseline, const char* s)
{
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    text(slot, cx - tlen(s, n) / 2, baseline, s, n);
}

void bold(int32_t on)
{
    const int32_t which = std::clamp(canvas.cur_font, 0, 2), weight = on ? 1 : 0;
    // TrueType fonts have a separate strip for each weight. If the bold one wasn't made, the
    // system's soft bold is applied to the current font instead.
    if (fonts.tt_on && fonts.tt_f[which][weight]) {
        SetFont(canvas.rp, fonts.tt_f[which][weight]);
        // Clears soft bold so that the bold strip isn't thickened twice; the mask leaves the other
        // styles, such as italic, alone.
        SetSoftStyle(canvas.rp, 0, FSF_BOLD);
        return;
    }
    SetSoftStyle(canvas.rp, on ? FSF_BOLD : 0, FSF_BOLD);
}
