// Curve25519 signatures as the Signal protocol makes them: an Ed25519-style
// signature made directly with the X25519 private scalar and checked against
// the X25519 (Montgomery) public key. The sign of the Edwards public key
// travels in the top bit of the signature's last byte.
#pragma once
#include <cstdint>

// Signs with a private key and 64 fresh random bytes; sig is 64 bytes.
void xeddsa_sign(uint8_t sig[64], const uint8_t priv[32], const uint8_t* msg, uint64_t len,
                 const uint8_t random[64]);
// 1 when sig is a valid signature of msg under the X25519 public key, else 0.
int xeddsa_verify(const uint8_t pub[32], const uint8_t* msg, uint64_t len, const uint8_t sig[64]);
