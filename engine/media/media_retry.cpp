/*
 * Asks for a stored message's media to be uploaded again and takes in the answer. media_retry_send
 * seals a small protobuf holding the message id and sends it in a receipt; media_retry_notify
 * opens the reply, files the new path under "mpath" and queues a reply line for the GUI. Both
 * directions get their key from mr_gcm, which derives it from the "media" record, so that record
 * must exist before either can work. The message id is the additional authenticated data each way,
 * which ties a sealed body to one message.
 */
#include "engine/media/media_retry.h"

#include "crypto/ct.h"
#include "crypto/hkdf.h"
#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/reply_writer.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "engine/store_messages.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/protobuf.h"
#include "net/random.h"
#include "wire/node.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long media_record_read = 8192;
constexpr char retry_info[] = "WhatsApp Media Retry Notification";

// The field of the media key in the media protobuf, by the record's first
// byte (the Message field of the media).
int key_field(int media)
{
    switch (media) {
    case 3: return 8;           // image
    case 9: return 6;           // video
    case 7: case 8: return 7;   // document, audio
    default: return 4;          // sticker and the rest
    }
}

// The bytes of a node's child, or NULL.
const wn_node* bytes_child(const wn_node* n, const char* tag)
{
    const wn_node* c = wn_child(n, tag);
    return c && c->content_kind == WN_BYTES ? c : nullptr;
}

} // namespace

// Runs HKDF-SHA256 without a salt over the message's media key; the info string goes in without
// its terminating NUL. The derived key and the record buffer are wiped once the context is set up.
int mr_gcm(const char* name, gcm_ctx* ctx)
{
    std::vector<uint8_t> rec(static_cast<size_t>(media_record_read));
    long n = kv_get("media", name, rec.data(), media_record_read);
    if (n < 2)
        return 0;
    pb_field key{};
    // The record is one byte of Message field number followed by the media protobuf, as
    // media_extras writes it, so the search starts at byte 1. A sticker's record begins with 26,
    // and its key is looked up in field 4.
    if (pb_find(rec.data() + 1, n - 1, key_field(rec[0]), &key) != 1 || key.wire != 2 || key.length != 32)
        return 0;
    uint8_t k[32];
    if (!hkdf_sha256(key.data, 32, nullptr, 0, retry_info, sizeof retry_info - 1, k, sizeof k))
        return 0;
    gcm_init(ctx, k);
    wipe(k, sizeof k);
    wipe(rec.data(), rec.size());
    return 1;
}

std::string retry_path(const char* name)
{
    char path[600];
    long n = kv_get("mpath", name, path, sizeof path - 1);
    if (n <= 0)
        return "";
    // The length comes from the store, so the value needs no terminating NUL.
    return std::string(path, size_t(n));
}

void media_retry_send(const char* chat, const char* id)
{
    std::string name = media_record_name(chat, id);
    gcm_ctx ctx;
    if (kv_size("mretry", name.c_str()) >= 0 || !eng_online() || !mr_gcm(name.c_str(), &ctx))
        return;
    // The marker is written before the request is built, so a second call stops at the check
    // above. A call made offline or without a usable key returns earlier and leaves no marker, so
    // it can be repeated later.
    kv_put("mretry", name.c_str(), "1", 1);
    pb_buf req{};
    pb_init(&req);
    pb_str(&req, 1, id);
    uint8_t iv[12];
    zt_random(iv, sizeof iv);
    // The 16 extra bytes hold the GCM tag: a 20-character id encodes to 22 bytes and seals to 38.
    std::vector<uint8_t> sealed(size_t(req.length) + 16);
    gcm_seal(&ctx, iv, req.data, uint64_t(req.length), reinterpret_cast<const uint8_t*>(id), std::strlen(id),
             sealed.data());
    pb_free(&req);
    dm_rec* m = db_msg_get(chat, id);
    const bool own = m && dm_i(m, dm_own) == 1;
    wn_arena a{};
    wn_node* r = wn(&a, "receipt", "id", id, "to", own_pn, "type", "server-error");
    wn_node* enc = wn_add(&a, r, wn(&a, "encrypt"));
    wn_add(&a, enc, bytes_node(&a, "enc_p", sealed.data(), int64_t(sealed.size())));
    wn_add(&a, enc, bytes_node(&a, "enc_iv", iv, sizeof iv));
    wn_node* rmr = wn_add(&a, r, wn(&a, "rmr", "jid", chat, "from_me", own ? "true" : "false"));
    // Only another person's message in a group names its sender here; in other cases the chat and
    // from_me are enough.
    if (is_group(chat) && !own && m && *dm(m, dm_from))
        wn_set(&a, rmr, "participant", dm(m, dm_from));
    send_node(r);
    zt_log("media retry: prosba o %s", name.c_str());
    ar_free(&a);
    dm_free(m);
}

void media_retry_notify(const wn_node* node)
{
    const char* id = wn_attr(node, "id");
    const wn_node* rmr = wn_child(node, "rmr");
    const char* chat = wn_attr(rmr, "jid");
    if (!id || !rmr || !chat)
        return;
    const wn_node* enc = wn_child(node, "encrypt");
    if (!enc) {
        zt_log("media retry %s: telefon nie ma pliku", id);
        return;
    }
    std::string name = media_record_name(chat, id);
    const wn_node* p = bytes_child(enc, "enc_p");
    const wn_node* iv = bytes_child(enc, "enc_iv");
    gcm_ctx ctx;
    // At 16 bytes or fewer there is only a tag and no plaintext, and the nonce must be the 12
    // bytes that the sending side uses too.
    if (!p || p->content_len <= 16 || !iv || iv->content_len != 12 || !mr_gcm(name.c_str(), &ctx))
        return;
    std::vector<uint8_t> plain(size_t(p->content_len));
    // Opening fails on another key, altered bytes or a different id, and then nothing of the
    // plaintext is parsed.
    if (!gcm_open(&ctx, iv->content, p->content, uint64_t(p->content_len), reinterpret_cast<const uint8_t*>(id),
                  std::strlen(id), plain.data())) {
        zt_log("media retry %s: zly klucz", name.c_str());
        return;
    }
    int64_t n = p->content_len - 16;
    pb_field result{}, path{};
    // Success needs field 3 to be present with value 1 and a non-empty path in field 2; a missing
    // result counts as a refusal.
    if (pb_find(plain.data(), n, 3, &result) == 1 && result.wire == 0 && result.value == 1 &&
        pb_find(plain.data(), n, 2, &path) == 1 && path.wire == 2 && path.length > 0) {
        // The path is stored before the reply is queued, so whatever reacts to that line can
        // already read it through retry_path.
        kv_put("mpath", name.c_str(), path.data, long(path.length));
        kv_del("full", name.c_str());
        reply(reply_word::imgretry, chat, id);
        zt_log("media retry %s: nowa sciezka", name.c_str());
    } else {
        zt_log("media retry %s: telefon odmowil", name.c_str());
    }
}
