#include "gui/lines/history_pages.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/link_vocabulary.h"
#include "gui/model/model.h"

namespace {

constexpr int32_t page_size = 40;

// An awaited older page: the chat and the oldest message it held when the
// page was asked for. A few chats at most wait at once; the oldest mark
// gives way to a new chat's.
struct page_mark {
    std::string jid;
    std::string oldest_id;
};
std::array<page_mark, 8> marks;
size_t next_mark = 0;

page_mark* mark_of(const char* jid)
{
    for (page_mark& m : marks)
        if (!m.jid.empty() && m.jid == jid)
            return &m;
    return nullptr;
}

} // namespace

void older_page_fields(const chat_rec* c, char* count, size_t count_size, char* before, size_t before_size)
{
    const msg_rec* oldest = c->oldest;
    int32_t held_in_second = 0;
    for (const msg_rec* m = oldest; m && m->time == oldest->time; m = m->newer)
        ++held_in_second;
    std::snprintf(count, count_size, "%d", int(page_size + held_in_second));
    std::snprintf(before, before_size, "%" PRId64, oldest ? oldest->time + 1 : int64_t(0));
    page_mark* mark = mark_of(c->jid);
    if (!oldest) {
        if (mark)
            *mark = {};
        return;
    }
    if (!mark) {
        mark = &marks[next_mark];
        next_mark = (next_mark + 1) % marks.size();
    }
    *mark = {c->jid, oldest->id};
}

bool older_page_line(chat_rec* c, const proto_line* l)
{
    page_mark* mark = mark_of(c->jid);
    if (!mark)
        return false;
    msg_rec* end = msg_find(c, mark->oldest_id.c_str());
    if (!end) {
        // The chat's messages were dropped meanwhile: this is a fresh page.
        *mark = {};
        return false;
    }
    if (msg_find(c, pl_s(l, msg_fields::id)))
        return true;
    int created = 0;
    msg_rec* m = msg_update(l, &created);
    if (m && created && m->time == end->time)
        msg_move_before(c, m, end);
    return true;
}

void older_page_end(const chat_rec* c)
{
    if (page_mark* mark = mark_of(c->jid))
        *mark = {};
}
