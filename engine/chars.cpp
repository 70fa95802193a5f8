#include "engine/chars.h"

#include "engine/emoji_words.h"
#include "foundation/mem.h"

#include <cstring>
#include <string>
#include <string_view>

// Read during each conversion, so a change affects later calls, while text already converted keeps
// its old bytes.
int32_t zt_cs = cs_latin1;

// Indexed by byte minus 0xA0: byte 0xA1 is entry 1, U+0104. from_client looks up by index, and enc
// searches for a code point to get the byte.
const uint16_t latin2_high[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

namespace {

struct polish_letter {
    uint32_t cp;
    unsigned char latin2;
    unsigned char amigapl;
};

constexpr polish_letter polish[] = {
    {0x0105, 0xB1, 0xE2}, {0x0107, 0xE6, 0xEA}, {0x0119, 0xEA, 0xEB}, {0x0142, 0xB3, 0xEE},
    {0x0144, 0xF1, 0xEF}, {0x00F3, 0xF3, 0xF3}, {0x015B, 0xB6, 0xF4}, {0x017A, 0xBC, 0xFA},
    {0x017C, 0xBF, 0xFB}, {0x0104, 0xA1, 0xC2}, {0x0106, 0xC6, 0xCA}, {0x0118, 0xCA, 0xCB},
    {0x0141, 0xA3, 0xCE}, {0x0143, 0xD1, 0xCF}, {0x00D3, 0xD3, 0xD3}, {0x015A, 0xA6, 0xD4},
    {0x0179, 0xAC, 0xDA}, {0x017B, 0xAF, 0xDB},
};


// One ASCII character for each code point from U+00C0 to U+00FF: U+00C9 is entry 9, 'E'. The
// second table does the same from U+0100.
constexpr char fold_latin1[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
constexpr char fold_ext_a[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(sizeof fold_latin1 == 65 && sizeof fold_ext_a == 129);

struct emoticon {
    const char* text;
    const char* emoji; // UTF-8
};

constexpr emoticon emoticons[] = {
    {":)", "\U0001F642"}, {":-)", "\U0001F642"}, {":D", "\U0001F600"}, {":-D", "\U0001F600"},
    {"xD", "\U0001F606"}, {"XD", "\U0001F606"},  {";)", "\U0001F609"}, {";-)", "\U0001F609"},
    {":(", "\U0001F641"}, {":-(", "\U0001F641"}, {":'(", "\U0001F622"}, {":P", "\U0001F61B"},
    {":p", "\U0001F61B"}, {":*", "\U0001F618"},  {":o", "\U0001F62E"}, {":O", "\U0001F62E"},
    {"<3", "\u2764\uFE0F"}, {"(y)", "\U0001F44D"}, {"(n)", "\U0001F44E"}, {"8)", "\U0001F60E"},
    {":/", "\U0001F615"}, {":|", "\U0001F610"},
};
static_assert(std::size(emoticons) == 22);

void put_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | ((cp >> 18) & 0x07));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

char* pool_copy(const std::string& s)
{
    auto* p = static_cast<char*>(mem_alloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.data(), s.size());
    return p;
}

// The ASCII stand-in for a character the client charset lacks, or NULL.
const char* replacement(uint32_t cp, char* one)
{
    switch (cp) {
    case 0x00A0: case 0x2002: case 0x2003: case 0x2009: case 0x200A: case 0x202F: return " ";
    case 0x2013: case 0x2014: case 0x2212: return "-";
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return "\"";
    case 0x2022: return "*";
    case 0x2026: return "...";
    case 0x00DF: return "ss";
    case 0x20AC: return "EUR";
    default: break;
    }
    char f = 0;
    if (cp >= 0xC0 && cp <= 0xFF)
        f = fold_latin1[cp - 0xC0];
    else if (cp >= 0x100 && cp <= 0x17F)
        f = fold_ext_a[cp - 0x100];
    else
        return nullptr;
    // The 'x' entry belongs to the multiplication sign, U+00D7, and is turned into '?' so that it
    // does not read as a letter.
    one[0] = (f == 0 || f == 'x') ? '?' : f;
    one[1] = 0;
    return one;
}

} // namespace

int32_t zt_set_charset(const char* name)
{
    // NULL and names that match none exactly, case included, select Latin-1.
    std::string_view n = name ? name : "";
    if (n == "latin2") zt_cs = cs_latin2;
    else if (n == "amigapl") zt_cs = cs_amigapl;
    else if (n == "ascii") zt_cs = cs_ascii;
    else if (n == "utf8") zt_cs = cs_utf8;
    else zt_cs = cs_latin1;
    return zt_cs;
}

// Reads one code point and moves the cursor at least one byte, so a caller's loop advances even on
// malformed input, which gives '?'. C4 85 gives 4 << 6 | 5 = U+0105. The caller must stop at the
// terminator itself, since a zero byte is read as an ordinary character and stepped over.
uint32_t dec(const unsigned char** cursor)
{
    const unsigned char* p = *cursor;
    unsigned char b = *p++;
    int more;
    uint32_t cp;
    if (b < 0x80) {
        *cursor = p;
        return b;
    }
    if ((b & 0xE0) == 0xC0) { more = 1; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { more = 2; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { more = 3; cp = b & 0x07; }
    else {
        *cursor = p;
        return '?';
    }
    while (more-- > 0) {
        // The terminator fails this test too, so a sequence cut short at the end of the text is
        // not read past.
        if ((*p & 0xC0) != 0x80) { // not a continuation byte: left for the next call
            *cursor = p;
            return '?';
        }
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    *cursor = p;
    return cp;
}

// Returns 1 with a byte in out, or 0 with out untouched. ASCII gives 0, so to_client deals with it
// first.
int enc(uint32_t cp, unsigned char* out)
{
    for (const auto& l : polish) {
        if (l.cp != cp)
            continue;
        if (zt_cs == cs_latin2) { *out = l.latin2; return 1; }
        if (zt_cs == cs_amigapl) { *out = l.amigapl; return 1; }
        if (zt_cs == cs_latin1 && cp < 256) { *out = (unsigned char)cp; return 1; }
        return 0;
    }
    switch (zt_cs) {
    case cs_latin1:
        if (cp >= 160 && cp <= 255) { *out = (unsigned char)cp; return 1; }
        return 0;
    case cs_latin2:
        for (int i = 0; i < 96; i++)
            if (latin2_high[i] == cp) { *out = (unsigned char)(0xA0 + i); return 1; }
        return 0;
    case cs_amigapl:
        if (cp >= 160 && cp <= 255) {
            // A byte that means a Polish letter in this charset cannot also stand for its Latin-1
            // character: U+00E2 is refused because 0xE2 is U+0105 here, and replacement then
            // offers 'a'.
            for (const auto& l : polish)
                if (l.amigapl == cp)
                    return 0;
            *out = (unsigned char)cp;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

int skip_cp(uint32_t cp)
{
    // Code points with no place in plain text, such as joiners, variation selectors and skin
    // tones; to_client drops them before any other test, so that U+FE0F, for one, does not end as
    // '?'.
    return cp == 0x200B || (cp >= 0x200D && cp <= 0x200F) || cp == 0x2060 || cp == 0x20E3 ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           (cp >= 0xE0020 && cp <= 0xE007F);
}

char* to_client(const char* text)
{
    if (!text)
        text = "";
    if (zt_cs == cs_utf8)
        return mem_strdup(text);
    // The output grows as needed: an emoji word can be far longer than the
    // code point it stands for, and nothing may be cut off.
    std::string out;
    out.reserve(std::strlen(text) * 2 + 16);
    // True at the start and after a blank or newline, where an emoji word needs no blank before
    // it.
    bool after_blank = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = dec(&p);
        if (skip_cp(cp))
            continue;
        // Flag emoji are pairs of letter symbols: U+1F1F5 U+1F1F1 comes out as PL.
        if (cp >= 0x1F1E6 && cp <= 0x1F1FF) {
            out += char('A' + (cp - 0x1F1E6));
            after_blank = false;
            continue;
        }
        if (cp < 128) {
            out += char(cp);
            after_blank = (cp == ' ' || cp == '\n');
            continue;
        }
        if (const char* word = emo_find(cp)) {
            if (!after_blank && !out.empty())
                out += ' ';
            out += word;
            // The character that follows decides the blank after the word;
            // invisible ones (selectors, skin tones) leave no trace, so the
            // decision looks past them.
            const unsigned char* q = p;
            uint32_t next = 0;
            // Resetting next makes invisible characters at the end of the text count as the end.
            while (*q && skip_cp(next = dec(&q)))
                next = 0;
            // No blank is added at the end, before an existing blank or newline, or before another
            // emoji word, which puts its own in front.
            if (!(next == 0 || next == ' ' || next == '\n' || emo_find(next)))
                out += ' ';
            after_blank = false;
            continue;
        }
        unsigned char byte;
        if (enc(cp, &byte)) {
            out += char(byte);
            after_blank = false;
            continue;
        }
        char one[2];
        if (const char* r = replacement(cp, one)) {
            out += r;
            after_blank = (r[0] == ' ' && r[1] == 0);
            continue;
        }
        // Unmapped symbols vanish, while a letter such as U+0416 leaves a visible '?'.
        if ((cp >= 0x2000 && cp <= 0x2FFF) || cp >= 0x1F000)
            continue;
        out += '?';
        after_blank = false;
    }
    return pool_copy(out);
}

char* from_client(const char* text)
{
    if (!text)
        text = "";
    if (zt_cs == cs_utf8)
        return mem_strdup(text);
    std::string out;
    out.reserve(std::strlen(text) * 3 + 1);
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        unsigned char b = *p;
        if (b < 0x80) {
            out += char(b);
            continue;
        }
        // Unless a case below changes it, the byte itself is the code point, which is exactly
        // Latin-1.
        uint32_t cp = b;
        switch (zt_cs) {
        case cs_latin2:
            if (b >= 0xA0)
                cp = latin2_high[b - 0xA0];
            break;
        case cs_amigapl:
            for (const auto& l : polish)
                if (l.amigapl == b)
                    cp = l.cp;
            break;
        case cs_ascii:
            cp = '?';
            break;
        default:
            break;
        }
        put_utf8(out, cp);
    }
    return pool_copy(out);
}

// Only a whole word between spaces is matched: "hi :)" changes, "hi:)" and ":)." do not. Runs of
// spaces survive, since the empty words between them match nothing.
char* emojify(const char* text)
{
    if (!text)
        text = "";
    std::string out;
    std::string_view rest = text;
    while (true) {
        size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        const char* emoji = nullptr;
        for (const auto& e : emoticons)
            if (word == e.text) {
                emoji = e.emoji;
                break;
            }
        if (emoji)
            out += emoji;
        else
            out += word;
        if (blank == std::string_view::npos)
            break;
        out += ' ';
        rest.remove_prefix(blank + 1);
    }
    return pool_copy(out);
}
