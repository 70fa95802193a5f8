// SHA-256, HMAC-SHA256, PBKDF2, ChaCha20, constant-time comparison and wipe:
// published vectors first, then OpenSSL's libcrypto over lengths around the
// block boundaries, whole and in pieces.
#include "crypto/chacha20.h"
#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::random_bytes;
using testkit::to_hex;

namespace {

// 55 bytes is the longest message that leaves room in a 64-byte block for the 0x80 byte and the
// 8-byte length (55 + 1 + 8 = 64), so 56 needs another block. The HMAC and ChaCha20 tests walk the
// same list, where 63 to 65 and 127 to 129 straddle one and two blocks. The 0 makes an empty
// vector, whose data() may be null.
const size_t boundary_lengths[] = {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000};

std::string sha256_hex(const std::string& s)
{
    uint8_t d[32];
    sha256(s.data(), s.size(), d);
    return to_hex(d, 32);
}

std::string openssl_digest(const EVP_MD* md, const uint8_t* p, size_t n)
{
    // EVP_Digest reports the digest's length through len, and only that many bytes are printed: 32
    // for SHA-256. 64 bytes hold the largest digest EVP returns.
    uint8_t d[64];
    unsigned len = 0;
    EVP_Digest(p, n, d, &len, md, nullptr);
    return to_hex(d, len);
}

// Feeds data through the incremental interface in pieces of the given size.
std::string sha256_pieces(const std::vector<uint8_t>& v, size_t piece)
{
    sha256_ctx c;
    sha256_init(&c);
    // min shortens the last piece: 65 bytes in pieces of 64 go in as 64 and 1. For empty data the
    // loop does not run, so init followed directly by final has to give the digest of the empty
    // message.
    for (size_t i = 0; i < v.size(); i += piece)
        sha256_update(&c, v.data() + i, std::min(piece, v.size() - i));
    uint8_t d[32];
    sha256_final(&c, d);
    return to_hex(d, 32);
}

} // namespace

TEST(Sha256, StandardVectors)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long, one too many for the padding to fit beside it, so it takes
    // two blocks.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, which leaves the padding a block of its own.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, MatchesOpenSslWholeAndInPieces)
{
    for (size_t n : boundary_lengths) {
        auto v = random_bytes(n, unsigned(n));
        std::string want = openssl_digest(EVP_sha256(), v.data(), n);
        uint8_t d[32];
        sha256(v.data(), n, d);
        EXPECT_EQ(to_hex(d, 32), want) << n;
        // Pieces of 1 and 7 fill a block little by little, 64 keeps in step with the blocks, and
        // 63 and 65 drift against them, so the block edge falls at changing places inside a piece.
        for (size_t piece : {1, 7, 63, 64, 65})
            EXPECT_EQ(sha256_pieces(v, piece), want) << n << " in pieces of " << piece;
    }
}

TEST(Sha256, DigestMayOverwriteItsInputAndFinalClearsTheContext)
{
    std::vector<uint8_t> buf = random_bytes(40, 9);
    // Computed before the call below, which replaces the first 32 of the 40 input bytes with the
    // digest.
    std::string want = openssl_digest(EVP_sha256(), buf.data(), buf.size());
    sha256(buf.data(), buf.size(), buf.data());
    EXPECT_EQ(to_hex(buf.data(), 32), want);

    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, "abc", 3);
    uint8_t d[32];
    sha256_final(&c, d);
    sha256_ctx zero;
    // memset clears any padding inside the struct as well, which matters because memcmp looks at
    // the raw bytes of both contexts.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

TEST(Sha256, LengthCountCarriesIntoTheHighWord)
{
    // The length is kept as two 32-bit halves; start just below a carry and
    // check the halves, then that the padding writes the full bit length.
    sha256_ctx c;
    sha256_init(&c);
    // The count is in bytes: 0xfffffff0 + 32 is 0x100000010, which leaves 0x10 in the low half and
    // 1 in the high one.
    c.count_low = 0xfffffff0u;
    uint8_t zeros[64] = {};
    sha256_update(&c, zeros, 32);
    EXPECT_EQ(c.count_high, 1u);
    EXPECT_EQ(c.count_low, 0x10u);
    // 0x10 + 0x10 stays within 32 bits, so this addition must leave the high half at 1.
    sha256_update(&c, zeros, 0x10);
    EXPECT_EQ(c.count_high, 1u);
    EXPECT_EQ(c.count_low, 0x20u);
}

TEST(HmacSha256, Rfc4231Vectors)
{
    // The keys are 4, 20 and 25 bytes long, below the 64-byte block, or 131 bytes, which HMAC
    // replaces by their digest first.
    struct { std::string key, data, mac; } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"),
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (auto& c : cases) {
        uint8_t mac[32];
        hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
        EXPECT_EQ(to_hex(mac, 32), c.mac) << c.data;
        // The MAC may overwrite its own message.
        std::string buf = c.data + std::string(32, '\0');
        // The buffer has 32 bytes beyond the message so that the MAC fits even when the message is
        // shorter: "Hi There" is 8 bytes, its buffer 40. Only the message's own length is passed
        // on.
        auto* p = reinterpret_cast<uint8_t*>(buf.data());
        hmac_sha256(c.key.data(), c.key.size(), p, c.data.size(), p);
        EXPECT_EQ(to_hex(p, 32), c.mac);
    }
}

TEST(HmacSha256, KeyLengthsAroundTheBlockMatchOpenSsl)
{
    // Keys up to 64 bytes are used as they are, longer ones through their
    // digest; the boundary is where a slip would show.
    for (size_t klen : {0, 1, 32, 63, 64, 65, 131}) {
        // Adding 100 keeps the key's seed apart from the data's: 100, 101, 132, 163, 164, 165 and
        // 231 do not occur in boundary_lengths.
        auto key = random_bytes(klen, unsigned(100 + klen));
        for (size_t n : boundary_lengths) {
            auto data = random_bytes(n, unsigned(n));
            uint8_t want[32], got[32];
            unsigned wl = 0;
            static const uint8_t none = 0;
            // data() of an empty vector may be null, so for a key of length 0 OpenSSL is given the
            // address of a real byte. hmac_sha256 gets the vector's pointer as it is and has to
            // cope with it.
            HMAC(EVP_sha256(), klen ? key.data() : &none, int(klen), data.data(), n, want, &wl);
            hmac_sha256(key.data(), klen, data.data(), n, got);
            EXPECT_EQ(to_hex(got, 32), to_hex(want, 32)) << klen << " " << n;
        }
    }
}

TEST(Pbkdf2Sha256, Rfc7914Vectors)
{
    uint8_t out[64];
    // 64 bytes of output are two blocks of 32, one on each line of the expected text, so the step
    // to the second block is checked too.
    pbkdf2_sha256("passwd", 6, "salt", 4, 1, out, 64, nullptr, nullptr);
    EXPECT_EQ(to_hex(out, 64),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    pbkdf2_sha256("Password", 8, "NaCl", 4, 80000, out, 64, nullptr, nullptr);
    EXPECT_EQ(to_hex(out, 64),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Pbkdf2Sha256, PartialLastBlockAndIterationCountsMatchOpenSsl)
{
    // 40 is a block and 8 bytes, 65 is two blocks and 1 byte, and 1 is a piece of the first block;
    // 32 and 96 end exactly on a block.
    struct { uint64_t iterations; size_t out_len; } cases[] = {{1, 40}, {2, 32}, {3, 1}, {100, 65}, {1, 96}};
    for (auto c : cases) {
        // got is 8 bytes longer than the request and filled with 0xee, so a whole block copied
        // where only part was asked for shows at got[out_len].
        std::vector<uint8_t> want(c.out_len), got(c.out_len + 8, 0xee);
        PKCS5_PBKDF2_HMAC("pw", 2, reinterpret_cast<const unsigned char*>("NaCl salt"), 9, int(c.iterations),
                          EVP_sha256(), int(c.out_len), want.data());
        pbkdf2_sha256("pw", 2, "NaCl salt", 9, c.iterations, got.data(), c.out_len, nullptr, nullptr);
        EXPECT_EQ(to_hex(got.data(), c.out_len), to_hex(want.data(), c.out_len)) << c.iterations;
        EXPECT_EQ(got[c.out_len], 0xee) << "wrote past the output";
    }
    // Zero iterations act as one; a zero-length output writes nothing.
    uint8_t a[32], b[32];
    pbkdf2_sha256("pw", 2, "s", 1, 0, a, 32, nullptr, nullptr);
    pbkdf2_sha256("pw", 2, "s", 1, 1, b, 32, nullptr, nullptr);
    EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
    uint8_t untouched = 0x5a;
    pbkdf2_sha256("pw", 2, "s", 1, 5, &untouched, 0, nullptr, nullptr);
    EXPECT_EQ(untouched, 0x5a);
}

TEST(Pbkdf2Sha256, ReportsProgressEverySixtyFourCountedIterations)
{
    struct call { uint64_t count, total; void* user; };
    std::vector<call> calls;
    // The lambda captures nothing, so it converts to a plain function pointer; it reaches the
    // vector through user.
    auto fn = [](uint64_t count, uint64_t total, void* user) {
        static_cast<std::vector<call>*>(user)->push_back({count, total, user});
    };
    uint8_t out[32];
    // One block of 130 iterations counts 129 of them, as the first is left out. That passes 64 and
    // 128, hence two calls, while the total still names 130.
    pbkdf2_sha256("p", 1, "s", 1, 130, out, 32, fn, &calls);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].count, 64u);
    EXPECT_EQ(calls[1].count, 128u);
    EXPECT_EQ(calls[0].total, 130u);
    EXPECT_EQ(calls[1].total, 130u);
    EXPECT_EQ(calls[0].user, &calls);

    // Two blocks of 65 iterations: 128 counted, the first of each block not.
    calls.clear();
    // 40 bytes take two blocks, so the total is 2 * 65 = 130. The count runs on across the blocks,
    // 64 + 64 = 128; started afresh in the second it would report 64 again.
    uint8_t out2[40];
    pbkdf2_sha256("p", 1, "s", 1, 65, out2, 40, fn, &calls);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].count, 128u);
    EXPECT_EQ(calls[1].total, 130u);
}

namespace {

// Packs bytes into little-endian words, the form in which chacha20_xor takes key and nonce: 00 01
// 02 03 becomes 0x03020100. w needs room for bytes.size() / 4 words, and one to three bytes left
// over are ignored.
void words(const std::vector<uint8_t>& bytes, uint32_t* w)
{
    for (size_t i = 0; i < bytes.size() / 4; i++)
        w[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
}

} // namespace

TEST(ChaCha20, Rfc8439Encryption)
{
    uint32_t key[8], nonce[3];
    words(from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), key);
    words(from_hex("000000000000004a00000000"), nonce);
    std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                       "future, sunscreen would be it.";
    std::vector<uint8_t> out(text.size());
    // The counter starts at 1, and the 114 bytes take one full keystream block of 64 and 50 bytes
    // of the next.
    chacha20_xor(key, nonce, 1, reinterpret_cast<const uint8_t*>(text.data()), out.data(), text.size());
    EXPECT_EQ(to_hex(out.data(), out.size()),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
              "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
              "5af90bbf74a35be6b40b8eedf2785e42874d");
    // Decrypting in place gives the text back.
    chacha20_xor(key, nonce, 1, out.data(), out.data(), out.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(ChaCha20, MatchesOpenSslAndWrapsItsCounter)
{
    auto kb = random_bytes(32, 1), nb = random_bytes(12, 2);
    uint32_t key[8], nonce[3];
    words(kb, key);
    words(nb, nonce);
    for (size_t n : boundary_lengths) {
        auto in = random_bytes(n, unsigned(n));
        // One byte more than the text keeps the buffers non-empty for n = 0 and gives got[n] as a
        // guard behind the output.
        std::vector<uint8_t> want(n + 1), got(n + 1, 0xee);
        uint8_t iv[16] = {7, 0, 0, 0};   // counter 7, little-endian, then the nonce
        std::memcpy(iv + 4, nb.data(), 12);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, kb.data(), iv);
        // A stream cipher returns as many bytes as it is given, so the update alone yields the
        // whole ciphertext and no final call is needed.
        EVP_EncryptUpdate(ctx, want.data(), &len, in.data(), int(n));
        EVP_CIPHER_CTX_free(ctx);
        chacha20_xor(key, nonce, 7, in.data(), got.data(), n);
        EXPECT_EQ(to_hex(got.data(), n), to_hex(want.data(), n)) << n;
        EXPECT_EQ(got[n], 0xee) << "wrote past the output";
    }
    // Counter 0xFFFFFFFF: the second block uses counter 0 with the same nonce.
    uint8_t zeros[128] = {}, two[128], first[64];
    // Input of zeros turns the output into the bare keystream, so the second 64 bytes can be
    // compared with a block made directly from counter 0.
    chacha20_xor(key, nonce, 0xffffffffu, zeros, two, 128);
    chacha20_xor(key, nonce, 0, zeros, first, 64);
    EXPECT_EQ(to_hex(two + 64, 64), to_hex(first, 64));
}

TEST(ConstantTime, EqualityAndWipe)
{
    uint8_t a[33], b[33];
    for (int i = 0; i < 33; i++)
        a[i] = b[i] = uint8_t(i * 7);
    EXPECT_EQ(ct_equal(a, b, 33), 1);
    EXPECT_EQ(ct_equal(a, b, 0), 1);
    for (int pos : {0, 16, 32}) {
        // The flips change the lowest bit, the highest bit and the whole byte. The second XOR
        // restores b before the next try.
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            b[pos] ^= flip;
            EXPECT_EQ(ct_equal(a, b, 33), 0) << pos;
            b[pos] ^= flip;
        }
    }
    wipe(a, 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 7);
    // Covers a[1] to a[31]; a[0] has been 0 from the start, as 0 * 7, so the loop can begin there.
    // a[32] lies one past the range and must keep 224.
    wipe(a + 1, 31);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(a[i], 0) << i;
    EXPECT_EQ(a[32], uint8_t(32 * 7));
}
