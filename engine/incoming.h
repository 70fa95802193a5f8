// Incoming messages: a "message" or "status" stanza is decrypted child by
// child, unwrapped, and stored, applied as a change to a stored message, or
// taken as a sender key; then it is answered with a delivery receipt, or
// with a retry receipt carrying fresh keys when something could not be
// decrypted.
#pragma once
#include "wire/node.h"

#include <cstdint>

void handle_message(const wn_node* stanza);
// The innermost Message inside wrapper messages (at most 5 levels); the
// destination chat of a device-sent message goes into `destination` when
// it is given.
const uint8_t* unwrap(const uint8_t* data, int64_t length, int64_t* inner_length, char* destination,
                      size_t destination_size);

// Fresh one-time prekeys that undecryptable messages of one sender device
// may cost within one window of seconds.
inline constexpr int retry_prekeys_max = 5;
inline constexpr int64_t retry_prekeys_window = 600;
