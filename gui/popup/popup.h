// The notification pop-up: a small borderless window near the screen's top
// right corner with a chat's name and a message's text, drawn in the screen's
// own pens. It closes by itself after six seconds; a click closes it and
// brings the program's window forward with that chat open.
#pragma once
#include <cstdint>

struct Window;
struct Screen;
struct chat_rec;

// The open pop-up, what it shows and the ids already shown.
struct popup_state {
    Window* pop_win = nullptr;       // the open pop-up, NULL when none
    Screen* pop_scr = nullptr;       // screen locked while the main window is closed
    char pop_jid[80] = "";           // chat of the shown pop-up
    int64_t pop_until = 0;           // amiga_now second at which it closes
    char pop_ids[16][48] = {};       // ids of the last 16 pop-ups, a ring
    int32_t pop_idn = 0;             // the ring entry written next
    int32_t pop_force = 0;           // 1: shown past POPUP and the chat's mute
};
extern popup_state pop_up;

// Shows a pop-up for message (or call) `id` of chat c, or does nothing.
// id, sender and text may be NULL; kind is the message kind index.
void popup_show(chat_rec* c, const char* id, const char* sender, int kind, const char* text);
// The pop-up's two lines, converted for the screen's font: the title (the
// sender and the group, else the chat's name or JID) into at most 119 bytes
// and the body (the text, else a label by kind, on one line) into at most 199.
void popup_title(const chat_rec* c, const char* sender, char* out, int size);
void popup_body(int kind, const char* text, char* out, int size);
// Closes the pop-up and lets go of its screen.
void popup_close();
// The main loop's part, once per pass: opens a chat that waited for the
// window to come back, answers a click, and closes the pop-up when its time
// is up.
void popup_poll();
