// History sync: the phone sends the account's chats and recent messages in
// compressed chunks, inline or as encrypted files on the media servers. A
// chunk fills the chat store, progress is reported, the GUI is told to
// reload, and the chunk is confirmed to the server once it was read.
#pragma once
#include <cstdint>

// The largest inflated chunk.
inline constexpr long history_chunk_max = 67108864;

// `notification`: the history sync notification of a protocol message from
// the own account; `id`: the id of the stanza that announced it.
void history_sync(const uint8_t* notification, int64_t length, const char* id);
// Fills the chat store from an inflated chunk.
void history_fill(const uint8_t* chunk, long length);
// Inflates a zlib chunk into a new pool buffer, growing the buffer up to
// history_chunk_max; the length, or -1.
long history_inflate(const uint8_t* data, long length, uint8_t** out);
