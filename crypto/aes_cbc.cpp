/*
 * Chains AES-256 blocks over whole buffers, expanding the key schedule and wiping it within the
 * call that uses it. Encryption goes block by block, because each input depends on the previous
 * ciphertext. Decryption already has all the ciphertext, so it hands the cipher up to four blocks
 * at once, then checks and drops the padding.
 */
#include "crypto/aes_cbc.h"

#include "crypto/aes.h"
#include "crypto/ct.h"

#include <cstring>

int64_t cbc_encrypt(const uint8_t key[32], const uint8_t iv[16], const uint8_t* data, uint64_t len, uint8_t* out)
{
    aes_round_keys keys;
    aes_setkey(&keys, key, 256);
    // Never 0: len 20 gives pad 12 and len 16 gives pad 16, both with total 32.
    uint64_t pad = 16 - len % 16;
    uint64_t total = len + pad;
    uint8_t chain[16], blk[16];
    std::memcpy(chain, iv, 16);
    for (uint64_t pos = 0; pos < total; pos += 16) {
        for (int i = 0; i < 16; i++)
            blk[i] = uint8_t(pos + i < len ? data[pos + i] : pad);
        for (int i = 0; i < 16; i++)
            blk[i] ^= chain[i];
        // chain now holds the ciphertext, which is both this block's output and the next block's
        // XOR mask.
        aes_encrypt(&keys, blk, chain);
        std::memcpy(out + pos, chain, 16);
    }
    wipe(&keys, sizeof keys);
    wipe(blk, sizeof blk);
    return int64_t(total);
}

int64_t cbc_decrypt(const uint8_t key[32], const uint8_t iv[16], const uint8_t* data, uint64_t len, uint8_t* out)
{
    if (len == 0 || len % 16)
        return -1;
    aes_round_keys keys;
    aes_setkey(&keys, key, 256);
    // Four blocks at a time: the ciphertext is copied before the plaintext
    // overwrites it, so out may be data.
    uint8_t prev[16], in[64], plain[64];
    std::memcpy(prev, iv, 16);
    for (uint64_t pos = 0; pos < len;) {
        // With len 80 the first pass takes 4 blocks and the second takes 1.
        size_t blocks = len - pos >= 64 ? 4 : size_t((len - pos) / 16);
        std::memcpy(in, data + pos, 16 * blocks);
        aes_decrypt_blocks(&keys, in, plain, blocks);
        for (size_t b = 0; b < blocks; b++) {
            const uint8_t* chain = b ? in + 16 * (b - 1) : prev;
            for (int i = 0; i < 16; i++)
                out[pos + 16 * b + i] = plain[16 * b + i] ^ chain[i];
        }
        // Taken from the copy, since data may already be overwritten with plaintext.
        std::memcpy(prev, in + 16 * (blocks - 1), 16);
        pos += 16 * blocks;
    }
    wipe(&keys, sizeof keys);
    wipe(plain, sizeof plain);
    uint8_t pad = out[len - 1];
    if (pad == 0 || pad > 16)
        return -1;
    // Starts at 2 because out[len - 1] is pad itself; pad 3 checks len - 2 and len - 3.
    for (unsigned i = 2; i <= pad; i++)
        if (out[len - i] != pad)
            return -1;
    return int64_t(len - pad);
}
