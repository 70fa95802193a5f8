/*
 * Creates the id of an outgoing message and keeps what is needed to show it and to send it again.
 * local_new writes the message to the chat history and announces it, while ws_store_sent keeps its
 * protobuf under the same id for ws_read_sent to return when a retry is due. The account's own
 * JIDs, own_pn and own_lid, are shared state that is_me compares against.
 */
#include "engine/outgoing/sent_store.h"

#include "crypto/sha256.h"
#include "engine/chat_lines.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/service.h"
#include "net/random.h"
#include "wire/jid.h"

#include <cstring>
#include <vector>

// Read by local_new, which stores it in the width field of the new record; zero leaves that field
// unset.
int64_t ln_secs = 0;

namespace {

// The largest sent record read back.
constexpr long sent_read_max = 65536;

} // namespace

// Hashes the time as 8 big-endian bytes, the own user with the legacy server, and 16 random bytes,
// so ids made in the same second still differ. The first 9 digest bytes become 18 uppercase hex
// digits after the 4-character prefix, so the buffer must hold 23 bytes with the terminator.
void gen_msg_id(char* buffer)
{
    std::vector<uint8_t> in;
    uint64_t now = uint64_t(now_ts());
    for (int i = 7; i >= 0; i--)
        in.push_back(uint8_t(now >> (8 * i)));
    const char* at = std::strchr(own_pn, '@');
    size_t user = at ? size_t(at - own_pn) : std::strlen(own_pn);
    in.insert(in.end(), own_pn, own_pn + user);
    in.push_back('@');
    in.insert(in.end(), svc_legacy_user_server, svc_legacy_user_server + std::strlen(svc_legacy_user_server));
    uint8_t fresh[16];
    zt_random(fresh, sizeof fresh);
    in.insert(in.end(), fresh, fresh + sizeof fresh);
    uint8_t digest[32];
    sha256(in.data(), in.size(), digest);
    char hex[19];
    hex_enc(digest, 9, hex);
    std::memcpy(buffer, "3EB0", 4);
    for (int i = 0; i < 18; i++)
        buffer[4 + i] = char(hex[i] >= 'a' && hex[i] <= 'f' ? hex[i] - 'a' + 'A' : hex[i]);
    buffer[22] = 0;
}

int local_new(const char* chat, const char* id, const char* kind, const char* text, const dm_rec* quoted,
              const char* extra, int64_t file_length)
{
    dm_rec* m = dm_new();
    if (!m)
        return 0;
    int64_t now = now_ts();
    dm_set(m, dm_id, id);
    dm_seti(m, dm_time, long(now));
    dm_set(m, dm_own, "1");
    dm_set(m, dm_from, own_pn);
    dm_set(m, dm_kind, kind);
    dm_set(m, dm_status, "0");
    dm_set(m, dm_text, text);
    if (quoted) {
        dm_set(m, dm_qid, dm(quoted, dm_id));
        // A quoted message of the user's own is stored with an empty sender name.
        dm_set(m, dm_qfrom, dm_i(quoted, dm_own) ? "" : dm(quoted, dm_name));
        const char* qt = dm(quoted, dm_text);
        // A quote without text, such as a bare picture, shows its kind instead.
        dm_set(m, dm_qtext, qt[0] ? qt : dm(quoted, dm_kind));
    }
    dm_set(m, dm_extra, extra);
    if (file_length)
        dm_seti(m, dm_flen, long(file_length));
    if (ln_secs)
        dm_seti(m, dm_width, long(ln_secs));
    db_msg_put(chat, m);
    if (db_chat_rec* c = db_chat(chat, 1)) {
        c->unread = 0;
        c->time = now;
        db_chat_save();
        emit_msg(chat, m, 0);
        emit_chat(c);
    } else {
        emit_msg(chat, m, 0);
    }
    // Freed only after the emit calls, which still read the record.
    dm_free(m);
    db_sent(id, chat);
    return 1;
}

void msg_key(pb_buf* b, const char* chat, const dm_rec* m)
{
    pb_str(b, 1, chat);
    bool mine = dm_i(m, dm_own) != 0;
    pb_bool(b, 2, mine);
    pb_str(b, 3, dm(m, dm_id));
    // The participant is added only for someone else's group message with a known address, since
    // the chat JID alone does not tell which member wrote it.
    if (is_group(chat) && !mine && dm(m, dm_addr)[0]) {
        char participant[80];
        jid_user(dm(m, dm_addr), participant, sizeof participant);
        pb_str(b, 4, participant);
    }
}

// The record is one length byte, the chat JID, then the protobuf: a 20-character chat and 100
// bytes of message make 121 bytes. The JID length must therefore fit in one byte, and empty
// messages are not stored.
void ws_store_sent(const char* id, const char* chat, const void* protobuf, int64_t length)
{
    size_t l = std::strlen(chat);
    if (l >= sent_jid_max || length < 1) {
        zt_log("kopia wyslanej %s: nie zapisuje (czat %zu B)", id, l);
        return;
    }
    std::vector<uint8_t> rec(1 + l + size_t(length));
    rec[0] = uint8_t(l);
    std::memcpy(rec.data() + 1, chat, l);
    std::memcpy(rec.data() + 1 + l, protobuf, size_t(length));
    kv_put("sent", id, rec.data(), long(rec.size()));
}

bool ws_read_sent(const char* id, std::string* chat, std::string* protobuf)
{
    std::vector<char> buf(sent_read_max);
    long n = kv_get("sent", id, buf.data(), sent_read_max);
    if (n < 2)
        return false;
    size_t l = uint8_t(buf[0]);
    // At least one protobuf byte must follow the JID, so a 20-character chat needs a record of 22
    // bytes or more. On false, both outputs are left unchanged.
    if (l >= sent_jid_max || size_t(n) < l + 2)
        return false;
    chat->assign(buf.data() + 1, l);
    protobuf->assign(buf.data() + 1 + l, size_t(n) - 1 - l);
    return true;
}

// Cuts the text in place, so the array points into it and is valid only as long as the text is.
// Empty lines are skipped and do not count towards the maximum: "a", a blank line and "b" give 2.
// Once the maximum is reached, the rest stays unsplit.
int split_lines(char* text, char** array, int maximum)
{
    if (!text || !*text)
        return 0;
    int n = 0;
    char* p = text;
    while (*p && n < maximum) {
        char* start = p;
        while (*p && *p != '\n')
            p++;
        bool more = *p == '\n';
        if (more)
            *p++ = 0;
        if (*start)
            array[n++] = start;
        if (!more)
            break;
    }
    return n;
}

int is_me(const char* jid)
{
    char b[80];
    jid_user(jid ? jid : "", b, sizeof b);
    // The check for an unset own_pn keeps an empty JID from matching an account that is not known
    // yet.
    if (own_pn[0] && std::strcmp(b, own_pn) == 0)
        return 1;
    if (own_lid[0] && std::strcmp(b, own_lid) == 0)
        return 1;
    // A LID that differs from own_lid, or arrives while own_lid is unset, can still be recognised
    // through its stored phone number.
    if (std::strstr(b, "@lid"))
        if (const char* pn = db_pn_for(b); pn && own_pn[0] && std::strcmp(pn, own_pn) == 0)
            return 1;
    return 0;
}
