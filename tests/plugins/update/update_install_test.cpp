/*
 * Drives upd_install with zip packages built in memory and looks at what is left in the program's
 * drawer. Files are unpacked beside their targets under ".new" names and swapped in afterwards,
 * with ".old" names holding what they replace, so a failure at any tested step must leave the old
 * program in place. Most tests go through old_install, which prepares the drawer, and install,
 * which writes the package and returns the result with its message. One test runs the whole chain
 * of check, download and installation against a local HTTPS peer.
 */
#include "plugins/update/update_install.h"

#include "net/https.h"
#include "peer.h"
#include "platform/paths.h"
#include "plugins/update/update_server.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace ziptest;

namespace {

// Fills in the version alone and leaves the rest zero. An empty text stands for no expected
// version.
upd_info version(const char* v)
{
    upd_info info{};
    std::snprintf(info.version, sizeof info.version, "%s", v);
    return info;
}

// A program drawer holding an old program "OLD" and its icon; returns the
// target path.
std::string old_install(const std::string& tag)
{
    const std::string d = fresh_drawer(tag);
    put_file(d + "/Zeltrani", "OLD");
    put_file(d + "/Zeltrani.info", icon(100));
    return d + "/Zeltrani";
}

// Writes the package anew for each call, since an installation deletes it. The message starts as
// "stale", so a success must empty it. Without a progress object both the callback and its
// argument are null.
int install(const std::string& zip, const std::string& target, const char* want, std::string* msg,
            progress* p = nullptr)
{
    put_file("T:pkg.zip", zip);
    upd_info info = version(want);
    char text[128] = "stale";
    int r = upd_install("T:pkg.zip", target.c_str(), "Zeltrani", &info, p ? progress::fn : nullptr, p, text,
                        sizeof text);
    *msg = text;
    return r;
}

} // namespace

// As the program calls it: the target is "PROGDIR:" and the program's name.
TEST(UpdateInstall, PackageUnderATopDrawer)
{
    // The device name ends in a colon, so file names are added to it directly, without a slash.
    const std::string target = "PROGDIR:Zeltrani", d = "PROGDIR:";
    put_file(target, "OLD");
    put_file(target + ".info", icon(100));
    const std::string prog = program("1.34", 9000);
    const std::string rexx = "/* plug-in */\nsay 'hi'\n";
    // The common top drawer is dropped from the names, so zeltrani/Plugins/x.rexx lands in
    // Plugins/ beside the program. The two entries ending in a slash are drawers and bring no file
    // of their own.
    const std::string zip = make_zip({{"zeltrani/", ""},
                                      {"zeltrani/Zeltrani", prog},
                                      {"zeltrani/Zeltrani.info", icon(0)},
                                      {"zeltrani/Plugins/x.rexx", rexx, "stored"},
                                      {"zeltrani/Plugins/", ""}});
    progress p;
    std::string msg;
    ASSERT_EQ(install(zip, target, "1.34", &msg, &p), 1) << msg;
    EXPECT_EQ(msg, "");
    EXPECT_EQ(get_file(target), prog);
    EXPECT_EQ(get_file(target + ".old"), "OLD");
    EXPECT_EQ(get_file(d + "Plugins/x.rexx"), rexx);
    EXPECT_FALSE(exists("T:pkg.zip"));
    // The full listing also proves what is absent: no ".new" file stays, and the program alone
    // keeps its ".old" copy, not the icon.
    EXPECT_EQ(listing(d), (std::vector<std::string>{"Plugins/", "Plugins/x.rexx", "Zeltrani", "Zeltrani.info",
                                                    "Zeltrani.old"}));

    // The icon is the new one, at the old one's place.
    std::string want_icon = icon(0);
    // Eight bytes from offset 58 hold the icon's position; they are expected as 100 to 107 from
    // the old icon, and all the others from the new one.
    for (int k = 0; k < 8; k++)
        want_icon[size_t(58 + k)] = char(100 + k);
    EXPECT_EQ(get_file(target + ".info"), want_icon);

    // Progress: the start, each file before and after it is written, the end.
    const int64_t total = 1 + int64_t(prog.size() + icon(0).size() + rexx.size());
    // One call at the start, two for each of the three files and one at the end make 8. Calls 1
    // and 2 are the program's, 3 and 4 the icon's, so call 5 is the first for the plug-in.
    ASSERT_EQ(p.calls.size(), 8u);
    EXPECT_EQ(p.calls.front().done, 0);
    EXPECT_EQ(p.calls.front().name, "-");
    EXPECT_EQ(p.calls[1].name, "Zeltrani");
    // The count already includes a file's bytes at the first of its two calls.
    EXPECT_EQ(p.calls[1].done, int64_t(prog.size()));
    EXPECT_EQ(p.calls[5].name, "Plugins/x.rexx");
    for (const auto& c : p.calls)
        EXPECT_EQ(c.total, total);
    EXPECT_EQ(p.calls.back().done, total);
    EXPECT_EQ(p.calls.back().name, "-");
}

TEST(UpdateInstall, TopLevelFilesAndSeventeenth)
{
    const std::string target = old_install("inst-flat");
    const std::string d = target.substr(0, target.rfind('/'));
    // The names have no top drawer here, so nothing is cut from them. The program is entry 1,
    // which makes f15 the 16th file and f16 the 17th.
    std::vector<entry> entries = {{"Zeltrani", program("1.34")}};
    for (int i = 1; i <= 16; i++)
        entries.push_back({"f" + std::to_string(i), "file " + std::to_string(i)});
    std::string msg;
    ASSERT_EQ(install(make_zip(entries), target, "1.34", &msg), 1) << msg;
    EXPECT_EQ(get_file(d + "/f15"), "file 15");
    // The file over the limit is left out without an error: the result above is still 1 and the
    // message does not mention it.
    EXPECT_FALSE(exists(d + "/f16")) << "only 16 files are installed";
    EXPECT_EQ(get_file(target), program("1.34"));
}

TEST(UpdateInstall, RefusedPackagesLeaveTheOldProgram)
{
    // A package is refused as a whole, whichever entry is at fault. The rows show that the version
    // text is wanted in every program of the package and not just the main one, that the main
    // program must lie directly under the top drawer, and that a drawer inside another new drawer
    // is not made (a/b/c). Names ending in ".new" or ".old" are refused since the installer uses
    // them for its own steps.
    struct row {
        const char* what;
        std::vector<entry> entries;
        const char* want;
        const char* msg;
    } rows[] = {
        {"main executable of 4,000 bytes", {{"z/Zeltrani", program("1.34", 4000)}}, "1.34",
         "Zeltrani w paczce nie jest programem Amigi"},
        {"main executable not a program", {{"z/Zeltrani", std::string(5000, 'x')}}, "1.34",
         "Zeltrani w paczce nie jest programem Amigi"},
        {"main executable of another version", {{"z/Zeltrani", program("1.33")}}, "1.34",
         "the package on the server is not version 1.34"},
        {"another program without the version text",
         {{"z/Zeltrani", program("1.34")}, {"z/C/tool", program("")}}, "1.34",
         "the package on the server is not version 1.34"},
        {"no main executable", {{"z/Other", "x"}, {"z/README", "y"}}, "1.34", "Zeltrani missing in the package"},
        {"only skipped names", {{"z/../Zeltrani", program("1.34")}}, "1.34", "Zeltrani missing in the package"},
        {"main executable only under another drawer", {{"z/sub/Zeltrani", program("1.34")}}, "1.34",
         "Zeltrani missing in the package"},
        {"a later file cannot be unpacked", {{"z/Zeltrani", program("1.34")}, {"z/x", "x", "bzip2"}}, "1.34",
         "can't unpack x"},
        {"a file whose drawer cannot be made", {{"z/Zeltrani", program("1.34")}, {"z/a/b/c", "x"}}, "1.34",
         "can't write RAM:inst-ref/a/b/c.new"},
        // Names the installer keeps for its own files, and control characters.
        {"a script named as the new program's temporary file, first",
         {{"z/Zeltrani.new", "#!/bin/sh\n" + std::string(8700, '#')}, {"z/Zeltrani", program("1.34")}}, "1.34",
         "damaged zip package"},
        {"a file named as the old program's backup",
         {{"z/Zeltrani", program("1.34")}, {"z/Zeltrani.old", "x"}}, "1.34", "damaged zip package"},
        {"a temporary name after the program", {{"z/Zeltrani", program("1.34")}, {"z/Zeltrani.new", "x"}}, "1.34",
         "damaged zip package"},
        {"a plug-in with a temporary name", {{"z/Zeltrani", program("1.34")}, {"z/Plugins/x.rexx.new", "x"}}, "1.34",
         "damaged zip package"},
        {"a control character", {{"z/Zeltrani", program("1.34")}, {"z/a\x1b[2Jb", "x"}}, "1.34",
         "damaged zip package"},
        // A file that would have to be a drawer of another.
        {"a file and a drawer of the same name", {{"z/Zeltrani", program("1.34")}, {"z/d", "x"}, {"z/d/x", "y"}},
         "1.34", "damaged zip package"},
        {"a drawer's file before the file of its name",
         {{"z/Zeltrani", program("1.34")}, {"z/d/x", "y"}, {"z/d", "x"}}, "1.34", "damaged zip package"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The tag is part of the paths in the expected messages, so it must stay the same as the
        // one in the rows. Each row starts from a fresh drawer.
        const std::string target = old_install("inst-ref");
        std::string msg;
        EXPECT_EQ(install(make_zip(r.entries), target, r.want, &msg), 0);
        EXPECT_EQ(msg, r.msg);
        EXPECT_EQ(get_file(target), "OLD");
        // Drawers made for the new files may stay; no file does.
        std::vector<std::string> files;
        // The listing marks drawers with a slash at the end, which is how they are told from files
        // here.
        for (const std::string& f : listing("RAM:inst-ref"))
            if (!f.ends_with("/"))
                files.push_back(f);
        // Exactly the two files from the start: neither a ".new" file nor a ".old" copy is left by
        // a refusal.
        EXPECT_EQ(files, (std::vector<std::string>{"Zeltrani", "Zeltrani.info"}));
        // The package is deleted after a refusal too, so a bad one is not found again at the next
        // try.
        EXPECT_FALSE(exists("T:pkg.zip"));
    }

    // Without an expected version, any version text does.
    const std::string target = old_install("inst-any");
    std::string msg;
    EXPECT_EQ(install(make_zip({{"z/Zeltrani", program("0.9")}}), target, "", &msg), 1) << msg;
}

TEST(UpdateInstall, PackageFilesThatAreNoPackages)
{
    const std::string target = old_install("inst-file");
    char msg[128];
    // Called directly because the helper would create the package. A file that is absent gets the
    // same message as one that is too short, and a null version info is accepted.
    EXPECT_EQ(upd_install("T:absent.zip", target.c_str(), "Zeltrani", nullptr, nullptr, nullptr, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "pusta paczka");

    struct row {
        std::string bytes;
        const char* msg;
        // Tells how far the installer got: a file turned away at the first look is left on the
        // disk, while one that passes it is deleted even though the installation fails.
        bool deleted;   // reached the installation proper
    } rows[] = {
        {std::string("PK\x03\x04", 4) + std::string(17, 0), "pusta paczka", false},   // 21 bytes
        {std::string("PK\x05\x06", 4) + std::string(30, 0), "bad package", false},
        {std::string("PK\x03\x04", 4) + std::string(18, 0), "damaged zip package", true},   // 22 bytes
    };
    // The rows differ at the limit of 22 bytes, the size of the smallest zip, its end record
    // alone: 4 + 17 = 21 is called empty, and 4 + 18 = 22 goes on to be unpacked. The second row
    // is long enough but does not begin with a file entry's mark.
    for (const row& r : rows) {
        put_file("T:pkg.zip", r.bytes);
        EXPECT_EQ(upd_install("T:pkg.zip", target.c_str(), "Zeltrani", nullptr, nullptr, nullptr, msg, sizeof msg), 0);
        EXPECT_STREQ(msg, r.msg);
        EXPECT_EQ(exists("T:pkg.zip"), !r.deleted);
    }
    EXPECT_EQ(get_file(target), "OLD");
}

TEST(UpdateInstall, BackupThatCannotBeMadeStopsTheSwap)
{
    const std::string target = old_install("inst-backup");
    // This makes the backup's name a drawer with a file in it, which the old program cannot be
    // renamed over.
    put_file(target + ".old/keep", "a drawer in the way");
    std::string msg;
    EXPECT_EQ(install(make_zip({{"z/Zeltrani", program("1.34")}}), target, "1.34", &msg), 0);
    // The message names the program itself, the file that could not be moved, and not the backup
    // in the way.
    EXPECT_EQ(msg, "nie moge zmienic nazwy " + target);
    EXPECT_EQ(get_file(target), "OLD");
}

TEST(UpdateInstall, RepeatedMainEntryKeepsTheOldProgramAsBackup)
{
    const std::string target = old_install("inst-twice");
    std::string msg;
    // The sizes tell the copies apart: the later entry, of 7,000 bytes, is the one expected in
    // place.
    ASSERT_EQ(install(make_zip({{"z/Zeltrani", program("1.34", 6000)}, {"z/Zeltrani", program("1.34", 7000)}}),
                      target, "1.34", &msg),
              1)
        << msg;
    EXPECT_EQ(get_file(target), program("1.34", 7000));
    // The first new copy must not count as the old program: if it were backed up in its turn,
    // "OLD" would be lost and there would be nothing to go back to.
    EXPECT_EQ(get_file(target + ".old"), "OLD");
}

// A "." part spells a name already in the package another way: such an
// entry is skipped, so it can neither take the new program's place nor
// delete the backup of the old one.
TEST(UpdateInstall, DotPartsAreNotAnotherSpelling)
{
    // With 8,710 bytes the script is well above the 4,000 at which a main program is refused, so
    // its size alone would not keep it out.
    const std::string script = "#!/bin/sh\n" + std::string(8700, '#');
    struct row {
        const char* what;
        std::vector<entry> entries;
    } rows[] = {
        {"the program again", {{"z/Zeltrani", program("1.34")}, {"z/./Zeltrani", script}}},
        {"the program's icon again",
         {{"z/Zeltrani", program("1.34")}, {"z/Zeltrani.info", icon(7)}, {"z/./Zeltrani.info", "x"}}},
        {"a file again", {{"z/Zeltrani", program("1.34")}, {"z/doc", "new doc"}, {"z/./doc", "other"}}},
        {"a file in a drawer again", {{"z/Zeltrani", program("1.34")}, {"z/d/doc", "new doc"}, {"z/d/./doc", "other"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string target = old_install("inst-dot");
        const std::string d = "RAM:inst-dot";
        // Both files exist before each row, whether or not its package brings them, so one
        // expected listing serves all the rows.
        put_file(d + "/doc", "old doc");
        put_file(d + "/d/doc", "old doc");
        std::string msg;
        // Skipping an entry is no failure: the rest of the package is installed and the result is
        // 1.
        EXPECT_EQ(install(make_zip(r.entries), target, "1.34", &msg), 1) << msg;
        EXPECT_EQ(get_file(target), program("1.34"));
        EXPECT_EQ(get_file(target + ".old"), "OLD");
        // The rows differ in which of these files they replace, so only the skipped entry's
        // content is ruled out here.
        EXPECT_NE(get_file(target + ".info"), "x");
        EXPECT_NE(get_file(d + "/doc"), "other");
        EXPECT_NE(get_file(d + "/d/doc"), "other");
        EXPECT_EQ(listing(d), (std::vector<std::string>{"Zeltrani", "Zeltrani.info", "Zeltrani.old", "d/", "d/doc",
                                                        "doc"}));
    }
}

// The whole road against the HTTPS stand-in: the check finds a newer version
// naming its package, the package is downloaded beside the program and
// installed.
TEST(UpdateInstall, CheckDownloadAndInstallFromTheStandIn)
{
    nettest::init_tls();
    const std::string target = old_install("inst-road");
    const std::string prog = program("1.34", 20000);
    const std::string zip = make_zip({{"zeltrani/Zeltrani", prog}, {"zeltrani/Plugins/clock.rexx", "say time()"}});
    std::string body;   // the package as JSON text
    for (unsigned char c : zip) {
        // An escape has six characters and a closing null, which fits in eight.
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        body += esc;
    }
    // In the raw string the \n stays two characters, and the JSON reader turns it into a line end.
    // The first reply answers the check and the second the download, so their order matters.
    nettest::https_peer peer(R"({"replies": [{"body": "1.34\nhttps://h2.test/files/Zeltrani-1.34.zip\nFixes"},
                                             {"body": ")" + body + R"("}]})");
    peer.serve("h2.test");
    ASSERT_EQ(upd_host_set("h2.test"), 1);

    upd_info info{};
    char msg[128];
    ASSERT_EQ(upd_check("1.33", &info, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(info.notes, "Fixes");
    // The download lies in the program's own drawer under a name of its own, so it does not touch
    // the program before the installation.
    const std::string download = target + ".pobrane";
    ASSERT_EQ(https_get_file(info.url, download.c_str(), nullptr, nullptr, msg, sizeof msg), 1) << msg;
    // The info from the check is used twice: its address fetched the package, and its version is
    // what the package must now contain.
    ASSERT_EQ(upd_install(download.c_str(), target.c_str(), "Zeltrani", &info, nullptr, nullptr, msg, sizeof msg), 1)
        << msg;
    upd_host_set(nullptr);

    EXPECT_EQ(get_file(target), prog);
    EXPECT_EQ(get_file(target + ".old"), "OLD");
    EXPECT_FALSE(exists(download));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The path comes from the version file's second line and not from the default package address.
    EXPECT_EQ(reqs[1].head.rfind("GET /files/Zeltrani-1.34.zip HTTP/1.1|", 0), 0u) << reqs[1].head;
}

// What the drawer already holds where the package puts a file: a drawer in
// the way, or a file where a drawer must be, stops the installation before
// anything is written.
TEST(UpdateInstall, FilesInTheWayOnDisk)
{
    struct row {
        const char* what;
        // "x/keep" makes x a drawer where a file should go, while "d" is a plain file where the
        // package needs a drawer.
        const char* in_the_way;   // made below the drawer before installing
        const char* entry;
        const char* msg;
    } rows[] = {
        {"a drawer where a file goes", "x/keep", "z/x", "can't write RAM:inst-way/x.new"},
        {"a file where a drawer must be", "d", "z/d/x", "can't write RAM:inst-way/d/x.new"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string target = old_install("inst-way");
        put_file("RAM:inst-way/" + std::string(r.in_the_way), "keep");
        std::string msg;
        EXPECT_EQ(install(make_zip({{"z/Zeltrani", program("1.34")}, {r.entry, "new"}}), target, "1.34", &msg), 0);
        EXPECT_EQ(msg, r.msg);
        EXPECT_EQ(get_file(target), "OLD");
        // What was in the way belongs to the user and must come through untouched.
        EXPECT_EQ(get_file("RAM:inst-way/" + std::string(r.in_the_way)), "keep");
        // The program comes first in the package, ahead of the entry that fails, so its temporary
        // file is the one most likely to be left over.
        EXPECT_FALSE(exists(target + ".new"));
    }
}

// A swap that fails halfway puts back every file already swapped: the old
// program is whole again and no temporary file stays.
TEST(UpdateInstall, FailedSwapIsRolledBack)
{
    const std::string target = old_install("inst-undo");
    const std::string d = "RAM:inst-undo";
    put_file(d + "/Plugins/x.rexx", "old plug-in");
    put_file(d + "/b", "old b");
    // Something the backup of x.rexx cannot replace makes its swap fail.
    put_file(d + "/Plugins/x.rexx.old/keep", "in the way");
    // Taken after everything is prepared, the obstacle included, so the comparison at the end
    // shows both lost files and left-over ones.
    const std::vector<std::string> before = listing(d);
    std::string msg;
    // The entries cover both ways back: "a" had no earlier version and must vanish again, while
    // the program and "b" must get their old content back. The plug-in, last in the package, is
    // the one whose swap fails.
    EXPECT_EQ(install(make_zip({{"z/Zeltrani", program("1.34")},
                                {"z/a", "new a"},
                                {"z/b", "new b"},
                                {"z/Plugins/x.rexx", "new plug-in"}}),
                      target, "1.34", &msg),
              0);
    EXPECT_EQ(msg, "not all files were replaced");
    EXPECT_EQ(get_file(target), "OLD");
    EXPECT_EQ(get_file(d + "/b"), "old b");
    EXPECT_EQ(get_file(d + "/Plugins/x.rexx"), "old plug-in");
    // Equal listings mean that "a" is gone and that no ".new" file or further ".old" copy remains.
    EXPECT_EQ(listing(d), before);
}

// The installed files keep the rights of those they replace (never the right
// of others to write them); new files are private, programs runnable.
TEST(UpdateInstall, ReplacedFilesKeepTheirRights)
{
    const std::string target = old_install("inst-mode");
    const std::string d = "RAM:inst-mode";
    put_file(d + "/doc", "old doc");
    // Rights are set with chmod, since those of a newly made file depend on the umask of whoever
    // runs the tests.
    ASSERT_EQ(chmod(host_path(target).c_str(), 0755), 0);
    ASSERT_EQ(chmod(host_path(d + "/doc").c_str(), 0666), 0);
    std::string msg;
    ASSERT_EQ(install(make_zip({{"z/Zeltrani", program("1.34")}, {"z/doc", "new doc"}, {"z/tool", program("1.34")},
                                {"z/notes", "n"}}),
                      target, "1.34", &msg),
              1)
        << msg;
    // Gives -1 for a missing file, which matches no expected value. The mask drops the file type
    // and keeps the permission bits, and lstat would report a link itself and not its target.
    auto mode = [](const std::string& name) {
        struct stat st {};
        return lstat(host_path(name).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(target), 0755);
    // The old 0666 loses the write bits of group and others: 0666 without 0022 is 0644.
    EXPECT_EQ(mode(d + "/doc"), 0644);
    // Nothing was there to take rights from, so the content decides: the tool is a program and
    // gets 0700, while the notes get 0600.
    EXPECT_EQ(mode(d + "/tool"), 0700);
    EXPECT_EQ(mode(d + "/notes"), 0600);
    EXPECT_EQ(listing(d), (std::vector<std::string>{"Zeltrani", "Zeltrani.info", "Zeltrani.old", "doc", "notes",
                                                    "tool"}));
}
