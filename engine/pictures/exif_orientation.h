// The orientation a camera wrote into a JPEG's Exif block, and the turn or
// mirror that shows such a picture upright. The stored file is never
// changed: the decoded pixels are.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

// The Exif orientation (1 to 8) of a JPEG file; 1 (upright) when the file
// has none or it cannot be read.
int exif_orientation(const uint8_t* data, int64_t len);
// Turns a decoded picture upright for that orientation: the same picture for
// 1 (or an unknown value), else a new one with the old one freed and the
// size updated (width and height swap for 5 to 8). NULL when memory failed
// (the old picture is freed then too).
photo_rgb orient_picture(photo_rgb pic, int32_t* width, int32_t* height, int orientation);
