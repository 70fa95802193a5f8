// Charset conversion between the engine (UTF-8) and the GUI's single-byte
// client charset. Texts for the GUI get emoji as ASCII words and typographic
// characters folded to ASCII; texts from the GUI come back as UTF-8.
#pragma once
#include <cstdint>

// Client charset codes.
enum : int32_t { cs_latin1 = 0, cs_latin2 = 1, cs_amigapl = 2, cs_ascii = 3, cs_utf8 = 4 };

extern int32_t zt_cs;

// Code points of the bytes 0xA0 to 0xFF in ISO 8859-2.
extern const uint16_t latin2_high[96];

// Sets the client charset from its name ("latin2", "amigapl", "ascii",
// "utf8"; anything else is Latin-1) and returns its code.
int32_t zt_set_charset(const char* name);

// New pool buffers (the caller frees them), NULL when memory runs out.
char* to_client(const char* text);
char* from_client(const char* text);
// Replaces emoticons typed as whole words (":)", "<3" ...) by emoji.
char* emojify(const char* text);

// Decodes one UTF-8 sequence at *cursor and advances past it.
uint32_t dec(const unsigned char** cursor);
// 1 and the byte when the code point has a single byte in the client charset.
int enc(uint32_t cp, unsigned char* out);
// 1 for code points that leave no visible trace (joiners, selectors, tones).
int skip_cp(uint32_t cp);
