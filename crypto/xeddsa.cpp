#include "crypto/xeddsa.h"

#include "crypto/ct.h"
#include "crypto/field25519.h"
#include "crypto/sha512.h"
#include "crypto/x25519.h"

#include <cstring>

using namespace c25519;

namespace {

// The 32-byte prefix that separates the nonce hash from every other use of
// SHA-512 with the key: 0xFE followed by 31 bytes 0xFF.
constexpr uint8_t nonce_prefix[32] = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void reduce64(uint8_t out[32], const uint8_t h[64])
{
    int64_t x[64];
    for (int i = 0; i < 64; i++)
        x[i] = h[i];
    modL(out, x);
    wipe(x, sizeof x);
}

} // namespace

void xeddsa_sign(uint8_t sig[64], const uint8_t priv[32], const uint8_t* msg, uint64_t len,
                 const uint8_t random[64])
{
    uint8_t a[32];
    std::memcpy(a, priv, 32);
    c25519_clamp(a);

    // A = aB; its encoding carries the sign of x in bit 255.
    point p;
    uint8_t pub[32];
    scalarbase(p, a);
    pack(pub, p);

    // r = SHA-512(prefix | private key as given | message | random) mod L.
    uint8_t digest[64], r[32], h[32];
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, nonce_prefix, 32);
    sha512_update(&ctx, priv, 32);
    sha512_update(&ctx, msg, len);
    sha512_update(&ctx, random, 64);
    sha512_final(&ctx, digest);
    reduce64(r, digest);

    // R = rB, the first half of the signature (written once all reading of
    // the inputs is done, in case sig overlaps the message).
    uint8_t rb[32];
    scalarbase(p, r);
    pack(rb, p);

    // h = SHA-512(R | A | message) mod L.
    sha512_init(&ctx);
    sha512_update(&ctx, rb, 32);
    sha512_update(&ctx, pub, 32);
    sha512_update(&ctx, msg, len);
    sha512_final(&ctx, digest);
    reduce64(h, digest);

    // s = r + h a mod L.
    int64_t x[64] = {};
    for (int i = 0; i < 32; i++)
        x[i] = r[i];
    for (int i = 0; i < 32; i++)
        for (int j = 0; j < 32; j++)
            x[i + j] += int64_t(h[i]) * a[j];
    std::memcpy(sig, rb, 32);
    modL(sig + 32, x);
    // s < 2^253, so the top bit is free for the sign of A.
    sig[63] |= pub[31] & 0x80;

    wipe(a, sizeof a);
    wipe(r, sizeof r);
    wipe(x, sizeof x);
    wipe(digest, sizeof digest);
    wipe(p, sizeof p);
}

int xeddsa_verify(const uint8_t pub[32], const uint8_t* msg, uint64_t len, const uint8_t sig[64])
{
    // A's Edwards y from the Montgomery u: y = (u - 1) / (u + 1); the sign of
    // x comes from the signature.
    gf u, num, den, y;
    unpack25519(u, pub);
    Z(num, u, gf1);
    A(den, u, gf1);
    inv25519(den, den);
    M(y, num, den);
    uint8_t ed_pub[32];
    pack25519(ed_pub, y);
    ed_pub[31] = uint8_t((ed_pub[31] & 0x7f) | (sig[63] & 0x80));

    uint8_t s[32];
    std::memcpy(s, sig + 32, 32);
    s[31] &= 0x7f;
    if (s[31] & 0x60)
        return 0;   // s at least 2^253: refused before any scalar multiplication

    point neg_a, p;
    if (!unpackneg(neg_a, ed_pub))
        return 0;

    uint8_t digest[64], h[32];
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, sig, 32);
    sha512_update(&ctx, ed_pub, 32);
    sha512_update(&ctx, msg, len);
    sha512_final(&ctx, digest);
    reduce64(h, digest);

    // P = h(-A) + sB must encode to R. Everything here is public.
    double_scalarmult_public(p, h, neg_a, s);
    uint8_t check[32];
    pack(check, p);
    return ct_equal(check, sig, 32);
}
