#include "crypto/field25519.h"

#include "crypto/ct.h"

#include <utility>

namespace c25519 {

namespace {

// Limb i holds bits offset[i] to offset[i] + width[i] - 1 of the number:
// widths alternate 26 and 25 bits, so ten limbs span 255 bits and limb 10
// would sit at 2^255 = 19 modulo p.
constexpr int width[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int offset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

// A field constant from its 64 hexadecimal digits, most significant first.
struct fe_const {
    int64_t v[10];
};

constexpr int hexval(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

constexpr fe_const from_hex(const char (&s)[65])
{
    uint8_t b[32] = {};
    for (int i = 0; i < 32; i++)
        b[31 - i] = uint8_t(hexval(s[2 * i]) << 4 | hexval(s[2 * i + 1]));
    fe_const r{};
    for (int i = 0; i < 10; i++) {
        int64_t v = 0;
        for (int k = 0; k < width[i]; k++) {
            int bit = offset[i] + k;
            v |= int64_t((b[bit / 8] >> (bit % 8)) & 1) << k;
        }
        r.v[i] = v;
    }
    return r;
}

// d = -121665/121666, its double, the base point (x, 4/5) and sqrt(-1).
constexpr fe_const d_c = from_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
constexpr fe_const d2_c = from_hex("2406d9dc56dffce7198e80f2eef3d13000e0149a8283b156ebd69b9426b2f159");
constexpr fe_const x_c = from_hex("216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a");
constexpr fe_const y_c = from_hex("6666666666666666666666666666666666666666666666666666666666666658");
constexpr fe_const i_c = from_hex("2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0");

// The group order L = 2^252 + 27742317777372353535851937790883648493, one
// byte per entry, little-endian.
constexpr int64_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Moves the part of limb I above its width, rounded, into the next limb
// (limb 9 into limb 0 times 19). Limbs end up centred on zero.
template <int I>
inline void carry_round(int64_t* h)
{
    constexpr int w = width[I];
    int64_t c = (h[I] + (int64_t(1) << (w - 1))) >> w;
    h[I] -= c * (int64_t(1) << w);
    if constexpr (I < 9)
        h[I + 1] += c;
    else
        h[0] += 19 * c;
}

} // namespace

const gf gf0 = {};
const gf gf1 = {1};
const gf k121665 = {121665};
#define ZT_FE(c) {c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], c.v[6], c.v[7], c.v[8], c.v[9]}
const gf D = ZT_FE(d_c);
const gf D2 = ZT_FE(d2_c);
const gf X = ZT_FE(x_c);
const gf Y = ZT_FE(y_c);
const gf I = ZT_FE(i_c);
#undef ZT_FE

void set25519(gf r, const gf a)
{
    for (int i = 0; i < 10; i++)
        r[i] = a[i];
}

// One full carry pass in an order that keeps every intermediate small: two
// interleaved chains, then the wrap from limb 9 and a last step from limb 0.
void car25519(gf h)
{
    carry_round<0>(h);
    carry_round<4>(h);
    carry_round<1>(h);
    carry_round<5>(h);
    carry_round<2>(h);
    carry_round<6>(h);
    carry_round<3>(h);
    carry_round<7>(h);
    carry_round<4>(h);
    carry_round<8>(h);
    carry_round<9>(h);
    carry_round<0>(h);
}

void sel25519(gf p, gf q, int64_t b)
{
    int64_t mask = ~(b - 1);
    for (int i = 0; i < 10; i++) {
        int64_t t = mask & (p[i] ^ q[i]);
        p[i] ^= t;
        q[i] ^= t;
    }
}

// Three floor-carry passes leave every limb within its width and the value
// below 2^255; then p is subtracted twice, each result kept only when it did
// not borrow (chosen by mask).
void pack25519(uint8_t out[32], const gf n)
{
    gf t, m;
    set25519(t, n);
    for (int pass = 0; pass < 3; pass++) {
        for (int i = 0; i < 10; i++) {
            int64_t c = t[i] >> width[i];
            t[i] -= c * (int64_t(1) << width[i]);
            if (i < 9)
                t[i + 1] += c;
            else
                t[0] += 19 * c;
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        int64_t borrow = 0;
        for (int i = 0; i < 10; i++) {
            int64_t limb_of_p = (int64_t(1) << width[i]) - 1 - (i == 0 ? 18 : 0);
            m[i] = t[i] - limb_of_p - borrow;
            borrow = (m[i] >> width[i]) & 1;
            m[i] &= (int64_t(1) << width[i]) - 1;
        }
        sel25519(t, m, 1 - borrow);
    }
    uint64_t acc = 0;
    int bits = 0, pos = 0;
    for (int i = 0; i < 10; i++) {
        acc |= uint64_t(t[i]) << bits;
        bits += width[i];
        while (bits >= 8) {
            out[pos++] = uint8_t(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    out[pos] = uint8_t(acc);   // the last 7 bits; bit 255 is 0
    wipe(m, sizeof m);
    wipe(t, sizeof t);
}

void unpack25519(gf o, const uint8_t in[32])
{
    for (int i = 0; i < 10; i++) {
        int byte = offset[i] / 8, shift = offset[i] % 8;
        uint32_t v = uint32_t(in[byte]) | uint32_t(in[byte + 1]) << 8 | uint32_t(in[byte + 2]) << 16 |
                     uint32_t(in[byte + 3]) << 24;
        o[i] = int64_t((v >> shift) & ((uint32_t(1) << width[i]) - 1));
    }
}

void A(gf o, const gf a, const gf b)
{
    for (int i = 0; i < 10; i++)
        o[i] = a[i] + b[i];
}

void Z(gf o, const gf a, const gf b)
{
    for (int i = 0; i < 10; i++)
        o[i] = a[i] - b[i];
}

namespace {

// One term of output limb K: limb I of f times limb K - I of g (or, past
// limb 9, limb K - I + 10 of g times 19), doubled when both limbs are odd.
// Chosen at compile time, so the product is straight-line code.
template <int K, int I>
inline int64_t term(const int64_t* f, const int64_t* f2, const int64_t* g, const int64_t* g19)
{
    constexpr int J = K - I >= 0 ? K - I : K - I + 10;
    const int64_t* fx = ((I & J) & 1) ? f2 : f;
    const int64_t* gx = K - I >= 0 ? g : g19;
    return fx[I] * gx[J];
}

template <int K, int... Is>
inline int64_t limb(const int64_t* f, const int64_t* f2, const int64_t* g, const int64_t* g19,
                    std::integer_sequence<int, Is...>)
{
    return (term<K, Is>(f, f2, g, g19) + ...);
}

template <int... Ks>
inline void product(int64_t* h, const int64_t* f, const int64_t* f2, const int64_t* g, const int64_t* g19,
                    std::integer_sequence<int, Ks...>)
{
    ((h[Ks] = limb<Ks>(f, f2, g, g19, std::make_integer_sequence<int, 10>())), ...);
}

} // namespace

// Schoolbook product of the ten limbs. Limb i times limb j lands at limb
// i + j, doubled when both are odd (their offsets sum one bit above it);
// past limb 9 it wraps round times 19. Inputs within a few carried values
// keep every sum below 2^61.
void M(gf o, const gf f, const gf g)
{
    int64_t g19[10], f2[10];
    for (int i = 0; i < 10; i++) {
        g19[i] = 19 * g[i];
        f2[i] = 2 * f[i];
    }
    int64_t h[10];
    product(h, f, f2, g, g19, std::make_integer_sequence<int, 10>());
    car25519(h);
    set25519(o, h);
}

namespace {

// One term of limb K of a square: each pair of different limbs appears once,
// doubled, in place of the two mirrored terms of a product.
template <int K, int I>
inline int64_t square_term(const int64_t* f, const int64_t* f19)
{
    constexpr int J = K - I >= 0 ? K - I : K - I + 10;
    if constexpr (I > J) {
        return 0;
    } else {
        constexpr int64_t factor = (I < J ? 2 : 1) * (((I & J) & 1) ? 2 : 1);
        const int64_t* gx = K - I >= 0 ? f : f19;
        return factor * f[I] * gx[J];
    }
}

template <int K, int... Is>
inline int64_t square_limb(const int64_t* f, const int64_t* f19, std::integer_sequence<int, Is...>)
{
    return (square_term<K, Is>(f, f19) + ...);
}

template <int... Ks>
inline void square(int64_t* h, const int64_t* f, const int64_t* f19, std::integer_sequence<int, Ks...>)
{
    ((h[Ks] = square_limb<Ks>(f, f19, std::make_integer_sequence<int, 10>())), ...);
}

} // namespace

void S(gf o, const gf a)
{
    int64_t a19[10];
    for (int i = 0; i < 10; i++)
        a19[i] = 19 * a[i];
    int64_t h[10];
    square(h, a, a19, std::make_integer_sequence<int, 10>());
    car25519(h);
    set25519(o, h);
}

namespace {

// a^(2^n) by n squarings.
void square_times(gf o, const gf a, int n)
{
    S(o, a);
    for (int i = 1; i < n; i++)
        S(o, o);
}

// a^(2^250 - 1) and a^11, the common start of both powers below (the usual
// addition chain: 250 squarings and 11 multiplications). The exponents are
// public.
void pow_2_250_1(gf out, gf a11, const gf a)
{
    gf a2, a9, t, e5, e10, e20, e50, e100;
    S(a2, a);
    square_times(t, a2, 2);
    M(a9, t, a);
    M(a11, a9, a2);
    S(t, a11);
    M(e5, t, a9);               // 2^5 - 1
    square_times(t, e5, 5);
    M(e10, t, e5);              // 2^10 - 1
    square_times(t, e10, 10);
    M(e20, t, e10);             // 2^20 - 1
    square_times(t, e20, 20);
    M(t, t, e20);               // 2^40 - 1
    square_times(t, t, 10);
    M(e50, t, e10);             // 2^50 - 1
    square_times(t, e50, 50);
    M(e100, t, e50);            // 2^100 - 1
    square_times(t, e100, 100);
    M(t, t, e100);              // 2^200 - 1
    square_times(t, t, 50);
    M(out, t, e50);             // 2^250 - 1
}

} // namespace

// a^(p - 2) = a^(2^255 - 21).
void inv25519(gf o, const gf a)
{
    gf t, a11;
    pow_2_250_1(t, a11, a);
    square_times(t, t, 5);
    M(o, t, a11);
}

// a^(2^252 - 3).
void pow2523(gf o, const gf a)
{
    gf t, a11;
    pow_2_250_1(t, a11, a);
    square_times(t, t, 2);
    M(o, t, a);
}

int neq25519(const gf a, const gf b)
{
    uint8_t c[32], d[32];
    pack25519(c, a);
    pack25519(d, b);
    return 1 - ct_equal(c, d, 32);
}

int par25519(const gf a)
{
    uint8_t d[32];
    pack25519(d, a);
    return d[0] & 1;
}

// The unified addition of extended coordinates with 2d; the same formula
// doubles, so no branch depends on the points.
void add(point p, point q)
{
    gf a, b, c, d, t, e, f, g, h;
    Z(a, p[1], p[0]);
    Z(t, q[1], q[0]);
    M(a, a, t);
    A(b, p[0], p[1]);
    A(t, q[0], q[1]);
    M(b, b, t);
    M(c, p[3], q[3]);
    M(c, c, D2);
    M(d, p[2], q[2]);
    A(d, d, d);
    Z(e, b, a);
    Z(f, d, c);
    A(g, d, c);
    A(h, b, a);
    M(p[0], e, f);
    M(p[1], h, g);
    M(p[2], g, f);
    M(p[3], e, h);
}

void pack(uint8_t out[32], point p)
{
    gf tx, ty, zi;
    inv25519(zi, p[2]);
    M(tx, p[0], zi);
    M(ty, p[1], zi);
    pack25519(out, ty);
    out[31] ^= uint8_t(par25519(tx) << 7);
}

namespace {

void cswap(point p, point q, int64_t b)
{
    for (int i = 0; i < 4; i++)
        sel25519(p[i], q[i], b);
}

} // namespace

// P starts at the neutral point; for each scalar bit from the top, swap P
// and Q by the bit, Q = Q + P, P = P + P, swap back.
void scalarmult(point p, point q, const uint8_t s[32])
{
    set25519(p[0], gf0);
    set25519(p[1], gf1);
    set25519(p[2], gf1);
    set25519(p[3], gf0);
    for (int i = 255; i >= 0; i--) {
        int64_t b = (s[i / 8] >> (i & 7)) & 1;
        cswap(p, q, b);
        add(q, p);
        add(p, p);
        cswap(p, q, b);
    }
}

void scalarbase(point p, const uint8_t s[32])
{
    point q;
    set25519(q[0], X);
    set25519(q[1], Y);
    set25519(q[2], gf1);
    M(q[3], X, Y);
    scalarmult(p, q, s);
    wipe(q, sizeof q);
}

namespace {

// For checking signatures only (public values, so time may vary): field
// elements in five unsigned limbs of 51 bits, whose products fit 128-bit
// sums, about twice as fast as the ten limbs above.
namespace f51 {

using u128 = unsigned __int128;
constexpr uint64_t mask = (uint64_t(1) << 51) - 1;

struct fe {
    uint64_t v[5];
};
// Extended coordinates X, Y, Z, T as above.
struct pt {
    fe x, y, z, t;
};

fe from_bytes(const uint8_t b[32])
{
    auto load = [&](int at) {
        uint64_t w = 0;
        for (int i = 7; i >= 0; i--)
            w = w << 8 | b[at + i];
        return w;
    };
    uint64_t top = 0;
    for (int i = 7; i >= 0; i--)
        top = top << 8 | (i < 8 ? b[24 + i] : 0);
    return {{load(0) & mask, (load(6) >> 3) & mask, (load(12) >> 6) & mask, (load(19) >> 1) & mask,
             (top >> 12) & mask}};
}

fe from_gf(const gf g)
{
    uint8_t b[32];
    pack25519(b, g);
    return from_bytes(b);
}

// Limbs below 2^51 again (the value below 2^255, not always below p).
void carry(fe& f)
{
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 4; i++) {
            f.v[i + 1] += f.v[i] >> 51;
            f.v[i] &= mask;
        }
        f.v[0] += 19 * (f.v[4] >> 51);
        f.v[4] &= mask;
    }
}

void to_gf(gf out, fe f)
{
    carry(f);
    uint8_t b[32] = {};
    // 255 bits, 51 at a time.
    int bit = 0;
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 51; k++, bit++)
            if ((f.v[i] >> k) & 1)
                b[bit / 8] = uint8_t(b[bit / 8] | (1 << (bit % 8)));
    unpack25519(out, b);
}

fe add(const fe& a, const fe& b)
{
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a - b + 4p: b's limbs must be below 2^53.
fe sub(const fe& a, const fe& b)
{
    constexpr uint64_t p0 = 0x1fffffffffffb4, pi = 0x1ffffffffffffc;
    return {{a.v[0] + p0 - b.v[0], a.v[1] + pi - b.v[1], a.v[2] + pi - b.v[2], a.v[3] + pi - b.v[3],
             a.v[4] + pi - b.v[4]}};
}

fe mul(const fe& a, const fe& b)
{
    const uint64_t b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
    u128 r0 = u128(a.v[0]) * b.v[0] + u128(a.v[1]) * b4 + u128(a.v[2]) * b3 + u128(a.v[3]) * b2 + u128(a.v[4]) * b1;
    u128 r1 = u128(a.v[0]) * b.v[1] + u128(a.v[1]) * b.v[0] + u128(a.v[2]) * b4 + u128(a.v[3]) * b3 +
              u128(a.v[4]) * b2;
    u128 r2 = u128(a.v[0]) * b.v[2] + u128(a.v[1]) * b.v[1] + u128(a.v[2]) * b.v[0] + u128(a.v[3]) * b4 +
              u128(a.v[4]) * b3;
    u128 r3 = u128(a.v[0]) * b.v[3] + u128(a.v[1]) * b.v[2] + u128(a.v[2]) * b.v[1] + u128(a.v[3]) * b.v[0] +
              u128(a.v[4]) * b4;
    u128 r4 = u128(a.v[0]) * b.v[4] + u128(a.v[1]) * b.v[3] + u128(a.v[2]) * b.v[2] + u128(a.v[3]) * b.v[1] +
              u128(a.v[4]) * b.v[0];
    r1 += uint64_t(r0 >> 51);
    r2 += uint64_t(r1 >> 51);
    r3 += uint64_t(r2 >> 51);
    r4 += uint64_t(r3 >> 51);
    fe out{{uint64_t(r0) & mask, uint64_t(r1) & mask, uint64_t(r2) & mask, uint64_t(r3) & mask, uint64_t(r4) & mask}};
    out.v[0] += 19 * uint64_t(r4 >> 51);
    out.v[1] += out.v[0] >> 51;
    out.v[0] &= mask;
    return out;
}

fe sq(const fe& a)
{
    return mul(a, a);
}

const fe& d2()
{
    static const fe k = from_gf(D2);
    return k;
}

// The unified addition (as `add` above).
void add_to(pt& p, const pt& q)
{
    const fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
    const fe b = mul(add(p.y, p.x), add(q.y, q.x));
    const fe c = mul(mul(p.t, q.t), d2());
    fe d = mul(p.z, q.z);
    d = add(d, d);
    const fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
    p.x = mul(e, f);
    p.y = mul(h, g);
    p.z = mul(g, f);
    p.t = mul(e, h);
}

// Doubling (a = -1): 4 squarings, 4 products.
void dbl(pt& p)
{
    const fe a = sq(p.x), b = sq(p.y);
    fe c = sq(p.z);
    c = add(c, c);
    const fe e = sub(sub(sq(add(p.x, p.y)), a), b);   // 2XY
    fe zero{};
    const fe g = sub(b, a);                            // Y^2 - X^2
    fe f = sub(g, c);
    carry(f);
    fe h = sub(sub(zero, a), b);                       // -X^2 - Y^2
    carry(h);
    fe e2 = e;
    carry(e2);
    p.x = mul(e2, f);
    p.y = mul(g, h);
    p.t = mul(e2, h);
    p.z = mul(f, g);
}

pt from_point(point g)
{
    return {from_gf(g[0]), from_gf(g[1]), from_gf(g[2]), from_gf(g[3])};
}

pt negated(const pt& p)
{
    fe zero{};
    pt n = p;
    n.x = sub(zero, p.x);
    carry(n.x);
    n.t = sub(zero, p.t);
    carry(n.t);
    return n;
}

// P, 3P, 5P, ..., 15P, and their negatives.
struct odd_table {
    pt plus[8], minus[8];
    explicit odd_table(const pt& p)
    {
        pt twice = p;
        dbl(twice);
        plus[0] = p;
        for (int i = 1; i < 8; i++) {
            plus[i] = plus[i - 1];
            add_to(plus[i], twice);
        }
        for (int i = 0; i < 8; i++)
            minus[i] = negated(plus[i]);
    }
    void add_digit(pt& acc, int digit) const
    {
        if (digit > 0)
            add_to(acc, plus[digit / 2]);
        else if (digit < 0)
            add_to(acc, minus[-digit / 2]);
    }
};

} // namespace f51

// The scalar as signed digits, each 0 or odd within -15..15, at most one
// non-zero digit in any five in a row: s = sum of r[i] 2^i.
void signed_digits(int8_t r[256], const uint8_t s[32])
{
    for (int i = 0; i < 256; i++)
        r[i] = int8_t((s[i / 8] >> (i & 7)) & 1);
    for (int i = 0; i < 256; i++) {
        if (!r[i])
            continue;
        for (int b = 1; b <= 6 && i + b < 256; b++) {
            if (!r[i + b])
                continue;
            int up = r[i + b] * (1 << b);
            if (r[i] + up <= 15) {
                r[i] = int8_t(r[i] + up);
                r[i + b] = 0;
            } else if (r[i] - up >= -15) {
                r[i] = int8_t(r[i] - up);
                for (int k = i + b; k < 256; k++) {
                    if (!r[k]) {
                        r[k] = 1;
                        break;
                    }
                    r[k] = 0;
                }
            } else {
                break;
            }
        }
    }
}

} // namespace

void double_scalarmult_public(point p, const uint8_t a[32], point q, const uint8_t b[32])
{
    static const f51::odd_table base = [] {
        point bp;
        set25519(bp[0], X);
        set25519(bp[1], Y);
        set25519(bp[2], gf1);
        M(bp[3], X, Y);
        return f51::odd_table(f51::from_point(bp));
    }();
    const f51::odd_table qt(f51::from_point(q));
    int8_t da[256], db[256];
    signed_digits(da, a);
    signed_digits(db, b);
    f51::pt acc{{{0, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}};
    int i = 255;
    while (i >= 0 && !da[i] && !db[i])
        i--;
    for (; i >= 0; i--) {
        f51::dbl(acc);
        qt.add_digit(acc, da[i]);
        base.add_digit(acc, db[i]);
    }
    f51::to_gf(p[0], acc.x);
    f51::to_gf(p[1], acc.y);
    f51::to_gf(p[2], acc.z);
    f51::to_gf(p[3], acc.t);
}

// x^2 = (y^2 - 1) / (d y^2 + 1); the candidate root is
// x = num den^3 (num den^7)^((p - 5) / 8), times sqrt(-1) when it does not
// square to x^2. Then x is negated when its lowest bit equals the sign bit,
// giving -P. Runs on public keys only.
int unpackneg(point r, const uint8_t in[32])
{
    gf t, chk, num, den, den2, den4, den6;
    set25519(r[2], gf1);
    unpack25519(r[1], in);
    S(num, r[1]);
    M(den, num, D);
    Z(num, num, r[2]);
    A(den, r[2], den);
    S(den2, den);
    S(den4, den2);
    M(den6, den4, den2);
    M(t, den6, num);
    M(t, t, den);
    pow2523(t, t);
    M(t, t, num);
    M(t, t, den);
    M(t, t, den);
    M(r[0], t, den);
    S(chk, r[0]);
    M(chk, chk, den);
    if (neq25519(chk, num))
        M(r[0], r[0], I);
    S(chk, r[0]);
    M(chk, chk, den);
    if (neq25519(chk, num))
        return 0;
    if (par25519(r[0]) == (in[31] >> 7))
        Z(r[0], gf0, r[0]);
    M(r[3], r[0], r[1]);
    return 1;
}

// From the top entry down, subtracts multiples of L with signed carries,
// then a last correction brings the value below L.
void modL(uint8_t out[32], int64_t x[64])
{
    int64_t carry;
    for (int i = 63; i >= 32; i--) {
        carry = 0;
        int j;
        for (j = i - 32; j < i - 12; j++) {
            x[j] += carry - 16 * x[i] * L[j - (i - 32)];
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    carry = 0;
    for (int j = 0; j < 32; j++) {
        x[j] += carry - (x[31] >> 4) * L[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; j++)
        x[j] -= carry * L[j];
    for (int i = 0; i < 32; i++) {
        x[i + 1] += x[i] >> 8;
        out[i] = uint8_t(x[i] & 255);
    }
}

} // namespace c25519
