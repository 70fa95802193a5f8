// Selecting part of one message's text with the pointer and copying it, and
// putting texts on the clipboard as an IFF FTXT form.
#pragma once
#include <cstdint>

struct msg_rec;
struct ed_rec;

// A text field's selection as copying needs it.
struct ed_view {
    const char* text;
    int32_t len;
    int32_t sel_on;
    int32_t anchor;
    int32_t cursor;
};
// Fills the view of a field; 0 when it cannot. Pointed at the line editor's
// fields at start-up.
extern int32_t (*ed_sel_view)(const ed_rec* e, ed_view* out);

extern msg_rec* msel_m;    // the message holding the selection, NULL none
extern int32_t msel_a;     // anchor offset
extern int32_t msel_b;     // moving end
extern int32_t drag_msg;   // a selection drag is in progress

// Byte offset of the drawn message text at (x, y), or -1. With msg NULL any
// drawn line may match; with msg only its lines, the nearest one taken.
// *out (when given) receives the line's message.
int32_t mline_hit(int32_t x, int32_t y, msg_rec* msg, msg_rec** out);
// Copies the editor's selection (when given and on), else the message
// selection; 1 when something was copied.
int32_t copy_sel(ed_rec* editor);
// Writes text to the clipboard and says so in the status line.
void copy_clip(const char* text);
// Pointer handling: a left press, a move while dragging, the release.
void sel_press(int32_t x, int32_t y);
void sel_move(int32_t x, int32_t y);
void sel_release();
