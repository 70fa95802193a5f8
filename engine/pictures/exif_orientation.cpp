/*
 * Finds a JPEG's orientation and rearranges decoded pixels to match it. exif_orientation walks the
 * file's segments up to the Exif block and lets tiff_orientation search the first directory in it.
 * Whatever cannot be parsed yields 1, for which orient_picture returns the picture untouched, so a
 * damaged block costs only the turn. Offsets are 64-bit and compared with the length before the
 * bytes are read.
 */
#include "engine/pictures/exif_orientation.h"

#include "foundation/mem.h"

#include <cstring>

namespace {

// The byte order is a parameter because the TIFF block names its own, while JPEG segment lengths
// are big-endian.
uint32_t rd16(const uint8_t* p, bool little)
{
    return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
}

uint32_t rd32(const uint8_t* p, bool little)
{
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The orientation tag of the first image directory of a TIFF block.
int tiff_orientation(const uint8_t* t, int64_t len)
{
    if (len < 8)
        return 1;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 1;
    if (rd16(t + 2, little) != 42)
        return 1;
    int64_t ifd = rd32(t + 4, little);
    // The offset counts from the start of the block, whose header takes 8 bytes; the 2 more are
    // the entry count read next.
    if (ifd < 8 || ifd + 2 > len)
        return 1;
    int64_t count = rd16(t + ifd, little);
    for (int64_t i = 0; i < count; i++) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 22.
        int64_t e = ifd + 2 + i * 12;
        if (e + 12 > len)
            return 1;
        if (rd16(t + e, little) != 0x0112)
            continue;
        // A SHORT with one value, held in the entry itself.
        if (rd16(t + e + 2, little) != 3 || rd32(t + e + 4, little) != 1)
            return 1;
        // A SHORT fills the first two bytes of the value field in either byte order.
        uint32_t v = rd16(t + e + 8, little);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

} // namespace

int exif_orientation(const uint8_t* data, int64_t len)
{
    if (!data || len < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 1;
    int64_t pos = 2;
    // The Exif block sits among the segments before the first scan.
    while (pos + 4 <= len) {
        if (data[pos] != 0xFF)
            return 1;
        int m = data[pos + 1];
        // Extra 0xFF bytes may pad the space before a marker, so only one byte is skipped.
        if (m == 0xFF) {
            pos++;
            continue;
        }
        // These markers stand alone, with no length field to read.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9)
            return 1;
        // The length includes its own two bytes, so 2 means an empty body and anything less is
        // invalid.
        int64_t seg = rd16(data + pos + 2, false);
        if (seg < 2 || pos + 2 + seg > len)
            return 1;
        const uint8_t* body = data + pos + 4;
        int64_t body_len = seg - 2;
        // The first Exif block decides, even when it holds no orientation.
        if (m == 0xE1 && body_len >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return tiff_orientation(body + 6, body_len - 6);
        pos += 2 + seg;
    }
    return 1;
}

photo_rgb orient_picture(photo_rgb pic, int32_t* width, int32_t* height, int orientation)
{
    if (!pic || orientation < 2 || orientation > 8)
        return pic;
    const int64_t w = *width, h = *height;
    const bool swap = orientation >= 5;
    const int64_t ow = swap ? h : w, oh = swap ? w : h;
    auto* out = static_cast<photo_rgb>(mem_alloc(size_t(ow * oh * 3 + 1)));
    if (!out) {
        mem_free(pic);
        return nullptr;
    }
    // Walks the output and looks up the source of each pixel. For orientation 6 a 4 x 3 picture
    // becomes 3 x 4, and output (0, 0) takes source (0, 2): the lower left corner moves to the
    // upper left.
    for (int64_t y = 0; y < oh; y++)
        for (int64_t x = 0; x < ow; x++) {
            int64_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                       // mirrored
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;       // upside down
            case 4: sy = h - 1 - y; break;                       // mirrored upside down
            case 5: sx = y; sy = x; break;                       // transposed
            case 6: sx = y; sy = h - 1 - x; break;               // turned a quarter right
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;       // transverse
            default: sx = w - 1 - y; sy = x; break;              // turned a quarter left
            }
            std::memcpy(out + (y * ow + x) * 3, pic + (sy * w + sx) * 3, 3);
        }
    mem_free(pic);
    *width = int32_t(ow);
    *height = int32_t(oh);
    return out;
}
