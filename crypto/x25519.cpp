/*
 * Multiplies a Curve25519 point, given by its u-coordinate, by a clamped private scalar. The
 * scalar's bits steer swaps, not branches, and a single inversion at the end turns the projective
 * result into the output; x25519_base runs the same path on the fixed point 9.
 */
#include "crypto/x25519.h"

#include "crypto/ct.h"
#include "crypto/field25519.h"

#include <cstring>

using namespace c25519;

void c25519_clamp(uint8_t key[32])
{
    // Makes the scalar a multiple of 8, clears bit 255 and sets bit 254.
    key[0] &= 0xf8;
    key[31] = uint8_t((key[31] & 0x7f) | 0x40);
}

// The Montgomery ladder over scalar bits 254 to 0, with a swap by mask
// before and after each step; a24 = 121665.
void x25519(uint8_t out[32], const uint8_t priv[32], const uint8_t pub[32])
{
    uint8_t k[32];
    std::memcpy(k, priv, 32);
    c25519_clamp(k);
    gf x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
    unpack25519(x1, pub);
    // x2:z2 starts as the neutral element and x3:z3 as the input point.
    set25519(x2, gf1);
    set25519(z2, gf0);
    set25519(x3, x1);
    set25519(z3, gf1);
    for (int i = 254; i >= 0; i--) {
        // Bit 254 is byte 31, bit 6, which clamping has set.
        int64_t bit = (k[i >> 3] >> (i & 7)) & 1;
        sel25519(x2, x3, bit);
        sel25519(z2, z3, bit);
        A(a, x2, z2);
        S(aa, a);
        Z(b, x2, z2);
        S(bb, b);
        Z(e, aa, bb);
        A(c, x3, z3);
        Z(d, x3, z3);
        M(da, d, a);
        M(cb, c, b);
        A(t, da, cb);
        S(x3, t);
        Z(t, da, cb);
        S(t, t);
        M(z3, x1, t);
        M(x2, aa, bb);
        M(t, k121665, e);
        A(t, aa, t);
        M(z2, e, t);
        sel25519(x2, x3, bit);
        sel25519(z2, z3, bit);
    }
    inv25519(z2, z2);
    M(x2, x2, z2);
    pack25519(out, x2);
    wipe(k, sizeof k);
    wipe(x2, sizeof x2);
    wipe(z2, sizeof z2);
    wipe(x3, sizeof x3);
    wipe(z3, sizeof z3);
    wipe(a, sizeof a);
    wipe(b, sizeof b);
    wipe(aa, sizeof aa);
    wipe(bb, sizeof bb);
    wipe(e, sizeof e);
}

void x25519_base(uint8_t pub[32], const uint8_t priv[32])
{
    static const uint8_t nine[32] = {9};
    x25519(pub, priv, nine);
}
