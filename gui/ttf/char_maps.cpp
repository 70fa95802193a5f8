// Character maps from the bytes of an 8-bit charset to the Unicode code
// points the renderer draws for them (0: nothing).
#include "gui/ttf/ttf.h"

#include "engine/chars.h"

#include <cstdint>

void ttf_map_latin1(uint16_t map[256])
{
    for (int i = 0; i < 256; i++)
        map[i] = (i >= 32 && i <= 126) || i >= 160 ? uint16_t(i) : 0;
}

void ttf_map_latin2(uint16_t map[256])
{
    for (int i = 0; i < 256; i++)
        map[i] = i >= 32 && i <= 126 ? uint16_t(i) : 0;
    for (int i = 160; i < 256; i++)
        map[i] = latin2_high[i - 160];
}
