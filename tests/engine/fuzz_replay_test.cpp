// Replays the engine's fuzz corpora: every saved input must pass.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The name and parameter types must match the definition in another translation unit, or the test
// does not link.
int fuzz_key_answer(const uint8_t* data, size_t size);

TEST(KeyAnswerFuzzCorpus, EverySavedInputPasses)
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(ZT_FUZZ_DIR "/corpus/key_answer")) {
        const std::string data = testkit::read_file(f.path().string());
        // Names the input in each failure below, since the loop goes on after a failed EXPECT_EQ.
        SCOPED_TRACE(f.path().filename().string());
        EXPECT_EQ(fuzz_key_answer(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
        n++;
    }
    // An empty directory would otherwise pass without replaying a single input.
    EXPECT_GT(n, 0) << "the corpus is there";
}

int fuzz_history_chunk(const uint8_t* data, size_t size);

TEST(HistoryChunkFuzzCorpus, EverySavedInputPasses)
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(ZT_FUZZ_DIR "/corpus/history_chunk")) {
        const std::string data = testkit::read_file(f.path().string());
        SCOPED_TRACE(f.path().filename().string());
        EXPECT_EQ(fuzz_history_chunk(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
        n++;
    }
    EXPECT_GT(n, 0) << "the corpus is there";
}
