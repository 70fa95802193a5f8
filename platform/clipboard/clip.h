// The clipboard's units as the IFF data they hold. Unit 0 is the desktop's
// clipboard: text put on it as an FTXT form reaches the desktop (converted
// to UTF-8), and the desktop's text reads back as an FTXT form with one CHRS
// chunk in the program's character set. Pictures do not cross: the desktop's
// clipboard is offered as text only. Other units, and unit 0 without a
// desktop, are kept in the program.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clip_detail {
std::vector<uint8_t> read_unit(int unit);
void write_unit(int unit, std::vector<uint8_t> data);
// FORM FTXT with one CHRS chunk.
std::vector<uint8_t> ftxt_form(std::string_view text);
// The text of every CHRS chunk of an FTXT form, or false.
bool ftxt_text(const std::vector<uint8_t>& form, std::string& text);
} // namespace clip_detail
