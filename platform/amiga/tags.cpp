// Reading tag lists.
#include "platform/amiga/types.h"

uintptr_t GetTagData(Tag tag, uintptr_t fallback, const TagItem* tags)
{
    // The first match wins; a null list or one without the tag gives `fallback`.
    for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t)
        if (t->ti_Tag == tag)
            return t->ti_Data;
    return fallback;
}
