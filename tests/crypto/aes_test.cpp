// AES, GCM and CBC: FIPS 197 and GCM vectors, then OpenSSL's EVP ciphers
// over lengths around the block boundaries.
#include "crypto/aes.h"
#include "crypto/aes_cbc.h"
#include "crypto/aes_gcm.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::random_bytes;
using testkit::to_hex;

namespace {

} // namespace

// Runs one plaintext block through the three key sizes, encrypting and then decrypting its own
// result, so an error in either direction or in the key schedule shows.
TEST(Aes, Fips197ExampleVectors)
{
    struct { const char* key; const char* ct; } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    auto pt = from_hex("00112233445566778899aabbccddeeff");
    for (auto& c : cases) {
        auto key = from_hex(c.key);
        aes_round_keys k;
        aes_setkey(&k, key.data(), int(key.size() * 8));
        // The round count follows from the key length in 32-bit words plus 6: 16 bytes give 10
        // rounds, 24 give 12 and 32 give 14.
        EXPECT_EQ(k.rounds, int(key.size() / 4 + 6));
        uint8_t out[16], back[16];
        aes_encrypt(&k, pt.data(), out);
        EXPECT_EQ(to_hex(out, 16), c.ct);
        aes_decrypt(&k, out, back);
        EXPECT_EQ(to_hex(back, 16), to_hex(pt.data(), 16));
    }
}

// Compares the multi-block calls with OpenSSL for runs of one to four blocks. ECB has no chaining,
// so one reference of four blocks serves every shorter run: its first 16 * blocks bytes are the
// expected output.
TEST(Aes, BlocksMatchOpenSsl)
{
    for (unsigned seed = 0; seed < 20; seed++) {
        auto key = random_bytes(32, seed);
        auto in = random_bytes(64, seed + 100);
        std::vector<uint8_t> want(64 + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, want.data(), &len, in.data(), 64);
        EVP_CIPHER_CTX_free(ctx);
        aes_round_keys k;
        aes_setkey(&k, key.data(), 256);
        for (size_t blocks = 1; blocks <= 4; blocks++) {
            // The 0xee filling marks bytes not yet written, which lets the check below notice
            // output past the requested blocks.
            std::vector<uint8_t> got(64, 0xee), back(64, 0xee);
            aes_encrypt_blocks(&k, in.data(), got.data(), blocks);
            EXPECT_EQ(to_hex(got.data(), 16 * blocks), to_hex(want.data(), 16 * blocks)) << seed;
            // With four blocks the output fills got to its end, and there is no byte after it to
            // look at.
            if (blocks < 4) {
                EXPECT_EQ(got[16 * blocks], 0xee) << "wrote past the last block";
            }
            aes_decrypt_blocks(&k, got.data(), back.data(), blocks);
            EXPECT_EQ(to_hex(back.data(), 16 * blocks), to_hex(in.data(), 16 * blocks)) << seed;
        }
    }
}

namespace {

// One vector, with all fields in hex. Ciphertext and tag are separate here although gcm_seal
// writes them as one run, so the test compares the two parts on their own.
struct gcm_case { const char *key, *iv, *plain, *aad, *cipher, *tag; };

// The AES-256 cases of the GCM specification (13 to 16).
const gcm_case gcm_vectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// Reference for gcm_seal: returns the ciphertext with the 16-byte tag directly behind it, the same
// layout gcm_seal writes. The IV must be 12 bytes, the length OpenSSL assumes for GCM when none is
// set.
std::vector<uint8_t> openssl_gcm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                 const std::vector<uint8_t>& plain, const std::vector<uint8_t>& aad)
{
    std::vector<uint8_t> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
    // A null output pointer makes OpenSSL take the bytes as additional data. This has to come
    // before the plaintext.
    if (!aad.empty())
        EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size()));
    if (!plain.empty())
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size()));
    // In GCM this call adds no ciphertext, but it completes the tag, which can be fetched only
    // afterwards.
    EVP_EncryptFinal_ex(ctx, out.data() + plain.size(), &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Reference for cbc_encrypt, with the PKCS#7 padding OpenSSL applies by default. The result is cut
// to the padded length: 17 bytes give 16 from the update and 16 from the final call, 32 in all.
std::vector<uint8_t> openssl_cbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                 const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size()));
    // The last, padded block goes behind the len bytes already written; starting at out.data()
    // would overwrite the first block.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(len + fin));
    return out;
}

} // namespace

TEST(AesGcm, SpecificationVectorsSealAndOpen)
{
    for (auto& v : gcm_vectors) {
        auto key = from_hex(v.key), iv = from_hex(v.iv), plain = from_hex(v.plain), aad = from_hex(v.aad);
        gcm_ctx ctx;
        gcm_init(&ctx, key.data());
        std::vector<uint8_t> sealed(plain.size() + 16);
        gcm_seal(&ctx, iv.data(), plain.data(), plain.size(), aad.data(), aad.size(), sealed.data());
        EXPECT_EQ(to_hex(sealed.data(), plain.size()), v.cipher);
        EXPECT_EQ(to_hex(sealed.data() + plain.size(), 16), v.tag);
        // One byte more than the plaintext, as a marker that gcm_open must leave alone.
        std::vector<uint8_t> opened(plain.size() + 1, 0xee);
        EXPECT_EQ(gcm_open(&ctx, iv.data(), sealed.data(), sealed.size(), aad.data(), aad.size(), opened.data()), 1);
        EXPECT_EQ(to_hex(opened.data(), plain.size()), v.plain);
        EXPECT_EQ(opened[plain.size()], 0xee) << "wrote past the plaintext";
    }
}

// Goes through 80 pairs of text and additional data lengths with one key, IV and context. Reusing
// the context also shows that a call leaves nothing behind that changes the next one.
TEST(AesGcm, MatchesOpenSslAcrossLengthsAndInPlace)
{
    auto key = random_bytes(32, 7), iv = random_bytes(12, 8);
    gcm_ctx ctx;
    gcm_init(&ctx, key.data());
    unsigned seed = 0;
    for (size_t n : {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000}) {
        for (size_t a : {0, 1, 16, 17, 20}) {
            // Each use of seed moves it on, so no two inputs of the test share a seed.
            auto plain = random_bytes(n, seed++), aad = random_bytes(a, seed++);
            auto want = openssl_gcm(key, iv, plain, aad);
            std::vector<uint8_t> buf = plain;
            // Room for the tag behind the text. The same buffer is then input and output of both
            // gcm_seal and gcm_open, so neither may overwrite input it has yet to read.
            buf.resize(n + 16);
            gcm_seal(&ctx, iv.data(), buf.data(), n, aad.data(), a, buf.data());
            EXPECT_EQ(to_hex(buf.data(), buf.size()), to_hex(want.data(), want.size())) << n << " " << a;
            EXPECT_EQ(gcm_open(&ctx, iv.data(), buf.data(), buf.size(), aad.data(), a, buf.data()), 1);
            EXPECT_EQ(to_hex(buf.data(), n), to_hex(plain.data(), n));
        }
    }
}

TEST(AesGcm, KeystreamStartsAtCounterTwo)
{
    // Counter 1 is kept for the tag; data block n is XORed with
    // AES(IV | n + 2), the counter big-endian in the last four bytes.
    auto key = random_bytes(32, 11), iv = random_bytes(12, 12);
    gcm_ctx ctx;
    gcm_init(&ctx, key.data());
    // Zero plaintext makes the ciphertext equal to the keystream, which can then be compared block
    // by block. The 64 bytes hold 48 of ciphertext and 16 of tag.
    std::vector<uint8_t> zeros(48, 0), sealed(64);
    gcm_seal(&ctx, iv.data(), zeros.data(), 48, nullptr, 0, sealed.data());
    for (uint32_t n = 0; n < 3; n++) {
        uint8_t blk[16];
        std::memcpy(blk, iv.data(), 12);
        blk[12] = blk[13] = blk[14] = 0;
        // The counters used are 2, 3 and 4, so the last byte alone can hold them and the three
        // before it stay zero.
        blk[15] = uint8_t(n + 2);
        aes_encrypt(&ctx.keys, blk, blk);
        EXPECT_EQ(to_hex(sealed.data() + 16 * n, 16), to_hex(blk, 16)) << n;
    }
}

TEST(AesGcm, OpenRejectsShortInputAndAnyFlippedBitWithoutWriting)
{
    auto key = random_bytes(32, 21), iv = random_bytes(12, 22), plain = random_bytes(33, 23),
         aad = random_bytes(13, 24);
    gcm_ctx ctx;
    gcm_init(&ctx, key.data());
    std::vector<uint8_t> sealed(plain.size() + 16);
    gcm_seal(&ctx, iv.data(), plain.data(), plain.size(), aad.data(), aad.size(), sealed.data());

    // Shared by every gcm_open call in this test and larger than the 33-byte plaintext, so a
    // single count at the end covers all the failures.
    std::vector<uint8_t> out(64, 0xee);
    // 15 bytes cannot even hold a tag.
    EXPECT_EQ(gcm_open(&ctx, iv.data(), sealed.data(), 15, nullptr, 0, out.data()), 0);
    // Exactly a tag: an empty message opens and nothing is written.
    uint8_t tag_only[16];
    gcm_seal(&ctx, iv.data(), nullptr, 0, nullptr, 0, tag_only);
    EXPECT_EQ(gcm_open(&ctx, iv.data(), tag_only, 16, nullptr, 0, out.data()), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), 64);

    // A step of 7 bits touches each of the 49 bytes, tag included, and in turn each bit position
    // within a byte. For example, bit 49 is bit 1 of byte 6.
    for (size_t bit = 0; bit < 8 * sealed.size(); bit += 7) {
        sealed[bit / 8] ^= uint8_t(1 << bit % 8);
        EXPECT_EQ(gcm_open(&ctx, iv.data(), sealed.data(), sealed.size(), aad.data(), aad.size(), out.data()), 0)
            << bit;
        // The same XOR restores the byte, so each round differs from the valid message in one bit
        // only.
        sealed[bit / 8] ^= uint8_t(1 << bit % 8);
    }
    for (size_t bit = 0; bit < 8 * aad.size(); bit += 5) {
        aad[bit / 8] ^= uint8_t(1 << bit % 8);
        EXPECT_EQ(gcm_open(&ctx, iv.data(), sealed.data(), sealed.size(), aad.data(), aad.size(), out.data()), 0);
        aad[bit / 8] ^= uint8_t(1 << bit % 8);
    }
    // The IV is not restored, as this is its last use.
    iv[0] ^= 1;
    EXPECT_EQ(gcm_open(&ctx, iv.data(), sealed.data(), sealed.size(), aad.data(), aad.size(), out.data()), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), 64) << "a failed open wrote output";
}

// Seals 100 bytes and compares with Python's AESGCM, whose encrypt also returns the tag appended
// to the ciphertext. The script splits its input at whitespace, so none of the four fields may be
// empty: an empty one would vanish and the unpacking into k, iv, p, a would fail.
TEST(AesGcm, AgreesWithPythonCryptography)
{
    auto key = random_bytes(32, 31), iv = random_bytes(12, 32), plain = random_bytes(100, 33),
         aad = random_bytes(9, 34);
    gcm_ctx ctx;
    gcm_init(&ctx, key.data());
    std::vector<uint8_t> sealed(plain.size() + 16);
    gcm_seal(&ctx, iv.data(), plain.data(), plain.size(), aad.data(), aad.size(), sealed.data());
    std::string theirs = testkit::python(R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
k, iv, p, a = [bytes.fromhex(x) for x in sys.stdin.read().split()]
print(AESGCM(k).encrypt(iv, p, a).hex())
)", to_hex(key.data(), 32) + " " + to_hex(iv.data(), 12) + " " + to_hex(plain.data(), plain.size()) + " " +
        to_hex(aad.data(), aad.size()));
    // The newline is the one Python's print adds.
    EXPECT_EQ(theirs, to_hex(sealed.data(), sealed.size()) + "\n");
}

TEST(AesCbc, MatchesOpenSslAndRoundTrips)
{
    auto key = random_bytes(32, 41), iv = random_bytes(16, 42);
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000}) {
        auto plain = random_bytes(n, unsigned(n));
        auto want = openssl_cbc(key, iv, plain);
        // Padding adds 1 to 16 bytes, so n + 16 is enough for every length; n = 16 fills it
        // completely with 32 bytes.
        std::vector<uint8_t> out(n + 16, 0xee);
        EXPECT_EQ(cbc_encrypt(key.data(), iv.data(), plain.data(), n, out.data()), int64_t(want.size())) << n;
        // Cut to the padded length, since for other lengths the filling would remain at the end
        // and cbc_decrypt would get a wrong size.
        out.resize(want.size());
        EXPECT_EQ(to_hex(out.data(), out.size()), to_hex(want.data(), want.size())) << n;
        // Decrypt in place.
        EXPECT_EQ(cbc_decrypt(key.data(), iv.data(), out.data(), out.size(), out.data()), int64_t(n));
        EXPECT_EQ(to_hex(out.data(), n), to_hex(plain.data(), n));
    }
}

TEST(AesCbc, PaddingLengthsAndBadPaddings)
{
    auto key = random_bytes(32, 51), iv = random_bytes(16, 52);
    // Plaintext length, padded length and the value of each padding byte. A full block still gets
    // 16 bytes of 0x10; 17 bytes get 15 of 0x0f to reach 32.
    struct { size_t len; int64_t padded; uint8_t pad; } enc[] = {{0, 16, 0x10}, {16, 32, 0x10}, {17, 32, 0x0f}};
    for (auto c : enc) {
        std::vector<uint8_t> data(c.len, 0x41), out(c.len + 16), back(c.len + 16);
        ASSERT_EQ(cbc_encrypt(key.data(), iv.data(), data.data(), c.len, out.data()), c.padded);
        // Decrypt without looking at the padding: a raw AES-CBC pass.
        aes_round_keys k;
        aes_setkey(&k, key.data(), 256);
        // Undoes CBC by hand: each decrypted block is XORed with the ciphertext block before it,
        // the first with the IV. It writes to back and leaves out intact, because the previous
        // ciphertext block is still needed.
        for (int64_t b = c.padded / 16 - 1; b >= 0; b--) {
            aes_decrypt(&k, out.data() + 16 * b, back.data() + 16 * b);
            for (int i = 0; i < 16; i++)
                back[size_t(16 * b + i)] ^= b ? out[size_t(16 * (b - 1) + i)] : iv[size_t(i)];
        }
        for (int64_t i = int64_t(c.len); i < c.padded; i++)
            EXPECT_EQ(back[size_t(i)], c.pad) << c.len;
    }

    // Plaintexts whose last block carries a given tail, encrypted raw (their
    // length a multiple of 16, so the last padding block is dropped).
    auto raw = [&](std::vector<uint8_t> plain) {
        std::vector<uint8_t> out(plain.size() + 16);
        cbc_encrypt(key.data(), iv.data(), plain.data(), plain.size(), out.data());
        // A CBC block depends only on the blocks up to it, so dropping the last one leaves the
        // others valid. cbc_decrypt then takes the tail of plain itself for the padding.
        out.resize(plain.size());
        return out;
    };
    std::vector<uint8_t> out(64, 0xee);
    // Even an empty message encrypts to 16 bytes, so a length of 0 is refused, as is the 17 below,
    // which is no multiple of 16.
    EXPECT_EQ(cbc_decrypt(key.data(), iv.data(), out.data(), 0, out.data()), -1);
    std::vector<uint8_t> seventeen(17, 1);
    EXPECT_EQ(cbc_decrypt(key.data(), iv.data(), seventeen.data(), 17, out.data()), -1);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), 64) << "a rejected length wrote output";

    // The last byte claims the padding length. 0x00 and 0x11 lie outside 1 to 16; 0x03 asks for
    // three equal bytes but finds 0x02 before it. full10 loses 16 of its 32 bytes, and good05
    // loses 5, leaving 27.
    std::vector<uint8_t> last00(32, 7), last11(32, 7), last0203(32, 7), full10(32, 0x10), good05(32, 5);
    last00[31] = 0x00;
    last11[31] = 0x11;
    last0203[30] = 0x02;
    last0203[31] = 0x03;
    struct { std::vector<uint8_t> plain; int64_t result; } dec[] = {
        {last00, -1}, {last11, -1}, {last0203, -1}, {full10, 16}, {good05, 27},
    };
    for (auto& c : dec) {
        auto ct = raw(c.plain);
        // Starts zeroed, so the comparison below shows that both blocks were written even where
        // the result is -1. Unlike gcm_open, a caller must go by the result and not by an
        // untouched buffer.
        std::vector<uint8_t> back(32);
        EXPECT_EQ(cbc_decrypt(key.data(), iv.data(), ct.data(), ct.size(), back.data()), c.result);
        EXPECT_EQ(to_hex(back.data(), 32), to_hex(c.plain.data(), 32)) << "decrypted bytes stay in out";
    }
}

TEST(AesCbc, DecryptFirstInARun)
{
    // Nothing needs to be set up by an earlier encryption.
    auto key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // With a zero IV the XOR changes nothing, so the one block comes out as plain AES decryption
    // and the 256-bit vector of the first test can be used again.
    std::vector<uint8_t> iv(16, 0);
    auto ct = from_hex("8ea2b7ca516745bfeafc49904b496089");
    uint8_t out[16];
    // The decrypted block ends in 0xff, far above the largest padding length of 16.
    EXPECT_EQ(cbc_decrypt(key.data(), iv.data(), ct.data(), 16, out), -1);   // its padding is not valid
    EXPECT_EQ(to_hex(out, 16), "00112233445566778899aabbccddeeff");
}
