// The chat list: the middle pane with its header, search field and filter
// chips above one row per chat of the current view, the status senders of
// the last 24 hours or the message search results, and the connection state
// with any background work at its foot. Also the small drawing helpers the
// other panes share: the unread badge, the delivery ticks and the circular
// avatar.
#pragma once
#include <cstdint>

struct chat_rec;

// The views.
constexpr int32_t view_all = 0, view_unread = 1, view_groups = 2, view_archived = 3, view_statuses = 4;

// Row values other than chat indexes.
constexpr int32_t row_results_heading = -2;
constexpr int32_t row_no_status = -3;
constexpr int32_t row_result0 = -100;     // search result k is -100 - k
constexpr int32_t row_sender0 = -5000;    // status sender k is -5000 - k
constexpr int32_t max_rows = 2000;

// One status sender of the last 24 hours.
struct sper_rec {
    char key[80];        // sender JID, "me" for the user's own, "?" when unknown
    const char* name;    // shown; borrowed from a message or the text table
    int32_t count;       // statuses within the last 24 hours
    int64_t newest;      // Unix time of the newest of them
};
constexpr int32_t max_senders = 64;

// One message search result; every string is the record's own pool copy.
struct sres_rec {
    char* chat;          // JID of the chat holding the message
    char* id;
    char* chat_name;
    char* text;
    int64_t time;        // Unix seconds
    int32_t from_me;
};
constexpr int32_t max_results = 50;

// The list's state: the view, the scroll and the row under the pointer, the
// chips and scroll bar as last drawn, the status senders and the message
// search results.
struct chat_list_state {
    int32_t filter = view_all;          // the view, 0..4
    int64_t list_scroll = 0;            // pixels scrolled from the top of the rows
    int32_t hover_row = -1;             // row index under the pointer, -1 none
    int32_t chip_x[5] = {}, chip_w[5] = {};   // chips as last drawn, by view; width 0 = not shown
    int32_t lsb_ty = 0, lsb_th = 0;     // scroll-bar thumb as last drawn; height 0 = no bar
    int64_t lsb_total = 0;              // height of all rows as last drawn
    int32_t drag_lsb = 0;               // 1 while the thumb is dragged
    sper_rec sper[max_senders] = {};
    int32_t nsper = 0;
    sres_rec sres[max_results] = {};
    int32_t nsres = 0;
};
extern chat_list_state list_view;

// Draws the whole pane in one pass (the open plug-in panel instead while
// one is open); nothing without a window or width.
void draw_list();
// The row values of views 0..3 into rows (at most capacity); their count.
int32_t list_rows(int32_t* rows, int32_t capacity);
// Rebuilds sper from the status chat.
void status_build();
// The row under window y: its index, its value into *value; -2 for none
// (value 0 above the rows, untouched below the last one).
int32_t row_at(int32_t y, int32_t* value);

// The unread badge, right edge at x `right`, centred on y `cy`.
void draw_badge(int32_t count, int32_t right, int32_t cy, int32_t slot);
// The delivery mark of a sent message, 14 pixels wide from x; b the baseline.
void draw_ticks(int32_t status, int32_t x, int32_t b);
// A circular avatar in the size x size box at (x, y) on slot bg; asks the
// engine for a missing one.
void draw_avatar_bg(chat_rec* c, int32_t x, int32_t y, int32_t size, int32_t bg);
// Frees every search result.
void sres_clear();
// The list's foot: the connection state and the progress bar.
void draw_list_foot();
// The search field's text.
const char* search_text();
