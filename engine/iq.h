// Everything the engine sends to the service leaves through send_node.
// Requests that need an answer are iq stanzas: asynchronous ones get their
// answer (or NULL after 20 seconds) through a callback; a synchronous one
// waits inside the call while other traffic is set aside for the next tick.
#pragma once
#include "wire/arena.h"
#include "wire/node.h"

#include <cstdint>

// Called with the answer, or with NULL when none came in time; the answer
// lives only during the call.
using iq_callback = void (*)(void* arg, const wn_node* answer);

// Seconds after which an asynchronous iq is given up.
inline constexpr int64_t iq_expiry = 20;

// Writes a new stanza id (at least 32 bytes): a prefix made once per run and
// a counter.
void gen_id(char* buf);
// Encodes and sends a node: 1 when sent, 0 when not connected or on failure.
int send_node(const wn_node* node);
// Holding confirmations: from confirm_hold until confirm_release, the
// receipts and acks that send_node is given wait (encoded, in order), so
// that none leaves before what it confirms is on the disk. Release sends
// them when `send` is set, else drops them (the service delivers the
// stanzas again). When too many wait, the open store batch is committed
// and they leave early.
void confirm_hold();
void confirm_release(bool send);
// Tests: told of each receipt or ack as it leaves (its tag and id).
extern void (*confirm_left_hook)(const char* tag, const char* id);
// Acknowledges a received stanza with an "ack" of the given class.
void ack(const wn_node* stanza, const char* cls);
// 1 when sent and registered; on 0 the callback is never called.
int iq_async(wn_arena* arena, wn_node* node, iq_callback callback, void* arg);
// Sends and waits at most `seconds` for the answer, which is decoded into
// `arena`; NULL when none came, when not connected, or when another wait is
// already running (waits are never nested).
wn_node* iq_sync(wn_arena* arena, wn_node* node, int seconds);
// The error text of an answer: "brak odpowiedzi serwera" for none, the
// error's text (or "serwer odrzucil") for type "error", NULL otherwise.
const char* iq_err(const wn_node* answer);
// Sends a ping iq and notes its time.
void keepalive();
// The voice decoder's progress callback: reports progress and keeps the
// connection alive during a long decode.
void voice_tick_cb(long done, long total);
extern int vt_last;

// The stanza dispatcher hands over an "iq": 1 when a waiting asynchronous iq
// had its id (its callback has run), else 0.
int iq_answer(const wn_node* iq);
// Calls the callbacks of asynchronous iqs sent more than iq_expiry seconds
// ago with NULL and forgets them.
void iq_expire();
// Number of asynchronous iqs waiting.
int iq_pending_count();
// Moves the send times of waiting iqs (the server offset changed).
void iq_shift(int64_t delta);
// The frame handler used while the engine waits inside a call: the awaited
// answer is kept, every other frame is set aside for the next tick.
void frame_aside(void* ud, const uint8_t* plain, long length);
