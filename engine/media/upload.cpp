/*
 * Encrypts a file, posts it to the media host and writes the reference that lets a recipient fetch
 * and decrypt it. In upload the order matters: the MAC is taken over the ciphertext, its tail is
 * appended, and only then is the body hashed, because that hash names the file in the request
 * path. The caller's protobuf is touched only after a 200 answer that holds both addresses.
 * make_thumb is independent of this and turns raw RGB pixels into a small JPEG.
 */
#include "engine/media/upload.h"

#include "crypto/aes_cbc.h"
#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_conn.h"
#include "engine/reply_writer.h"
#include "foundation/encode.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "media/picture/jpeg_encode.h"
#include "media/picture/photo_scale.h"
#include "net/https.h"
#include "net/random.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int mc_refused = 0;

namespace {

constexpr size_t auth_encoded_max = 296;
constexpr int path_max = 400;

// The value of "key": "..." in the answer, with "\/" turned into "/".
bool json_value(const char* text, const char* key, std::string* out)
{
    // The match is exact, with no space allowed around the colon, and the value ends at the next
    // double quote.
    std::string pattern = std::string("\"") + key + "\":\"";
    const char* at = std::strstr(text, pattern.c_str());
    if (!at)
        return false;
    at += pattern.size();
    const char* end = std::strchr(at, '"');
    if (!end)
        return false;
    out->clear();
    for (const char* p = at; p < end; p++) {
        // Only the backslash is skipped; the slash is copied on the next round, so "a\/b" becomes
        // "a/b". Other escapes stay as they are.
        if (*p == '\\' && p + 1 < end && p[1] == '/')
            continue;
        out->push_back(*p);
    }
    return true;
}

} // namespace

// Letters, digits, "-", "." and "_" pass unchanged and other bytes become three characters: "a/b"
// gives "a%2Fb".
void percent_encode(const char* text, char* out, size_t size)
{
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n < auth_encoded_max; p++) {
        bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                     *p == '.' || *p == '_';
        // Four bytes are the largest step, a three-character escape and the final NUL. In upload's
        // 300-byte buffer an escape begun at 295 ends at 298, which still leaves room for the NUL.
        if (n + 4 > size)
            break;
        if (plain)
            out[n++] = char(*p);
        else
            n += size_t(std::snprintf(out + n, size - n, "%%%02X", *p));
    }
    out[n < size ? n : size - 1] = 0;
}

int upload(const uint8_t* data, int64_t length, const char* info, const char* path_kind, pb_buf* proto,
           const upload_fields& f, const char* mime)
{
    if (length < 1 || length > media_max) {
        zt_log("upload: plik %lld B poza granica", static_cast<long long>(length));
        return 0;
    }
    uint8_t media_key[32], keys[112], file_sha[32];
    // Each upload draws its own media key, so sending the same file twice gives different
    // ciphertexts.
    zt_random(media_key, sizeof media_key);
    media_keys(media_key, 32, info, keys);
    // This hash is of the plaintext; enc_sha further down covers the encrypted body. Both go into
    // the message.
    sha256(data, uint64_t(length), file_sha);
    if (!media_conn_ok()) {
        reply(reply_word::err, "send", tc(pl_of(eng_text::upload_refused)));
        mc_refused = 1;
        return 0;
    }
    // Padding adds at most one 16-byte block and the MAC tail 10 bytes, which the 42 extra bytes
    // cover.
    uint8_t* work = static_cast<uint8_t*>(mem_alloc(size_t(length) + 42));
    if (!work)
        return 0;
    // The body is the ciphertext and the MAC tail.
    int64_t ct = cbc_encrypt(keys + 16, keys, data, uint64_t(length), work);
    uint8_t mac[32];
    // In keys, bytes 0 to 15 are the IV, 16 to 47 the AES key and 48 to 79 the MAC key. The MAC
    // has to be computed before its tail is copied behind the ciphertext.
    iv_body_mac(keys + 48, keys, work, ct, mac);
    std::memcpy(work + ct, mac, 10);
    int64_t body_len = ct + 10;
    uint8_t enc_sha[32];
    sha256(work, uint64_t(body_len), enc_sha);
    char token[64];
    b64_enc(enc_sha, 32, token, sizeof token);
    // The token stands in a URL path and query, so "+" and "/" give way to the URL-safe "-" and
    // "_".
    for (char* p = token; *p; p++)
        *p = *p == '+' ? '-' : *p == '/' ? '_' : *p;
    char auth[auth_encoded_max + 4];
    percent_encode(media_conn_auth(), auth, sizeof auth);
    std::string path = std::string("/mms/") + path_kind + "/" + token + "?auth=" + auth + "&token=" + token;
    path.resize(std::min(path.size(), size_t(path_max - 1)));
    // From here on the name means the response body and hides the reply function used above.
    char* reply = nullptr;
    int64_t reply_len = 0;
    int status = https_req("POST", media_conn_host(), path.c_str(), work, body_len, "application/octet-stream", &reply,
                           &reply_len);
    mem_free(work);
    // The derived keys are finished with, but the media key is still needed for the message fields
    // and is wiped at the end.
    wipe(keys, sizeof keys);
    int ok = 0;
    std::string url, direct;
    if (status == 200) {
        if (reply && json_value(reply, "url", &url) && json_value(reply, "direct_path", &direct)) {
            pb_str(proto, 1, url.c_str());
            pb_str(proto, 2, mime);
            pb_bytes(proto, f.sha, file_sha, 32);
            pb_varint(proto, f.length, uint64_t(length));
            pb_bytes(proto, f.key, media_key, 32);
            pb_bytes(proto, f.enc_sha, enc_sha, 32);
            pb_str(proto, f.path, direct.c_str());
            ok = 1;
        }
    } else {
        zt_log("upload: HTTP %d", status);
    }
    mem_free(reply);
    wipe(media_key, sizeof media_key);
    return ok;
}

uint8_t* make_thumb(const uint8_t* rgb, int32_t width, int32_t height, int64_t* length)
{
    // The longer side becomes 96 and the other keeps the proportion: 1920 by 1080 gives 96 by 54.
    // The products are 64-bit so that large sizes do not overflow, and a very flat 5000 by 20
    // picture is held at height 1 instead of 0. Smaller pictures are not enlarged.
    int32_t w = width, h = height;
    if (width > 96 || height > 96) {
        if (width < height) {
            w = std::max<int32_t>(1, int32_t(int64_t(width) * 96 / height));
            h = 96;
        } else {
            w = 96;
            h = std::max<int32_t>(1, int32_t(int64_t(height) * 96 / width));
        }
    }
    photo_rgb scaled = nullptr;
    const uint8_t* src = rgb;
    if (w != width || h != height) {
        scaled = photo_scale(rgb, width, height, w, h);
        if (!scaled)
            return nullptr;
        src = scaled;
    }
    uint8_t* out = jpeg_encode(src, w, h, 50, length);
    // Freed only after encoding, since src may point to the scaled copy.
    mem_free(scaled);
    return out;
}
