// What the conversation and the bubbles draw with from the chat list's
// helpers, and what they read of the composer's fields.
#pragma once
#include <cstdint>

struct chat_rec;
struct ed_rec;

// The unread badge with its right edge at `right`, centred on cy.
void draw_badge(int32_t count, int32_t right, int32_t cy, int32_t slot);
// The delivery mark of a sent message, 14 pixels wide from x.
void draw_ticks(int32_t status, int32_t x, int32_t baseline);
// A circular avatar of the chat (NULL: the user's own) in the size x size
// box at (x, y) on the background slot.
void draw_avatar_bg(chat_rec* c, int32_t x, int32_t y, int32_t size, int32_t bg);

// A text field's selection as copying needs it.
struct ed_view {
    const char* text;
    int32_t len;
    int32_t sel_on;
    int32_t anchor;
    int32_t cursor;
};
// Fills the view of a field; 0 when it cannot. Defined by the selection,
// pointed at the line editor's fields at start-up.
extern int32_t (*ed_sel_view)(const ed_rec* e, ed_view* out);
