#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

TEST(Paths, AssignsLiveBelowTheTestRoot)
{
    testkit::temp_tree t;
    path_set_root(t.path());
    struct { const char* name; std::string host; } cases[] = {
        {"PROGDIR:Zeltrani-Data/log/log.txt", t.path() + "/progdir/Zeltrani-Data/log/log.txt"},
        {"progdir:x", t.path() + "/progdir/x"},
        {"ENV:Zeltrani.prefs", t.path() + "/env/Zeltrani.prefs"},
        {"ENVARC:Zeltrani.prefs", t.path() + "/envarc/Zeltrani.prefs"},
        {"ENV:Sys/ahi.prefs", t.path() + "/env/Sys/ahi.prefs"},
        {"T:Zeltrani_restart", t.path() + "/t/Zeltrani_restart"},
        {"RAM:", t.path() + "/ram"},
        {"/abs/path", "/abs/path"},
        {"relative/file", "relative/file"},
        {"dir/with:colon", "dir/with:colon"},
        {"WORK:unknown", "WORK:unknown"},
    };
    for (auto& c : cases)
        EXPECT_EQ(host_path(c.name), c.host) << c.name;
}
