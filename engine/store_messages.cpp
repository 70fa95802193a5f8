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

constexpr char time_max_text[] = "253402300799";
static_assert(dm_time_max == 253402300799);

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
    if (!f)
        return false;
    // Something that opens but cannot be read (a folder in the file's place)
    // has no size worth trusting.
    if (std::fgetc(f.get()) == EOF && std::ferror(f.get()))
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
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

// One loaded message: its fields, unescaped in place in the file's buffer.
struct msg_view {
    const char* f[dm_slots];
    int64_t time;
};

// The loaded messages of one chat, ordered by time. Records are made only
// for the messages handed out, so that loading a long chat costs little
// more than reading it.
class msg_list {
public:
    msg_list() = default;
    msg_list(const msg_list&) = delete;
    msg_list& operator=(const msg_list&) = delete;
    ~msg_list() { mem_free(v); }

    bool push(const msg_view& m)
    {
        if (n == cap) {
            int room = cap ? cap * 2 : first_room;
            auto* grown = static_cast<msg_view*>(mem_alloc(sizeof(msg_view) * size_t(room)));
            if (!grown)
                return false;
            if (n)
                std::memcpy(grown, v, sizeof(msg_view) * size_t(n));
            mem_free(v);
            v = grown;
            cap = room;
        }
        v[n++] = m;
        return true;
    }

    // A new record of message i (the caller frees it), NULL on lack of memory.
    dm_rec* record(int i) const;

    pool_buf buf;           // the file, which the views point into
    msg_view* v = nullptr;
    int n = 0;
    int cap = 0;
    bool dropped = false;   // a message was lost for want of memory
};

dm_rec* record_of(const msg_view& m)
{
    dm_rec* rec = dm_new();
    if (!rec)
        return nullptr;
    for (int s = 0; s < dm_slots; s++) {
        if (!m.f[s][0])
            continue;
        rec->s[s] = mem_strdup(m.f[s]);
        if (!rec->s[s]) {
            dm_free(rec);
            return nullptr;
        }
    }
    return rec;
}

dm_rec* msg_list::record(int i) const
{
    return record_of(v[i]);
}

// Rewrites the chat's file with the newest records only, in one step: the
// old file stays until the new one is whole on the disk.
void compact(const char* chat, const msg_list& list)
{
    std::string text;
    for (int i = std::max(0, list.n - compact_keep); i < list.n; i++) {
        dm_rec* rec = list.record(i);
        char* line = dm_line(rec);
        dm_free(rec);
        if (!line)
            return;
        text += line;
        text += '\n';
        mem_free(line);
    }
    kv_put("m", chat, text.data(), long(text.size()));
}

// Splits one line of a message file into a view; false for a malformed line.
bool view_of(char* line, msg_view& m)
{
    proto_line pl;
    proto_split(line, &pl);
    if (pl.count < 2 || !pl.field[0][0])
        return false;
    for (int s = 0; s < dm_slots; s++)
        m.f[s] = s < pl.count ? pl.field[s] : "";
    // A damaged time is taken as the nearest sane one, so that no reader
    // computes with times no clock can show.
    m.time = std::strtoll(m.f[dm_time], nullptr, 10);
    if (m.time < 0) {
        m.time = 0;
        m.f[dm_time] = "";
    } else if (m.time > dm_time_max) {
        m.time = dm_time_max;
        m.f[dm_time] = time_max_text;
    }
    return true;
}

// Loads every message of a chat: later copies of an id replace earlier ones
// at their place, then the messages are ordered by time (equal times keep
// their file order). A large file is compacted, unless messages were lost
// while loading: writing out what is left would lose them for good.
void load_chat(const char* chat, msg_list& list)
{
    if (!read_messages(chat, list.buf))
        return;
    std::unordered_map<std::string_view, int> by_id;
    char* p = list.buf.p;
    char* end = list.buf.p + list.buf.len;
    while (p < end) {
        auto* lf = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;   // an unfinished last line does not count
        *lf = 0;
        char* line = p;
        p = lf + 1;
        msg_view m;
        if (!*line || !view_of(line, m))
            continue;
        auto it = by_id.find(m.f[dm_id]);
        if (it != by_id.end()) {
            list.v[it->second] = m;
            continue;
        }
        if ((fail_record_at > 0 && --fail_record_at == 0) || !list.push(m)) {
            list.dropped = true;
            continue;
        }
        by_id.emplace(m.f[dm_id], list.n - 1);
    }
    std::stable_sort(list.v, list.v + list.n,
                     [](const msg_view& a, const msg_view& b) { return a.time < b.time; });
    if (list.buf.len > compact_above && !list.dropped)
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
        // The id ends here, whatever the field holds (a damaged file may
        // hold a NUL byte).
        if (*q == 0 || *q != c)
            return false;
    }
    return *q == 0;
}

// The length of the file's complete lines (up to its last line feed), and
// in `size` its whole length (-1 when there is no file).
long complete_length(const char* path, long* size)
{
    *size = -1;
    file_ptr f = file_open_read(path);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    *size = std::ftell(f.get());
    char buf[4096];
    for (long end = *size; end > 0;) {
        long from = std::max(0L, end - long(sizeof buf));
        size_t n = size_t(end - from);
        if (std::fseek(f.get(), from, SEEK_SET) != 0 || std::fread(buf, 1, n, f.get()) != n)
            return *size;
        for (size_t i = n; i-- > 0;)
            if (buf[i] == '\n')
                return from + long(i) + 1;
        end = from;
    }
    return 0;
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
    msg_view m;
    return (line && view_of(line, m)) ? record_of(m) : nullptr;
}

int db_msg_put(const char* chat, const dm_rec* rec)
{
    char* line = dm_line(rec);
    if (!line)
        return 0;
    db_chat_rec* c = db_chat(chat, 1);
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    // An unfinished last line (a crash in the middle of an append) never
    // counted; it goes, so that the new line is not glued onto it. A line
    // that cannot be written whole (a full disk) is taken back the same way.
    long size;
    long whole = complete_length(path, &size);
    if (size > whole)
        file_truncate(path, whole);
    bool ok = false;
    if (file_ptr f = file_open_append(path)) {
        ok = std::fputs(line, f.get()) >= 0 && std::fputc('\n', f.get()) != EOF;
        ok = std::fclose(f.release()) == 0 && ok;
        if (!ok)
            file_truncate(path, whole);
    }
    mem_free(line);
    if (!ok) {
        db_write_failed(path);
        return 0;
    }
    if (!c || std::strcmp(dm(rec, dm_kind), "system") == 0)
        return 1;
    if (!c->last || dm_i(rec, dm_time) >= dm_i(c->last, dm_time) ||
        std::strcmp(dm(rec, dm_id), dm(c->last, dm_id)) == 0) {
        dm_rec* copy = dm_copy(rec);
        if (copy) {
            dm_free(c->last);
            c->last = copy;
        }
    }
    return 1;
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
            int64_t t = all.v[n - 1].time;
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
    int got = 0;
    for (int i = n - take; i < n; i++)
        if (dm_rec* rec = all.record(i))
            out[got++] = rec;
    *list = out;
    return got;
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
            const char* t = list.v[i].f[dm_text];
            if (!*t || !contains_folded(t, text))
                continue;
            dm_rec* rec = list.record(i);
            if (!rec)
                continue;
            hit(chat->jid, rec);
            dm_free(rec);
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

int db_msg_sync(const char* chat)
{
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    if (!file_exists(path))
        return 1;
    file_ptr f = file_open_append(path);
    if (!f)
        return 0;
    bool ok = file_sync(f.get());
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? 1 : 0;
}
