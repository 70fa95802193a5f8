// The AAC decoder as the player drives it. Input: a 1-byte length and the
// AudioSpecificConfig, then raw frames, each a 2-byte big-endian length and
// its bytes (cut to what is left).
#include "fuzz_support.h"
#include "media/audio/aac.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    fuzz::reader in(data, size);
    auto config = in.take(in.byte());
    aac_dec* dec = aac_open(reinterpret_cast<const unsigned char*>(config.data()), long(config.size()));
    if (!dec)
        return 0;
    if (aac_rate(dec) <= 0 || (aac_channels(dec) != 1 && aac_channels(dec) != 2))
        std::abort();
    int16_t out[1024];
    int frames = 0;
    while (in.left() > 0 && frames++ < 500) {
        auto frame = in.take(in.be(2));
        int n = aac_decode(dec, reinterpret_cast<const unsigned char*>(frame.data()), long(frame.size()), out);
        if (n != 1024 && n != -1)
            std::abort();
    }
    aac_close(dec);
    return 0;
}
