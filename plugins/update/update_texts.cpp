/*
 * Picks the language of a message; a chooser that returns null falls back to pl.
 */
#include "plugins/update/update_texts.h"

const char* (*upd_text_fn)(const char* pl, const char* en) = nullptr;

const char* upd_text(const char* pl, const char* en)
{
    const char* t = upd_text_fn ? upd_text_fn(pl, en) : (en ? en : pl);
    return t ? t : pl;
}
