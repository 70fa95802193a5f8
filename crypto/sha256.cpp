/*
 * Hashes a byte stream in 64-byte blocks. sha256_init loads the starting state, sha256_update
 * counts the bytes and passes them to feed_blocks together with compress, and sha256_final pads
 * the remainder, compresses it and writes the digest. All progress lives in the caller's
 * sha256_ctx, so copying that struct forks a computation, as hmac.cpp does. The calls must come in
 * that order, with any number of updates.
 */
#include "crypto/sha256.h"

#include "crypto/block_feed.h"
#include "crypto/ct.h"

#include <cstring>

namespace {

constexpr uint32_t initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Mixes one block into the state. The sums need 32-bit wraparound, so the 64-bit state words are
// narrowed into a to h on entry and cut back to 32 bits when the result is added.
void compress(uint64_t state[8], const uint8_t* blk)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = load_be(blk + 4 * i);
    // Each further word depends on those 2, 7, 15 and 16 places back, so w must be filled in
    // rising order.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = uint32_t(state[0]), b = uint32_t(state[1]), c = uint32_t(state[2]), d = uint32_t(state[3]);
    uint32_t e = uint32_t(state[4]), f = uint32_t(state[5]), g = uint32_t(state[6]), h = uint32_t(state[7]);
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] = uint32_t(state[0] + a); state[1] = uint32_t(state[1] + b);
    state[2] = uint32_t(state[2] + c); state[3] = uint32_t(state[3] + d);
    state[4] = uint32_t(state[4] + e); state[5] = uint32_t(state[5] + f);
    state[6] = uint32_t(state[6] + g); state[7] = uint32_t(state[7] + h);
    wipe(w, sizeof w);
}

} // namespace

void sha256_init(sha256_ctx* ctx)
{
    for (int i = 0; i < 8; i++)
        ctx->state[i] = initial[i];
    std::memset(ctx->block, 0, sizeof ctx->block);
    ctx->count_high = 0;
    ctx->count_low = 0;
    ctx->buffered = 0;
}

void sha256_update(sha256_ctx* ctx, const void* data, uint64_t len)
{
    if (len == 0)
        return;
    // The count is kept as two 32-bit halves; the whole length is carried,
    // so a single call may pass any amount.
    uint64_t low = ctx->count_low + (len & 0xffffffffu);
    // low can reach bit 32: with count_low at 0xffffffff and len 1 it becomes 0x100000000, which
    // adds 1 to count_high and leaves count_low 0.
    ctx->count_high += (len >> 32) + (low >> 32);
    ctx->count_low = low & 0xffffffffu;

    feed_blocks(ctx->state, ctx->block, ctx->buffered, static_cast<const uint8_t*>(data), len, compress);
}

void sha256_final(sha256_ctx* ctx, uint8_t out[32])
{
    uint32_t n = ctx->buffered;
    // With buffered at most 63, the marker byte has room.
    ctx->block[n++] = 0x80;
    // The length takes the last eight bytes. With 55 bytes buffered n becomes 56 and one block is
    // enough; with 56 it becomes 57, and the length goes into a second block.
    if (n > 56) {
        std::memset(ctx->block + n, 0, 64 - n);
        compress(ctx->state, ctx->block);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    // Times eight turns bytes into bits: 0x20000000 bytes gives hi 1 and lo 0.
    uint32_t hi = uint32_t(ctx->count_high << 3 | ctx->count_low >> 29);
    uint32_t lo = uint32_t(ctx->count_low << 3);
    for (int i = 0; i < 4; i++) {
        ctx->block[56 + i] = uint8_t(hi >> (24 - 8 * i));
        ctx->block[60 + i] = uint8_t(lo >> (24 - 8 * i));
    }
    compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++) {
        uint32_t v = uint32_t(ctx->state[i]);
        out[4 * i] = uint8_t(v >> 24);
        out[4 * i + 1] = uint8_t(v >> 16);
        out[4 * i + 2] = uint8_t(v >> 8);
        out[4 * i + 3] = uint8_t(v);
    }
    wipe(ctx, sizeof *ctx);
}

void sha256(const void* data, uint64_t len, uint8_t out[32])
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, len);
    sha256_final(&ctx, out);
}
