// One message of the open chat as a bubble: measured (for the height cache)
// or drawn with its tail, sender name, quote, media block, wrapped text with
// links and the selection highlight, time and ticks, reactions pill and the
// round buttons beside it. Drawing records what the pointer can hit: the
// areas of each bubble (in the window's `hits`), the links and the text lines.
#pragma once
#include <cstddef>
#include <cstdint>

struct msg_rec;

struct link_hit {
    msg_rec* msg;
    int32_t x0, y0, x1, y1;
    int16_t a, b;            // byte offsets of the link in the message text
};
struct text_line {
    msg_rec* msg;
    int32_t x, y;            // left end and top of the drawn line
    int16_t start, len;      // bytes of the message text on it
};

// Kinds of the areas a bubble records.
enum : int32_t {
    hit_body = 0,
    hit_media = 1,
    hit_reactions = 3,
    hit_forward = 5,
    hit_react = 6,
};

constexpr int32_t max_lhits = 64;
constexpr int32_t max_mlines = 160;
extern link_hit lhits[max_lhits];
extern int32_t nlhits;
extern text_line mlines[max_mlines];
extern int32_t nmlines;

// Links of the message being drawn: start and end offsets, at most 8.
constexpr int32_t max_links = 8;
extern int32_t us_[max_links], ue_[max_links], nus;

// Measures (draw 0: nothing drawn or recorded) or draws (draw 1, top at y)
// one message; returns the bubble's height including the reactions pill.
int32_t bubble(msg_rec* m, int32_t first, int32_t tail, int32_t draw, int32_t y);
// Finds the links of a text into us_/ue_/nus.
void find_links(const char* text);
// The colour slot of a sender's name from its JID or name (24..29).
int32_t name_slot(const char* s);
// The quoted text to show: a bracketed kind word such as "[image]" becomes
// its label (buf holds the word); anything else is shown as it is.
const char* quote_label(const char* quoted, char* buf, size_t size);
// Empties the link and text-line lists (each frame).
void bubble_hits_clear();
