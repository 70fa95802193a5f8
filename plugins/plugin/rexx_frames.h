// The frames that carry ARexx commands between the launcher and the
// program's port over a local socket, integers little-endian:
//   command: u32 length, u8 flags (bit 0: a result string is wanted), bytes
//   answer:  i32 return code, i32 result length (-1: no result), bytes
#pragma once
#include <cstdint>
#include <string>

// The longest command accepted; a longer frame closes the connection.
constexpr uint32_t rexx_frame_max = 65536;

std::string rexx_frame_command(const std::string& line, bool want_result);
// result NULL: no result string.
std::string rexx_frame_answer(int32_t rc, const char* result);
// Reads a little-endian 32-bit value.
uint32_t rexx_frame_u32(const char* p);
