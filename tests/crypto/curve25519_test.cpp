// X25519 and the curve25519 signatures: RFC 7748 vectors, the field
// constants against their definitions, OpenSSL's X25519, and signatures
// exchanged with python3-xeddsa in both directions.
#include "crypto/field25519.h"
#include "crypto/x25519.h"
#include "crypto/xeddsa.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::random_bytes;
using testkit::to_hex;

namespace {

std::vector<uint8_t> private_key(unsigned seed)
{
    auto k = random_bytes(32, seed);
    c25519_clamp(k.data());
    return k;
}

std::string x25519_hex(const std::string& k, const std::string& u)
{
    auto kb = from_hex(k), ub = from_hex(u);
    uint8_t out[32];
    x25519(out, kb.data(), ub.data());
    return to_hex(out, 32);
}

std::string fe_hex(const c25519::gf a)
{
    uint8_t b[32];
    c25519::pack25519(b, a);
    return to_hex(b, 32);
}

// Bit 255 of A's encoding, found by signing.
int sign_bit(const std::vector<uint8_t>& priv)
{
    uint8_t sig[64], rnd[64] = {};
    xeddsa_sign(sig, priv.data(), nullptr, 0, rnd);
    return sig[63] >> 7;
}

} // namespace

TEST(X25519, Rfc7748Vectors)
{
    EXPECT_EQ(x25519_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    EXPECT_EQ(x25519_hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"),
              "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(X25519, Rfc7748ThousandIterations)
{
    uint8_t k[32] = {9}, u[32] = {9}, out[32];
    for (int i = 1; i <= 1000; i++) {
        x25519(out, k, u);
        std::memcpy(u, k, 32);
        std::memcpy(k, out, 32);
        if (i == 1) {
            EXPECT_EQ(to_hex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(to_hex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748DiffieHellman)
{
    auto alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    uint8_t apub[32], bpub[32], s1[32], s2[32];
    x25519_base(apub, alice.data());
    x25519_base(bpub, bob.data());
    EXPECT_EQ(to_hex(apub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(bpub, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    x25519(s1, alice.data(), bpub);
    x25519(s2, bob.data(), apub);
    EXPECT_EQ(to_hex(s1, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(to_hex(s2, 32), to_hex(s1, 32));
    // The private key argument is clamped on a copy, not in place.
    EXPECT_EQ(to_hex(alice.data(), 32), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
}

TEST(X25519, PeerKeyEdgeCasesAndBasePoint)
{
    auto k = random_bytes(32, 3);
    auto u = random_bytes(32, 4);
    u[31] &= 0x7f;
    uint8_t a[32], b[32];
    x25519(a, k.data(), u.data());
    u[31] |= 0x80;
    x25519(b, k.data(), u.data());
    EXPECT_EQ(to_hex(b, 32), to_hex(a, 32)) << "bit 255 of the peer key must be ignored";

    uint8_t zero[32] = {};
    x25519(a, k.data(), zero);
    EXPECT_EQ(to_hex(a, 32), std::string(64, '0'));

    uint8_t nine[32] = {9};
    x25519(a, k.data(), nine);
    x25519_base(b, k.data());
    EXPECT_EQ(to_hex(b, 32), to_hex(a, 32));
}

TEST(X25519, MatchesOpenSsl)
{
    for (unsigned seed = 0; seed < 8; seed++) {
        auto k = random_bytes(32, 10 + seed), peer = random_bytes(32, 50 + seed);
        EVP_PKEY* ours_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
        EVP_PKEY* peer_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
        uint8_t pub[32], peer_pub[32], want[32];
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(ours_key, pub, &n);
        n = 32;
        EVP_PKEY_get_raw_public_key(peer_key, peer_pub, &n);
        EVP_PKEY* peer_pub_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub, 32);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours_key, nullptr);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer_pub_key);
        n = 32;
        EVP_PKEY_derive(ctx, want, &n);
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(ours_key);
        EVP_PKEY_free(peer_key);
        EVP_PKEY_free(peer_pub_key);

        uint8_t got_pub[32], got[32];
        x25519_base(got_pub, k.data());
        x25519(got, k.data(), peer_pub);
        EXPECT_EQ(to_hex(got_pub, 32), to_hex(pub, 32)) << seed;
        EXPECT_EQ(to_hex(got, 32), to_hex(want, 32)) << seed;
    }
}

TEST(X25519, Clamp)
{
    uint8_t ones[32], zeros[32] = {};
    std::memset(ones, 0xff, 32);
    c25519_clamp(ones);
    c25519_clamp(zeros);
    EXPECT_EQ(to_hex(ones, 32), "f8" + std::string(60, 'f') + "7f");
    EXPECT_EQ(to_hex(zeros, 32), std::string(62, '0') + "40");
}

TEST(Curve25519Field, ConstantsMeetTheirDefinitions)
{
    using namespace c25519;
    gf t, u, v, w;
    // d x 121666 = -121665
    const gf k121666 = {121666};
    M(t, D, k121666);
    A(t, t, k121665);
    EXPECT_EQ(fe_hex(t), std::string(64, '0'));
    A(t, D, D);
    EXPECT_EQ(fe_hex(t), fe_hex(D2));
    // sqrt(-1)^2 = -1
    S(t, I);
    A(t, t, gf1);
    EXPECT_EQ(fe_hex(t), std::string(64, '0'));
    // y = 4/5, x even, and -x^2 + y^2 = 1 + d x^2 y^2.
    const gf five = {5}, four = {4};
    M(t, Y, five);
    EXPECT_EQ(fe_hex(t), fe_hex(four));
    EXPECT_EQ(par25519(X), 0);
    S(t, X);
    S(u, Y);
    Z(v, u, t);
    M(w, t, u);
    M(w, w, D);
    A(w, w, gf1);
    EXPECT_EQ(fe_hex(v), fe_hex(w));
    // Inversion.
    inv25519(t, X);
    M(t, t, X);
    EXPECT_EQ(fe_hex(t), fe_hex(gf1));
}

TEST(Curve25519Field, PackIsCanonical)
{
    using namespace c25519;
    // p, p + 1 and 2^255 - 1 (= p + 18) encode as 0, 1 and 18; -1 as p - 1.
    struct { std::string in, out; } cases[] = {
        {"ed" + std::string(60, 'f') + "7f", std::string(64, '0')},
        {"ee" + std::string(60, 'f') + "7f", "01" + std::string(62, '0')},
        {std::string(62, 'f') + "7f", "12" + std::string(62, '0')},
    };
    for (auto& c : cases) {
        gf t;
        unpack25519(t, from_hex(c.in).data());
        EXPECT_EQ(fe_hex(t), c.out) << c.in;
    }
    gf t;
    Z(t, gf0, gf1);
    EXPECT_EQ(fe_hex(t), "ec" + std::string(60, 'f') + "7f");
}

TEST(Curve25519Field, ArithmeticMatchesPythonIntegers)
{
    // Chains of the shapes the curve code uses (products of sums and
    // differences of products), compared with exact integers mod p.
    using namespace c25519;
    std::ostringstream in;
    std::vector<std::string> ours;
    for (unsigned seed = 0; seed < 40; seed++) {
        auto ab = random_bytes(32, 1000 + seed), bb = random_bytes(32, 2000 + seed), cb = random_bytes(32, 3000 + seed);
        if (seed % 4 == 0)
            std::memset(ab.data(), 0xff, 31);   // values near 2^255
        gf a, b, c, t, u, v, w;
        unpack25519(a, ab.data());
        unpack25519(b, bb.data());
        unpack25519(c, cb.data());
        M(t, a, b);                 // t = ab
        M(u, b, c);                 // u = bc
        A(v, t, t);
        Z(v, v, u);                 // v = 2ab - bc
        A(w, t, u);
        A(w, w, c);                 // w = ab + bc + c
        M(v, v, w);                 // (2ab - bc)(ab + bc + c)
        Z(w, gf0, v);
        S(w, w);                    // its square
        inv25519(u, c);
        M(u, u, w);                 // divided by c
        ours.push_back(fe_hex(v) + " " + fe_hex(u));
        for (auto* x : {&ab, &bb, &cb})
            in << to_hex(x->data(), 32) << " ";
        in << "\n";
    }
    std::string out = testkit::python(R"(
import sys
p = 2**255 - 19
def val(h): return int.from_bytes(bytes.fromhex(h), "little") & (2**255 - 1)
def enc(x): return (x % p).to_bytes(32, "little").hex()
for line in sys.stdin:
    a, b, c = (val(h) for h in line.split())
    v = (2*a*b - b*c) * (a*b + b*c + c)
    print(enc(v), enc(v * v * pow(c, p - 2, p)))
)", in.str());
    std::istringstream lines(out);
    for (auto& mine : ours) {
        std::string theirs;
        ASSERT_TRUE(std::getline(lines, theirs)) << out;
        EXPECT_EQ(mine, theirs);
    }
}

TEST(Signature, VerifiesForBothSignsAndFailsWhenAnythingChanges)
{
    // Find keys whose Edwards public key has either sign.
    std::vector<uint8_t> keys[2];
    for (unsigned seed = 100; keys[0].empty() || keys[1].empty(); seed++) {
        auto k = private_key(seed);
        keys[sign_bit(k)] = k;
    }
    std::string msg = "a signed prekey or a sender-key message";
    auto m = reinterpret_cast<const uint8_t*>(msg.data());
    for (int sign = 0; sign < 2; sign++) {
        auto& priv = keys[sign];
        uint8_t pub[32], sig[64];
        x25519_base(pub, priv.data());
        auto rnd = random_bytes(64, 7);
        xeddsa_sign(sig, priv.data(), m, msg.size(), rnd.data());
        EXPECT_EQ(sig[63] >> 7, sign);
        EXPECT_EQ(xeddsa_verify(pub, m, msg.size(), sig), 1) << sign;

        // Bit 255 of the public key plays no part.
        pub[31] ^= 0x80;
        EXPECT_EQ(xeddsa_verify(pub, m, msg.size(), sig), 1);
        pub[31] ^= 0x80;

        std::string other = msg;
        other[5] ^= 1;
        EXPECT_EQ(xeddsa_verify(pub, reinterpret_cast<const uint8_t*>(other.data()), other.size(), sig), 0);
        EXPECT_EQ(xeddsa_verify(pub, m, msg.size() - 1, sig), 0);
        for (int pos : {0, 17, 31, 32, 48, 62}) {
            sig[pos] ^= 0x04;
            EXPECT_EQ(xeddsa_verify(pub, m, msg.size(), sig), 0) << pos;
            sig[pos] ^= 0x04;
        }
        sig[63] ^= 0x80;
        EXPECT_EQ(xeddsa_verify(pub, m, msg.size(), sig), 0) << "top bit";
        sig[63] ^= 0x80;
        // s at or above 2^253 is refused outright.
        for (uint8_t bit : {0x20, 0x40}) {
            sig[63] ^= bit;
            EXPECT_EQ(xeddsa_verify(pub, m, msg.size(), sig), 0);
            sig[63] ^= bit;
        }
        // Another key's public key does not verify it.
        uint8_t other_pub[32];
        x25519_base(other_pub, keys[1 - sign].data());
        EXPECT_EQ(xeddsa_verify(other_pub, m, msg.size(), sig), 0);
    }
}

TEST(Signature, RandomBytesChangeTheSignatureNotItsValidity)
{
    auto priv = private_key(5);
    uint8_t pub[32], s1[64], s2[64];
    x25519_base(pub, priv.data());
    auto r1 = random_bytes(64, 1), r2 = random_bytes(64, 2);
    uint8_t msg[3] = {1, 2, 3};
    xeddsa_sign(s1, priv.data(), msg, 3, r1.data());
    xeddsa_sign(s2, priv.data(), msg, 3, r2.data());
    EXPECT_NE(to_hex(s1, 64), to_hex(s2, 64));
    EXPECT_EQ(xeddsa_verify(pub, msg, 3, s1), 1);
    EXPECT_EQ(xeddsa_verify(pub, msg, 3, s2), 1);
    // An empty message signs and verifies too.
    xeddsa_sign(s1, priv.data(), nullptr, 0, r1.data());
    EXPECT_EQ(xeddsa_verify(pub, nullptr, 0, s1), 1);
}

TEST(Signature, ExchangedWithPythonXeddsa)
{
    // Theirs to ours: Ed25519 signatures by python3-xeddsa with the private
    // key as it is (the sign of A then added to the top bit, as peers send
    // it) and with the key negated so A's sign is 0 (the published XEdDSA
    // form, top bit clear); both verify with xeddsa_verify. Ours to theirs:
    // with the top bit cleared, ours is an Ed25519 signature under the
    // Edwards key whose sign our top bit gives.
    std::ostringstream in;
    std::vector<std::vector<uint8_t>> privs, msgs;
    for (unsigned i = 0; i < 8; i++) {
        auto priv = private_key(200 + i);
        auto msg = random_bytes(i * 13, 300 + i);
        auto rnd = random_bytes(64, 400 + i);
        uint8_t sig[64];
        xeddsa_sign(sig, priv.data(), msg.data(), msg.size(), rnd.data());
        in << to_hex(priv.data(), 32) << " " << (msg.empty() ? "-" : to_hex(msg.data(), msg.size())) << " "
           << to_hex(sig, 64) << "\n";
        privs.push_back(priv);
        msgs.push_back(msg);
    }
    std::string out = testkit::python(R"(
import sys, xeddsa
for line in sys.stdin:
    priv, msg, ours = line.split()
    priv = bytes.fromhex(priv); ours = bytes.fromhex(ours)
    msg = b"" if msg == "-" else bytes.fromhex(msg)
    pub = xeddsa.priv_to_curve25519_pub(priv)
    ed = xeddsa.priv_to_ed25519_pub(priv)
    plain = bytearray(xeddsa.ed25519_priv_sign(priv, msg, bytes(64)))
    plain[63] |= ed[31] & 0x80
    forced = xeddsa.ed25519_priv_sign(xeddsa.priv_force_sign(priv, False), msg, bytes(range(64)))
    sign = ours[63] >> 7
    unsigned = ours[:63] + bytes([ours[63] & 0x7f])
    ok = xeddsa.ed25519_verify(unsigned, xeddsa.curve25519_pub_to_ed25519_pub(pub, sign == 1), msg)
    print(pub.hex(), bytes(plain).hex(), forced.hex(), int(ok))
)", in.str());
    std::istringstream lines(out);
    int signs_seen[2] = {};
    for (size_t i = 0; i < privs.size(); i++) {
        std::string pub_hex, plain_hex, forced_hex;
        int theirs_ok = 0;
        ASSERT_TRUE(lines >> pub_hex >> plain_hex >> forced_hex >> theirs_ok) << out;
        uint8_t pub[32];
        x25519_base(pub, privs[i].data());
        EXPECT_EQ(to_hex(pub, 32), pub_hex);
        auto plain = from_hex(plain_hex), forced = from_hex(forced_hex);
        signs_seen[plain[63] >> 7]++;
        EXPECT_EQ(xeddsa_verify(pub, msgs[i].data(), msgs[i].size(), plain.data()), 1) << i;
        EXPECT_EQ(xeddsa_verify(pub, msgs[i].data(), msgs[i].size(), forced.data()), 1) << i;
        EXPECT_EQ(theirs_ok, 1) << "python3-xeddsa refused our signature " << i;
    }
    EXPECT_GT(signs_seen[0], 0);
    EXPECT_GT(signs_seen[1], 0);
}

// The quick combination used to check signatures gives the same point as the
// constant-time steps it replaces: aQ + bB for scalars of every shape (runs
// of ones that carry through the signed digits, zero, the largest values a
// check meets) and for points made from random scalars.
TEST(Curve25519Field, DoubleScalarProductMatchesTheLadder)
{
    using namespace c25519;
    std::mt19937 rng(7);
    auto random_scalar = [&](uint8_t s[32]) {
        for (int i = 0; i < 32; i++)
            s[i] = uint8_t(rng());
        s[31] &= 0x1f;   // below 2^253, as every scalar a check sees
    };
    std::vector<std::array<uint8_t, 32>> scalars(24);
    for (size_t i = 0; i < scalars.size(); i++)
        random_scalar(scalars[i].data());
    scalars[0].fill(0);
    scalars[1].fill(0);
    scalars[1][0] = 1;
    scalars[2].fill(0xff);
    scalars[2][31] = 0x1f;
    scalars[3].fill(0);
    scalars[3][0] = 0xf8;   // a run that carries past a window
    scalars[3][1] = 0xff;
    scalars[4].fill(0x55);
    scalars[4][31] = 0x15;
    for (size_t i = 0; i < scalars.size(); i++) {
        const uint8_t* a = scalars[i].data();
        const uint8_t* b = scalars[(i * 7 + 3) % scalars.size()].data();
        uint8_t k[32];
        random_scalar(k);
        point q, q_copy, want, bb, got;
        scalarbase(q, k);
        std::memcpy(q_copy, q, sizeof q);
        scalarmult(want, q_copy, a);
        scalarbase(bb, b);
        add(want, bb);
        std::memcpy(q_copy, q, sizeof q);
        double_scalarmult_public(got, a, q_copy, b);
        uint8_t w[32], g[32];
        pack(w, want);
        pack(g, got);
        EXPECT_EQ(std::memcmp(w, g, 32), 0) << "pair " << i;
    }
}
