/*
 * Checks the codec between node trees and their binary form, both by exact bytes and by sending
 * trees there and back. A test builds a tree in an arena, asks wn_encoded_size for its length,
 * lets wn_encode fill a buffer and hands bytes to wn_decode, which puts its tree in an arena too.
 * Tables of hex pin down the single forms, while generated trees, altered frames and bodies
 * compressed by Python cover combinations. A frame is a flag byte and then a list: the tag, key
 * and value pairs, and the content if there is any.
 */
#include "wire/codec.h"

#include "foundation/service.h"
#include "testkit.h"
#include "wire/jid.h"
#include "wire/tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::to_hex;

namespace {

// Frees the arena on every way out of a scope, including the early return a failed ASSERT makes.
// Nodes built or decoded in the arena must not be used after the guard is gone.
struct arena_guard {
    wn_arena a{};
    ~arena_guard() { ar_free(&a); }
};

// The encoding of a node as hex, checked against wn_encoded_size; "fail" when
// the encoder refuses the tree.
std::string encode_hex(const wn_node* n)
{
    // The size is asked first because it sets the buffer's length. A refused tree still gets a
    // one-byte buffer, so that wn_encode can be called as well and both functions are seen to
    // agree on -1.
    long size = wn_encoded_size(n);
    std::vector<uint8_t> buf(size > 0 ? size_t(size) : 1);
    long got = wn_encode(n, buf.data(), long(buf.size()));
    if (size < 0) {
        EXPECT_EQ(got, -1);
        return "fail";
    }
    // The buffer has exactly the announced size, so a size that is too small shows up as a failed
    // encode and one that is too large as a mismatch here.
    EXPECT_EQ(got, size);
    return got < 0 ? "fail" : to_hex(buf.data(), size_t(got));
}

wn_node* decode_hex(wn_arena* a, const std::string& hex)
{
    // The input bytes are gone when this returns, while callers go on reading the tree. The
    // decoded strings and content therefore must not point into b; they have to live in the arena
    // or in the dictionary.
    std::vector<uint8_t> b = from_hex(hex);
    return wn_decode(a, b.data(), long(b.size()));
}

std::string hex_of(const std::string& s)
{
    return to_hex(s.data(), s.size());
}

std::string digits(size_t n)
{
    // The digit at index i is i % 10, so a length alone fixes the text: digits(12) is
    // "012345678901". The tests use it to step over the length limit of packed strings.
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char('0' + i % 10);
    return s;
}

// Content and structure equal; children with no entries count as no content
// (the format writes both as the same byte).
bool same_tree(const wn_node* a, const wn_node* b, std::string* why)
{
    // Each failing branch uses the comma operator: it stores the reason in *why and then yields
    // false. On success *why is left as it was. The first difference ends the comparison, so the
    // message names the outermost mismatch.
    if (std::strcmp(a->tag, b->tag) != 0)
        return *why = std::string("tag ") + a->tag + " / " + b->tag, false;
    if (a->attr_count != b->attr_count)
        return *why = std::string("attribute count of ") + a->tag, false;
    // Attributes are compared by position, so a codec that kept all pairs but changed their order
    // would fail.
    for (int i = 0; i < a->attr_count; i++) {
        if (std::strcmp(a->attrs[i].key, b->attrs[i].key) != 0 ||
            std::strcmp(a->attrs[i].value, b->attrs[i].value) != 0)
            return *why = std::string("attribute ") + a->attrs[i].key + "=" + a->attrs[i].value +
                          " / " + b->attrs[i].key + "=" + b->attrs[i].value, false;
    }
    auto kind = [](const wn_node* n) {
        return n->content_kind == WN_CHILDREN && n->child_count == 0 ? WN_NONE : n->content_kind;
    };
    if (kind(a) != kind(b))
        return *why = std::string("content kind of ") + a->tag, false;
    // Lengths are compared before memcmp, which would otherwise read past the shorter content.
    // Byte content may hold zero bytes, so strcmp would not do.
    if (kind(a) == WN_BYTES &&
        (a->content_len != b->content_len || std::memcmp(a->content, b->content, size_t(a->content_len)) != 0))
        return *why = std::string("content of ") + a->tag, false;
    if (kind(a) == WN_CHILDREN) {
        if (a->child_count != b->child_count)
            return *why = std::string("child count of ") + a->tag, false;
        for (int i = 0; i < a->child_count; i++)
            if (!same_tree(a->children[i], b->children[i], why))
                return false;
    }
    return true;
}

std::string user_jid(const std::string& user)
{
    return user + "@" + svc_user_server;
}

} // namespace

// Strings as they are written wherever a text goes (here: a node's tag).
TEST(Codec, StringForms)
{
    // The bytes column is what follows 00 f8 01: no flags, a list with an 8-bit count, one item.
    // Packed texts hold two characters a byte. "123" becomes ff, then 82 for two bytes plus the
    // odd-length bit 0x80, then 12 3f with f as filler. In "1.2-3" the dash is nibble a and the
    // dot nibble b.
    struct { std::string text, bytes; } cases[] = {
        {"0", "2d"},                       // a dictionary entry, not packed
        {"xmlstreamstart", "01"},
        {"screen_height", "eb"},
        {svc_user_server, "03"},
        {"read-self", "ec00"},
        {"mute_v2", "ecff"},
        {"reject", "ed00"},
        {"64", "ee00"},
        {"1724", "ef00"},                  // digits, but a dictionary entry
        {"1961", "efff"},
        {"123", "ff82123f"},
        {"1234", "ff021234"},
        {"1.2-3", "ff831b2a3f"},
        {"ABC1", "fb02abc1"},
        {"0F", "fb010f"},                  // not all digits, so hexadecimal
        {"abc", "fc03616263"},             // lower case is not hexadecimal
        {"", "fc00"},
        {digits(127), "ffc0" + [] {
             // The longest text that is still packed: 126 digits fill 63 bytes and the last digit,
             // a 6, shares the 64th with the filler. The length byte is 0x80 | 64 = c0. With 128
             // digits the next case falls back to plain bytes.
             std::string h = digits(126);
             std::string out;
             for (size_t i = 0; i < h.size(); i += 2)
                 out += h.substr(i, 2);
             return out;
         }() + "6f"},
        {digits(128), "fc80" + hex_of(digits(128))},
        {std::string(255, 'q'), "fcff" + hex_of(std::string(255, 'q'))},
        {std::string(256, 'q'), "fd000100" + hex_of(std::string(256, 'q'))},
    };
    for (auto& c : cases) {
        arena_guard g;
        wn_node* n = wn(&g.a, c.text.c_str());
        EXPECT_EQ(encode_hex(n), "00f801" + c.bytes) << c.text;
        wn_node* back = decode_hex(&g.a, "00f801" + c.bytes);
        ASSERT_NE(back, nullptr) << c.text;
        EXPECT_EQ(std::string(back->tag), c.text);
    }
}

TEST(Codec, EveryDictionaryEntryIsItsToken)
{
    // Runs both ways for each entry, so it also shows that no two entries share a text: the
    // encoder could give only one token for both, and the other would fail. Entries that could be
    // packed must come out as tokens as well.
    arena_guard g;
    auto check = [&](const char* text, const std::string& token) {
        wn_node* n = wn(&g.a, text);
        EXPECT_EQ(encode_hex(n), "00f801" + token) << text;
        wn_node* back = decode_hex(&g.a, "00f801" + token);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->tag, text);   // the dictionary's own string, not a copy
    };
    // Byte 0 stands for no value, so the one-byte tokens start at 1 and end at 235.
    for (int i = 1; i < 236; i++) {
        uint8_t b = uint8_t(i);
        check(tok1[i], to_hex(&b, 1));
    }
    for (int d = 0; d < 4; d++)
        for (int i = 0; i < 256; i++) {
            // The bytes 236 to 239 (ec to ef) choose one of four further tables and the next byte
            // the entry in it, which makes 4 * 256 two-byte tokens.
            uint8_t b[2] = {uint8_t(236 + d), uint8_t(i)};
            check(tok2[d][i], to_hex(b, 2));
        }
}

// Attribute values, where addresses take the JID forms.
TEST(Codec, AttributeValueForms)
{
    std::string group = std::string("@") + svc_group_server;
    // An empty read_back means the value returns unchanged. fa is followed by user and server, and
    // f7 by two single bytes and the user: "123.45:6" gives 2d for 45 and 06 for the device. For
    // the lid, hosted and hosted.lid servers the first of these bytes is 01, 80 or 81 and stands
    // for the server. A missing user before the "@" is written as 00 and reads back as the server
    // alone.
    struct { std::string value, bytes, read_back; } cases[] = {
        {user_jid("123:4"), "f70004ff82123f", ""},
        {user_jid("123"), "faff82123f03", ""},
        {user_jid("123.45:6"), "f72d06ff82123f", ""},
        {user_jid("123:255"), "f700ffff82123f", ""},
        {group, "fa001c", svc_group_server},
        {std::string("@") + svc_user_server, "fa0003", svc_user_server},
        {"123-456@g.us", "faff84123a456f1c", ""},
        {"status@broadcast", "fa0b0d", ""},
        {"x:2@lid", "f70102fc0178", ""},
        {"x@lid", "fafc0178ff826964" /* placeholder, replaced below */, ""},
        {"u@hosted", "f78000fc0175", ""},
        {"9876:3@hosted.lid", "f78103ff029876", ""},
        {"@hosted", "f78000fc00", ""},
        // Not addresses: written as the strings they are.
        {"a b@" + std::string(svc_user_server), "fc12" + hex_of("a b@" + std::string(svc_user_server)), ""},
        {"x@example.com", "fc0d" + hex_of("x@example.com"), ""},
        {"user@", "fc05" + hex_of("user@"), ""},
    };
    // "lid" is token 118 (0x76).
    cases[9].bytes = "fafc017876";
    // The prefix 00 f8 03 19 11 is a list of three items, the tag "iq", the key "to" and then the
    // value under test.
    for (auto& c : cases) {
        arena_guard g;
        wn_node* n = wn(&g.a, "iq", "to", c.value.c_str());
        EXPECT_EQ(encode_hex(n), "00f8031911" + c.bytes) << c.value;
        wn_node* back = decode_hex(&g.a, "00f8031911" + c.bytes);
        ASSERT_NE(back, nullptr) << c.value;
        EXPECT_STREQ(wn_attr(back, "to"), (c.read_back.empty() ? c.value : c.read_back).c_str());
    }
}

// Texts that only look like addresses are not changed on the way.
TEST(Codec, AddressLookalikesStayAsWritten)
{
    std::string server = svc_user_server;
    // Each of these would lose something in a JID form. A device byte of 0 reads back without
    // ":0", and so does an agent of 0 without ".0"; on lid the byte an agent would need already
    // names the server. Only the text that comes back is checked, not the form chosen for it.
    for (const std::string& v : std::vector<std::string>{"a.b@" + server, "12:x@" + server, "12:0@" + server, std::string(64, '7') + "@lid",
                          "x.3:2@lid", "12.0:4@" + server, "@" + std::string(30, 'h')}) {
        arena_guard g;
        wn_node* n = wn(&g.a, "iq", "to", v.c_str());
        std::string hex = encode_hex(n);
        ASSERT_NE(hex, "fail") << v;
        wn_node* back = decode_hex(&g.a, hex);
        ASSERT_NE(back, nullptr) << v;
        EXPECT_STREQ(wn_attr(back, "to"), v.c_str());
    }
}

TEST(Codec, ReadOnlyForms)
{
    std::string server = svc_user_server;
    // Forms the decoder takes although the encoder would write these values in another way. After
    // f6 come the user, a 16-bit device and the server, so 0100 is device 256, which the single
    // byte of f7 cannot hold. f5 has two more bytes after the device, and they do not show in the
    // value.
    struct { std::string bytes, value; } cases[] = {
        {"f70205fc0175", "u.2:5@" + server},
        {"f70100fc0175", "u@lid"},
        {"f70000fc0175", "u@" + server},
        {"f78107fc0175", "u:7@hosted.lid"},
        {"f6fc0175000703", "u:7@" + server},
        {"f6fc0175010076", "u:256@lid"},
        {"f5fc01750007abcd03", "u:7@" + server},
        {"fa0076", "lid"},
        {"fafc0076", "lid"},                // an empty user gives the server alone
        {"ff811f", "1"},
        {"ff021c23", "1"},                  // nibbles 12 to 15 end the text
        {"ff80", ""},
        {"fb81af", "A"},
        {"fd000003616263", "abc"},
        {"fdf00003616263", "abc"},          // only the low 4 bits of the first length byte count
        {"fe00000003616263", "abc"},
        {"ec00", "read-self"},
        {"00", ""},                         // no value is stored as ""
    };
    for (auto& c : cases) {
        arena_guard g;
        wn_node* n = decode_hex(&g.a, "00f8031911" + c.bytes);
        ASSERT_NE(n, nullptr) << c.bytes;
        // The value is compared as a string object, and for the last case that means the attribute
        // exists and is empty rather than absent.
        EXPECT_EQ(std::string(wn_attr(n, "to")), c.value) << c.bytes;
    }
}

TEST(Codec, Content)
{
    arena_guard g;
    std::vector<uint8_t> data(2000000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 7);
    // Lengths on both sides of each change of header: fc has one length byte, fd reaches 0xFFFFF
    // in 20 bits, and fe has four bytes. The 2,000,000 bytes of the last case are 0x1e8480.
    struct { size_t len; std::string head; } cases[] = {
        {0, "fc00"}, {255, "fcff"}, {300, "fd00012c"}, {0xFFFFF, "fd0fffff"},
        {0x100000, "fe00100000"}, {2000000, "fe001e8480"},
    };
    for (auto& c : cases) {
        wn_node* n = wn(&g.a, "iq");
        wn_bytes(&g.a, n, data.data(), int64_t(c.len));
        long size = wn_encoded_size(n);
        // Four bytes come before the content header: the flag, f8, the count 02 and the tag 19.
        // For 300 bytes of content that makes 4 + 4 + 300 = 308.
        ASSERT_EQ(size, long(4 + c.head.size() / 2 + c.len));
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        ASSERT_EQ(wn_encode(n, buf.data(), size), size);
        EXPECT_EQ(to_hex(buf.data(), 4 + c.head.size() / 2), "00f80219" + c.head);
        EXPECT_EQ(std::memcmp(buf.data() + size - c.len, data.data(), c.len), 0);
        wn_node* back = wn_decode(&g.a, buf.data(), size);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->content_kind, WN_BYTES);
        ASSERT_EQ(back->content_len, int64_t(c.len));
        EXPECT_EQ(std::memcmp(back->content, data.data(), c.len), 0);
        // The decoder puts a zero after the content that content_len does not count, so text
        // content can be read as a C string.
        EXPECT_EQ(back->content[c.len], 0);
    }
    // Text content is bytes; a token or packed string there is read as text.
    wn_node* t = wn(&g.a, "body");
    wn_text(&g.a, t, "123");
    EXPECT_EQ(encode_hex(t), "00f802ed75fc03313233");   // "body" is a token, "123" stays bytes
    // A packed string, a token and a JID pair, each in the place of content. They have no length
    // of their own for the content, so content_len must match the text they expand to.
    for (std::string bytes : {"ff82123f", "0b", "fa0076"}) {
        wn_node* r = decode_hex(&g.a, "00f80219" + bytes);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->content_kind, WN_BYTES);
        EXPECT_EQ(r->content_len, int64_t(std::strlen(reinterpret_cast<const char*>(r->content))));
    }
    // A no-value content item leaves the node without content; an empty
    // child list gives a node with children but none of them.
    wn_node* none = decode_hex(&g.a, "00f8021900");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->content_kind, WN_NONE);
    wn_node* empty = decode_hex(&g.a, "00f80219f800");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->content_kind, WN_CHILDREN);
    EXPECT_EQ(empty->child_count, 0);
    // Children with no entries are written as no value.
    wn_node* p = wn(&g.a, "iq");
    // The kind is set by hand because wn_add would also add an entry. The result has the same
    // bytes as a node whose content item is no value, which is why same_tree treats the two alike.
    p->content_kind = WN_CHILDREN;
    EXPECT_EQ(encode_hex(p), "00f8021900");
}

TEST(Codec, ListHeaders)
{
    arena_guard g;
    // 127 attributes and content: 256 items.
    wn_node* n = wn(&g.a, "iq");
    // 1 tag + 2 * 127 for the attributes + 1 content = 256 items, the first count that does not
    // fit one byte, so the header changes from f8 to f9 with 0100.
    for (int i = 0; i < 127; i++)
        wn_set(&g.a, n, ("k" + std::to_string(i)).c_str(), "v");
    wn_text(&g.a, n, "x");
    EXPECT_EQ(encode_hex(n).substr(0, 8), "00f90100");
    wn_node* back = decode_hex(&g.a, encode_hex(n));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->attr_count, 127);
    EXPECT_STREQ(wn_attr(back, "k126"), "v");

    // 65,535 children fit a list; one more does not.
    wn_node* leaf = wn(&g.a, "a");
    wn_node* parent = wn(&g.a, "p");
    // One leaf is added again and again, since the encoder only reads it. Each use is written in
    // full, so the decoded tree has 65,535 nodes of its own.
    for (int i = 0; i < 65535; i++)
        wn_add(&g.a, parent, leaf);
    std::string hex = encode_hex(parent);
    EXPECT_EQ(hex.substr(0, 18), "00f802fc0170f9ffff");
    back = decode_hex(&g.a, hex);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->child_count, 65535);
    wn_add(&g.a, parent, leaf);
    // A 16-bit count is the largest a list header has. The encoder has to refuse 65,536 children,
    // as a count cut to 0000 would give a frame that reads as something else.
    EXPECT_EQ(wn_encoded_size(parent), -1);
    uint8_t buf[64];
    EXPECT_EQ(wn_encode(parent, buf, sizeof buf), -1);

    // 32,767 attributes make 65,535 items; with content one too many.
    wn_node* wide = wn(&g.a, "w");
    // The array is filled directly, with the same literals in each pair. 1 + 2 * 32767 = 65535
    // items just fit, and the content added below makes it 65,536.
    wide->attrs = static_cast<wn_pair*>(ar_alloc(&g.a, 32767 * sizeof(wn_pair)));
    for (int i = 0; i < 32767; i++)
        wide->attrs[i] = {"id", "1"};
    wide->attr_count = wide->attr_cap = 32767;
    EXPECT_GT(wn_encoded_size(wide), 0);
    wn_text(&g.a, wide, "x");
    EXPECT_EQ(wn_encoded_size(wide), -1);
}

TEST(Codec, UnwritableTreesFail)
{
    std::string server = svc_user_server;
    arena_guard g;
    // Addresses that look like device JIDs but have a number the form cannot carry. Devices 256
    // and 300 and agent 300 do not fit a byte, -1 is no device, and agents 1 and 128 would read
    // back as the lid and hosted servers.
    for (const std::string& v : std::vector<std::string>{"u:256@" + server, "u:300@lid", "u:256@hosted", "u:-1@hosted.lid", "u.1:2@" + server,
                          "u.128:2@" + server, "u.300:2@" + server}) {
        wn_node* n = wn(&g.a, "iq", "to", v.c_str());
        EXPECT_EQ(encode_hex(n), "fail") << v;
    }
    // Content whose copy could not be made.
    wn_node* n = wn(&g.a, "enc");
    // The node has to remember that its content is missing; otherwise it would be sent as an empty
    // one. The failure must reach the parent too, or a message would go out with a damaged part.
    wn_bytes(&g.a, n, "x", INT64_MAX);
    EXPECT_EQ(encode_hex(n), "fail");
    wn_node* parent = wn(&g.a, "message");
    wn_add(&g.a, parent, n);
    EXPECT_EQ(encode_hex(parent), "fail");
    EXPECT_EQ(wn_encoded_size(nullptr), -1);
}

TEST(Codec, SmallBufferNeverOverrun)
{
    arena_guard g;
    wn_node* n = wn(&g.a, "message", "id", "3EB0ABCDEF", "to", user_jid("48600100200").c_str());
    wn_text(&g.a, wn_add(&g.a, n, wn(&g.a, "body")), "hello there");
    long size = wn_encoded_size(n);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> full(static_cast<size_t>(size));
    ASSERT_EQ(wn_encode(n, full.data(), size), size);
    // Tries each capacity below the needed one, and -1. Bytes in front of cap may have been
    // written before the encoder gave up, so only those from cap on must still hold 0xEE. The 16
    // spare bytes catch writes beyond the full size.
    for (long cap = -1; cap < size; cap++) {
        std::vector<uint8_t> buf(size_t(size) + 16, 0xEE);
        EXPECT_EQ(wn_encode(n, buf.data(), cap), -1) << cap;
        for (size_t i = cap > 0 ? size_t(cap) : 0; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xEE) << cap;
    }
}

TEST(Codec, MalformedFramesFail)
{
    // Every entry breaks one rule and must give null rather than a partial tree. Counts and
    // lengths are checked against the input that is left: "count beyond the input" promises 65,535
    // items and has one byte. fe 80000000 would turn negative as a signed 32-bit length.
    struct { const char* why; std::string hex; } cases[] = {
        {"empty child list as root", "00f800"},
        {"root is no list", "0019"},
        {"root is a token", "00f5"},
        {"missing tag", "00f80100"},
        {"missing key", "00f803190011"},
        {"unused tag byte", "00f801f0"},
        {"unused tag byte 244", "00f801f4"},
        {"list as a value", "00f8031911f80119"},
        {"list16 as a value", "00f8031911f9000119"},
        {"negative 32-bit length", "00f80219fe80000000"},
        {"length beyond the end", "00f80219fc0561"},
        {"bin20 beyond the end", "00f80219fd0fffff61"},
        {"packed beyond the end", "00f80219ff0312"},
        {"device JID without user", "00f8031911f7000000"},
        {"JID pair without server", "00f8031911fa0000"},
        {"device JID without server", "00f8031911f6fc01750007" "00"},
        {"count beyond the input", "00f9ffff19"},
        {"children beyond the input", "00f80219f8ff"},
        {"child is no list", "00f80219f80119"},
        {"only the flag", "00"},
    };
    for (auto& c : cases) {
        arena_guard g;
        EXPECT_EQ(decode_hex(&g.a, c.hex), nullptr) << c.why;
    }
    arena_guard g;
    uint8_t one = 0;
    // Lengths of zero or less, and a null pointer with a length, are refused in the same way as
    // bad bytes.
    EXPECT_EQ(wn_decode(&g.a, &one, 0), nullptr);
    EXPECT_EQ(wn_decode(&g.a, &one, -5), nullptr);
    EXPECT_EQ(wn_decode(&g.a, nullptr, 5), nullptr);
    // Bytes after the root node are not looked at.
    wn_node* n = decode_hex(&g.a, "00f80119f0f0f0");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->tag, "iq");
    // Flag bits other than compression are ignored.
    n = decode_hex(&g.a, "fdf80119");
    ASSERT_NE(n, nullptr);
}

TEST(Codec, NestingIsBounded)
{
    // Each step adds a node with the tag "iq" and a list of one child, and the last node is a bare
    // one. nested(2) is 00, f80219f801, f80119: two levels.
    auto nested = [](int levels) {
        std::string hex = "00";
        for (int i = 1; i < levels; i++)
            hex += "f80219f801";
        return hex + "f80119";
    };
    arena_guard g;
    wn_node* n = decode_hex(&g.a, nested(wn_depth_max));
    ASSERT_NE(n, nullptr);
    // The root counts as level 1, so a tree of exactly wn_depth_max levels is accepted and one
    // more is not.
    int depth = 1;
    while (n->content_kind == WN_CHILDREN) {
        n = n->children[0];
        depth++;
    }
    EXPECT_EQ(depth, wn_depth_max);
    EXPECT_EQ(decode_hex(&g.a, nested(wn_depth_max + 1)), nullptr);
    // Far deeper input fails at the bound rather than exhausting the stack.
    EXPECT_EQ(decode_hex(&g.a, nested(200000)), nullptr);

    // JIDs whose parts are JIDs again.
    std::string jid = "00f8031911";
    // Each fa asks for a user, which is again an fa. The decoder needs a bound here as well,
    // because this nesting lies in a value and adds no child nodes.
    for (int i = 0; i < 200000; i++)
        jid += "fa";
    EXPECT_EQ(decode_hex(&g.a, jid), nullptr);

    // The encoder keeps to the same bound.
    wn_node* root = wn(&g.a, "a");
    wn_node* at = root;
    // The root is the first level and the loop adds wn_depth_max - 1 below it. wn_add returns the
    // child, so at is the deepest node and one more below it crosses the bound.
    for (int i = 1; i < wn_depth_max; i++)
        at = wn_add(&g.a, at, wn(&g.a, "a"));
    EXPECT_GT(wn_encoded_size(root), 0);
    wn_add(&g.a, at, wn(&g.a, "a"));
    EXPECT_EQ(wn_encoded_size(root), -1);
}

namespace {

// A message stanza as the engine sends it and a device list answer as the
// service sends it: the fixtures of the truncation and mutation tests.
std::vector<std::vector<uint8_t>> sample_frames(wn_arena* a)
{
    std::vector<std::vector<uint8_t>> frames;
    // Each frame is copied into a vector of its own, so the callers can free the arena and keep
    // the frames.
    auto add = [&](wn_node* n) {
        long size = wn_encoded_size(n);
        std::vector<uint8_t> f(static_cast<size_t>(size));
        EXPECT_EQ(wn_encode(n, f.data(), size), size);
        frames.push_back(f);
    };
    wn_node* msg = wn(a, "message", "id", "3EB0C431C26A1916E07E", "to", user_jid("48600100200").c_str(), "type",
                      "text", "t", "1700000000");
    wn_node* parts = wn_add(a, msg, wn(a, "participants"));
    // Device 0 gives a plain address and the others the device form, so both JID forms are in the
    // frame. The bodies have 120, 123 and 137 bytes; the first is all zeros, so its length has to
    // be passed.
    for (int d : {0, 3, 17}) {
        std::string jid = user_jid("48600100200" + (d ? ":" + std::to_string(d) : ""));
        wn_node* to = wn_add(a, parts, wn(a, "to", "jid", jid.c_str()));
        wn_node* enc = wn_add(a, to, wn(a, "enc", "v", "2", "type", d ? "msg" : "pkmsg"));
        std::string body(120 + d, char(d));
        wn_bytes(a, enc, body.data(), int64_t(body.size()));
    }
    wn_node* ident = wn_add(a, msg, wn(a, "device-identity"));
    wn_bytes(a, ident, "\x0a\x12\x08\x01", 4);
    add(msg);

    // The values are chosen for their forms: an address without a user, "17.33-2" for packed
    // digits with dot and dash, and "ABCDEF" for packed hexadecimal.
    wn_node* iq = wn(a, "iq", "from", (std::string("@") + svc_user_server).c_str(), "id", "17.33-2", "type", "result");
    wn_node* list = wn_add(a, wn_add(a, iq, wn(a, "usync")), wn(a, "list"));
    for (int u = 0; u < 3; u++) {
        wn_node* user = wn_add(a, list, wn(a, "user", "jid", user_jid("4860010020" + std::to_string(u)).c_str()));
        wn_node* devs = wn_add(a, wn_add(a, user, wn(a, "devices")), wn(a, "device-list"));
        for (int d = 0; d < 3; d++)
            wn_add(a, devs, wn(a, "device", "id", std::to_string(d).c_str(), "key-index", "ABCDEF"));
    }
    wn_add(a, iq, wn(a, "lid", "val", "123456789.4:2@lid"));
    add(iq);
    return frames;
}

} // namespace

TEST(Codec, EveryTruncationFails)
{
    arena_guard g;
    for (auto& f : sample_frames(&g.a)) {
        // The whole frame must decode first, or the failures below would prove nothing about the
        // cuts.
        ASSERT_NE(wn_decode(&g.a, f.data(), long(f.size())), nullptr);
        for (size_t len = 0; len < f.size(); len++) {
            // A copy of exactly the prefix, so reading past it is caught.
            std::vector<uint8_t> cut(f.begin(), f.begin() + long(len));
            EXPECT_EQ(wn_decode(&g.a, cut.data(), long(len)), nullptr) << len << " of " << f.size();
        }
        // The arena is used again for the next frame, so freeing it leaves it ready for new nodes.
        ar_free(&g.a);
    }
}

TEST(Codec, DamagedFramesNeverCrash)
{
    arena_guard g;
    std::mt19937 rng(7);
    for (auto& f : sample_frames(&g.a)) {
        // Starts at 1 to keep the flag byte, so the body is still read as uncompressed. The values
        // put in are mostly those that open a list, a JID or a string, which makes the decoder
        // take the following bytes for something else.
        for (size_t i = 1; i < f.size(); i++) {
            for (uint8_t v : {0x00, 0x01, 0xec, 0xf5, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff}) {
                std::vector<uint8_t> d = f;
                d[i] = v;
                wn_node* n = wn_decode(&g.a, d.data(), long(d.size()));
                // Many altered frames are still valid, so the result is not checked. Dumping the
                // tree reads it again, which would bring out a bad pointer or length the decoder
                // left in it.
                if (n) {
                    char text[512];
                    wn_dump(n, text, sizeof text);
                }
            }
            ar_free(&g.a);
        }
    }
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> d(1 + rng() % 40);
        // Two bytes of three come from f0 to ff, where the list, JID and string forms are. Evenly
        // random bytes would be tokens for the most part and seldom get past the first list.
        for (auto& b : d)
            b = uint8_t(rng() % 3 ? 0xF0 + rng() % 16 : rng());
        d[0] = 0;
        wn_decode(&g.a, d.data(), long(d.size()));
        if (i % 1000 == 0)
            ar_free(&g.a);
    }
}

namespace {

// Builds random trees the encoder must accept, since the test that uses them asserts a positive
// size. The arena is only borrowed and has to outlive the maker.
struct tree_maker {
    std::mt19937 rng;
    wn_arena* a;

    size_t pick(size_t n) { return rng() % n; }

    std::string text()
    {
        switch (pick(8)) {
        case 0: return tok1[1 + pick(235)];
        case 1: return tok2[pick(4)][pick(256)];
        case 2: {   // digits, "-" and "."
            // Lengths run from 1 to 130, so some texts pass the 127 characters that can be packed.
            // The same holds for the hexadecimal case.
            std::string s(1 + pick(130), '0');
            for (auto& c : s)
                c = "0123456789-."[pick(12)];
            return s;
        }
        case 3: {
            std::string s(1 + pick(130), '0');
            for (auto& c : s)
                c = "0123456789ABCDEF"[pick(16)];
            return s;
        }
        case 4: {
            std::string s(pick(300), ' ');
            // Values from 1 to 255 only: the text is passed on as a C string and a zero would cut
            // it short. Up to 299 characters, so both the one-byte length and the longer one come
            // up.
            for (auto& c : s)
                c = char(1 + pick(255));
            return s;
        }
        default: {
            std::string s(1 + pick(12), 'a');
            for (auto& c : s)
                c = char('a' + pick(26));
            return s;
        }
        }
    }

    std::string value()
    {
        if (pick(3))
            return pick(10) ? text() : "";
        // Addresses in their written forms.
        std::string user = std::to_string(rng() % 1000000000);
        // The numbers stay within what can be written: devices 1 to 255, and agents 2 to 127
        // because 1 and 128 are refused. With lid the device may be 0, which has to survive as
        // ":0".
        switch (pick(6)) {
        case 0: return user + "@" + svc_user_server;
        case 1: return user + ":" + std::to_string(1 + pick(255)) + "@" + svc_user_server;
        case 2: return user + "." + std::to_string(2 + pick(126)) + ":" + std::to_string(1 + pick(99)) + "@" + svc_user_server;
        case 3: return user + ":" + std::to_string(pick(3)) + "@lid";
        case 4: return user + "-" + std::to_string(pick(99999)) + "@" + svc_group_server;
        default: return user + "@" + (pick(2) ? "hosted" : "broadcast");
        }
    }

    wn_node* node(int depth)
    {
        wn_node* n = wn(a, text().c_str());
        for (size_t i = pick(6); i > 0; i--)
            wn_set(a, n, text().c_str(), value().c_str());
        // From depth 5 on the choice is between bytes and no content, which ends the recursion
        // after six levels at most. Before that one node in four gets the child case, and it may
        // draw zero children.
        switch (depth < 5 ? pick(4) : 1 + pick(2)) {
        case 0:
            for (size_t i = pick(5); i > 0; i--)
                wn_add(a, n, node(depth + 1));
            break;
        case 1: {
            // About one content in twenty has 70,000 bytes or more, too long for a 16-bit length;
            // the others stay below 400.
            std::string bytes(pick(20) ? pick(400) : 70000 + pick(1000), '\0');
            for (auto& c : bytes)
                c = char(rng());
            wn_bytes(a, n, bytes.data(), int64_t(bytes.size()));
            break;
        }
        default:
            break;
        }
        return n;
    }
};

} // namespace

TEST(Codec, RandomTreesRoundTrip)
{
    arena_guard g;
    // The fixed seed makes the same build produce the same trees, so the index in a failure
    // message is enough to find the tree again.
    tree_maker m{std::mt19937(20241217), &g.a};
    for (int i = 0; i < 300; i++) {
        wn_node* n = m.node(0);
        long size = wn_encoded_size(n);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        ASSERT_EQ(wn_encode(n, buf.data(), size), size);
        wn_node* back = wn_decode(&g.a, buf.data(), size);
        ASSERT_NE(back, nullptr) << i;
        std::string why;
        EXPECT_TRUE(same_tree(n, back, &why)) << i << ": " << why;
        // Decoding and encoding again gives the same bytes.
        std::vector<uint8_t> again(static_cast<size_t>(size));
        ASSERT_EQ(wn_encode(back, again.data(), size), size);
        // Equal bytes mean that the decoder lost nothing the encoder's choice of form depends on,
        // which same_tree alone would not show.
        EXPECT_EQ(again, buf);
        if (i % 20 == 0)
            ar_free(&g.a);
    }
}

namespace {

// A frame with the compression flag whose body python's zlib made from the
// given node bytes.
std::vector<uint8_t> compressed_frame(const std::string& body_py_expr)
{
    // The argument is Python source, not data: it is pasted into the script and must be an
    // expression that gives bytes. The 0x02 in front is the compression flag, which stays outside
    // the compressed part.
    int status = -1;
    std::string out = testkit::python(
        "import sys, zlib\n"
        "body = " + body_py_expr + "\n"
        "sys.stdout.buffer.write(b'\\x02' + zlib.compress(body, 9))\n",
        "", &status);
    EXPECT_EQ(status, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

TEST(Codec, CompressedFrames)
{
    arena_guard g;
    // A stanza made by our encoder, compressed by zlib.
    auto frames = sample_frames(&g.a);
    // The flag byte of the plain frame is left out, because compressed_frame puts its own in
    // front.
    std::string body_hex = to_hex(frames[0].data() + 1, frames[0].size() - 1);
    auto f = compressed_frame("bytes.fromhex('" + body_hex + "')");
    wn_node* n = wn_decode(&g.a, f.data(), long(f.size()));
    ASSERT_NE(n, nullptr);
    wn_node* plain = wn_decode(&g.a, frames[0].data(), long(frames[0].size()));
    std::string why;
    EXPECT_TRUE(same_tree(plain, n, &why)) << why;

    // Content that shrinks far more than eight times needs larger buffers.
    f = compressed_frame("b'\\xf8\\x02\\x19\\xfe' + (3000000).to_bytes(4, 'big') + bytes(3000000)");
    n = wn_decode(&g.a, f.data(), long(f.size()));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->content_len, 3000000);

    // A node beyond the limit is refused however small the frame.
    f = compressed_frame("b'\\xf8\\x02\\x19\\xfe' + (" + std::to_string(wn_inflated_max) +
                         ").to_bytes(4, 'big') + bytes(" + std::to_string(wn_inflated_max) + ")");
    EXPECT_LT(f.size(), 20000u);
    EXPECT_EQ(wn_decode(&g.a, f.data(), long(f.size())), nullptr);

    // A damaged stream.
    f = compressed_frame("bytes.fromhex('" + body_hex + "')");
    // f[0] is the flag, so this inverts the first byte of the zlib header. The junk below has a
    // valid header, 78 9c, and then a block of the reserved type 3, so it fails one step later.
    f[1] ^= 0xFF;
    EXPECT_EQ(wn_decode(&g.a, f.data(), long(f.size())), nullptr);
    std::vector<uint8_t> junk = {0x02, 0x78, 0x9c, 0xff, 0xff, 0xff};
    EXPECT_EQ(wn_decode(&g.a, junk.data(), long(junk.size())), nullptr);
}
