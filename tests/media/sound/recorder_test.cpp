/*
 * Drives the recorder from start through polling to stop or cancel and checks the input rate it
 * settles on, its resampling, gain, time limit and fallback for silent units. The fixture replaces
 * the clock with a counter that moves only when a test advances it, and a null audio device plays
 * back a prepared sample array, so seconds of recording pass at once and sample counts are
 * predictable. Each test sets up the device first, then starts, polls and collects. Several checks
 * compare log text literally, so a reworded message breaks them. The last test leaves the fixture
 * out and uses the real backend and clock.
 */
#include "media/sound/recorder.h"
#include "foundation/log.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/wait.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by all fixture tests and not reset between them, so fake time only moves forward.
int64_t fake_ms = 5000000;
int64_t fake_ms_clock() { return fake_ms; }
int64_t fake_now() { return fake_ms / 1000; }
// One tick counts as 20 ms.
void fake_tick_sleep(int ticks) { fake_ms += ticks * 20; }

class Recorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_set_ms(fake_ms_clock);
        clock_set_now(fake_now);
        clock_set_sleep(fake_tick_sleep);
        zt_logpath = "T:rec.log";
        // The recorder remembers silent units beyond a single recording, so without this one
        // test's silent unit would change how the next test records.
        rec_forget_silent_units();
    }
    void TearDown() override
    {
        // Ends a recording that a test left running, while the fake clock is still in place.
        rec_cancel();
        clock_set_ms(nullptr);
        clock_set_now(nullptr);
        clock_set_sleep(nullptr);
        zt_logpath = nullptr;
    }
    // The setup carries a pointer into capture, so the vector has to stay alive and unresized
    // while the test polls. Bit n of silent makes unit n deliver nothing.
    void use(long real, long reported, std::vector<int16_t>& capture, unsigned silent = 0)
    {
        audio_null_setup s;
        s.real_rate = real;
        s.reported_rate = reported;
        s.capture = capture.data();
        s.capture_len = long(capture.size());
        s.silent_units = silent;
        audio_null_use(s);
    }
    // Runs the main loop's polling for `ms` of fake time, `step` ms a pass.
    int run_for(int64_t ms, int step = 50)
    {
        // Time advances before the device is pumped and the recorder polled, so both see the new
        // moment. The loop ends early when rec_poll returns 0, and it can overshoot by less than
        // one step: 556 ms in steps of 50 would run to 600.
        int64_t end = fake_ms + ms;
        int r = 1;
        while (fake_ms < end && r) {
            fake_ms += step;
            audio_null_pump();
            r = rec_poll();
        }
        return r;
    }
    std::string log_text() { return testkit::read_file(host_path("T:rec.log")); }
};

// A constant signal survives box averaging and repetition unchanged, so only the gain can alter
// the output.
std::vector<int16_t> constant(long n, int16_t v)
{
    return std::vector<int16_t>(size_t(n), v);
}

} // namespace

TEST_F(Recorder, InputRateDecision)
{
    // Measured against reported: 16,540 is 3.4 % above 16,000 and 46,000 is 4.2 % below 48,000, so
    // the driver is believed. 44,100 is 8.1 % below 48,000 and 22,100 is 38 % above 16,000, so the
    // nearby standard rate wins.
    struct { long real, reported; int64_t accepted; } cases[] = {
        {16540, 16000, 16000},   // within 6 % of what the driver says
        {22100, 16000, 22050},   // snapped to the standard rate
        {16000, 16000, 16000},
        {44100, 48000, 44100},
        {46000, 48000, 48000},   // the driver's rate is near the measured one
    };
    for (auto c : cases) {
        auto cap = constant(c.real * 6, 1000);
        use(c.real, c.reported, cap);
        ASSERT_EQ(rec_start(16000, 20, 0), 1);
        EXPECT_EQ(run_for(3000), 1);
        EXPECT_EQ(rec_rate(), c.accepted) << c.real << " reported " << c.reported;
        EXPECT_EQ(rec_got_data(), 1);
        rec_cancel();
    }
    // No standard rate near it: the measured rate itself.
    {
        auto cap = constant(30000 * 6, 1000);
        use(30000, 16000, cap);
        ASSERT_EQ(rec_start(16000, 20, 0), 1);
        // Steps of 10 ms time the reads more finely than the usual 50, which helps keep the
        // measured rate within the 2 % allowed below.
        run_for(3000, 10);
        EXPECT_NEAR(double(rec_rate()), 30000.0, 600.0);
        EXPECT_EQ(rec_got_data(), 1);
        rec_cancel();
    }
}

TEST_F(Recorder, ResamplesDownAndUp)
{
    // 22,050 Hz in, 16,000 out: a box average, output count in proportion.
    std::vector<int16_t> ramp(22050 * 4);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = int16_t((i % 200) * 100 - 10000);
    use(22050, 22050, ramp);
    ASSERT_EQ(rec_start(16000, 20, 0), 1);
    run_for(3000);
    EXPECT_EQ(rec_rate(), 22050);
    int16_t* pcm = nullptr;
    // The 3 s hold 66,150 samples; the 614 after the sixteenth full read are not part of the
    // result.
    int64_t n = rec_stop(&pcm);
    ASSERT_NE(pcm, nullptr);
    // Sixteen reads of 4,096 samples came in the 3 s: 65,536 samples whose
    // boxes give floor(65,536 x 16,000 / 22,050) output samples.
    EXPECT_EQ(n, 47554);
    rec_free(pcm);

    // 8,000 Hz in, 16,000 out: every input sample twice.
    std::vector<int16_t> steps(8000 * 4);
    for (size_t i = 0; i < steps.size(); i++)
        steps[i] = int16_t(i % 300 * 50);   // peak below 16,000: gain applies
    use(8000, 8000, steps);
    ASSERT_EQ(rec_start(16000, 20, 0), 1);
    run_for(3000);
    EXPECT_EQ(rec_rate(), 8000);
    n = rec_stop(&pcm);
    ASSERT_NE(pcm, nullptr);
    ASSERT_GT(n, 1000);
    // Gain is in 1/256 units, aims the peak at 28,000 and is capped at 2,048, which is x8. The
    // peak 14,950 gives 479, so an input of 50 comes out as 50 * 479 / 256 = 93.
    int64_t gain = std::min<int64_t>(28000 * 256 / (299 * 50), 2048);
    for (int64_t i = 0; i < 1000; i++)
        EXPECT_EQ(pcm[i], int16_t(int64_t(steps[size_t(i / 2)]) * gain / 256)) << i;
    rec_free(pcm);
}

TEST_F(Recorder, GainRaisesQuietRecordings)
{
    // 28,000 / 7,000 is 4; 28,000 / 2,000 would be 14 but stops at the cap of 8; a peak of 20,000
    // is loud enough to be left alone.
    struct { int16_t peak; int factor; } cases[] = {{7000, 4}, {2000, 8}, {20000, 1}};
    for (auto c : cases) {
        auto cap = constant(16000 * 3, c.peak);
        // One negative sample of equal size puts both signs in the recording without raising the
        // peak. The check at n / 2 lies far from it.
        cap[100] = int16_t(-c.peak);
        use(16000, 16000, cap);
        ASSERT_EQ(rec_start(16000, 10, 0), 1);
        run_for(2500);
        int16_t* pcm = nullptr;
        int64_t n = rec_stop(&pcm);
        ASSERT_GT(n, 0);
        EXPECT_EQ(pcm[n / 2], int16_t(c.peak * c.factor)) << c.peak;
        rec_free(pcm);
    }
    EXPECT_NE(log_text().find("mikrofon: wzmocnienie x4 (w 1/256: 1024)"), std::string::npos);
    EXPECT_NE(log_text().find("mikrofon: wzmocnienie x8 (w 1/256: 2048)"), std::string::npos);
}

TEST_F(Recorder, StoppedBeforeTheWindowClosesStillDecides)
{
    auto cap = constant(22100 * 2, 300);
    use(22100, 16000, cap);
    ASSERT_EQ(rec_start(16000, 10, 0), 1);
    // Stopped as the third read (0.556 s) comes in: the window has not run
    // its 1.5 s, so the rate comes from the samples after the first read.
    run_for(556, 1);
    // The rate reads 0 until it is decided, which here happens inside rec_stop.
    EXPECT_EQ(rec_rate(), 0);
    int16_t* pcm = nullptr;
    int64_t n = rec_stop(&pcm);
    EXPECT_EQ(rec_rate(), 22050);
    EXPECT_GT(n, 0);
    rec_free(pcm);

    // Stopped after the first chunk only: the driver's rate is taken.
    use(22100, 16000, cap);
    ASSERT_EQ(rec_start(16000, 10, 0), 1);
    // At 22,100 Hz a read of 4,096 samples takes about 185 ms, so 200 ms holds one read and leaves
    // nothing after it to measure.
    run_for(200);
    n = rec_stop(&pcm);
    EXPECT_EQ(rec_rate(), 16000);
    rec_free(pcm);

    // A driver rate outside 4,000..200,000: the requested rate.
    use(22100, 300000, cap);
    ASSERT_EQ(rec_start(16000, 10, 0), 1);
    run_for(200);
    n = rec_stop(&pcm);
    EXPECT_EQ(rec_rate(), 16000);
    rec_free(pcm);
}

TEST_F(Recorder, SilentUnitSwitchesToTheLibraryAndIsRemembered)
{
    auto cap = constant(16000 * 10, 1200);
    use(16000, 16000, cap, 1u << 2);
    ASSERT_EQ(rec_start(16000, 20, 2), 1);
    // Four seconds without data trigger the switch, yet polling still returns 1: the recording
    // goes on, and the next 3 s bring samples through the library.
    EXPECT_EQ(run_for(4000), 1);
    EXPECT_EQ(rec_got_data(), 0);
    EXPECT_EQ(run_for(3000), 1);
    EXPECT_EQ(rec_got_data(), 1);
    EXPECT_NE(rec_sigmask(), 0u);
    std::string log = log_text();
    EXPECT_NE(log.find("mikrofon: jednostka 2 nie daje danych od 4 s przez ahi.device - probuje ahi.library"),
              std::string::npos);
    EXPECT_NE(log.find("mikrofon: nagrywanie przez ahi.library, tryb \"Null capture\""), std::string::npos);
    int16_t* pcm = nullptr;
    EXPECT_GT(rec_stop(&pcm), 0);
    rec_free(pcm);

    // The next recording on that unit goes to the library at once; unit 7
    // means unit 0, which still reads through the device.
    ASSERT_EQ(rec_start(16000, 20, 2), 1);
    EXPECT_EQ(rec_active(), 1);
    rec_cancel();
    ASSERT_EQ(rec_start(16000, 20, 7), 1);
    EXPECT_NE(log_text().find("mikrofon: nagrywanie (ahi.device, jednostka 0)"), std::string::npos);
}

TEST_F(Recorder, LimitEndsTheRecordingAndCancelDropsIt)
{
    auto cap = constant(16000 * 6, 500);
    use(16000, 16000, cap);
    ASSERT_EQ(rec_start(16000, 2, 0), 1);
    // The limit is 2 s x 16,000 = 32,000 samples. That is no multiple of 4,096, so the eighth read
    // is cut short, and the count stays readable after the end.
    EXPECT_EQ(run_for(5000), 0);
    EXPECT_EQ(rec_samples(), 32000);
    EXPECT_NE(log_text().find("mikrofon: koniec limitu / pamieci (32000 probek)"), std::string::npos);
    rec_cancel();
    // A non-null start value shows that rec_stop itself writes NULL when there is nothing to hand
    // over. It is never dereferenced.
    int16_t* pcm = reinterpret_cast<int16_t*>(1);
    EXPECT_EQ(rec_stop(&pcm), 0);
    EXPECT_EQ(pcm, nullptr);
    EXPECT_EQ(rec_poll(), 0);
}

TEST_F(Recorder, HookConvertsEverySampleType)
{
    // The 8-bit case keeps only the high byte: 1200 >> 8 is 4, and 4 * 256 is 1,024.
    struct { int type; int16_t want; } cases[] = {
        {audio_m16s, 1200}, {audio_s16s, 1200}, {audio_m8s, int16_t((1200 >> 8) * 256)},
        {audio_m32s, 1200},
    };
    for (auto c : cases) {
        auto cap = constant(16000 * 10, 1200);
        audio_null_setup s;
        s.capture = cap.data();
        s.capture_len = long(cap.size());
        // Unit 0 is silent, which forces the switch to the library, where library_type applies.
        // The 7 s below cover the 4 s wait and 3 s of data.
        s.silent_units = 1;
        s.library_type = c.type;
        audio_null_use(s);
        ASSERT_EQ(rec_start(16000, 20, 0), 1);
        run_for(7000);
        ASSERT_EQ(rec_got_data(), 1) << c.type;
        int16_t* pcm = nullptr;
        int64_t n = rec_stop(&pcm);
        ASSERT_GT(n, 0);
        int64_t gain = std::min<int64_t>(28000 * 256 / c.want, 2048);
        EXPECT_EQ(pcm[n / 2], int16_t(c.want * gain / 256)) << c.type;
        rec_free(pcm);
    }
}

TEST(RecorderSdl, RecordsThroughTheRealBackend)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);   // a real driver when one is named
    // The fixture tests leave the null device selected, so it has to be switched off before
    // starting.
    audio_null_off();
    ASSERT_EQ(rec_start(16000, 5, 0), 1);
    uint32_t raised = 0;
    for (int i = 0; i < 200 && !rec_got_data(); i++) {
        // No sockets are listed, so the recorder's own signals are what this waits for. The loop
        // gives up after 200 passes, and the check below then fails.
        wait_sockets({}, rec_sigmask(), 20, &raised);
        ASSERT_EQ(rec_poll(), 1);
    }
    EXPECT_EQ(rec_got_data(), 1);
    rec_cancel();
}
