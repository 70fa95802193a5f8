// Picture files to pixels: JPEG, PNG, GIF and IFF ILBM, recognised by their
// first bytes and decoded into photo_rgb pictures.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

// Decodes a whole picture file in memory (never modified or kept). Large
// JPEGs (more than 6,000,000 pixels) come out at one eighth of their size.
// Width and height are written only on success; NULL on any failure.
photo_rgb photo_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);

// Reads a JPEG's dimensions from its frame header without decoding it: 1 when
// a frame header with a non-zero width and height was found, else 0. When a
// frame header is found both are written, even when the result is 0.
int jpeg_size(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
