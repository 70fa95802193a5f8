// Voice notes (Ogg Opus) decoded at the rate chosen by the first byte, with
// the progress hook set as the player sets it.
#include "foundation/mem.h"
#include "fuzz_support.h"
#include "media/audio/voice.h"

#include <cstdlib>

namespace {

void tick(long done, long total)
{
    if (done < 0 || done > total)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    if (size < 1)
        return 0;
    static constexpr int rates[] = {8000, 12000, 16000};
    int rate = rates[data[0] % 3];
    voice_tick = tick;
    int8_t* pcm = nullptr;
    int64_t n = voice_decode(data + 1, int64_t(size - 1), rate, &pcm);
    voice_tick = nullptr;
    if (n < 0) {
        if (pcm)
            std::abort();
        return 0;
    }
    if (!pcm)
        std::abort();
    // count + 1 bytes: the last one is readable.
    volatile int8_t last = pcm[n];
    (void)last;
    mem_free(pcm);
    return 0;
}
