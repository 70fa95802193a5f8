// The AES block cipher (FIPS 197), computed in constant time: the state of up
// to four blocks is held as eight bit planes and the S-box is a boolean
// circuit, so no memory index and no branch depends on key or data.
#pragma once
#include <cstddef>
#include <cstdint>

// An expanded key: the FIPS 197 key schedule as big-endian words, the number
// of rounds, and every round key spread into bit planes for the cipher.
struct aes_round_keys {
    uint32_t rk[60];
    int32_t rounds;
    uint64_t planes[15][8];
};

// Expands a key of 128, 192 or 256 bits (any other value is taken as 256);
// rounds = bits / 32 + 6.
void aes_setkey(aes_round_keys* keys, const uint8_t* key, int bits);
// One block of the forward cipher; out may be in.
void aes_encrypt(const aes_round_keys* keys, const uint8_t in[16], uint8_t out[16]);
// One block of the inverse cipher, from the same (encryption) round keys.
void aes_decrypt(const aes_round_keys* keys, const uint8_t in[16], uint8_t out[16]);

// Up to four independent blocks at once, as the modes use them; out may be in.
void aes_encrypt_blocks(const aes_round_keys* keys, const uint8_t* in, uint8_t* out, size_t blocks);
void aes_decrypt_blocks(const aes_round_keys* keys, const uint8_t* in, uint8_t* out, size_t blocks);
