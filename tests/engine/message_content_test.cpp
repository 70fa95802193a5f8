// The content of Message protobufs as stored messages: one table of fixtures
// written with the protobuf writer, each with the slots it must fill.
#include "engine/message_content.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/protobuf.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using store_test::Store;

constexpr char chat[] = "48600100200@s.whatsapp.net";

// Owns one protobuf buffer and frees it on destruction, so copying is deleted to keep two owners
// from freeing the same memory. Each writer returns the object itself, which lets a whole message
// be written as one chained expression, with fields landing in call order.
struct pb {
    pb_buf b{};
    pb() = default;
    pb(const pb&) = delete;
    ~pb() { pb_free(&b); }
    pb& str(int f, const char* s) { pb_str(&b, f, s); return *this; }
    pb& num(int f, uint64_t v) { pb_varint(&b, f, v); return *this; }
    pb& dbl(int f, double d) { uint64_t bits; std::memcpy(&bits, &d, 8); pb_fixed64(&b, f, bits); return *this; }
    pb& msg(int f, const pb& inner) { pb_msg(&b, f, &inner.b); return *this; }
    pb& raw(int f, const std::string& s) { pb_bytes(&b, f, s.data(), int64_t(s.size())); return *this; }
    // Copies by length, so zero bytes inside the message survive and the result outlives a
    // temporary pb at the end of the expression.
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(b.data), size_t(b.length)); }
};

struct fixture {
    const char* what;
    std::function<std::string()> message;
    int recognised;
    // Only the slots named here are compared, so an empty list checks the return value alone.
    std::vector<std::pair<int, std::string>> slots;   // slot and its text ("" = empty)
};

using Content = Store;

TEST_F(Content, FixturesFillTheirSlots)
{
    std::strcpy(own_pn, "48100200300@s.whatsapp.net");
    // The first reply fixture quotes device :3 of this number, yet expects "Ola", so the name
    // lookup has to ignore the device part.
    db_name_set("48700100200@s.whatsapp.net", "Ola", 1);
    // Some slots change use or value by kind: a voice note's field 5, here 7, lands in dm_width,
    // and a sticker written as 512 by 512 must come out as 120 by 120.
    const fixture fixtures[] = {
        {"plain text", [] { return pb().str(1, "hej").bytes(); }, 1, {{dm_kind, "text"}, {dm_text, "hej"}}},
        {"first recognised field wins",
         [] { pb img; img.str(3, "fotka"); return pb().msg(3, img).str(1, "tekst").bytes(); }, 1,
         {{dm_kind, "image"}, {dm_text, "fotka"}}},
        {"a text where a number belongs is not read as one",
         [] { pb img; img.str(5, "123"); img.num(7, 640); return pb().msg(3, img).bytes(); }, 1,
         {{dm_kind, "image"}, {dm_flen, ""}, {dm_width, "640"}}},
        {"plain text of the wrong wire type", [] { return pb().num(1, 5).bytes(); }, 0, {}},
        {"nothing known", [] { return pb().str(99, "x").bytes(); }, 0, {}},
        {"reply to an image without caption",
         [] {
             // Nested from the inside out: the extended text in field 6 holds the context in field
             // 17, which holds the quoted id, sender and message in fields 1, 2 and 3. The quoted
             // image has no caption, so its kind in brackets stands in for the text.
             pb quoted, img, ctx, ext;
             quoted.msg(3, img.num(5, 10));
             ctx.str(1, "Q1").str(2, "48700100200:3@s.whatsapp.net").msg(3, quoted);
             ext.str(1, "odpowiedz").msg(17, ctx);
             return pb().msg(6, ext).bytes();
         },
         1, {{dm_kind, "text"}, {dm_text, "odpowiedz"}, {dm_qid, "Q1"}, {dm_qfrom, "Ola"}, {dm_qtext, "[image]"}}},
        {"reply to the own message",
         [] {
             pb quoted, ctx, ext;
             quoted.str(1, "moja");
             ctx.str(1, "Q2").str(2, "48100200300@s.whatsapp.net").msg(3, quoted);
             ext.str(1, "tak").msg(17, ctx);
             return pb().msg(6, ext).bytes();
         },
         1, {{dm_qfrom, ""}, {dm_qtext, "moja"}}},
        {"sticker", [] { pb s; s.num(9, 2048).num(3, 512).num(4, 512); return pb().msg(26, s).bytes(); }, 1,
         {{dm_kind, "sticker"}, {dm_flen, "2048"}, {dm_width, "120"}, {dm_height, "120"}}},
        {"voice note", [] { pb a; a.num(4, 9000).num(5, 7).num(6, 1); return pb().msg(8, a).bytes(); }, 1,
         {{dm_kind, "ptt"}, {dm_width, "7"}}},
        {"audio", [] { pb a; a.num(5, 30); return pb().msg(8, a).bytes(); }, 1, {{dm_kind, "audio"}}},
        {"document with a title only",
         [] { pb d; d.str(3, "Umowa").num(5, 5000).str(20, "podpisz"); return pb().msg(7, d).bytes(); }, 1,
         {{dm_kind, "doc"}, {dm_extra, "Umowa"}, {dm_text, "podpisz"}, {dm_flen, "5000"}}},
        {"video", [] { pb v; v.str(7, "film").num(4, 100).num(10, 1280).num(9, 720); return pb().msg(9, v).bytes(); },
         1, {{dm_kind, "video"}, {dm_text, "film"}, {dm_width, "1280"}, {dm_height, "720"}}},
        {"location without name or address",
         [] { pb l; l.dbl(1, 52.2297).dbl(2, 21.01222); return pb().msg(5, l).bytes(); }, 1,
         {{dm_kind, "location"}, {dm_text, "\n"}, {dm_extra, "52.22970,21.01222"}}},
        {"contact card",
         [] {
             pb c;
             // Three TEL lines give two numbers: parameters before the colon are dropped, and the
             // TEL line with nothing after it adds no line of its own.
             c.str(1, "Jan").str(16, "BEGIN:VCARD\nTEL;type=CELL:+48 600 100 200\nTEL:\nTEL;x:+1 555\nEND:VCARD");
             return pb().msg(4, c).bytes();
         },
         1, {{dm_kind, "contact"}, {dm_text, "Jan\n+48 600 100 200\n+1 555"}}},
        {"poll",
         [] {
             pb p, a, b;
             p.str(2, "Kiedy?").msg(3, a.str(1, "jutro")).msg(3, b.str(1, "dzis"));
             return pb().msg(49, p).bytes();
         },
         1, {{dm_kind, "poll"}, {dm_text, "Kiedy?\n( ) jutro\n( ) dzis"}}},
        {"call note", [] { pb c; return pb().msg(10, c).bytes(); }, 1, {{dm_kind, "system"}, {dm_text, "Połączenie"}}},
    };
    db_chat(chat, 1);
    int n = 0;
    for (const fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        std::string data = f.message();
        dm_rec* m = dm_new();
        // Media and thumbnails are stored under chat and message id, so a number of its own (F1,
        // F2 and so on) keeps one fixture's entries from overwriting another's.
        std::string id = "F" + std::to_string(++n);
        dm_set(m, dm_id, id.c_str());
        // EXPECT, not ASSERT: a mismatch must neither end the loop nor skip dm_free.
        EXPECT_EQ(parse_content(chat, reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()), m),
                  f.recognised);
        for (auto& [slot, text] : f.slots)
            EXPECT_EQ(std::string(dm(m, slot)), text) << "slot " << slot;
        dm_free(m);
    }
}

TEST_F(Content, MediaKeepsItsThumbnailAndDescription)
{
    pb img;
    // The length 7 counts two leading bytes and five letters; the second escape ends at t, which
    // is no hex digit.
    img.str(3, "z miniatura").raw(16, std::string("\xFF\xD8thumb", 7)).num(5, 1234);
    std::string data = pb().msg(3, img).bytes();
    dm_rec* m = dm_new();
    // The id must be set before parsing, because it becomes part of the key the entries are looked
    // up under below.
    dm_set(m, dm_id, "MEDIA1");
    ASSERT_EQ(parse_content(chat, reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()), m), 1);
    EXPECT_STREQ(dm(m, dm_preview), "1");
    dm_free(m);
    std::string name = std::string(chat) + "_MEDIA1";
    char buf[256];
    long n = kv_get("thumb", name.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), std::string("\xFF\xD8thumb", 7));
    n = kv_get("media", name.c_str(), buf, sizeof buf);
    ASSERT_GT(n, 1);
    // The stored description starts with the number of the message field it came from, 3 for an
    // image, followed by that field's bytes unchanged.
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(std::string(buf + 1, size_t(n - 1)), img.bytes());
}

TEST_F(Content, MessagesCarryTheDisappearingTimer)
{
    db_chat_rec* c = db_chat(chat, 1);
    auto run = [](const std::string& data) {
        content_timer(chat, reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()));
    };
    pb ctx, ext;
    ctx.num(25, 86400);
    ext.str(1, "znika").msg(17, ctx);
    run(pb().msg(6, ext).bytes());
    EXPECT_EQ(c->timer, 86400);
    pb zero_ctx, zero_ext;
    zero_ctx.num(25, 0);
    zero_ext.str(1, "x").msg(17, zero_ctx);
    run(pb().msg(6, zero_ext).bytes());
    EXPECT_EQ(c->timer, 86400) << "a timer of 0 in context info changes nothing";
    pb proto;
    // The last check depends on the 86400 left by the steps above: with the timer already at 0 it
    // would prove nothing. Unlike a zero in the context, this setting message does overwrite the
    // timer.
    proto.num(2, 3);
    run(pb().msg(12, proto).bytes());
    EXPECT_EQ(c->timer, 0) << "an ephemeral setting without a time turns it off";
}

} // namespace
