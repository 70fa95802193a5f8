// The built-in video player: plays the MP4 video (H.264 + AAC) of a stored
// message and reports to its sink what the GUI is to show: every picture
// (RGB24), status texts, the position and, once per start of the clock, the
// rest of the sound track as signed 8-bit mono that the GUI plays by itself.
// One player exists at a time.
#pragma once
#include <cstdint>

// VPLAY: opens the video of message `id` in `chat` for a box of maxw x maxh,
// quality 0..2 (above 0 drops non-reference pictures), sound at `rate`
// (11025 or 22050; any other rate plays silently). Reports through the sink
// only.
void vid_start(const char* chat, const char* id, int maxw, int maxh, int quality, int rate);
// VSTOP: closes the player and frees everything; reports nothing.
void vid_stop();
// VSEEK: restarts decoding at the sync sample nearest to `ms`.
void vid_seek(long ms);
// VPAUSE: 1 pauses, 0 resumes (a finished player restarts at its position).
void vid_pause(int on);
// One playback step: decodes at most one sample and shows what is due.
void vid_step();
// 1 while a player exists, is not finished and is not paused.
int vid_active();
// How long the main loop may sleep before the next step has work, in ms:
// the time left until the held picture is due, at most 10; 0 while a
// sample waits to be decoded (or no player is active); 10 without a decoder.
long vid_wait_ms();

// Where the file comes from: the engine's media fetch, which the engine's
// wiring sets as the program starts, or a test's own. The result is a pool block (mem_free) and
// its length, or -1. Without a source no video can be fetched.
using vid_source_fn = int64_t (*)(const char* chat, const char* id, uint8_t** out);
void vid_set_source(vid_source_fn fn);
vid_source_fn vid_get_source();

// What the player reports, for the engine to turn into its reply lines; the
// engine's wiring registers it as the program starts. `chat` and `id` name
// the playing video. Until a sink is set (and for an entry left empty) the
// reports are dropped.
struct vid_sink {
    // A status text in UTF-8: what the player is doing, its time, its end.
    void (*status)(const char* chat, const char* id, const char* text);
    // The position and the duration, in ms.
    void (*position)(const char* chat, const char* id, int64_t ms, int64_t duration);
    // The sound from the position on: `len` bytes of signed 8-bit mono at
    // `rate` Hz, copied.
    void (*sound)(const char* chat, const char* id, int rate, const int8_t* pcm, long len);
    // A picture of the video `key`, `w` x `h` RGB24 fitted into a box `box_w`
    // wide: a pool block of `len` bytes that the sink takes over (and frees).
    void (*picture)(const char* key, int box_w, int w, int h, void* block, long len);
};
void vid_set_sink(vid_sink sink);
vid_sink vid_get_sink();
