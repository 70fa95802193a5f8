/*
 * Computes keyed SHA-256 MACs and stretches passwords with them. Each public function prepares one
 * hmac_ctx from the key, runs messages through it and wipes it at the end. A run works on a copy
 * of the prepared hashes, which spares pbkdf2_sha256 from absorbing the padded password again in
 * every iteration.
 */
#include "crypto/hmac.h"

#include "crypto/ct.h"
#include "crypto/sha256.h"

#include <cstring>

namespace {

// A key prepared once: the inner and outer hashes with the padded key
// already absorbed, reusable for any number of MACs.
struct hmac_ctx {
    sha256_ctx inner;
    sha256_ctx outer;
};

void hmac_prep(hmac_ctx* h, const void* key, uint64_t key_len)
{
    uint8_t kb[64] = {};
    // A key over 64 bytes is replaced by its 32-byte digest; in both cases the zeroes of kb pad it
    // to a full block.
    if (key_len > 64)
        sha256(key, key_len, kb);
    else if (key_len)
        std::memcpy(kb, key, key_len);
    uint8_t pad[64];
    for (int i = 0; i < 64; i++)
        pad[i] = kb[i] ^ 0x36;
    sha256_init(&h->inner);
    sha256_update(&h->inner, pad, 64);
    for (int i = 0; i < 64; i++)
        pad[i] = kb[i] ^ 0x5c;
    sha256_init(&h->outer);
    sha256_update(&h->outer, pad, 64);
    wipe(kb, sizeof kb);
    wipe(pad, sizeof pad);
}

// One MAC over data1 followed by data2; the prepared context is unchanged.
void hmac_run(const hmac_ctx* h, const void* data1, uint64_t len1, const void* data2, uint64_t len2,
              uint8_t out[32])
{
    uint8_t digest[32];
    sha256_ctx c = h->inner;
    sha256_update(&c, data1, len1);
    if (len2)
        sha256_update(&c, data2, len2);
    sha256_final(&c, digest);
    // The inner sha256_final wiped c, so it is loaded afresh from outer.
    c = h->outer;
    sha256_update(&c, digest, 32);
    sha256_final(&c, out);
    wipe(digest, sizeof digest);
}

} // namespace

void hmac_sha256(const void* key, uint64_t key_len, const void* data, uint64_t data_len, uint8_t out[32])
{
    hmac_ctx h;
    hmac_prep(&h, key, key_len);
    hmac_run(&h, data, data_len, nullptr, 0, out);
    wipe(&h, sizeof h);
}

void pbkdf2_sha256(const void* password, uint64_t password_len, const void* salt, uint64_t salt_len,
                   uint64_t iterations, uint8_t* out, uint64_t out_len, pbkdf2_progress_fn progress,
                   void* user)
{
    if (out_len == 0)
        return;
    hmac_ctx h;
    hmac_prep(&h, password, password_len);
    uint64_t blocks = (out_len + 31) / 32;
    uint64_t total = iterations * blocks;
    uint64_t counted = 0;
    uint8_t u[32], t[32];
    for (uint64_t i = 1; out_len; i++) {
        // The block number, from 1, follows the salt as four big-endian bytes, so the blocks
        // differ.
        uint8_t index[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        hmac_run(&h, salt, salt_len, index, 4, u);
        std::memcpy(t, u, 32);
        for (uint64_t it = 2; it <= iterations; it++) {
            // u can be both input and output: hmac_run absorbs it fully before writing out.
            hmac_run(&h, u, 32, nullptr, 0, u);
            for (int k = 0; k < 32; k++)
                t[k] ^= u[k];
            // counted runs on across blocks and moves only when a callback is set.
            if (progress && ++counted % 64 == 0)
                progress(counted, total, user);
        }
        uint64_t take = out_len < 32 ? out_len : 32;
        std::memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    wipe(u, sizeof u);
    wipe(t, sizeof t);
    wipe(&h, sizeof h);
}
