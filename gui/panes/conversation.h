// The conversation column: the empty-state screen when no chat is open, else
// the header with the chat's avatar, name and live subtitle, the scrollable
// message area and the composer. The message list is laid out as runs of
// messages with day and unread separators; item heights are cached per
// message so a redraw only measures what changed and only draws what shows.
#pragma once
#include <cstddef>
#include <cstdint>

struct chat_rec;
struct msg_rec;

// The conversation's state: the open chat, where its unread messages start,
// what arrived below a scrolled view, the message the user asked to see,
// and the scroll bar, jump-down button and header buttons as last drawn.
struct conversation_state {
    chat_rec* cur = nullptr;          // the open chat, NULL = none
    msg_rec* unread_first = nullptr;  // the unread separator is drawn above it; NULL none
    int32_t new_below = 0;            // messages that arrived while scrolled up
    char jump_id[64] = "";            // message the user asked to see; "" none
    int32_t jump_tries = 0;           // history pages requested while looking for it
    int32_t down_btn_y = 0;           // centre y of the jump-down button, 0 = not shown
    int32_t sb_ty = 0, sb_th = 0;     // scroll-bar thumb top and height; sb_th 0 = no bar
    int32_t drag_sb = 0, sb_hover = 0;
    int32_t hdr_btn_x[2] = {};        // header buttons: 0 chat menu, 1 search
};
extern conversation_state conv;

// JID of the open chat, NULL when none.
const char* cur_jid();

// The whole column through the canvas.
void draw_conv();
// The header straight into the window (after hover changes).
void draw_conv_header();
// The header's second line; *active = 1 for a live typing or recording text.
void subtitle(const chat_rec* c, char* buf, size_t size, int32_t* active);
// The message area into the current drawing pass; refills the hit lists.
void draw_messages();
// The message area in a drawing pass of its own.
void draw_messages_only();
// Height of one message item, from the per-message cache when still valid.
int32_t item_h(msg_rec* m);
// Total height of the open chat's list (normal font selected).
int64_t conv_total();
// 1 when `newer` continues the run of `older`.
int32_t continues(const msg_rec* older, const msg_rec* newer);
// 1 when m starts a run (drawn with tail and, in groups, the sender name).
int32_t starts_run(const msg_rec* m);
// Tries to bring jump_id into view, asking for older pages as needed.
void try_jump();
// The largest bubble width for the column's width.
int32_t max_bubble_w();
// The day separator's label for a message time (Unix seconds).
void day_label(int64_t t, char* buf, size_t size);
// Sets the line handler's hooks to this view's operations.
void conv_init();
