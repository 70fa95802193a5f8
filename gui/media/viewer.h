// The media viewer (dialog 5): a photo, sticker or video of a message over
// the whole content area, and the status viewer stepping through a
// contact's statuses of the last 24 hours. It paints straight into the
// window and takes every click while it is open.
#pragma once
#include <cstdint>

struct msg_rec;
struct pic;

extern msg_rec* view_msg;        // the shown message
extern pic* view_pic;            // the photo, or the last video frame
extern int32_t view_video;       // 1 while a video is shown
extern int32_t view_status;      // 1 while stepping through statuses
extern char vstat[120];          // the video's status text, "" = none
extern int64_t vpos_ms, vdur_ms; // position and duration; duration 0 = unknown
extern int32_t vpaused;
constexpr int32_t max_statuses = 64;
extern msg_rec* sv[max_statuses];
extern int32_t nsv, sv_idx;
extern const char* sv_name;      // the sender's name, borrowed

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
