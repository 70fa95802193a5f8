// Turns a decoded 4:2:0 picture into the player's RGB24 pictures: nearest
// neighbour scaling to the shown size and BT.601 limited-range colour in
// integer arithmetic. Output row r takes source row (height x r) / shown
// height, column c source column (width x c) / shown width, chroma at half
// the row and column; per pixel, with C = 298 (Y - 16) + 128, D = Cb - 128
// and E = Cr - 128: R = (C + 409 E) >> 8, G = (C - 100 D - 208 E) >> 8,
// B = (C + 516 D) >> 8, each clamped to 0..255.
//
// The same bytes come from three ways of computing them: plain C++ for any
// machine, SSE2, and AVX2 where the processor has it (checked at run time).
#pragma once
#include <cstdint>

struct h264_out;

enum class rgb_path { portable, sse2, avx2 };

// Whether this build and this processor can take `path`.
bool rgb_path_available(rgb_path path);

// Converts `pic` into `out` (w x h x 3 bytes, rows top to bottom, bytes R,
// G, B) by the fastest available path; w and h are at least 1. Returns
// false, leaving `out` unwritten, when memory for a scaled picture's
// column table fails.
bool frame_to_rgb(const h264_out& pic, int32_t w, int32_t h, uint8_t* out);
// The same by the given path, which must be available.
bool frame_to_rgb_by(rgb_path path, const h264_out& pic, int32_t w, int32_t h, uint8_t* out);
