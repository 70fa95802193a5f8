// Texts cross to the host (clipboard, titles of the host's dialogs) in
// UTF-8, while the program keeps them in its own 8-bit character set. The
// program installs its conversions here; until then Latin-1 is assumed.
#pragma once
#include <string>
#include <string_view>

using charset_convert = std::string (*)(std::string_view);
void host_charset_set(charset_convert to_utf8, charset_convert from_utf8);
std::string charset_to_utf8(std::string_view text);
std::string charset_from_utf8(std::string_view text);   // characters it lacks become '?'
