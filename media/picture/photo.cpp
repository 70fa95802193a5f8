/*
 * Recognises a picture by its leading bytes and passes the whole buffer to the matching decoder. A
 * JPEG is measured first with jpeg_size, so that one above photo_pixel_budget takes the reducing
 * route; the other formats are told apart by signature, each compared within the known length. No
 * pixel memory is allocated here: the decoder's block goes straight to the caller.
 */
#include "media/picture/photo.h"

#include "media/picture/jpeg_decode.h"
#include "media/picture/picture_formats.h"

#include <cstring>

namespace {

// JPEGs above this many pixels are decoded at one eighth of their size.
constexpr int64_t photo_pixel_budget = 6000000;

// The length test comes before the compare, so a tag that would run past the end is a mismatch,
// not an overread.
bool starts(const uint8_t* data, int64_t len, int64_t at, const char* text)
{
    int64_t n = int64_t(std::strlen(text));
    return at + n <= len && std::memcmp(data + at, text, size_t(n)) == 0;
}

bool is_ilbm(const uint8_t* data, int64_t len)
{
    return starts(data, len, 0, "FORM") && starts(data, len, 8, "ILBM");
}

} // namespace

int jpeg_size(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    if (!data || len <= 3 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    int64_t pos = 2;
    while (pos + 9 < len) {
        if (data[pos] != 0xFF) {
            pos++;
            continue;
        }
        int m = data[pos + 1];
        // These markers stand alone with no length field, so reading one would misplace the walk.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
        } else if (m == 0xFF) {
            // A run of 0xFF is padding; stepping one byte lets the last of them introduce the
            // marker.
            pos++;
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            *height = (data[pos + 5] << 8) | data[pos + 6];
            *width = (data[pos + 7] << 8) | data[pos + 8];
            return *width != 0 && *height > 0;
        } else {
            // The stored length includes its own two bytes but not the marker: a length of 16
            // moves pos by 18.
            pos += 2 + ((data[pos + 2] << 8) | data[pos + 3]);
        }
    }
    return 0;
}

photo_rgb photo_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    if (!data || len < 4)
        return nullptr;
    if (data[0] == 0xFF && data[1] == 0xD8) {
        int32_t w = 0, h = 0;
        // When no size can be read, the full decoder still gets its chance.
        if (jpeg_size(data, len, &w, &h) && int64_t(w) * h > photo_pixel_budget)
            return jpeg_decode_max(data, len, width, height, photo_pixel_budget);
        return jpeg_decode(data, len, width, height);
    }
    if (len >= 34) {
        static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (std::memcmp(data, png_signature, 8) == 0)
            return png_decode(data, len, width, height);
        if (starts(data, len, 0, "GIF8"))
            return gif_decode(data, len, width, height);
        if (is_ilbm(data, len))
            return ilbm_decode(data, len, width, height);
        return nullptr;
    }
    if (len >= 14) {
        if (starts(data, len, 0, "GIF8"))
            return gif_decode(data, len, width, height);
        if (len > 20 && is_ilbm(data, len))
            return ilbm_decode(data, len, width, height);
    }
    return nullptr;
}
