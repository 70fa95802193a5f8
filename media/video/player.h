// The built-in video player: plays the MP4 video (H.264 + AAC) of a stored
// message as reply lines for the GUI. Every shown picture is an IMG line of
// kind "vframe" (RGB24), VSTAT carries status texts, VPOS the position and
// VPCM, once per start of the clock, the rest of the sound track as signed
// 8-bit mono that the GUI plays by itself. One player exists at a time.
#pragma once
#include <cstdint>
#include <initializer_list>

// VPLAY: opens the video of message `id` in `chat` for a box of maxw x maxh,
// quality 0..2 (above 0 drops non-reference pictures), sound at `rate`
// (11025 or 22050; any other rate plays silently). Reports by lines only.
void vid_start(const char* chat, const char* id, int maxw, int maxh, int quality, int rate);
// VSTOP: closes the player and frees everything; sends no line.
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

// Where the player's lines go: the engine's reply queue, which the engine's
// wiring registers as the program starts. `reply` queues a line made of the word and the fields up to the
// first NULL; with `bin` it appends the payload's length as the last field
// and copies the payload. `text` converts a status text to the client
// charset. Until a sink is set the player's lines are dropped.
struct vid_sink {
    void (*reply)(std::initializer_list<const char*> fields, const void* data, long len, bool bin);
    const char* (*text)(const char* text);
};
void vid_set_sink(vid_sink sink);
vid_sink vid_get_sink();
