// Starting programs: command lines split as the Amiga shell splits them and
// never given to a shell; files and web addresses handed to the desktop's
// opener, web addresses only when they are http or https.
#include "platform/programs/programs.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

bool exists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Waits up to two seconds for a file to appear.
std::string wait_for(const std::string& p)
{
    for (int i = 0; i < 200 && !exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exists(p) ? testkit::read_file(p) : "";
}

} // namespace

TEST(Programs, CommandLinesSplitLikeTheAmigaShell)
{
    struct row {
        const char* line;
        std::vector<std::string> words;
    } rows[] = {
        {"\"SYS:Utilities/Player\" \"RAM:T/ZT-1.mp3\"", {"SYS:Utilities/Player", "RAM:T/ZT-1.mp3"}},
        {"  mpv   file.ogg ", {"mpv", "file.ogg"}},
        {"\"a *\"quoted*\" word\" **x", {"a \"quoted\" word", "**x"}},
        {"\"line*Nbreak\" \"\"", {"line\nbreak", ""}},
        {"\"x; rm -rf /\" $(id) `id`", {"x; rm -rf /", "$(id)", "`id`"}},
        {"", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(split_command_line(r.line), r.words) << r.line;
}

TEST(Programs, NoShellSeesTheArguments)
{
    testkit::temp_tree tree;
    ASSERT_EQ(::chdir(tree.path().c_str()), 0);
    const std::string line = "\"/usr/bin/touch\" \"a; touch evil\" $(touch evil2)";
    EXPECT_EQ(SystemTagList(line.c_str(), nullptr), 0);
    EXPECT_TRUE(exists("a; touch evil"));
    EXPECT_TRUE(exists("$(touch"));
    EXPECT_FALSE(exists("evil"));
    EXPECT_FALSE(exists("evil2"));
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(SystemTagList("\"/no/such/program\" x", nullptr), -1);
    EXPECT_EQ(SystemTagList("false", nullptr), 1);
    // Started without waiting.
    const std::string later = tree.path() + "/later";
    const TagItem async[] = {{SYS_Asynch, 1}, {NP_StackSize, 0x40000}, {TAG_DONE, 0}};
    EXPECT_EQ(SystemTagList(("touch \"" + later + "\"").c_str(), async), 0);
    wait_for(later);
    EXPECT_TRUE(exists(later));
    programs_reap();
}

TEST(Programs, OnlyWebAddressesOfHttpAndHttpsOpen)
{
    testkit::temp_tree tree;
    const std::string opener = tree.path() + "/opener", log = tree.path() + "/log";
    testkit::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + log + "'\n");
    ::chmod(opener.c_str(), 0700);
    programs_set_opener(opener);
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.org/", "http:/x", "-http://x",
                            "http://a b", "https://x\n", "mailto:a@b", ""})
        EXPECT_FALSE(open_url_host(bad)) << bad;
    EXPECT_TRUE(open_url_host("HTTPS://example.org/a?b=c&d=\"e\""));
    EXPECT_EQ(wait_for(log), "HTTPS://example.org/a?b=c&d=\"e\"|");
    ::unlink(log.c_str());

    const std::string file = tree.path() + "/-rf";
    testkit::write_file(file, "x");
    ASSERT_EQ(::chdir(tree.path().c_str()), 0);
    EXPECT_TRUE(open_file_host("-rf"));   // a name like an option goes as a path
    EXPECT_EQ(wait_for(log), "./-rf|");
    EXPECT_FALSE(open_file_host(tree.path() + "/missing"));
    ASSERT_EQ(::chdir("/"), 0);
    programs_set_opener("");
    programs_reap();
}
