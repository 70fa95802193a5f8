// The random source. zt_random() serves every random value the program
// makes (keys, ids, masks, padding); a replacement random method serves the
// TLS library. Both hash timing jitter, system state and the operating
// system's entropy with SHA-256.
#pragma once
#include <cstdint>

struct rand_meth_st;

// Fills len bytes. It cannot fail.
void zt_random(void* buf, uint64_t len);
// Derives the TLS library's generator key; tls_init() calls it before it
// installs rnd_method().
void aros_seed();

// The TLS library's random method and its operations (each returns 1).
const rand_meth_st* rnd_method();
int rnd_seed(const void* data, int count);
int rnd_add(const void* data, int count, double entropy);
int rnd_bytes(unsigned char* out, int count);
int rnd_status();

// A copy of the generators' bookkeeping.
struct rnd_state {
    uint8_t key[32];          // the TLS generator's key
    uint64_t counter;         // its block counter
    uint8_t pool[32];         // zt_random's running state
    uint64_t pool_counter;
};
void rnd_inspect(rnd_state* out);
