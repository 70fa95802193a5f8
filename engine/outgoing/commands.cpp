// The GUI's sending commands. Sections, in order (search for the name):
//   message_text        helpers: texts, time, send_it
//   send_text           SEND, REACT, DEL, EDIT
//   media_field         media kinds and records; FWD (send_forward)
//   mime_of             PTT (send_voice) and PUT (send_file)
//   eng_cmd_send        the dispatcher of these commands
#include "engine/outgoing/commands.h"

#include "engine/chars.h"
#include "engine/chat_lines.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_conn.h"
#include "engine/message_status.h"
#include "engine/media/upload.h"
#include "engine/message_updates.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/sent_store.h"
#include "engine/pictures/exif_orientation.h"
#include "engine/pictures/picture_ops.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "foundation/encode.h"
#include "media/picture/jpeg_decode.h"
#include "media/picture/jpeg_encode.h"
#include "media/picture/photo.h"
#include "media/picture/photo_scale.h"
#include "wire/jid.h"

#include <cstring>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns one GUI command into a Message protobuf and sends it. eng_cmd_send picks the handler; new
// messages (text, voice, file, forward) get a fresh id, are stored and shown locally, handed to
// ws_store_sent and then sent, and a failed send sets the stored message's status to -1.
// Reactions, edits and revocations for everyone run the other way round: they are sent first and
// applied to the local copy after success. The voice and file handlers take their bytes from the
// shared put_data and put_len, which must be set before the call.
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
    // Copying is ruled out in these owners because two objects holding the same pointer would free
    // the block twice.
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
// Each nesting level of a message gets its own buffer. A nested protobuf message is preceded by
// its length, so a child has to be complete before pb_msg puts it into its parent.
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
    // The converted text is freed on return, so the caller owns just the block that emojify
    // returned.
    pool_text utf8(from_client(in));
    return utf8.p ? emojify(utf8.p) : nullptr;
}

uint64_t now_ms()
{
    // Widened before multiplying, because 1700000000 seconds times 1000 does not fit in 32 bits.
    // The result moves in steps of whole seconds.
    return uint64_t(now_ts()) * 1000;
}

// Sends with the LID attempt first; true when sent.
bool send_it(const char* chat, const pb_buf& b, const char* id, const char* type, const char* media = nullptr)
{
    int r = send_impl(chat, b.data, b.length, id, type, media, 1);
    // -2 means the LID attempt could encrypt for no recipient device and put nothing on the wire,
    // so the same id can be used again by phone number. Other failures are not retried.
    if (r == -2)
        r = send_impl(chat, b.data, b.length, id, type, media, 0);
    return r > 0;
}

void send_text(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, send_args::chat);
    // A conversion failure ends the command here, before anything is stored or shown.
    pool_text text(message_text(cmd_arg(argc, argv, send_args::text)));
    if (!text.p)
        return;
    db_chat_rec* c = db_chat(chat, 0);
    int64_t timer = c ? c->timer : 0;
    const char* qid = cmd_arg(argc, argv, send_args::quoted);
    // A quoted id that is not in the store leaves this null, and the text then goes out as an
    // ordinary message without a quote.
    record quoted(qid[0] ? db_msg_get(chat, qid) : nullptr);
    char id[msg_id_size];
    gen_msg_id(id);
    proto msg;
    // A quote or a chat timer needs a context (field 17), which the bare string in field 1 cannot
    // hold. The text therefore moves into the message in field 6, with the context beside it.
    if (quoted.m) {
        proto ext, ctx, q;
        pb_str(&ext.b, 1, text.p);
        pb_str(&ctx.b, 1, dm(quoted.m, dm_id));
        char who[80];
        // The context names the author of the quoted message: the user's own number, else the
        // stored sender address, else the chat itself when no address was stored with the message.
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
    // Stored and shown before the send, so that a failure below has a message on which to set
    // status -1.
    local_new(chat, id, "text", text.p, quoted.m, nullptr, 0);
    ws_store_sent(id, chat, msg.b.data, msg.b.length);
    if (!send_it(chat, msg.b, id, "text"))
        set_status(chat, id, -1);
}

void send_react(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, react_args::chat);
    const char* target = cmd_arg(argc, argv, react_args::target);
    const char* word = cmd_arg(argc, argv, react_args::reaction);
    // A word that is not in the table leaves this empty, and an empty text removes the reaction.
    const char* text = "";
    for (const auto& c : codes)
        if (std::strcmp(word, c.word) == 0)
            text = c.text;
    // The stored message is needed to build the key that tells receivers which message is meant,
    // so a reaction to an unknown id is dropped.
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
    // The reaction is applied locally after a successful send. On failure the user gets an error
    // and the local copy still shows the earlier state.
    if (!send_it(chat, msg.b, id, "reaction")) {
        reply(reply_word::err, "react", tc(pl_of(eng_text::react_failed)));
        return;
    }
    eng_local_react(chat, target, own_pn, text);
}

void send_delete(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, del_args::chat);
    const char* target = cmd_arg(argc, argv, del_args::target);
    record m(db_msg_get(chat, target));
    if (!m.m)
        return;
    // Revoking for everyone needs both the "all" scope and a message of the user's own. Someone
    // else's message with scope "all" falls through to the local hiding below.
    if (std::strcmp(cmd_arg(argc, argv, del_args::scope), "all") == 0 && dm_i(m.m, dm_own)) {
        proto msg, p, key;
        msg_key(&key.b, chat, m.m);
        pb_msg(&p.b, 1, &key.b);
        pb_varint(&p.b, 2, 0);
        pb_msg(&msg.b, 12, &p.b);
        char id[msg_id_size];
        gen_msg_id(id);
        // The local copy is revoked after the send succeeded; otherwise it stays readable, as it
        // still is for the receivers.
        if (send_it(chat, msg.b, id, "text"))
            eng_local_revoke(chat, target);
        return;
    }
    // Deleting for the user alone sends nothing. The record is stored again under the same id with
    // the kind "hidden" instead of being erased.
    dm_set(m.m, dm_kind, "hidden");
    db_msg_put(chat, m.m);
    reply(reply_word::delmsg, chat, target);
}

void send_edit(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, edit_args::chat);
    const char* target = cmd_arg(argc, argv, edit_args::target);
    pool_text text(message_text(cmd_arg(argc, argv, edit_args::text)));
    // Skipping the lookup when the text failed lets the single test below cover both a bad text
    // and an unknown message.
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
    // Built from the inside out: the key, the new text and the time go into pm, which is wrapped
    // as field 12, then field 1, then field 58. The key names the message being edited, while the
    // id generated below belongs to the edit itself.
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

// Gives the Message field that carries a stored kind, or 0 for kinds without media. The same
// number is the first byte of a "media" record, so it must agree with what media_record writes.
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

// Field 8 serves both voice messages and other audio, so the field alone does not settle the type
// and the kind is consulted as well.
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
    // Reads into a buffer of the largest record size and cuts it to what was read. A missing or
    // unreadable record comes back as an empty string.
    std::string buf(size_t(media_record_max), '\0');
    long n = kv_get(kind, name.c_str(), buf.data(), media_record_max);
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
}

// Forwards without a new upload: the stored media description is sent again under a new id with a
// new context, and the local media and thumbnail records are copied to the new name.
void send_forward(int argc, const char* const* argv)
{
    const char* source = cmd_arg(argc, argv, fwd_args::source);
    const char* src_id = cmd_arg(argc, argv, fwd_args::id);
    const char* target = cmd_arg(argc, argv, fwd_args::target);
    record m(db_msg_get(source, src_id));
    std::string kind = m.m ? dm(m.m, dm_kind) : "";
    int field = media_field(kind);
    proto ctx;
    pb_varint(&ctx.b, 21, 1);
    pb_bool(&ctx.b, 22, 1);
    char id[msg_id_size];
    gen_msg_id(id);
    std::string src_name = media_record_name(source, src_id), dst_name = media_record_name(target, id);
    // The dispatcher checks the source chat alone, so the target is tested here. The test for a
    // missing message must also come before the branches below, which read its text.
    if (!m.m || !target[0] || std::strstr(target, "@broadcast")) {
        reply(reply_word::err, "send", tc(pl_of(eng_text::cannot_forward)));
        return;
    }
    std::string media = field ? kv_read("media", src_name) : "";
    proto msg;
    bool sent;
    // A record is one byte with the field number followed by the media message. Fewer than two
    // bytes hold no content, and a number that differs from the message's kind means the record
    // does not describe it.
    if (field && media.size() >= 2 && uint8_t(media[0]) == field) {
        proto inner;
        pb_iter it;
        pb_field f;
        pb_reader(&it, media.data() + 1, int64_t(media.size() - 1));
        // Marks where the next field starts, so that a field can be copied byte for byte, tag
        // included, once pb_next has moved past it. Field 17, the original's context, is left out
        // and replaced by the one built above.
        const unsigned char* at = it.cursor;
        while (pb_next(&it, &f) == 1) {
            if (f.number != 17)
                pb_raw(&inner.b, at, it.cursor - at);
            at = it.cursor;
        }
        pb_msg(&inner.b, 17, &ctx.b);
        pb_msg(&msg.b, field, &inner.b);
        // Leaves room for the leading field byte: 131071 bytes of content plus 1 make 131072, the
        // most kv_read can return.
        if (inner.b.length < media_record_max) {
            std::string rec(1, char(field));
            rec.append(reinterpret_cast<const char*>(inner.b.data), size_t(inner.b.length));
            kv_put("media", dst_name.c_str(), rec.data(), long(rec.size()));
        }
        std::string thumb = kv_read("thumb", src_name);
        if (!thumb.empty())
            kv_put("thumb", dst_name.c_str(), thumb.data(), long(thumb.size()));
        // The target chat gets a copy of the source message with a new id, time and owner. The
        // slots set to null below belong to the original, such as its quote, reaction and edit
        // mark.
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
        reply(reply_word::err, "send",
               tc(pl_of(field ? eng_text::file_data_missing : eng_text::not_forwardable)));
        return;
    }
    if (!sent)
        set_status(target, id, -1);
    else
        reply(reply_word::info, "send", tc(pl_of(eng_text::forwarded)));
}

// Unlike pool_text, these two owners start empty and are filled later, so that a picture step that
// is skipped or fails leaves a null pointer to test.
struct pixels {
    photo_rgb p = nullptr;
    ~pixels() { mem_free(p); }
};
struct pool_bytes {
    uint8_t* p = nullptr;
    ~pool_bytes() { mem_free(p); }
};

// 3 MiB. A JPEG within this size and within picture_keep_side on both sides is sent as it is,
// without losing quality to a second encoding.
constexpr int64_t picture_keep_bytes = 3145728;
constexpr int32_t picture_keep_side = 2560;
constexpr int32_t picture_side = 1280;
// Equal to 576 x 576. It limits the decoded picture from which the thumbnail is made when the
// original file is kept.
constexpr int64_t thumb_pixels = 331776;
constexpr int64_t photo_budget = 6000000;
// A larger thumbnail is left out of the message but still stored in the local "thumb" record.
constexpr int64_t thumb_field_max = 5999;

// The file's first bytes win over its name, so a JPEG called notes.txt is image/jpeg. Endings are
// compared with case: .PDF has its own row, while .ZIP matches none and gives the general binary
// type.
const char* mime_of(const char* name, const uint8_t* data, int64_t len)
{
    if (len >= 4 && data[0] == 0xFF && data[1] == 0xD8)
        return "image/jpeg";
    if (len >= 9 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return "image/png";
    if (len >= 7 && std::memcmp(data, "GIF8", 4) == 0)
        return "image/gif";
    const char* dot = std::strrchr(name, '.');
    static constexpr struct {
        const char* ext;
        const char* mime;
    } table[] = {
        {".pdf", "application/pdf"}, {".PDF", "application/pdf"}, {".txt", "text/plain"},
        {".guide", "text/plain"},    {".readme", "text/plain"},   {".zip", "application/zip"},
        {".lha", "application/x-lha"}, {".lzh", "application/x-lha"}, {".mp3", "audio/mpeg"},
    };
    if (dot)
        for (const auto& row : table)
            if (std::strcmp(dot, row.ext) == 0)
                return row.mime;
    return "application/octet-stream";
}

void put_kv(const char* kind, const std::string& name, const void* data, int64_t len)
{
    kv_put(kind, name.c_str(), data, long(len));
}

// The layout that send_forward reads back: one byte with the Message field number, then the
// encoded media message.
std::string media_record(int field, const pb_buf& b)
{
    std::string rec(1, char(field));
    rec.append(reinterpret_cast<const char*>(b.data), size_t(b.length));
    return rec;
}

void send_voice(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, ptt_args::chat);
    if (!put_data || put_len < 1)
        return;
    uint8_t wave[64];
    const char* hex = cmd_arg(argc, argv, ptt_args::waveform);
    // 128 hex digits decode to 64 bytes. With any other length wave_len stays -1 and the waveform
    // field is omitted, but the recording is still sent.
    int wave_len = std::strlen(hex) == 128 ? hex_dec(hex, wave, sizeof wave) : -1;
    long seconds = std::strtol(cmd_arg(argc, argv, ptt_args::seconds), nullptr, 10);
    // Cleared before the upload, so that a refusal left from an earlier file does not suppress the
    // error message for this one.
    mc_refused = 0;
    char id[msg_id_size];
    gen_msg_id(id);
    reply(reply_word::info, "send", tc(pl_of(eng_text::voice_sending)));
    proto audio, msg;
    if (!upload(put_data, put_len, "WhatsApp Audio Keys", "audio", &audio.b, {3, 4, 7, 8, 9},
                "audio/ogg; codecs=opus")) {
        if (!mc_refused)
            reply(reply_word::err, "send", tc(pl_of(eng_text::voice_send_failed)));
        return;
    }
    // A duration that is zero, negative or not a number is sent as 1 second.
    pb_varint(&audio.b, 5, uint64_t(seconds > 0 ? seconds : 1));
    pb_varint(&audio.b, 6, 1);
    if (wave_len == 64)
        pb_bytes(&audio.b, 19, wave, 64);
    pb_msg(&msg.b, 8, &audio.b);
    std::string name = media_record_name(chat, id);
    std::string rec = media_record(8, audio.b);
    put_kv("media", name, rec.data(), int64_t(rec.size()));
    put_kv("snd", name, put_data, put_len);
    // Set just around local_new and cleared at once, so that the next message does not inherit
    // this recording's length.
    ln_secs = seconds;
    local_new(chat, id, "ptt", nullptr, nullptr, nullptr, put_len);
    ln_secs = 0;
    ws_store_sent(id, chat, msg.b.data, msg.b.length);
    if (!send_it(chat, msg.b, id, "media", "ptt"))
        set_status(chat, id, -1);
    else
        reply(reply_word::info, "send", tc(pl_of(eng_text::voice_sent)));
}

void send_file(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, put_args::chat);
    if (!put_data || put_len < 1)
        return;
    pool_text name(from_client(cmd_arg(argc, argv, put_args::name)));
    pool_text caption(message_text(cmd_arg(argc, argv, put_args::caption)));
    if (!name.p || !caption.p)
        return;
    // Starts as the original bytes and is switched to the new JPEG after encoding succeeded; a
    // failure on the way leaves the original to be sent as a document.
    const uint8_t* file = put_data;
    int64_t file_len = put_len;
    const char* mime = mime_of(name.p, file, file_len);
    mc_refused = 0;
    char id[msg_id_size];
    gen_msg_id(id);
    // A file is treated as a picture when the GUI asks for it or when its content is JPEG,
    // whatever its name says.
    bool picture = std::strcmp(cmd_arg(argc, argv, put_args::photo), "photo") == 0 || std::strcmp(mime, "image/jpeg") == 0;
    pool_bytes jpeg, thumb;
    int64_t jpeg_len = 0, thumb_len = 0;
    int32_t width = 0, height = 0;
    if (picture) {
        reply(reply_word::info, "send", tc(pl_of(eng_text::photo_preparing)));
        int32_t w = 0, h = 0;
        if (jpeg_size(file, file_len, &w, &h) && w <= picture_keep_side && h <= picture_keep_side &&
            file_len <= picture_keep_bytes) {
            width = w;
            height = h;
            int32_t tw = 0, th = 0;
            pixels small;
            small.p = jpeg_decode_max(file, file_len, &tw, &th, thumb_pixels);
            // The file goes with its Exif orientation, which the receivers
            // apply; its thumbnail and size are given upright.
            const int turn = exif_orientation(file, file_len);
            if (small.p)
                small.p = orient_picture(small.p, &tw, &th, turn);
            if (small.p)
                thumb.p = make_thumb(small.p, tw, th, &thumb_len);
            // Exif orientations 5 to 8 include a quarter turn, so the sides trade places: a 2000 x
            // 1500 file with orientation 6 is announced as 1500 x 2000.
            if (turn >= 5)
                std::swap(width, height);
        } else {
            // Decoded upright (the new file has no Exif block) and no larger
            // than the size it is made.
            pixels full;
            full.p = photo_decode_to_send(file, file_len, &w, &h, picture_side, photo_budget);
            if (!full.p) {
                zt_log("zdjecie: nieznany format albo za duze - wysylam jako dokument");
                picture = false;
            } else {
                int32_t nw = w, nh = h;
                if (w > picture_side || h > picture_side) {
                    // The longer side becomes 1280 and the other keeps the proportion: 2000 x 1500
                    // gives 1280 and 1500 * 1280 / 2000 = 960. The lower limit of 1 keeps a very
                    // narrow strip from rounding to zero pixels.
                    if (w < h || (h > picture_side && w <= picture_side)) {
                        nw = std::max<int32_t>(1, int32_t(int64_t(w) * picture_side / h));
                        nh = picture_side;
                    } else {
                        nw = picture_side;
                        nh = std::max<int32_t>(1, int32_t(int64_t(h) * picture_side / w));
                    }
                }
                pixels scaled;
                const uint8_t* src = full.p;
                if (nw != w || nh != h) {
                    scaled.p = photo_scale(full.p, w, h, nw, nh);
                    src = scaled.p;
                }
                if (src)
                    jpeg.p = jpeg_encode(src, nw, nh, 82, &jpeg_len);
                if (!src || !jpeg.p) {
                    // A failed scaling or encoding has the same result as an undecodable photo:
                    // the original goes out as a document.
                    picture = false;
                } else {
                    thumb.p = make_thumb(src, nw, nh, &thumb_len);
                    width = nw;
                    height = nh;
                    zt_log("zdjecie: %dx%d, JPEG %ld B (oryginal %ld B)", nw, nh, long(jpeg_len), long(file_len));
                    file = jpeg.p;
                    file_len = jpeg_len;
                }
            }
        }
    }
    reply(reply_word::info, "send", tc(pl_of(eng_text::file_sending)));
    proto media, msg;
    // The number lists differ because the same details sit in different fields of an image and a
    // document. They do not overlap the fields added below. The document branch takes put_data,
    // the untouched original.
    bool ok = picture ? upload(file, file_len, "WhatsApp Image Keys", "image", &media.b, {4, 5, 8, 9, 11}, "image/jpeg")
                      : upload(put_data, put_len, "WhatsApp Document Keys", "document", &media.b, {4, 5, 7, 9, 10}, mime);
    if (!ok) {
        if (!mc_refused)
            reply(reply_word::err, "send", tc(pl_of(eng_text::file_send_failed)));
        return;
    }
    std::string rec_name = media_record_name(chat, id);
    if (picture) {
        if (caption.p[0])
            pb_str(&media.b, 3, caption.p);
        if (height > 0 && width > 0) {
            pb_varint(&media.b, 6, uint64_t(height));
            pb_varint(&media.b, 7, uint64_t(width));
        }
        if (thumb.p && thumb_len >= 1 && thumb_len <= thumb_field_max)
            pb_bytes(&media.b, 16, thumb.p, thumb_len);
        pb_msg(&msg.b, 3, &media.b);
        // Keeps the picture bytes that were sent, which after scaling are the new JPEG and not the
        // user's file.
        put_kv("full", rec_name, file, file_len);
        if (thumb.p && thumb_len > 0)
            put_kv("thumb", rec_name, thumb.p, thumb_len);
        std::string rec = media_record(3, media.b);
        put_kv("media", rec_name, rec.data(), int64_t(rec.size()));
        local_new(chat, id, "image", caption.p, nullptr, nullptr, file_len);
    } else {
        pb_str(&media.b, 3, name.p);
        pb_str(&media.b, 8, name.p);
        if (caption.p[0])
            pb_str(&media.b, 20, caption.p);
        pb_msg(&msg.b, 7, &media.b);
        std::string rec = media_record(7, media.b);
        put_kv("media", rec_name, rec.data(), int64_t(rec.size()));
        local_new(chat, id, "doc", caption.p, nullptr, name.p, put_len);
    }
    ws_store_sent(id, chat, msg.b.data, msg.b.length);
    if (!send_it(chat, msg.b, id, "media", picture ? "image" : "document"))
        set_status(chat, id, -1);
    else
        reply(reply_word::info, "send", tc(pl_of(picture ? eng_text::photo_sent : eng_text::file_sent)));
}

} // namespace

// Entry point for the sending commands. An empty command, an unknown word or one that belongs to
// another module is ignored without a reply.
void eng_cmd_send(int argc, const char* const* argv)
{
    if (argc < 1 || !argv[0])
        return;
    std::optional<cmd_word> word = cmd_of(argv[0]);
    if (!word)
        return;
    // The chat is the first argument of every sending command (FWD's source).
    static_assert(send_args::chat == 1 && fwd_args::source == 1 && del_args::chat == 1);
    // Broadcast chats can be read but not written to. Deleting with scope "me" is let through
    // because it changes the local copy and sends nothing.
    if (argc >= 2 && std::strstr(cmd_arg(argc, argv, send_args::chat), "@broadcast") &&
        !(*word == cmd_word::del && std::strcmp(cmd_arg(argc, argv, del_args::scope), "me") == 0)) {
        reply(reply_word::err, "send", tc(pl_of(eng_text::status_read_only)));
        return;
    }
    switch (*word) {
    case cmd_word::send: send_text(argc, argv); break;
    case cmd_word::react: send_react(argc, argv); break;
    case cmd_word::del: send_delete(argc, argv); break;
    case cmd_word::edit: send_edit(argc, argv); break;
    case cmd_word::fwd: send_forward(argc, argv); break;
    case cmd_word::put: send_file(argc, argv); break;
    case cmd_word::ptt: send_voice(argc, argv); break;
    default: break;   // not a command that sends
    }
}
