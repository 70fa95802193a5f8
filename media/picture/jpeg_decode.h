// JPEG decoding: Huffman-coded 8-bit JPEG, sequential and progressive, with
// one (grey) or three (YCbCr) components, into a photo_rgb picture.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

// Decodes a whole JPEG file. When max_pixels is above 0 and the frame holds
// more pixels, only the DC coefficients are decoded and the picture comes out
// at one eighth of its size in each direction (rounded up). Width and height
// are written only on success; NULL on any failure.
photo_rgb jpeg_decode_max(const uint8_t* data, int64_t len, int32_t* width, int32_t* height,
                          int64_t max_pixels);
// The same at full size.
photo_rgb jpeg_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
// Decodes at 1 / 2^shift of the size in each direction (shift 0 to 3,
// rounded up): 1/2 and 1/4 average each block's samples, 1/8 is the DC-only
// mode. The planes take only the reduced size.
photo_rgb jpeg_decode_reduced(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int shift);

// Tests only: decode with the portable code paths even where the processor
// has the wider vector units that are otherwise used (the output is the same).
void jpeg_test_portable(bool on);
// Tests only: one row of YCbCr samples to RGB by the code path in use.
void jpeg_test_colour_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int w);
