/*
 * Unpacks archives made by the fixture into fresh drawers and compares the files, the message and
 * the progress calls with what went in. The crc32_buf checksum is first held against zlib's own.
 * Most cases follow one path: make_zip builds the bytes, put_file stores them under T:, zip_unpack
 * reads them, and listing and get_file look at the result. The text chooser upd_text_fn is shared
 * by the whole program, so the test that sets it also puts it back.
 */
#include "plugins/update/zip_unpack.h"

#include "platform/paths.h"
#include "plugins/update/crc32.h"
#include "plugins/update/update_texts.h"
#include "testkit.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ziptest;

namespace {

// Random bytes, which deflate can hardly shrink, as a counterpart to the readme's long run of '='.
std::string random_text(size_t n, unsigned seed)
{
    auto b = testkit::random_bytes(n, seed);
    return std::string(b.begin(), b.end());
}

bool owner_may_run(const std::string& name)
{
    struct stat st {};
    // A file that is missing counts as not runnable, so the check fails for it instead of passing
    // by accident.
    return ::stat(host_path(name).c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

const char* polish(const char* pl, const char*)
{
    return pl;
}

} // namespace

TEST(Crc32, MatchesZlib)
{
    // Covers no data at all, lengths that are not a multiple of four or eight, and a long buffer;
    // the seed changes with the length.
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(255), size_t(4096), size_t(100003)}) {
        auto b = testkit::random_bytes(n, unsigned(n) + 1);
        EXPECT_EQ(crc32_buf(b.data(), n), uint32_t(crc32(0, b.data(), uInt(n)))) << n;
    }
    EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);   // the standard check value
}

// Archives as Python's zipfile writes them: stored and deflated entries,
// with and without data descriptors, with zip64 local headers.
TEST(ZipUnpack, IndependentWriterArchives)
{
    // The rows differ only in how the archive is written; the files and all expectations are the
    // same for each.
    struct variant {
        const char* what;
        const char* method;
        options opt;
    } variants[] = {
        {"deflated", "deflated", {}},
        {"stored", "stored", {}},
        {"deflated with data descriptors", "deflated", {true, false}},
        {"stored with data descriptors", "stored", {true, false}},
        {"zip64 local headers", "deflated", {false, true}},
    };
    const std::string prog = program("", 70000);
    const std::string readme = "Sparlin\nan Amiga web browser\n" + std::string(3000, '=');
    const std::string blob = random_text(200000, 7);
    int n = 0;
    for (const variant& v : variants) {
        SCOPED_TRACE(v.what);
        // Docs and Libs have no entries of their own, so the unpacker must make them from the file
        // names. The empty file checks that an entry without data still creates something.
        const std::string zip = make_zip({{"Sparlin/", "", v.method},
                                          {"Sparlin/Sparlin", prog, v.method},
                                          {"Sparlin/Docs/readme.txt", readme, v.method},
                                          {"Sparlin/empty", "", v.method},
                                          {"Sparlin/Libs/blob.bin", blob, v.method}},
                                         v.opt);
        const std::string zip_name = "T:ok" + std::to_string(++n) + ".zip";
        put_file(zip_name, zip);
        const std::string d = fresh_drawer("unpack" + std::to_string(n));
        progress p;
        char msg[128];
        ASSERT_EQ(zip_unpack(zip_name.c_str(), d.c_str(), progress::fn, &p, msg, sizeof msg), 1) << msg;
        EXPECT_STREQ(msg, "");
        // Sorted by byte value, so capitals come before small letters and Sparlin/Sparlin stands
        // before Sparlin/empty.
        EXPECT_EQ(listing(d), (std::vector<std::string>{"Sparlin/", "Sparlin/Docs/", "Sparlin/Docs/readme.txt",
                                                        "Sparlin/Libs/", "Sparlin/Libs/blob.bin", "Sparlin/Sparlin",
                                                        "Sparlin/empty"}));
        EXPECT_EQ(get_file(d + "/Sparlin/Sparlin"), prog);
        EXPECT_EQ(get_file(d + "/Sparlin/Docs/readme.txt"), readme);
        EXPECT_EQ(get_file(d + "/Sparlin/Libs/blob.bin"), blob);
        EXPECT_EQ(get_file(d + "/Sparlin/empty"), "");
        EXPECT_TRUE(owner_may_run(d + "/Sparlin/Sparlin")) << "a program can be started";
        EXPECT_FALSE(owner_may_run(d + "/Sparlin/Docs/readme.txt"));
        EXPECT_TRUE(exists(zip_name)) << "the caller deletes the archive";

        // Progress: each file before it is written, then the end.
        const int64_t total = 1 + int64_t(prog.size() + readme.size() + blob.size());
        // Four files and the closing call make five; the drawer entry is not reported. The total
        // is 1 + 70000 + 3029 + 200000 = 273030, the extra 1 keeping it above zero even for an
        // archive without data.
        ASSERT_EQ(p.calls.size(), 5u);
        EXPECT_EQ(p.calls[0].done, 0);
        EXPECT_EQ(p.calls[0].name, "Sparlin/Sparlin");
        // The amount done counts unpacked bytes of the files before this one, here the 70000 of
        // the program.
        EXPECT_EQ(p.calls[1].done, int64_t(prog.size()));
        EXPECT_EQ(p.calls[3].name, "Sparlin/Libs/blob.bin");
        for (const auto& c : p.calls)
            EXPECT_EQ(c.total, total);
        EXPECT_EQ(p.calls[4].done, total);
        EXPECT_EQ(p.calls[4].name, "-");
    }
}

TEST(ZipUnpack, FilesReplaceOldOnes)
{
    const std::string d = fresh_drawer("replace");
    // Much longer than its replacement, so a file that was overwritten without being cut would
    // keep a tail of 'o'.
    put_file(d + "/a/f", std::string(5000, 'o'));
    put_file("T:replace.zip", make_zip({{"a/f", "new"}}));
    char msg[128];
    ASSERT_EQ(zip_unpack("T:replace.zip", d.c_str(), nullptr, nullptr, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(get_file(d + "/a/f"), "new");
}

TEST(ZipUnpack, OnlyDrawersMakeDrawersAndAnEmptyPackage)
{
    const std::string d = fresh_drawer("drawers");
    put_file("T:drawers.zip", make_zip({{"A/", ""}, {"A/B/C/", ""}, {"D/", ""}}));
    progress p;
    char msg[128];
    // Drawers alone do not count as a successful unpack, though they are made, including A/B/,
    // which has no entry.
    EXPECT_EQ(zip_unpack("T:drawers.zip", d.c_str(), progress::fn, &p, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "pusta paczka");
    EXPECT_EQ(listing(d), (std::vector<std::string>{"A/", "A/B/", "A/B/C/", "D/"}));
    // With no file to announce, only the closing call comes, and done and total are both the extra
    // 1.
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].done, 1);
    EXPECT_EQ(p.calls[0].total, 1);
}

TEST(ZipUnpack, IntoTheRootOfAVolume)
{
    // "RAM:" takes the names straight after the colon.
    put_file("T:ram.zip", make_zip({{"ramroot-test/Sparlin/Sparlin", "x"}}));
    char msg[128];
    ASSERT_EQ(zip_unpack("T:ram.zip", "RAM:", nullptr, nullptr, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(testkit::read_file(host_path("RAM:") + "/ramroot-test/Sparlin/Sparlin"), "x");
    // The root cannot be a fresh drawer, so this test removes its own folder to keep RAM: clean
    // for others.
    std::filesystem::remove_all(host_path("RAM:ramroot-test"));
}

TEST(ZipUnpack, MissingShortAndEmptyArchives)
{
    char msg[128];
    EXPECT_EQ(zip_unpack("T:nothing.zip", "RAM:x", nullptr, nullptr, msg, sizeof msg), 0);
    // A file that is missing and one that is too short give the same message, as the next case
    // shows.
    EXPECT_STREQ(msg, "brak pliku T:nothing.zip");

    // An archive without entries is exactly 22 bytes: too short to be one.
    const std::string empty = make_zip({});
    ASSERT_EQ(empty.size(), 22u);
    put_file("T:empty.zip", empty);
    EXPECT_EQ(zip_unpack("T:empty.zip", "RAM:x", nullptr, nullptr, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "brak pliku T:empty.zip");

    // With a comment it is read, and holds nothing.
    std::string commented = empty;
    // With no entries the end record starts at 0, and its comment length is at 20. It must match
    // the three bytes added, which bring the file to 25.
    put16(commented, 20, 3);
    commented += "abc";
    put_file("T:empty.zip", commented);
    progress p;
    EXPECT_EQ(zip_unpack("T:empty.zip", "RAM:x", progress::fn, &p, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "pusta paczka");
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].total, 1);

    // 23 bytes of anything: no end record.
    put_file("T:junk.zip", std::string(23, 'j'));
    // One byte over the 22 that are turned away as too short, so this reaches the search for the
    // end record.
    EXPECT_EQ(zip_unpack("T:junk.zip", "RAM:x", nullptr, nullptr, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "damaged zip package");
}

TEST(ZipUnpack, DamageMidArchiveKeepsWhatCameBefore)
{
    const std::string d = fresh_drawer("midway");
    std::string zip = make_zip({{"S/one", "first file"}, {"S/two", "second file"}, {"S/three", "third file"}});
    // Changes the stored checksum of the middle entry and leaves its data alone, so unpacking gets
    // through S/one and fails at S/two.
    zip[central_of(zip, "S/two") + 16] ^= 0x40;
    put_file("T:midway.zip", zip);
    progress p;
    char msg[128];
    EXPECT_EQ(zip_unpack("T:midway.zip", d.c_str(), progress::fn, &p, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "checksum error: S/two");
    // The failed file is not left behind, and S/three is never reached.
    EXPECT_EQ(listing(d), (std::vector<std::string>{"S/", "S/one"}));
    ASSERT_FALSE(p.calls.empty());
    EXPECT_EQ(p.calls.back().done, p.calls.back().total) << "the end is reported after a failure too";

    // The GUI's language chooser picks the Polish text.
    upd_text_fn = polish;
    EXPECT_EQ(zip_unpack("T:midway.zip", d.c_str(), nullptr, nullptr, msg, sizeof msg), 0);
    // Put back before the check, so that later tests get the default texts again.
    upd_text_fn = nullptr;
    EXPECT_STREQ(msg, "blad sumy kontrolnej: S/two");
}

TEST(ZipUnpack, MakingDrawers)
{
    const std::string d = fresh_drawer("mkdirs");
    // The last part is taken as a file name and not made.
    mkdirs_for(d + "/a/b/c/file");
    EXPECT_EQ(listing(d), (std::vector<std::string>{"a/", "a/b/", "a/b/c/"}));
    mkdirs_for("");   // nothing to do
}
