// The ChaCha20 stream cipher (RFC 8439).
#pragma once
#include <cstdint>

// XORs len bytes of input with the keystream into output (which may be the
// input). The key and nonce are 32-bit words as RFC 8439 reads them
// little-endian from its byte strings. The block counter is 32 bits and
// wraps without carrying into the nonce.
void chacha20_xor(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, const uint8_t* in,
                  uint8_t* out, uint64_t len);
