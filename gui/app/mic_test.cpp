/*
 * Turns a finished recording into a playback and one line of text. The samples from rec_stop give
 * the peak, which sets the playback gain and the level shown in activity.mic_msg. After that a
 * generated tone goes through voice_encode and voice_decode, and its verdict is appended to the
 * same text, so the level part has to be written first.
 */
#include "gui/app/mic_test.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/text/texts.h"
#include "media/audio/voice.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int test_rate = 16000;

// Plays the samples back with the loudest one brought to about 117 of 127.
void play_back(const int16_t* pcm, int64_t n, long peak)
{
    if (n <= 0)
        return;
    auto* out = static_cast<int8_t*>(mem_alloc(size_t(n)));
    if (!out)
        return;
    // The gain is in 1/65536 steps: 256 is a plain 16 to 8 bit cut, 2048 is eight times louder. A
    // peak of 30000 gives 256, a peak of 3750 or less the full 2048, so near silence is not blown
    // up further.
    long gain = peak > 0 ? 7680000 / peak : 256;
    if (gain < 256)
        gain = 256;
    if (gain > 2048)
        gain = 2048;
    for (int64_t i = 0; i < n; i++) {
        const long v = long(pcm[i]) * gain;
        out[i] = v > 8388607 ? int8_t(127) : v < -8454143 ? int8_t(-128) : int8_t(v / 65536);
    }
    snd_play(out, long(n), test_rate);
    mem_free(out);
}

// One second of a 440 Hz triangle wave encoded and decoded again: the sign
// changes per second of what comes back (about 880 when the encoder works).
long encoder_self_test(long* bytes_out)
{
    *bytes_out = 0;
    auto* tone = static_cast<int16_t*>(mem_alloc(test_rate * sizeof(int16_t)));
    if (!tone)
        return -1;
    for (long i = 0; i < test_rate; i++) {
        // p is the phase, 16000 steps to a cycle, so the wave runs between -8000 and 8000 and
        // crosses zero twice a cycle.
        const long p = (i * 440) % 16000;
        long s;
        if (p < 4000)
            s = 2 * p;
        else if (p < 8000)
            s = 2 * (8000 - p);
        else if (p < 12000)
            s = 16000 - 2 * p;
        else
            s = 2 * (p - 16000);
        tone[i] = int16_t(s);
    }
    uint8_t* ogg = nullptr;
    uint8_t wave[64];
    const int64_t bytes = voice_encode(tone, test_rate, test_rate, 0, &ogg, wave);
    long rate = 0;
    if (bytes > 0) {
        *bytes_out = long(bytes);
        int8_t* pcm8 = nullptr;
        const int64_t m = voice_decode(ogg, bytes, test_rate, &pcm8);
        // A sign change needs two samples; a failed or shorter decode leaves the rate at 0, which
        // the caller reports as an error.
        if (m >= 2) {
            long changes = 0;
            for (int64_t i = 1; i < m; i++)
                if ((pcm8[i - 1] < 0) != (pcm8[i] < 0))
                    changes++;
            // Scaled by the decoded length, which may differ from one second: 880 changes in 16320
            // samples give 862.
            rate = long(changes * test_rate / m);
        }
        mem_free(pcm8);
    }
    mem_free(ogg);
    mem_free(tone);
    return rate;
}

} // namespace

void mic_test_result()
{
    int16_t* pcm = nullptr;
    const int64_t n = rec_stop(&pcm);
    activity.mic_test = 0;
    long peak = 0;
    for (int64_t i = 0; i < n; i++)
        peak = std::max(peak, std::labs(long(pcm[i])));
    play_back(pcm, n, peak);
    if (!rec_got_data()) {
        std::snprintf(activity.mic_msg, sizeof activity.mic_msg, "%s",
                      S("Brak dźwięku - ta jednostka nie nagrywa", "No sound - this unit does not record"));
    } else {
        long clipped = 0;
        for (int64_t i = 0; i < n; i++)
            if (pcm[i] > 32000 || pcm[i] < -32000)
                clipped++;
        // Clipping is reported above one percent: of 16000 samples 160 loud ones pass, 161 do not.
        const bool clipping = n > 0 && clipped * 100 > n;
        std::snprintf(activity.mic_msg, sizeof activity.mic_msg, "%s %ld%%, %ld Hz%s%s", S("Odsłuch; poziom", "Playback; level"),
                      peak * 100 / 32768, long(rec_rate()), clipping ? " - " : "",
                      clipping ? S("przesterowane: zmniejsz wzmocnienie wejścia (AHI)",
                                   "clipping: lower the input gain (AHI)")
                               : "");
    }
    rec_free(pcm);

    long bytes = 0;
    const long rate = encoder_self_test(&bytes);
    if (rate < 0)
        return;
    zt_log("koder samotest (ton 440 Hz): %ld B, przejscia/s %ld (dobrze ~880, szum ~8000)", bytes, rate);
    const char* verdict = rate >= 601 && rate <= 1199 ? "OK" : S("BŁĄD", "ERROR");
    // The text is already terminated inside the buffer, so at least one byte remains and a long
    // verdict is cut.
    const size_t used = std::strlen(activity.mic_msg);
    std::snprintf(activity.mic_msg + used, sizeof activity.mic_msg - used, " - %s %s", S("koder:", "encoder:"), verdict);
}
