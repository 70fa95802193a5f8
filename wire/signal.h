// Signal sessions (X3DH setup and the double ratchet, message version 3) and
// the one-time prekeys this device publishes. One session file per peer
// device (kind "sess", named by the device JID) keeps the current state and
// two older ones; one-time prekeys live in kind "pk", named by their id.
//
// Results handed out are new pool blocks (mem_alloc) that the caller frees.
// The operations share static working buffers: one caller at a time.
#pragma once
#include "wire/device.h"

#include <cstdint>

// Message keys of one counter of a chain.
struct sig_msg_keys {
    uint32_t counter;
    uint8_t cipher[32];
    uint8_t mac[32];
    uint8_t iv[16];
};

// A receiving chain: the peer's ratchet key and where its chain stands.
struct sig_chain {
    uint8_t ratchet[32];
    uint32_t counter;           // next message expected
    uint8_t key[32];
    uint32_t skipped_count;     // 0 to 24
    sig_msg_keys skipped[24];   // oldest first
};

// One session state. Integers are little-endian (the file is the memory image).
struct sig_state {
    uint32_t in_use;
    uint8_t own_ident[32];
    uint8_t peer_ident[32];
    uint8_t root[32];
    uint8_t send_priv[32];
    uint8_t send_pub[32];
    uint32_t send_counter;      // next message to send
    uint8_t send_chain[32];
    uint32_t prev_counter;
    uint32_t chain_count;       // 0 to 3
    sig_chain chains[3];        // newest first
    uint32_t pending_prekey;    // 1: outgoing messages carry the setup
    uint32_t has_prekey;
    uint32_t prekey_id;
    uint32_t spk_id;
    uint8_t base_pub[32];       // sent with the setup
    uint32_t own_reg;
    uint32_t peer_reg;
    uint8_t session_base[32];   // base key of the exchange that made the state
};

// A session file: the current state, the previous and the older one.
struct sig_sess_rec {
    uint32_t magic;             // sig_magic, in the machine's byte order
    sig_state states[3];
};

inline constexpr uint32_t sig_magic = uint32_t('Z') << 24 | uint32_t('T') << 16 | uint32_t('S') << 8 | uint32_t('2');

// The device record the sessions use (identity, signed prekey, registration
// id, prekey counter). Set by the engine before the first operation.
extern dev_rec* sig_dev;

int sig_has_session(const char* jid);
void sig_delete_session(const char* jid);
// Copies the session of `from` under `to` when `to` has none in use.
int sig_migrate_session(const char* from, const char* to);

// Makes up to `count` one-time prekeys, advancing the device record's
// counter (the caller saves the record); returns how many were stored.
int sig_gen_prekeys(int32_t count, uint32_t* ids, uint8_t* pubs);
int sig_prekey_pub(uint32_t id, uint8_t out[32]);

// Sets up a session from a peer's prekey bundle; a negative prekey id means
// the bundle has no one-time prekey (its key may then be NULL). 0 when the
// signed prekey's signature is wrong or the session could not be stored.
int sig_init_session(const char* jid, uint32_t reg_id, const uint8_t ident[32], uint32_t spk_id,
                     const uint8_t spk[32], const uint8_t spk_sig[64], int64_t prekey_id, const uint8_t* prekey);
// Encrypts for the device; `prekey_flag` says whether the result is a
// PreKeyWhisperMessage (1) or a WhisperMessage (0).
int sig_encrypt(const char* jid, const uint8_t* plain, uint64_t len, uint8_t** out, uint64_t* out_len,
                int* prekey_flag);
// Decrypts a message of the device ("pkmsg": prekey_flag 1, "msg": 0).
int sig_decrypt(const char* jid, int prekey_flag, const uint8_t* data, uint64_t len, uint8_t** plain,
                uint64_t* plain_len);
