// The service's binary node format: a node tree (wire/node.h) as the
// plaintext of one transport frame, and back.
//
// A frame is a flag byte (0x02: the rest is a zlib stream) and the root node.
// Tags, keys and values are written as dictionary tokens, packed digits or
// hexadecimal, JIDs, or raw bytes with a length.
#pragma once
#include "wire/node.h"

#include <cstdint>

// Deepest nesting of child lists (and JID parts) the decoder follows.
inline constexpr int wn_depth_max = 64;
// Largest node a compressed frame may inflate to.
inline constexpr long wn_inflated_max = 8L << 20;

// Writes the flag byte 0 and the node into buffer. Returns the length, or -1
// when capacity is too small (or <= 0) or the tree cannot be written (a list
// of more than 65,535 items, a device number outside its byte, content whose
// copy was never made). Nothing is written beyond capacity.
long wn_encode(const wn_node* node, uint8_t* buffer, long capacity);
// The length wn_encode needs, flag byte included; -1 when the tree cannot be
// written.
long wn_encoded_size(const wn_node* node);
// Decodes one frame's plaintext into a tree in the arena. NULL for an empty or
// malformed frame; bytes after the root node are ignored.
wn_node* wn_decode(wn_arena* arena, const uint8_t* data, long length);
