/*
 * Turns a PNG held in memory into RGB in three stages. The chunk walk notes the header, palette
 * and transparency and joins the IDAT data into one buffer; that is inflated into filtered rows;
 * then each row is unfiltered in place and its pixels are blended over white into the output. An
 * interlaced picture runs the same row loop once for each non-empty pass, scattering pixels by the
 * pass's origin and steps. Temporary blocks are freed on every way out, and width and height are
 * written just before success.
 */
#include "media/picture/picture_formats.h"

#include "foundation/inflate.h"
#include "foundation/mem.h"

#include <cstring>

// PNG: every colour type, bit depth and the Adam7 interlace, composited over
// white. Chunk CRCs and the zlib checksum are not checked.

namespace {

// Checked before any pixel buffer is sized, which bounds the raw and output allocations.
constexpr int64_t max_pixels = 12000000;

inline uint32_t be32v(const uint8_t* p)
{
    // The casts matter: a byte of 128 or more shifted by 24 as a signed int would not fit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Sample `index` of an unfiltered row: depth 8 its byte, depth 16 the high
// byte; depths 1, 2 and 4 the bits counted from the row's first bit, scaled
// to 0..255 unless `raw`.
inline int png_sample(const uint8_t* row, int64_t index, int depth, bool raw)
{
    if (depth == 8)
        return row[index];
    if (depth == 16)
        return row[index * 2];
    int64_t bitpos = index * depth;
    // The first sample sits in the highest bits. At depth 2, index 5 starts at bit 10: byte 1,
    // shifted right by 4, masked with 3. A value of 2 then scales to 2 * 255 / 3 = 170.
    int v = (row[bitpos >> 3] >> (8 - depth - (bitpos & 7))) & ((1 << depth) - 1);
    return raw ? v : v * 255 / ((1 << depth) - 1);
}

// The sample's value at its own depth (16 bits for depth 16).
inline int full_sample(const uint8_t* row, int64_t index, int depth)
{
    if (depth == 16)
        return (row[index * 2] << 8) | row[index * 2 + 1];
    return png_sample(row, index, depth, true);
}

inline uint8_t over_white(int c, int a)
{
    if (a == 255)
        return uint8_t(c);
    // Blends c with white by a / 255, and 127 rounds to nearest: c = 0 with a = 128 gives 32512 /
    // 255 = 127, and a = 0 gives 255 for any c.
    return uint8_t(((255 - a) * 255 + 127 + c * a) / 255);
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours by taking the one
// nearest a + b - c. Ties go to a, then b, and that order must stay or the rows decode wrongly.
// For 10, 20 and 15 the estimate is 15, so c is returned.
inline int paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Reverses the filter of one row in place; `prior` is the row above (or
// zeros). 0 for an unknown filter.
int unfilter(int filter, uint8_t* row, const uint8_t* prior, int64_t n, int bpp)
{
    // Sums wrap modulo 256 by the cast. The loops must run upwards, because row[i - bpp] has to be
    // restored already when it is used.
    switch (filter) {
    case 0:
        break;
    case 1:
        // The first pixel has no left neighbour, which counts as zero, so its bytes are already
        // right.
        for (int64_t i = bpp; i < n; i++)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
    case 2:
        for (int64_t i = 0; i < n; i++)
            row[i] = uint8_t(row[i] + prior[i]);
        break;
    case 3:
        // The two neighbours are added as int before halving, so a sum above 255 keeps its carry.
        for (int64_t i = 0; i < n; i++)
            row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prior[i]) / 2);
        break;
    case 4:
        for (int64_t i = 0; i < n; i++)
            row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, prior[i], i >= bpp ? prior[i - bpp] : 0));
        break;
    default:
        return 0;
    }
    return 1;
}

// One interlace pass: its size in pixels, the picture position of its first pixel, and the
// distance between its columns and rows in the full picture.
struct pass_shape {
    int64_t cols, rows, x0, y0, dx, dy;
};

} // namespace

photo_rgb png_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    int64_t w = 0, h = 0;
    int depth = 0, colour = -1, interlace = 0;
    bool have_header = false;
    const uint8_t *plte = nullptr, *trns = nullptr;
    int64_t plte_entries = 0, trns_len = 0;
    uint8_t* idat = nullptr;
    int64_t idat_len = 0, idat_cap = 0;

    // Skips the eight signature bytes that photo_decode has compared.
    int64_t pos = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC around no data.
    while (len - pos >= 12) {
        int64_t clen = be32v(data + pos);
        const uint8_t* type = data + pos + 4;
        // A chunk that claims more than is left ends the walk; the IDAT data gathered so far is
        // still tried.
        if (clen > len - pos - 8 - 4)
            break;
        const uint8_t* c = data + pos + 8;
        if (!std::memcmp(type, "IEND", 4))
            break;
        if (!std::memcmp(type, "IHDR", 4) && clen >= 13) {
            // A size with its top bit set turns negative here and is refused by the w <= 0 and h
            // <= 0 tests below.
            w = int32_t(be32v(c));
            h = int32_t(be32v(c + 4));
            depth = c[8];
            colour = c[9];
            interlace = c[12];
            have_header = true;
        } else if (!std::memcmp(type, "PLTE", 4)) {
            // The palette and transparency stay as pointers into data, so they need no freeing.
            plte = c;
            plte_entries = clen / 3;
        } else if (!std::memcmp(type, "tRNS", 4)) {
            trns = c;
            trns_len = clen;
        } else if (!std::memcmp(type, "IDAT", 4) && clen > 0) {
            // An empty IDAT is valid and adds nothing; skipping it also keeps
            // the copy below from ever seeing the still-empty buffer.
            if (idat_len + clen > idat_cap) {
                // Doubling keeps the copying low when a file has many small IDAT chunks. A first
                // chunk of 8,192 bytes gives room for 20,480.
                int64_t cap = (idat_len + clen) * 2 + 4096;
                auto* bigger = static_cast<uint8_t*>(mem_alloc(size_t(cap)));
                if (!bigger) {
                    mem_free(idat);
                    return nullptr;
                }
                if (idat_len)
                    std::memcpy(bigger, idat, size_t(idat_len));
                mem_free(idat);
                idat = bigger;
                idat_cap = cap;
            }
            std::memcpy(idat + idat_len, c, size_t(clen));
            idat_len += clen;
        }
        pos += 12 + clen;
    }

    int channels;
    // Zero channels marks an unknown colour type, refused below together with a missing header or
    // no image data.
    switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: channels = 0; break;
    }
    bool good_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    if (!have_header || !channels || !idat_len || w <= 0 || h <= 0 || w * h > max_pixels || !good_depth) {
        mem_free(idat);
        return nullptr;
    }

    int bits_pp = channels * depth;
    pass_shape passes[7];
    int npasses;
    if (interlace) {
        static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
        static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        npasses = 7;
        // Rounding up counts a partly filled last step. With w = 5 the second pass, starting at
        // column 4, has (5 - 4 + 7) / 8 = 1 column; with w = 4 it has none.
        for (int i = 0; i < 7; i++)
            passes[i] = {(w - x0[i] + dx[i] - 1) / dx[i], (h - y0[i] + dy[i] - 1) / dy[i], x0[i], y0[i], dx[i], dy[i]};
    } else {
        npasses = 1;
        passes[0] = {w, h, 0, 0, 1, 1};
    }
    int64_t raw_size = 0;
    // The extra byte per row is its filter number. A pass without columns or rows has no bytes at
    // all in the stream, so it must add nothing here and be skipped again below.
    for (int i = 0; i < npasses; i++)
        if (passes[i].cols > 0 && passes[i].rows > 0)
            raw_size += passes[i].rows * ((passes[i].cols * bits_pp + 7) / 8 + 1);

    auto* raw = static_cast<uint8_t*>(mem_alloc(size_t(raw_size + 1)));
    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(w * h * 3 + 1)));
    if (!raw || !out) {
        mem_free(raw);
        mem_free(out);
        mem_free(idat);
        return nullptr;
    }
    long got = inflate_zlib(idat, long(idat_len), raw, long(raw_size + 1));
    mem_free(idat);
    auto fail = [&]() -> photo_rgb {
        mem_free(raw);
        mem_free(out);
        return nullptr;
    };
    // A short stream is refused whole, since the row loop reads exactly raw_size bytes.
    if (got < raw_size)
        return fail();

    // Filters look back by whole bytes: 3 for 8-bit RGB, 8 for 16-bit RGBA, and 1 when several
    // pixels share a byte.
    int bpp = bits_pp / 8 > 0 ? bits_pp / 8 : 1;
    // The widest row of any pass, as zeros: the row above each pass's first.
    int64_t widest = (w * bits_pp + 7) / 8;
    auto* zeros = static_cast<uint8_t*>(mem_alloc(size_t(widest + 1)));
    if (!zeros)
        return fail();

    uint8_t* p = raw;
    for (int pi = 0; pi < npasses; pi++) {
        const pass_shape& ps = passes[pi];
        if (ps.cols <= 0 || ps.rows <= 0)
            continue;
        int64_t stride = (ps.cols * bits_pp + 7) / 8;
        // Each pass is filtered as a picture of its own, so its first row must not see the
        // previous pass's last one.
        const uint8_t* prior = zeros;
        for (int64_t j = 0; j < ps.rows; j++, p += stride + 1) {
            uint8_t* row = p + 1;
            if (!unfilter(p[0], row, prior, stride, bpp)) {
                mem_free(zeros);
                return fail();
            }
            // The restored row, not the stored one, is what the next row's filter refers to.
            prior = row;
            // In the second interlace pass, row 1 starts at pixel 8 * w + 4 and moves 8 pixels a
            // step.
            uint8_t* o = out + ((ps.dy * j + ps.y0) * w + ps.x0) * 3;
            int64_t step = ps.dx * 3;
            for (int64_t i = 0; i < ps.cols; i++, o += step) {
                int r, g, b, a = 255;
                int64_t s = i * channels;
                switch (colour) {
                case 0: {
                    r = g = b = png_sample(row, s, depth, false);
                    // The transparent grey is compared at full depth; on the high byte alone,
                    // 16-bit greys that differ in the low byte would vanish too.
                    if (trns && trns_len >= 2 && full_sample(row, s, depth) == ((trns[0] << 8) | trns[1]))
                        r = g = b = 255;
                    break;
                }
                case 2:
                    r = png_sample(row, s, depth, false);
                    g = png_sample(row, s + 1, depth, false);
                    b = png_sample(row, s + 2, depth, false);
                    break;
                case 3: {
                    // Read unscaled, because this is a palette position and not a brightness.
                    int idx = png_sample(row, s, depth, true);
                    // Without a PLTE chunk plte_entries is 0, so this test also keeps the null
                    // palette from being read; such pixels turn black.
                    if (idx < plte_entries) {
                        r = plte[idx * 3];
                        g = plte[idx * 3 + 1];
                        b = plte[idx * 3 + 2];
                    } else {
                        r = g = b = 0;
                    }
                    // The transparency list may be shorter than the palette; entries beyond it
                    // stay opaque.
                    if (trns && trns_len > idx)
                        a = trns[idx];
                    break;
                }
                case 4:
                    r = g = b = png_sample(row, s, depth, false);
                    a = png_sample(row, s + 1, depth, false);
                    break;
                // Colour type 6 lands here, as the other values were refused above.
                default:
                    r = png_sample(row, s, depth, false);
                    g = png_sample(row, s + 1, depth, false);
                    b = png_sample(row, s + 2, depth, false);
                    a = png_sample(row, s + 3, depth, false);
                    break;
                }
                o[0] = over_white(r, a);
                o[1] = over_white(g, a);
                o[2] = over_white(b, a);
            }
        }
    }
    mem_free(zeros);
    mem_free(raw);
    *width = int32_t(w);
    *height = int32_t(h);
    return out;
}
