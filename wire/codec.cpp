#include "wire/codec.h"

#include "foundation/inflate.h"
#include "foundation/service.h"
#include "wire/jid.h"
#include "wire/tokens.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// Tag bytes of the format.
enum : int {
    T_NONE = 0,
    T_DICT0 = 236,
    T_DICT3 = 239,
    T_JID_DEVICE_PAD = 245,
    T_JID_DEVICE = 246,
    T_AD_JID = 247,
    T_LIST8 = 248,
    T_LIST16 = 249,
    T_JID_PAIR = 250,
    T_HEX8 = 251,
    T_BIN8 = 252,
    T_BIN20 = 253,
    T_BIN32 = 254,
    T_NIBBLE8 = 255,
};

constexpr uint8_t flag_compressed = 0x02;
constexpr int64_t list_max = 0xFFFF;
constexpr int64_t packed_max = 127;
constexpr int64_t bin20_max = 0xFFFFF;
constexpr int64_t bin32_max = 0x7FFFFFFF;

// Domain bytes of the addressed-device form.
constexpr int domain_lid = 1;
constexpr int domain_hosted = 128;
constexpr int domain_hosted_lid = 129;

// Servers whose addresses are written in a JID form.
constexpr const char* jid_servers[] = {
    svc_user_server, svc_group_server, "lid", "broadcast", "newsletter",
    svc_legacy_user_server, "call", "hosted", "hosted.lid",
};

// A decimal number as text (what "%d" prints).
struct decimal {
    char text[12];
    const char* buf;

    explicit decimal(int v)
    {
        char* p = text + sizeof text;
        *--p = 0;
        unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
        do
            *--p = char('0' + u % 10);
        while (u /= 10);
        if (v < 0)
            *--p = '-';
        buf = p;
    }
    decimal(const decimal&) = delete;   // buf points into this object
    decimal& operator=(const decimal&) = delete;
};

// ---- writing ----

struct writer {
    uint8_t* out;
    int64_t cap;
    int64_t pos = 0;
    bool overflow = false;
    bool fail = false;   // the tree cannot be expressed in the format

    void byte(unsigned v)
    {
        if (pos < cap)
            out[pos] = uint8_t(v);
        else
            overflow = true;
        pos++;
    }
    void raw(const void* p, int64_t n)
    {
        if (n <= 0)
            return;
        if (pos <= cap && n <= cap - pos)
            std::memcpy(out + pos, p, size_t(n));
        else
            overflow = true;
        pos += n;
    }
};

void wr_list_header(writer& w, int64_t count)
{
    if (count < 256) {
        w.byte(T_LIST8);
        w.byte(unsigned(count));
    } else if (count <= list_max) {
        w.byte(T_LIST16);
        w.byte(unsigned(count >> 8));
        w.byte(unsigned(count & 0xFF));
    } else {
        w.fail = true;
    }
}

void wr_binary(writer& w, const void* data, int64_t len)
{
    if (len < 256) {
        w.byte(T_BIN8);
        w.byte(unsigned(len));
    } else if (len <= bin20_max) {
        w.byte(T_BIN20);
        w.byte(unsigned(len >> 16) & 0x0F);
        w.byte(unsigned(len >> 8) & 0xFF);
        w.byte(unsigned(len) & 0xFF);
    } else if (len <= bin32_max) {
        w.byte(T_BIN32);
        for (int shift = 24; shift >= 0; shift -= 8)
            w.byte(unsigned(len >> shift) & 0xFF);
    } else {
        w.fail = true;
        return;
    }
    w.raw(data, len);
}

// Nibble of a character in the packed alphabets; -1 when it has none.
int nibble_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '-')
        return 10;
    if (c == '.')
        return 11;
    return -1;
}

int hex_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool packable(const char* s, int64_t len, int (*code)(char))
{
    if (len < 1 || len > packed_max)
        return false;
    for (int64_t i = 0; i < len; i++)
        if (code(s[i]) < 0)
            return false;
    return true;
}

void wr_packed(writer& w, int tag, const char* s, int64_t len, int (*code)(char))
{
    int64_t bytes = (len + 1) / 2;
    w.byte(unsigned(tag));
    w.byte(unsigned(((len & 1) << 7) | bytes));
    for (int64_t i = 0; i < bytes; i++) {
        int hi = code(s[2 * i]);
        int lo = 2 * i + 1 < len ? code(s[2 * i + 1]) : 15;
        w.byte(unsigned(hi << 4 | lo));
    }
}

// The dictionaries as one hash table, built on first use: a string's token is
// the first entry that equals it, single-byte entries before double-byte ones
// (each dictionary in index order), as a linear search would find it.
class token_index {
public:
    token_index()
    {
        for (int i = 1; i < 236; i++)
            insert(tok1[i], uint16_t(i));
        for (int d = 0; d < 4; d++)
            for (int i = 0; i < 256; i++)
                insert(tok2[d][i], uint16_t((T_DICT0 + d) << 8 | i));
    }

    // The token as (first byte << 8 | second byte) for double-byte tokens, the
    // single byte for the others; 0 when the string is in no dictionary.
    uint16_t find(const char* s) const
    {
        for (uint32_t slot = hash(s) & mask;; slot = (slot + 1) & mask) {
            const entry& e = slots[slot];
            if (!e.text)
                return 0;
            if (std::strcmp(e.text, s) == 0)
                return e.token;
        }
    }

private:
    static constexpr uint32_t size = 4096;   // over three times the entries
    static constexpr uint32_t mask = size - 1;
    struct entry {
        const char* text;
        uint16_t token;
    };
    entry slots[size] = {};

    static uint32_t hash(const char* s)
    {
        uint32_t h = 2166136261u;
        for (; *s; s++)
            h = (h ^ uint8_t(*s)) * 16777619u;
        return h;
    }

    void insert(const char* text, uint16_t token)
    {
        uint32_t slot = hash(text) & mask;
        for (; slots[slot].text; slot = (slot + 1) & mask)
            if (std::strcmp(slots[slot].text, text) == 0)
                return;   // the earlier entry keeps the string
        slots[slot] = {text, token};
    }
};

void wr_string(writer& w, const char* s)
{
    static const token_index tokens;
    if (uint16_t t = tokens.find(s)) {
        if (t > 0xFF)
            w.byte(t >> 8);
        w.byte(t & 0xFF);
        return;
    }
    auto len = int64_t(std::strlen(s));
    if (packable(s, len, nibble_of))
        wr_packed(w, T_NIBBLE8, s, len, nibble_of);
    else if (packable(s, len, hex_of))
        wr_packed(w, T_HEX8, s, len, hex_of);
    else
        wr_binary(w, s, len);
}

bool jid_server(const char* server)
{
    for (const char* s : jid_servers)
        if (std::strcmp(s, server) == 0)
            return true;
    return false;
}

// Fixed-size text builder for the JID texts (the parts are bounded by the
// record, so 128 bytes always suffice).
struct jid_text {
    char buf[128];
    size_t len = 0;

    void add(const char* s)
    {
        while (*s && len < sizeof buf - 1)
            buf[len++] = *s++;
        buf[len] = 0;
    }
    void add(char c)
    {
        char s[2] = {c, 0};
        add(s);
    }
    void add(int v)
    {
        add(decimal(v).buf);
    }
};

// The text the reader makes of an addressed-device JID (domain >= 0) or a JID
// pair (domain < 0).
void reader_text(jid_text& t, const jid_rec& j, int domain)
{
    if (domain < 0 && !j.user[0]) {
        t.add(j.server);
        return;
    }
    t.add(j.user);
    if (domain >= 2 && domain <= 127) {
        t.add('.');
        t.add(domain);
    }
    if (domain >= 0 && (j.device || (domain >= 2 && domain <= 127))) {
        t.add(':');
        t.add(j.device);
    }
    t.add('@');
    t.add(j.server);
}

// Writes v in a JID form when it is an address the format has a form for.
// Returns false (nothing written) when it is to be written as a string.
bool wr_jid(writer& w, const char* v)
{
    jid_rec j;
    if (v[0] == '@') {
        // A server address: no user.
        std::memset(&j, 0, sizeof j);
        std::snprintf(j.server, sizeof j.server, "%s", v + 1);
    } else {
        const char* at = std::strchr(v, '@');
        if (!at || std::strchr(v, ' ') || !jid_server(at + 1))
            return false;
        jid_parse(v, &j);
    }
    int domain = -1;
    if (std::strcmp(j.server, svc_user_server) == 0 && j.device > 0) {
        // The domain byte holds the agent; values the reader would take for
        // another server (or that do not fit a byte) cannot be written.
        if (j.agent != 0 && (j.agent < 2 || j.agent > 127)) {
            w.fail = true;
            return true;
        }
        domain = j.agent;
    } else if (std::strcmp(j.server, "lid") == 0 && j.device > 0) {
        domain = domain_lid;
    } else if (std::strcmp(j.server, "hosted") == 0) {
        domain = domain_hosted;
    } else if (std::strcmp(j.server, "hosted.lid") == 0) {
        domain = domain_hosted_lid;
    }
    if (domain >= 0 && (j.device < 0 || j.device > 255)) {
        w.fail = true;
        return true;
    }
    // A text that only looks like an address (a user too long for the
    // record, a device that is no number, a server address cut short) would
    // reach the peer changed: it goes as the string it is.
    jid_text back;
    reader_text(back, j, domain);
    if (std::strcmp(back.buf, v) != 0 && !(v[0] == '@' && std::strcmp(back.buf, v + 1) == 0))
        return false;
    if (domain >= 0) {
        w.byte(T_AD_JID);
        w.byte(unsigned(domain));
        w.byte(unsigned(j.device));
        wr_string(w, j.user);
        return true;
    }
    w.byte(T_JID_PAIR);
    if (j.user[0])
        wr_string(w, j.user);
    else
        w.byte(T_NONE);
    wr_string(w, j.server);
    return true;
}

void wr_node(writer& w, const wn_node* n, int depth)
{
    if (!n || !n->tag || depth > wn_depth_max) {
        w.fail = true;
        return;
    }
    bool children = n->content_kind == WN_CHILDREN;
    bool bytes = n->content_kind == WN_BYTES;
    if (bytes && (!n->content || n->content_len < 0)) {
        w.fail = true;   // the content was never copied
        return;
    }
    wr_list_header(w, 1 + 2 * int64_t(n->attr_count) + (children || bytes ? 1 : 0));
    wr_string(w, n->tag);
    for (int32_t i = 0; i < n->attr_count && !w.fail; i++) {
        const wn_pair& a = n->attrs[i];
        if (!a.key || !a.value) {
            w.fail = true;
            return;
        }
        wr_string(w, a.key);
        if (!wr_jid(w, a.value))
            wr_string(w, a.value);
    }
    if (children) {
        if (n->child_count == 0) {
            w.byte(T_NONE);
        } else {
            wr_list_header(w, n->child_count);
            for (int32_t i = 0; i < n->child_count && !w.fail; i++)
                wr_node(w, n->children[i], depth + 1);
        }
    } else if (bytes) {
        wr_binary(w, n->content, n->content_len);
    }
}

writer encode(const wn_node* node, uint8_t* buffer, int64_t capacity)
{
    writer w{buffer, capacity};
    w.byte(0);
    wr_node(w, node, 1);
    return w;
}

// ---- reading ----

struct value {
    const char* s = nullptr;   // NULL: no value
    int64_t len = 0;
};

struct reader {
    const uint8_t* in;
    int64_t size;
    int64_t pos = 0;
    wn_arena* arena;
    bool err = false;
    int depth = 0;

    int next()
    {
        if (pos >= size) {
            err = true;
            return -1;
        }
        return in[pos++];
    }
    int peek() const
    {
        return pos < size ? in[pos] : -1;
    }
    bool has(int64_t n)
    {
        if (n < 0 || n > size - pos) {
            err = true;
            return false;
        }
        return true;
    }
    bool enter()
    {
        if (++depth > wn_depth_max)
            err = true;
        return !err;
    }
};

value text_of(reader& r, const char* s)
{
    if (!s) {
        r.err = true;
        return {};
    }
    return {s, int64_t(std::strlen(s))};
}

// The parts joined into one arena text (a JID as the reader prints it).
value joined(reader& r, std::initializer_list<std::string_view> parts)
{
    size_t len = 0;
    for (auto p : parts)
        len += p.size();
    auto* s = static_cast<char*>(ar_alloc(r.arena, len + 1));
    if (!s) {
        r.err = true;
        return {};
    }
    size_t at = 0;
    for (auto p : parts) {
        std::memcpy(s + at, p.data(), p.size());
        at += p.size();
    }
    return {s, int64_t(std::strlen(s))};
}

value rd_value(reader& r);

value rd_packed(reader& r, bool hex)
{
    int head = r.next();
    if (r.err)
        return {};
    int64_t bytes = head & 0x7F;
    if (!r.has(bytes))
        return {};
    int64_t chars = 2 * bytes - ((head & 0x80) ? 1 : 0);
    if (chars < 0)
        chars = 0;
    auto* s = static_cast<char*>(ar_alloc(r.arena, size_t(chars) + 1));
    if (!s) {
        r.err = true;
        return {};
    }
    for (int64_t i = 0; i < chars; i++) {
        int b = r.in[r.pos + i / 2];
        int v = (i & 1) ? b & 15 : b >> 4;
        char c;
        if (hex)
            c = char(v < 10 ? '0' + v : 'A' + v - 10);
        else
            c = v < 10 ? char('0' + v) : v == 10 ? '-' : v == 11 ? '.' : 0;
        s[i] = c;
    }
    r.pos += bytes;
    return text_of(r, s);
}

value rd_binary(reader& r, int tag)
{
    int64_t len = 0;
    int count = tag == T_BIN8 ? 1 : tag == T_BIN20 ? 3 : 4;
    for (int i = 0; i < count; i++)
        len = len << 8 | r.next();
    if (r.err)
        return {};
    if (tag == T_BIN20)
        len &= bin20_max;
    if (tag == T_BIN32 && len > bin32_max) {
        r.err = true;
        return {};
    }
    if (!r.has(len))
        return {};
    char* s = ar_strndup(r.arena, r.in + r.pos, size_t(len));
    if (!s) {
        r.err = true;
        return {};
    }
    r.pos += len;
    return {s, len};
}

// A part of a JID that must be there.
const char* rd_part(reader& r)
{
    value v = rd_value(r);
    if (!r.err && !v.s)
        r.err = true;
    return r.err ? nullptr : v.s;
}

value rd_jid(reader& r, int tag)
{
    if (!r.enter())
        return {};
    value out;
    if (tag == T_JID_DEVICE_PAD || tag == T_JID_DEVICE) {
        const char* user = rd_part(r);
        int hi = r.next(), lo = r.next();
        if (tag == T_JID_DEVICE_PAD) {
            r.next();
            r.next();
        }
        const char* server = r.err ? nullptr : rd_part(r);
        if (!r.err)
            out = joined(r, {user, ":", decimal(hi << 8 | lo).buf, "@", server});
    } else if (tag == T_AD_JID) {
        int domain = r.next(), device = r.next();
        const char* user = r.err ? nullptr : rd_part(r);
        if (!r.err) {
            const char* server = domain == domain_lid          ? "lid"
                                 : domain == domain_hosted     ? "hosted"
                                 : domain == domain_hosted_lid ? "hosted.lid"
                                                               : svc_user_server;
            if (domain >= 2 && domain <= 127)
                out = joined(r, {user, ".", decimal(domain).buf, ":", decimal(device).buf, "@", server});
            else if (device)
                out = joined(r, {user, ":", decimal(device).buf, "@", server});
            else
                out = joined(r, {user, "@", server});
        }
    } else {   // T_JID_PAIR
        value user = rd_value(r);
        const char* server = r.err ? nullptr : rd_part(r);
        if (!r.err) {
            if (user.s && user.s[0])
                out = joined(r, {user.s, "@", server});
            else
                out = text_of(r, server);
        }
    }
    r.depth--;
    return r.err ? value{} : out;
}

value rd_value(reader& r)
{
    int tag = r.next();
    if (r.err)
        return {};
    if (tag == T_NONE)
        return {};
    if (tag < T_DICT0)
        return text_of(r, tok1[tag]);
    if (tag <= T_DICT3) {
        int index = r.next();
        return r.err ? value{} : text_of(r, tok2[tag - T_DICT0][index]);
    }
    switch (tag) {
    case T_JID_DEVICE_PAD:
    case T_JID_DEVICE:
    case T_AD_JID:
    case T_JID_PAIR:
        return rd_jid(r, tag);
    case T_HEX8:
        return rd_packed(r, true);
    case T_NIBBLE8:
        return rd_packed(r, false);
    case T_BIN8:
    case T_BIN20:
    case T_BIN32:
        return rd_binary(r, tag);
    default:   // unused tag bytes, or a list where a value belongs
        r.err = true;
        return {};
    }
}

// A list header's item count; -1 when the next byte is not a list header.
int64_t rd_list_header(reader& r)
{
    int tag = r.next();
    if (tag == T_LIST8)
        return r.next();
    if (tag == T_LIST16) {
        int hi = r.next(), lo = r.next();
        return hi << 8 | lo;
    }
    r.err = true;
    return -1;
}

wn_node* rd_node(reader& r)
{
    int64_t count = rd_list_header(r);
    if (r.err || count <= 0 || !r.enter()) {
        r.err = true;
        return nullptr;
    }
    // Every item takes at least one byte: a count beyond what is left is
    // malformed, and the arrays below are never larger than the input.
    if (!r.has(count - 1))
        return nullptr;
    value tag = rd_value(r);
    if (r.err || !tag.s) {
        r.err = true;
        return nullptr;
    }
    auto* n = static_cast<wn_node*>(ar_alloc(r.arena, sizeof(wn_node)));
    if (!n) {
        r.err = true;
        return nullptr;
    }
    n->tag = tag.s;
    auto attrs = int32_t((count - 1) / 2);
    if (attrs) {
        n->attrs = static_cast<wn_pair*>(ar_alloc(r.arena, size_t(attrs) * sizeof(wn_pair)));
        if (!n->attrs) {
            r.err = true;
            return nullptr;
        }
        n->attr_cap = attrs;
    }
    for (int32_t i = 0; i < attrs; i++) {
        value key = rd_value(r);
        if (!r.err && !key.s)
            r.err = true;
        value val = r.err ? value{} : rd_value(r);
        if (r.err)
            return nullptr;
        n->attrs[n->attr_count++] = {key.s, val.s ? val.s : ""};
    }
    if (count % 2 == 0) {
        int next = r.peek();
        if (next == T_LIST8 || next == T_LIST16) {
            int64_t kids = rd_list_header(r);
            if (r.err || !r.has(kids))
                return nullptr;
            n->content_kind = WN_CHILDREN;
            if (kids) {
                n->children = static_cast<wn_node**>(ar_alloc(r.arena, size_t(kids) * sizeof(wn_node*)));
                if (!n->children) {
                    r.err = true;
                    return nullptr;
                }
                n->child_cap = int32_t(kids);
            }
            for (int64_t i = 0; i < kids; i++) {
                wn_node* child = rd_node(r);
                if (r.err)
                    return nullptr;
                n->children[n->child_count++] = child;
            }
        } else {
            value v = rd_value(r);
            if (r.err)
                return nullptr;
            if (v.s) {
                n->content_kind = WN_BYTES;
                n->content = reinterpret_cast<const uint8_t*>(v.s);
                n->content_len = v.len;
            }
        }
    }
    r.depth--;
    return n;
}

// Inflates a compressed frame's body into the arena; NULL on a damaged stream,
// an exhausted arena, or a node larger than wn_inflated_max.
const uint8_t* inflate_frame(wn_arena* arena, const uint8_t* data, long length, int64_t* out_len)
{
    int64_t cap = 8 * int64_t(length) + 4096;
    if (cap > wn_inflated_max + 1)
        cap = wn_inflated_max + 1;
    for (;;) {
        auto* buf = static_cast<uint8_t*>(ar_alloc(arena, size_t(cap)));
        if (!buf)
            return nullptr;
        long n = inflate_zlib(data, length, buf, cap);
        if (n < 0)
            return nullptr;
        if (n < cap) {
            *out_len = n;
            return buf;
        }
        // The output may have been cut: try again with more room, up to the
        // limit.
        if (cap > wn_inflated_max)
            return nullptr;
        cap = 2 * cap > wn_inflated_max + 1 ? wn_inflated_max + 1 : 2 * cap;
    }
}

} // namespace

long wn_encode(const wn_node* node, uint8_t* buffer, long capacity)
{
    if (capacity <= 0 || !buffer)
        return -1;
    writer w = encode(node, buffer, capacity);
    return w.fail || w.overflow ? -1 : long(w.pos);
}

long wn_encoded_size(const wn_node* node)
{
    writer w = encode(node, nullptr, 0);
    return w.fail ? -1 : long(w.pos);
}

wn_node* wn_decode(wn_arena* arena, const uint8_t* data, long length)
{
    if (!arena || !data || length <= 0)
        return nullptr;
    const uint8_t* in = data + 1;
    int64_t size = length - 1;
    if (data[0] & flag_compressed) {
        in = inflate_frame(arena, data + 1, length - 1, &size);
        if (!in)
            return nullptr;
    }
    reader r{in, size, 0, arena};
    wn_node* root = rd_node(r);
    return r.err ? nullptr : root;
}
