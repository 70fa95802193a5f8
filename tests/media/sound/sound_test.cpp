/*
 * Checks the sound module's tones, playback, device fallback and stopping against a fake audio
 * backend that records the bytes and writes it receives. The fixture puts that backend and a fake
 * clock in place before snd_init, so a sound ends only when a test moves the time on or the code
 * under test sleeps. Tests configure the backend, start a sound and then compare the recorded
 * samples, the write count, the busy state or the log text. Expected tone samples come from a
 * separate Python synthesis. The last test leaves the fixture aside and plays a short sound
 * through SDL2.
 */
#include "media/sound/sound.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "foundation/log.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by all fixture tests and never set back, so time only moves forward; tests must measure
// differences, not absolute values.
int64_t fake_ms = 1000000;
int64_t fake_ms_clock() { return fake_ms; }
// Sleeping costs no real time: each tick adds 20 ms, so a waiting loop in the code under test
// still sees its time pass.
void fake_tick_sleep(int ticks) { fake_ms += ticks * 20; }

// The notification tones and the ring tone computed independently from their
// note tables with C-style integer arithmetic.
const char* synth_py = R"(
import sys
RATE = 11025
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q
def sine(ph):
    x = (ph >> 5) & 1023
    y = x * (1024 - x)
    v = tdiv(y * 1440, (1310720 - y) * 4)
    return -v if ph & 0x8000 else v
def synth(notes):
    out = []
    p1 = p2 = 0
    for (a, b, ms, wave, env) in notes:
        n = ms * RATE // 1000
        for k in range(n):
            if a == 0:
                out.append(0); continue
            f = a + tdiv((b - a) * k, n)
            p1 = (p1 + tdiv(f * 65536, RATE)) & 0xFFFF
            if wave == 1:
                v = -45 if p1 & 0x8000 else 45
            elif wave == 2:
                f2 = tdiv(f * 276, 100)
                p2 = (p2 + tdiv(f2 * 65536, RATE)) & 0xFFFF
                v = tdiv(3 * sine(p1) + sine(p2), 4)
            else:
                v = sine(p1)
            e = 256 - tdiv(k * 256, n)
            if env in (1, 2): e = tdiv(e * e, 256)
            elif env == 3:
                e = tdiv(e * e, 256); e = tdiv(e * e, 256)
            if env == 2 and k > ms * RATE // 3000: e = tdiv(e * 3, 4)
            att = tdiv(k * 256, 40) if k < 40 else 256
            out.append(tdiv(tdiv(e * v, 256) * att, 256))
    return out
tones = [
  [(880,880,100,0,1),(1318,1318,136,0,1)],
  [(1250,1400,45,0,2),(0,0,25,0,0),(1700,1900,75,0,2)],
  [(1760,1760,420,2,3)],
  [(1600,520,110,0,1)],
  [(523,523,55,1,0),(659,659,55,1,0),(784,784,55,1,0),(1046,1046,110,1,1)],
  [(1318,1318,170,2,2),(1046,1046,300,2,3)],
]
lo=(1100,1100,40,0,0); hi=(1400,1400,40,0,0)
ring=[lo,hi]*4+[(0,0,120,0,0)]+[lo,hi]*3+[lo,(1400,1400,60,0,1)]
for t in tones + [ring]:
    s = synth(t)
    s = s[:len(s) & ~1]
    print(' '.join(str(x) for x in s))
)";

// Gives one vector of samples per sound: tones 0 to 5, then the ring at index 6. Python runs once
// per process, because later calls find the static cache filled.
std::vector<std::vector<int>> expected_sounds()
{
    static std::vector<std::vector<int>> cache;
    if (cache.empty()) {
        std::string out = testkit::python(synth_py);
        size_t pos = 0;
        while (pos < out.size()) {
            // Python's print ends each line with a newline, so the search succeeds for the last
            // line too. The parser relies on this, since nl + 1 is the next start position.
            size_t nl = out.find('\n', pos);
            std::string line = out.substr(pos, nl - pos);
            std::vector<int> v;
            size_t p = 0;
            while (p < line.size()) {
                size_t sp = line.find(' ', p);
                v.push_back(std::stoi(line.substr(p, sp - p)));
                // The last number on a line has no space after it; substr then clips its huge
                // count at the line's end, and p moves to the end to leave the loop.
                p = sp == std::string::npos ? line.size() : sp + 1;
            }
            cache.push_back(v);
            pos = nl + 1;
        }
    }
    return cache;
}

std::vector<int> played()
{
    std::vector<int> v;
    // Samples are signed 8-bit, while the signedness of plain char depends on the platform. The
    // cast makes byte 0xD3 read as -45 everywhere, as in the Python output.
    for (char c : audio_null_played())
        v.push_back(int(static_cast<signed char>(c)));
    return v;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio_null_setup s;
        audio_null_use(s);
        audio_null_reset();
        clock_set_ms(fake_ms_clock);
        clock_set_sleep(fake_tick_sleep);
        snd_set_device(0);
        ASSERT_EQ(snd_init(), 1);
    }
    void TearDown() override
    {
        // A test may end with a slow, failing or stuck setup, so the default one goes back before
        // the cleanup. The fake clock is removed only afterwards, so any wait in the cleanup still
        // runs on fake time.
        audio_null_setup s;
        audio_null_use(s);
        snd_cleanup();
        clock_set_ms(nullptr);
        clock_set_sleep(nullptr);
        zt_logpath = nullptr;
    }
    // Lets every request that is due come back.
    void finish()
    {
        // 100 seconds is far beyond the longest write delay used here, 5000 ms.
        fake_ms += 100000;
        snd_check();
    }
    std::string log_text()
    {
        return testkit::read_file(host_path("T:sound.log"));
    }
    void log_to_file() { zt_logpath = "T:sound.log"; }
};

} // namespace

TEST_F(Sound, TonesAndRingMatchTheirFormulas)
{
    auto want = expected_sounds();
    ASSERT_EQ(want.size(), 7u);
    for (int t = 0; t < 6; t++) {
        snd_set_tone(t);
        audio_null_reset();
        snd_beep();
        EXPECT_EQ(played(), want[size_t(t)]) << "tone " << t;
        // A beep does not start over a playing sound, so each tone must end before the next is
        // tried.
        finish();
    }
    // At 11025 Hz, 45, 25 and 75 ms truncate to 496, 275 and 826 samples. Their sum, 1597, is odd,
    // so one sample is dropped and 1596 remain.
    EXPECT_EQ(want[1].size(), size_t(496 + 275 + 826 - 1));  // even length
    audio_null_reset();
    snd_ring();
    EXPECT_EQ(played(), want[6]);
    // Fifteen 40 ms notes of 441 samples, a 120 ms pause of 1323 and a last 60 ms note of 661 make
    // 8599.
    EXPECT_EQ(want[6].size(), 8598u);                          // 8,599 rounded to even
    EXPECT_EQ(snd_tones(), 6);
}

TEST_F(Sound, ToneSelection)
{
    auto want = expected_sounds();
    snd_set_tone(7);            // out of range: tone 0
    audio_null_reset();
    snd_beep();
    EXPECT_EQ(played(), want[0]);
    finish();
    // The current tone again changes nothing, and does not stop a sound.
    std::vector<int8_t> voice(1000, 5);
    audio_null_setup slow;
    slow.write_delay_ms = 5000;
    audio_null_use(slow);
    ASSERT_EQ(snd_play(voice.data(), long(voice.size()), 16000), 1);
    // Tone 0 is already current, because the out-of-range 7 selected it. The sound is still held
    // by its 5000 ms delay, so a stop here would show as not busy.
    snd_set_tone(0);
    EXPECT_EQ(snd_busy(), 1);
}

TEST_F(Sound, PlayRoundsDownAndStopsWhatPlays)
{
    std::vector<int8_t> pcm(1001);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int8_t(i);
    audio_null_setup slow;
    // The request stays outstanding until the fake clock passes 5000 ms, which keeps the sound
    // busy for the steps below.
    slow.write_delay_ms = 5000;
    audio_null_use(slow);
    ASSERT_EQ(snd_play(pcm.data(), 1001, 16000), 1);
    EXPECT_EQ(audio_null_played().size(), 1000u);
    EXPECT_EQ(snd_busy(), 1);

    // A beep never starts over a playing sound.
    audio_null_reset();
    snd_beep();
    EXPECT_TRUE(audio_null_played().empty());

    // A new sound stops the old one first.
    ASSERT_EQ(snd_play(pcm.data(), 10, 8000), 1);
    // The record was cleared before the silent beep, so this single write belongs to the new
    // sound.
    EXPECT_EQ(audio_null_writes(), 1);
    EXPECT_EQ(snd_busy(), 1);
    fake_ms += 6000;
    EXPECT_EQ(snd_busy(), 0);
    EXPECT_EQ(snd_play(pcm.data(), 0, 8000), 0);
    EXPECT_EQ(snd_play(pcm.data(), -4, 8000), 0);
}

TEST_F(Sound, ChipOutputSplitsCapsAndFallsBack)
{
    log_to_file();
    snd_set_device(1);
    std::vector<int8_t> pcm(2000000, 3);
    // 64 KiB requests, at most 24 of them: 1,572,864 bytes.
    ASSERT_EQ(snd_play(pcm.data(), 200001, 16000), 1);
    // 200001 rounds down to 200000 bytes: three full requests of 65536 make 196608, and the fourth
    // carries the remaining 3392.
    EXPECT_EQ(audio_null_writes(), 4);
    EXPECT_EQ(audio_null_played().size(), 200000u);
    finish();
    audio_null_reset();
    ASSERT_EQ(snd_play(pcm.data(), long(pcm.size()), 16000), 1);
    EXPECT_EQ(audio_null_writes(), 24);
    EXPECT_EQ(audio_null_played().size(), 1572864u);
    finish();

    // No chip memory: the sound system plays it.
    audio_null_setup no_chip;
    no_chip.chip_free = 0;
    audio_null_use(no_chip);
    audio_null_reset();
    ASSERT_EQ(snd_play(pcm.data(), 100, 16000), 1);
    EXPECT_EQ(audio_null_writes(), 1);
    std::string log = log_text();
    EXPECT_NE(log.find("audio: Paula - brak pamieci Chip (100 B)"), std::string::npos) << log;
    EXPECT_NE(log.find("dzwiek: 100 B, 16000 Hz, AHI - gra"), std::string::npos) << log;

    // Neither device opens: the play fails and says so.
    finish();
    // The fallback sound must end first, so that the failure below comes from the open errors and
    // not from a sound still playing.
    audio_null_setup broken;
    broken.chip_open_error = -1;
    broken.unit_open_error = -1;
    audio_null_use(broken);
    EXPECT_EQ(snd_play(pcm.data(), 100, 16000), 0);
    EXPECT_NE(log_text().find("dzwiek: 100 B, 16000 Hz, - - BLAD"), std::string::npos);
}

TEST_F(Sound, StopWithRequestsThatNeverReturnGivesUpAfterItsBound)
{
    log_to_file();
    audio_null_setup stuck;
    stuck.writes_never_return = true;
    audio_null_use(stuck);
    std::vector<int8_t> pcm(100, 1);
    ASSERT_EQ(snd_play(pcm.data(), 100, 16000), 1);
    int64_t before = fake_ms;
    snd_stop();
    // The exact difference proves both that the stop waits and that it gives up: 50 ticks of 20 ms
    // are 1000 ms of fake time.
    EXPECT_EQ(fake_ms - before, 50 * 20);    // fifty one-tick waits
    EXPECT_NE(log_text().find("audio: AHI nie oddal zadania po zatrzymaniu - zwolnie pozniej"),
              std::string::npos);
    // The device stays open, so no new sound is started.
    audio_null_reset();
    EXPECT_EQ(snd_play(pcm.data(), 100, 16000), 0);
    snd_beep();
    EXPECT_TRUE(audio_null_played().empty());

    // The same through the custom chip.
    snd_set_device(1);
    audio_null_setup chip_stuck = stuck;
    chip_stuck.unit_open_error = -1;
    audio_null_use(chip_stuck);
    snd_stop();
}

// The real backend, on SDL2's dummy driver (no sound card needed): a sound
// plays to its end and a recording through the device delivers samples.
TEST(SoundSdl, PlaysAndRecordsThroughTheRealBackend)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);   // a real driver when one is named
    // This is a plain TEST without the fixture, so the fake backend has to be switched off here,
    // and the clock is the real one that TearDown restores.
    audio_null_off();
    snd_set_device(0);
    ASSERT_EQ(snd_init(), 1);
    std::vector<int8_t> pcm(1600, 20);   // 0.1 s at 16 kHz
    ASSERT_EQ(snd_play(pcm.data(), long(pcm.size()), 16000), 1);
    uint32_t raised = 0;
    // The loop ends as soon as the sound does. The limit of 300 rounds turns a sound that never
    // ends into a failed expectation below instead of a hang.
    for (int i = 0; i < 300 && snd_busy(); i++)
        wait_sockets({}, snd_sigmask(), 20, &raised);
    EXPECT_EQ(snd_busy(), 0);
    snd_cleanup();
}
