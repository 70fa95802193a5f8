// The one decoded-picture type of the program: a pool block (mem_alloc) of
// width x height x 3 + 1 bytes holding R, G, B for each pixel, left to right,
// rows top to bottom without padding; the last byte is spare and zero. Width
// and height travel beside it. Whoever receives one frees it with mem_free.
#pragma once

using photo_rgb = unsigned char*;
