// Profile pictures of contacts and groups: answered from the cache of the
// data drawer when possible, else queued and fetched one at a time by the
// engine's tick (the picture's URL by an iq, the JPEG in the background),
// cut to a centred square, scaled, made round and sent as an "IMG" line.
// Contacts without a picture are remembered for a day.
#pragma once
#include <cstdint>

// Cache entries above this size count as missing; downloads above it are
// not kept.
inline constexpr long avatar_bytes_max = 300000;
// A cached refusal holds this many seconds.
inline constexpr int64_t avatar_none_keep = 86400;

// 1 when the cache answered (a picture, or no picture for a fresh refusal).
int avatar_cached(const char* jid, int32_t size, uint64_t background);
// Sends the iq for the picture's URL: 1 when sent, 0 when not (no line).
int avatar_fetch(const char* jid, int32_t size, uint64_t background);
// Fetches between avatar_fetch and their last callback.
int avatar_inflight();
// Decodes and queues the picture line: 1 on success, 0 when nothing queued.
int avatar_emit(const char* jid, int32_t size, uint64_t background, const uint8_t* data, int64_t len);

// The "AVATAR" command: jid, size, background RRGGBB.
void cmd_avatar(int argc, const char* const* argv);
// The tick's step: starts the next queued fetch when the time has come.
void avatar_tick();
// Requests waiting in the queue (counted up to 999).
int avatar_queued();
// Forgets the queue and the fetch count (a new run, or tests).
void avatar_reset();
