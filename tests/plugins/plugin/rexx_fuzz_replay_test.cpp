// Replays the fuzz corpus of the port's command lines: every saved input
// must keep passing the fuzz target's checks.
#include "plugins/plugin/plugin.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int rexx_command_fuzz_input(const uint8_t* data, size_t size);

TEST(RexxCommandFuzzCorpus, EverySavedInputPasses)
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(ZT_FUZZ_DIR "/corpus/rexx_command")) {
        const std::string data = testkit::read_file(f.path().string());
        SCOPED_TRACE(f.path().filename().string());
        EXPECT_EQ(rexx_command_fuzz_input(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
        n++;
    }
    EXPECT_GT(n, 0) << "the corpus is there";
    // The target's plug-in must not outlive it.
    plug_clear(&plugs[0]);
    plugs[0] = {};
    nplugs = 0;
}
