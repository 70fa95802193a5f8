// Finding emoticon tokens in a text.
#include "gui/emoji/emoji.h"

namespace {

bool ascii_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes that may not come right before an emoticon: letters, digits, '/' and
// ':' (so the colon and slash of a web address or a smile glued to a word stay
// text) and bytes of multi-byte characters.
bool blocks_before(unsigned char c)
{
    return ascii_letter(c) || (c >= '/' && c <= ':') || c >= 128;
}

// Bytes that may not come right after an emoticon: letters, digits and bytes
// of multi-byte characters.
bool blocks_after(unsigned char c)
{
    return ascii_letter(c) || (c >= '0' && c <= '9') || c >= 128;
}

} // namespace

int32_t emo_match(const char* str, int32_t pos, int32_t len, int32_t* toklen)
{
    if (!str || pos < 0 || pos >= len)
        return -1;
    const auto* text = reinterpret_cast<const unsigned char*>(str);
    if (pos > 0 && blocks_before(text[pos - 1]))
        return -1;
    int32_t best = -1;
    int32_t best_len = 0;
    for (int32_t n = 0; n < int32_t(emo_tok.size()); n++) {
        const std::string_view tok = emo_tok[size_t(n)];
        const auto tl = int32_t(tok.size());
        if (tl <= best_len || tl > len - pos)
            continue;
        if (std::string_view(str + pos, size_t(tl)) != tok)
            continue;
        if (pos + tl < len && blocks_after(text[pos + tl]))
            continue;
        best = n;
        best_len = tl;
    }
    if (best >= 0 && toklen)
        *toklen = best_len;
    return best;
}
