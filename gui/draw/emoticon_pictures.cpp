/*
 * Looks a picture up in the ring and, on a miss, renders it into a temporary RGB buffer, converts
 * it and stores it at emoc_next.
 */
#include "gui/draw/emoticon_pictures.h"

#include "foundation/mem.h"
#include "gui/draw/pictures.h"
#include "gui/emoji/emoji.h"

emoc_entry emoc[emoc_entries];
int32_t emoc_next = 0;

pic* emo_pic(int32_t token, int32_t size, uint32_t bg)
{
    for (const emoc_entry& e : emoc)
        if (e.picture && e.token == token && e.size == size && e.bg == bg) return e.picture;
    if (size < 1) return nullptr;
    auto* rgb = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(size) * static_cast<size_t>(size) * 3));
    if (!rgb) return nullptr;
    emo_render(token, size, bg, rgb);
    pic* p = pic_make(rgb, size, size, bg);
    mem_free(rgb);
    if (!p) return nullptr;
    emoc_entry& e = emoc[emoc_next];
    // The old picture goes only once the new one exists, so a failure leaves the ring unchanged.
    // Pointers to the replaced picture are invalid from here on.
    pic_free(e.picture);
    e = {token, size, bg, p};
    emoc_next = (emoc_next + 1) % emoc_entries;
    return p;
}

void emoc_free()
{
    for (emoc_entry& e : emoc) {
        pic_free(e.picture);
        e.picture = nullptr;
    }
    emoc_next = 0;
}
