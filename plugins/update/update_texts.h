// The language of the updater's messages. Most of them exist as a Polish and
// an English text; the GUI installs its own chooser (which follows the LANG
// setting and converts to the screen's charset). Until it does, the English
// text is used, or the Polish one when there is no English text.
#pragma once
#include <cstdio>

extern const char* (*upd_text_fn)(const char* pl, const char* en);

// The text to show for the pair; never NULL.
const char* upd_text(const char* pl, const char* en);

// Puts a message into the caller's buffer msg of size bytes (none when msg is
// NULL or size is not positive).
template <typename... Args>
void upd_say(char* msg, int size, const char* format, Args... args)
{
    if (msg && size > 0)
        std::snprintf(msg, size_t(size), format, args...);
}
