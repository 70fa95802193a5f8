// The format routes behind photo_decode; each takes the whole file and gives
// a photo_rgb picture (width and height written on success) or NULL.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

photo_rgb png_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
// The first image of a GIF, placed on its logical screen (white elsewhere).
// Not re-entrant: the LZW tables are static.
photo_rgb gif_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
photo_rgb ilbm_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
