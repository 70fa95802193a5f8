// Resizing photo_rgb pictures by area averaging.
#pragma once
#include "media/picture/photo_rgb.h"

#include <cstdint>

// A new new_width x new_height picture (all sizes positive): each output
// pixel is the truncated mean of the source box it covers; enlarging repeats
// source pixels. NULL when the allocation fails. The source stays the
// caller's.
photo_rgb photo_scale(const uint8_t* rgb, int32_t width, int32_t height, int32_t new_width,
                      int32_t new_height);
