// Arithmetic in GF(2^255 - 19) and on the twisted Edwards curve that is
// birationally equivalent to Curve25519, shared by X25519 and the curve25519
// signatures. Nothing here branches on, or indexes memory by, secret values.
#pragma once
#include <cstdint>

namespace c25519 {

// A field element: ten signed limbs of alternately 26 and 25 bits (radix
// 2^25.5, little-endian), carried lazily; only pack25519 produces the
// canonical value. Sums and differences of up to a few products may be
// multiplied without carrying first.
using gf = int64_t[10];

// An Edwards point in extended coordinates X, Y, Z, T (x = X/Z, y = Y/Z,
// xy = T/Z).
using point = gf[4];

// Constants of RFC 7748 and RFC 8032.
extern const gf gf0, gf1, k121665, D, D2, X, Y, I;

void set25519(gf r, const gf a);
void car25519(gf o);
// Swaps p and q when b is 1, leaves them when b is 0, by a mask.
void sel25519(gf p, gf q, int64_t b);
void pack25519(uint8_t out[32], const gf n);
// Reads 32 little-endian bytes with bit 255 cleared.
void unpack25519(gf o, const uint8_t in[32]);
void A(gf o, const gf a, const gf b);
void Z(gf o, const gf a, const gf b);
void M(gf o, const gf a, const gf b);
void S(gf o, const gf a);
void inv25519(gf o, const gf a);
// a^((p - 5) / 8), the candidate square root step.
void pow2523(gf o, const gf a);
// 1 when the canonical encodings differ.
int neq25519(const gf a, const gf b);
// The lowest bit of the canonical encoding.
int par25519(const gf a);

// Edwards point arithmetic: unified addition (also doubling), encoding, and
// scalar multiplication by a 32-byte little-endian scalar through a fixed
// sequence of 256 steps.
void add(point p, point q);
void pack(uint8_t out[32], point p);
void scalarmult(point p, point q, const uint8_t s[32]);
void scalarbase(point p, const uint8_t s[32]);
// P = aQ + bB for public scalars and a public point: signed-digit windows,
// so its time depends on the scalars. Only for checking signatures.
void double_scalarmult_public(point p, const uint8_t a[32], point q, const uint8_t b[32]);
// Decodes a point and negates it: -P from P's encoding. 0 when the encoding
// is not a point.
int unpackneg(point r, const uint8_t in[32]);

// Reduces a 512-bit number, given as 64 byte-sized entries, modulo the group
// order L into 32 bytes.
void modL(uint8_t out[32], int64_t x[64]);

} // namespace c25519
