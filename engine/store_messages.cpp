#include "engine/store_messages.h"

#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/proto.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// A message file larger than this is rewritten with its newest messages.
constexpr long compact_above = 200000;
constexpr int compact_keep = 3000;
constexpr int first_room = 128;
constexpr size_t path_size = 300;

long fail_record_at = 0;   // test hook: countdown to a simulated failure

// Frees a pool block when it goes out of scope.
struct pool_buf {
    char* p = nullptr;
    long len = 0;
    pool_buf() = default;
    pool_buf(const pool_buf&) = delete;
    pool_buf& operator=(const pool_buf&) = delete;
    ~pool_buf() { mem_free(p); }
};

// Reads a chat's whole message file into a pool block with a NUL after it.
// A missing, unreadable or unallocatable file gives an empty block.
bool read_messages(const char* chat, pool_buf& out)
{
    file_ptr f(kv_fopen_read("m", chat));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    out.p = static_cast<char*>(mem_alloc(size_t(size) + 1));
    if (!out.p)
        return false;
    out.len = long(std::fread(out.p, 1, size_t(size), f.get()));
    out.p[out.len] = 0;
    return true;
}

enum class parsed { ok, malformed, no_memory };

parsed parse_into(char* line, dm_rec** out)
{
    *out = nullptr;
    proto_line pl;
    proto_split(line, &pl);
    if (pl.count < 2 || !pl.field[0][0])
        return parsed::malformed;
    dm_rec* rec = dm_new();
    if (!rec)
        return parsed::no_memory;
    int n = std::min(pl.count, int(dm_slots));
    for (int i = 0; i < n; i++) {
        if (!pl.field[i][0])
            continue;
        rec->s[i] = mem_strdup(pl.field[i]);
        if (!rec->s[i]) {
            dm_free(rec);
            return parsed::no_memory;
        }
    }
    *out = rec;
    return parsed::ok;
}

// The loaded messages of one chat, ordered by time; frees what it holds.
class msg_list {
public:
    msg_list() = default;
    msg_list(const msg_list&) = delete;
    msg_list& operator=(const msg_list&) = delete;
    ~msg_list()
    {
        for (int i = 0; i < n; i++)
            dm_free(v[i]);
        mem_free(v);
    }

    bool push(dm_rec* rec)
    {
        if (n == cap) {
            int room = cap ? cap * 2 : first_room;
            auto* grown = static_cast<dm_rec**>(mem_alloc(sizeof(dm_rec*) * size_t(room)));
            if (!grown)
                return false;
            if (n)
                std::memcpy(grown, v, sizeof(dm_rec*) * size_t(n));
            mem_free(v);
            v = grown;
            cap = room;
        }
        v[n++] = rec;
        return true;
    }

    // Hands record i to the caller.
    dm_rec* take(int i)
    {
        dm_rec* r = v[i];
        v[i] = nullptr;
        return r;
    }

    dm_rec** v = nullptr;
    int n = 0;
    int cap = 0;
    bool dropped = false;   // a record was lost for want of memory
};

int64_t time_of(const dm_rec* r)
{
    return dm_i(r, dm_time);
}

// Rewrites the chat's file with the newest records only, in one step: the
// old file stays until the new one is whole on the disk.
void compact(const char* chat, const msg_list& list)
{
    std::string text;
    for (int i = std::max(0, list.n - compact_keep); i < list.n; i++) {
        char* line = dm_line(list.v[i]);
        if (!line)
            return;
        text += line;
        text += '\n';
        mem_free(line);
    }
    kv_put("m", chat, text.data(), long(text.size()));
}

// Loads every message of a chat: later copies of an id replace earlier ones
// at their place, then the records are ordered by time (equal times keep
// their file order). A large file is compacted, unless records were lost
// while loading: writing out what is left would lose them for good.
void load_chat(const char* chat, msg_list& list)
{
    pool_buf buf;
    if (!read_messages(chat, buf))
        return;
    std::unordered_map<std::string_view, int> by_id;
    char* p = buf.p;
    char* end = buf.p + buf.len;
    while (p < end) {
        auto* lf = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;   // an unfinished last line does not count
        *lf = 0;
        char* line = p;
        p = lf + 1;
        if (!*line)
            continue;
        dm_rec* rec;
        parsed st = parse_into(line, &rec);
        if (st == parsed::ok && fail_record_at > 0 && --fail_record_at == 0) {
            dm_free(rec);
            st = parsed::no_memory;
        }
        if (st == parsed::malformed)
            continue;
        if (st == parsed::no_memory) {
            list.dropped = true;
            continue;
        }
        auto it = by_id.find(rec->s[dm_id]);
        if (it != by_id.end()) {
            int at = it->second;
            by_id.erase(it);
            dm_free(list.v[at]);
            list.v[at] = rec;
            by_id.emplace(rec->s[dm_id], at);
            continue;
        }
        if (!list.push(rec)) {
            dm_free(rec);
            list.dropped = true;
            continue;
        }
        by_id.emplace(rec->s[dm_id], list.n - 1);
    }
    std::stable_sort(list.v, list.v + list.n,
                     [](const dm_rec* a, const dm_rec* b) { return time_of(a) < time_of(b); });
    if (buf.len > compact_above && !list.dropped)
        compact(chat, list);
}

// Compares a raw (escaped) first field with an id, unescaping as it goes.
bool field_is(const char* f, size_t len, const char* id)
{
    const char* q = id;
    for (size_t i = 0; i < len; i++, q++) {
        char c = f[i];
        if (c == '\\' && i + 1 < len) {
            char d = f[++i];
            c = d == 't' ? '\t' : d == 'n' ? '\n' : d == 'r' ? '\r' : d;
        }
        if (*q != c)
            return false;
    }
    return *q == 0;
}

// True when the file is empty, missing or ends with a line feed; appending
// to a torn last line would glue the new record onto it.
bool ends_clean(const char* path)
{
    file_ptr f = file_open_read(path);
    if (!f || std::fseek(f.get(), -1, SEEK_END) != 0)
        return true;
    return std::fgetc(f.get()) == '\n';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool contains_folded(const char* hay, const char* needle)
{
    size_t n = std::strlen(needle);
    if (n == 0)
        return true;
    for (const char* h = hay; *h; h++) {
        size_t i = 0;
        while (i < n && h[i] && lower(h[i]) == lower(needle[i]))
            i++;
        if (i == n)
            return true;
    }
    return false;
}

constexpr int ring_size = 256;
constexpr size_t ring_id_max = 39;

struct sent_entry {
    char id[ring_id_max + 1];
    char chat[db_jid_max + 1];
};

sent_entry sent_ring[ring_size];
int sent_pos = 0;

} // namespace

dm_rec* dm_new()
{
    return static_cast<dm_rec*>(mem_alloc(sizeof(dm_rec)));
}

void dm_free(dm_rec* rec)
{
    if (!rec)
        return;
    for (char* s : rec->s)
        mem_free(s);
    mem_free(rec);
}

void dm_set(dm_rec* rec, int slot, const char* text)
{
    if (!rec || slot < 0 || slot >= dm_slots)
        return;
    char* copy = (text && *text) ? mem_strdup(text) : nullptr;
    mem_free(rec->s[slot]);
    rec->s[slot] = copy;
}

void dm_seti(dm_rec* rec, int slot, long number)
{
    if (number == 0) {
        dm_set(rec, slot, nullptr);
        return;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%ld", number);
    dm_set(rec, slot, buf);
}

const char* dm(const dm_rec* rec, int slot)
{
    if (!rec || slot < 0 || slot >= dm_slots || !rec->s[slot])
        return "";
    return rec->s[slot];
}

long dm_i(const dm_rec* rec, int slot)
{
    return std::strtol(dm(rec, slot), nullptr, 10);
}

dm_rec* dm_copy(const dm_rec* rec)
{
    if (!rec)
        return nullptr;
    dm_rec* c = dm_new();
    if (!c)
        return nullptr;
    for (int i = 0; i < dm_slots; i++) {
        if (!rec->s[i] || !rec->s[i][0])
            continue;
        c->s[i] = mem_strdup(rec->s[i]);
        if (!c->s[i]) {
            dm_free(c);
            return nullptr;
        }
    }
    return c;
}

char* dm_line(const dm_rec* rec)
{
    if (!rec)
        return nullptr;
    size_t size = 64;
    for (const char* s : rec->s)
        size += s ? 2 * std::strlen(s) + 2 : 2;
    auto* line = static_cast<char*>(mem_alloc(size));
    if (!line)
        return nullptr;
    int pos = 0;
    for (int i = 0; i < dm_slots && pos >= 0; i++)
        pos = proto_add(line, pos, int(size), dm(rec, i), i == 0);
    if (pos < 0) {
        mem_free(line);
        return nullptr;
    }
    return line;
}

dm_rec* dm_parse(char* line)
{
    dm_rec* rec = nullptr;
    if (line)
        parse_into(line, &rec);
    return rec;
}

void db_msg_put(const char* chat, const dm_rec* rec)
{
    char* line = dm_line(rec);
    if (!line)
        return;
    db_chat_rec* c = db_chat(chat, 1);
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    bool torn = !ends_clean(path);
    if (file_ptr f = file_open_append(path)) {
        if (torn)
            std::fputc('\n', f.get());
        std::fputs(line, f.get());
        std::fputc('\n', f.get());
    }
    mem_free(line);
    if (!c || std::strcmp(dm(rec, dm_kind), "system") == 0)
        return;
    if (!c->last || dm_i(rec, dm_time) >= dm_i(c->last, dm_time) ||
        std::strcmp(dm(rec, dm_id), dm(c->last, dm_id)) == 0) {
        dm_rec* copy = dm_copy(rec);
        if (copy) {
            dm_free(c->last);
            c->last = copy;
        }
    }
}

dm_rec* db_msg_get(const char* chat, const char* id)
{
    if (!id)
        return nullptr;
    pool_buf buf;
    if (!read_messages(chat, buf))
        return nullptr;
    char* found = nullptr;
    char* p = buf.p;
    char* end = buf.p + buf.len;
    while (p < end) {
        auto* lf = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;
        auto* tab = static_cast<char*>(std::memchr(p, '\t', size_t(lf - p)));
        char* fend = tab ? tab : lf;
        if (fend > p && !tab && fend[-1] == '\r')
            fend--;
        if (field_is(p, size_t(fend - p), id))
            found = p;
        p = lf + 1;
    }
    if (!found)
        return nullptr;
    *static_cast<char*>(std::memchr(found, '\n', size_t(end - found))) = 0;
    return dm_parse(found);
}

int db_hist(const char* chat, int count, int64_t before, dm_rec*** list, int* more)
{
    *list = nullptr;
    *more = 0;
    msg_list all;
    load_chat(chat, all);
    int n = all.n;
    if (before > 0)
        while (n > 0) {
            int64_t t = time_of(all.v[n - 1]);
            if (t == 0 || t < before)
                break;
            n--;
        }
    int take = std::min(n, std::max(count, 0));
    *more = n > take ? 1 : 0;
    if (take == 0)
        return 0;
    auto* out = static_cast<dm_rec**>(mem_alloc(sizeof(dm_rec*) * size_t(take)));
    if (!out)
        return 0;
    for (int i = 0; i < take; i++)
        out[i] = all.take(n - take + i);
    *list = out;
    return take;
}

void db_hist_free(dm_rec** list, int n)
{
    if (!list)
        return;
    for (int i = 0; i < n; i++)
        dm_free(list[i]);
    mem_free(list);
}

int db_search(const char* text, int max, const db_search_hit& hit)
{
    if (!text)
        text = "";
    int found = 0;
    for (int c = 0; c < db_nchats() && found < max; c++) {
        db_chat_rec* chat = db_chat_at(c);
        msg_list list;
        load_chat(chat->jid, list);
        for (int i = list.n - 1; i >= 0 && found < max; i--) {
            const char* t = dm(list.v[i], dm_text);
            if (!*t || !contains_folded(t, text))
                continue;
            hit(chat->jid, list.v[i]);
            found++;
        }
    }
    return found;
}

void db_sent(const char* id, const char* chat)
{
    // An id or chat that does not fit would be remembered as another one.
    if (!id || !chat || std::strlen(id) > ring_id_max || std::strlen(chat) > db_jid_max)
        return;
    sent_entry& e = sent_ring[sent_pos];
    std::snprintf(e.id, sizeof e.id, "%s", id);
    std::snprintf(e.chat, sizeof e.chat, "%s", chat);
    sent_pos = (sent_pos + 1) % ring_size;
}

const char* db_chat_of(const char* id)
{
    if (!id || !*id)
        return nullptr;
    for (const sent_entry& e : sent_ring)
        if (std::strcmp(e.id, id) == 0)
            return e.chat;
    return nullptr;
}

void db_test_fail_record(long n)
{
    fail_record_at = n;
}
