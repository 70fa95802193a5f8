// Rows of RGB24 pixels (bytes R, G, B) turned into the 32-bit words of a
// true-colour bitmap (0x00RRGGBB), as pictures are written into windows.
// The same words come from three ways of computing them: plain C++ for any
// machine, SSSE3 byte shuffles and AVX2 ones, the wide paths where the
// processor has them (checked at run time).
#pragma once
#include <cstdint>

enum class xrgb_path { portable, ssse3, avx2 };

// Whether this build and this processor can take `path`.
bool xrgb_path_available(xrgb_path path);

// Writes n >= 0 words into `out` from the 3n bytes at `rgb` (none read
// beyond them) by the fastest available path.
void rgb_row_to_xrgb(const uint8_t* rgb, uint32_t* out, int n);
// The same by the given path, which must be available.
void rgb_row_to_xrgb_by(xrgb_path path, const uint8_t* rgb, uint32_t* out, int n);
