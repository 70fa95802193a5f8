// HMAC-SHA256 and PBKDF2 with HMAC-SHA256.
#pragma once
#include <cstdint>

// One-shot HMAC-SHA256; out may be the key or data buffer.
void hmac_sha256(const void* key, uint64_t key_len, const void* data, uint64_t data_len, uint8_t out[32]);

// Called every 64 counted iterations; the first iteration of each 32-byte
// block is not counted, so the count ends at (iterations - 1) x blocks.
using pbkdf2_progress_fn = void (*)(uint64_t count, uint64_t total, void* user);

// PBKDF2 with HMAC-SHA256: writes out_len bytes. An iteration count of 0 or 1
// gives one HMAC per block; an out_len of 0 computes nothing.
void pbkdf2_sha256(const void* password, uint64_t password_len, const void* salt, uint64_t salt_len,
                   uint64_t iterations, uint8_t* out, uint64_t out_len, pbkdf2_progress_fn progress,
                   void* user);
