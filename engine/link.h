// The link between the GUI and the engine: commands go in by direct calls,
// replies come back as queued lines that link_poll delivers to the GUI's line
// handler, once per pass of the GUI's main loop.
#pragma once
#include "foundation/proto.h"

#include <cstdint>
#include <initializer_list>

// The GUI's handler of one reply line; fields and payload are valid only
// during the call.
using line_handler = void (*)(proto_line* line, const unsigned char* payload, long payload_len);
// The handler of a service frame that was set aside (flag byte + node),
// called with a NULL context: the stanza dispatcher's handle_frame.
using frame_handler = void (*)(void* context, const uint8_t* frame, long len);

extern int eng_started;   // the stores have been opened once
extern int link_on;       // the link is open
extern int ui_ready;      // the GUI has authenticated
extern char data_dir[200];
// A command's binary payload, set only while the command runs.
extern const unsigned char* put_data;
extern long put_len;

int net_init();
void net_cleanup();
void eng_set_dir(const char* path);

int link_open(const char* host, int port, char* errbuf, int errsize);
void link_close();
int link_up();
// Sleeps until network traffic, a wake-up bit of `signal_mask` or `ms`
// milliseconds; returns at once while replies wait, and while a video plays
// sleeps no longer than its next step can wait. Returns the bits raised.
uint32_t link_wait(uint32_t signal_mask, long ms);
int link_poll(line_handler on_line);

// A command as a vector: the word and its arguments, stopping at the first
// NULL; at most 23 arguments reach the engine.
int link_sendv(std::initializer_list<const char*> args, const void* data, long len);

template <class... A>
int link_send(const char* word, A... args)
{
    return link_sendv({word, static_cast<const char*>(args)...}, nullptr, 0);
}

template <class... A>
int link_send_bin(const void* data, long len, const char* word, A... args)
{
    return link_sendv({word, static_cast<const char*>(args)...}, data, len);
}

// Queues a reply line made of the word and the fields up to the first NULL;
// q_bin appends the payload length as the last field and copies the payload.
void q_fields(std::initializer_list<const char*> fields, const void* data, long len, bool bin);

template <class... F>
void q_line(const char* word, F... fields)
{
    q_fields({word, static_cast<const char*>(fields)...}, nullptr, 0, false);
}

template <class... F>
void q_bin(const void* data, long len, const char* word, F... fields)
{
    q_fields({word, static_cast<const char*>(fields)...}, data, len, true);
}

// Converts an engine text to the client charset; the result stays valid for
// the next 24 conversions.
const char* tc(const char* text);

// Sets a service frame aside for the next tick (used while a call waits for
// its own answer); the engine's wiring sets the handler that takes it then.
void link_defer(const unsigned char* frame, long len);
void link_set_frame_handler(frame_handler fn);
frame_handler link_get_frame_handler();
int link_deferred();      // number of frames set aside
int link_queued();        // number of reply lines waiting
// Moves the link's own timers (the server offset changed).
void link_shift(int64_t delta);
