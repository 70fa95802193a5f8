// The clipboard units and their bridge to the desktop.
#include "platform/clipboard/clip.h"
#include "platform/amiga/charset.h"
#include "platform/intuition/screen.h"
#include "platform/intuition/sdl_video.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace clip_detail {

namespace {

// The map is built on first use, so its start-up order against other files does not matter. A unit
// that was never written has no entry, and read_unit returns empty data for it.
std::map<int, std::vector<uint8_t>>& units()
{
    static std::map<int, std::vector<uint8_t>> u;
    return u;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Most significant byte first, as IFF sizes are stored whatever the host's byte order.
void set32(uint8_t* p, uint32_t x)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

bool desktop() { return !display_headless() && sdl_video::running(); }

} // namespace

std::vector<uint8_t> ftxt_form(std::string_view text)
{
    // Sized once and filled in place: the header is 20 bytes, the text is
    // padded to an even length.
    const size_t n = text.size();
    const size_t pad = n & 1;
    std::vector<uint8_t> v(20 + n + pad, 0);
    std::memcpy(v.data(), "FORM", 4);
    // The form's size leaves out its own first 8 bytes but counts the pad byte, while the chunk's
    // size below does not. For "abc", n is 3 and pad is 1: 24 bytes in all, form size 16, chunk
    // size 3.
    set32(v.data() + 4, static_cast<uint32_t>(4 + 8 + n + pad));
    std::memcpy(v.data() + 8, "FTXTCHRS", 8);
    set32(v.data() + 16, static_cast<uint32_t>(n));
    if (n) std::memcpy(v.data() + 20, text.data(), n);
    return v;
}

bool ftxt_text(const std::vector<uint8_t>& f, std::string& text)
{
    if (f.size() < 12 || std::memcmp(f.data(), "FORM", 4) != 0 || std::memcmp(f.data() + 8, "FTXT", 4) != 0) return false;
    // The scan stops at the declared end or at the end of the data, whichever comes first, so a
    // cut-off form is not read past its bytes.
    const size_t end = std::min<size_t>(f.size(), 8 + static_cast<size_t>(be32(f.data() + 4)));
    text.clear();
    bool any = false;
    for (size_t at = 12; at + 8 <= end;) {
        const size_t size = be32(f.data() + at + 4);
        // The loop condition guarantees at + 8 <= end, so this subtraction cannot wrap. Text
        // gathered before a broken chunk is kept.
        if (size > end - at - 8) break;
        if (std::memcmp(f.data() + at, "CHRS", 4) == 0) {
            text.append(reinterpret_cast<const char*>(f.data() + at + 8), size);
            any = true;
        }
        at += 8 + size + (size & 1);
    }
    return any;
}

std::vector<uint8_t> read_unit(int unit)
{
    std::string host;
    // When the desktop yields no text, the unit's stored data is returned instead.
    if (unit == 0 && desktop() && sdl_video::clipboard_get(host)) return ftxt_form(charset_from_utf8(host));
    auto it = units().find(unit);
    return it == units().end() ? std::vector<uint8_t>{} : it->second;
}

void write_unit(int unit, std::vector<uint8_t> data)
{
    std::string text;
    if (unit == 0 && desktop() && ftxt_text(data, text)) sdl_video::clipboard_set(charset_to_utf8(text));
    // Unit 0 is stored here as well, whatever went to the desktop. The move comes last because
    // ftxt_text still needs the bytes.
    units()[unit] = std::move(data);
}

} // namespace clip_detail
