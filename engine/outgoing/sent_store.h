// Small shared steps of sending: new message ids, the user's own copy of a
// sent message (stored and reported before any network work), the key of a
// stored message, and the sent store that keeps every sent plaintext so that
// a device that could not read it can be sent it again.
#pragma once
#include "engine/store_messages.h"
#include "foundation/protobuf.h"

#include <cstdint>
#include <string>

// Length of a message id with its terminator.
inline constexpr size_t msg_id_size = 23;
// A chat JID must be shorter than this to be kept in the sent store.
inline constexpr size_t sent_jid_max = 80;

// Voice-note seconds that local_new puts into the own copy (0: none).
extern int64_t ln_secs;

// "3EB0" and 18 upper-case hex digits.
void gen_msg_id(char* buffer);
// Stores the own copy and queues its "MSG" and "CHAT" lines; 1 when the copy
// was made, 0 when not.
int local_new(const char* chat, const char* id, const char* kind, const char* text, const dm_rec* quoted,
              const char* extra, int64_t file_length);
// Appends the key of a stored message (chat, from me, id, participant).
void msg_key(pb_buf* protobuf, const char* chat, const dm_rec* message);
// Keeps the plaintext of a sent message; a chat JID of sent_jid_max bytes or
// more is not kept (logged).
void ws_store_sent(const char* id, const char* chat, const void* protobuf, int64_t length);
// A usable sent record: its chat and its protobuf. False when there is none,
// or it is too short or malformed.
bool ws_read_sent(const char* id, std::string* chat, std::string* protobuf);
// Splits a text in place at line feeds; empty lines are skipped.
int split_lines(char* text, char** array, int maximum);
// 1 when the JID (any device) is the user's own account.
int is_me(const char* jid);
