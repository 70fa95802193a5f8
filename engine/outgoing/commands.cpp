#include "engine/outgoing/commands.h"

#include "engine/chars.h"
#include "engine/chat_lines.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/message_status.h"
#include "engine/message_updates.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/sent_store.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "wire/jid.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long media_record_max = 131072;

struct reaction_word {
    const char* word;
    const char* text;
};
constexpr reaction_word codes[] = {
    {"like", "\xF0\x9F\x91\x8D"}, {"love", "\xE2\x9D\xA4\xEF\xB8\x8F"}, {"haha", "\xF0\x9F\x98\x82"},
    {"wow", "\xF0\x9F\x98\xAE"},  {"sad", "\xF0\x9F\x98\xA2"},          {"pray", "\xF0\x9F\x99\x8F"},
};

// Owners of the pool blocks this module is handed.
struct pool_text {
    char* p;
    explicit pool_text(char* text) : p(text) {}
    ~pool_text() { mem_free(p); }
    pool_text(const pool_text&) = delete;
    pool_text& operator=(const pool_text&) = delete;
};
struct record {
    dm_rec* m;
    explicit record(dm_rec* rec) : m(rec) {}
    ~record() { dm_free(m); }
    record(const record&) = delete;
    record& operator=(const record&) = delete;
};
struct proto {
    pb_buf b{};
    proto() { pb_init(&b); }
    ~proto() { pb_free(&b); }
    proto(const proto&) = delete;
    proto& operator=(const proto&) = delete;
};

// A message text from the GUI: converted to UTF-8 and its emoticon words
// turned into emoji. NULL on failure.
char* message_text(const char* in)
{
    pool_text utf8(from_client(in));
    return utf8.p ? emojify(utf8.p) : nullptr;
}

uint64_t now_ms()
{
    return uint64_t(now_ts()) * 1000;
}

// Sends with the LID attempt first; true when sent.
bool send_it(const char* chat, const pb_buf& b, const char* id, const char* type, const char* media = nullptr)
{
    int r = send_impl(chat, b.data, b.length, id, type, media, 1);
    if (r == -2)
        r = send_impl(chat, b.data, b.length, id, type, media, 0);
    return r > 0;
}

void send_text(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, 1);
    pool_text text(message_text(cmd_arg(argc, argv, 2)));
    if (!text.p)
        return;
    db_chat_rec* c = db_chat(chat, 0);
    int64_t timer = c ? c->timer : 0;
    const char* qid = cmd_arg(argc, argv, 3);
    record quoted(qid[0] ? db_msg_get(chat, qid) : nullptr);
    char id[msg_id_size];
    gen_msg_id(id);
    proto msg;
    if (quoted.m) {
        proto ext, ctx, q;
        pb_str(&ext.b, 1, text.p);
        pb_str(&ctx.b, 1, dm(quoted.m, dm_id));
        char who[80];
        if (dm_i(quoted.m, dm_own))
            std::snprintf(who, sizeof who, "%s", own_pn);
        else
            jid_user(dm(quoted.m, dm_addr)[0] ? dm(quoted.m, dm_addr) : chat, who, sizeof who);
        pb_str(&ctx.b, 2, who);
        pb_str(&q.b, 1, dm(quoted.m, dm_text));
        pb_msg(&ctx.b, 3, &q.b);
        if (timer > 0)
            pb_varint(&ctx.b, 25, uint64_t(timer));
        pb_msg(&ext.b, 17, &ctx.b);
        pb_msg(&msg.b, 6, &ext.b);
    } else if (timer > 0) {
        proto ext, ctx;
        pb_str(&ext.b, 1, text.p);
        pb_varint(&ctx.b, 25, uint64_t(timer));
        pb_msg(&ext.b, 17, &ctx.b);
        pb_msg(&msg.b, 6, &ext.b);
    } else {
        pb_str(&msg.b, 1, text.p);
    }
    local_new(chat, id, "text", text.p, quoted.m, nullptr, 0);
    ws_store_sent(id, chat, msg.b.data, msg.b.length);
    if (!send_it(chat, msg.b, id, "text"))
        set_status(chat, id, -1);
}

void send_react(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, 1);
    const char* target = cmd_arg(argc, argv, 2);
    const char* word = cmd_arg(argc, argv, 3);
    const char* text = "";
    for (const auto& c : codes)
        if (std::strcmp(word, c.word) == 0)
            text = c.text;
    record m(db_msg_get(chat, target));
    if (!m.m)
        return;
    proto msg, r, key;
    msg_key(&key.b, chat, m.m);
    pb_msg(&r.b, 1, &key.b);
    pb_str(&r.b, 2, text);
    pb_varint(&r.b, 4, now_ms());
    pb_msg(&msg.b, 46, &r.b);
    char id[msg_id_size];
    gen_msg_id(id);
    if (!send_it(chat, msg.b, id, "reaction")) {
        q_line("ERR", "react", tc("Nie udało się wysłać reakcji"));
        return;
    }
    eng_local_react(chat, target, own_pn, text);
}

void send_delete(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, 1);
    const char* target = cmd_arg(argc, argv, 2);
    record m(db_msg_get(chat, target));
    if (!m.m)
        return;
    if (std::strcmp(cmd_arg(argc, argv, 3), "all") == 0 && dm_i(m.m, dm_own)) {
        proto msg, p, key;
        msg_key(&key.b, chat, m.m);
        pb_msg(&p.b, 1, &key.b);
        pb_varint(&p.b, 2, 0);
        pb_msg(&msg.b, 12, &p.b);
        char id[msg_id_size];
        gen_msg_id(id);
        if (send_it(chat, msg.b, id, "text"))
            eng_local_revoke(chat, target);
        return;
    }
    dm_set(m.m, dm_kind, "hidden");
    db_msg_put(chat, m.m);
    q_line("DELMSG", chat, target);
}

void send_edit(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, 1);
    const char* target = cmd_arg(argc, argv, 2);
    pool_text text(message_text(cmd_arg(argc, argv, 3)));
    record m(text.p ? db_msg_get(chat, target) : nullptr);
    if (!m.m)
        return;
    // Only the user's own messages can be edited: the receivers would take
    // an edit of someone else's message as coming from its author.
    if (!dm_i(m.m, dm_own)) {
        zt_log("edycja %s: nie moja wiadomosc - pomijam", target);
        return;
    }
    proto msg, fut, pm, key, inner;
    msg_key(&key.b, chat, m.m);
    pb_msg(&pm.b, 1, &key.b);
    pb_varint(&pm.b, 2, 14);
    pb_str(&inner.b, 1, text.p);
    pb_msg(&pm.b, 14, &inner.b);
    pb_varint(&pm.b, 15, now_ms());
    proto wrapper;
    pb_msg(&wrapper.b, 12, &pm.b);
    pb_msg(&fut.b, 1, &wrapper.b);
    pb_msg(&msg.b, 58, &fut.b);
    char id[msg_id_size];
    gen_msg_id(id);
    if (send_it(chat, msg.b, id, "text"))
        eng_local_edit(chat, target, text.p);
}

int media_field(std::string_view kind)
{
    if (kind == "image")
        return 3;
    if (kind == "video")
        return 9;
    if (kind == "sticker")
        return 26;
    if (kind == "doc")
        return 7;
    if (kind == "audio" || kind == "ptt")
        return 8;
    return 0;
}

const char* media_type_of(int field, std::string_view kind)
{
    switch (field) {
    case 3: return "image";
    case 9: return "video";
    case 26: return "sticker";
    case 7: return "document";
    case 8: return kind == "ptt" ? "ptt" : "audio";
    default: return nullptr;
    }
}

std::string kv_read(const char* kind, const std::string& name)
{
    std::string buf(size_t(media_record_max), '\0');
    long n = kv_get(kind, name.c_str(), buf.data(), media_record_max);
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
}

void send_forward(int argc, const char* const* argv)
{
    const char* source = cmd_arg(argc, argv, 1);
    const char* src_id = cmd_arg(argc, argv, 2);
    const char* target = cmd_arg(argc, argv, 3);
    record m(db_msg_get(source, src_id));
    std::string kind = m.m ? dm(m.m, dm_kind) : "";
    int field = media_field(kind);
    proto ctx;
    pb_varint(&ctx.b, 21, 1);
    pb_bool(&ctx.b, 22, 1);
    char id[msg_id_size];
    gen_msg_id(id);
    std::string src_name = std::string(source) + "_" + src_id, dst_name = std::string(target) + "_" + id;
    if (!m.m || !target[0] || std::strstr(target, "@broadcast")) {
        q_line("ERR", "send", tc("Nie mogę przekazać tej wiadomości"));
        return;
    }
    std::string media = field ? kv_read("media", src_name) : "";
    proto msg;
    bool sent;
    if (field && media.size() >= 2 && uint8_t(media[0]) == field) {
        proto inner;
        pb_iter it;
        pb_field f;
        pb_reader(&it, media.data() + 1, int64_t(media.size() - 1));
        const unsigned char* at = it.cursor;
        while (pb_next(&it, &f) == 1) {
            if (f.number != 17)
                pb_raw(&inner.b, at, it.cursor - at);
            at = it.cursor;
        }
        pb_msg(&inner.b, 17, &ctx.b);
        pb_msg(&msg.b, field, &inner.b);
        if (inner.b.length < media_record_max) {
            std::string rec(1, char(field));
            rec.append(reinterpret_cast<const char*>(inner.b.data), size_t(inner.b.length));
            kv_put("media", dst_name.c_str(), rec.data(), long(rec.size()));
        }
        std::string thumb = kv_read("thumb", src_name);
        if (!thumb.empty())
            kv_put("thumb", dst_name.c_str(), thumb.data(), long(thumb.size()));
        record copy(dm_copy(m.m));
        if (copy.m) {
            dm_set(copy.m, dm_id, id);
            dm_seti(copy.m, dm_time, long(now_ts()));
            dm_set(copy.m, dm_own, "1");
            dm_set(copy.m, dm_from, own_pn);
            dm_set(copy.m, dm_status, "0");
            for (int slot : {dm_name, dm_qid, dm_qfrom, dm_qtext, dm_react, dm_edited, dm_addr})
                dm_set(copy.m, slot, nullptr);
            db_msg_put(target, copy.m);
            if (db_chat_rec* c = db_chat(target, 1)) {
                c->unread = 0;
                c->time = now_ts();
                db_chat_save();
                emit_msg(target, copy.m, 0);
                emit_chat(c);
            } else {
                emit_msg(target, copy.m, 0);
            }
            db_sent(id, target);
        }
        ws_store_sent(id, target, msg.b.data, msg.b.length);
        sent = ws_send_message(target, msg.b.data, msg.b.length, id, "media", media_type_of(field, kind)) == 1;
    } else if (dm(m.m, dm_text)[0]) {
        proto ext;
        pb_str(&ext.b, 1, dm(m.m, dm_text));
        pb_msg(&ext.b, 17, &ctx.b);
        pb_msg(&msg.b, 6, &ext.b);
        local_new(target, id, "text", dm(m.m, dm_text), nullptr, nullptr, 0);
        ws_store_sent(id, target, msg.b.data, msg.b.length);
        sent = ws_send_message(target, msg.b.data, msg.b.length, id, "text", nullptr) == 1;
    } else {
        q_line("ERR", "send",
               tc(field ? "Brak danych pliku - otwórz go raz i spróbuj ponownie" : "Tej wiadomości nie da się przekazać"));
        return;
    }
    if (!sent)
        set_status(target, id, -1);
    else
        q_line("INFO", "send", tc("Przekazano"));
}

} // namespace

void eng_cmd_send(int argc, const char* const* argv)
{
    if (argc < 1)
        return;
    std::string_view word = argv[0];
    if (argc >= 2 && std::strstr(cmd_arg(argc, argv, 1), "@broadcast") &&
        !(word == "DEL" && std::strcmp(cmd_arg(argc, argv, 3), "me") == 0)) {
        q_line("ERR", "send", tc("To są statusy znajomych - tu nie można pisać (odpowiedz w czacie z tą osobą)"));
        return;
    }
    if (word == "SEND")
        send_text(argc, argv);
    else if (word == "REACT")
        send_react(argc, argv);
    else if (word == "DEL")
        send_delete(argc, argv);
    else if (word == "EDIT")
        send_edit(argc, argv);
    else if (word == "FWD")
        send_forward(argc, argv);
}
