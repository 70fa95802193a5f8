/*
 * Sets up and runs sessions between two devices: a key agreement gives the first root and chain
 * keys, and a double ratchet then gives each message its own keys. The initiating side builds its
 * state in sig_init_session and wraps its messages in the setup until something from the peer
 * decrypts. The other side builds the matching state in responder_setup when a setup with an
 * unknown base key arrives. Operations load the peer's record into a static buffer, change it
 * there and store it before a result leaves, so a failure before the store leaves the file as it
 * was.
 */
#include "wire/signal.h"

#include "crypto/aes_cbc.h"
#include "crypto/ct.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/x25519.h"
#include "crypto/xeddsa.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "wire/chain_keys.h"
#include "wire/key_pair.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

dev_rec* sig_dev = nullptr;

// The session file is the record's memory image: fixed offsets and sizes.
static_assert(sizeof(sig_msg_keys) == 84);
static_assert(offsetof(sig_msg_keys, cipher) == 4 && offsetof(sig_msg_keys, mac) == 36 &&
              offsetof(sig_msg_keys, iv) == 68);
// 72 bytes before the list and 24 message keys of 84 bytes: 72 + 2016 = 2088.
static_assert(sizeof(sig_chain) == 2088);
static_assert(offsetof(sig_chain, counter) == 32 && offsetof(sig_chain, key) == 36 &&
              offsetof(sig_chain, skipped_count) == 68 && offsetof(sig_chain, skipped) == 72);
// 208 bytes before the chains, 3 * 2088 = 6264 for them and 88 after them make 6560.
static_assert(sizeof(sig_state) == 6560);
static_assert(offsetof(sig_state, own_ident) == 4 && offsetof(sig_state, peer_ident) == 36 &&
              offsetof(sig_state, root) == 68 && offsetof(sig_state, send_priv) == 100 &&
              offsetof(sig_state, send_pub) == 132 && offsetof(sig_state, send_counter) == 164 &&
              offsetof(sig_state, send_chain) == 168 && offsetof(sig_state, prev_counter) == 200 &&
              offsetof(sig_state, chain_count) == 204 && offsetof(sig_state, chains) == 208 &&
              offsetof(sig_state, pending_prekey) == 6472 && offsetof(sig_state, has_prekey) == 6476 &&
              offsetof(sig_state, prekey_id) == 6480 && offsetof(sig_state, spk_id) == 6484 &&
              offsetof(sig_state, base_pub) == 6488 && offsetof(sig_state, own_reg) == 6520 &&
              offsetof(sig_state, peer_reg) == 6524 && offsetof(sig_state, session_base) == 6528);
// The magic and three states: 4 + 3 * 6560 = 19684.
static_assert(sizeof(sig_sess_rec) == 19684 && offsetof(sig_sess_rec, states) == 4);

namespace {

constexpr long rec_size = sizeof(sig_sess_rec);
constexpr uint64_t max_jump = 2000;     // messages a chain may be skipped ahead
constexpr uint8_t key_type = 0x05;      // a public key on the wire: 0x05 and 32 bytes
// The high four bits are the message version, 3, which the readers below compare.
constexpr uint8_t version_byte = 0x33;

// Reads a session file; 0 (and an empty record) when it is missing or not
// a session file.
int sess_load(const char* jid, sig_sess_rec* r)
{
    // The size is compared first, so a file of another length is not read into the record.
    if (jid && kv_size("sess", jid) == rec_size && kv_get("sess", jid, r, rec_size) == rec_size &&
        r->magic == sig_magic)
        return 1;
    std::memset(r, 0, sizeof *r);
    r->magic = sig_magic;
    return 0;
}

int sess_store(const char* jid, const sig_sess_rec* r)
{
    return kv_put("sess", jid, r, rec_size);
}

// A new setup pushes the current state to the previous slot and the previous
// one to the older slot, then clears the current state.
void push_states(sig_sess_rec* r)
{
    // An unused current state is not pushed, so it cannot drive an older usable state out. The
    // copies run from the back so that the previous state is saved before it is overwritten.
    if (r->states[0].in_use) {
        r->states[2] = r->states[1];
        r->states[1] = r->states[0];
    }
    std::memset(&r->states[0], 0, sizeof r->states[0]);
}

void message_keys(const uint8_t chain[32], uint32_t counter, sig_msg_keys* k)
{
    // The 80 bytes are the cipher key, the MAC key and the IV: 32 + 32 + 16. The chain key stays
    // as it is, so the caller must step it afterwards or the next message would get the same keys.
    uint8_t out[80];
    chain_key_material(chain, "WhisperMessageKeys", out, sizeof out);
    k->counter = counter;
    std::memcpy(k->cipher, out, 32);
    std::memcpy(k->mac, out + 32, 32);
    std::memcpy(k->iv, out + 64, 16);
    wipe(out, sizeof out);
}

// A ratchet step: the root key moves on and a new chain key comes out.
void root_step(uint8_t root[32], const uint8_t peer[32], const uint8_t priv[32], uint8_t chain[32])
{
    static constexpr char info[] = "WhisperRatchet";
    uint8_t dh[32], out[64];
    x25519(dh, priv, peer);
    // The old root key goes in as the salt, so each new root depends on the exchanges before it.
    // The first half of the output replaces the root and the second half starts a chain. The info
    // text is passed without its closing NUL.
    hkdf_sha256(dh, 32, root, 32, info, sizeof info - 1, out, sizeof out);
    std::memcpy(root, out, 32);
    std::memcpy(chain, out + 32, 32);
    wipe(dh, sizeof dh);
    wipe(out, sizeof out);
}

// The agreement of a session setup: 32 bytes of 0xFF and the Diffie-Hellman
// results (already in place after them) give the root key and a chain key.
void x3dh(uint8_t* secrets, int dh_count, uint8_t root[32], uint8_t chain[32])
{
    static constexpr char info[] = "WhisperText";
    uint8_t out[64];
    std::memset(secrets, 0xFF, 32);
    // Three results make 128 bytes of input and four make 160, which is the full size of the
    // callers' buffers.
    hkdf_sha256(secrets, 32 + 32 * uint64_t(dh_count), nullptr, 0, info, sizeof info - 1, out, sizeof out);
    std::memcpy(root, out, 32);
    std::memcpy(chain, out + 32, 32);
    wipe(out, sizeof out);
    // The Diffie-Hellman results are wiped here, so callers must not use the buffer after this
    // call.
    wipe(secrets, 32 + 32 * size_t(dh_count));
}

// A public key field: 0x05 and 32 bytes, or the 32 bytes alone.
bool key_field(const pb_field& f, uint8_t out[32])
{
    if (f.wire != 2)
        return false;
    // A 33-byte field with another first byte fits neither form and is refused.
    if (f.length == 33 && f.data[0] == key_type) {
        std::memcpy(out, f.data + 1, 32);
        return true;
    }
    if (f.length == 32) {
        std::memcpy(out, f.data, 32);
        return true;
    }
    return false;
}

void put_key(uint8_t out[33], const uint8_t key[32])
{
    out[0] = key_type;
    std::memcpy(out + 1, key, 32);
}

// A counter or prev field that is absent reads as 0. The body is a borrowed pointer and is not
// freed through this struct.
struct whisper_msg {
    uint8_t ratchet[32];
    bool has_ratchet;
    uint64_t counter;
    uint64_t prev;
    const uint8_t* body;
    int64_t body_len;
    bool has_body;
};

bool read_whisper(const uint8_t* data, uint64_t len, whisper_msg* m)
{
    *m = {};
    // The version byte and the 8-byte MAC need 9 bytes, and this bound also keeps len - 9 below
    // from wrapping.
    if (len < 9 || (data[0] >> 4) != 3)
        return false;
    pb_iter it;
    pb_reader(&it, data + 1, int64_t(len - 9));
    pb_field f;
    int r;
    while ((r = pb_next(&it, &f)) == 1) {
        if (f.number == 1) {
            m->has_ratchet = key_field(f, m->ratchet);
        } else if (f.number == 2 && f.wire == 0) {
            m->counter = f.value;
        } else if (f.number == 3 && f.wire == 0) {
            m->prev = f.value;
        } else if (f.number == 4 && f.wire == 2) {
            m->body = f.data;
            m->body_len = f.length;
            m->has_body = true;
        }
    }
    // A message without a ratchet key or a body is refused, as is one whose fields do not read
    // through to a regular end.
    return r == 0 && m->has_ratchet && m->has_body;
}

// msg is the parsed form of inner. The raw inner bytes are kept too, because the MAC is computed
// over them.
struct prekey_msg {
    uint64_t prekey_id;   // 0 = none
    uint8_t base[32];
    bool has_base;
    uint8_t ident[32];
    bool has_ident;
    const uint8_t* inner;
    uint64_t inner_len;
    bool has_inner;
    uint64_t reg_id;
    uint64_t spk_id;
    whisper_msg msg;
};

bool read_prekey(const uint8_t* data, uint64_t len, prekey_msg* m)
{
    *m = {};
    if (len < 2 || (data[0] >> 4) != 3)
        return false;
    pb_iter it;
    // This outer layer has no MAC of its own, so its fields run to the end of the data. What
    // vouches for the setup is the MAC of the inner message, checked with keys that come out of
    // the agreement.
    pb_reader(&it, data + 1, int64_t(len - 1));
    pb_field f;
    int r;
    while ((r = pb_next(&it, &f)) == 1) {
        if (f.number == 1 && f.wire == 0) {
            m->prekey_id = f.value;
        } else if (f.number == 2) {
            m->has_base = key_field(f, m->base);
        } else if (f.number == 3) {
            m->has_ident = key_field(f, m->ident);
        } else if (f.number == 4 && f.wire == 2) {
            m->inner = f.data;
            m->inner_len = uint64_t(f.length);
            m->has_inner = true;
        } else if (f.number == 5 && f.wire == 0) {
            m->reg_id = f.value;
        } else if (f.number == 6 && f.wire == 0) {
            m->spk_id = f.value;
        }
    }
    // The inner message is parsed here as well, so a setup with an unreadable one is refused
    // before a session is built or a prekey looked up.
    return r == 0 && m->has_base && m->has_ident && m->has_inner && read_whisper(m->inner, m->inner_len, &m->msg);
}

// The first 8 bytes of HMAC-SHA256 over both identities and the message;
// false when memory runs out.
bool message_mac(const uint8_t key[32], const uint8_t sender[32], const uint8_t receiver[32], const uint8_t* msg,
                 uint64_t len, uint8_t out[8])
{
    // Two 33-byte public keys precede the message, hence 66. The sender's key goes first on both
    // sides: sig_encrypt passes its own identity first, decrypt_one the peer's, and so both get
    // the same MAC.
    auto* buf = static_cast<uint8_t*>(mem_alloc(66 + len));
    if (!buf)
        return false;
    put_key(buf, sender);
    put_key(buf + 33, receiver);
    std::memcpy(buf + 66, msg, len);
    uint8_t full[32];
    hmac_sha256(key, 32, buf, 66 + len, full);
    mem_free(buf);
    std::memcpy(out, full, 8);
    return true;
}

// one_missing_key means that the state knows the message's chain but no longer has a key for that
// counter; try_states treats it differently from a plain failure.
enum { one_failed = 0, one_ok = 1, one_missing_key = -1 };

// Decrypts a WhisperMessage with one state, in place (the caller passes a
// working copy and keeps it only on success).
int decrypt_one(sig_state* s, const whisper_msg& m, const uint8_t* data, uint64_t len, uint8_t** plain,
                uint64_t* plain_len)
{
    // The count comes from a file, and the limit keeps the loop inside chains[3].
    s->chain_count = std::min<uint32_t>(s->chain_count, 3);
    sig_chain* c = nullptr;
    for (uint32_t i = 0; i < s->chain_count && !c; i++)
        if (std::memcmp(s->chains[i].ratchet, m.ratchet, 32) == 0)
            c = &s->chains[i];
    if (!c) {
        // The peer has ratcheted: a new receiving chain and a new sending one.
        uint8_t recv_key[32];
        // The order of these three steps matters. The receiving chain needs the old private key,
        // since the peer ratcheted against its public half; the sending chain needs the new pair
        // and the root that the first step has already moved.
        root_step(s->root, m.ratchet, s->send_priv, recv_key);
        make_key_pair(s->send_priv, s->send_pub);
        root_step(s->root, m.ratchet, s->send_priv, s->send_chain);
        // This is the last counter used on the old sending chain: after three messages
        // send_counter is 3 and prev_counter becomes 2. When nothing was sent it is 0.
        s->prev_counter = s->send_counter ? s->send_counter - 1 : 0;
        s->send_counter = 0;
        // At most two old chains move up, so the oldest of three drops out: counts of 0, 1, 2 and
        // 3 become 1, 2, 3 and 3.
        uint32_t kept = std::min<uint32_t>(s->chain_count, 2);
        std::memmove(&s->chains[1], &s->chains[0], kept * sizeof(sig_chain));
        s->chain_count = kept + 1;
        c = &s->chains[0];
        std::memset(c, 0, sizeof *c);
        std::memcpy(c->ratchet, m.ratchet, 32);
        std::memcpy(c->key, recv_key, 32);
        wipe(recv_key, sizeof recv_key);
    }
    sig_msg_keys k;
    // The chain has already passed this counter, so only a key set aside earlier can serve the
    // message.
    if (m.counter < c->counter) {
        if (!take_skipped(c->skipped, &c->skipped_count, &sig_msg_keys::counter, m.counter, &k))
            return one_missing_key;
    } else {
        // The subtraction cannot wrap in this branch. The limit bounds the derivations one message
        // can cause before its MAC has been checked.
        if (m.counter - c->counter > max_jump)
            return one_failed;
        // With the chain at 2 and a message of counter 4, the keys of 2 and 3 are set aside, 4 is
        // used and the chain then expects 5.
        while (c->counter < m.counter) {
            message_keys(c->key, c->counter, &k);
            keep_skipped(c->skipped, &c->skipped_count, k);
            chain_key_next(c->key);
            c->counter++;
        }
        message_keys(c->key, c->counter, &k);
        chain_key_next(c->key);
        c->counter++;
    }

    uint8_t mac[8];
    // The peer is the sender here, so its identity goes first. The MAC covers all but its own last
    // 8 bytes, and it must match before the body is decrypted.
    if (!message_mac(k.mac, s->peer_ident, s->own_ident, data, len - 8, mac) || !ct_equal(mac, data + len - 8, 8))
        return one_failed;
    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(m.body_len) + 16));
    if (!out)
        return one_failed;
    int64_t n = cbc_decrypt(k.cipher, k.iv, m.body, uint64_t(m.body_len), out);
    wipe(&k, sizeof k);
    if (n < 0) {
        mem_free(out);
        return one_failed;
    }
    // A message that decrypts shows that the peer has this session, so later messages can go out
    // without the setup.
    s->pending_prekey = 0;
    *plain = out;
    *plain_len = uint64_t(n);
    return one_ok;
}

// Tries the current, then the previous and the older state; a state that
// decrypts moves to the front.
int try_states(sig_sess_rec* r, const whisper_msg& m, const uint8_t* data, uint64_t len, uint8_t** plain,
               uint64_t* plain_len)
{
    static sig_state work;
    for (int i = 0; i < 3; i++) {
        if (!r->states[i].in_use)
            continue;
        // decrypt_one ratchets and steps chains before it can check the MAC. Working on a copy
        // keeps a failed attempt from changing the record, so the next state is tried from its
        // stored values.
        work = r->states[i];
        int res = decrypt_one(&work, m, data, len, plain, plain_len);
        if (res == one_ok) {
            // When state 2 decrypts, 1 moves to 2 and 0 to 1, and the changed copy goes in front.
            // The outdated copy of the matching state is overwritten on the way.
            for (int j = i; j > 0; j--)
                r->states[j] = r->states[j - 1];
            r->states[0] = work;
            wipe(&work, sizeof work);
            return 1;
        }
        // The current state knows this chain but the key is gone, as with a message delivered
        // twice, so the older states are not tried.
        if (res == one_missing_key && i == 0)
            break;
    }
    wipe(&work, sizeof work);
    return 0;
}

// A responder state from a PreKeyWhisperMessage with a new base key; 0 when
// the one-time prekey it names is not here.
int responder_setup(sig_sess_rec* r, const prekey_msg& m)
{
    // An unknown id is only logged, and the agreement goes on with the current signed prekey. If
    // the peer used another one, the secrets differ, the MAC check fails and nothing is stored.
    if (m.spk_id != sig_dev->spk_id)
        zt_log("signal: nieznany signed prekey %lu", (unsigned long)m.spk_id);
    uint8_t prekey[64];
    if (m.prekey_id) {
        char name[24];
        std::snprintf(name, sizeof name, "%lu", (unsigned long)m.prekey_id);
        if (kv_size("pk", name) != 64 || kv_get("pk", name, prekey, 64) != 64) {
            zt_log("signal: brak prekey %lu", (unsigned long)m.prekey_id);
            return 0;
        }
    }
    uint8_t secrets[32 * 5], root[32], chain[32];
    // These are the products of sig_init_session with the roles swapped: our signed prekey with
    // the peer's identity equals their identity with our signed prekey. Their order must be the
    // same on both sides, because the key derivation runs over them joined together.
    x25519(secrets + 32, sig_dev->spk_priv, m.ident);
    x25519(secrets + 64, sig_dev->ident_priv, m.base);
    x25519(secrets + 96, sig_dev->spk_priv, m.base);
    if (m.prekey_id)
        x25519(secrets + 128, prekey, m.base);
    x3dh(secrets, m.prekey_id ? 4 : 3, root, chain);
    wipe(prekey, sizeof prekey);

    push_states(r);
    sig_state& s = r->states[0];
    s.in_use = 1;
    std::memcpy(s.own_ident, sig_dev->ident_pub, 32);
    std::memcpy(s.peer_ident, m.ident, 32);
    std::memcpy(s.root, root, 32);
    // The signed prekey acts as our first ratchet key, since the initiator made its first sending
    // chain against it. No receiving chain is set, so the first message makes decrypt_one ratchet
    // and replace this pair and the sending chain.
    std::memcpy(s.send_priv, sig_dev->spk_priv, 32);
    std::memcpy(s.send_pub, sig_dev->spk_pub, 32);
    std::memcpy(s.send_chain, chain, 32);
    s.own_reg = sig_dev->reg_id;
    s.peer_reg = uint32_t(m.reg_id);
    // sig_decrypt compares this key to recognise a repeated setup.
    std::memcpy(s.session_base, m.base, 32);
    wipe(root, sizeof root);
    wipe(chain, sizeof chain);
    return 1;
}

} // namespace

int sig_has_session(const char* jid)
{
    static sig_sess_rec rec;
    // Only the current state counts, the one sig_encrypt would use.
    return sess_load(jid, &rec) && rec.states[0].in_use;
}

void sig_delete_session(const char* jid)
{
    if (jid)
        kv_del("sess", jid);
}

int sig_migrate_session(const char* from, const char* to)
{
    static sig_sess_rec src, dst;
    if (!from || !to || !sess_load(from, &src) || !src.states[0].in_use)
        return 0;
    // A session in use under the new name is left alone. Otherwise the whole record is copied,
    // older states included, and the file under the old name stays.
    if (sess_load(to, &dst) && dst.states[0].in_use)
        return 0;
    return sess_store(to, &src);
}

int sig_init_session(const char* jid, uint32_t reg_id, const uint8_t ident[32], uint32_t spk_id,
                     const uint8_t spk[32], const uint8_t spk_sig[64], int64_t prekey_id, const uint8_t* prekey)
{
    static sig_sess_rec rec;
    // The prekey id is kept in 32 bits, so a larger one is refused instead of being cut.
    if (!sig_dev || !jid || !ident || !spk || !spk_sig || (prekey_id >= 0 && !prekey) || prekey_id > 0xFFFFFFFF)
        return 0;
    uint8_t signed_part[33];
    // The signature covers the key in its 33-byte wire form, type byte included. It is checked
    // before the record is loaded, so a bad bundle does not disturb an existing session.
    put_key(signed_part, spk);
    if (!xeddsa_verify(ident, signed_part, sizeof signed_part, spk_sig)) {
        zt_log("signal: zly podpis signed prekey %s", jid);
        return 0;
    }
    // The result is not needed: a missing file gives an empty record for the new state.
    sess_load(jid, &rec);

    uint8_t base_priv[32], base_pub[32];
    make_key_pair(base_priv, base_pub);
    uint8_t secrets[32 * 5], root[32], chain[32];
    // The order of the products must match responder_setup. The last one is added only when the
    // bundle has a one-time prekey, which makes four instead of three.
    x25519(secrets + 32, sig_dev->ident_priv, spk);
    x25519(secrets + 64, base_priv, ident);
    x25519(secrets + 96, base_priv, spk);
    if (prekey_id >= 0)
        x25519(secrets + 128, base_priv, prekey);
    x3dh(secrets, prekey_id >= 0 ? 4 : 3, root, chain);
    wipe(base_priv, sizeof base_priv);

    uint8_t send_priv[32], send_pub[32], send_chain[32];
    make_key_pair(send_priv, send_pub);
    // The initiator ratchets at once: a new pair against the signed prekey gives the sending
    // chain, and the peer repeats this step when it reads the first message.
    root_step(root, spk, send_priv, send_chain);

    push_states(&rec);
    sig_state& s = rec.states[0];
    s.in_use = 1;
    std::memcpy(s.own_ident, sig_dev->ident_pub, 32);
    std::memcpy(s.peer_ident, ident, 32);
    std::memcpy(s.root, root, 32);
    std::memcpy(s.send_priv, send_priv, 32);
    std::memcpy(s.send_pub, send_pub, 32);
    std::memcpy(s.send_chain, send_chain, 32);
    // The peer starts with the signed prekey as its ratchet key, so the chain key of the agreement
    // is filed as the receiving chain under that key.
    s.chain_count = 1;
    std::memcpy(s.chains[0].ratchet, spk, 32);
    std::memcpy(s.chains[0].key, chain, 32);
    s.pending_prekey = 1;
    s.has_prekey = prekey_id >= 0;
    s.prekey_id = prekey_id >= 0 ? uint32_t(prekey_id) : 0;
    s.spk_id = spk_id;
    // The same base key is kept twice: base_pub goes out with the setup, and session_base
    // identifies the state when a setup arrives.
    std::memcpy(s.base_pub, base_pub, 32);
    std::memcpy(s.session_base, base_pub, 32);
    s.own_reg = sig_dev->reg_id;
    s.peer_reg = reg_id;
    wipe(root, sizeof root);
    wipe(chain, sizeof chain);
    wipe(send_priv, sizeof send_priv);
    wipe(send_chain, sizeof send_chain);
    return sess_store(jid, &rec);
}

int sig_encrypt(const char* jid, const uint8_t* plain, uint64_t len, uint8_t** out, uint64_t* out_len,
                int* prekey_flag)
{
    static sig_sess_rec rec;
    if (!jid || !out || !out_len || !prekey_flag || (!plain && len))
        return 0;
    *out = nullptr;
    *out_len = 0;
    if (!sess_load(jid, &rec) || !rec.states[0].in_use)
        return 0;
    sig_state& s = rec.states[0];

    sig_msg_keys k;
    // The keys come from the chain as it stands; the chain is stepped only once the message has
    // been built.
    message_keys(s.send_chain, s.send_counter, &k);
    auto* ct = static_cast<uint8_t*>(mem_alloc(len + 16));
    if (!ct)
        return 0;
    static const uint8_t nothing = 0;
    int64_t ct_len = cbc_encrypt(k.cipher, k.iv, plain ? plain : &nothing, len, ct);

    uint8_t key33[33];
    put_key(key33, s.send_pub);
    pb_buf pb;
    pb_init(&pb);
    pb_bytes(&pb, 1, key33, 33);
    pb_varint(&pb, 2, s.send_counter);
    pb_varint(&pb, 3, s.prev_counter);
    pb_bytes(&pb, 4, ct, ct_len);
    mem_free(ct);
    // Version byte, fields and the 8-byte MAC.
    uint64_t wlen = 1 + uint64_t(pb.length) + 8;
    auto* w = pb.error ? nullptr : static_cast<uint8_t*>(mem_alloc(wlen));
    if (w) {
        w[0] = version_byte;
        std::memcpy(w + 1, pb.data, size_t(pb.length));
    }
    pb_free(&pb);
    // The MAC is taken over the first wlen - 8 bytes and written straight behind them.
    if (!w || !message_mac(k.mac, s.own_ident, s.peer_ident, w, wlen - 8, w + wlen - 8)) {
        mem_free(w);
        return 0;
    }
    wipe(&k, sizeof k);

    uint8_t* result = w;
    uint64_t result_len = wlen;
    // Until the peer is known to have the session, each message carries the whole setup, so the
    // peer can build the session from whichever arrives first.
    if (s.pending_prekey) {
        uint8_t base33[33], ident33[33];
        put_key(base33, s.base_pub);
        put_key(ident33, s.own_ident);
        pb_init(&pb);
        if (s.has_prekey)
            pb_varint(&pb, 1, s.prekey_id);
        pb_bytes(&pb, 2, base33, 33);
        pb_bytes(&pb, 3, ident33, 33);
        pb_bytes(&pb, 4, w, int64_t(wlen));
        pb_varint(&pb, 5, s.own_reg);
        pb_varint(&pb, 6, s.spk_id);
        mem_free(w);
        result_len = 1 + uint64_t(pb.length);
        result = pb.error ? nullptr : static_cast<uint8_t*>(mem_alloc(result_len));
        if (result) {
            result[0] = version_byte;
            std::memcpy(result + 1, pb.data, size_t(pb.length));
        }
        pb_free(&pb);
        if (!result)
            return 0;
    }

    // The chain moves on before the message leaves, and only a stored step
    // lets it leave: a message key is never used twice.
    chain_key_next(s.send_chain);
    s.send_counter++;
    if (!sess_store(jid, &rec)) {
        mem_free(result);
        return 0;
    }
    *out = result;
    *out_len = result_len;
    *prekey_flag = s.pending_prekey ? 1 : 0;
    return 1;
}

int sig_decrypt(const char* jid, int prekey_flag, const uint8_t* data, uint64_t len, uint8_t** plain,
                uint64_t* plain_len)
{
    static sig_sess_rec rec;
    if (!jid || !data || !plain || !plain_len)
        return 0;
    *plain = nullptr;
    *plain_len = 0;
    sess_load(jid, &rec);

    const uint8_t* inner = data;
    uint64_t inner_len = len;
    static prekey_msg pm;
    whisper_msg wm;
    bool set_up = false;
    if (!prekey_flag) {
        if ((!rec.states[0].in_use && !rec.states[1].in_use) || !read_whisper(data, len, &wm))
            return 0;
    } else {
        if (!read_prekey(data, len, &pm))
            return 0;
        // From here on a setup message is handled like a plain one, through its inner message.
        wm = pm.msg;
        inner = pm.inner;
        inner_len = pm.inner_len;
        bool known = false;
        // The peer repeats its setup until it gets an answer. Building the state again would start
        // over a ratchet that has already moved, and could need a one-time prekey that is already
        // deleted.
        for (const sig_state& s : rec.states)
            known = known || (s.in_use && std::memcmp(s.session_base, pm.base, 32) == 0);
        if (!known) {
            if (!sig_dev || !responder_setup(&rec, pm))
                return 0;
            set_up = true;
        }
    }

    // A new state exists only in the loaded record so far, so a setup whose message does not
    // decrypt changes neither the file nor the prekey.
    if (!try_states(&rec, wm, inner, inner_len, plain, plain_len))
        return 0;
    if (!sess_store(jid, &rec)) {
        mem_free(*plain);
        *plain = nullptr;
        *plain_len = 0;
        return 0;
    }
    // The one-time prekey is deleted only after the session is stored. Were it deleted first, a
    // failed store would leave a repeated setup with no prekey to build from.
    if (set_up && pm.prekey_id) {
        char name[24];
        std::snprintf(name, sizeof name, "%lu", (unsigned long)pm.prekey_id);
        kv_del("pk", name);
    }
    return 1;
}
