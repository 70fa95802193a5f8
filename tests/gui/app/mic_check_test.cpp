// The microphone test's result: the level, rate and clipping of what the
// null sound backend delivered, its playback made louder, and the voice
// encoder's self-test with a 440 Hz tone.
#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/app/mic_test.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "platform/audio.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test makes one call to result(), which feeds samples to the null backend, records them in
// real time and hands back the message to compare.
class MicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_set_root(tree.path());
        mem_init();
        pr = prefs_defaults();
        // The tests compare English message text, so the language is fixed here.
        pr.lang = 1;
        loop_reset();
    }
    void TearDown() override
    {
        rec_cancel();
        snd_cleanup();
        audio_null_off();
        scache_clear();
        mem_cleanup();
        pr = prefs_defaults();
        // The tree member is destroyed only after TearDown returns, so the root is moved off it
        // first.
        path_set_root(testkit::program_root());
    }
    // Records from the null backend for a moment, then takes the result.
    std::string result(const std::vector<int16_t>& capture, unsigned silent_units = 0)
    {
        // The setup takes a raw pointer and the tests pass temporaries; the member keeps the
        // buffer alive until audio_null_off().
        samples = capture;
        audio_null_setup s;
        s.enabled = true;
        s.capture = samples.data();
        s.capture_len = long(samples.size());
        s.silent_units = silent_units;
        audio_null_use(s);
        snd_init();
        audio_null_reset();
        activity.mic_test = 1;
        // EXPECT, since gtest's ASSERT macros need a function returning void.
        EXPECT_EQ(rec_start(16000, 5, 0), 1);
        // Twenty rounds of 20 ms give the recorder at least 400 ms of real time.
        for (int i = 0; i < 20; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            audio_null_pump();
            rec_poll();
        }
        mic_test_result();
        EXPECT_EQ(activity.mic_test, 0);
        return activity.mic_msg;
    }
    testkit::temp_tree tree;
    std::vector<int16_t> samples;
};

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test comes first, or the unsigned subtraction would wrap for a short string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST_F(MicTest, SilenceIsPlayedBackAtLevelZero)
{
    const std::string msg = result(std::vector<int16_t>(16000, 0));
    EXPECT_EQ(msg.rfind("Playback; level 0%, ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" Hz"), std::string::npos) << msg;
    EXPECT_TRUE(ends_with(msg, " - encoder: OK")) << msg;
    const std::string& played = audio_null_played();
    // An empty string would also pass the search for a non-zero byte below.
    EXPECT_FALSE(played.empty());
    EXPECT_EQ(played.find_first_not_of('\0'), std::string::npos) << "silence plays as silence";
}

TEST_F(MicTest, ClippingIsReportedAndThePeakPlaysAtFullScale)
{
    std::vector<int16_t> square(16000);
    // Samples 0 to 19 are -32767, 20 to 39 are 32767, and so on.
    for (size_t i = 0; i < square.size(); i++)
        square[i] = (i / 20) % 2 ? 32767 : -32767;
    const std::string msg = result(square);
    EXPECT_EQ(msg.rfind("Playback; level 99%, ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" - clipping: lower the input gain (AHI) - encoder: OK"), std::string::npos) << msg;
    const std::string& played = audio_null_played();
    ASSERT_FALSE(played.empty());
    int top = 0;
    // Plain char may be unsigned; the cast reads each byte as a signed 8-bit sample, whose highest
    // value is 127.
    for (char c : played)
        top = std::max(top, int(static_cast<signed char>(c)));
    EXPECT_EQ(top, 127);
}

TEST_F(MicTest, AUnitThatDeliversNothingSaysSo)
{
    // The samples are non-zero, so the message must come from the silent unit; all-zero samples
    // from a working unit still give a level.
    const std::string msg = result(std::vector<int16_t>(16000, 1000), 1u);
    EXPECT_EQ(msg, "No sound - this unit does not record - encoder: OK");
}
