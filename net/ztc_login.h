// What a service connection logs in with: the device's static Noise key pair
// and the encoded login or registration payload that the handshake carries.
#pragma once
#include <cstdint>

struct ztc_login {
    uint8_t noise_priv[32];
    uint8_t noise_pub[32];
    uint8_t payload[2048];
    uint64_t payload_len;   // 0 = no payload
};
