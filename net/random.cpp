// RAND_set_rand_method is the one way to hand the TLS library a generator
// of our own; OpenSSL 3 keeps it as a deprecated call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net/random.h"

#include "crypto/ct.h"
#include "crypto/sha256.h"
#include "platform/entropy.h"

#include <openssl/rand.h>

#include <cstring>

namespace {

// The TLS generator (gen_key, gen_counter) and zt_random (pool, pool_counter) keep separate
// states. Each new gen_key or pool value is hashed from the old one, except that aros_seed starts
// again from zero.
uint8_t gen_key[32];
uint64_t gen_counter = 0;
uint8_t pool[32];
uint64_t pool_counter = 0;

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01 followed by six zeros.
void put_le64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (8 * i));
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// 32 bytes of the operating system's entropy; zeros when it has none to give
// (the other inputs still differ from call to call).
void os_bytes(uint8_t out[32])
{
    if (!os_entropy(out, 32))
        std::memset(out, 0, 32);
}

// Runs a short busy loop of a length the compiler cannot know, so that the
// time-stamp counter read after it carries the jitter of the machine.
uint64_t jitter_sample()
{
    // The low six bits give 0 to 63 turns, so the delay differs between calls.
    uint64_t n = cycle_counter() & 63;
    // volatile keeps the compiler from removing the loop, which has no other effect.
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < n; i++)
        sink = sink + i;
    int local = 0;
    return cycle_counter() ^ (uint64_t(reinterpret_cast<uintptr_t>(&local)) << 17) ^ sink;
}

// The new key is the hash of the old key and the data, so input adds to the state instead of
// replacing it. At most the first 256 bytes are used, and a count of zero or less just rehashes
// the key.
void mix_into_key(const void* data, int count)
{
    sha256_ctx h;
    sha256_init(&h);
    sha256_update(&h, gen_key, 32);
    if (count > 0)
        sha256_update(&h, data, uint64_t(count < 256 ? count : 256));
    sha256_final(&h, gen_key);
}

// The order is fixed by OpenSSL: seed, bytes, cleanup, add, pseudorand, status. rnd_bytes
// therefore serves both kinds of request.
const RAND_METHOD method = {
    rnd_seed, rnd_bytes, nullptr, rnd_add, rnd_bytes, rnd_status,
};

} // namespace

// Starts from a zero key, so anything mixed in earlier is lost. Sixteen chained rounds each hash
// the previous key with 64 timing samples and fresh system entropy.
void aros_seed()
{
    std::memset(gen_key, 0, sizeof gen_key);
    for (int round = 0; round < 16; round++) {
        uint64_t samples[64];
        for (auto& s : samples)
            s = jitter_sample();
        date_stamp d = date_now();
        samples[0] ^= (uint64_t(d.days) << 40) ^ (uint64_t(d.minutes) << 20) ^ d.ticks ^ task_id();
        uint8_t input[32 + 64 * 8 + 32];
        std::memcpy(input, gen_key, 32);
        for (int i = 0; i < 64; i++)
            put_le64(input + 32 + 8 * i, samples[i]);
        os_bytes(input + 32 + 64 * 8);
        sha256(input, sizeof input, gen_key);
        wipe(input, sizeof input);
    }
}

const rand_meth_st* rnd_method() { return &method; }

int rnd_seed(const void* data, int count)
{
    mix_into_key(data, count);
    return 1;
}

// The caller's entropy estimate is ignored.
int rnd_add(const void* data, int count, double)
{
    mix_into_key(data, count);
    return 1;
}

// Each block hashes key, counter, cycle counter and system entropy. A count of 70 takes three
// blocks, giving 32, 32 and 6 bytes, and moves the counter on by four with the final rekeying.
int rnd_bytes(unsigned char* out, int count)
{
    uint8_t input[32 + 8 + 8 + 32];
    uint8_t block[32];
    while (count > 0) {
        gen_counter++;
        std::memcpy(input, gen_key, 32);
        put_le64(input + 32, gen_counter);
        put_le64(input + 40, cycle_counter());
        os_bytes(input + 48);
        sha256(input, sizeof input, block);
        int n = count < 32 ? count : 32;
        std::memcpy(out, block, size_t(n));
        out += n;
        count -= n;
    }
    // A new key after every call: what was handed out cannot be traced back.
    gen_counter++;
    std::memcpy(input, gen_key, 32);
    put_le64(input + 32, gen_counter);
    // The fixed fill and the shorter 48-byte input keep the next key distinct from the 80-byte
    // inputs that make output.
    std::memset(input + 40, 0x5A, 8);
    sha256(input, 48, gen_key);
    wipe(input, sizeof input);
    wipe(block, sizeof block);
    return 1;
}

int rnd_status() { return 1; }

void zt_random(void* buf, uint64_t len)
{
    auto* out = static_cast<uint8_t*>(buf);
    while (len > 0) {
        int local = 0;
        date_stamp d = date_now();
        uint8_t input[100 + 32];
        std::memcpy(input, pool, 32);
        put_le32(input + 32, d.days);
        put_le32(input + 36, d.minutes);
        put_le32(input + 40, d.ticks);
        put_le32(input + 44, uint32_t(task_id()));
        put_le32(input + 48, uint32_t(mem_available()));
        put_le64(input + 52, system_word());
        put_le32(input + 60, uint32_t(reinterpret_cast<uintptr_t>(&local)));
        for (int i = 0; i < 8; i++)
            put_le32(input + 64 + 4 * i, uint32_t(cycle_counter()));
        // This counter is stored high byte first, unlike the other fields, in bytes 96 to 99.
        uint32_t c = uint32_t(pool_counter++);
        input[96] = uint8_t(c >> 24);
        input[97] = uint8_t(c >> 16);
        input[98] = uint8_t(c >> 8);
        input[99] = uint8_t(c);
        os_bytes(input + 100);
        sha256(input, sizeof input, pool);

        uint8_t block[32], extra[32];
        // Output is a hash of the pool, so the running state itself is not handed out.
        sha256(pool, 32, block);
        // XOR lets the TLS library's bytes only add to the block; if that call fails, the block is
        // used as it is.
        if (RAND_bytes(extra, 32) == 1)
            for (int i = 0; i < 32; i++)
                block[i] ^= extra[i];
        size_t n = len < 32 ? size_t(len) : 32;
        std::memcpy(out, block, n);
        out += n;
        len -= n;
        wipe(input, sizeof input);
        wipe(block, sizeof block);
        wipe(extra, sizeof extra);
    }
}

void rnd_inspect(rnd_state* out)
{
    std::memcpy(out->key, gen_key, 32);
    out->counter = gen_counter;
    std::memcpy(out->pool, pool, 32);
    out->pool_counter = pool_counter;
}
