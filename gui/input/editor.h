// Text fields: every editable line of the window (the composer, the chat-list
// search and the dialogs' fields) is one record with its text, cursor,
// selection and the geometry it was last drawn with, which the mouse reads
// back to place the cursor.
#pragma once
#include <cstdint>

struct ed_rec {
    char buf[2048];        // the text in the font's charset, NUL-terminated
    int32_t len;
    int32_t cursor;        // 0..len
    int32_t scroll;        // one-line fields: first byte shown
    int32_t max;           // most bytes held; 0 reads as 2047
    int32_t sel_anchor;    // the selection's other end (the cursor is one end)
    uint8_t sel_on;
    int16_t text_x;        // as last drawn: left edge of the text
    int16_t text_y;        //   top of the first line
    int16_t text_w;        //   width for the text, negative when too narrow
    int16_t first_line;    //   wrapped fields: first line shown
    int16_t multi;         //   1 when drawn wrapped
};

constexpr int32_t ed_max = 2047;
constexpr int32_t ed_max_lines = 64;

// The window's fields, the lines of the last wrap and which field takes keys
// and which follows the mouse.
struct editor_state {
    ed_rec ed_msg{};                     // the composer
    ed_rec ed_search{};                  // the chat-list search
    ed_rec ed_dlg[6]{};                  // the dialogs' fields
    int32_t el_s[ed_max_lines] = {};     // lines of the last wrap: starts
    int32_t el_n[ed_max_lines] = {};     //   and byte counts
    ed_rec* focus = nullptr;             // the field that takes keys, NULL = none
    ed_rec* drag_ed = nullptr;           // the field whose selection follows the mouse
};
extern editor_state editor;

// Sets the text (NULL = ""), cut to 2047 bytes; cursor at the end, no
// selection, no scroll. Returns the length.
int32_t ed_set(ed_rec* e, const char* text);
// 1 when the selection is valid: on, anchor != cursor, anchor within 0..len.
int32_t ed_sel_valid(const ed_rec* e);
// Deletes a valid selection (1) or nothing (0); the selection is off after.
int32_t ed_delsel(ed_rec* e);
// Replaces the selection by n bytes at the cursor, cut to the room left.
void ed_insert(ed_rec* e, const char* bytes, int32_t n);
// Wraps the text in the normal font into at most 64 lines no wider than
// width; the lines go to el_s / el_n. Returns the line count.
int32_t ed_lines(ed_rec* e, int32_t width);
// The text offset nearest window point (x, y) in the field as last drawn.
int32_t ed_hit(ed_rec* e, int32_t x, int32_t y);
// A mouse press in the field (Shift in click_qual extends the selection).
void ed_mouse(ed_rec* e, int32_t x, int32_t y);
// Paints the share of a valid selection that lies in bytes start..start+count
// of a shown line whose text begins at window (x, y).
void ed_sel_draw(ed_rec* e, int32_t start, int32_t count, int32_t x, int32_t y);
// Draws the field in the box; multi 1 wraps (the composer).
void draw_edit(ed_rec* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* hint,
               int32_t multi);
