#include "crypto/aes.h"

#include "crypto/ct.h"

#include <cstring>

// Layout of the bit planes: plane i holds bit i of every state byte; within a
// plane, bit (16 x row + 4 x column + lane) belongs to byte (row, column) of
// block `lane`. A row is then a 16-bit field, ShiftRows a rotation inside each
// field and the row steps of MixColumns rotations of the whole word.

namespace {

// The S-box as a circuit of 113 XOR/AND/XNOR gates over the eight planes
// (the Boyar-Peralta construction); q[7] is the most significant bit.
void sub_bytes(uint64_t* q)
{
    uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    // Top linear transformation.
    uint64_t y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
    uint64_t t0 = x1 ^ x2;
    uint64_t y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8;
    uint64_t t1 = x4 ^ y12;
    uint64_t y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11;
    uint64_t y17 = y10 ^ y11, y19 = y10 ^ y8, y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    // Non-linear middle: the inversion in GF(2^8) through GF(2^4).
    uint64_t t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2;
    uint64_t t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7;
    uint64_t t12 = y9 & y11, t13 = y14 & y17, t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12;
    uint64_t t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;
    uint64_t t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;
    uint64_t t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;
    uint64_t t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24, t34 = t23 ^ t33;
    uint64_t t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38;
    uint64_t t40 = t25 ^ t39;
    uint64_t t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
    uint64_t z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1, z5 = t29 & y7;
    uint64_t z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3;
    uint64_t z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
    uint64_t z16 = t45 & y14, z17 = t41 & y8;

    // Bottom linear transformation, with the affine constant folded in.
    uint64_t t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    uint64_t t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;
    uint64_t t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57;
    uint64_t t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
    uint64_t t66 = z1 ^ t63;
    uint64_t s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, t67 = t64 ^ t65;
    uint64_t s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

    q[7] = s0; q[6] = s1; q[5] = s2; q[4] = s3; q[3] = s4; q[2] = s5; q[1] = s6; q[0] = s7;
}

// The linear part of the inverse affine map (b rotated left by 1, 3 and 6)
// followed by its constant 0x05.
void inv_affine(uint64_t* q)
{
    uint64_t r[8];
    for (int i = 0; i < 8; i++)
        r[i] = q[(i + 7) & 7] ^ q[(i + 5) & 7] ^ q[(i + 2) & 7];
    r[0] = ~r[0];
    r[2] = ~r[2];
    std::memcpy(q, r, sizeof r);
}

// S^-1(y) = A^-1(S(A^-1(y))), A^-1 the inverse affine map: the inversion
// inside the S-box undoes itself once the affine steps are peeled off.
void inv_sub_bytes(uint64_t* q)
{
    inv_affine(q);
    sub_bytes(q);
    inv_affine(q);
}

void shift_rows(uint64_t* q)
{
    for (int i = 0; i < 8; i++) {
        uint64_t x = q[i];
        q[i] = (x & 0x000000000000FFFFull) | ((x & 0x00000000FFF00000ull) >> 4) |
               ((x & 0x00000000000F0000ull) << 12) | ((x & 0x0000FF0000000000ull) >> 8) |
               ((x & 0x000000FF00000000ull) << 8) | ((x & 0xF000000000000000ull) >> 12) |
               ((x & 0x0FFF000000000000ull) << 4);
    }
}

void inv_shift_rows(uint64_t* q)
{
    for (int i = 0; i < 8; i++) {
        uint64_t x = q[i];
        q[i] = (x & 0x000000000000FFFFull) | ((x & 0x000000000FFF0000ull) << 4) |
               ((x & 0x00000000F0000000ull) >> 12) | ((x & 0x0000FF0000000000ull) >> 8) |
               ((x & 0x000000FF00000000ull) << 8) | ((x & 0xFFF0000000000000ull) >> 4) |
               ((x & 0x000F000000000000ull) << 12);
    }
}

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Multiplication by 2 in GF(2^8) on every byte at once: the planes move up
// one place and the top plane folds back as 0x1B.
void times2(const uint64_t* t, uint64_t* out)
{
    out[0] = t[7];
    out[1] = t[0] ^ t[7];
    out[2] = t[1];
    out[3] = t[2] ^ t[7];
    out[4] = t[3] ^ t[7];
    out[5] = t[4];
    out[6] = t[5];
    out[7] = t[6];
}

// out_r = 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3) = 2 (a_r + a_(r+1)) + a_(r+1) + a_(r+2) + a_(r+3).
void mix_columns(uint64_t* q)
{
    uint64_t t[8], d[8];
    for (int i = 0; i < 8; i++)
        t[i] = q[i] ^ rotr(q[i], 16);
    times2(t, d);
    for (int i = 0; i < 8; i++)
        q[i] = d[i] ^ rotr(q[i], 16) ^ rotr(q[i], 32) ^ rotr(q[i], 48);
}

// InvMixColumns factors as MixColumns after a_r + 4 (a_r + a_(r+2)).
void inv_mix_columns(uint64_t* q)
{
    uint64_t t[8], d2[8], d4[8];
    for (int i = 0; i < 8; i++)
        t[i] = q[i] ^ rotr(q[i], 32);
    times2(t, d2);
    times2(d2, d4);
    for (int i = 0; i < 8; i++)
        q[i] ^= d4[i];
    mix_columns(q);
}

void add_round_key(uint64_t* q, const uint64_t* k)
{
    for (int i = 0; i < 8; i++)
        q[i] ^= k[i];
}

// Transposes an 8x8 bit matrix held as eight bytes: bit i of byte k becomes
// bit k of byte i.
inline uint64_t transpose8(uint64_t x)
{
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Blocks into planes; lanes past `blocks` are zero. A row half holds columns
// 2h and 2h + 1 of the four lanes, eight bytes in all.
void load_full(uint64_t* q, const uint8_t* b)
{
    std::memset(q, 0, 8 * sizeof *q);
    for (int row = 0; row < 4; row++) {
        for (int h = 0; h < 2; h++) {
            uint64_t x = 0;
            for (int k = 0; k < 8; k++) {
                int col = 2 * h + k / 4, lane = k % 4;
                x |= uint64_t(b[16 * lane + 4 * col + row]) << (8 * k);
            }
            x = transpose8(x);
            for (int i = 0; i < 8; i++)
                q[i] |= ((x >> (8 * i)) & 0xff) << (16 * row + 8 * h);
        }
    }
}

void store_full(const uint64_t* q, uint8_t* b)
{
    for (int row = 0; row < 4; row++) {
        for (int h = 0; h < 2; h++) {
            uint64_t x = 0;
            for (int i = 0; i < 8; i++)
                x |= ((q[i] >> (16 * row + 8 * h)) & 0xff) << (8 * i);
            x = transpose8(x);
            for (int k = 0; k < 8; k++) {
                int col = 2 * h + k / 4, lane = k % 4;
                b[16 * lane + 4 * col + row] = uint8_t(x >> (8 * k));
            }
        }
    }
}

void load(uint64_t* q, const uint8_t* in, size_t blocks)
{
    if (blocks == 4) {
        load_full(q, in);
        return;
    }
    uint8_t b[64] = {};
    std::memcpy(b, in, 16 * blocks);
    load_full(q, b);
    wipe(b, sizeof b);
}

void store(const uint64_t* q, uint8_t* out, size_t blocks)
{
    if (blocks == 4) {
        store_full(q, out);
        return;
    }
    uint8_t b[64];
    store_full(q, b);
    std::memcpy(out, b, 16 * blocks);
    wipe(b, sizeof b);
}

// SubWord through the circuit, so the key schedule is constant-time too.
uint32_t sub_word(uint32_t w)
{
    uint64_t q[8] = {};
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 8; i++)
            q[i] |= uint64_t((w >> (8 * j + i)) & 1) << j;
    sub_bytes(q);
    uint32_t r = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 8; i++)
            r |= uint32_t((q[i] >> j) & 1) << (8 * j + i);
    wipe(q, sizeof q);
    return r;
}

} // namespace

void aes_setkey(aes_round_keys* keys, const uint8_t* key, int bits)
{
    int nk = bits == 128 ? 4 : bits == 192 ? 6 : 8;
    keys->rounds = nk + 6;
    int total = 4 * (keys->rounds + 1);
    uint32_t* w = keys->rk;
    for (int i = 0; i < nk; i++)
        w[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 | uint32_t(key[4 * i + 2]) << 8 |
               key[4 * i + 3];
    uint32_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word(t << 8 | t >> 24) ^ (rcon << 24);
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
        } else if (nk == 8 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    for (int i = total; i < 60; i++)
        w[i] = 0;
    std::memset(keys->planes, 0, sizeof keys->planes);
    for (int r = 0; r <= keys->rounds; r++) {
        uint8_t kb[64];
        for (int c = 0; c < 4; c++)
            for (int b = 0; b < 4; b++)
                kb[4 * c + b] = uint8_t(w[4 * r + c] >> (24 - 8 * b));
        for (int lane = 1; lane < 4; lane++)
            std::memcpy(kb + 16 * lane, kb, 16);
        load(keys->planes[r], kb, 4);
        wipe(kb, sizeof kb);
    }
}

void aes_encrypt_blocks(const aes_round_keys* keys, const uint8_t* in, uint8_t* out, size_t blocks)
{
    uint64_t q[8];
    load(q, in, blocks);
    add_round_key(q, keys->planes[0]);
    for (int r = 1; r < keys->rounds; r++) {
        sub_bytes(q);
        shift_rows(q);
        mix_columns(q);
        add_round_key(q, keys->planes[r]);
    }
    sub_bytes(q);
    shift_rows(q);
    add_round_key(q, keys->planes[keys->rounds]);
    store(q, out, blocks);
    wipe(q, sizeof q);
}

void aes_decrypt_blocks(const aes_round_keys* keys, const uint8_t* in, uint8_t* out, size_t blocks)
{
    uint64_t q[8];
    load(q, in, blocks);
    add_round_key(q, keys->planes[keys->rounds]);
    for (int r = keys->rounds - 1; r > 0; r--) {
        inv_shift_rows(q);
        inv_sub_bytes(q);
        add_round_key(q, keys->planes[r]);
        inv_mix_columns(q);
    }
    inv_shift_rows(q);
    inv_sub_bytes(q);
    add_round_key(q, keys->planes[0]);
    store(q, out, blocks);
    wipe(q, sizeof q);
}

void aes_encrypt(const aes_round_keys* keys, const uint8_t in[16], uint8_t out[16])
{
    aes_encrypt_blocks(keys, in, out, 1);
}

void aes_decrypt(const aes_round_keys* keys, const uint8_t in[16], uint8_t out[16])
{
    aes_decrypt_blocks(keys, in, out, 1);
}
