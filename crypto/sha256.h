// SHA-256 (FIPS 180-4), incremental and one-shot.
#pragma once
#include <cstdint>

// A running SHA-256 computation, owned by the caller. The message length in
// bytes is count_high * 2^32 + count_low; count_low stays below 2^32.
struct sha256_ctx {
    uint64_t state[8];     // one 32-bit hash word in the low half of each
    uint8_t block[64];     // input not yet compressed
    uint64_t count_high;
    uint64_t count_low;
    uint32_t buffered;     // bytes of block in use, 0 to 63 between calls
};

void sha256_init(sha256_ctx* ctx);
void sha256_update(sha256_ctx* ctx, const void* data, uint64_t len);
// Pads, writes the digest and zeroes the whole context; it must be
// initialised again before reuse.
void sha256_final(sha256_ctx* ctx, uint8_t out[32]);
// One-shot digest; out may be the input buffer.
void sha256(const void* data, uint64_t len, uint8_t out[32]);
