// X25519 Diffie-Hellman (RFC 7748). Keys are raw 32-byte strings; a public key
// is the little-endian Montgomery u-coordinate.
#pragma once
#include <cstdint>

// Clamps a private key in place: byte 0 &= 0xF8; byte 31 = (byte 31 & 0x7F) | 0x40.
void c25519_clamp(uint8_t key[32]);
// out = X25519(private, peer public). The private key is clamped on a copy;
// bit 255 of the peer key is ignored. An all-zero result is not refused.
void x25519(uint8_t out[32], const uint8_t priv[32], const uint8_t pub[32]);
// The public key of a private key: X25519(private, 9).
void x25519_base(uint8_t pub[32], const uint8_t priv[32]);
