/*
 * Cuts a line into unescaped fields inside its own buffer, and builds such lines field by field
 * with the matching escapes.
 */
#include "foundation/proto.h"

#include <cstdlib>
#include <cstring>

namespace {

void unescape(char* f)
{
    char* w = f;
    // The write position never passes the read position, so decoding in place works. A backslash
    // at the very end is kept; before any other character than t, n or r it is dropped and the
    // character stays.
    for (char* r = f; *r; r++) {
        if (*r == '\\' && r[1]) {
            r++;
            switch (*r) {
            case 't': *w++ = '\t'; break;
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            default: *w++ = *r; break;
            }
        } else {
            *w++ = *r;
        }
    }
    *w = 0;
}

} // namespace

void proto_split(char* line, proto_line* pl)
{
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\r')
        line[len - 1] = 0;
    pl->count = 0;
    char* p = line;
    for (;;) {
        pl->field[pl->count++] = p;
        char* tab = std::strchr(p, '\t');
        if (tab)
            *tab = 0;
        if (!tab || pl->count == proto_max_fields)
            break;
        p = tab + 1;
    }
    // Unescaping waits until all cuts are made, or a TAB made from an escape would split its own
    // field.
    for (int i = 0; i < pl->count; i++)
        unescape(pl->field[i]);
}

const char* pl_s(const proto_line* pl, int i)
{
    return (i >= 0 && i < pl->count) ? pl->field[i] : "";
}

long pl_l(const proto_line* pl, int i)
{
    return (i >= 0 && i < pl->count) ? std::strtol(pl->field[i], nullptr, 10) : 0;
}

int proto_add(char* buf, int pos, int size, const char* text, int first)
{
    if (pos < 0 || pos >= size)
        return -1;
    if (!first) {
        if (pos + 1 >= size)
            return -1;
        buf[pos++] = '\t';
    }
    for (const char* t = text ? text : ""; *t; t++) {
        // Four free bytes are demanded before each character, plain or escaped, which covers a
        // two-byte escape and the NUL. With size 8, a character at pos 4 is taken and one at pos 5
        // gives -1.
        if (pos + 3 >= size)
            return -1;
        switch (*t) {
        case '\\': buf[pos++] = '\\'; buf[pos++] = '\\'; break;
        case '\t': buf[pos++] = '\\'; buf[pos++] = 't'; break;
        case '\n': buf[pos++] = '\\'; buf[pos++] = 'n'; break;
        case '\r': buf[pos++] = '\\'; buf[pos++] = 'r'; break;
        default: buf[pos++] = *t; break;
        }
    }
    buf[pos] = 0;
    return pos;
}
