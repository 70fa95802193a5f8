/*
 * Compares two texts byte by byte, folding a to z to upper case by arithmetic, so the locale plays
 * no part.
 */
#include "platform/amiga/utility.h"

#include <cstddef>

bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}
