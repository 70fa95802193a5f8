// Sender keys for group messages: one file per (group, sender) (kind "sk",
// named "group|sender") keeps up to three sender-key states; the own sender
// key of a group lives under the group and the own JID.
//
// Results handed out are new pool blocks (mem_alloc) that the caller frees.
// The operations share static working buffers: one caller at a time.
#pragma once
#include <cstdint>

// A message key of one iteration.
struct sk_msg_key {
    uint32_t iteration;
    uint8_t iv[16];
    uint8_t key[32];
};

// One sender-key state. Integers are little-endian (the file is the memory image).
struct sk_state {
    uint32_t in_use;
    uint32_t key_id;
    uint32_t iteration;       // next message of the chain
    uint8_t chain[32];
    uint8_t sign_pub[32];
    uint8_t sign_priv[32];    // own sender key only
    uint32_t has_priv;
    uint32_t skipped_count;   // 0 to 24
    sk_msg_key skipped[24];   // oldest first
};

struct sk_rec {
    uint32_t magic;           // sk_magic, in the machine's byte order
    sk_state states[3];
};

inline constexpr uint32_t sk_magic = uint32_t('Z') << 24 | uint32_t('T') << 16 | uint32_t('K') << 8 | uint32_t('2');

// Reads a SenderKeyDistributionMessage: 1 when it was stored or is already
// known, 0 when it is malformed or could not be stored.
int sk_process(const char* group, const char* sender, const uint8_t* data, uint64_t len);
// Decrypts a SenderKeyMessage ("skmsg") of the sender in the group.
int sk_decrypt(const char* group, const char* sender, const uint8_t* data, uint64_t len, uint8_t** plain,
               uint64_t* plain_len);
// The own distribution message of the group (at most 82 bytes), creating the
// own sender key first when there is none. 0 when it could not be stored.
int sk_own_skdm(const char* group, const char* own, uint8_t* out, uint64_t* len);
// Encrypts a group message with the own sender key.
int sk_encrypt(const char* group, const char* own, const uint8_t* plain, uint64_t len, uint8_t** out,
               uint64_t* out_len);
// Forgets the own sender key of the group; the next send makes a new one.
void sk_reset_own(const char* group, const char* own);
