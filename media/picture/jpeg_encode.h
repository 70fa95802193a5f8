// Writing a baseline JFIF file from a photo_rgb picture.
#pragma once
#include <cstdint>

// Encodes width x height RGB pixels (1 to 65,535 each) at the given quality
// (1 to 100; lower values act as 1, higher as 100) with 4:2:0 chroma. Returns
// a pool block holding the whole file and writes its length, or NULL (length
// unwritten). Not re-entrant: its working state is static.
uint8_t* jpeg_encode(const uint8_t* rgb, int32_t width, int32_t height, int quality, int64_t* out_len);
