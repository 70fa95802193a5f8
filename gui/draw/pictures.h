// Screen pictures: RGB24 pixel arrays (R, G, B per pixel, rows top to bottom)
// turned into bitmaps of the screen's depth, ready to be blitted in one call.
// True-colour screens take the pixels as they are; palette screens get them
// dithered into a cube of 125 colours obtained from the screen once.
#pragma once
#include <cstdint>

#include "platform/graphics/gfx.h"

struct pic {
    BitMap* bm;
    int32_t w, h;
};

constexpr int cube_size = 125;
extern int32_t cube[cube_size];   // pen of level r x 25 + g x 5 + b, levels 0..4
extern int32_t ncube;             // 0 until the cube is made, then 125

// The 4 x 4 ordered-dither matrix, indexed [y & 3][x & 3].
extern const uint8_t bayer[4][4];

// A w x h picture (1..2048 each way) from RGB24 pixels; `key` is the colour
// behind the picture (0xRRGGBB), drawn with its own theme pen on palette
// screens. NULL on failure (logged).
pic* pic_make(const uint8_t* rgb, int32_t w, int32_t h, uint32_t key);
// Writes new pixels of the picture's own size into it; 1 ok, 0 failed.
int32_t pic_fill(pic* p, const uint8_t* rgb, uint32_t key);
// Blits the picture with its top-left corner at (x, y), window coordinates;
// NULL draws nothing.
void pic_draw(const pic* p, int32_t x, int32_t y);
// Frees the picture; NULL is ignored.
void pic_free(pic* p);
// Frees every picture of the chat model (both avatars of each chat, the
// picture of each message) and the media viewer's, and clears the marks that
// say they were asked for, so that they are asked for and laid out again. The
// emoticon ring keeps its pictures.
void free_all_pics();
// Releases the cube's pens; ncube = 0.
void cube_free();
// The cube level (0..4) of one colour component c with dither offset d.
int32_t cube_level(int32_t c, int32_t d);
