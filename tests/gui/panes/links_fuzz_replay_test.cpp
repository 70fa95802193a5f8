// Replays the message link finder's fuzz corpus: every saved input must keep
// passing the fuzz target's checks.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int message_links_fuzz(const uint8_t* data, size_t size);

TEST(LinksFuzzCorpus, EverySavedInputPasses)
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(ZT_LINKS_CORPUS)) {
        const std::string data = testkit::read_file(f.path().string());
        SCOPED_TRACE(f.path().filename().string());
        EXPECT_EQ(message_links_fuzz(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
        n++;
    }
    EXPECT_GT(n, 0) << "the corpus is there";
}
