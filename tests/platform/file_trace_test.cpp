// The file layer's power-cut mode: what a cut after each sync leaves behind,
// for the ways the program writes files.
#include "platform/file_trace.h"
#include "platform/files.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every file below a folder with its contents, by path from the folder.
std::map<std::string, std::string> tree_of(const std::string& dir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            out[fs::relative(it->path(), dir).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (it->is_directory()) {
            out[fs::relative(it->path(), dir).string() + "/"] = "";
        }
    return out;
}

struct traced : ::testing::Test {
    testkit::temp_tree t;
    std::string root, live;
    int cuts = 0;
    void SetUp() override
    {
        root = fs::canonical(t.path()).string();
        live = root + "/live";
        fs::create_directories(live + "/Keys");
        testkit::write_file(live + "/Keys/old", "old value");
        file_trace_start(live);
    }
    void TearDown() override { file_trace_stop(); }
    std::map<std::string, std::string> cut(size_t sync, bool names_kept = false)
    {
        std::string out = root + "/cut" + std::to_string(cuts++);
        EXPECT_TRUE(file_trace_cut(sync, out, names_kept));
        return tree_of(out);
    }
    void write(const std::string& path, const std::string& text, file_ptr& f)
    {
        f = file_open_write(path);
        ASSERT_TRUE(f);
        std::fputs(text.c_str(), f.get());
        std::fflush(f.get());
    }
};

using files = std::map<std::string, std::string>;

} // namespace

// Replacing a value the safe way: only the sync of the folder makes the new
// name last; before it the old value is what comes back, and a file whose
// data was never synced comes back empty when its name was kept.
TEST_F(traced, ReplaceNeedsTheFolderSynced)
{
    file_ptr f;
    write(live + "/Keys/old.tmp", "new value", f);
    EXPECT_EQ(file_trace_syncs(), 0u);
    EXPECT_EQ(cut(0), (files{{"Keys/", ""}, {"Keys/old", "old value"}}));
    // Renamed before its data was synced: with the name kept, empty.
    ASSERT_TRUE(file_replace(live + "/Keys/old.tmp", live + "/Keys/old"));
    EXPECT_EQ(cut(0, true), (files{{"Keys/", ""}, {"Keys/old", ""}}));
    EXPECT_TRUE(file_sync(f.get()));
    f.reset();
    EXPECT_EQ(file_trace_syncs(), 1u);
    EXPECT_EQ(cut(1), (files{{"Keys/", ""}, {"Keys/old", "old value"}}));
    EXPECT_EQ(cut(1, true), (files{{"Keys/", ""}, {"Keys/old", "new value"}}));
    EXPECT_TRUE(dir_sync(live + "/Keys"));
    EXPECT_EQ(cut(2), (files{{"Keys/", ""}, {"Keys/old", "new value"}}));
    // A cut earlier than what happened since still shows the past.
    EXPECT_EQ(cut(1), (files{{"Keys/", ""}, {"Keys/old", "old value"}}));
}

// Appends count as far as they were synced; a cut back to a length is kept
// only once synced; deleting lasts only with the folder's sync.
TEST_F(traced, AppendsTruncationAndDeletion)
{
    {
        file_ptr f = file_open_append(live + "/Keys/log");
        ASSERT_TRUE(f);
        std::fputs("one\n", f.get());
        EXPECT_TRUE(file_sync(f.get()));
        std::fputs("two\n", f.get());
        std::fflush(f.get());
        EXPECT_TRUE(dir_sync(live + "/Keys"));   // sync 2: the name lasts
        std::fputs("three\n", f.get());
        EXPECT_TRUE(file_sync(f.get()));        // sync 3
    }
    EXPECT_EQ(cut(1).count("Keys/log"), 0u) << "a new file's name needs its folder synced";
    EXPECT_EQ(cut(1, true)["Keys/log"], "one\n");
    EXPECT_EQ(cut(2)["Keys/log"], "one\n");
    EXPECT_EQ(cut(3)["Keys/log"], "one\ntwo\nthree\n");
    ASSERT_TRUE(file_truncate(live + "/Keys/log", 4));
    {
        file_ptr f = file_open_append(live + "/Keys/log");
        EXPECT_TRUE(file_sync(f.get()));        // sync 4
    }
    EXPECT_EQ(cut(4)["Keys/log"], "one\n");
    ASSERT_TRUE(file_delete(live + "/Keys/old"));
    EXPECT_EQ(cut(4)["Keys/old"], "old value");
    EXPECT_EQ(cut(4, true).count("Keys/old"), 0u);
    EXPECT_TRUE(dir_sync(live + "/Keys"));      // sync 5
    EXPECT_EQ(cut(5).count("Keys/old"), 0u);
}

// A new folder lasts only once the folder above it is synced; its files
// with it. Changes outside the traced folder are not recorded.
TEST_F(traced, NewFoldersAndOutsideChanges)
{
    ASSERT_TRUE(dir_create(live + "/Media"));
    {
        file_ptr f = file_open_write(live + "/Media/m");
        std::fputs("m", f.get());
        EXPECT_TRUE(file_sync(f.get()));        // sync 1
    }
    EXPECT_TRUE(dir_sync(live + "/Media"));     // sync 2
    EXPECT_EQ(cut(2).count("Media/m"), 0u);
    EXPECT_EQ(cut(2, true)["Media/m"], "m");
    EXPECT_TRUE(dir_sync(live));                // sync 3
    EXPECT_EQ(cut(3)["Media/m"], "m");
    {
        file_ptr f = file_open_write(root + "/outside");
        EXPECT_TRUE(file_sync(f.get()));
    }
    EXPECT_TRUE(dir_sync(root));
    EXPECT_EQ(file_trace_syncs(), 3u);
}
