// The messages of a chat: a doubly linked list ordered by time from oldest to
// newest, with an index by id and by time (message_index.h).
#include <cstring>
#include <new>

#include "engine/link_vocabulary.h"
#include "foundation/mem.h"
#include "gui/model/message_index.h"
#include "gui/model/model.h"
#include "gui/model/model_texts.h"

namespace {

uint8_t flag(const proto_line* line, int i)
{
    return pl_l(line, i) != 0 ? 1 : 0;
}

// Links m in just before `at` (as the newest when at is NULL) and tells the
// index.
void link_before(chat_rec* c, msg_rec* m, msg_rec* at)
{
    m->newer = at;
    m->older = at ? at->older : c->newest;
    if (m->older)
        m->older->newer = m;
    else
        c->oldest = m;
    if (at)
        at->older = m;
    else
        c->newest = m;
    c->count++;
    index_added(c, m);
}

// Links m in after the newest message whose time is not greater than m's,
// or at the oldest end: equal times keep their arrival order. The index
// finds the place; a list out of time order is walked from the newest end.
void insert_by_time(chat_rec* c, msg_rec* m)
{
    msg_rec* at = nullptr;
    if (!index_place(c, m->time, &at)) {
        at = c->newest;
        while (at && at->time > m->time)
            at = at->older;
    }
    link_before(c, m, at ? at->newer : c->oldest);
}

msg_rec* new_msg(const char* id, int64_t t)
{
    void* block = model_alloc(sizeof(msg_rec));
    if (!block)
        return nullptr;
    auto* m = ::new (block) msg_rec{};
    size_t n = std::strlen(id);
    m->id = static_cast<char*>(model_alloc(n + 1));
    if (!m->id) {
        mem_free(m);
        return nullptr;
    }
    std::memcpy(m->id, id, n + 1);
    m->time = t;
    return m;
}

// Takes m out of c's list without freeing it.
void unlink(chat_rec* c, msg_rec* m)
{
    index_removing(c, m);
    if (m->older)
        m->older->newer = m->newer;
    else
        c->oldest = m->newer;
    if (m->newer)
        m->newer->older = m->older;
    else
        c->newest = m->older;
    m->older = m->newer = nullptr;
    c->count--;
    index_settled(c);
}

} // namespace

msg_rec* msg_find(const chat_rec* c, const char* id)
{
    if (!c || !id)
        return nullptr;
    return index_find(c, id);
}

msg_rec* first_unread(const chat_rec* c)
{
    int32_t n = 0;
    if (c->unread_at_open > 0)
        for (msg_rec* m = c->newest; m; m = m->older)
            if (!m->from_me && ++n == c->unread_at_open)
                return m;
    return nullptr;
}

msg_rec* msg_update(const proto_line* line, int* created)
{
    int made = 0;
    if (created)
        *created = 0;
    chat_rec* c = chat_find(pl_s(line, msg_fields::chat));
    if (!c)
        return nullptr;
    int64_t t = pl_l(line, msg_fields::time);
    msg_rec* m = msg_find(c, pl_s(line, msg_fields::id));
    if (!m) {
        m = new_msg(pl_s(line, msg_fields::id), t);
        if (!m)
            return nullptr;
        insert_by_time(c, m);
        made = 1;
    }

    const char* text = pl_s(line, msg_fields::text);
    int kind = kind_of(pl_s(line, msg_fields::kind));
    int had_reactions = m->reactions != nullptr;
    int relayout = made || !m->text || std::strcmp(m->text, text) != 0 || m->kind != kind ||
                   had_reactions != (*pl_s(line, msg_fields::reactions) != 0);

    index_retime(c, m, t);
    m->time = t;   // a held message keeps its place even when its time moves
    m->from_me = flag(line, msg_fields::from_me);
    model_set_text(&m->sender_jid, pl_s(line, msg_fields::sender_jid));
    model_set_text(&m->sender_name, pl_s(line, msg_fields::sender_name));
    m->kind = uint8_t(kind);
    m->status = int8_t(uint8_t(pl_l(line, msg_fields::status)));
    model_set_text(&m->text, text);
    model_set_text(&m->quoted_id, pl_s(line, msg_fields::quoted_id));
    model_set_text(&m->quoted_sender, pl_s(line, msg_fields::quoted_sender));
    model_set_text(&m->quoted_text, pl_s(line, msg_fields::quoted_text));
    model_set_text(&m->extra, pl_s(line, msg_fields::extra));
    m->file_len = pl_l(line, msg_fields::file_len);
    m->width = int32_t(pl_l(line, msg_fields::width));
    m->height = int32_t(pl_l(line, msg_fields::height));
    model_set_text(&m->reactions, pl_s(line, msg_fields::reactions));
    m->edited = flag(line, msg_fields::edited);
    m->has_preview = flag(line, msg_fields::preview);
    model_set_text(&m->own_reaction, pl_s(line, msg_fields::own_reaction));

    if (relayout)
        m->layout_key = 0;
    if (m->kind == kind_deleted && m->thumb) {
        if (model_free_img)
            model_free_img(m->thumb);
        m->thumb = nullptr;
    }
    if (created)
        *created = made;
    return m;
}

void msg_remove(chat_rec* c, msg_rec* m)
{
    if (!c || !m)
        return;
    unlink(c, m);
    model_free_msg(m);
}

void msg_move_before(chat_rec* c, msg_rec* m, msg_rec* at)
{
    if (!c || !m || !at || m == at || m->time != at->time)
        return;
    unlink(c, m);
    link_before(c, m, at);
}

int32_t chat_trim(chat_rec* c, int32_t max)
{
    if (!c)
        return 0;
    while (c->count > max && c->oldest) {
        msg_rec* m = c->oldest;
        unlink(c, m);
        model_free_msg(m);
        c->hist_more = 1;
    }
    return c->count;
}

void chat_free_msgs(chat_rec* c)
{
    if (!c)
        return;
    msg_rec* m = c->oldest;
    while (m) {
        msg_rec* next = m->newer;
        model_free_msg(m);
        m = next;
    }
    c->oldest = c->newest = nullptr;
    c->count = 0;
    index_drop(c);
    c->hist_loaded = 0;
    c->hist_more = 1;
}
