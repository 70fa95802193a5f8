/*
 * Brings the account's history into the local store, one chunk per notification. history_sync
 * takes the packed bytes from the notification or downloads them, history_inflate unpacks them,
 * and history_fill reads the resulting protobuf in three passes. The LID mappings go in first,
 * then the push names, then the conversations, because chat keys and sender names are looked up
 * through what the earlier passes stored. Within a conversation the chat record is updated before
 * its messages are stored one at a time.
 */
#include "engine/media/history_sync.h"

#include "engine/incoming.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/message_content.h"
#include "engine/message_status.h"
#include "engine/message_updates.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/inflate.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Shifts the status in field 4 down by one: 0 gives -1, 1 gives 0 and 4 gives 3. A message without
// the field gets 1, the same as a wire value of 2.
long mapped_status(const uint8_t* info, int64_t len)
{
    uint64_t v;
    if (!pb_varint_field(info, len, 4, &v))
        return 1;
    if (v == 0)
        return -1;
    return long(v) - 1;
}

// One message of a conversation; true when it was stored.
bool history_message(const std::string& chat, bool group, const std::string& chat_jid, const uint8_t* info,
                     int64_t len)
{
    const uint8_t *key, *msg;
    int64_t key_len, msg_len;
    // Field 1 is the message key and field 2 the content; both are needed, and so is an id within
    // the key. These checks come before dm_new, so their early returns have no record to free.
    if (!pb_len_field(info, len, 1, &key, &key_len) || !pb_len_field(info, len, 2, &msg, &msg_len))
        return false;
    std::string id = pb_text_field(key, key_len, 3, 63);
    if (id.empty())
        return false;
    dm_rec* m = dm_new();
    if (!m)
        return false;
    dm_set(m, dm_id, id.c_str());
    uint64_t t;
    // The limit is applied while the value is still unsigned, so a huge varint ends as dm_time_max
    // and not as a negative time.
    if (pb_varint_field(info, len, 3, &t))
        dm_seti(m, dm_time, long(std::min<uint64_t>(t, uint64_t(dm_time_max))));
    // The result of the next read is not checked: a key without field 2 relies on this 0 and
    // counts as received from someone else.
    uint64_t mine = 0;
    pb_varint_field(key, key_len, 2, &mine);
    if (!mine) {
        std::string participant = pb_text_field(key, key_len, 4, 79);
        if (participant.empty())
            participant = pb_text_field(info, len, 5, 79);
        // In a direct chat the sender is the chat's own JID as the conversation gave it. In a
        // group it is the participant, from the key or else from the message info, and may be
        // empty; hence the check on sender_key before a name is stored under it.
        std::string sender = group ? participant : chat_jid;
        std::string sender_key = chat_key_of(sender.c_str());
        dm_set(m, dm_own, "0");
        dm_set(m, dm_from, sender_key.c_str());
        dm_set(m, dm_addr, sender.c_str());
        std::string push = pb_text_field(info, len, 19, 199);
        if (!push.empty() && !sender_key.empty())
            db_name_set(sender_key.c_str(), push.c_str(), 1);
        // Comes after db_name_set, so that the lookup can already draw on the push name this
        // message brought.
        dm_set(m, dm_name, person_name(sender_key.c_str()).c_str());
    } else {
        dm_set(m, dm_own, "1");
        dm_set(m, dm_from, own_pn);
    }
    char status[24];
    std::snprintf(status, sizeof status, "%ld", mapped_status(info, len));
    dm_set(m, dm_status, status);
    int64_t inner_len = 0;
    const uint8_t* inner = unwrap(msg, msg_len, &inner_len, nullptr, 0);
    bool keep = false;
    const uint8_t* pm;
    int64_t pm_len;
    uint64_t type;
    // Field 12 with an explicit type 0 marks the message as deleted, and it is kept without
    // passing through parse_content. If the type is absent, this test fails and the content is
    // parsed like that of other messages.
    if (inner && pb_len_field(inner, inner_len, 12, &pm, &pm_len) && pb_varint_field(pm, pm_len, 2, &type) &&
        type == 0) {
        dm_set(m, dm_kind, "deleted");
        keep = true;
    } else if (inner) {
        keep = parse_content(chat.c_str(), inner, inner_len, m) == 1;
    }
    if (keep) {
        pb_iter it;
        pb_field f;
        pb_reader(&it, info, len);
        // Field 41 repeats, once per reaction, so the fields are walked one by one. The reactions
        // are put on the record before store_and_emit, so that they are stored together with the
        // message. One without text is skipped.
        while (pb_next(&it, &f) == 1) {
            if (f.number != 41 || f.wire != 2)
                continue;
            std::string text = pb_text_field(f.data, f.length, 2, 39);
            if (text.empty())
                continue;
            const uint8_t* rk;
            int64_t rk_len;
            uint64_t rmine = 0;
            std::string reactor;
            if (pb_len_field(f.data, f.length, 1, &rk, &rk_len)) {
                pb_varint_field(rk, rk_len, 2, &rmine);
                reactor = rmine ? own_pn : chat_key_of(pb_text_field(rk, rk_len, 4, 79).c_str());
            }
            // With no usable participant the reaction is credited to the chat key, which in a
            // direct chat stands for the other person.
            if (reactor.empty())
                reactor = chat;
            reaction_rec r{reactor.c_str(), text.c_str()};
            fn_react(m, &r);
        }
        store_and_emit(chat.c_str(), m, 0);
    }
    dm_free(m);
    return keep;
}

// Finds or creates the chat and then changes just the properties whose fields are present, so a
// sparse conversation leaves the rest of the record alone. `chats` counts conversations that got a
// record, `messages` those that history_message kept.
void conversation(const uint8_t* conv, int64_t len, int* chats, int* messages)
{
    std::string jid = pb_text_field(conv, len, 1, 79);
    if (jid.empty() || jid.find("@broadcast") != std::string::npos || jid.find("@newsletter") != std::string::npos)
        return;
    std::string phone = pb_text_field(conv, len, 39, 79);
    std::string naming = jid;
    // A LID chat that comes with a phone JID is filed under the phone's key, and the mapping is
    // stored for later lookups. `jid` itself keeps the LID and is what history_message receives as
    // the sender's address.
    if (!phone.empty() && jid.find("@lid") != std::string::npos) {
        db_lid_set(jid.c_str(), phone.c_str());
        naming = phone;
    }
    std::string chat = chat_key_of(naming.c_str());
    db_chat_rec* c = chat.empty() ? nullptr : db_chat(chat.c_str(), 1);
    if (!c)
        return;
    (*chats)++;
    std::string name = pb_text_field(conv, len, 13, 199);
    if (name.empty())
        name = pb_text_field(conv, len, 38, 199);
    // A name for which db_masked holds may fill an empty name or replace another such name, but
    // does not overwrite a full one.
    if (!name.empty() && !(db_masked(name.c_str()) && c->name && c->name[0] && !db_masked(c->name))) {
        // The copy is made before the old name is freed, so a failed allocation leaves the chat
        // with the name it had.
        if (char* copy = mem_strdup(name.c_str())) {
            mem_free(c->name);
            c->name = copy;
        }
        if (c->is_group)
            db_name_set(chat.c_str(), name.c_str(), 2);
    }
    uint64_t v;
    // The time only moves forward. A varint of 2^63 or more turns negative in the cast and fails
    // the comparison; a smaller but excessive one is cut to dm_time_max.
    if (pb_varint_field(conv, len, 12, &v) && int64_t(v) > c->time)
        c->time = int64_t(std::min<uint64_t>(v, uint64_t(dm_time_max)));
    if (pb_varint_field(conv, len, 6, &v))
        c->unread = int32_t(std::min<uint64_t>(v, 1000000));
    if (pb_varint_field(conv, len, 9, &v))
        c->timer = int64_t(std::min<uint64_t>(v, uint64_t(1) << 40));
    if (pb_varint_field(conv, len, 16, &v))
        c->archive = v != 0;
    if (pb_varint_field(conv, len, 24, &v))
        c->pin = v != 0;
    if (pb_varint_field(conv, len, 25, &v))
        c->mute = v != 0;
    bool group = is_group(chat.c_str());
    pb_iter it;
    pb_field f;
    pb_reader(&it, conv, len);
    while (pb_next(&it, &f) == 1) {
        if (f.number != 2 || f.wire != 2)
            continue;
        const uint8_t* info;
        int64_t info_len;
        if (pb_len_field(f.data, f.length, 1, &info, &info_len) &&
            history_message(chat, group, jid, info, info_len))
            (*messages)++;
    }
    db_chat_save();
}

} // namespace

// The first pass also counts the conversations, which gives the progress reports of the last pass
// their total.
void history_fill(const uint8_t* chunk, long len)
{
    int n = 0;
    pb_iter it;
    pb_field f;
    pb_reader(&it, chunk, len);
    while (pb_next(&it, &f) == 1) {
        if (f.wire != 2)
            continue;
        if (f.number == 2) {
            n++;
        } else if (f.number == 15) {
            std::string phone = pb_text_field(f.data, f.length, 1, 199), lid = pb_text_field(f.data, f.length, 2, 79);
            if (!phone.empty() && !lid.empty())
                db_lid_set(lid.c_str(), phone.c_str());
        }
    }
    // Push names are kept under the chat key, where every reader looks them
    // up (a LID under its phone JID): they are taken after the mappings.
    pb_reader(&it, chunk, len);
    while (pb_next(&it, &f) == 1) {
        if (f.number != 7 || f.wire != 2)
            continue;
        std::string jid = pb_text_field(f.data, f.length, 1, 79), name = pb_text_field(f.data, f.length, 2, 199);
        std::string k = chat_key_of(jid.c_str());
        if (!k.empty())
            db_name_set(k.c_str(), name.c_str(), 1);
    }
    int k = 0, chats = 0, messages = 0;
    pb_reader(&it, chunk, len);
    while (pb_next(&it, &f) == 1) {
        if (f.number != 2 || f.wire != 2)
            continue;
        k++;
        // Reports the first conversation, then every fourth after it, and the last: with n = 10
        // these are 1, 5, 9 and 10.
        if (k % 4 == 1 || k == n)
            zt_progress(2, k, n);
        conversation(f.data, f.length, &chats, &messages);
    }
    db_flush();
    zt_log("historia: %d czatow, %d wiadomosci", chats, messages);
    if (ui_ready)
        reply(reply_word::reload);
}

long history_inflate(const uint8_t* data, long length, uint8_t** out)
{
    *out = nullptr;
    // The first guess is six times the input plus 64 KiB, so 100000 bytes start with 665536.
    // Comparing against the divided limit keeps 6 * length from overflowing; inputs above 11173888
    // bytes start at the maximum.
    long cap = length > (history_chunk_max - 65536) / 6 ? history_chunk_max : 6 * length + 65536;
    for (;;) {
        uint8_t* buf = static_cast<uint8_t*>(mem_alloc(size_t(cap)));
        if (!buf)
            return -1;
        long n = inflate_zlib(data, length, buf, cap);
        if (n < 0) {
            mem_free(buf);
            return -1;
        }
        // A result that fills the buffer may have been cut off, so only one that leaves room is
        // accepted. Otherwise the buffer is dropped and the whole input is inflated again into one
        // twice as large, until the maximum has been tried.
        if (n < cap) {
            *out = buf;
            return n;
        }
        mem_free(buf);
        if (cap >= history_chunk_max)
            return -1;
        cap = std::min(cap * 2, history_chunk_max);
    }
}

void history_sync(const uint8_t* note, int64_t length, const char* id)
{
    uint64_t progress = 0;
    // -1 stands for a missing progress field. Values outside 0 to 100 start the display at 0, yet
    // anything above 99 still ends it below: 150 starts at 0 and finishes with 100.
    long p = pb_varint_field(note, length, 9, &progress) ? long(std::min<uint64_t>(progress, 1000)) : -1;
    long start = p >= 0 && p <= 100 ? p : 0;
    zt_progress(1, start, 100);
    const uint8_t *inline_data, *path, *key, *sha;
    int64_t inline_len = 0, path_len, key_len, sha_len;
    uint8_t* packed = nullptr;
    int64_t packed_len = -1;
    if (pb_len_field(note, length, 11, &inline_data, &inline_len) && inline_len > 0) {
        // Inline data is copied so that `packed` is a buffer owned here on both routes and one
        // mem_free serves them. If the allocation fails, packed_len stays -1 and the chunk counts
        // as not fetched.
        packed = static_cast<uint8_t*>(mem_alloc(size_t(inline_len)));
        if (packed) {
            std::memcpy(packed, inline_data, size_t(inline_len));
            packed_len = inline_len;
        }
    } else if (pb_len_field(note, length, 5, &path, &path_len) && pb_len_field(note, length, 3, &key, &key_len) &&
               pb_len_field(note, length, 4, &sha, &sha_len)) {
        std::string direct(reinterpret_cast<const char*>(path), size_t(std::min<int64_t>(path_len, 599)));
        // The null argument is the digest of the decrypted content: none is compared for history
        // files, while the MAC still is.
        packed_len = media_get(direct.c_str(), key, key_len, sha, sha_len, nullptr, "WhatsApp History Keys",
                               "md-msg-hist", &packed);
    }
    bool read = false;
    if (packed_len < 0 || !packed) {
        zt_log("historia: nie udalo sie pobrac");
    } else {
        uint8_t* chunk = nullptr;
        // The size is checked before it is narrowed to long.
        long n = packed_len <= history_chunk_max ? history_inflate(packed, long(packed_len), &chunk) : -1;
        if (n >= 0) {
            history_fill(chunk, n);
            read = true;
        }
        mem_free(chunk);
    }
    mem_free(packed);
    if (p > 99)
        zt_progress(1, 100, 0);
    else
        zt_progress(1, start, 100);
    // Only a chunk that was read is confirmed: the phone sends the others
    // again.
    if (read && id) {
        wn_arena a{};
        send_node(wn(&a, "receipt", "id", id, "type", "hist_sync", "to", own_pn));
        ar_free(&a);
    }
}
