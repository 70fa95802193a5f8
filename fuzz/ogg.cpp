// Ogg pages put back together into packets, also across pages; every packet
// handed out is read whole.
#include "fuzz_support.h"
#include "media/audio/ogg.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    ogg_reader r;
    ogg_reader_init(&r, data, int64_t(size));
    const uint8_t* p;
    int64_t n;
    int64_t total = 0;
    while (ogg_read_packet(&r, &p, &n)) {
        if (n < 0 || n > int64_t(size) || (n > 0 && !p))
            std::abort();
        for (int64_t i = 0; i < n; i++)
            total += p[i];
    }
    ogg_reader_free(&r);
    (void)ogg_crc(data, int64_t(size));
    return total < 0 ? 1 : 0;
}
