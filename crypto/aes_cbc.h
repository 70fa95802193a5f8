// AES-256 in CBC mode with PKCS#7 padding.
#pragma once
#include <cstdint>

// Pads with 1 to 16 bytes and encrypts; returns the padded length. out needs
// len + 16 bytes. The key schedule is made afresh on every call.
int64_t cbc_encrypt(const uint8_t key[32], const uint8_t iv[16], const uint8_t* data, uint64_t len, uint8_t* out);
// Decrypts into out (which may be data) and returns the length without the
// padding, or -1 when len is 0 or not a multiple of 16 (out untouched) or the
// padding is invalid (out then holds all the decrypted bytes).
int64_t cbc_decrypt(const uint8_t key[32], const uint8_t iv[16], const uint8_t* data, uint64_t len, uint8_t* out);
