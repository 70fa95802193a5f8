// Words, quotes, entities and charsets of the texts scripts send.
#include "plugins/plugin/rexx_text.h"

#include "engine/chars.h"
#include "foundation/mem.h"
#include "plugins/plugin/gui_hooks.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Code points of the bytes 0x80..0xFF of Windows-1250; 0 = unassigned.
constexpr uint16_t cp1250_high[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

enum class table { latin1, latin2, latin9, cp1250 };

// Takes bytes from 0x80 up, as the Windows-1250 table is indexed from there; to_utf8 copies lower
// bytes itself. Windows-1250 0xB9 is index 57, U+0105, which put_utf8 writes as C4 85.
uint32_t code_point(table t, unsigned char b)
{
    switch (t) {
    case table::latin2: return b >= 0xA0 ? latin2_high[b - 0xA0] : b;
    case table::cp1250: {
        const uint16_t c = cp1250_high[b - 0x80];
        return c ? c : '?';
    }
    case table::latin9:
        switch (b) {
        case 0xA4: return 0x20AC;
        case 0xA6: return 0x0160;
        case 0xA8: return 0x0161;
        case 0xB4: return 0x017D;
        case 0xB8: return 0x017E;
        case 0xBC: return 0x0152;
        case 0xBD: return 0x0153;
        case 0xBE: return 0x0178;
        default: return b;
        }
    case table::latin1: break;
    }
    return b;
}

// Writes a code point up to U+FFFF as UTF-8; the number of bytes.
int put_utf8(uint32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // The euro sign U+20AC comes out here as E2 82 AC.
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

struct named_entity {
    const char* text;
    char ch;
};
constexpr named_entity named[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", ' '},
};

} // namespace

// Returns a pointer into the caller's line. At the end of the line it returns an empty word and
// leaves the cursor on the NUL, so a further call gives an empty word again, as for a PANEL line
// without a subcommand.
char* word(char** cursor)
{
    char* p = *cursor;
    while (*p == ' ') p++;
    char end = ' ';
    if (*p == '"') {
        end = '"';
        p++;
    }
    char* w = p;
    while (*p && *p != end) p++;
    if (*p) {
        *p = 0;
        *cursor = p + 1;
    } else {
        *cursor = p;
    }
    return w;
}

char* unquote(char** cursor)
{
    char* p = *cursor;
    while (*p == ' ') p++;
    const size_t n = std::strlen(p);
    // Just the first and last characters count, so quotes inside the text stay: "a "b" c" becomes
    // a "b" c. The length test keeps a lone quote from serving as both ends.
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"') {
        p[n - 1] = 0;
        p++;
    }
    *cursor = p;
    return p;
}

void entities(const char* src, char* dst)
{
    int o = 0;
    const char* p = src;
    // One step writes at most 3 bytes, so from 594 the index reaches 597 at the most and the NUL
    // still fits in the 600 bytes. Longer text is cut there.
    while (*p && o <= 594) {
        if (*p == '&') {
            // Only an '&' with a ';' within 9 characters starts an entity.
            const char* semi = nullptr;
            // The scan also stops at the NUL. The 9-character limit leaves room for at most 7
            // decimal or 6 hex digits, so code cannot overflow below.
            for (int k = 1; k <= 9 && p[k]; k++)
                if (p[k] == ';') {
                    semi = p + k;
                    break;
                }
            if (semi) {
                bool done = false;
                for (const auto& e : named) {
                    const size_t n = std::strlen(e.text);
                    if (std::strncmp(p, e.text, n) == 0) {
                        dst[o++] = e.ch;
                        // Decoded output is not read again, so &amp;lt; gives the text &lt; and
                        // not a '<'.
                        p += n;
                        done = true;
                        break;
                    }
                }
                if (!done && p[1] == '#') {
                    const bool hex = p[2] == 'x' || p[2] == 'X';
                    const char* d = p + (hex ? 3 : 2);
                    long code = 0;
                    // An empty number, as in &#;, has no digits and is left as plain text.
                    bool digits = d < semi;
                    for (const char* q = d; q < semi; q++) {
                        const int v = std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0'
                                      : hex && std::isxdigit(static_cast<unsigned char>(*q))
                                          ? std::tolower(static_cast<unsigned char>(*q)) - 'a' + 10
                                          : -1;
                        if (v < 0) {
                            digits = false;
                            break;
                        }
                        code = code * (hex ? 16 : 10) + v;
                    }
                    // &#x20AC; gives 8364 and three bytes. Zero would end the text early, and
                    // put_utf8 covers codes up to 65535; a reference refused here is copied
                    // literally, starting with its '&'.
                    if (digits && code >= 1 && code <= 65535) {
                        o += put_utf8(static_cast<uint32_t>(code), dst + o);
                        p = semi + 1;
                        done = true;
                    }
                }
                if (done) continue;
            }
        }
        dst[o++] = *p++;
    }
    dst[o] = 0;
}

char* to_utf8(const char* data, int64_t len, int64_t* out_len)
{
    if (!data || len < 20 || std::strncmp(data, "<?xml", 5) != 0) return nullptr;
    const int64_t look = len < 299 ? len : 299;
    // The declaration has to close within the first 299 bytes; the search for encoding= then stays
    // before its '>'.
    const char* gt = static_cast<const char*>(std::memchr(data, '>', size_t(look)));
    if (!gt) return nullptr;
    const char* enc = nullptr;
    for (const char* p = data; p + 9 <= gt; p++)
        if (std::memcmp(p, "encoding=", 9) == 0) {
            enc = p + 9;
            break;
        }
    if (!enc) return nullptr;
    // The name starts after the opening quote.
    char name[24];
    int n = 0;
    // Stops at either kind of quote, at the end of the data or after 23 characters, which leaves a
    // byte for the NUL. Lower case makes "ISO-8859-2" match.
    for (const char* p = enc + 1; p < data + len && n < 23 && *p && *p != '"' && *p != '\''; p++)
        name[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    name[n] = 0;
    table t;
    if (!std::strcmp(name, "iso-8859-2")) t = table::latin2;
    else if (!std::strcmp(name, "windows-1250")) t = table::cp1250;
    else if (!std::strcmp(name, "iso-8859-15")) t = table::latin9;
    else if (!std::strcmp(name, "iso-8859-1") || !std::strcmp(name, "windows-1252")) t = table::latin1;
    else return nullptr;
    // Each input byte becomes at most 3 bytes, because put_utf8 writes no more than that.
    char* out = static_cast<char*>(mem_alloc(size_t(3 * len + 1)));
    if (!out) return nullptr;
    int64_t o = 0;
    for (int64_t i = 0; i < len; i++) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b < 0x80) out[o++] = static_cast<char>(b);
        else o += put_utf8(code_point(t, b), out + o);
    }
    *out_len = o;
    return out;
}

int plug_text_conv(const char* src, char* dst, int size)
{
    if (size <= 0) return 0;
    bool utf8 = true, multi = false;
    // A text counts as UTF-8 only if every lead byte is followed by its continuation bytes. C5 82
    // passes and is converted; a lone B3, as in an 8-bit charset, is no lead byte, and the text is
    // copied as it is.
    for (const auto* p = reinterpret_cast<const unsigned char*>(src); *p && utf8;) {
        int more = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) {
            utf8 = false;
            break;
        }
        p++;
        if (more) multi = true;
        // A NUL inside a sequence fails this test, so a text cut in mid-character is taken as not
        // UTF-8 and the scan does not run past its end.
        for (; more; more--, p++)
            if ((*p & 0xC0) != 0x80) {
                utf8 = false;
                break;
            }
    }
    if (utf8 && multi) {
        plug_to_font(src, dst, size_t(size));
    } else {
        std::strncpy(dst, src, size_t(size - 1));
        dst[size - 1] = 0;
    }
    return static_cast<int>(std::strlen(dst));
}
