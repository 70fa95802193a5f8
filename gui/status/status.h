// Short-lived feedback: the one-line status text at the foot of the message
// area, the connection stage and history-sync progress that the chat list
// shows, the upload box over the conversation, and the media viewer's load
// progress. The engine and the media code report through the stage and
// progress hooks; this code stores what they report and asks the panes to
// show it.
#pragma once
#include <cstdint>

// What the status line, the chat list's stage and sync lines, the upload box
// and the viewer's load show.
struct status_shown {
    char status_line[160] = "";    // "" = none
    int64_t status_until = 0;      // amiga_now second at which it is cleared
    char sa_stage[80] = "";        // the last connection stage, translated
    int32_t sa_step = 0;           // 1..5 of that stage, 0 another stage
    int32_t hist_pct = -1;         // history-sync percentage, -1 none shown
    int64_t hist_k = 0, hist_n = 0;   // history-sync counts: done, total
    int64_t hist_last = 0;         // time of the last history report
    int64_t up_cur = 0, up_tot = 0;   // the running upload; total <= 0 none
    int32_t up_last = -1;          // the last upload step drawn (2 % steps), -1 none
    int32_t vload_kind = 0;        // the media viewer's load: kind 3 or 4
    int64_t vload_cur = 0, vload_tot = 0;
    int64_t enc_last = 0;          // the last encoder percentage shown
};
extern status_shown status_bar;

// Formats the status text (cut to 159 bytes) and keeps it for 6 seconds; the
// caller redraws the message area when a chat is open.
void set_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The stage hook; text is never NULL.
void sa_stage_cb(const char* text);
// The progress hook: 1 history percent, 2 history counts, 3 and 4 media
// loading for the viewer, 5 upload bytes, 6 voice-note decoding percent.
void sa_progress_cb(int kind, long done, long total);
// The voice encoder's progress.
void enc_tick(long done, long total);
