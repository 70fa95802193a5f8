/*
 * Decodes in two stages: one walk over the chunks records where the header, palette, mode flags
 * and body lie, then the body is turned into RGB a row at a time. Because the chunks are only
 * noted during the walk, their order doesn't matter, and a repeated chunk replaces the earlier
 * one. The palette is completed before any pixel is drawn, since the indexed and hold-and-modify
 * paths both read it. Each row passes through one scratch buffer holding its planes one after
 * another, from which every pixel's bits are gathered. A body that runs out ends the drawing but
 * still returns a picture.
 */
#include "media/picture/picture_formats.h"

#include "foundation/mem.h"

#include <cstring>

// IFF ILBM: 1 to 8 bitplanes through a palette (with extra half-brite and
// hold-and-modify), or 24 and 32 planes of true colour; bodies plain or
// ByteRun1-packed. Rows that the body cannot supply stay black.

namespace {

constexpr int64_t max_pixels = 12000000;

inline uint32_t be32v(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline int be16v(const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

// Unpacks one ByteRun1 row into `row`. A run longer than what is left of the
// row is cut to it and the whole run is consumed, so the next row starts
// where the packer began it. 0 when the body ends before the row is whole.
int unpack_row(const uint8_t* body, int64_t body_len, int64_t* bp, uint8_t* row, int64_t row_len)
{
    int64_t k = 0;
    while (k < row_len) {
        if (*bp >= body_len)
            return 0;
        // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats one
        // byte 1 - n times, and -128 does nothing. For example, 0xFD is -3 and repeats the next
        // byte 4 times.
        int n = int8_t(body[(*bp)++]);
        if (n >= 0) {
            int64_t count = n + 1;
            if (*bp + count > body_len)
                return 0;
            int64_t take = count < row_len - k ? count : row_len - k;
            std::memcpy(row + k, body + *bp, size_t(take));
            *bp += count;
            k += take;
        } else if (n != -128) {
            int64_t count = 1 - n;
            if (*bp >= body_len)
                return 0;
            uint8_t b = body[(*bp)++];
            int64_t take = count < row_len - k ? count : row_len - k;
            std::memset(row + k, b, size_t(take));
            k += take;
        }
    }
    return 1;
}

} // namespace

photo_rgb ilbm_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    if (len < 20)
        return nullptr;
    int64_t form_end = int64_t(be32v(data + 4)) + 8;
    if (form_end > len)
        form_end = len;
    const uint8_t *bmhd = nullptr, *cmap = nullptr, *body = nullptr;
    int64_t cmap_entries = 0, body_len = 0;
    uint32_t camg = 0;
    int64_t pos = 12;
    while (pos + 8 <= form_end) {
        const uint8_t* id = data + pos;
        int64_t clen = be32v(data + pos + 4);
        // A chunk that claims more than remains is cut to fit, so a truncated body still supplies
        // its leading rows.
        if (clen > form_end - pos - 8)
            clen = form_end - pos - 8;
        const uint8_t* cdata = data + pos + 8;
        if (!std::memcmp(id, "BMHD", 4) && clen >= 20)
            bmhd = cdata;
        else if (!std::memcmp(id, "CMAP", 4)) {
            cmap = cdata;
            cmap_entries = clen / 3;
        } else if (!std::memcmp(id, "CAMG", 4) && clen >= 4)
            camg = be32v(cdata) & 0xFFFF;
        else if (!std::memcmp(id, "BODY", 4)) {
            body = cdata;
            body_len = clen;
        }
        // Chunks are padded to even length: one of 5 bytes advances pos by 8 + 5 + 1 = 14.
        pos += 8 + clen + (clen & 1);
    }
    if (!bmhd || !body)
        return nullptr;
    int w = be16v(bmhd), h = be16v(bmhd + 2);
    int planes = bmhd[8], masking = bmhd[9], compression = bmhd[10];
    if (!((planes >= 1 && planes <= 8) || planes == 24 || planes == 32) || compression > 1 || !w || !h ||
        int64_t(w) * h > max_pixels)
        return nullptr;
    // Each plane's row is padded to whole 16-bit words, so a width of 17 takes 4 bytes.
    int64_t plane_row = int64_t((w + 15) / 16) * 2;
    // A mask plane follows the colour planes in each row. It must be counted to stay in step with
    // the body, though no pixel uses it.
    int64_t row_len = plane_row * (planes + (masking == 1 ? 1 : 0));
    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(int64_t(w) * h * 3 + 1)));
    auto* row = static_cast<uint8_t*>(mem_alloc(size_t(row_len + 1)));
    if (!out || !row) {
        mem_free(out);
        mem_free(row);
        return nullptr;
    }

    uint8_t pal[256][3] = {};
    if (cmap) {
        int n = cmap_entries < 256 ? int(cmap_entries) : 256;
        std::memcpy(pal, cmap, size_t(n) * 3);
        // If every component has a zero low nibble, the palette is taken as 4-bit and the high
        // nibble is copied down, so 0xF0 becomes 0xFF and white is reached.
        bool four_bit = true;
        for (int i = 0; i < n * 3; i++)
            four_bit = four_bit && (cmap[i] & 0x0F) == 0;
        if (four_bit)
            for (int i = 0; i < n; i++)
                for (int c = 0; c < 3; c++)
                    pal[i][c] = uint8_t(pal[i][c] | (pal[i][c] >> 4));
    } else if (planes <= 8) {
        // Without a palette the indices form a grey ramp: 2 planes give 0, 85, 170 and 255.
        int top = (1 << planes) - 1;
        for (int i = 0; i <= top; i++)
            pal[i][0] = pal[i][1] = pal[i][2] = uint8_t(i * 255 / top);
    }
    bool ham = (camg & 0x800) != 0;
    // Entries 32 to 63 become half-bright copies of 0 to 31, made after the nibble expansion so
    // that they halve the final colours.
    if ((camg & 0x80) && planes == 6 && !ham)
        for (int i = 0; i < 32; i++)
            for (int c = 0; c < 3; c++)
                pal[32 + i][c] = uint8_t(pal[i][c] >> 1);

    int used_planes = planes < 32 ? planes : 32;
    int64_t bp = 0;
    for (int y = 0; y < h; y++) {
        if (compression == 0) {
            if (body_len - bp < row_len)
                break;
            std::memcpy(row, body + bp, size_t(row_len));
            bp += row_len;
        } else if (!unpack_row(body, body_len, &bp, row, row_len)) {
            break;
        }
        uint8_t* o = out + int64_t(y) * w * 3;
        // Hold-and-modify starts each row from palette entry 0, so no colour carries over from the
        // row above.
        uint8_t held[3] = {pal[0][0], pal[0][1], pal[0][2]};
        for (int x = 0; x < w; x++, o += 3) {
            uint32_t value = 0;
            const uint8_t* src = row + (x >> 3);
            // The leftmost pixel is the top bit of its byte: x = 10 reads bit 5 of byte 1. Plane p
            // supplies bit p of the value.
            int bit = 7 - (x & 7);
            for (int p = 0; p < used_planes; p++)
                value |= uint32_t((src[p * plane_row] >> bit) & 1) << p;
            // Planes 0 to 7 hold red, 8 to 15 green and 16 to 23 blue; the last eight of 32 are
            // dropped.
            if (planes >= 24) {
                o[0] = uint8_t(value);
                o[1] = uint8_t(value >> 8);
                o[2] = uint8_t(value >> 16);
                continue;
            }
            if (ham) {
                // The top two bits choose between loading a palette colour and replacing one
                // component of the held colour. Payloads are widened to the full range: 63 gives
                // 252 | 3 = 255, and 15 gives 15 * 17 = 255.
                int payload, control, component;
                if (planes == 8) {
                    payload = int(value & 63);
                    control = int(value >> 6);
                    component = (payload << 2) | (payload >> 4);
                } else {
                    payload = int(value & 15);
                    control = int((value >> 4) & 3);
                    component = payload * 17;
                }
                switch (control) {
                case 0: std::memcpy(held, pal[payload], 3); break;
                case 1: held[2] = uint8_t(component); break;
                case 2: held[0] = uint8_t(component); break;
                default: held[1] = uint8_t(component); break;
                }
                std::memcpy(o, held, 3);
                continue;
            }
            std::memcpy(o, pal[value & 255], 3);
        }
    }
    mem_free(row);
    *width = w;
    *height = h;
    return out;
}
