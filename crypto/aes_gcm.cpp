#include "crypto/aes_gcm.h"

#include "crypto/ct.h"

#include <cstring>

namespace {

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

inline void store64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; i--, v >>= 8)
        p[i] = uint8_t(v);
}

inline uint64_t rev64(uint64_t x)
{
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
    return (x >> 32) | (x << 32);
}

// The low 64 bits of the carry-less product, through ordinary multiplication:
// each operand is split into four sets of bits spaced four apart, so the sums
// that collect in one place never carry into the next place of the same set.
// No branch or table index depends on the operands.
inline uint64_t clmul_lo(uint64_t x, uint64_t y)
{
    const uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
    uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

// GHASH state: the accumulator as two 64-bit halves of the big-endian block.
struct ghash_state {
    uint64_t y1, y0;        // accumulator, first and second half
    uint64_t h1, h0, h2;    // H halves and their sum
    uint64_t h1r, h0r, h2r; // the same bit-reversed
};

void ghash_setup(ghash_state* g, const uint32_t h[4])
{
    g->y1 = g->y0 = 0;
    g->h1 = uint64_t(h[0]) << 32 | h[1];
    g->h0 = uint64_t(h[2]) << 32 | h[3];
    g->h2 = g->h0 ^ g->h1;
    g->h1r = rev64(g->h1);
    g->h0r = rev64(g->h0);
    g->h2r = g->h0r ^ g->h1r;
}

// Y = (Y xor X) x H in GF(2^128) with GCM's reflected bit order: a Karatsuba
// product of the halves (high halves through bit reversal), a shift by one to
// realign the reflected product, and the reduction by x^128 + x^7 + x^2 + x + 1.
void ghash_block(ghash_state* g, const uint8_t* blk)
{
    uint64_t y1 = g->y1 ^ load64(blk), y0 = g->y0 ^ load64(blk + 8);
    uint64_t y1r = rev64(y1), y0r = rev64(y0), y2 = y0 ^ y1, y2r = y0r ^ y1r;
    uint64_t z0 = clmul_lo(y0, g->h0), z1 = clmul_lo(y1, g->h1), z2 = clmul_lo(y2, g->h2);
    uint64_t z0h = clmul_lo(y0r, g->h0r), z1h = clmul_lo(y1r, g->h1r), z2h = clmul_lo(y2r, g->h2r);
    z2 ^= z0 ^ z1;
    z2h ^= z0h ^ z1h;
    z0h = rev64(z0h) >> 1;
    z1h = rev64(z1h) >> 1;
    z2h = rev64(z2h) >> 1;
    uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
    v3 = (v3 << 1) | (v2 >> 63);
    v2 = (v2 << 1) | (v1 >> 63);
    v1 = (v1 << 1) | (v0 >> 63);
    v0 = v0 << 1;
    v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
    v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
    v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
    v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
    g->y0 = v2;
    g->y1 = v3;
}

// Whole 16-byte blocks, the last one zero-padded; nothing for length 0.
void ghash_data(ghash_state* g, const uint8_t* p, uint64_t len)
{
    while (len >= 16) {
        ghash_block(g, p);
        p += 16;
        len -= 16;
    }
    if (len) {
        uint8_t last[16] = {};
        std::memcpy(last, p, len);
        ghash_block(g, last);
    }
}

void counter_block(uint8_t* blk, const uint8_t iv[12], uint32_t counter)
{
    std::memcpy(blk, iv, 12);
    blk[12] = uint8_t(counter >> 24);
    blk[13] = uint8_t(counter >> 16);
    blk[14] = uint8_t(counter >> 8);
    blk[15] = uint8_t(counter);
}

// XORs the keystream of counter blocks 2, 3, ... (wrapping modulo 2^32) into
// the data, four blocks per cipher call. Each chunk of input is read before
// its output is written, so out may be in.
void ctr_xor(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* in, uint8_t* out, uint64_t len)
{
    uint32_t counter = 2;
    uint8_t ks[64];
    while (len) {
        size_t blocks = len >= 64 ? 4 : size_t((len + 15) / 16);
        for (size_t b = 0; b < blocks; b++)
            counter_block(ks + 16 * b, iv, counter++);
        aes_encrypt_blocks(&ctx->keys, ks, ks, blocks);
        uint64_t n = len < 64 ? len : 64;
        for (uint64_t i = 0; i < n; i++)
            out[i] = in[i] ^ ks[i];
        in += n;
        out += n;
        len -= n;
    }
    wipe(ks, sizeof ks);
}

void make_tag(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* aad, uint64_t aad_len, const uint8_t* ct,
              uint64_t ct_len, uint8_t tag[16])
{
    ghash_state g;
    ghash_setup(&g, ctx->h);
    ghash_data(&g, aad, aad_len);
    ghash_data(&g, ct, ct_len);
    uint8_t lens[16];
    store64(lens, aad_len * 8);
    store64(lens + 8, ct_len * 8);
    ghash_block(&g, lens);
    uint8_t j0[16];
    counter_block(j0, iv, 1);
    aes_encrypt(&ctx->keys, j0, j0);
    store64(tag, g.y1);
    store64(tag + 8, g.y0);
    for (int i = 0; i < 16; i++)
        tag[i] ^= j0[i];
    wipe(&g, sizeof g);
    wipe(j0, sizeof j0);
}

} // namespace

void gcm_init(gcm_ctx* ctx, const uint8_t key[32])
{
    aes_setkey(&ctx->keys, key, 256);
    uint8_t zero[16] = {};
    aes_encrypt(&ctx->keys, zero, zero);
    for (int i = 0; i < 4; i++)
        ctx->h[i] = uint32_t(zero[4 * i]) << 24 | uint32_t(zero[4 * i + 1]) << 16 | uint32_t(zero[4 * i + 2]) << 8 |
                    zero[4 * i + 3];
    wipe(zero, sizeof zero);
}

void gcm_seal(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* plain, uint64_t len, const uint8_t* aad,
              uint64_t aad_len, uint8_t* out)
{
    // The IV is copied first: it may sit in a buffer the output overwrites.
    uint8_t nonce[12];
    std::memcpy(nonce, iv, 12);
    ctr_xor(ctx, nonce, plain, out, len);
    make_tag(ctx, nonce, aad, aad_len, out, len, out + len);
}

int gcm_open(const gcm_ctx* ctx, const uint8_t iv[12], const uint8_t* in, uint64_t in_len, const uint8_t* aad,
             uint64_t aad_len, uint8_t* out)
{
    if (in_len < 16)
        return 0;
    uint64_t len = in_len - 16;
    uint8_t tag[16];
    make_tag(ctx, iv, aad, aad_len, in, len, tag);
    int ok = ct_equal(tag, in + len, 16);
    wipe(tag, sizeof tag);
    if (!ok)
        return 0;
    ctr_xor(ctx, iv, in, out, len);
    return 1;
}
