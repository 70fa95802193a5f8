// The base64 and hexadecimal decoders on any text; what base64 decodes must
// encode and decode back to the same bytes.
#include "foundation/encode.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    std::string text = fuzz::text(data, size);
    long max = long(text.size());
    std::vector<uint8_t> out(size_t(max) + 1);
    int n = b64_dec(text.c_str(), out.data(), max);
    if (n < -1 || n > max)
        std::abort();
    // A short buffer must end the decoding, not overflow.
    uint8_t tiny[3];
    int t = b64_dec(text.c_str(), tiny, sizeof tiny);
    if (t < -1 || t > 3)
        std::abort();
    if (n > 0) {
        std::vector<char> enc(size_t(n) * 4 / 3 + 8);
        b64_enc(out.data(), n, enc.data(), long(enc.size()));
        std::vector<uint8_t> back(static_cast<size_t>(n));
        if (b64_dec(enc.data(), back.data(), n) != n || std::memcmp(back.data(), out.data(), size_t(n)) != 0)
            std::abort();
    }
    int h = hex_dec(text.c_str(), out.data(), max);
    if (h < -1 || h > max)
        std::abort();
    h = hex_dec(text.c_str(), tiny, sizeof tiny);
    if (h < -1 || h > 3)
        std::abort();
    return 0;
}
