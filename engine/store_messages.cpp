// The chat store's message files. Sections, in order (search for the name):
//   plain_line          the tabs of a raw line, sixteen bytes at a time
//   line_reader         a message file read a piece at a time
//   view_of             a line's fields: split in place, raw, id and time_of
//   contains_folded     case-folded search in texts (SEARCH)
//   chat_index          one loaded chat: ids, times and places by time;
//                       load, records, append_line
//   settle_compactions  compacted files on their way to the disk;
//                       compact_if_large, complete_length
//   id_book             the ids of the message files read lately
//   append_batched      appends inside a store batch, close_append
//   dm_new              the message record (dm_*)
//   db_msg_put          the store's calls: put, get, history, search, the
//                       own-id ring, sync, batch commit, release
#include "engine/store_messages.h"

#include "engine/store_batch.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/proto.h"
#include "platform/files.h"

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <unordered_set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// A message file larger than this is rewritten with its newest messages.
constexpr long compact_above = 200000;
constexpr int compact_keep = 3000;
constexpr size_t path_size = 300;
// Message files are read in pieces of this size (a longer line grows it).
constexpr size_t piece_size = 64 * 1024;
// Bytes readable behind the end of a read piece, so that a text in it can
// be compared sixteen bytes at a time up to its end.
constexpr size_t read_slack = 32;
constexpr int first_room = 1024;

long fail_record_at = 0;   // test hook: countdown to a simulated failure

constexpr char time_max_text[] = "253402300799";
static_assert(dm_time_max == 253402300799);

// The tabs of a raw line (where the first `max_tabs` stand, and how many
// there are in all), provided it holds no NUL, carriage return or backslash:
// then it is its own effective line and no field needs unescaping. False
// for any other line, which goes the general way. Sixteen bytes at a time
// with SSE2, the last ones as part of the sixteen that end the line; a line
// shorter than sixteen bytes one byte at a time.
constexpr int max_tabs = dm_slots + 1;

struct line_tabs {
    // Room for the tabs of a whole block of sixteen bytes past the first
    // `max_tabs`, so that a block's tabs are stored without a test each.
    uint32_t at[max_tabs + 16];
    int count = 0;
};

// The number of bits set in a 16-bit mask (SSE2 machines need not have an
// instruction for it).
int bits_in(unsigned x)
{
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0f0f;
    return int((x + (x >> 8)) & 0x1f);
}

// `positions`: how many of the first tabs' places the caller needs (at most
// `max_tabs`); past them the tabs are only counted.
bool plain_line(std::string_view raw, line_tabs& tabs, int positions = max_tabs)
{
    const char* p = raw.data();
    size_t n = raw.size(), i = 0;
    if (n > UINT32_MAX)
        return false;
    int count = 0;
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t'), back = _mm_set1_epi8('\\'), cr = _mm_set1_epi8('\r'),
                  nul = _mm_setzero_si128();
    // The sixteen bytes at `at`, of which those whose bits are in `keep`.
    auto block = [&](size_t at, unsigned keep) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, back), _mm_cmpeq_epi8(c, cr)), _mm_cmpeq_epi8(c, nul));
        if (unsigned(_mm_movemask_epi8(bad)) & keep)
            return false;
        unsigned t = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c, tab))) & keep;
        if (count < positions) {
            for (; t; t &= t - 1)
                tabs.at[count++] = uint32_t(at + unsigned(__builtin_ctz(t)));
        } else {
            count += bits_in(t);
        }
        return true;
    };
    bool plain = true;
    for (; plain && i + 16 <= n; i += 16)
        plain = block(i, 0xffff);
    // The last bytes: the sixteen that end the line, less those seen.
    if (plain && i < n && n >= 16) {
        plain = block(n - 16, (0xffffu << (16 - (n - i))) & 0xffff);
        i = n;
    }
    if (!plain)
        return false;
#endif
    for (; i < n; i++) {
        char c = p[i];
        if (c == '\\' || c == '\r' || c == 0)
            return false;
        if (c == '\t') {
            if (count < positions)
                tabs.at[count] = uint32_t(i);
            count++;
        }
    }
    tabs.count = count;
    return true;
}

// Reads a message file a piece at a time: line by line from the start, and
// afterwards single lines at places found on the way. Only a piece of the
// file is held at any time, however long the chat.
class line_reader {
public:
    line_reader() = default;
    explicit line_reader(std::FILE* file) : f(file) {}
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;
    ~line_reader() { mem_free(buf); }

    // Starts over on another file, keeping the buffer.
    void restart(std::FILE* file)
    {
        f = file;
        pos = scan = fill = 0;
        base = 0;
        at_end = false;
        failed = false;
    }

    explicit operator bool() const { return bool(f); }

    // The next complete line, without its line feed, and where it starts in
    // the file. False at the end (an unfinished last line does not count)
    // and on lack of memory, which sets `failed`.
    bool next(std::string_view& line, int64_t& at)
    {
        for (;;) {
            if (scan < fill)
                if (auto* lf = static_cast<char*>(std::memchr(buf + scan, '\n', fill - scan))) {
                    size_t end = size_t(lf - buf);
                    line = std::string_view(buf + pos, end - pos);
                    at = base + int64_t(pos);
                    pos = scan = end + 1;
                    return true;
                }
            scan = fill;
            if (!refill())
                return false;
        }
    }

    // next() and plain_line(line, tabs, positions) in one pass over the
    // bytes: `plain` tells what plain_line would return.
    bool next_scanned(std::string_view& line, int64_t& at, line_tabs& tabs, int positions, bool& plain)
    {
#ifdef __SSE2__
        const __m128i lf = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), back = _mm_set1_epi8('\\'),
                      cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
        for (;;) {
            // From the start of the line: after a refill it stands elsewhere.
            int count = 0;
            unsigned bad = 0;
            for (size_t b = pos; b < fill; b += 16) {
                // The piece can be read past its end; those bytes do not count.
                __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + b));
                unsigned valid = fill - b >= 16 ? 0xffffu : (1u << (fill - b)) - 1;
                unsigned feeds = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c, lf))) & valid;
                unsigned mine = feeds ? (feeds & (0u - feeds)) - 1 : valid;   // before the line feed
                __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, back), _mm_cmpeq_epi8(c, cr)),
                                           _mm_cmpeq_epi8(c, nul));
                bad |= unsigned(_mm_movemask_epi8(odd)) & mine;
                if (!bad) {
                    unsigned t = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c, tab))) & mine;
                    if (count < positions) {
                        for (; t; t &= t - 1)
                            tabs.at[count++] = uint32_t(b - pos + unsigned(__builtin_ctz(t)));
                    } else {
                        count += bits_in(t);
                    }
                }
                if (feeds) {
                    size_t end = b + unsigned(__builtin_ctz(feeds));
                    line = std::string_view(buf + pos, end - pos);
                    at = base + int64_t(pos);
                    pos = scan = end + 1;
                    tabs.count = count;
                    plain = !bad && line.size() <= UINT32_MAX;
                    return true;
                }
            }
            scan = fill;
            if (!refill())
                return false;
        }
#else
        if (!next(line, at))
            return false;
        plain = plain_line(line, tabs, positions);
        return true;
#endif
    }

    // The number of bytes read by next() so far, the unfinished end included.
    int64_t bytes_read() const { return base + int64_t(fill); }

    // The `len` bytes at `at`, read again; false when they cannot be.
    bool read_at(int64_t at, size_t len, std::string_view& line)
    {
        if (!f)
            return false;
        if (at >= base && at + int64_t(len) <= base + int64_t(fill)) {
            line = std::string_view(buf + (at - base), len);
            return true;
        }
        if (len > room && !grow(len))
            return false;
        if (std::fseek(f, long(at), SEEK_SET) != 0)
            return false;
        base = at;
        pos = scan = 0;
        fill = std::fread(buf, 1, room, f);
        at_end = false;
        if (fill < len)
            return false;
        line = std::string_view(buf, len);
        return true;
    }

    bool failed = false;   // a line found no room

private:
    // Reads more of the file behind the unfinished line, which moves to the
    // start. False at the end, and on lack of memory, which sets `failed`.
    bool refill()
    {
        if (at_end)
            return false;
        if (pos > 0) {
            std::memmove(buf, buf + pos, fill - pos);
            base += int64_t(pos);
            fill -= pos;
            scan -= pos;
            pos = 0;
        }
        if (fill == room && !grow(room ? room * 2 : piece_size)) {
            failed = true;
            return false;
        }
        size_t got = std::fread(buf + fill, 1, room - fill, f);
        if (got == 0)
            at_end = true;
        fill += got;
        return true;
    }

    bool grow(size_t want)
    {
        want = std::max(want, piece_size);
        auto* bigger = static_cast<char*>(mem_alloc(want + read_slack));
        if (!bigger)
            return false;
        if (fill)
            std::memcpy(bigger, buf, fill);
        mem_free(buf);
        buf = bigger;
        room = want;
        return true;
    }

    std::FILE* f = nullptr;
    char* buf = nullptr;
    size_t room = 0;
    size_t pos = 0;    // start of the unread lines
    size_t scan = 0;   // bytes before this hold no line feed past `pos`
    size_t fill = 0;
    int64_t base = 0;  // file offset of buf[0]
    bool at_end = false;
};

// The fields of one line, unescaped in place: a line of fewer than 2 fields
// or with an empty id is malformed (false).
struct msg_view {
    const char* f[dm_slots];
};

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
    int64_t time = std::strtoll(m.f[dm_time], nullptr, 10);
    if (time < 0)
        m.f[dm_time] = "";
    else if (time > dm_time_max)
        m.f[dm_time] = time_max_text;
    return true;
}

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

// Splits a copy of a raw line (in `scratch`) into its fields.
bool view_of_copy(std::string_view raw, std::string& scratch, msg_view& m)
{
    scratch.assign(raw);
    return view_of(scratch.data(), m);
}

// Appends a field's text to `out` with its escapes undone, as the line
// splitter does: a backslash takes the next character, and t, n, r stand
// for tab, line feed and carriage return.
void unescape_to(std::string_view f, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < f.size(); i++) {
        char c = f[i];
        if (c == '\\' && i + 1 < f.size()) {
            char d = f[++i];
            c = d == 't' ? '\t' : d == 'n' ? '\n' : d == 'r' ? '\r' : d;
        }
        out += c;
    }
}

// The part of a raw line that counts: it ends at a NUL, and loses one
// carriage return at its end, as when the whole line is split.
std::string_view effective(std::string_view raw)
{
    if (const void* nul = std::memchr(raw.data(), 0, raw.size()))
        raw = raw.substr(0, size_t(static_cast<const char*>(nul) - raw.data()));
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    return raw;
}

// The escaped text of field `slot` of an effective line ("" past its end).
std::string_view raw_field(std::string_view line, int slot)
{
    size_t from = 0;
    for (int s = 0; s < slot; s++) {
        size_t tab = line.find('\t', from);
        if (tab == std::string_view::npos)
            return {};
        from = tab + 1;
    }
    size_t tab = line.find('\t', from);
    return line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
}

// The id and time of an effective line without splitting all of it; false
// for a malformed line.
// The time field's value: plain digits, the usual case, are read directly;
// anything else as strtoll reads the unescaped field.
int64_t time_of(std::string_view t, std::string& time_text)
{
    if (!t.empty() && t.size() <= 18) {
        int64_t time = 0;
        size_t i = 0;
        for (; i < t.size(); i++) {
            auto d = unsigned(t[i] - '0');
            if (d > 9)
                break;
            time = time * 10 + int64_t(d);
        }
        if (i == t.size())
            return time;
    }
    unescape_to(t, time_text);
    return std::strtoll(time_text.c_str(), nullptr, 10);
}

bool head_of(std::string_view raw, std::string& id_text, std::string& time_text, std::string_view& id,
             int64_t& time)
{
    size_t tab = raw.find('\t');
    if (tab == std::string_view::npos || tab == 0)
        return false;
    id = raw.substr(0, tab);
    if (id.find('\\') != std::string_view::npos) {
        unescape_to(id, id_text);
        id = id_text;
        if (id.empty())
            return false;
    }
    std::string_view t = raw.substr(tab + 1);
    time = time_of(t.substr(0, t.find('\t')), time_text);
    return true;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Whether `hay` holds `needle`, letters A-Z folded to lower case. Places
// where the first letter stands are found sixteen at a time with SSE2.
bool contains_folded(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (hay.size() < needle.size())
        return false;
    const char first = lower(needle[0]);
    const size_t last = hay.size() - needle.size();   // the last place it can start
    auto rest_matches = [&](size_t h) {
        size_t i = 1;
        while (i < needle.size() && lower(hay[h + i]) == lower(needle[i]))
            i++;
        return i == needle.size();
    };
    size_t h = 0;
#ifdef __SSE2__
    const char first_upper = first >= 'a' && first <= 'z' ? char(first - 'a' + 'A') : first;
    const __m128i a = _mm_set1_epi8(first), b = _mm_set1_epi8(first_upper);
    for (; h + 16 <= last + 1; h += 16) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + h));
        for (unsigned m = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, a), _mm_cmpeq_epi8(c, b)))); m;
             m &= m - 1)
            if (rest_matches(h + unsigned(__builtin_ctz(m))))
                return true;
    }
#endif
    for (; h <= last; h++)
        if (lower(hay[h]) == first && rest_matches(h))
            return true;
    return false;
}

// contains_folded for a `needle` of at least one byte, where the 16 bytes
// behind `hay` may be read (they take no part in the result): places where
// the first two letters stand are found sixteen at a time, also in short
// texts.
bool contains_folded_padded(std::string_view hay, std::string_view needle)
{
#ifdef __SSE2__
    if (hay.size() < needle.size())
        return false;
    const size_t last = hay.size() - needle.size();
    auto rest_matches = [&](size_t h) {
        size_t i = 1;
        while (i < needle.size() && lower(hay[h + i]) == lower(needle[i]))
            i++;
        return i == needle.size();
    };
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    const char c0 = lower(needle[0]), c1 = lower(needle.size() > 1 ? needle[1] : needle[0]);
    const __m128i a0 = _mm_set1_epi8(c0), b0 = _mm_set1_epi8(upper(c0));
    const __m128i a1 = _mm_set1_epi8(c1), b1 = _mm_set1_epi8(upper(c1));
    const bool two = needle.size() > 1;
    for (size_t h = 0; h <= last; h += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + h));
        auto m = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(x, b0))));
        if (two) {
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + h + 1));
            m &= unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(y, a1), _mm_cmpeq_epi8(y, b1))));
        }
        if (last - h < 15)
            m &= (2u << (last - h)) - 1;   // only places up to `last`
        for (; m; m &= m - 1)
            if (rest_matches(h + unsigned(__builtin_ctz(m))))
                return true;
    }
    return false;
#else
    return contains_folded(hay, needle);
#endif
}

// One message of a loaded chat: where its last copy stands in the file and
// the place of its first copy, which keeps equal times in file order.
struct msg_entry {
    int64_t time;
    int64_t at;
    uint32_t len;
    uint32_t seq;
    uint32_t id;    // offset of the id in the index's id store
    bool hit;       // the last copy's text holds the searched text
    bool clamped;   // the last copy's time lies outside 0..dm_time_max
    // When the last copy was found to hold no NUL, carriage return or
    // backslash: its number of tabs + 1 (at most 255); else 0.
    uint8_t plain_tabs;
};

// A hash of an id, eight bytes at a time.
uint64_t hash_of(std::string_view s)
{
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t h = s.size() * k;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    // The last bytes as memcpy would place them, without its round trip
    // through memory.
    uint64_t w = 0;
    for (size_t j = s.size(); j-- > i;)
        w = (w << 8) | uint8_t(s[j]);
    h = (h ^ w) * k;
    return h ^ (h >> 29);
}

// A pool array that grows by doubling; false when it cannot.
template <class T>
bool grow_array(T*& v, size_t used, size_t& room, size_t need)
{
    if (need <= room)
        return true;
    size_t want = std::max(room ? room : size_t(first_room), size_t(first_room));
    while (want < need)
        want *= 2;
    auto* bigger = static_cast<T*>(mem_alloc(sizeof(T) * want));
    if (!bigger)
        return false;
    if (used)
        std::memcpy(bigger, v, sizeof(T) * used);
    mem_free(v);
    v = bigger;
    room = want;
    return true;
}

// The messages of one chat, ordered by time (equal times keep the file
// order of their first copy). Only the ids, times and places of the lines
// are held; records are made from the file for the messages handed out, so
// that loading a long chat costs little more than reading it once.
class chat_index {
public:
    chat_index() = default;
    chat_index(const chat_index&) = delete;
    chat_index& operator=(const chat_index&) = delete;
    ~chat_index()
    {
        mem_free(v);
        mem_free(slots);
        mem_free(ids);
    }

    // Reads the chat's file: later copies of an id replace earlier ones at
    // their place. With `search`, each message's `hit` tells whether its
    // text holds it (letters A-Z folded). A second load forgets the first
    // chat but keeps the memory, when `reuse` allows, for the next one.
    void load(const char* chat, const char* search, bool reuse = false);

    // Calls `take(i, rec)` for the messages i in [from, to) (reading them in
    // file order); `rec` is NULL when the message cannot be read or made.
    template <class F>
    void records(int from, int to, F&& take);

    // A new record of message i, NULL when it cannot be read or made.
    dm_rec* record(int i);

    // Rewrites a large file with its newest messages, unless messages were
    // lost while loading: writing out what is left would lose them for good.
    // With `overlap` the new file may still be on its way to the disk on
    // return (see settle_compactions).
    void compact_if_large(const char* chat, bool overlap = false);

    msg_entry* v = nullptr;
    int n = 0;

private:
    int find(std::string_view id, uint64_t h) const;
    // Asks for the table slot where an id of hash `h` is looked up first,
    // so that it is at hand by the time the rest of its line is read.
    void prefetch(uint64_t h) const
    {
#ifdef __SSE2__
        if (nslots)
            _mm_prefetch(reinterpret_cast<const char*>(slots + (uint32_t(h) & (nslots - 1))), _MM_HINT_T0);
#endif
    }
    bool add(std::string_view id, uint64_t h, const msg_entry& e);
    bool rehash(size_t want);
    bool append_line(int i, std::string& text);
    bool same_as_file(std::string_view text);

    file_ptr file;
    std::unique_ptr<line_reader> reader;
    size_t room = 0;
    // Open addressing: each slot holds the low 32 bits of its id's hash
    // (where the id belongs, and a quick test that spares most comparisons
    // of ids) and the entry index + 1 (0: a free slot).
    struct slot {
        uint32_t hash;
        uint32_t entry;
    };
    slot* slots = nullptr;
    size_t nslots = 0;
    char* ids = nullptr;         // the ids, each ending in a NUL
    size_t ids_used = 0;
    size_t ids_room = 0;
    int64_t size = 0;
    bool dropped = false;        // a message was lost for want of memory
    bool as_written = true;      // the file reads as a compaction writes it
    std::string scratch;
};

int chat_index::find(std::string_view id, uint64_t h) const
{
    if (!nslots)
        return -1;
    const auto h32 = uint32_t(h);
    for (size_t s = h32 & (nslots - 1);; s = (s + 1) & (nslots - 1)) {
        const slot& e = slots[s];
        if (!e.entry)
            return -1;
        if (e.hash != h32)
            continue;
        const char* known = ids + v[e.entry - 1].id;
        if (std::memcmp(known, id.data(), id.size()) == 0 && known[id.size()] == 0)
            return int(e.entry - 1);
    }
}

bool chat_index::rehash(size_t want)
{
    auto* fresh = static_cast<slot*>(mem_alloc(sizeof(slot) * want));
    if (!fresh)
        return false;
    for (size_t i = 0; i < nslots; i++) {
        if (!slots[i].entry)
            continue;
        size_t s = slots[i].hash & (want - 1);
        while (fresh[s].entry)
            s = (s + 1) & (want - 1);
        fresh[s] = slots[i];
    }
    mem_free(slots);
    slots = fresh;
    nslots = want;
    return true;
}

bool chat_index::add(std::string_view id, uint64_t h, const msg_entry& e)
{
    if (size_t(n) + 1 > size_t(UINT32_MAX) / 4 || ids_used + id.size() + 1 > UINT32_MAX)
        return false;
    if (!grow_array(v, size_t(n), room, size_t(n) + 1) ||
        !grow_array(ids, ids_used, ids_room, ids_used + id.size() + 1))
        return false;
    if ((size_t(n) + 1) * 2 > nslots && !rehash(std::max(nslots * 2, size_t(first_room) * 2)))
        return false;
    v[n] = e;
    v[n].id = uint32_t(ids_used);
    std::memcpy(ids + ids_used, id.data(), id.size());
    ids[ids_used + id.size()] = 0;
    ids_used += id.size() + 1;
    const auto h32 = uint32_t(h);
    size_t s = h32 & (nslots - 1);
    while (slots[s].entry)
        s = (s + 1) & (nslots - 1);
    slots[s] = {h32, uint32_t(n + 1)};
    n++;
    return true;
}

void chat_index::load(const char* chat, const char* search, bool reuse)
{
    n = 0;
    ids_used = 0;
    size = 0;
    dropped = false;
    as_written = true;
    if (nslots)
        std::memset(slots, 0, sizeof(slot) * nslots);
    file.reset(kv_fopen_read("m", chat));
    if (!reader)
        reader = std::make_unique<line_reader>();
    reader->restart(file.get());
    if (!file)
        return;
    std::string id_text, time_text;
    std::string_view raw;
    int64_t at;
    int64_t lines_end = 0;
    const std::string_view needle = search ? search : "";
    // Whether a text holds the searched one; `in_piece` when it lies in the
    // reader's piece, which can be read past its end.
    auto holds = [&](std::string_view t, bool in_piece) {
        if (t.empty() || needle.empty())
            return !t.empty();
        return in_piece ? contains_folded_padded(t, needle) : contains_folded(t, needle);
    };
    for (;;) {
        // Where every tab stands matters for SEARCH and for telling whether
        // the file is in its written form; otherwise the general way, which
        // looks at the first two fields only, costs less.
        const bool scanned = search || as_written;
        line_tabs tabs;
        bool plain = false;
        if (!(scanned ? reader->next_scanned(raw, at, tabs, dm_text + 1, plain) : reader->next(raw, at)))
            break;
        std::string_view id;
        uint64_t h = 0;   // the id's hash, once known
        msg_entry e{};
        lines_end = at + int64_t(raw.size()) + 1;
        if (plain) {
            // Nothing to unescape: the fields are where the tabs say.
            if (tabs.count == 0 || tabs.at[0] == 0) {
                as_written = false;
                continue;
            }
            id = raw.substr(0, tabs.at[0]);
            h = hash_of(id);
            prefetch(h);
            size_t t_end = tabs.count > 1 ? tabs.at[1] : raw.size();
            e.time = time_of(raw.substr(tabs.at[0] + 1, t_end - tabs.at[0] - 1), time_text);
            as_written = as_written && n < compact_keep && tabs.count == dm_slots - 1;
            e.plain_tabs = uint8_t(std::min(tabs.count, 254) + 1);
            e.at = at;
            e.len = uint32_t(raw.size());
            if (search) {
                std::string_view t;
                if (tabs.count >= dm_text) {
                    size_t from = tabs.at[dm_text - 1] + 1;
                    size_t to = tabs.count > dm_text ? tabs.at[dm_text] : raw.size();
                    t = raw.substr(from, to - from);
                }
                e.hit = holds(t, true);
            }
        } else {
            std::string_view line = effective(raw);
            if (!head_of(line, id_text, time_text, id, e.time)) {
                as_written = false;
                continue;
            }
            // Not in the written form (a NUL, a carriage return or an escape).
            as_written = false;
            if (raw.size() > UINT32_MAX) {
                dropped = true;
                continue;
            }
            e.at = at;
            e.len = uint32_t(raw.size());
            if (search) {
                std::string_view t = raw_field(line, dm_text);
                bool in_piece = t.find('\\') == std::string_view::npos;
                if (!in_piece) {
                    unescape_to(t, scratch);
                    t = scratch;
                }
                e.hit = holds(t, in_piece);
            }
        }
        // A damaged time counts as the nearest sane one, as in the records
        // made from the line; the line is then no longer in its written form.
        if (e.time < 0 || e.time > dm_time_max) {
            e.time = std::clamp<int64_t>(e.time, 0, dm_time_max);
            e.clamped = true;
            as_written = false;
        }
        if (!h)
            h = hash_of(id);
        int known = find(id, h);
        if (known >= 0) {
            msg_entry& k = v[known];
            k.time = e.time;
            k.at = e.at;
            k.len = e.len;
            k.hit = e.hit;
            k.clamped = e.clamped;
            k.plain_tabs = e.plain_tabs;
            as_written = false;
            continue;
        }
        e.seq = uint32_t(n);
        if ((fail_record_at > 0 && --fail_record_at == 0) || !add(id, h, e))
            dropped = true;
    }
    if (reader->failed)
        dropped = true;
    size = reader->bytes_read();
    as_written = as_written && !dropped && size == lines_end;
    // The index is done with; the ids and their table are not needed again
    // unless another chat follows.
    if (!reuse) {
        mem_free(slots);
        slots = nullptr;
        nslots = 0;
    }
    auto before = [](const msg_entry& a, const msg_entry& b) {
        return a.time < b.time || (a.time == b.time && a.seq < b.seq);
    };
    if (!std::is_sorted(v, v + n, before)) {
        std::sort(v, v + n, before);
        as_written = false;
    }
}

template <class F>
void chat_index::records(int from, int to, F&& take)
{
    from = std::max(from, 0);
    to = std::min(to, n);
    if (from >= to)
        return;
    // Reading in file order keeps the reads sequential.
    std::vector<int> order(size_t(to - from));
    for (int i = from; i < to; i++)
        order[size_t(i - from)] = i;
    if (!std::is_sorted(order.begin(), order.end(), [&](int a, int b) { return v[a].at < v[b].at; }))
        std::sort(order.begin(), order.end(), [&](int a, int b) { return v[a].at < v[b].at; });
    for (int i : order)
        take(i, record(i));
}

dm_rec* chat_index::record(int i)
{
    std::string_view raw;
    msg_view m;
    if (!reader || !reader->read_at(v[i].at, v[i].len, raw) || !view_of_copy(raw, scratch, m))
        return nullptr;
    return record_of(m);
}

// Appends a line of message i as the store writes it: its 19 slots,
// escaped. A line without NULs, carriage returns and backslashes holds each
// field in its written form, and only the number of fields may change;
// other lines, and those whose time was taken as a sane one, go through a
// record.
bool chat_index::append_line(int i, std::string& text)
{
    std::string_view raw;
    if (!reader || !reader->read_at(v[i].at, v[i].len, raw))
        return false;
    line_tabs tabs;
    // What the load found of the line spares scanning it again, unless it
    // has more fields than are written.
    if (!v[i].clamped && v[i].plain_tabs && v[i].plain_tabs <= dm_slots) {
        text.append(raw);
        text.append(size_t(dm_slots - v[i].plain_tabs), '\t');
        text += '\n';
        return true;
    }
    if (!v[i].clamped && plain_line(raw, tabs)) {
        if (tabs.count >= dm_slots) {
            text.append(raw.substr(0, tabs.at[dm_slots - 1]));
        } else {
            text.append(raw);
            text.append(size_t(dm_slots - 1 - tabs.count), '\t');
        }
        text += '\n';
        return true;
    }
    dm_rec* rec = record(i);
    char* made = dm_line(rec);
    dm_free(rec);
    if (!made)
        return false;
    text += made;
    text += '\n';
    mem_free(made);
    return true;
}

// Compactions whose new files are still on their way to the disk: each
// replaces its chat's file only once it is there for good, and while they
// wait the next chats are read. At most this many wait at once.
constexpr size_t overlap_max = 8;

struct pending_compaction {
    std::string chat;
    kv_pending file;
    file_ptr old;   // the file it replaces, kept open until then
};

std::vector<pending_compaction> pending;

void finish_compaction(pending_compaction& c)
{
    // Only a chat that still has its file gets the compacted one: a chat
    // deleted in the meantime stays deleted.
    if (kv_size("m", c.chat.c_str()) >= 0)
        kv_put_finish(c.file);
    // Once replaced (or deleted) the old file goes when it is closed, which
    // can wait on the disk: that is left to the background.
    file_close_later(std::move(c.old));
}

// Lets every waiting compaction replace its chat's file. Whatever reads or
// writes a message file first calls this, so that it never meets a file
// about to be replaced.
void settle_compactions()
{
    for (pending_compaction& c : pending)
        finish_compaction(c);
    pending.clear();
}

void start_compaction(const char* chat, std::string_view text, file_ptr old)
{
    if (pending.size() >= overlap_max) {
        finish_compaction(pending.front());
        pending.erase(pending.begin());
    }
    pending_compaction c{chat, {}, std::move(old)};
    if (kv_put_start("m", chat, text.data(), long(text.size()), c.file))
        pending.push_back(std::move(c));
}

void chat_index::compact_if_large(const char* chat, bool overlap)
{
    // A file of at most the kept number of messages, in order, each line in
    // its written form, is what a compaction would write again.
    if (size <= compact_above || dropped || as_written)
        return;
    std::string text;
    size_t need = 0;
    for (int i = std::max(0, n - compact_keep); i < n; i++)
        need += v[i].len + dm_slots;
    text.reserve(need);
    for (int i = std::max(0, n - compact_keep); i < n; i++)
        if (!append_line(i, text))
            return;
    // A file that already reads so (a chat of long messages stays above
    // the limit after each compaction) is left as it is.
    if (same_as_file(text))
        return;
    // What a batch appended is on the disk before the file is replaced.
    db_msg_release(chat);
    // The loaded file is not read again: it is closed when it has been
    // replaced (see finish_compaction).
    reader->restart(nullptr);
    if (overlap) {
        start_compaction(chat, text, std::move(file));
    } else if (kv_put("m", chat, text.data(), long(text.size()))) {
        file_close_later(std::move(file));
    }
}

bool chat_index::same_as_file(std::string_view text)
{
    if (!reader || size != int64_t(text.size()))
        return false;
    for (size_t at = 0; at < text.size(); at += piece_size) {
        size_t len = std::min(piece_size, text.size() - at);
        std::string_view part;
        if (!reader->read_at(int64_t(at), len, part) || part != text.substr(at, len))
            return false;
    }
    return true;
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

// The ids held by the message files read lately, with each file's size
// then: a message that is not among them needs no reading of its file (a
// new message asks for its stored copy first). A book whose file has
// another size than it knows is dropped.
struct id_book {
    std::string path;
    long size;
    std::unordered_set<std::string> ids;
};
std::list<id_book> books;   // the most recently used first
constexpr size_t books_max = 32;
constexpr long book_file_max = 4 << 20;

std::list<id_book>::iterator book_of(const std::string& path)
{
    for (auto it = books.begin(); it != books.end(); ++it)
        if (it->path == path) {
            books.splice(books.begin(), books, it);
            return books.begin();
        }
    return books.end();
}

void drop_book(const std::string& path)
{
    auto it = book_of(path);
    if (it != books.end())
        books.erase(it);
}

// After an append of a line with this id: the file now has `size` bytes.
void note_in_book(const std::string& path, const char* id, long size)
{
    auto it = book_of(path);
    if (it == books.end())
        return;
    it->ids.insert(id);
    it->size = size;
}

// Message files open for appending while a store batch is open, with the
// length of their complete lines.
struct open_file {
    file_ptr f;
    long size;
};
std::map<std::string, open_file> appends;
// Folders in which message files were made and not yet synced: by a batch
// (synced by its commit) or outside one (synced by db_msg_sync).
std::set<std::string> made_in;
std::set<std::string> made_files;
// Message files a line could not be written to during the open batch.
std::set<std::string> failed_in_batch;

std::string folder_of(const std::string& path)
{
    size_t cut = path.find_last_of("/:");
    if (cut == std::string::npos)
        return "";
    return path.substr(0, path[cut] == ':' ? cut + 1 : cut);
}

// Appends a line inside a batch: the file is opened once per batch (an
// unfinished last line left by a crash goes then) and each line is one
// write. A line not written whole is taken back.
bool append_batched(const std::string& path, const char* line)
{
    auto it = appends.find(path);
    if (it == appends.end()) {
        long size;
        long whole = complete_length(path.c_str(), &size);
        if (size > whole)
            file_truncate(path, whole);
        file_ptr f = file_open_append(path);
        if (!f)
            return false;
        if (size < 0)
            made_in.insert(folder_of(path));
        it = appends.emplace(path, open_file{std::move(f), std::max(whole, 0L)}).first;
    }
    std::string text = line;
    text += '\n';
    std::FILE* f = it->second.f.get();
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
        long whole = it->second.size;
        appends.erase(it);
        file_truncate(path, whole);
        return false;
    }
    it->second.size += long(text.size());
    return true;
}

// The id of a message line as its writer gave it.
std::string id_of_line(const char* line)
{
    const char* tab = std::strchr(line, '\t');
    std::string id;
    unescape_to(std::string_view(line, tab ? size_t(tab - line) : std::strlen(line)), id);
    return id;
}

// Syncs and closes a file open for appending; false when the sync failed.
bool close_append(std::map<std::string, open_file>::iterator it)
{
    bool ok = file_sync(it->second.f.get());
    ok = std::fclose(it->second.f.release()) == 0 && ok;
    appends.erase(it);
    return ok;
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
    settle_compactions();
    char* line = dm_line(rec);
    if (!line)
        return 0;
    db_chat_rec* c = db_chat(chat, 1);
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    bool ok = false;
    if (store_batch_open()) {
        ok = append_batched(path, line);
        if (!ok)
            failed_in_batch.insert(path);
        else if (!books.empty())
            note_in_book(path, id_of_line(line).c_str(), appends.find(path)->second.size);
    } else {
        // An unfinished last line (a crash in the middle of an append) never
        // counted; it goes, so that the new line is not glued onto it. A
        // line that cannot be written whole (a full disk) is taken back the
        // same way.
        long size;
        long whole = complete_length(path, &size);
        if (size > whole)
            file_truncate(path, whole);
        if (file_ptr f = file_open_append(path)) {
            ok = std::fputs(line, f.get()) >= 0 && std::fputc('\n', f.get()) != EOF;
            ok = std::fclose(f.release()) == 0 && ok;
            if (!ok)
                file_truncate(path, whole);
            else if (size < 0)
                made_files.insert(path);
        }
        if (ok && !books.empty())
            note_in_book(path, id_of_line(line).c_str(), std::max(whole, 0L) + long(std::strlen(line)) + 1);
        else if (!ok)
            drop_book(path);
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
    settle_compactions();
    if (!id)
        return nullptr;
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    auto known = book_of(path);
    if (known != books.end()) {
        if (file_size(path) == known->size) {
            if (!known->ids.count(id))
                return nullptr;
        } else {
            books.erase(known);
            known = books.end();
        }
    }
    file_ptr f(kv_fopen_read("m", chat));
    if (!f)
        return nullptr;
    line_reader reader(f.get());
    std::string_view line;
    int64_t at, found_at = -1;
    size_t found_len = 0;
    // A file read whole for the first time gets a book of its ids.
    id_book book;
    bool booking = known == books.end();
    std::string key;
    while (reader.next(line, at)) {
        size_t fend = std::min(line.find('\t'), line.size());
        if (fend == line.size() && fend > 0 && line[fend - 1] == '\r')
            fend--;
        if (field_is(line.data(), fend, id)) {
            found_at = at;
            found_len = line.size();
        }
        if (booking) {
            unescape_to(line.substr(0, fend), key);
            if (key.find('\0') == std::string::npos)
                book.ids.insert(key);
            booking = at < book_file_max;
        }
    }
    if (booking && !reader.failed && file_size(path) == long(reader.bytes_read())) {
        book.path = path;
        book.size = long(reader.bytes_read());
        books.push_front(std::move(book));
        if (books.size() > books_max)
            books.pop_back();
    }
    std::string copy;
    if (found_at < 0 || !reader.read_at(found_at, found_len, line))
        return nullptr;
    copy.assign(line);
    return dm_parse(copy.data());
}

int db_hist(const char* chat, int count, int64_t before, dm_rec*** list, int* more)
{
    settle_compactions();
    *list = nullptr;
    *more = 0;
    chat_index all;
    all.load(chat, nullptr);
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
    dm_rec** out = nullptr;
    int got = 0;
    if (take > 0) {
        out = static_cast<dm_rec**>(mem_alloc(sizeof(dm_rec*) * size_t(take)));
        if (out) {
            all.records(n - take, n, [&](int i, dm_rec* rec) { out[i - (n - take)] = rec; });
            // Messages that could not be made are left out; the rest keep
            // their order.
            for (int i = 0; i < take; i++)
                if (out[i])
                    out[got++] = out[i];
        }
    }
    all.compact_if_large(chat);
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
    settle_compactions();
    // The compactions started on the way are all settled on return, also
    // when a callback leaves by an exception.
    struct settle_on_return {
        ~settle_on_return() { settle_compactions(); }
    } settle;
    if (!text)
        text = "";
    int found = 0;
    chat_index list;
    for (int c = 0; c < db_nchats() && found < max; c++) {
        db_chat_rec* chat = db_chat_at(c);
        list.load(chat->jid, text, true);
        for (int i = list.n - 1; i >= 0 && found < max; i--) {
            if (!list.v[i].hit)
                continue;
            dm_rec* rec = list.record(i);
            if (!rec)
                continue;
            hit(chat->jid, rec);
            dm_free(rec);
            found++;
        }
        list.compact_if_large(chat->jid, true);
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
    if (store_batch_open()) {
        if (failed_in_batch.empty())
            return 1;
        kv_path("m", chat, path, sizeof path);
        return failed_in_batch.count(path) ? 0 : 1;
    }
    settle_compactions();
    kv_path("m", chat, path, sizeof path);
    if (!file_exists(path))
        return 1;
    file_ptr f = file_open_append(path);
    if (!f)
        return 0;
    bool ok = file_sync(f.get());
    ok = std::fclose(f.release()) == 0 && ok;
    // A new file's name lasts only once its folder is synced too.
    if (ok && made_files.erase(path))
        ok = dir_sync(folder_of(path));
    return ok ? 1 : 0;
}

int db_msg_commit()
{
    bool ok = true;
    while (!appends.empty())
        ok = close_append(appends.begin()) && ok;
    for (const std::string& dir : made_in)
        ok = dir_sync(dir) && ok;
    made_in.clear();
    failed_in_batch.clear();
    return ok ? 1 : 0;
}

void db_msg_release(const char* chat)
{
    char path[path_size];
    kv_path("m", chat, path, sizeof path);
    drop_book(path);
    if (appends.empty())
        return;
    auto it = appends.find(path);
    if (it != appends.end() && !close_append(it))
        db_write_failed(path);
}
