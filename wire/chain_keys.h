// What the pairwise sessions and the sender keys share: symmetric chains
// whose key yields one message's key material and then moves on, and the
// short lists of message keys kept for messages skipped on a chain.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The message-key material of a chain key: HMAC-SHA256(chain key, 0x01),
// expanded to len bytes by HKDF-SHA256 with no salt and the info text.
void chain_key_material(const uint8_t chain[32], const char* info, uint8_t* out, size_t len);
// The chain key of the next message: HMAC-SHA256(chain key, 0x02).
void chain_key_next(uint8_t chain[32]);

// Appends a kept key, dropping the oldest when the list is full. A count
// beyond the list (a damaged file) is taken as a full list.
template <class Key, size_t N>
void keep_skipped(Key (&list)[N], uint32_t* count, const Key& key)
{
    if (*count >= N) {
        std::memmove(&list[0], &list[1], (N - 1) * sizeof(Key));
        *count = N - 1;
    }
    list[(*count)++] = key;
}

// Takes out the kept key whose `field` (its counter or iteration) equals
// `number`: true and the key, the later ones moving down.
template <class Key, size_t N>
bool take_skipped(Key (&list)[N], uint32_t* count, uint32_t Key::*field, uint64_t number, Key* out)
{
    uint32_t n = *count < N ? *count : uint32_t(N);
    for (uint32_t i = 0; i < n; i++) {
        if (list[i].*field == number) {
            *out = list[i];
            std::memmove(&list[i], &list[i + 1], (n - i - 1) * sizeof(Key));
            *count = n - 1;
            return true;
        }
    }
    return false;
}
