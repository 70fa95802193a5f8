// Text helpers of the ARexx port: words of a command line, quotes, HTML
// entities, fetched XML made UTF-8, and a script's text made ready for the
// window's fonts.
#pragma once
#include <cstdint>

// The next word at *cursor: blanks skipped; a word in double quotes runs to
// the next quote, any other to the next blank. The character that ends the
// word becomes a NUL and the cursor moves behind it (or to the line's end).
char* word(char** cursor);
// Skips blanks; a rest of 2 or more characters between double quotes loses
// both quotes. Returns the rest.
char* unquote(char** cursor);
// Size of the entity buffer and the most it fills.
constexpr int entity_buffer = 600;
// Copies src into dst (entity_buffer bytes), decoding the named entities
// &amp; &lt; &gt; &quot; &apos; &nbsp; and character references &#N; &#xN;
// (codes 1..65535, written as UTF-8).
void entities(const char* src, char* dst);
// An XML text declared in ISO 8859-1/2/15, Windows-1250 or Windows-1252 as a
// new UTF-8 text (pool block, not NUL-terminated, *out_len bytes); NULL when
// the data is no such XML (it is then used unchanged).
char* to_utf8(const char* data, int64_t len, int64_t* out_len);
// A script's text for display: UTF-8 with at least one multi-byte sequence
// is converted to the GUI's charset; anything else is copied as it is (cut
// to size - 1 bytes). Returns the length of dst.
int plug_text_conv(const char* src, char* dst, int size);
