// The media viewer (dialog 5): a photo, sticker or video of a message over
// the whole content area, and the status viewer stepping through a
// contact's statuses of the last 24 hours. It paints straight into the
// window and takes every click while it is open.
#pragma once
#include <cstdint>

struct msg_rec;
struct pic;

constexpr int32_t max_statuses = 64;

// What the viewer shows: the message and its picture, the video's state and
// the statuses it steps through.
struct viewer_state {
    msg_rec* view_msg = nullptr;     // the shown message
    pic* view_pic = nullptr;         // the photo, or the last video frame
    int32_t view_video = 0;          // 1 while a video is shown
    int32_t view_status = 0;         // 1 while stepping through statuses
    char vstat[120] = "";            // the video's status text, "" = none
    int64_t vpos_ms = 0, vdur_ms = 0;   // position and duration; duration 0 = unknown
    int32_t vpaused = 0;
    msg_rec* sv[max_statuses] = {};
    int32_t nsv = 0, sv_idx = 0;
    const char* sv_name = nullptr;   // the sender's name, borrowed
};
extern viewer_state viewer;

void open_view_j(msg_rec* m, const char* jid);
void status_show();
// Collects the statuses of the sender whose key (`"me"`, the sender's JID,
// or "?") is given, oldest first, and shows the first; nothing opens when
// there are none.
void status_collect(const char* key, const char* name);
void viewer_draw();
void viewer_click(int32_t x, int32_t y);
void draw_vbar();
void draw_vload();
