// The content of a decrypted Message protobuf as a stored message: its kind,
// text, quoted message, media description and thumbnail, and the chat's
// disappearing-message timer that messages carry.
#pragma once
#include "engine/store_messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Fills the message from a Message protobuf; 1 when a field of a kind the
// GUI shows was found (the message is to be stored), else 0. Slot 0 (the
// id) must be set: the thumbnail and media records are named by it.
int parse_content(const char* chat, const uint8_t* data, int64_t length, dm_rec* message);
// Fills slots 8 to 10 (the quoted message) from a context info protobuf.
void ctx_info(const uint8_t* data, int64_t length, dm_rec* message);
// Sets the chat's disappearing-message timer from a message that carries one.
void content_timer(const char* chat, const uint8_t* data, int64_t length);

// Reading protobuf fields with their wire types checked: a field of another
// wire type counts as absent.
bool pb_len_field(const uint8_t* data, int64_t length, int number, const uint8_t** out, int64_t* out_len);
bool pb_varint_field(const uint8_t* data, int64_t length, int number, uint64_t* out);
// A length-delimited field as text, cut to `max` bytes; "" when absent.
std::string pb_text_field(const uint8_t* data, int64_t length, int number, size_t max);
