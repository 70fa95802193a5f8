// AES-256 in GCM mode (NIST SP 800-38D) with 96-bit IVs and 16-byte tags.
#pragma once
#include "crypto/aes.h"

#include <cstdint>

// A key context: the expanded key and the hash key H = AES(key, 0^128) as
// four big-endian words. It holds no per-message state, so one context
// serves any number of seals and opens with different IVs.
struct gcm_ctx {
    aes_round_keys keys;
    uint32_t h[4];
};

void gcm_init(gcm_ctx* ctx, const uint8_t key[32]);
// out receives len bytes of ciphertext and then the 16-byte tag; out may be
// the plaintext buffer.
void gcm_seal(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* plain, uint64_t len, const uint8_t* aad,
              uint64_t aad_len, uint8_t* out);
// in is ciphertext followed by the tag. Returns 1 and writes in_len - 16
// bytes of plaintext (out may be in), or 0 with out untouched when in_len is
// below 16 or the tag does not match.
int gcm_open(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* in, uint64_t in_len, const uint8_t* aad,
             uint64_t aad_len, uint8_t* out);
