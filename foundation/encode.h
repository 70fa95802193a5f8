// Base64, hexadecimal and big-endian 32-bit helpers.
#pragma once
#include <cstdint>

// Standard base64 with '=' padding, always NUL-terminated. A buffer too short
// for the whole text gets a prefix of whole 4-character groups. Returns the
// number of characters written.
int b64_enc(const void* data, long len, char* out, long out_size);
// Decodes standard or URL-safe base64, skipping other characters, up to the
// end or the first '='. Returns the bytes written, -1 past `max`.
int b64_dec(const char* text, void* out, long max);

// 2 x len upper-case digits and a NUL.
void hex_enc(const void* data, long len, char* out);
// Pairs of hexadecimal digits; 0 for a text shorter than two or max <= 0,
// -1 for a pair that is not two hexadecimal digits. A lone last digit is
// ignored.
int hex_dec(const char* text, void* out, long max);

uint32_t be32(const void* p);
void put_be32(void* p, uint32_t v);
