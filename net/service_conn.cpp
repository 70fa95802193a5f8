/*
 * Opens a WebSocket over TLS, runs a Noise XX handshake inside it and then carries AES-GCM sealed
 * frames both ways. Incoming bytes pass through two buffers of the connection: fill() appends TLS
 * data to raw, ws_parse() moves payloads from there to msg, and complete_frame() finds stream
 * frames in msg by their 3-byte length. Outgoing data is sealed first, then send_frame() adds that
 * length and the masked WebSocket header. ztc_connect() must succeed before sending or polling. It
 * sets a cipher and a counter for each direction, and since the counters are not transmitted,
 * frames must be sealed, sent and opened in order.
 */
#include "net/service_conn.h"

#include "crypto/ct.h"
#include "crypto/hkdf.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "crypto/xeddsa.h"
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "foundation/service.h"
#include "net/random.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int64_t buffer_start = 65536;
constexpr int read_piece = 16384;
// The raw buffer holds at most one largest frame with its longest header.
constexpr int64_t raw_max = ztc_frame_max + 14;
// The 3-byte frame length of the stream.
constexpr int64_t stream_frame_max = 0xFFFFFF;

// Limits in seconds, compared with >, so an upgrade without an answer fails once the difference
// reaches 16. The two slow_ values only decide whether a log line is written.
constexpr int upgrade_seconds = 15;
constexpr int server_hello_seconds = 20;
constexpr int slow_handshake_seconds = 3;
constexpr int slow_check_seconds = 2;
// Waiting in short slices lets the loops look at their deadlines about five times a second while
// the server is silent.
constexpr long wait_ms = 200;

constexpr char noise_name[] = "Noise_XX_25519_AESGCM_SHA256";

// Makes room for `extra` bytes after `len`: the buffer starts at 64 KiB and
// doubles, never past `limit` (0: no limit but the pool's). False when the
// room cannot be had.
bool make_room(uint8_t** buf, int64_t* cap, int64_t len, int64_t extra, int64_t limit)
{
    int64_t need = len + extra;
    if (need <= *cap)
        return true;
    if (limit && need > limit)
        return false;
    // Example: with 65536 bytes in use and 16384 more wanted, need is 81920 and the size doubles
    // to 131072. Doubling may overshoot the limit, so it is cut back below; need was already
    // checked against it.
    int64_t size = *cap ? *cap : buffer_start;
    while (size < need)
        size *= 2;
    if (limit && size > limit)
        size = limit;
    auto* grown = static_cast<uint8_t*>(mem_alloc(size_t(size)));
    if (!grown)
        return false;
    if (len)
        std::memcpy(grown, *buf, size_t(len));
    // The old block is released only after the copy, so a failed allocation leaves the buffer and
    // its contents untouched. Pointers into the old block are invalid from here on.
    mem_free(*buf);
    *buf = grown;
    *cap = size;
    return true;
}

// Removes the first count bytes and moves the rest to the start, so pointers into the buffer no
// longer match their data afterwards. The capacity is kept for later use.
void drop_front(uint8_t* buf, int64_t* len, int64_t count)
{
    if (count >= *len) {
        *len = 0;
        return;
    }
    std::memmove(buf, buf + count, size_t(*len - count));
    *len -= count;
}

// Eight zero bytes, then the counter with its high byte first: 258 ends in 00 00 01 02. GCM needs
// a different IV for each message under one key, so a counter may restart only when the key
// changes.
void counter_iv(uint8_t iv[12], uint32_t counter)
{
    std::memset(iv, 0, 8);
    put_be32(iv + 8, counter);
}

// Reads everything TLS has for us into the raw buffer, 16 KiB at a time.
// 1 something was read, 0 nothing yet, -1 the connection ended or failed
// with nothing read in this call, memory failed, or the buffer is full
// without a frame in it that could be parsed.
int fill(ztc_conn* c)
{
    int got = 0;
    for (;;) {
        // Never asks for more than raw_max leaves free. At that limit, returning 1 after a
        // successful read gives ws_parse a chance to make room before the next call.
        int64_t want = std::min<int64_t>(read_piece, raw_max - c->raw_len);
        if (want <= 0)
            return got ? 1 : -1;
        if (!make_room(&c->raw, &c->raw_cap, c->raw_len, want, raw_max))
            return -1;
        int n = tls_read(c->tls, c->raw + c->raw_len, int(want));
        if (n > 0) {
            c->raw_len += n;
            got = 1;
            continue;
        }
        // -2 means that TLS has nothing more at the moment; the connection is still up.
        if (n == -2)
            return got;
        return got ? 1 : -1;   // an end after data is seen at the next call
    }
}

void send_pong(ztc_conn* c, const uint8_t* payload, int64_t length)
{
    if (!c->tls)
        return;   // a buffer handed in without a connection has no one to answer
    // A control frame may carry at most 125 bytes, which also bounds the local array, so a longer
    // ping payload is cut.
    int n = int(std::min<int64_t>(length, 125));
    uint8_t frame[2 + 4 + 125];
    // 0x8A is a final frame with opcode 10, pong. The 0x80 in the next byte marks it as masked,
    // which the protocol demands of clients.
    frame[0] = 0x8A;
    frame[1] = uint8_t(0x80 + n);
    zt_random(frame + 2, 4);
    for (int i = 0; i < n; i++)
        frame[6 + i] = payload[i] ^ frame[2 + (i & 3)];
    tls_write(c->tls, frame, 6 + n);
}

// Parses the complete WebSocket frames of the raw buffer: pings are
// answered, binary and continuation payloads go to the message buffer, other
// frames are skipped. 0, or -1 for a close frame, a frame longer than we
// accept, or a message buffer that could not grow.
int ws_parse(ztc_conn* c)
{
    int64_t pos = 0;
    int result = 0;
    // Two bytes are the shortest header. When a header or payload is incomplete the loop stops
    // without advancing pos, and the same frame is parsed from its start after the next fill().
    while (c->raw_len - pos >= 2) {
        uint8_t* p = c->raw + pos;
        int64_t avail = c->raw_len - pos;
        int opcode = p[0] & 0x0F;
        bool masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7F;
        int64_t head = 2;
        // Lengths up to 125 sit in the second byte itself; 126 announces a 16-bit length and 127 a
        // 64-bit one, both high byte first. So 126 followed by 01 00 means 256 bytes.
        if (length == 126) {
            if (avail < 4)
                break;
            length = uint64_t(p[2]) << 8 | p[3];
            head = 4;
        } else if (length == 127) {
            if (avail < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; i++)
                length = length << 8 | p[2 + i];
            head = 10;
        }
        // Tested while still unsigned and before any addition, so a huge 64-bit length can neither
        // turn negative nor overflow the sums below.
        if (length > uint64_t(ztc_frame_max)) {
            zt_log("websocket: ramka za duza (%llu bajtow)", static_cast<unsigned long long>(length));
            result = -1;
            break;
        }
        if (masked)
            head += 4;
        // Nothing is touched until the whole frame is there. Unmasking works in place, so doing it
        // on a partial frame would scramble the bytes when the frame is parsed again.
        if (avail < head + int64_t(length))
            break;
        uint8_t* payload = p + head;
        if (masked) {
            // Servers do not mask, but a masked frame is read as RFC 6455
            // says rather than taken as scrambled bytes.
            const uint8_t* key = payload - 4;
            for (uint64_t i = 0; i < length; i++)
                payload[i] ^= key[i & 3];
        }
        pos += head + int64_t(length);
        if (opcode == 9) {
            send_pong(c, payload, int64_t(length));
        } else if (opcode == 8) {
            result = -1;
            // Leaves only the loop: the drop_front below still removes the frames handled so far,
            // including this one.
            break;
        } else if (opcode == 0 || opcode == 2) {
            // Payloads are simply joined and the final-fragment bit is not consulted, because the
            // 3-byte lengths inside the stream mark its frames. One stream frame may span several
            // WebSocket frames, or several may share one.
            if (!make_room(&c->msg, &c->msg_cap, c->msg_len, int64_t(length), 0)) {
                result = -1;
                break;
            }
            // An empty payload may arrive before the message buffer was ever allocated, so the
            // copy is skipped.
            if (length)
                std::memcpy(c->msg + c->msg_len, payload, size_t(length));
            c->msg_len += int64_t(length);
        }
    }
    drop_front(c->raw, &c->raw_len, pos);
    return result;
}

// Wraps one frame of the stream (the prologue in front of the first) in one
// masked binary WebSocket frame and writes it. 1 when all of it was written.
int send_frame(ztc_conn* c, const uint8_t* data, int64_t length, bool first)
{
    if (length < 0 || length > stream_frame_max)
        return 0;
    // Example: the 36-byte client hello, sent first, gives a payload of 4 + 3 + 36 = 43, a 2-byte
    // header and, with the 4-byte mask, 49 bytes in total.
    int64_t payload = (first ? 4 : 0) + 3 + length;
    int64_t head = payload <= 125 ? 2 : payload <= 65535 ? 4 : 10;
    int64_t total = head + 4 + payload;
    auto* frame = static_cast<uint8_t*>(mem_alloc(size_t(total)));
    if (!frame)
        return 0;
    // A final binary frame. In the second byte 0xFE is the mask bit with 126 and 0xFF the mask bit
    // with 127, matching the 4- and 10-byte headers.
    frame[0] = 0x82;
    if (head == 2) {
        frame[1] = uint8_t(0x80 + payload);
    } else if (head == 4) {
        frame[1] = 0xFE;
        frame[2] = uint8_t(payload >> 8);
        frame[3] = uint8_t(payload);
    } else {
        frame[1] = 0xFF;
        // The largest payload, 4 + 3 + 0xFFFFFF, fits in 32 bits, so the upper half of the 64-bit
        // length is zero.
        std::memset(frame + 2, 0, 4);
        put_be32(frame + 6, uint32_t(payload));
    }
    uint8_t* mask = frame + head;
    zt_random(mask, 4);
    uint8_t* out = mask + 4;
    int64_t at = 0;
    if (first) {
        std::memcpy(out, ZT_HDR, 4);
        at = 4;
    }
    out[at] = uint8_t(length >> 16);
    out[at + 1] = uint8_t(length >> 8);
    out[at + 2] = uint8_t(length);
    if (length)
        std::memcpy(out + at + 3, data, size_t(length));
    // The mask covers the prologue and the length bytes too, since to the WebSocket layer they are
    // payload.
    for (int64_t i = 0; i < payload; i++)
        out[i] ^= mask[i & 3];
    int ok = tls_write(c->tls, frame, total) == total;
    mem_free(frame);
    return ok;
}

// The handshake's running state.
struct noise_state {
    uint8_t h[32];
    uint8_t ck[32];
    gcm_ctx key;
    uint32_t n;
};

// h becomes the hash of itself and the data, so it stands for the whole exchange so far. It is the
// associated data of each sealed handshake field, and one differing byte on either side makes the
// next decryption fail.
void mix_hash(noise_state* s, const uint8_t* data, uint64_t length)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, s->h, 32);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, s->h);
}

// Feeds a shared secret into the key chain. The first 32 bytes of the HKDF output become the next
// ck, the other 32 the cipher key. As the key is new, its counter starts at 0 again.
void n_mix_dh(noise_state* s, const uint8_t priv[32], const uint8_t pub[32])
{
    uint8_t shared[32], out[64];
    x25519(shared, priv, pub);
    hkdf_sha256(shared, 32, s->ck, 32, nullptr, 0, out, 64);
    std::memcpy(s->ck, out, 32);
    gcm_init(&s->key, out + 32);
    s->n = 0;
    wipe(shared, sizeof shared);
    wipe(out, sizeof out);
}

// out receives length + 16 bytes.
void n_encrypt(noise_state* s, const uint8_t* in, uint64_t length, uint8_t* out)
{
    uint8_t iv[12];
    counter_iv(iv, s->n++);
    // The hash used here is the one before this ciphertext; mix_hash adds the ciphertext only
    // afterwards. n_decrypt keeps the same order, or the two sides would disagree.
    gcm_seal(&s->key, iv, in, length, s->h, 32, out);
    mix_hash(s, out, length + 16);
}

// out receives length - 16 bytes; the result is that count, or -1.
int64_t n_decrypt(noise_state* s, const uint8_t* in, uint64_t length, uint8_t* out)
{
    uint8_t iv[12];
    counter_iv(iv, s->n++);
    if (!gcm_open(&s->key, iv, in, length, s->h, 32, out))
        return -1;
    // Mixes in the ciphertext, not the plaintext, so in and out must not overlap: decrypting in
    // place would destroy it.
    mix_hash(s, in, length);
    return int64_t(length) - 16;
}

// A length-delimited field `number` of a message, of exactly `want` bytes
// unless want is negative.
bool bytes_field(const uint8_t* data, int64_t length, int32_t number, int64_t want, pb_field* f)
{
    // Wire type 2 is the length-delimited kind in protobuf. Fixed sizes are checked here so that
    // callers can copy 32 or 48 bytes without a further test.
    if (!pb_find(data, length, number, f) || f->wire != 2)
        return false;
    return want < 0 || f->length == want;
}

// Walks down from the root: the root key must have signed the intermediate's details, the key in
// those must have signed the leaf's details, and the key in those must equal rs. Field 1 of each
// certificate holds the details and field 2 the 64-byte signature, which is checked over the
// details exactly as received.
bool check_chain(const uint8_t rs[32], const uint8_t* chain, int64_t length)
{
    pb_field leaf, inter, leaf_details, leaf_sig, inter_details, inter_sig, key;
    if (!bytes_field(chain, length, 1, -1, &leaf) || !bytes_field(chain, length, 2, -1, &inter))
        return false;
    if (!bytes_field(leaf.data, leaf.length, 1, -1, &leaf_details) ||
        !bytes_field(leaf.data, leaf.length, 2, 64, &leaf_sig) ||
        !bytes_field(inter.data, inter.length, 1, -1, &inter_details) ||
        !bytes_field(inter.data, inter.length, 2, 64, &inter_sig))
        return false;
    if (!xeddsa_verify(svc_cert_pub(), inter_details.data, uint64_t(inter_details.length), inter_sig.data)) {
        zt_log("noise: zly podpis certyfikatu posredniego");
        return false;
    }
    if (!bytes_field(inter_details.data, inter_details.length, 3, 32, &key))
        return false;
    uint8_t inter_key[32];
    std::memcpy(inter_key, key.data, 32);
    if (!xeddsa_verify(inter_key, leaf_details.data, uint64_t(leaf_details.length), leaf_sig.data)) {
        zt_log("noise: zly podpis certyfikatu");
        return false;
    }
    if (!bytes_field(leaf_details.data, leaf_details.length, 3, 32, &key) || std::memcmp(key.data, rs, 32) != 0) {
        zt_log("noise: klucz serwera nie pasuje");
        return false;
    }
    return true;
}

// The server's static key passes when it is the one stored from an earlier
// full check, or when the certificate chain in its payload leads from the
// root key to it.
bool check_server(const uint8_t rs[32], const uint8_t* chain, int64_t length)
{
    uint8_t stored[33];
    if (kv_get("dev", "noisesrv", stored, sizeof stored) == 32 && std::memcmp(stored, rs, 32) == 0)
        return true;
    // The key is stored only after the chain has passed. A changed server key does not match the
    // stored one, goes through the full check and then replaces it.
    int64_t started = clock_now();
    bool ok = check_chain(rs, chain, length);
    if (ok)
        kv_put("dev", "noisesrv", rs, 32);
    long took = long(clock_now() - started);
    if (took > slow_check_seconds)
        zt_log("noise: weryfikacja certyfikatu %ld s%s", took,
               ok ? " (zapamietany - nastepnym razem od razu)" : "");
    return ok;
}

void set_error(char* error, int size, const char* text)
{
    if (error && size > 0)
        std::snprintf(error, size_t(size), "%s", text);
}

// The length of the complete first frame of the message buffer, or -1.
int64_t complete_frame(const ztc_conn* c)
{
    if (c->msg_len < 3)
        return -1;
    // Bytes 00 01 00 mean 256, so 259 bytes must be present. A result of 0 is a complete empty
    // frame, which is why callers test for a negative value.
    int64_t length = int64_t(c->msg[0]) << 16 | int64_t(c->msg[1]) << 8 | c->msg[2];
    return c->msg_len >= 3 + length ? length : -1;
}

bool find_header_end(const ztc_conn* c, int64_t* end)
{
    std::string_view raw(reinterpret_cast<const char*>(c->raw), size_t(c->raw_len));
    size_t at = raw.find("\r\n\r\n");
    if (at == std::string_view::npos)
        return false;
    *end = int64_t(at + 4);
    return true;
}

// The WebSocket upgrade: the request, then the reply head. False with the
// failure text in text.
bool upgrade(ztc_conn* c, char* text, size_t size)
{
    uint8_t nonce[16];
    zt_random(nonce, sizeof nonce);
    char key[32];
    // Sixteen bytes encode to 24 characters, which fit in key with the closing NUL.
    b64_enc(nonce, sizeof nonce, key, sizeof key);
    const char* host = svc_host(svc_host_id::web_client);
    zt_stage("WebSocket...");
    char request[1024];
    int n = std::snprintf(request, sizeof request,
                          "GET /ws/chat HTTP/1.1\r\n"
                          "Host: %s\r\n"
                          "Upgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Key: %s\r\n"
                          "Sec-WebSocket-Version: 13\r\n"
                          "Origin: https://%s\r\n"
                          "Cache-Control: no-cache\r\n"
                          "Pragma: no-cache\r\n"
                          "User-Agent: Zeltrani\r\n"
                          "\r\n",
                          host, key, host);
    // A result as large as the buffer means snprintf cut the request short, so it is not sent.
    if (n <= 0 || size_t(n) >= sizeof request || tls_write(c->tls, request, n) != n) {
        std::snprintf(text, size, "WebSocket: zapis");
        return false;
    }
    int64_t sent = clock_now();
    int64_t end = 0;
    while (!find_header_end(c, &end)) {
        int r = fill(c);
        if (r < 0) {
            std::snprintf(text, size, "WebSocket: polaczenie zerwane");
            return false;
        }
        if (r > 0)
            continue;
        if (clock_now() - sent > upgrade_seconds) {
            std::snprintf(text, size, "WebSocket: brak odpowiedzi");
            return false;
        }
        tls_wait(c->tls, 0, wait_ms);
    }
    if (c->raw_len < 12 || std::memcmp(c->raw, "HTTP/1.1 101", 12) != 0) {
        // One byte more than is copied, all zero at first, so the excerpt of the refused reply
        // ends in a NUL.
        char start[41] = {};
        std::memcpy(start, c->raw, size_t(std::min<int64_t>(c->raw_len, 40)));
        std::snprintf(text, size, "WebSocket: %.40s", start);
        return false;
    }
    // Only the head is dropped. The server's first frames may have come in the same read, so the
    // remainder is parsed right away.
    drop_front(c->raw, &c->raw_len, end);
    if (ws_parse(c) < 0) {
        std::snprintf(text, size, "WebSocket: polaczenie zerwane");
        return false;
    }
    return true;
}

// The Noise XX handshake as initiator, ending with the transport ciphers.
// 1 done; 0 with the failure text in text; -1 when memory failed (no text).
int handshake(ztc_conn* c, const ztc_login* login, char* text, size_t size)
{
    zt_stage("Noise...");
    int64_t started = clock_now();
    noise_state s{};
    // Noise uses a protocol name of up to 32 bytes as it stands, padded with zeros, and hashes a
    // longer one. A name over 32 characters would not fit this copy.
    std::memcpy(s.h, noise_name, sizeof noise_name - 1);   // 28 characters, 4 zero bytes
    std::memcpy(s.ck, s.h, 32);
    mix_hash(&s, ZT_HDR, sizeof ZT_HDR);

    uint8_t e_priv[32], e_pub[32];
    zt_random(e_priv, sizeof e_priv);
    c25519_clamp(e_priv);
    x25519_base(e_pub, e_priv);
    mix_hash(&s, e_pub, 32);

    // Each return from here on goes through finish, so the ephemeral private key and the handshake
    // state are wiped on success and failure alike. A new exit must do the same.
    auto finish = [&](int r, const char* why) {
        if (why)
            std::snprintf(text, size, "%s", why);
        wipe(e_priv, sizeof e_priv);
        wipe(&s, sizeof s);
        return r;
    };

    pb_buf hello{}, inner{};
    pb_bytes(&inner, 1, e_pub, 32);
    pb_msg(&hello, 2, &inner);
    pb_free(&inner);
    if (hello.error) {
        pb_free(&hello);
        return finish(-1, nullptr);
    }
    int sent = send_frame(c, hello.data, hello.length, true);
    pb_free(&hello);
    if (!sent)
        return finish(0, "WebSocket: zapis");

    int64_t asked = clock_now();
    int64_t length;
    // The buffer is checked before reading, because upgrade() may already have parsed the reply
    // into it.
    while ((length = complete_frame(c)) < 0) {
        if (clock_now() - asked > server_hello_seconds)
            return finish(0, "Noise: brak ServerHello");
        int r = fill(c);
        if (r < 0 || ws_parse(c) < 0)
            return finish(0, "Noise: brak ServerHello");
        if (r == 0)
            tls_wait(c->tls, 0, wait_ms);
    }

    const uint8_t* frame = c->msg + 3;
    pb_field server, re, stat, payload;
    if (!bytes_field(frame, length, 3, -1, &server) || !bytes_field(server.data, server.length, 1, 32, &re) ||
        !bytes_field(server.data, server.length, 2, 48, &stat) ||
        !bytes_field(server.data, server.length, 3, -1, &payload))
        return finish(0, "Noise: zly ServerHello");

    uint8_t re_key[32], rs[32];
    std::memcpy(re_key, re.data, 32);
    // The order of these steps is fixed by Noise XX: the server's ephemeral key enters the hash,
    // the first shared secret opens its static key, and a second secret made with that static key
    // opens the certificate payload.
    mix_hash(&s, re_key, 32);
    n_mix_dh(&s, e_priv, re_key);
    if (n_decrypt(&s, stat.data, 48, rs) != 32)
        return finish(0, "Noise: klucz serwera");
    n_mix_dh(&s, e_priv, rs);

    // At least 16 bytes are requested, so a short or empty payload does not lead to a zero-sized
    // allocation.
    auto* chain = static_cast<uint8_t*>(mem_alloc(size_t(std::max<int64_t>(payload.length, 16))));
    int64_t chain_len = chain ? n_decrypt(&s, payload.data, uint64_t(payload.length), chain) : -1;
    // The reply is removed only after its last field has been used, as this moves the bytes under
    // it. Stream frames that followed it stay in the buffer for ztc_take().
    drop_front(c->msg, &c->msg_len, 3 + length);
    if (chain_len < 0) {
        mem_free(chain);
        return finish(0, "Noise: certyfikat");
    }
    bool trusted = check_server(rs, chain, chain_len);
    mem_free(chain);
    if (!trusted)
        return finish(0, "Noise: certyfikat serwera niepoprawny");

    uint64_t payload_len = login->payload_len;
    if (payload_len > sizeof login->payload)
        return finish(-1, nullptr);
    uint8_t static_box[48];
    // Still under the key that opened the certificate payload: that used counter 0, so this takes
    // 1. The next n_mix_dh brings in the login's own key and restarts at 0 for the login payload.
    n_encrypt(&s, login->noise_pub, 32, static_box);
    n_mix_dh(&s, login->noise_priv, re_key);
    auto* login_box = static_cast<uint8_t*>(mem_alloc(size_t(payload_len + 16)));
    if (!login_box)
        return finish(-1, nullptr);
    n_encrypt(&s, login->payload, payload_len, login_box);

    pb_buf fin{};
    inner = {};
    pb_bytes(&inner, 1, static_box, 48);
    pb_bytes(&inner, 2, login_box, int64_t(payload_len + 16));
    pb_msg(&fin, 4, &inner);
    pb_free(&inner);
    mem_free(login_box);
    if (fin.error) {
        pb_free(&fin);
        return finish(-1, nullptr);
    }
    sent = send_frame(c, fin.data, fin.length, false);
    pb_free(&fin);
    if (!sent)
        return finish(0, "WebSocket: zapis");

    uint8_t keys[64];
    // The final split: the chaining key with no further input yields 64 bytes, the first half for
    // sending and the second for receiving. The server uses the halves the other way round, so
    // swapping them would break both directions.
    hkdf_sha256(nullptr, 0, s.ck, 32, nullptr, 0, keys, 64);
    gcm_init(&c->send_cipher, keys);
    gcm_init(&c->recv_cipher, keys + 32);
    wipe(keys, sizeof keys);
    c->send_counter = 0;
    c->recv_counter = 0;

    long took = long(clock_now() - started);
    if (took > slow_handshake_seconds)
        zt_log("noise: uzgadnianie trwalo %ld s (wolny procesor?)", took);
    return finish(1, nullptr);
}

} // namespace

// conn is overwritten without releasing anything, so it must not hold an open connection. After a
// failure it is closed and zeroed again. When memory failed in the handshake, error is left as the
// caller had it.
int ztc_connect(ztc_conn* conn, const ztc_login* login, char* error, int size)
{
    *conn = ztc_conn{};
    char text[256] = "";
    conn->tls = tls_connect(svc_host(svc_host_id::web_client), svc_web_client_port(), text, sizeof text);
    if (!conn->tls) {
        set_error(error, size, text);
        return 0;
    }
    int r = 0;
    if (upgrade(conn, text, sizeof text))
        r = handshake(conn, login, text, sizeof text);
    if (r == 1) {
        conn->connected = 1;
        return 1;
    }
    if (r == 0)
        set_error(error, size, text);
    ztc_close(conn);
    *conn = ztc_conn{};
    return 0;
}

int ztc_send_bytes(ztc_conn* conn, const uint8_t* plain, long length)
{
    if (!conn->connected || !conn->tls || length < 0 || length + 16 > stream_frame_max)
        return 0;
    auto* sealed = static_cast<uint8_t*>(mem_alloc(size_t(length) + 16));
    if (!sealed)
        return 0;
    uint8_t iv[12];
    // The counter is taken after the allocation, so running out of memory here leaves no gap in
    // the sequence that the server counts along with.
    counter_iv(iv, conn->send_counter++);
    gcm_seal(&conn->send_cipher, iv, plain, uint64_t(length), nullptr, 0, sealed);
    int ok = send_frame(conn, sealed, length + 16, false);
    mem_free(sealed);
    return ok;
}

int ztc_poll(ztc_conn* conn, ztc_handler handler, void* ud)
{
    if (!conn->connected)
        return 0;
    // Data that arrived just before the connection ended still counts as read, so its frames are
    // delivered now and the end is reported by the next call.
    if (fill(conn) < 0) {
        conn->connected = 0;
        return 0;
    }
    return ztc_take(conn, handler, ud);
}

// Delivers what is already buffered without reading from the connection. Returns 1 once no
// complete frame is left and the connection is still marked connected.
int ztc_take(ztc_conn* conn, ztc_handler handler, void* ud)
{
    if (ws_parse(conn) < 0) {
        conn->connected = 0;
        return 0;
    }
    while (conn->connected) {
        int64_t length = complete_frame(conn);
        if (length < 0)
            return 1;
        auto* plain = static_cast<uint8_t*>(mem_alloc(size_t(std::max<int64_t>(length, 16))));
        // The frame is still in the buffer and its counter unused at this point, so a later call
        // can open it.
        if (!plain)
            return 0;
        uint8_t iv[12];
        counter_iv(iv, conn->recv_counter++);
        int opened = gcm_open(&conn->recv_cipher, iv, conn->msg + 3, uint64_t(length), nullptr, 0, plain);
        // The frame leaves the buffer before the handler runs, which gets its own plaintext block,
        // valid only during the call. If the handler closes the connection, the loop condition
        // ends the loop.
        drop_front(conn->msg, &conn->msg_len, 3 + length);
        // A frame that does not open is logged and skipped, but its counter stays used, so the
        // next frame is tried with the next number.
        if (!opened)
            zt_log("noise: blad odszyfrowania ramki %ld", long(length));
        else if (handler)
            handler(ud, plain, long(length - 16));
        mem_free(plain);
    }
    return 0;
}

void ztc_close(ztc_conn* conn)
{
    if (conn->tls)
        tls_close(conn->tls);
    conn->tls = nullptr;
    mem_free(conn->raw);
    mem_free(conn->msg);
    conn->raw = conn->msg = nullptr;
    // Zero capacities go with the null pointers: make_room() then starts afresh instead of writing
    // into released blocks.
    conn->raw_len = conn->raw_cap = conn->msg_len = conn->msg_cap = 0;
    conn->connected = 0;
}
