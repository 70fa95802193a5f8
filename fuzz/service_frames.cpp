// What the service connection reads once connected: WebSocket frames (pings,
// binary and continuation payloads, close) carrying a stream of 3-byte
// length-prefixed frames, each opened with the receiving key. The input
// arrives in two parts to exercise frames cut across reads.
#include "crypto/aes_gcm.h"
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "net/service_conn.h"

#include <cstdlib>
#include <cstring>

namespace {

void on_frame(void* ud, const uint8_t* plain, long length)
{
    if (length < 0)
        std::abort();
    auto* sum = static_cast<long*>(ud);
    for (long i = 0; i < length; i++)
        *sum += plain[i];
}

// Appends bytes to the raw buffer as the reading code does, within its limit.
bool feed(ztc_conn* c, const uint8_t* data, size_t size)
{
    int64_t room = ztc_frame_max + 14 - c->raw_len;
    if (int64_t(size) > room)
        size = size_t(room);
    if (c->raw_len + int64_t(size) > c->raw_cap) {
        int64_t cap = c->raw_len + int64_t(size) + 16;
        auto* grown = static_cast<uint8_t*>(mem_alloc(size_t(cap)));
        if (!grown)
            return false;
        if (c->raw_len)
            std::memcpy(grown, c->raw, size_t(c->raw_len));
        mem_free(c->raw);
        c->raw = grown;
        c->raw_cap = cap;
    }
    if (size)
        std::memcpy(c->raw + c->raw_len, data, size);
    c->raw_len += int64_t(size);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (size < 2)
        return 0;
    size_t cut = data[0] * (size - 1) / 255;
    const uint8_t* in = data + 1;
    size_t len = size - 1;

    ztc_conn c{};
    static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    gcm_init(&c.recv_cipher, key);
    gcm_init(&c.send_cipher, key);
    c.connected = 1;
    long sum = 0;
    if (feed(&c, in, cut) && ztc_take(&c, on_frame, &sum) && feed(&c, in + cut, len - cut))
        ztc_take(&c, on_frame, &sum);
    if (c.raw_len < 0 || c.raw_len > c.raw_cap || c.msg_len < 0 || c.msg_len > c.msg_cap)
        std::abort();
    ztc_close(&c);
    return 0;
}
