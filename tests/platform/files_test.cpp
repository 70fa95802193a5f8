#include "platform/files.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(Files, ResolvedPathsFollowLinksAndDots)
{
    testkit::temp_tree t;
    const std::string root = fs::canonical(t.path()).string();
    fs::create_directories(root + "/data/Keys");
    testkit::write_file(root + "/data/Keys/key", "k");
    fs::create_directory_symlink(root + "/data", root + "/to-data");
    fs::create_symlink(root + "/data/Keys/key", root + "/to-key");
    fs::create_symlink(root + "/data/Keys/none", root + "/dangling");
    const struct {
        std::string name, resolved;
    } cases[] = {
        {root + "/data/Keys/key", root + "/data/Keys/key"},
        {root + "/data/Keys/../Keys/./key", root + "/data/Keys/key"},
        {root + "/to-key", root + "/data/Keys/key"},
        {root + "/to-data/Keys/new", root + "/data/Keys/new"},   // not there yet
        {root + "/to-data/Keys/../new", root + "/data/new"},
        {root + "/dangling", root + "/dangling"},                 // the link itself
        {root + "/missing/new", ""},                              // no such folder
        {root + "/data/..", root},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_resolved(c.name), c.resolved) << c.name;
}

TEST(Files, NewFilesArePrivateAndNeverTakeAnExistingName)
{
    testkit::temp_tree t;
    const std::string p = t.path() + "/new";
    {
        file_ptr f = file_create_new(p);
        ASSERT_NE(f, nullptr);
    }
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_create_new(p), nullptr);
    fs::create_symlink(t.path() + "/elsewhere", t.path() + "/link");
    EXPECT_EQ(file_create_new(t.path() + "/link"), nullptr);
    EXPECT_FALSE(fs::exists(t.path() + "/elsewhere"));

    EXPECT_TRUE(file_is_plain(p));
    EXPECT_FALSE(file_is_plain(t.path()));
    EXPECT_FALSE(file_is_plain("/dev/null"));
    EXPECT_TRUE(dir_exists(t.path()));
    EXPECT_FALSE(dir_exists(p));
}
