/*
 * Checks how host_path turns Amiga-style names such as T:x into host paths, both below a root set
 * with path_set_root and without one. Below a root the assigns are plain folders; with an empty
 * root, T: and RAM: come from the runtime or temporary folder, and ENV: and ENVARC: from the
 * account's own folder. The root, the temporary places and the environment belong to the whole
 * process, so the tests put back what they change. The folder checks use lstat, so a planted link
 * is not mistaken for the folder it points to.
 */
#include "platform/files.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Paths, AssignsLiveBelowTheTestRoot)
{
    const std::string before = path_root();
    testkit::temp_tree t;
    path_set_root(t.path());
    // Assign names match in either case, as progdir:x shows. An unknown assign such as WORK: and a
    // colon that comes after a slash leave the whole name unchanged.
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
    path_set_root(before);
}

namespace {

// The folder of T: and RAM: placed without a root, in a scratch tree standing
// in for the runtime and temporary folders.
struct temp_places {
    // Members are initialised in the order they stand here: the old settings are read before the
    // constructor body changes them, and tree, tmp and usual each build on the one before.
    std::string root_before = path_root();
    std::string runtime_before, tmp_before;
    // The two strings have to be declared above this line, or their own construction would wipe
    // what the call put into them. The result decides whether the destructor sets these places
    // again or resets them.
    bool places_before = path_temp_places(runtime_before, tmp_before);
    testkit::temp_tree tree;
    std::string runtime = tree.path() + "/run";
    std::string tmp = tree.path() + "/tmp";
    // The fallback folder's name ends in the user's number: for user 1000 it is tmp/zeltrani-1000.
    std::string usual = tmp + "/zeltrani-" + std::to_string(::getuid());

    // The temporary folder gets mode 01777, as a shared /tmp has, through chmod because the umask
    // would cut the mode given to mkdir.
    temp_places()
    {
        ::mkdir(runtime.c_str(), 0700);
        ::mkdir(tmp.c_str(), 0700);
        ::chmod(tmp.c_str(), 01777);
        path_set_root("");
    }
    // The body runs before the members are destroyed, so no setting points into the scratch tree
    // any more when the tree goes.
    ~temp_places()
    {
        if (places_before)
            path_set_temp_places(runtime_before, tmp_before);
        else
            path_reset_temp_places();
        path_set_root(root_before);
    }
};

// What a folder is, seen without following a link.
struct stat look(const std::string& p)
{
    struct stat st {};
    // A missing file answers mode 0, which matches no file type, so callers need no separate error
    // check.
    if (::lstat(p.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// True only for a real folder of this user with exactly mode 0700. A link fails because look does
// not follow it; the sticky and set-id bits are masked out and do not count.
bool private_dir(const std::string& p)
{
    const struct stat st = look(p);
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

// Cuts at the last slash: "/a/b" gives "/a". A path without a slash comes back whole.
std::string parent(const std::string& p)
{
    return p.substr(0, p.rfind('/'));
}

} // namespace

TEST(Paths, TemporaryAssignsLiveInAPrivateFolderOfTheRuntimeFolder)
{
    temp_places w;
    path_set_temp_places(w.runtime, w.tmp);
    EXPECT_EQ(host_path("T:Zeltrani_restart"), w.runtime + "/zeltrani/t/Zeltrani_restart");
    EXPECT_EQ(host_path("RAM:Sparlin/Sparlin"), w.runtime + "/zeltrani/ram/Sparlin/Sparlin");
    // Nothing in the test made these folders: resolving the names did, with private modes.
    for (const char* d : {"/zeltrani", "/zeltrani/t", "/zeltrani/ram"})
        EXPECT_TRUE(private_dir(w.runtime + d)) << d;

    // Without a runtime folder (or with one that is not the user's own):
    // "zeltrani-UID" in the temporary folder.
    path_set_temp_places("", w.tmp);
    EXPECT_EQ(host_path("T:x"), w.usual + "/t/x");
    // Only T: was resolved since the places changed, yet the RAM: folder is there too, so the two
    // are made together.
    EXPECT_TRUE(private_dir(w.usual + "/ram"));
    ::chmod(w.runtime.c_str(), 0777);
    path_set_temp_places(w.runtime, w.tmp);
    EXPECT_EQ(host_path("T:x"), w.usual + "/t/x");
}

TEST(Paths, AFolderPreparedByAnotherUserIsNeverUsed)
{
    // What another user (or a leftover) may have left where the folder
    // belongs, each with a program planted where RAM:Sparlin/Sparlin leads.
    struct row {
        const char* why;
        // Runs against a fresh tree in which the usual folder does not exist yet.
        std::function<void(const temp_places&)> plant;
        // Giving a folder to another user takes root, so such a row is skipped for everyone else.
        bool needs_root;
    } rows[] = {
        {"open to everyone", [](const temp_places& w) { ::mkdir(w.usual.c_str(), 0700); ::chmod(w.usual.c_str(), 0777); }, false},
        {"readable by others", [](const temp_places& w) { ::mkdir(w.usual.c_str(), 0755); ::chmod(w.usual.c_str(), 0755); }, false},
        {"a link to a folder of the user", [](const temp_places& w) {
             ::mkdir((w.tree.path() + "/elsewhere").c_str(), 0700);
             ::symlink((w.tree.path() + "/elsewhere").c_str(), w.usual.c_str());
         }, false},
        {"a file", [](const temp_places& w) { testkit::write_file(w.usual, "x"); }, false},
        {"RAM: open to everyone", [](const temp_places& w) {
             ::mkdir(w.usual.c_str(), 0700);
             ::mkdir((w.usual + "/ram").c_str(), 0700);
             ::chmod((w.usual + "/ram").c_str(), 0777);
         }, false},
        {"owned by another user", [](const temp_places& w) {
             ::mkdir(w.usual.c_str(), 0700);
             ::chown(w.usual.c_str(), 4242, 4242);
         }, true},
    };
    for (const auto& r : rows) {
        if (r.needs_root && ::getuid() != 0)
            continue;
        // A new fixture for each row keeps one row's planted folder out of the next.
        temp_places w;
        path_set_temp_places("", w.tmp);
        // Planting has to come before the first host_path call, which chooses the folder that then
        // serves the rest of the run.
        r.plant(w);
        // Mode and owner are noted before anything is resolved, to show later that the planted
        // entry was not repaired in place.
        const struct stat planted = look(w.usual);
        // The added "/." makes lstat look through a link, so the linked folder gets its planted
        // program too. For the row with a plain file the look fails, the mode is 0 and the block
        // is skipped.
        if (S_ISDIR(look(w.usual + "/.").st_mode)) {
            ::mkdir((w.usual + "/ram").c_str(), 0700);
            ::mkdir((w.usual + "/ram/Sparlin").c_str(), 0700);
            testkit::write_file(w.usual + "/ram/Sparlin/Sparlin", "#!/bin/sh\ntouch owned\n");
        }
        const std::string ram = host_path("RAM:");
        const std::string t = host_path("T:");
        // rfind with position 0 can match only at the start, so a result of 0 would mean that RAM:
        // leads into the planted folder.
        EXPECT_NE(ram.rfind(w.usual + "/", 0), 0u) << r.why << ": " << ram;
        EXPECT_EQ(parent(ram), parent(t)) << r.why;
        EXPECT_TRUE(private_dir(ram) && private_dir(t) && private_dir(parent(ram))) << r.why << ": " << ram;
        // The replacement is one new folder directly in the temporary folder, with ram and t side
        // by side inside it.
        EXPECT_EQ(parent(parent(ram)), w.tmp) << r.why;
        EXPECT_FALSE(file_exists("RAM:Sparlin/Sparlin")) << r.why;
        // What was there is left as it was.
        EXPECT_EQ(look(w.usual).st_mode, planted.st_mode) << r.why;
        EXPECT_EQ(look(w.usual).st_uid, planted.st_uid) << r.why;
        // The same fresh folder serves the rest of the run.
        EXPECT_EQ(host_path("RAM:"), ram) << r.why;
    }
}

TEST(Paths, TheTreesTemporaryFoldersAreMadeWhenMissing)
{
    const std::string before = path_root();
    testkit::temp_tree t;
    // The folder "fresh" does not exist yet; asking for T: and RAM: is enough to make it and the
    // folders below it.
    path_set_root(t.path() + "/fresh");
    EXPECT_TRUE(dir_exists("T:"));
    EXPECT_TRUE(dir_exists("RAM:"));
    EXPECT_TRUE(private_dir(t.path() + "/fresh/t"));
    path_set_root(before);
}

// Without HOME (a program started from a service or a bare environment) the
// settings and the stored password stay in the account's own folder, never in
// a shared one another user could have prepared.
TEST(Paths, SettingsWithoutHomeStayInTheAccountsFolder)
{
    const std::string before = path_root();
    path_set_root("");
    struct saved {
        const char* name;
        std::string value;
        // Tells a variable that was unset from one that was empty, so that restoring does not
        // create it.
        bool set;
    } vars[] = {{"HOME", "", false}, {"XDG_CONFIG_HOME", "", false}};
    for (auto& v : vars) {
        if (const char* s = std::getenv(v.name)) {
            // The text is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid.
            v.value = s;
            v.set = true;
        }
        ::unsetenv(v.name);
    }
    // The expected folder comes from the account's passwd entry: a home of /home/u gives
    // /home/u/.config/zeltrani/envarc/Zeltrani.key.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(host_path("ENVARC:Zeltrani.key"), std::string(pw->pw_dir) + "/.config/zeltrani/envarc/Zeltrani.key");
    EXPECT_EQ(host_path("ENV:Zeltrani.prefs"), std::string(pw->pw_dir) + "/.config/zeltrani/env/Zeltrani.prefs");
    for (auto& v : vars)
        if (v.set)
            ::setenv(v.name, v.value.c_str(), 1);
    path_set_root(before);
}
