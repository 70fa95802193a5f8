// Node trees as JSON text, the form in which the service stand-in and its
// scripts see stanzas:
//   {"tag": "iq", "attrs": [["id", "1"], ["type", "get"]],
//    "children": [ ...nodes... ]}     or  "bytes": "<hex>"
// Attributes keep their order; a node without content has neither key.
#pragma once
#include "wire/arena.h"
#include "wire/node.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peertest {

// Lower-case hexadecimal, and back (pairs of digits).
std::string hex(const void* data, size_t length);
std::vector<uint8_t> unhex(const std::string& text);

std::string node_to_json(const wn_node* node);
// NULL when the text is not a node in that form.
wn_node* node_from_json(wn_arena* arena, std::string_view json);

} // namespace peertest
