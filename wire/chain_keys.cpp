/*
 * Derives one message's key material from a chain key and steps the chain in place, so
 * chain_key_material must run before chain_key_next overwrites that key.
 */
#include "wire/chain_keys.h"

#include "crypto/ct.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"

void chain_key_material(const uint8_t chain[32], const char* info, uint8_t* out, size_t len)
{
    static constexpr uint8_t seed_byte = 0x01;
    uint8_t seed[32];
    hmac_sha256(chain, 32, &seed_byte, 1, seed);
    hkdf_sha256(seed, 32, nullptr, 0, info, std::strlen(info), out, len);
    wipe(seed, sizeof seed);
}

void chain_key_next(uint8_t chain[32])
{
    static constexpr uint8_t step_byte = 0x02;
    hmac_sha256(chain, 32, &step_byte, 1, chain);
}
