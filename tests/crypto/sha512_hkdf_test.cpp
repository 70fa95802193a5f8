// SHA-512 and HKDF-SHA256: published vectors, OpenSSL's SHA-512 and
// python3-cryptography's HKDF.
#include "crypto/hkdf.h"
#include "crypto/sha512.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::random_bytes;
using testkit::to_hex;

namespace {

std::string sha512_hex(const std::string& s)
{
    uint8_t d[64];
    sha512(s.data(), s.size(), d);
    return to_hex(d, 64);
}

// Makes the counting byte strings of the published vectors: run_of(0xf0, 10) is f0 to f9, and 80
// bytes from 0xb0 end exactly at 0xff. A longer run would wrap to 00.
std::vector<uint8_t> run_of(uint8_t first, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(first + i);
    return v;
}

// Expects the derivation to succeed, so a request that must be refused has to call hkdf_sha256
// itself, as the limits test does. The salt comes as pointer and length so that a null pointer and
// a zero length can be tried separately.
std::string hkdf_hex(const std::vector<uint8_t>& ikm, const void* salt, size_t salt_len,
                     const std::vector<uint8_t>& info, size_t out_len)
{
    std::vector<uint8_t> out(out_len);
    EXPECT_EQ(hkdf_sha256(ikm.data(), ikm.size(), salt, salt_len, info.data(), info.size(), out.data(), out_len), 1);
    return to_hex(out.data(), out_len);
}

} // namespace

TEST(Sha512, StandardVectors)
{
    EXPECT_EQ(sha512_hex(""), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(sha512_hex("abc"), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                 "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // 112 bytes: with the 0x80 byte and the 16-byte length that makes 129, one more than SHA-512's
    // block of 128, so the padding spills into a second block.
    EXPECT_EQ(sha512_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                         "mnopqrstnopqrstu"),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(Sha512, MatchesOpenSslWholeAndInPiecesAndClearsItsContext)
{
    // 111 is the longest message padded within one block, 111 + 1 + 16 = 128, so the list holds
    // its neighbours as well as those of 128 and 256.
    for (size_t n : {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 113, 127, 128, 129, 255, 256, 1000}) {
        auto v = random_bytes(n, unsigned(n));
        uint8_t want[64];
        unsigned wl = 0;
        EVP_Digest(v.data(), n, want, &wl, EVP_sha512(), nullptr);
        uint8_t got[64];
        sha512(v.data(), n, got);
        EXPECT_EQ(to_hex(got, 64), to_hex(want, 64)) << n;
        for (size_t piece : {1, 7, 127, 128, 129}) {
            // Each piece size starts from a new context and its own init, since final leaves the
            // previous one zeroed.
            sha512_ctx c;
            sha512_init(&c);
            for (size_t i = 0; i < n; i += piece)
                sha512_update(&c, v.data() + i, std::min(piece, n - i));
            sha512_final(&c, got);
            EXPECT_EQ(to_hex(got, 64), to_hex(want, 64)) << n << " in pieces of " << piece;
            sha512_ctx zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << "state left behind";
        }
    }
}

TEST(Sha512, ByteCountCarriesPastSixtyFourBits)
{
    sha512_ctx c;
    sha512_init(&c);
    // total starts at 2^64 - 4, so 8 more bytes make 2^64 + 4: the low word holds 4 and total_high
    // takes the carry.
    c.total = ~uint64_t(0) - 3;
    uint8_t b[8] = {};
    sha512_update(&c, b, 8);
    EXPECT_EQ(c.total_high, 1u);
    EXPECT_EQ(c.total, 4u);
}

TEST(HkdfSha256, Rfc5869Vectors)
{
    std::vector<uint8_t> ikm(22, 0x0b);
    auto salt = run_of(0x00, 13);
    EXPECT_EQ(hkdf_hex(ikm, salt.data(), salt.size(), run_of(0xf0, 10), 42),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // The 80-byte salt is longer than HMAC's 64-byte block and so goes through its digest. 82
    // bytes of output need three blocks, the last for 18 bytes.
    auto salt2 = run_of(0x60, 80);
    EXPECT_EQ(hkdf_hex(run_of(0x00, 80), salt2.data(), salt2.size(), run_of(0xb0, 80), 82),
              "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
              "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
    // An empty salt stands for 32 zero bytes, whether given as NULL or as
    // a zero length.
    const char* want3 = "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
    EXPECT_EQ(hkdf_hex(ikm, nullptr, 0, {}, 42), want3);
    EXPECT_EQ(hkdf_hex(ikm, salt.data(), 0, {}, 42), want3);
    // HMAC fills a short key with zeros up to 64 bytes, which is why 32 zero bytes and an empty
    // salt give the same result.
    std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(hkdf_hex(ikm, zeros.data(), 32, {}, 42), want3);
}

TEST(HkdfSha256, MatchesPythonCryptography)
{
    // Lengths in bytes. 8160 is 255 blocks of 32, the most HKDF can give, and a salt of 65 is just
    // past the HMAC block.
    struct hk { size_t ikm, salt, info, out; };
    const hk cases[] = {{32, 0, 0, 32},  {32, 32, 10, 33}, {1, 1, 1, 1},     {64, 65, 0, 64},
                        {33, 0, 255, 80}, {0, 7, 256, 112}, {100, 3, 31, 8160}, {32, 32, 32, 31}};
    std::ostringstream in;
    std::vector<std::string> ours;
    unsigned seed = 1;
    for (auto c : cases) {
        // Each row uses three seeds, taken from left to right: 1, 2, 3 for the first row, 4, 5, 6
        // for the second.
        auto ikm = random_bytes(c.ikm, seed++), salt = random_bytes(c.salt, seed++), info = random_bytes(c.info, seed++);
        in << to_hex(ikm.data(), ikm.size()) << " " << to_hex(salt.data(), salt.size()) << " "
           << to_hex(info.data(), info.size()) << " " << c.out << "\n";
        // The results are kept in input order, so one Python process can work through the whole
        // table and its lines be paired with them afterwards.
        ours.push_back(hkdf_hex(ikm, salt.data(), salt.size(), info, c.out));
    }
    // Blank fields come through as empty strings with split(" ").
    std::string out = testkit::python(R"(
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
for line in sys.stdin:
    ikm, salt, info, n = line.rstrip("\n").split(" ")
    salt = bytes.fromhex(salt) or None
    print(HKDF(hashes.SHA256(), int(n), salt, bytes.fromhex(info)).derive(bytes.fromhex(ikm)).hex())
)", in.str());
    std::istringstream lines(out);
    for (auto& want_ours : ours) {
        std::string theirs;
        // Fewer lines than rows means the script stopped part way; the test ends here and shows
        // what it printed.
        ASSERT_TRUE(std::getline(lines, theirs)) << out;
        EXPECT_EQ(want_ours, theirs);
    }
}

TEST(HkdfSha256, LimitsOfInfoAndOutput)
{
    auto ikm = random_bytes(32, 5);
    auto info = random_bytes(300, 6);
    std::vector<uint8_t> first256(info.begin(), info.begin() + 256);
    // Only the first 256 bytes of info enter the result, so two infos that differ after that point
    // derive the same key.
    EXPECT_EQ(hkdf_hex(ikm, nullptr, 0, info, 64), hkdf_hex(ikm, nullptr, 0, first256, 64));

    // 33 bytes: the first of the second block follows the 32 of the first.
    std::string h33 = hkdf_hex(ikm, nullptr, 0, first256, 33), h64 = hkdf_hex(ikm, nullptr, 0, first256, 64);
    // 66 hex digits are 33 bytes.
    EXPECT_EQ(h33, h64.substr(0, 66));

    uint8_t untouched = 0x5a;
    // An output length of zero counts as success, unlike the oversized request below.
    EXPECT_EQ(hkdf_sha256(ikm.data(), 32, nullptr, 0, nullptr, 0, &untouched, 0), 1);
    EXPECT_EQ(untouched, 0x5a);

    // One byte past 255 blocks is refused rather than wrapping the counter.
    std::vector<uint8_t> big(255 * 32 + 1, 0xee);
    // 255 * 32 + 1 is 8161 bytes. Besides returning 0, the refused call zeroes the whole buffer,
    // as the count below shows, so no 0xee is left in it.
    EXPECT_EQ(hkdf_sha256(ikm.data(), 32, nullptr, 0, nullptr, 0, big.data(), big.size()), 0);
    EXPECT_EQ(std::count(big.begin(), big.end(), 0), long(big.size()));
}
