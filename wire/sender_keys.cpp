/*
 * Encrypts, signs and decrypts group messages with one forward-moving key chain per sender. A
 * peer's distribution message brings a chain key, its iteration and a public signing key;
 * sk_process turns them into the newest state of that sender, and sk_decrypt picks a state by key
 * id. On the sending side own_state makes the key at first use: sk_own_skdm publishes the chain
 * where it stands, and sk_encrypt moves it one step per message. Changes are made in a static copy
 * of the record and take effect with the file write, so a call that fails earlier leaves the
 * stored chain where it was.
 */
#include "wire/sender_keys.h"

#include "crypto/aes_cbc.h"
#include "crypto/ct.h"
#include "crypto/xeddsa.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "wire/chain_keys.h"
#include "wire/key_pair.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The file is the record's memory image: fixed offsets and sizes.
static_assert(sizeof(sk_msg_key) == 52 && offsetof(sk_msg_key, iv) == 4 && offsetof(sk_msg_key, key) == 20);
// Three integers, three 32-byte keys, two integers and 24 message keys: 12 + 96 + 8 + 24 * 52 =
// 1364.
static_assert(sizeof(sk_state) == 1364);
static_assert(offsetof(sk_state, key_id) == 4 && offsetof(sk_state, iteration) == 8 &&
              offsetof(sk_state, chain) == 12 && offsetof(sk_state, sign_pub) == 44 &&
              offsetof(sk_state, sign_priv) == 76 && offsetof(sk_state, has_priv) == 108 &&
              offsetof(sk_state, skipped_count) == 112 && offsetof(sk_state, skipped) == 116);
// The magic and three states: 4 + 3 * 1364 = 4096.
static_assert(sizeof(sk_rec) == 4096 && offsetof(sk_rec, states) == 4);

namespace {

constexpr long rec_size = sizeof(sk_rec);
// How far a message may lie ahead of the chain, which bounds the key derivations one message can
// cause.
constexpr uint64_t max_jump = 2000;
constexpr uint8_t version_byte = 0x33;

struct sk_name {
    char text[200];
};

sk_name file_name(const char* group, const char* sender)
{
    sk_name n;
    std::snprintf(n.text, sizeof n.text, "%s|%s", group ? group : "", sender ? sender : "");
    return n;
}

// Reads the file of (group, sender): 1 when valid, else 0 with an empty record.
int sk_load(const char* group, const char* sender, sk_rec* r)
{
    sk_name n = file_name(group, sender);
    // The size is compared before the read, so a file of another length is not taken into the
    // record, and the magic is looked at only after a full read.
    if (kv_size("sk", n.text) == rec_size && kv_get("sk", n.text, r, rec_size) == rec_size && r->magic == sk_magic)
        return 1;
    std::memset(r, 0, sizeof *r);
    r->magic = sk_magic;
    return 0;
}

int sk_store(const char* group, const char* sender, const sk_rec* r)
{
    return kv_put("sk", file_name(group, sender).text, r, rec_size);
}

// The message key of a chain key's iteration.
void sk_msgkey(const uint8_t chain[32], uint32_t iteration, sk_msg_key* out)
{
    // Bytes 0 to 15 become the IV and bytes 16 to 47 the cipher key. The chain key is not changed
    // here; the caller steps it.
    uint8_t derived[48];
    chain_key_material(chain, "WhisperGroup", derived, sizeof derived);
    out->iteration = iteration;
    std::memcpy(out->iv, derived, 16);
    std::memcpy(out->key, derived + 16, 32);
    wipe(derived, sizeof derived);
}

// Key and iteration move together, as the iteration numbers the message key that the current chain
// key gives. That key must be derived first: the step overwrites the chain key.
void chain_step(sk_state* s)
{
    chain_key_next(s->chain);
    s->iteration++;
}

// The own state of the group, made (and stored) when there is none; NULL
// when a new one could not be stored.
sk_state* own_state(const char* group, const char* own, sk_rec* r)
{
    // A state without its private signing key cannot sign, so it is replaced like a missing one.
    if (sk_load(group, own, r) && r->states[0].in_use && r->states[0].has_priv)
        return &r->states[0];
    std::memset(r, 0, sizeof *r);
    r->magic = sk_magic;
    sk_state& s = r->states[0];
    s.in_use = 1;
    uint8_t id[4];
    zt_random(id, sizeof id);
    // The mask clears the top bit and keeps the id at or below 0x7FFFFFFF.
    s.key_id = (uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24) & 0x7FFFFFFF;
    zt_random(s.chain, 32);
    make_key_pair(s.sign_priv, s.sign_pub);
    s.has_priv = 1;
    // The pointer leads into r, so it holds only until the caller loads r again.
    return sk_store(group, own, r) ? &s : nullptr;
}

// Id and iteration are held in 64 bits so that the range check sees an oversized value before it
// is narrowed.
struct skdm {
    uint64_t key_id;
    uint64_t iteration;
    uint8_t chain[32];
    bool has_chain;
    uint8_t sign[32];
    bool has_sign;
};

// Fields may come in any order, and the last of a repeated field counts. A missing id or iteration
// reads as 0, but both keys must be there.
bool read_skdm(const uint8_t* data, uint64_t len, skdm* m)
{
    *m = {};
    pb_iter it;
    pb_reader(&it, data, int64_t(len));
    pb_field f;
    int r;
    while ((r = pb_next(&it, &f)) == 1) {
        if (f.number == 1 && f.wire == 0) {
            m->key_id = f.value;
        } else if (f.number == 2 && f.wire == 0) {
            m->iteration = f.value;
        } else if (f.number == 3) {
            m->has_chain = f.wire == 2 && f.length == 32;
            if (m->has_chain)
                std::memcpy(m->chain, f.data, 32);
        } else if (f.number == 4) {
            m->has_sign = f.wire == 2 && (f.length == 32 || (f.length == 33 && f.data[0] == 0x05));
            // The offset skips the type byte: 33 - 32 = 1 for the long form, 0 for the bare key.
            if (m->has_sign)
                std::memcpy(m->sign, f.data + (f.length - 32), 32);
        }
    }
    // Ids and iterations are 32-bit numbers; larger ones cannot be kept.
    return r == 0 && m->has_chain && m->has_sign && m->key_id <= 0xFFFFFFFF && m->iteration <= 0xFFFFFFFF;
}

} // namespace

int sk_process(const char* group, const char* sender, const uint8_t* data, uint64_t len)
{
    static sk_rec rec;
    skdm m;
    if (!data || len <= 1 || !read_skdm(data + 1, len - 1, &m))
        return 0;
    sk_state fresh{};
    fresh.in_use = 1;
    fresh.key_id = uint32_t(m.key_id);
    fresh.iteration = uint32_t(m.iteration);
    std::memcpy(fresh.chain, m.chain, 32);
    std::memcpy(fresh.sign_pub, m.sign, 32);

    // The result is not needed: without a valid file the record is empty and takes the new state.
    sk_load(group, sender, &rec);
    for (sk_state& s : rec.states) {
        if (!s.in_use || s.key_id != fresh.key_id)
            continue;
        // A chain can step forward but not back, so only an earlier iteration replaces the state.
        // With the state at 10, a message for 12 changes nothing, while one for 4 starts the state
        // again at 4 with no skipped keys.
        if (m.iteration >= s.iteration)
            return 1;
        s = fresh;
        return sk_store(group, sender, &rec);
    }
    // Moving from the back keeps each state until it has been copied; the oldest one drops out.
    rec.states[2] = rec.states[1];
    rec.states[1] = rec.states[0];
    rec.states[0] = fresh;
    return sk_store(group, sender, &rec);
}

int sk_decrypt(const char* group, const char* sender, const uint8_t* data, uint64_t len, uint8_t** plain,
               uint64_t* plain_len)
{
    static sk_rec rec;
    if (!data || !plain || !plain_len || len <= 64)
        return 0;
    *plain = nullptr;
    *plain_len = 0;
    if (!sk_load(group, sender, &rec))
        return 0;

    uint64_t key_id = 0, iteration = 0;
    const uint8_t* ct = nullptr;
    int64_t ct_len = 0;
    pb_iter it;
    // One version byte in front and a 64-byte signature behind leave len - 65 bytes of fields; the
    // length check above keeps this from going below 0.
    pb_reader(&it, data + 1, int64_t(len - 65));
    pb_field f;
    int r;
    while ((r = pb_next(&it, &f)) == 1) {
        if (f.number == 1 && f.wire == 0) {
            key_id = f.value;
        } else if (f.number == 2 && f.wire == 0) {
            iteration = f.value;
        } else if (f.number == 3 && f.wire == 2) {
            ct = f.data;
            ct_len = f.length;
        }
    }
    if (r != 0 || !ct)
        return 0;

    sk_state* s = nullptr;
    // The first match wins, which is the newest. The id is compared in 64 bits, so one beyond 32
    // bits matches nothing.
    for (sk_state& st : rec.states)
        if (!s && st.in_use && st.key_id == key_id)
            s = &st;
    if (!s)
        return 0;
    // The signature covers the version byte and the fields. It is checked before the chain moves,
    // so a message refused here uses up no key.
    if (!xeddsa_verify(s->sign_pub, data, len - 64, data + len - 64)) {
        zt_log("signal: zly podpis wiadomosci grupowej");
        return 0;
    }
    sk_msg_key k;
    if (iteration < s->iteration) {
        if (!take_skipped(s->skipped, &s->skipped_count, &sk_msg_key::iteration, iteration, &k))
            return 0;
    } else {
        // The subtraction cannot wrap, because this branch has iteration >= s->iteration.
        if (iteration - s->iteration > max_jump)
            return 0;
        // With the chain at 5 and a message of iteration 8, the keys of 5, 6 and 7 are set aside
        // for late arrivals, 8 is decrypted and the chain ends at 9.
        while (s->iteration < iteration) {
            sk_msgkey(s->chain, s->iteration, &k);
            keep_skipped(s->skipped, &s->skipped_count, k);
            chain_step(s);
        }
        sk_msgkey(s->chain, s->iteration, &k);
        chain_step(s);
    }

    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(ct_len) + 16));
    if (!out)
        return 0;
    int64_t n = cbc_decrypt(k.key, k.iv, ct, uint64_t(ct_len), out);
    wipe(&k, sizeof k);
    // The moved chain is stored only after the ciphertext decrypted, and the plaintext is handed
    // out only after the store.
    if (n < 0 || !sk_store(group, sender, &rec)) {
        mem_free(out);
        return 0;
    }
    *plain = out;
    *plain_len = uint64_t(n);
    return 1;
}

int sk_own_skdm(const char* group, const char* own, uint8_t* out, uint64_t* len)
{
    static sk_rec rec;
    if (!out || !len)
        return 0;
    sk_state* s = own_state(group, own, &rec);
    if (!s)
        return 0;
    uint8_t sign[33];
    sign[0] = 0x05;
    std::memcpy(sign + 1, s->sign_pub, 32);
    pb_buf pb;
    pb_init(&pb);
    pb_varint(&pb, 1, s->key_id);
    pb_varint(&pb, 2, s->iteration);
    pb_bytes(&pb, 3, s->chain, 32);
    pb_bytes(&pb, 4, sign, 33);
    // Two varint fields of at most 6 bytes, a chain key field of 34 and a signing key field of 35
    // make 81; the version byte brings the output to 82.
    int ok = !pb.error && pb.length <= 81;
    if (ok) {
        out[0] = version_byte;
        std::memcpy(out + 1, pb.data, size_t(pb.length));
        *len = 1 + uint64_t(pb.length);
    }
    pb_free(&pb);
    return ok;
}

int sk_encrypt(const char* group, const char* own, const uint8_t* plain, uint64_t len, uint8_t** out,
               uint64_t* out_len)
{
    static sk_rec rec;
    if (!out || !out_len || (!plain && len))
        return 0;
    *out = nullptr;
    *out_len = 0;
    sk_state* s = own_state(group, own, &rec);
    if (!s)
        return 0;

    sk_msg_key k;
    sk_msgkey(s->chain, s->iteration, &k);
    auto* ct = static_cast<uint8_t*>(mem_alloc(len + 16));
    if (!ct)
        return 0;
    // Gives the cipher a valid pointer when plain is null and len is 0.
    static const uint8_t nothing = 0;
    int64_t ct_len = cbc_encrypt(k.key, k.iv, plain ? plain : &nothing, len, ct);
    wipe(&k, sizeof k);
    pb_buf pb;
    pb_init(&pb);
    pb_varint(&pb, 1, s->key_id);
    pb_varint(&pb, 2, s->iteration);
    pb_bytes(&pb, 3, ct, ct_len);
    mem_free(ct);
    // The version byte and the 64-byte signature come on top of the fields.
    uint64_t total = uint64_t(pb.length) + 65;
    auto* msg = pb.error ? nullptr : static_cast<uint8_t*>(mem_alloc(total));
    if (msg) {
        msg[0] = version_byte;
        std::memcpy(msg + 1, pb.data, size_t(pb.length));
    }
    pb_free(&pb);
    if (!msg)
        return 0;
    uint8_t random[64];
    zt_random(random, sizeof random);
    // The signature is written right behind the bytes it covers, the first total - 64 of the
    // message.
    xeddsa_sign(msg + total - 64, s->sign_priv, msg, total - 64, random);

    // Only a stored chain step lets the message leave: no iteration is used twice.
    chain_step(s);
    if (!sk_store(group, own, &rec)) {
        mem_free(msg);
        return 0;
    }
    *out = msg;
    *out_len = total;
    return 1;
}

void sk_reset_own(const char* group, const char* own)
{
    kv_del("sk", file_name(group, own).text);
}
