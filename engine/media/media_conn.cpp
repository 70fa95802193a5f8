/*
 * Downloads, checks and decrypts media files. media_fetch answers from the local caches where it
 * can; otherwise it reads the stored media record and passes its path, key and digests to
 * media_get, which sends the request that media_req builds and hands the body to media_decrypt.
 * The server's host and auth value are shared state, renewed by media_conn_host once
 * media_conn_ttl has passed and cleared by media_conn_reset.
 */
#include "engine/media/media_conn.h"

#include "crypto/aes_cbc.h"
#include "crypto/ct.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "engine/iq.h"
#include "engine/media/media_retry.h"
#include "engine/stanza_build.h"
#include "engine/stanza_log.h"
#include "engine/state.h"
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "foundation/service.h"
#include "net/https.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An empty host means that none is known yet. mc_valid tells whether the last answer still counts,
// and mc_time is when it was asked for.
char host[80];
char mc_auth[256];
int mc_valid = 0;
int64_t mc_time = 0;

constexpr long media_record_read = 8192;
constexpr size_t dump_max = 300;

// How to read one kind of stored media record. `field` is matched with the record's first byte,
// `info` is the key derivation label and `type` goes into the request. The four numbers after them
// are protobuf field numbers within the record, and a null `cache` means the file is not kept
// after download.
struct media_kind {
    int field;
    const char* info;
    const char* type;
    int path, key, enc_sha, sha;
    const char* cache;
};
constexpr media_kind kinds[] = {
    {3, "WhatsApp Image Keys", "image", 11, 8, 9, 4, "full"},
    {9, "WhatsApp Video Keys", "video", 13, 6, 11, 3, "vid"},
    {8, "WhatsApp Audio Keys", "audio", 9, 7, 8, 3, "snd"},
    {7, "WhatsApp Document Keys", "document", 10, 7, 9, 4, nullptr},
    {26, "WhatsApp Image Keys", "image", 8, 4, 3, 2, nullptr},
};

// Only '+' and '/' are replaced; the '=' padding stays. The buffer suits the 64-byte digest limit
// of media_req, since 64 bytes encode to 88 characters.
std::string b64url(const uint8_t* data, int64_t len)
{
    char text[128];
    b64_enc(data, long(len), text, sizeof text);
    for (char* p = text; *p; p++)
        *p = *p == '+' ? '-' : *p == '/' ? '_' : *p;
    return text;
}

} // namespace

void iv_body_mac(const uint8_t key[32], const uint8_t iv[16], const uint8_t* body, int64_t len, uint8_t mac[32])
{
    // HMAC-SHA256 over the IV and the body without copying them together.
    uint8_t pad[64];
    sha256_ctx inner, outer;
    std::memset(pad, 0x36, sizeof pad);
    // The key fills half of the 64-byte block. The other half keeps the bare pad value, which
    // equals a key padded with zeros.
    for (int i = 0; i < 32; i++)
        pad[i] ^= key[i];
    sha256_init(&inner);
    sha256_update(&inner, pad, sizeof pad);
    sha256_update(&inner, iv, 16);
    sha256_update(&inner, body, uint64_t(len));
    uint8_t digest[32];
    sha256_final(&inner, digest);
    std::memset(pad, 0x5C, sizeof pad);
    for (int i = 0; i < 32; i++)
        pad[i] ^= key[i];
    sha256_init(&outer);
    sha256_update(&outer, pad, sizeof pad);
    sha256_update(&outer, digest, sizeof digest);
    sha256_final(&outer, mac);
    // The pad is the key XORed with a constant, so leaving it on the stack would leave the key
    // there.
    wipe(pad, sizeof pad);
}

// Asks one address for the media connection and returns 1 if the answer carried an auth value. The
// first host child with a hostname is taken, and the stored host is left as it was if there is
// none.
int mc_query(const char* to, int seconds)
{
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "w:m", "type", "set", "to", to);
    wn_add(&a, iq, wn(&a, "media_conn"));
    wn_node* answer = iq_sync(&a, iq, seconds);
    wn_node* mc = wn_child(answer, "media_conn");
    int ok = 0;
    if (mc) {
        if (mc->content_kind == WN_CHILDREN)
            for (int i = 0; i < mc->child_count; i++) {
                const char* name = wn_attr(mc->children[i], "hostname");
                if (std::strcmp(mc->children[i]->tag, "host") == 0 && name) {
                    std::snprintf(host, sizeof host, "%s", name);
                    break;
                }
            }
        if (const char* auth = wn_attr(mc, "auth")) {
            std::snprintf(mc_auth, sizeof mc_auth, "%s", auth);
            ok = 1;
        }
    } else {
        std::string d(dump_max + 1, '\0');
        stanza_dump(answer, d.data(), d.size(), dump_max);
        zt_log("media_conn (%s): %s", to, answer ? d.c_str() : "brak odpowiedzi");
    }
    ar_free(&a);
    return ok;
}

const char* media_conn_host()
{
    int64_t now = now_ts();
    if (host[0] && mc_valid && now - mc_time <= media_conn_ttl)
        return host;
    // Tries the user's server first and the general one second. If both fail, a host already known
    // stays in use, though no longer valid once its time has run out; with none known, the
    // built-in one is filled in. While mc_valid is 0, the next call asks again.
    if (mc_query(user_server_addr(), 15) || mc_query(svc_user_server, 20)) {
        mc_valid = 1;
        mc_time = now;
        return host;
    }
    if (!host[0]) {
        mc_valid = 0;
        std::snprintf(host, sizeof host, "%s", svc_host(svc_host_id::media));
    } else if (now - mc_time > media_conn_ttl) {
        mc_valid = 0;
    }
    return host;
}

int media_conn_ok()
{
    // Called for its refresh of mc_valid, so this check can wait for network queries.
    media_conn_host();
    return mc_valid;
}

// Does not refresh anything: call media_conn_host or media_conn_ok first to get a current value.
const char* media_conn_auth()
{
    return mc_auth;
}

void media_conn_reset()
{
    host[0] = mc_auth[0] = 0;
    mc_valid = 0;
    mc_time = 0;
}

// Expands the 32-byte media key into 112 bytes. media_decrypt uses them as the IV (0 to 15), the
// cipher key (16 to 47) and the MAC key (48 to 79).
int media_keys(const uint8_t* key, int64_t key_len, const char* info, uint8_t keys[112])
{
    if (key_len != 32)
        return 0;
    return hkdf_sha256(key, 32, nullptr, 0, info, std::strlen(info), keys, 112) ? 1 : 0;
}

int media_req(const char* path, const uint8_t* key, int64_t key_len, const uint8_t* sha, int64_t sha_len,
              const char* info, const char* media_type, char* path_out, int path_size, uint8_t keys[112])
{
    if (!path || path[0] != '/' || key_len != 32 || sha_len < 1 || sha_len > 64)
        return 0;
    // The direct path comes from a message: it goes into the request line
    // as it stands, so nothing in it may end or split that line.
    for (const char* p = path; *p; p++)
        if (uint8_t(*p) <= ' ' || uint8_t(*p) >= 0x7F)
            return 0;
    if (!media_keys(key, key_len, info, keys))
        return 0;
    // The suffix begins with '&', so the path is expected to bring its own query part. A request
    // that does not fit path_out is refused below, not sent cut short.
    int n = std::snprintf(path_out, size_t(path_size), "%s&hash=%s&mms-type=%s&__wa-mms=", path,
                          b64url(sha, sha_len).c_str(), media_type);
    return n > 0 && n < path_size;
}

int64_t media_decrypt(const uint8_t keys[112], const uint8_t* data, int64_t len, uint8_t** out)
{
    *out = nullptr;
    if (len <= 9)
        return -1;
    // The last 10 bytes are a shortened MAC over the IV and the ciphertext: of 4106 bytes, 4096
    // are body. It is compared before anything is decrypted, and an empty body fails even if its
    // MAC matches.
    int64_t body = len - 10;
    uint8_t mac[32];
    iv_body_mac(keys + 48, keys, data, body, mac);
    if (ct_equal(mac, data + body, 10) != 1) {
        zt_log("media: zly MAC");
        return -1;
    }
    uint8_t* plain = static_cast<uint8_t*>(mem_alloc(size_t(len) + 16));
    if (!plain)
        return -1;
    int64_t n = body > 0 ? cbc_decrypt(keys + 16, keys, data, uint64_t(body), plain) : -1;
    if (n < 0) {
        mem_free(plain);
        return -1;
    }
    *out = plain;
    return n;
}

int64_t media_get(const char* path, const uint8_t* key, int64_t key_len, const uint8_t* sha, int64_t sha_len,
                  const uint8_t* plain_sha, const char* info, const char* media_type, uint8_t** out)
{
    *out = nullptr;
    char req[700];
    uint8_t keys[112];
    if (!media_req(path, key, key_len, sha, sha_len, info, media_type, req, sizeof req, keys))
        return -1;
    char* body = nullptr;
    int64_t body_len = 0;
    int status = https_req("GET", media_conn_host(), req, nullptr, 0, nullptr, &body, &body_len);
    int64_t n = -1;
    if (status == 200 && body_len > 9) {
        // The encrypted file must be the one the message names.
        uint8_t got[32];
        sha256(body, uint64_t(body_len), got);
        if (sha_len == 32 && ct_equal(got, sha, 32) != 1)
            zt_log("media: zly skrot pliku (%" PRId64 " B)", body_len);
        else
            n = media_decrypt(keys, reinterpret_cast<const uint8_t*>(body), body_len, out);
    } else {
        zt_log("media: HTTP %d (%ld B)", status, long(body_len));
    }
    mem_free(body);
    // On a mismatch the plaintext is freed and *out set back to null, so the caller receives a
    // buffer to free only with a result of 0 or more.
    if (n >= 0 && plain_sha) {
        uint8_t got[32];
        sha256(*out, uint64_t(n), got);
        if (ct_equal(got, plain_sha, 32) != 1) {
            zt_log("media: zly skrot tresci (%" PRId64 " B)", n);
            mem_free(*out);
            *out = nullptr;
            n = -1;
        }
    }
    wipe(keys, sizeof keys);
    return n;
}

std::string media_record_name(const char* chat, const char* id)
{
    return std::string(chat) + "_" + id;
}

// The caller owns *out after a result of 0 or more. A cache entry whose read does not return its
// full size is passed over for the next source.
int64_t media_fetch(const char* chat, const char* id, uint8_t** out)
{
    *out = nullptr;
    std::string name = media_record_name(chat, id);
    for (const char* cache : {"vid", "snd", "full"}) {
        long size = kv_size(cache, name.c_str());
        if (size <= 0)
            continue;
        uint8_t* buf = static_cast<uint8_t*>(mem_alloc(size_t(size) + 1));
        if (!buf)
            return -1;
        if (kv_get(cache, name.c_str(), buf, size) == size) {
            *out = buf;
            return size;
        }
        mem_free(buf);
    }
    std::string rec(size_t(media_record_read), '\0');
    long n = kv_get("media", name.c_str(), rec.data(), media_record_read);
    // A record is one kind byte followed by a protobuf, so fewer than 2 bytes hold nothing usable.
    // A first byte of 8 selects the audio row, whose path is then read from field 9 and whose file
    // is cached under "snd".
    if (n < 2)
        return -1;
    const media_kind* k = nullptr;
    for (const auto& row : kinds)
        if (row.field == uint8_t(rec[0]))
            k = &row;
    if (!k)
        return -1;
    const uint8_t* proto = reinterpret_cast<const uint8_t*>(rec.data()) + 1;
    // These fields point into `rec`, which therefore has to live until media_get returns.
    pb_field path, key, enc_sha, sha;
    if (pb_find(proto, n - 1, k->path, &path) != 1 || pb_find(proto, n - 1, k->key, &key) != 1 ||
        pb_find(proto, n - 1, k->enc_sha, &enc_sha) != 1 || path.wire != 2 || key.wire != 2 || enc_sha.wire != 2)
        return -1;
    // After the phone uploaded the file again, its new path holds.
    std::string direct = retry_path(name.c_str());
    if (direct.empty())
        direct.assign(reinterpret_cast<const char*>(path.data), size_t(path.length));
    // Keeps the request within media_get's 700 bytes: 599 for the path and, for a document with a
    // 32-byte digest, 78 for the suffix make 677.
    direct.resize(std::min<size_t>(direct.size(), 599));
    const uint8_t* plain_sha = nullptr;
    // The content digest is optional, and one of another length is ignored because media_get
    // compares exactly 32 bytes.
    if (pb_find(proto, n - 1, k->sha, &sha) == 1 && sha.wire == 2 && sha.length == 32)
        plain_sha = sha.data;
    int64_t len = media_get(direct.c_str(), key.data, key.length, enc_sha.data, enc_sha.length, plain_sha, k->info,
                            k->type, out);
    if (len < 0)
        return -1;
    // A video above video_cache_max is still returned but not stored, so the next request
    // downloads it again.
    if (k->cache && (k->field != 9 || len <= video_cache_max))
        kv_put(k->cache, name.c_str(), *out, long(len));
    return len;
}
