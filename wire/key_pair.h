// A fresh Curve25519 key pair from the random source.
#pragma once
#include "crypto/x25519.h"
#include "net/random.h"

#include <cstdint>

inline void make_key_pair(uint8_t priv[32], uint8_t pub[32])
{
    zt_random(priv, 32);
    c25519_clamp(priv);
    x25519_base(pub, priv);
}
