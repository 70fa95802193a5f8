// Small pieces that stanzas sent to the service are built from.
#pragma once
#include "wire/arena.h"
#include "wire/node.h"

#include <cstdint>

// The user server's address ("@" and the user server domain): the "to" of
// iq requests to the service.
const char* user_server_addr();
// A node holding `len` bytes.
wn_node* bytes_node(wn_arena* arena, const char* tag, const void* data, int64_t len);
// A node holding the low `n` bytes of `value`, big-endian (n from 1 to 4).
wn_node* be_node(wn_arena* arena, const char* tag, uint32_t value, int n);
