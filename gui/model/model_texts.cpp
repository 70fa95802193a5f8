/*
 * Replaces and frees the strings a model record owns, and holds the hooks for taking memory and
 * giving up pictures.
 */
#include "gui/model/model_texts.h"

#include <cstring>
#include <initializer_list>

#include "foundation/mem.h"

void (*model_free_img)(pic* p) = nullptr;
void* (*model_alloc)(size_t size) = mem_alloc;

void model_set_text(char** slot, const char* text)
{
    if (!text)
        text = "";
    if (*slot && std::strcmp(*slot, text) == 0)
        return;
    if (!*text) {
        model_drop_text(slot);
        return;
    }
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(model_alloc(n + 1));
    if (!copy)
        return;   // the old text is better than none; the next line repairs it
    std::memcpy(copy, text, n + 1);
    // Freed only after the copy is complete, so text may even point into the old string.
    mem_free(*slot);
    *slot = copy;
}

void model_drop_text(char** slot)
{
    mem_free(*slot);
    *slot = nullptr;
}

void model_free_msg(msg_rec* m)
{
    if (!m)
        return;
    if (m->thumb && model_free_img)
        model_free_img(m->thumb);
    m->thumb = nullptr;
    // The record goes right after its strings, so a caller walking the list must read m->newer
    // beforehand, as chat_free_msgs does.
    for (char** t : {&m->id, &m->sender_jid, &m->sender_name, &m->text, &m->quoted_id,
                     &m->quoted_sender, &m->quoted_text, &m->extra, &m->reactions,
                     &m->own_reaction})
        model_drop_text(t);
    mem_free(m);
}
