/*
 * Makes one-time prekey pairs under ids taken from the device record's counter, stores each as a
 * private half followed by the public half, and hands out the public halves alone.
 */
#include "crypto/ct.h"
#include "foundation/kv.h"
#include "wire/key_pair.h"
#include "wire/signal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t max_prekey_id = 0xFFFFFF;

void prekey_name(uint32_t id, char out[16])
{
    std::snprintf(out, 16, "%lu", (unsigned long)id);
}

} // namespace

int sig_gen_prekeys(int32_t count, uint32_t* ids, uint8_t* pubs)
{
    if (!sig_dev || !ids || !pubs)
        return 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t id = sig_dev->next_prekey_id;
        if (id == 0 || id > max_prekey_id)   // 0 means "no prekey" on the wire
            id = 1;
        // The counter stays within 1 to 0xFFFFFF, so 16777215 is followed by 1. It moves on before
        // the store, so an id whose store fails is passed over.
        sig_dev->next_prekey_id = id + 1 > max_prekey_id ? 1 : id + 1;
        uint8_t pair[64];
        make_key_pair(pair, pair + 32);
        char name[16];
        prekey_name(id, name);
        int stored = kv_put("pk", name, pair, sizeof pair);
        // Just the private half is wiped, as the public half is still copied out below.
        wipe(pair, 32);
        if (!stored)
            return i;
        ids[i] = id;
        std::memcpy(pubs + 32 * size_t(i), pair + 32, 32);
    }
    return count < 0 ? 0 : count;
}

int sig_prekey_pub(uint32_t id, uint8_t out[32])
{
    char name[16];
    prekey_name(id, name);
    uint8_t pair[64];
    if (!out || kv_size("pk", name) != 64 || kv_get("pk", name, pair, 64) != 64)
        return 0;
    std::memcpy(out, pair + 32, 32);
    wipe(pair, 32);
    return 1;
}
