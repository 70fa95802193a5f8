// What the chat list uses of the line editor: the search field's record and
// the drawing of a single-line field. The line editor defines them; until it
// is part of the program, chat_list_editor.cpp stands in for it.
#pragma once
#include <cstdint>

struct ed_rec {
    char buf[2048];      // the text, NUL-terminated, in the font's charset
    int32_t len;
    int32_t cursor;
    int32_t scroll;      // single-line fields: first byte shown
    int32_t max;         // 0 reads as 2047
    int32_t sel_anchor;
    uint8_t sel_on;
    int16_t text_x, text_y, text_w;   // as last drawn
    int16_t first_line;
    int16_t multi;
};

extern ed_rec ed_search;

// Draws a field in the box (x0, y0)..(x1, y1); multi 1 wraps the text.
void draw_edit(ed_rec* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* hint, int32_t multi);
