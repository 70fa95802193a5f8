// Fuzz target for the link finder of message texts: every link found must
// lie inside the text, start with one of the three prefixes at a word's
// start, be longer than six bytes, not end in punctuation, and come after
// the previous one; at most eight are found.
#include "gui/panes/bubbles.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();   // the finder reads up to the first NUL
    const auto len = static_cast<int32_t>(std::strlen(t));
    find_links(t);
    if (nus < 0 || nus > max_links) std::abort();
    int32_t prev_end = 0;
    for (int32_t i = 0; i < nus; ++i) {
        const int32_t a = us_[i], b = ue_[i];
        if (a < prev_end || b > len || b - a <= 6) std::abort();
        if (std::strncmp(t + a, "http://", 7) != 0 && std::strncmp(t + a, "https://", 8) != 0 &&
            std::strncmp(t + a, "www.", 4) != 0)
            std::abort();
        if (a > 0) {
            const auto c = static_cast<unsigned char>(t[a - 1]);
            if (!(c < 32 || c == 127 || c == ' ' || c == '"' || c == '(')) std::abort();
        }
        for (int32_t k = a; k < b; ++k)
            if (static_cast<unsigned char>(t[k]) <= 32) std::abort();
        if (std::strchr(".,;:!?)]}'\"", t[b - 1])) std::abort();
        prev_end = b;
    }
    return 0;
}
