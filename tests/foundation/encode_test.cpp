/*
 * Checks the text encoders and the big-endian helpers against fixed tables, where each row pairs
 * an input and a size limit with the expected count and output. Random blobs then go through
 * base64 encoding and back, and Python's base64 module encodes the same bytes as an independent
 * reference. The tests share no state, so they can run in any order.
 */
#include "foundation/encode.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(Base64, EncodeGroupsAndShortBuffers)
{
    struct { std::string in; long room; const char* out; int n; } cases[] = {
        {"abc", 64, "YWJj", 4},
        {"ab", 64, "YWI=", 4},
        {"a", 64, "YQ==", 4},
        {"", 64, "", 0},
        {"abcdef", 5, "YWJj", 4},   // room for five: one group only
        {"abcdef", 4, "", 0},
        {"abcdef", 9, "YWJjZGVm", 8},
        {"abcdef", 8, "YWJj", 4},
    };
    // A group is written only if its four characters and the terminator both fit, so room 8 holds
    // one group and room 9 holds two. The buffer starts uninitialised, so the empty results also
    // prove that a terminator is written.
    for (auto& c : cases) {
        char out[64];
        EXPECT_EQ(b64_enc(c.in.data(), long(c.in.size()), out, c.room), c.n) << c.in << " " << c.room;
        EXPECT_STREQ(out, c.out);
    }
}

TEST(Base64, DecodeCases)
{
    // Both alphabets decode alike and padding may be missing: "-_8" gives 62, 63, 60, whose first
    // 16 bits are fb ff. A leading '=' ends decoding with 0, and output beyond max gives -1.
    struct { const char* in; long max; int n; std::string out; } cases[] = {
        {"YWJj", 16, 3, "abc"},
        {"YW Jj", 16, 3, "abc"},
        {"YW\nJj\r\n", 16, 3, "abc"},
        {"YQ==", 16, 1, "a"},
        {"=YWJj", 16, 0, ""},
        {"", 16, 0, ""},
        {"-_8", 16, 2, "\xfb\xff"},
        {"+/8", 16, 2, "\xfb\xff"},
        {"YWJj", 2, -1, ""},
        {"YWJj", 3, 3, "abc"},
    };
    for (auto& c : cases) {
        unsigned char out[16] = {};
        int n = b64_dec(c.in, out, c.max);
        EXPECT_EQ(n, c.n) << c.in;
        // A result of -1 must not reach size_t, where it would become a huge length.
        if (n > 0) {
            EXPECT_EQ(std::string((char*)out, size_t(n)), c.out) << c.in;
        }
    }
}

TEST(Base64, AgreesWithPythonOnRandomData)
{
    // The fixed seed repeats the same bytes on each run.
    std::mt19937 rng(7);
    std::string script = "import base64,sys\n"
                         "for line in sys.stdin:\n"
                         "    print(base64.b64encode(bytes.fromhex(line.strip())).decode())\n";
    std::string input, ours;
    std::vector<std::vector<unsigned char>> blobs;
    for (int len = 0; len < 70; len++) {
        std::vector<unsigned char> b(static_cast<size_t>(len));
        for (auto& x : b) x = (unsigned char)rng();
        input += testkit::to_hex(b.data(), b.size()) + "\n";
        std::vector<char> out(size_t(len) * 2 + 8);
        b64_enc(b.data(), len, out.data(), long(out.size()));
        ours += std::string(out.data()) + "\n";
        std::vector<unsigned char> back(static_cast<size_t>(len) + 1);
        // The limit equals the blob's length, so an exact fit has to succeed.
        EXPECT_EQ(b64_dec(out.data(), back.data(), len), len);
        EXPECT_TRUE(std::equal(b.begin(), b.end(), back.begin()));
        blobs.push_back(b);
    }
    int st = -1;
    EXPECT_EQ(testkit::python(script, input, &st), ours);
    EXPECT_EQ(st, 0);
}

TEST(Hex, EncodeDecode)
{
    unsigned char in[] = {0xAB, 0x01, 0x00, 0xff};
    // Two digits for each of four bytes, plus the terminator.
    char out[9];
    hex_enc(in, 4, out);
    EXPECT_STREQ(out, "AB0100FF");

    struct { const char* in; long max; int n; std::vector<unsigned char> out; } cases[] = {
        {"ab01", 8, 2, {0xab, 0x01}},
        {"AB01f", 8, 2, {0xab, 0x01}},      // lone last digit ignored
        {"abc", 8, 1, {0xab}},
        {"a", 8, 0, {}},
        {"abcd", 0, 0, {}},
        {"abcdef", 2, 2, {0xab, 0xcd}},     // stops at max
        {"zz", 8, -1, {}},
        {"a-", 8, -1, {}},
        {" a", 8, -1, {}},                  // no blank
        {"-1", 8, -1, {}},                  // no sign
        {"+f", 8, -1, {}},
        {"0x12", 8, -1, {}},
    };
    for (auto& c : cases) {
        unsigned char o[8] = {};
        int n = hex_dec(c.in, o, c.max);
        EXPECT_EQ(n, c.n) << c.in;
        if (n > 0) {
            EXPECT_EQ(std::vector<unsigned char>(o, o + n), c.out) << c.in;
        }
    }
}

TEST(BigEndian, RoundTrip)
{
    unsigned char b[4];
    put_be32(b, 0x01020304u);
    // Single bytes pin the order, which a round trip alone would miss if both helpers were
    // reversed.
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(be32(b), 0x01020304u);
    put_be32(b, 0xfffffffeu);
    EXPECT_EQ(be32(b), 0xfffffffeu);
}
