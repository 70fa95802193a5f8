/*
 * Turns input keying material into out_len bytes in two stages: an HMAC keyed by the salt
 * condenses the input into prk, then HMACs keyed by prk run in a chain, each taking the previous
 * block as the start of its message.
 */
#include "crypto/hkdf.h"

#include "crypto/ct.h"
#include "crypto/hmac.h"

#include <cstring>

namespace {

constexpr uint64_t max_info = 256;
constexpr uint64_t max_out = 255 * 32;

} // namespace

int hkdf_sha256(const void* ikm, uint64_t ikm_len, const void* salt, uint64_t salt_len, const void* info,
                uint64_t info_len, uint8_t* out, uint64_t out_len)
{
    if (out_len > max_out) {
        std::memset(out, 0, out_len);
        return 0;
    }
    static const uint8_t zero_salt[32] = {};
    if (!salt || salt_len == 0) {
        salt = zero_salt;
        salt_len = sizeof zero_salt;
    }
    uint8_t prk[32];
    hmac_sha256(salt, salt_len, ikm, ikm_len, prk);
    if (info_len > max_info)
        info_len = max_info;

    // T(n) = HMAC(PRK, T(n-1) | info | n), built in one message buffer.
    uint8_t msg[32 + max_info + 1];
    uint8_t t[32];
    uint64_t prev = 0;
    // For 40 bytes, block 1 gives 32 and block 2 the last 8; the max_out check keeps n within its
    // one byte.
    for (unsigned n = 1; out_len; n++) {
        // With prev at 0 the first pass copies nothing, so t is not read before it is set.
        std::memcpy(msg, t, prev);
        if (info_len)
            std::memcpy(msg + prev, info, info_len);
        msg[prev + info_len] = uint8_t(n);
        hmac_sha256(prk, 32, msg, prev + info_len + 1, t);
        prev = 32;
        uint64_t take = out_len < 32 ? out_len : 32;
        std::memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    wipe(prk, sizeof prk);
    wipe(msg, sizeof msg);
    wipe(t, sizeof t);
    return 1;
}
