// Feeding input to a hash that compresses whole blocks: the partial block is
// filled first, whole blocks are compressed straight from the caller's
// memory, and what is left waits in the block for the next call.
#pragma once
#include <cstdint>
#include <cstring>

template <uint32_t Block>
void feed_blocks(uint64_t state[8], uint8_t (&block)[Block], uint32_t& buffered, const uint8_t* in,
                 uint64_t len, void (*compress)(uint64_t state[8], const uint8_t* blk))
{
    if (buffered) {
        uint64_t take = Block - buffered;
        if (take > len)
            take = len;
        std::memcpy(block + buffered, in, take);
        buffered += uint32_t(take);
        in += take;
        len -= take;
        if (buffered < Block)
            return;
        compress(state, block);
        buffered = 0;
    }
    while (len >= Block) {
        compress(state, in);
        in += Block;
        len -= Block;
    }
    if (len) {
        std::memcpy(block, in, len);
        buffered = uint32_t(len);
    }
}
