// The texts the program shows: every text exists as a Polish and an English
// form, German comes from a table keyed by the English text, and the chosen
// text is converted from UTF-8 into the charset of the CHARSET setting (the
// one the GUI's fonts draw in) once and kept in a cache.
#pragma once
#include <cstddef>
#include <cstdint>

// The text to show for a pair in the LANG language, in the GUI's charset.
// `pl` must not be NULL; `en` may be. Both must live for the whole run
// (string constants): the cache is keyed by their address. The cache holds
// 512 texts; beyond that a text is converted into one of a few buffers used
// in turn, valid until eight more such texts were asked for.
const char* S(const char* pl, const char* en);

// Empties the text cache (every copy freed). Called when the settings are
// applied and at shut-down.
void scache_clear();

// The German text for an English one, or NULL when the table has none.
const char* de_text(const char* en);

// Converts UTF-8 `src` into `buf` of `size` bytes in the GUI's charset (at
// most size - 1 bytes and a zero); with size < 2 or an empty src, buf is
// made empty.
void utf8_to_font(const char* src, char* buf, size_t size);

// Puts the GUI's conversion between its charset and UTF-8 in force for what
// crosses to the host: typed text, the clipboard, titles of the host's
// dialogs. It follows CHARSET whenever it is used.
void host_charset_install();

// A Polish text of the engine in the user's language; NULL stays NULL; with
// LANG 0 the text itself. The result may live in a buffer that the next call
// reuses.
const char* eng_tr(const char* text);

// The charset names by CHARSET value, as the hello answer sends them.
inline constexpr const char* charset_names[4] = {"latin1", "latin2", "amigapl", "ascii"};
