// The program's one window: opening and closing it on the public screen, the
// layout of its panes (rail, chat list, conversation with header, message
// area, reply strip and composer), the hover id of the element under the
// pointer, the table of clickable parts that the message drawing records, and
// the draggable handle between list and conversation.
#pragma once
#include <cstdint>

struct Window;
struct Screen;
struct RastPort;
struct msg_rec;

// `win`, `wrp`, `scr`, `scr_depth` are the drawing code's (gui/draw/canvas.h);
// this code sets them.

// The window's layout, in window coordinates, set by geometry().
struct window_layout {
    int32_t L = 0, T = 0, R = 0, B = 0;   // inner edges
    int32_t RAIL = 0, rail_x0 = 0;        // rail width (0 = none) and left edge
    int32_t lx0 = 0, lx1 = 0;             // chat list
    int32_t cx0 = 0, cx1 = 0;             // conversation
    int32_t lh_y1 = 0;                    // list header bottom (exclusive)
    int32_t ls_y0 = 0, ls_y1 = 0;         // search field
    int32_t lc_y0 = 0, lc_y1 = 0;         // filter chips
    int32_t ll_y0 = 0;                    // first list row
    int32_t ROWH = 0, AV = 0;             // list row height, avatar size
    int32_t ch_y1 = 0;                    // conversation header bottom (exclusive)
    int32_t cm_y0 = 0, cm_y1 = 0;         // message area
    int32_t cr_y0 = 0;                    // reply or edit strip (= cc_y0 when none)
    int32_t cc_y0 = 0;                    // composer
};
extern window_layout layout;

// Clickable parts recorded by the message drawing.
struct hit_rec {
    void* obj;
    int32_t x0, y0, x1, y1;   // inclusive
    int32_t kind;
};
constexpr int32_t max_hits = 96;

// What is under the pointer and what it drags: the hover id of the element
// under it (0 none) and the message under it, the clickable parts the
// message drawing recorded, the split handle's pointer and its drag.
struct window_pointer {
    int32_t hov_id = 0;
    msg_rec* hov_msg = nullptr;
    hit_rec hits[max_hits] = {};
    int32_t nhits = 0;
    int32_t split_ptr = 0;
    uint16_t* split_spr = nullptr;
    int32_t drag_split = 0;
};
extern window_pointer pointer;

// The window's place and size (left, top, width, height) into out; 0 while
// there is no window.
int window_box(int32_t out[4]);
// The window and its screen to the front, or, while iconified, a request to
// the loop to open the window again.
void window_to_front();
// A requester on the window with the title "Zeltrani", the text and one
// button "OK"; returns when it is answered.
void show_requester(const char* text);

int32_t open_window();
void close_window();
void geometry();
int32_t hover_at(int32_t x, int32_t y);
hit_rec* hit_at(int32_t x, int32_t y, int32_t kind);
// Records a clickable part while fewer than max_hits are in use.
void hit_add(void* obj, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t kind);
int32_t split_hit(int32_t x, int32_t y);
void split_pointer(int32_t on);
// The hover update for a pointer move that continues no drag.
void hover_move(int32_t x, int32_t y);
// The tooltip of rail element `id`, straight into the window.
void rail_tooltip(int32_t id);
