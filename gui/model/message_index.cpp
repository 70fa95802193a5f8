#include "gui/model/message_index.h"

#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

namespace {

struct chat_index {
    std::unordered_map<std::string_view, msg_rec*> by_id;   // the ids are the records' own texts
    std::map<int64_t, msg_rec*> newest_at;                  // per time, the newest message with it
    bool ordered = true;                                    // the list is in time order
    // The list as the index last saw it.
    const msg_rec* oldest = nullptr;
    const msg_rec* newest = nullptr;
    int32_t count = 0;
};

std::unordered_map<const chat_rec*, chat_index> indexes;

bool matches(const chat_index& x, const chat_rec* c)
{
    return x.count == c->count && x.oldest == c->oldest && x.newest == c->newest;
}

void note_ends(chat_index& x, const chat_rec* c)
{
    x.oldest = c->oldest;
    x.newest = c->newest;
    x.count = c->count;
}

// The chat's index, built from its list when it has none or it is stale.
chat_index& index_of(const chat_rec* c)
{
    chat_index& x = indexes[c];
    if (matches(x, c))
        return x;
    x = chat_index{};
    int64_t last = INT64_MIN;
    for (msg_rec* m = c->oldest; m; m = m->newer) {
        x.by_id[m->id] = m;   // oldest first: the newest of an id wins
        if (m->time < last)
            x.ordered = false;
        last = m->time;
        if (x.ordered)
            x.newest_at[m->time] = m;
    }
    if (!x.ordered)
        x.newest_at.clear();
    note_ends(x, c);
    return x;
}

// Takes m out of the time index.
void forget_time(chat_index& x, const msg_rec* m)
{
    if (!x.ordered)
        return;
    auto it = x.newest_at.find(m->time);
    if (it == x.newest_at.end() || it->second != m)
        return;
    if (m->older && m->older->time == m->time)
        it->second = m->older;
    else
        x.newest_at.erase(it);
}

} // namespace

msg_rec* index_find(const chat_rec* c, const char* id)
{
    chat_index& x = index_of(c);
    auto it = x.by_id.find(id);
    return it == x.by_id.end() ? nullptr : it->second;
}

bool index_place(const chat_rec* c, int64_t t, msg_rec** at)
{
    chat_index& x = index_of(c);
    if (!x.ordered)
        return false;
    // The ends first: history arrives older than all, live messages newer.
    if (!c->newest || t >= c->newest->time) {
        *at = c->newest;
        return true;
    }
    if (t < c->oldest->time) {
        *at = nullptr;
        return true;
    }
    auto it = x.newest_at.upper_bound(t);
    *at = it == x.newest_at.begin() ? nullptr : std::prev(it)->second;
    return true;
}

void index_added(const chat_rec* c, msg_rec* m)
{
    auto found = indexes.find(c);
    if (found == indexes.end())
        return;
    chat_index& x = found->second;
    // Only an index that saw the list just before this message keeps up.
    if (x.count != c->count - 1) {
        x.count = -1;
        return;
    }
    if (!x.by_id.emplace(m->id, m).second) {
        // A second message of an id: left to a rebuild, which knows which
        // one is newer.
        x.count = -1;
        return;
    }
    if (x.ordered) {
        if ((m->older && m->older->time > m->time) || (m->newer && m->newer->time < m->time)) {
            x.ordered = false;
            x.newest_at.clear();
        } else if (!m->newer || m->newer->time != m->time) {
            // At either end the place in the time index is known.
            if (!m->older)
                x.newest_at.insert_or_assign(x.newest_at.begin(), m->time, m);
            else if (!m->newer)
                x.newest_at.insert_or_assign(x.newest_at.end(), m->time, m);
            else
                x.newest_at[m->time] = m;
        }
    }
    note_ends(x, c);
}

void index_removing(const chat_rec* c, const msg_rec* m)
{
    auto found = indexes.find(c);
    if (found == indexes.end())
        return;
    chat_index& x = found->second;
    if (!matches(x, c)) {
        x.count = -1;   // built again when next asked
        return;
    }
    auto it = x.by_id.find(m->id);
    if (it != x.by_id.end() && it->second == m)
        x.by_id.erase(it);
    forget_time(x, m);
}

void index_retime(const chat_rec* c, msg_rec* m, int64_t t)
{
    if (m->time == t)
        return;
    auto found = indexes.find(c);
    if (found == indexes.end() || !matches(found->second, c))
        return;
    chat_index& x = found->second;
    forget_time(x, m);
    if (!x.ordered)
        return;
    // A held message keeps its place: the list may leave time order.
    if ((m->older && m->older->time > t) || (m->newer && m->newer->time < t)) {
        x.ordered = false;
        x.newest_at.clear();
        return;
    }
    if (!m->newer || m->newer->time != t)
        x.newest_at[t] = m;
}

void index_settled(const chat_rec* c)
{
    auto found = indexes.find(c);
    if (found != indexes.end() && found->second.count >= 0)
        note_ends(found->second, c);
}

void index_drop(const chat_rec* c)
{
    indexes.erase(c);
}
