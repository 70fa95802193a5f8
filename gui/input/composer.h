// The composer bar under the conversation: the reply or edit preview, its
// emoji, attach and send buttons, the recording display, its height that
// follows the text, the typing notices and the sending of the text.
#pragma once
#include <cstdint>

struct msg_rec;

// The composer's state: the reply or edit under way, the bar's height and
// its buttons as last drawn.
struct composer_state {
    msg_rec* reply_to = nullptr;     // the message being answered, NULL = none
    msg_rec* edit_msg = nullptr;     // the own message being edited, NULL = none
    int32_t composer_lines = 1;      // 1..6 text lines of the bar
    int32_t emoji_btn_x = 0, clip_btn_x = 0, send_btn_x = 0;   // buttons as last drawn
};
extern composer_state composer;

// The composer area into the current drawing pass.
void draw_composer();
// A pass of its own around the composer area (window and open chat only).
void draw_composer_only();
// After every change of the composer's text: its height and typing notice.
void composer_changed();
// Drops the reply or the edit under way (an edit's text with it) and lays
// the conversation out again.
void cancel_reply();
// Sends the composer's text as a new message or as the edit.
void do_send();
// The sender colour slot of a message: 24 + hash mod 6, 24 without a JID.
int32_t sender_slot(const char* jid);
