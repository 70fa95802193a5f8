// MP4 and QuickTime files: both tracks' sample tables. Every sample a track
// hands out must lie inside the file, and its configuration too.
#include "fuzz_support.h"
#include "media/video/mp4.h"

#include <cstdlib>

namespace {

void check(const mp4_track& t, const uint8_t* data, int64_t size)
{
    if (!t.present)
        return;
    if (t.count < 1 || t.count > 2000000 || !t.samples || t.timescale < 1)
        std::abort();
    if (t.config && (t.config < data || t.config_len < 0 || t.config + t.config_len > data + size))
        std::abort();
    for (int64_t i = 0; i < t.count; i++) {
        const mp4_sample& s = t.samples[i];
        if (s.offset < 0 || s.size < 0 || s.offset > size || s.size > size - s.offset)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    mp4_file f;
    mp4_parse(data, int64_t(size), &f);
    check(f.video, data, int64_t(size));
    check(f.sound, data, int64_t(size));
    mp4_free(&f);
    return 0;
}
