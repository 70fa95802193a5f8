/*
 * Checks the file helpers against real files, links, folders, pipes and devices, with a temporary
 * tree for each test. Several tests run a table of names through one helper, where a null file_ptr
 * means the name was refused. They then look at the disk again, since a refusal must also leave
 * the existing files and link targets as they were. Permission bits are read back for newly made
 * files, and the test of background closing counts the open descriptors of the process.
 */
#include "platform/file_links.h"
#include "platform/files.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

TEST(Files, ResolvedPathsFollowLinksAndDots)
{
    testkit::temp_tree t;
    // The temporary folder may itself lie behind a link, so the root is resolved first; otherwise
    // the expected paths could differ from the results.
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
    // The last part of a name may be missing as long as its folder exists, while a missing folder
    // gives an empty result. Links are followed before the dots: to-data/Keys/../new goes to
    // data/Keys, up to data, and ends as data/new.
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
    // The link points to a name that does not exist. Creating through it would make that file, so
    // the link itself must count as a taken name.
    fs::create_symlink(t.path() + "/elsewhere", t.path() + "/link");
    EXPECT_EQ(file_create_new(t.path() + "/link"), nullptr);
    EXPECT_FALSE(fs::exists(t.path() + "/elsewhere"));

    EXPECT_TRUE(file_is_plain(p));
    EXPECT_FALSE(file_is_plain(t.path()));
    EXPECT_FALSE(file_is_plain("/dev/null"));
    EXPECT_TRUE(dir_exists(t.path()));
    EXPECT_FALSE(dir_exists(p));
}

TEST(Files, FilesClosedLaterAreClosedAndTheirSpaceFreed)
{
    // Files whose names are gone, handed over to be closed: each is closed
    // soon after, in the background.
    testkit::temp_tree t;
    const std::string root = fs::canonical(t.path()).string();
    // Each entry in /proc/self/fd is one open descriptor. The listing's own descriptor is in both
    // counts, so it does not disturb the comparison.
    auto open_fds = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = open_fds();
    for (int i = 0; i < 20; i++) {
        const std::string name = root + "/gone" + std::to_string(i);
        testkit::write_file(name, std::string(100000, 'x'));
        file_ptr f = file_open_read(name);
        ASSERT_TRUE(f);
        // A deleted file keeps its space on disk while a descriptor is open, so the close that
        // follows is what frees it.
        ASSERT_TRUE(file_delete(name));
        file_close_later(std::move(f));
        // The handle has been given away; the caller must hold nothing that could close the file a
        // second time.
        EXPECT_FALSE(f);
    }
    file_close_later(nullptr);   // nothing to close
    // The closing has no signal to wait for, so the count is polled, for about 2 seconds at most
    // (200 times 10 ms).
    for (int tries = 0; tries < 200 && open_fds() > before; tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(open_fds(), before);
}

TEST(Files, FreshFilesNeverReplaceAnythingNorGoThroughALink)
{
    testkit::temp_tree t;
    const std::string& r = t.path();
    fs::create_directories(r + "/dir");
    fs::create_directories(r + "/outside");
    testkit::write_file(r + "/dir/old", "old");
    testkit::write_file(r + "/outside/target", "target");
    fs::create_symlink(r + "/outside/target", r + "/dir/link");
    fs::create_symlink(r + "/outside", r + "/dir/into");
    fs::create_directory(r + "/dir/folder");
    struct {
        std::string name;
        bool made;
    } cases[] = {
        {r + "/dir/new", true},
        {r + "/dir/./also-new", true},
        {r + "/dir/old", false},           // an existing file stays as it was
        {r + "/dir/link", false},          // a link (to an existing file)
        {r + "/dir/into/new", false},      // a link as a folder on the way
        {r + "/dir/folder", false},
        {r + "/dir/../dir/up", false},     // ".." is refused
        {r + "/dir/missing/new", false},
        {r + "/dir/", false},
        {"", false},
    };
    // Each file made is closed at the end of its round, but its name stays for the checks below.
    for (const auto& c : cases) {
        file_ptr f = file_create_fresh(c.name, false);
        EXPECT_EQ(f != nullptr, c.made) << c.name;
    }
    EXPECT_EQ(testkit::read_file(r + "/dir/old"), "old");
    EXPECT_EQ(testkit::read_file(r + "/outside/target"), "target");
    // This file would exist if dir/into had been followed as a folder.
    EXPECT_FALSE(fs::exists(r + "/outside/new"));
    struct stat st {};
    ASSERT_EQ(lstat((r + "/dir/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // The second argument adds the owner's execute bit: 0700 here against 0600 above.
        file_ptr p = file_create_fresh(r + "/dir/prog", true);
        ASSERT_NE(p, nullptr);
    }
    ASSERT_EQ(lstat((r + "/dir/prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Making room deletes a plain file only, never through a link.
    EXPECT_TRUE(file_remove_plain(r + "/dir/old"));
    EXPECT_FALSE(fs::exists(r + "/dir/old"));
    // A name that is already free counts as success, so callers need not check for the file first.
    EXPECT_TRUE(file_remove_plain(r + "/dir/never-there"));
    EXPECT_FALSE(file_remove_plain(r + "/dir/link"));
    EXPECT_FALSE(file_remove_plain(r + "/dir/folder"));
    // The target is a plain file, but the way to it leads through a linked folder, and that alone
    // is enough to refuse.
    EXPECT_FALSE(file_remove_plain(r + "/dir/into/target"));
    EXPECT_FALSE(file_remove_plain("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(r + "/dir/link"));
    EXPECT_EQ(testkit::read_file(r + "/outside/target"), "target");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Replacing a file the user chose: a plain file is emptied and written, a
// missing one made private; a link there is not followed and a pipe, device
// or folder is refused without waiting.
TEST(Files, ReplacingWritesOnlyAPlainFile)
{
    testkit::temp_tree t;
    const std::string& r = t.path();
    testkit::write_file(r + "/old", "a longer old text");
    testkit::write_file(r + "/target", "target");
    fs::create_symlink(r + "/target", r + "/link");
    // Nobody reads from this pipe, so an ordinary blocking open for writing would hang the test
    // here.
    ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0600), 0);
    fs::create_directory(r + "/folder");
    struct {
        std::string name;
        bool opened;
    } cases[] = {
        {r + "/old", true}, {r + "/new", true}, {r + "/link", false}, {r + "/pipe", false},
        {r + "/folder", false}, {"/dev/null", false},
    };
    for (const auto& c : cases) {
        file_ptr f = file_open_replace(c.name);
        EXPECT_EQ(f != nullptr, c.opened) << c.name;
        if (f)
            std::fputs("new", f.get());
    }
    // The old text is longer on purpose: written over without being emptied first, the file would
    // read "newonger old text".
    EXPECT_EQ(testkit::read_file(r + "/old"), "new");
    EXPECT_EQ(testkit::read_file(r + "/new"), "new");
    EXPECT_EQ(testkit::read_file(r + "/target"), "target");
    struct stat st {};
    ASSERT_EQ(::lstat((r + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
