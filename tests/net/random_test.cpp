// The installed method is read back with a call OpenSSL 3 keeps as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net/random.h"

#include "net/tls.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

rnd_state now()
{
    rnd_state s;
    rnd_inspect(&s);
    return s;
}

std::string hex(const uint8_t* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// SHA-256 by OpenSSL, as the oracle of the key updates.
std::string sha(const std::vector<uint8_t>& data)
{
    uint8_t out[32];
    SHA256(data.data(), data.size(), out);
    return hex(out, 32);
}

} // namespace

TEST(Random, ThePoolAdvancesOncePerBlockOfOutput)
{
    rnd_state before = now();
    uint8_t buf[65] = {};
    zt_random(buf, 0);
    rnd_state after = now();
    EXPECT_EQ(after.pool_counter, before.pool_counter);
    EXPECT_EQ(hex(after.pool, 32), hex(before.pool, 32));

    zt_random(buf, 33);
    after = now();
    EXPECT_EQ(after.pool_counter, before.pool_counter + 2);
    EXPECT_NE(hex(after.pool, 32), hex(before.pool, 32));
    EXPECT_EQ(buf[33], 0) << "nothing past the length asked for";

    // Two calls in a row never repeat themselves.
    uint8_t a[32], b[32];
    zt_random(a, 32);
    zt_random(b, 32);
    EXPECT_NE(hex(a, 32), hex(b, 32));
}

TEST(Random, TheMethodCountsItsBlocksAndReplacesItsKeyAfterEachCall)
{
    for (int count : {0, 1, 32, 64, 65}) {
        rnd_state before = now();
        std::vector<uint8_t> out(size_t(count) + 1, 0);
        EXPECT_EQ(rnd_bytes(out.data(), count), 1);
        rnd_state after = now();
        uint64_t blocks = uint64_t((count + 31) / 32);
        EXPECT_EQ(after.counter, before.counter + blocks + 1) << count;
        // The new key: SHA-256 of the old key, the counter (little-endian)
        // and eight bytes of 0x5A.
        std::vector<uint8_t> in(before.key, before.key + 32);
        for (int i = 0; i < 8; i++)
            in.push_back(uint8_t(after.counter >> (8 * i)));
        in.insert(in.end(), 8, 0x5A);
        EXPECT_EQ(hex(after.key, 32), sha(in)) << count;
        EXPECT_EQ(out[size_t(count)], 0) << count;
    }
    std::vector<uint8_t> x(64), y(64);
    rnd_bytes(x.data(), 64);
    rnd_bytes(y.data(), 64);
    EXPECT_NE(x, y);
    EXPECT_NE(std::vector<uint8_t>(x.begin(), x.begin() + 32), std::vector<uint8_t>(x.begin() + 32, x.end()));
}

TEST(Random, SeedingHashesAtMost256Bytes)
{
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13);
    for (int count : {0, 10, 256, 300}) {
        rnd_state before = now();
        EXPECT_EQ(count % 2 ? rnd_add(data.data(), count, 1.0) : rnd_seed(data.data(), count), 1);
        std::vector<uint8_t> in(before.key, before.key + 32);
        in.insert(in.end(), data.begin(), data.begin() + (count < 256 ? count : 256));
        EXPECT_EQ(hex(now().key, 32), sha(in)) << count;
        EXPECT_EQ(now().counter, before.counter);
    }
    EXPECT_EQ(rnd_status(), 1);
}

TEST(Random, TlsStartUpSeedsAndInstallsTheMethod)
{
    uint8_t before_install[40];
    zt_random(before_install, sizeof before_install);   // works without it

    nettest::init_tls();
    EXPECT_EQ(RAND_get_rand_method(), reinterpret_cast<const RAND_METHOD*>(rnd_method()));
    rnd_state seeded = now();
    EXPECT_NE(hex(seeded.key, 32), std::string(64, '0'));

    // zt_random draws 32 bytes from the TLS library, which come from the
    // method: one block and one new key per block of output.
    uint8_t buf[40];
    zt_random(buf, sizeof buf);
    EXPECT_EQ(now().counter, seeded.counter + 4);
}
