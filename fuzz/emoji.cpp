// Fuzz target for the emoticon matcher: walks the input as text drawing does
// and checks that every match lies inside the text and spells its token. The
// first byte also picks a token and a small size for one picture.
#include "gui/emoji/emoji.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const auto len = int32_t(size);
    for (int32_t pos = -1; pos <= len; pos++) {
        int32_t toklen = -1;
        const int32_t tok = emo_match(text, pos, len, &toklen);
        if (tok < 0) {
            if (toklen != -1)
                std::abort();
            continue;
        }
        if (tok >= int32_t(emo_tok.size()) || toklen != int32_t(emo_tok[size_t(tok)].size()) ||
            pos < 0 || pos + toklen > len || std::memcmp(text + pos, emo_tok[size_t(tok)].data(), size_t(toklen)) != 0)
            std::abort();
    }
    if (size > 0) {
        const int32_t tok = int32_t(data[0]) - 4;  // -4..251: unknown numbers too
        const int32_t px = 1 + (size > 1 ? data[1] % 48 : 0);
        std::vector<uint8_t> rgb(size_t(px) * px * 3);
        emo_render(tok, px, size > 4 ? (uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4]) : 0, rgb.data());
    }
    return 0;
}
