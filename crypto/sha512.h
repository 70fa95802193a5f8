// SHA-512 (FIPS 180-4).
#pragma once
#include <cstdint>

// A running SHA-512 computation, owned by the caller. The message length in
// bytes is total_high * 2^64 + total.
struct sha512_ctx {
    uint64_t state[8];
    uint8_t block[128];   // input not yet compressed
    uint64_t total;       // bytes absorbed, low 64 bits
    uint64_t total_high;  // and the carry above them
    uint32_t buffered;    // bytes of block in use
};

void sha512_init(sha512_ctx* ctx);
void sha512_update(sha512_ctx* ctx, const void* data, uint64_t len);
// Pads and writes the digest, then zeroes the whole context (it hashes
// private keys); initialise it again before reuse.
void sha512_final(sha512_ctx* ctx, uint8_t out[64]);
void sha512(const void* data, uint64_t len, uint8_t out[64]);
