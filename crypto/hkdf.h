// HKDF with HMAC-SHA256 (RFC 5869), extract and expand in one call.
#pragma once
#include <cstdint>

// Writes out_len bytes of key material. A NULL or empty salt stands for 32
// zero bytes; only the first 256 bytes of info are used. Returns 1, or 0 when
// out_len is above 255 blocks (8,160 bytes): the one-byte block counter
// cannot go further, so out is zero-filled instead.
int hkdf_sha256(const void* ikm, uint64_t ikm_len, const void* salt, uint64_t salt_len, const void* info,
                uint64_t info_len, uint8_t* out, uint64_t out_len);
