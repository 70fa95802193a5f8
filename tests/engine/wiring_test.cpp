// The engine's wiring: every hook it sets points at its owner once it has
// run (whatever tests or earlier runs left in them), and only the wiring
// file sets them.
#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/media/video_lines.h"
#include "engine/stanzas.h"
#include "engine/wiring.h"
#include "media/video/player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(EngineWiring, EveryHookPointsAtItsOwner)
{
    vid_set_source(nullptr);
    vid_set_sink({});
    link_set_frame_handler(nullptr);

    wire_engine_hooks();
    EXPECT_EQ(vid_get_source(), &media_fetch);
    EXPECT_EQ(vid_get_sink().status, &video_status_line);
    EXPECT_EQ(vid_get_sink().position, &video_position_line);
    EXPECT_EQ(vid_get_sink().sound, &video_sound_line);
    EXPECT_EQ(vid_get_sink().picture, &video_picture_line);
    EXPECT_EQ(link_get_frame_handler(), &handle_frame);
}

// The engine's hooks are set by the wiring alone: no other engine file calls
// their setters, and none sets anything from a static initialiser.
TEST(EngineWiring, OnlyTheWiringSetsTheHooks)
{
    const std::filesystem::path root = ZT_SOURCE_DIR;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / "engine")) {
        if (!e.is_regular_file() || e.path().extension() != ".cpp")
            continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        ++files;
        // No flag whose initialiser calls a setter: "const bool set = (f(...), true);".
        std::istringstream lines(s);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.find("const bool") != std::string::npos && line.find(", true);") != std::string::npos)
                << e.path() << ": " << line;
        if (e.path().filename() == "wiring.cpp")
            continue;
        for (const char* setter : {"vid_set_source(", "vid_set_sink(", "link_set_frame_handler(handle_frame"})
            EXPECT_EQ(s.find(setter), std::string::npos) << e.path() << " calls " << setter;
    }
    EXPECT_GT(files, 20);   // the sources were found at all
}

} // namespace
