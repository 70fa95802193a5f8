/*
 * Holds the four hook pointers, null at first, and three wrappers that test theirs on each call,
 * so callers work with or without a GUI.
 */
#include "plugins/plugin/gui_hooks.h"

#include <cstring>

rexx_ui_fn rexx_ui_hook = nullptr;
plug_changed_fn plug_changed_hook = nullptr;
plug_text_fn plug_text_hook = nullptr;
plug_font_fn plug_font_hook = nullptr;

uint32_t plug_changed(int index) { return plug_changed_hook ? plug_changed_hook(index) : 0; }

const char* plug_text(const char* pl, const char* en)
{
    if (plug_text_hook)
        return plug_text_hook(pl, en);
    return en ? en : pl;
}

void plug_to_font(const char* src, char* buf, size_t size)
{
    if (plug_font_hook) {
        plug_font_hook(src, buf, size);
        return;
    }
    if (size < 2 || !src || !*src) {
        if (size > 0)
            buf[0] = 0;
        return;
    }
    // strncpy writes no zero when src fills the space, so the next line sets it.
    std::strncpy(buf, src, size - 1);
    buf[size - 1] = 0;
}
