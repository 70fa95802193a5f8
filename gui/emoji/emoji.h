// ASCII emoticons in running text and their pictures. The matcher finds an
// emoticon token at a position of a text; the renderer draws a token's picture
// at any size from integer shape tests on a 512 x 512 design grid, sampled
// several times per pixel and averaged, on a given background colour.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// The emoticon tokens; a token's number is its index here.
inline constexpr std::array<std::string_view, 18> emo_tok = {
    ":)",  ":D", "xD", ";)", ":P", ":*", "<3",  "(y)", ":(",
    ":'(", ":o", "8)", ":/", ":|", "(n)", "^^", ":'D", "(pray)",
};

// The token number of the emoticon that starts at byte `pos` of the `len`
// bytes at `str`, or -1 when none does. An emoticon counts only when the byte
// before it is not a letter, digit, '/', ':' or a byte of a multi-byte
// character, and the byte after it (if any) is not a letter, digit or such a
// byte; the longest such token wins, the first in the table among equals.
// On a match `toklen` (when given) receives the token's length in bytes.
int32_t emo_match(const char* str, int32_t pos, int32_t len, int32_t* toklen);

// Fills `rgb` (size x size x 3 bytes, R G B, rows top to bottom) with the
// picture of `token` on the background colour `bg` (0xRRGGBB). A number
// outside the table draws a plain face with eyes and no mouth; size < 1
// writes nothing.
void emo_render(int32_t token, int32_t size, uint32_t bg, uint8_t* rgb);
