/*
 * Scrambles a copy of a 16-word state into 64 keystream bytes per counter value and XORs them over
 * the data until len runs out.
 */
#include "crypto/chacha20.h"

#include "crypto/ct.h"

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void quarter(uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

} // namespace

void chacha20_xor(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, const uint8_t* in,
                  uint8_t* out, uint64_t len)
{
    uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++)
        state[4 + i] = key[i];
    state[12] = counter;
    for (int i = 0; i < 3; i++)
        state[13 + i] = nonce[i];
    uint32_t x[16];
    uint8_t ks[64];
    while (len) {
        for (int i = 0; i < 16; i++)
            x[i] = state[i];
        // Each pass is two rounds, columns then diagonals, making 20.
        for (int r = 0; r < 10; r++) {
            quarter(x, 0, 4, 8, 12);
            quarter(x, 1, 5, 9, 13);
            quarter(x, 2, 6, 10, 14);
            quarter(x, 3, 7, 11, 15);
            quarter(x, 0, 5, 10, 15);
            quarter(x, 1, 6, 11, 12);
            quarter(x, 2, 7, 8, 13);
            quarter(x, 3, 4, 9, 14);
        }
        for (int i = 0; i < 16; i++) {
            // Without this addition the rounds could be run backwards from keystream to key.
            uint32_t v = x[i] + state[i];
            ks[4 * i] = uint8_t(v);
            ks[4 * i + 1] = uint8_t(v >> 8);
            ks[4 * i + 2] = uint8_t(v >> 16);
            ks[4 * i + 3] = uint8_t(v >> 24);
        }
        // A len of 100 takes 64 bytes, then 36, and drops 28 keystream bytes, so calls sharing one
        // message must split it at multiples of 64.
        uint64_t n = len < 64 ? len : 64;
        for (uint64_t i = 0; i < n; i++)
            out[i] = in[i] ^ ks[i];
        in += n;
        out += n;
        len -= n;
        state[12]++;   // wraps modulo 2^32; the nonce words stay as they are
    }
    wipe(state, sizeof state);
    wipe(x, sizeof x);
    wipe(ks, sizeof ks);
}
