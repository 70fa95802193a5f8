// Conversions between the program's character set and UTF-8.
#include "platform/amiga/charset.h"

#include <cstdint>

namespace {

// Latin-1 bytes are their own code points, so no table is needed: 0xE9 becomes 0xC3 (top two bits)
// and 0xA9 (low six bits).
std::string latin1_to_utf8(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8_to_latin1(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t cp = c & (more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F);
        ++i;
        // A continuation byte (0x80 to 0xBF) with no lead byte before it becomes a '?' of its own.
        bool bad = c >= 0x80 && more == 0;
        for (; more > 0; --more, ++i) {
            // On a break i stays on the offending byte, which is then decoded as the next
            // character; a text cut off in mid-sequence ends in one '?'.
            if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        out += (bad || cp > 0xFF) ? '?' : static_cast<char>(cp);
    }
    return out;
}

charset_convert to_fn = latin1_to_utf8;
charset_convert from_fn = utf8_to_latin1;

} // namespace

void host_charset_set(charset_convert to_utf8, charset_convert from_utf8)
{
    // Null restores the built-in Latin-1 conversion, so both pointers can be called without a
    // check.
    to_fn = to_utf8 ? to_utf8 : latin1_to_utf8;
    from_fn = from_utf8 ? from_utf8 : utf8_to_latin1;
}

std::string charset_to_utf8(std::string_view text) { return to_fn(text); }
std::string charset_from_utf8(std::string_view text) { return from_fn(text); }
