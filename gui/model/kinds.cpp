/*
 * Translates kind words to indexes into knames and back, with unknown words and out-of-range
 * numbers becoming text.
 */
#include <cstring>

#include "gui/model/model.h"

int kind_of(const char* word)
{
    if (!word)
        return kind_text;
    for (int i = 0; i < kind_count; i++)
        if (std::strcmp(knames[i], word) == 0)
            return i;
    return kind_text;
}

const char* kind_name(int i)
{
    return i >= 0 && i < kind_count ? knames[i] : knames[kind_text];
}
