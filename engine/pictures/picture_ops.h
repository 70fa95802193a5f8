// The pixel work behind every picture the engine hands the GUI: decoding a
// picture file within a pixel budget and upright, resizing, and the rounded
// corners of previews and avatars.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

// The width and height a picture file (JPEG, PNG, GIF, IFF ILBM) declares,
// read from its header without decoding: 1 when found, else 0.
int picture_size(const uint8_t* data, int64_t len, int32_t* width, int32_t* height);
// Decodes a picture file of any known format. A JPEG with more pixels than
// jpeg_limit comes out at one eighth of its size in each direction; a
// picture that would still have more than whole_limit pixels is refused.
// JPEGs are turned upright by their Exif orientation. NULL on failure.
photo_rgb picture_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int64_t jpeg_limit,
                         int64_t whole_limit);
// Decodes a photo the user sends, which is then made `side` pixels on its
// long side: a JPEG at the strongest reduction (1/2, 1/4 or 1/8) that still
// leaves at least `side` on its long side, further reduced while it would
// have more than `budget` pixels, and turned upright by its Exif
// orientation; other formats as photo_decode gives them. NULL on failure.
photo_rgb photo_decode_to_send(const uint8_t* data, int64_t len, int32_t* width, int32_t* height, int32_t side,
                               int64_t budget);
// Box-filter resize to dw x dh: a new picture, or NULL.
photo_rgb scale(const uint8_t* pic, int32_t sw, int32_t sh, int32_t dw, int32_t dh);
// Anti-aliased rounded corners of radius r (above 0) blended into the
// background colour 0xRRGGBB, in place.
void round_mask(uint8_t* pic, int32_t w, int32_t h, int32_t r, uint64_t colour);
