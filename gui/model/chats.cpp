// The chat list: records in list order, kept in a pool array that grows by
// doubling, found by JID and sorted on demand.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/link_vocabulary.h"
#include "foundation/mem.h"
#include "gui/model/model.h"
#include "gui/model/model_texts.h"

// Owns the chat records and the array of pointers to them. chat_update() finds a chat by JID or
// appends a new one, then overwrites its fields from a protocol line; the order is restored only
// by chats_sort(). Growing or sorting moves just the pointers, so a chat_rec's address holds until
// chat_remove() or chats_clear() frees it.
chat_list chats{};

namespace {

constexpr int32_t first_cap = 64;

uint8_t flag(const proto_line* line, int i)
{
    return pl_l(line, i) != 0 ? 1 : 0;
}

// Makes room for one more chat; 0 when the bigger array cannot be had.
int grow()
{
    if (chats.count < chats.cap)
        return 1;
    // Doubling beyond this would overflow int32_t.
    if (chats.cap > INT32_MAX / 2)
        return 0;
    // Capacity runs 64, 128, 256 and so on. The old array is released only after the copy, so a
    // failed allocation leaves the list intact.
    int32_t cap = chats.cap == 0 ? first_cap : chats.cap * 2;
    auto* items = static_cast<chat_rec**>(model_alloc(sizeof(chat_rec*) * size_t(cap)));
    if (!items)
        return 0;
    if (chats.count > 0)
        std::memcpy(items, chats.items, sizeof(chat_rec*) * size_t(chats.count));
    mem_free(chats.items);
    chats.items = items;
    chats.cap = cap;
    return 1;
}

// Secures the array slot first and counts the record last, so a failure on the way never leaves a
// half-built chat in the list.
chat_rec* new_chat(const char* jid)
{
    if (!grow())
        return nullptr;
    void* block = model_alloc(sizeof(chat_rec));
    if (!block)
        return nullptr;
    auto* c = ::new (block) chat_rec{};
    size_t n = std::strlen(jid);
    c->jid = static_cast<char*>(model_alloc(n + 1));
    if (!c->jid) {
        mem_free(c);
        return nullptr;
    }
    std::memcpy(c->jid, jid, n + 1);
    c->hist_more = 1;
    chats.items[chats.count++] = c;
    return c;
}

// Frees the record and what it owns, but not its slot in the array; the caller must close or clear
// that.
void free_chat(chat_rec* c)
{
    chat_free_msgs(c);
    // Pictures are released through a hook, which may be unset.
    if (model_free_img) {
        if (c->avatar)
            model_free_img(c->avatar);
        if (c->avatar_small)
            model_free_img(c->avatar_small);
    }
    c->avatar = c->avatar_small = nullptr;
    for (char** t : {&c->jid, &c->name, &c->last_sender, &c->last_kind, &c->last_text,
                     &c->draft, &c->description})
        model_drop_text(t);
    mem_free(c);
}

} // namespace

// A linear search with exact comparison; null when nothing matches.
chat_rec* chat_find(const char* jid)
{
    if (!jid)
        return nullptr;
    for (int32_t i = 0; i < chats.count; i++)
        if (std::strcmp(chats.items[i]->jid, jid) == 0)
            return chats.items[i];
    return nullptr;
}

chat_rec* chat_update(const proto_line* line)
{
    const char* key = pl_s(line, chat_fields::jid);
    if (!*key)
        return nullptr;   // no chat has an empty JID
    chat_rec* c = chat_find(key);
    if (!c)
        c = new_chat(key);
    if (!c)
        return nullptr;
    model_set_text(&c->name, pl_s(line, chat_fields::name));
    c->is_group = flag(line, chat_fields::group);
    c->time = pl_l(line, chat_fields::time);
    c->unread = int32_t(pl_l(line, chat_fields::unread));
    c->muted = flag(line, chat_fields::muted);
    c->pinned = flag(line, chat_fields::pinned);
    c->archived = flag(line, chat_fields::archived);
    c->last_from_me = flag(line, chat_fields::from_me);
    // The byte is reinterpreted as signed, so 255 becomes -1.
    c->last_status = int8_t(uint8_t(pl_l(line, chat_fields::status)));
    model_set_text(&c->last_sender, pl_s(line, chat_fields::sender));
    model_set_text(&c->last_kind, pl_s(line, chat_fields::kind));
    model_set_text(&c->last_text, pl_s(line, chat_fields::text));
    return c;
}

// Pinned chats come first, then the newest. The JID settles equal times, so the order does not
// depend on where the records stood before, which std::sort would not preserve.
int cmp_chat(const chat_rec* a, const chat_rec* b)
{
    if ((a->pinned != 0) != (b->pinned != 0))
        return a->pinned ? -1 : 1;
    if (a->time != b->time)
        return a->time > b->time ? -1 : 1;
    return std::strcmp(a->jid, b->jid);
}

void chats_sort()
{
    if (chats.count < 2)
        return;
    std::sort(chats.items, chats.items + chats.count,
              [](const chat_rec* a, const chat_rec* b) { return cmp_chat(a, b) < 0; });
}

void chat_remove(const char* jid)
{
    if (!jid)
        return;
    for (int32_t i = 0; i < chats.count; i++) {
        if (std::strcmp(chats.items[i]->jid, jid) != 0)
            continue;
        free_chat(chats.items[i]);
        // Closes the gap and keeps the order: removing index 1 of 5 moves 3 pointers.
        std::memmove(chats.items + i, chats.items + i + 1,
                     sizeof(chat_rec*) * size_t(chats.count - i - 1));
        chats.items[--chats.count] = nullptr;
        // Must stop here: jid may have been the freed record's own text.
        return;
    }
}

void chats_clear()
{
    for (int32_t i = 0; i < chats.count; i++) {
        free_chat(chats.items[i]);
        chats.items[i] = nullptr;
    }
    // The array and its capacity stay for reuse.
    chats.count = 0;
}
