// The program's one main loop: each pass sleeps in the engine link's wait,
// then serves the window's input, the engine's reply lines, one redraw of
// what the handlers marked, the GUI's timers, dropped files and iconifying.
// Also the loop-level state most of the GUI reads: the link state `app`, the
// redraw mask `dirty` and the request flags.
#pragma once
#include "foundation/proto.h"
#include "gui/lines/lines.h"

#include <cstdint>

// The GUI's view of the engine link.
enum : int32_t {
    app_unlinked = 0,    // no link
    app_connecting = 1,  // link_open is being called
    app_hello = 2,       // link open, hello answered, waiting for the state
    app_pairing = 3,     // the pairing screen
    app_running = 4,     // normal operation; the engine's word is in zt_state
};

// The session with the engine as the loop keeps it. Times are amiga_now()
// seconds.
struct loop_session {
    int32_t app = app_unlinked;
    // Redraw bits (dirty_list .. dirty_title, gui/lines/lines.h), served once
    // at the end of the pass that set them.
    uint32_t dirty = 0;
    // Requests to the loop: leave and shut down, iconify, restore.
    int32_t quit_req = 0, iconify_req = 0, restore_req = 0;
    char zt_state[16] = "";       // the engine's last state word, "" unlinked
    int64_t next_retry = 0;       // earliest time of the next automatic connect
    int64_t gui_last_ping = 0;    // the last PING to the engine (or the connect); the
                                  // engine keeps its own last_ping for the service
    int64_t last_rx = 0;          // the last line from the engine
    int32_t chats_loaded = 0;     // the chat list was fetched on this link
    int32_t win_active = 1;       // the window is the active one
    uint16_t click_qual = 0;      // qualifiers of the last mouse-button event
    int64_t typing_sent = 0;      // a TYPING "1" is outstanding
    int64_t last_key = 0;         // the last key in the composer
    int64_t search_due = 0;       // when the list search is sent, 0 = none
    int64_t last_sec = 0;         // the second of the last once-a-second work
    char pop_open[80] = "";       // chat to open once the window is back
    char link_err[160] = "";      // the GUI's own link error, shown in the list
};
extern loop_session session;

struct msg_rec;

// What the loop serves on its timers besides the link: the ringing incoming
// call, the highlight of a message after a jump, the voice note playing, the
// recording and the microphone test. Times are amiga_now() seconds.
struct loop_activity {
    char call_id[80] = "";            // the ringing incoming call, "" = none
    int64_t call_until = 0, call_ring = 0;
    char flash_id[64] = "";           // the message highlighted after a jump
    int64_t flash_until = 0;
    msg_rec* playing_msg = nullptr;   // the voice note being played, NULL = none
    int32_t rec_on = 0, mic_test = 0;
    char mic_msg[160] = "";
    int32_t rec_shown_sec = -1, rec_shown_lvl = -1;
};
extern loop_activity activity;

// Starts the engine link and answers nothing yet: the engine's HI line comes
// at the next link_poll.
void connect_engine();
// The engine closed the link: back to unlinked, connect again in 5 s.
void on_disconnect();

// One pass of the loop. Returns 0 when the loop ends (quit_req or CTRL-C),
// else 1.
int loop_pass();
// Runs passes until one ends the loop.
void main_loop();
// The wait time-out of the next pass in milliseconds.
long loop_timeout();
// Serves and clears the redraw bits.
void serve_dirty();
// What a dropped file is sent as: 1 a photo (it begins like a JPEG, PNG,
// GIF or IFF picture and has 12 bytes at least), 0 a document.
int dropped_is_photo(const char* path);
// Loop state back to its values at load (tests).
void loop_reset();
