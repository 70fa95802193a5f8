/*
 * Measures, decodes and finishes pictures as RGB pixels with three bytes each. The decoders read
 * the size from the header first, so the reduction or refusal is decided before pixel memory is
 * taken, and then turn JPEGs upright with the Exif code. Width and height are handed out only
 * after the last step that can fail, since a turn may swap them. scale and round_mask work on
 * pixels already decoded.
 */
#include "engine/pictures/picture_ops.h"

#include "engine/pictures/exif_orientation.h"
#include "media/picture/jpeg_decode.h"
#include "media/picture/photo.h"
#include "media/picture/photo_scale.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be16(const uint8_t* p)
{
    return uint32_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The common gate for declared sizes: zero or anything beyond 32-bit signed range is refused, and
// the outputs are then left alone.
bool found(int32_t* width, int32_t* height, int64_t w, int64_t h)
{
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false;
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

// The bitmap header of an IFF ILBM: the first "BMHD" chunk of the form.
bool ilbm_size(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    // The size in the form's header does not count its first 8 bytes; a form that claims more than
    // the file holds is cut to the file's length.
    int64_t end = int64_t(be32(data + 4)) + 8;
    if (end > len)
        end = len;
    int64_t pos = 12;
    while (pos + 8 <= end) {
        int64_t size = be32(data + pos + 4);
        if (std::memcmp(data + pos, "BMHD", 4) == 0)
            return size >= 4 && pos + 12 <= end && found(width, height, be16(data + pos + 8), be16(data + pos + 10));
        // Chunks are padded to an even length: a size of 21 moves on by 8 + 21 + 1 = 30. The 8
        // guarantees progress even for an empty chunk.
        pos += 8 + size + (size & 1);
    }
    return false;
}

} // namespace

int picture_size(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    if (!data || len < 4)
        return 0;
    if (data[0] == 0xFF && data[1] == 0xD8) {
        int32_t w = 0, h = 0;
        return jpeg_size(data, len, &w, &h) && found(width, height, w, h);
    }
    static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 24 bytes reach just to the end of the height, which sits at offset 20 behind the width at
    // 16.
    if (len >= 24 && std::memcmp(data, png_signature, 8) == 0 && std::memcmp(data + 12, "IHDR", 4) == 0)
        return found(width, height, be32(data + 16), be32(data + 20));
    if (len >= 10 && std::memcmp(data, "GIF8", 4) == 0)
        return found(width, height, data[6] | data[7] << 8, data[8] | data[9] << 8);
    if (len >= 12 && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "ILBM", 4) == 0)
        return ilbm_size(data, len, width, height);
    return 0;
}

photo_rgb picture_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int64_t jpeg_limit,
                         int64_t whole_limit)
{
    int32_t w = 0, h = 0;
    if (!picture_size(data, len, &w, &h))
        return nullptr;
    const bool jpeg = data[0] == 0xFF && data[1] == 0xD8;
    int64_t pixels = int64_t(w) * h;
    // Estimates the reduced size, rounding each side up: 4001 x 3000 becomes 501 x 375, or 187875
    // pixels. Other formats are counted at full size.
    if (jpeg && pixels > jpeg_limit)
        pixels = ((int64_t(w) + 7) / 8) * ((int64_t(h) + 7) / 8);
    if (pixels > whole_limit)
        return nullptr;
    photo_rgb pic = jpeg ? jpeg_decode_max(data, len, &w, &h, jpeg_limit) : photo_decode(data, len, &w, &h);
    if (!pic)
        return nullptr;
    // The orientation comes from the file, as the decoded pixels no longer carry it. When the turn
    // fails, orient_picture has already freed the picture.
    if (jpeg)
        pic = orient_picture(pic, &w, &h, exif_orientation(data, len));
    if (!pic)
        return nullptr;
    *width = w;
    *height = h;
    return pic;
}

photo_rgb photo_decode_to_send(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int32_t side,
                               int64_t budget)
{
    int32_t w = 0, h = 0;
    // Without a readable JPEG header photo_decode sets the outputs itself, and neither side nor
    // budget applies.
    if (!data || len < 4 || data[0] != 0xFF || data[1] != 0xD8 || !jpeg_size(data, len, &w, &h))
        return photo_decode(data, len, width, height);
    // The size after a reduction by 2^shift, rounded up as the decoder does.
    auto reduced = [](int64_t v, int shift) { return (v + (int64_t(1) << shift) - 1) >> shift; };
    const int64_t longest = std::max(w, h);
    int shift = 0;
    // For 4000 x 3000 and a side of 1600, one halving leaves 2000 and a second would leave 1000,
    // so shift stops at 1.
    while (shift < 3 && reduced(longest, shift + 1) >= side)
        shift++;
    // The budget outranks the side: with 2000000 pixels allowed, 2000 x 1500 is too many and shift
    // 2 gives 1000 x 750. At shift 3 the loop ends even if the budget is still exceeded.
    while (shift < 3 && reduced(w, shift) * reduced(h, shift) > budget)
        shift++;
    photo_rgb pic = jpeg_decode_reduced(data, len, &w, &h, shift);
    if (pic)
        pic = orient_picture(pic, &w, &h, exif_orientation(data, len));
    if (!pic)
        return nullptr;
    *width = w;
    *height = h;
    return pic;
}

photo_rgb scale(const uint8_t* pic, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    return photo_scale(pic, sw, sh, dw, dh);
}

void round_mask(uint8_t* pic, int32_t w, int32_t h, int32_t r, uint64_t colour)
{
    if (!pic || r <= 0)
        return;
    // Distances are in quarter pixels, which puts pixel centres at whole numbers (4x + 2). The
    // blended ring reaches half a pixel, 2 units, to each side of the radius, and squares are
    // compared to avoid a root.
    const int64_t R = 4 * int64_t(r);
    const int64_t inner = (R - 2) * (R - 2), outer = (R + 2) * (R + 2);
    const int cr = int(colour >> 16 & 0xFF), cg = int(colour >> 8 & 0xFF), cb = int(colour & 0xFF);
    const int64_t W4 = 4 * int64_t(w), H4 = 4 * int64_t(h);
    for (int64_t y = 0; y < h; y++) {
        int64_t py = 4 * y + 2;
        int64_t cy;
        // Picks the centre of the nearest corner's arc; rows and columns between the corner areas
        // are skipped unchanged.
        if (py < R)
            cy = R;
        else if (py >= H4 - R)
            cy = H4 - R;
        else
            continue;
        for (int64_t x = 0; x < w; x++) {
            int64_t px = 4 * x + 2;
            int64_t cx;
            if (px < R)
                cx = R;
            else if (px > W4 - R)
                cx = W4 - R;
            else
                continue;
            int64_t d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
            if (d2 <= inner)
                continue;
            uint8_t* p = pic + (y * w + x) * 3;
            if (d2 >= outer) {
                p[0] = uint8_t(cr);
                p[1] = uint8_t(cg);
                p[2] = uint8_t(cb);
                continue;
            }
            // The picture's share out of 256, falling from the inner to the outer edge. For r =
            // 20, pixel (15, 0) has d2 = 18 * 18 + 78 * 78 = 6408, between 6084 and 6724, so k is
            // 126, about half picture and half background.
            int64_t k = ((outer - d2) * 256) / (outer - inner);
            p[0] = uint8_t((k * p[0] + (256 - k) * cr) >> 8);
            p[1] = uint8_t((k * p[1] + (256 - k) * cg) >> 8);
            p[2] = uint8_t((k * p[2] + (256 - k) * cb) >> 8);
        }
    }
}
