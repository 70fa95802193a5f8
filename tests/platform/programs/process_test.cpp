// The process's services: its name, files and drawers by Amiga-style name,
// and the user's language.
#include "platform/dos/process.h"
#include "platform/paths.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

TEST(Process, NameFilesAndDrawers)
{
    char name[200];
    ASSERT_TRUE(GetProgramName(name, sizeof name));
    EXPECT_STREQ(name, "test_platform");
    char tiny[4];
    // The name needs 14 bytes with its closing zero; a buffer of 4 is refused instead of receiving
    // a cut name.
    EXPECT_FALSE(GetProgramName(tiny, sizeof tiny));

    testkit::temp_tree tree;
    path_set_root(tree.path());
    ::mkdir(host_path("PROGDIR:").c_str(), 0700);
    // On success CreateDir hands back a lock, which the caller releases with UnLock.
    BPTR lock = CreateDir("PROGDIR:Zeltrani-Data");
    ASSERT_TRUE(lock);
    struct stat st;
    ASSERT_EQ(::stat(host_path("PROGDIR:Zeltrani-Data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    UnLock(lock);
    EXPECT_EQ(CreateDir("PROGDIR:Zeltrani-Data"), nullptr);   // there already
    testkit::write_file(host_path("PROGDIR:README.md"), "x");
    EXPECT_TRUE(DeleteFile("PROGDIR:README.md"));
    EXPECT_FALSE(DeleteFile("PROGDIR:README.md"));
    // DeleteFile removes an empty drawer as well as a file.
    EXPECT_TRUE(DeleteFile("PROGDIR:Zeltrani-Data"));
    path_set_root(testkit::program_root());
    EXPECT_EQ(reinterpret_cast<Process*>(FindTask(nullptr)), this_process());
}

TEST(Process, TheUsersLanguageAsALocale)
{
    // LANGUAGE leads the preference list but does not change the locale's name: "de:en_GB" with
    // LANG en_US.UTF-8 gives the name english and the first preference deutsch. LC_ALL wins over
    // LANG. The code plx is compared whole, so it does not pass for pl and ends as english, like
    // "C".
    struct row {
        const char *language, *lc_all, *lang, *name, *first;
    } rows[] = {
        {nullptr, nullptr, "pl_PL.UTF-8", "polski", "polski"},
        {nullptr, "de_DE@euro", "pl_PL", "deutsch", "deutsch"},
        {"de:en_GB", nullptr, "en_US.UTF-8", "english", "deutsch"},
        {nullptr, nullptr, "C", "english", "english"},
        {nullptr, nullptr, "plx_PL", "english", "english"},
    };
    for (const auto& r : rows) {
        // All four variables are cleared first, so that neither the caller's environment nor the
        // row before decides the result.
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(var);
        if (r.language) ::setenv("LANGUAGE", r.language, 1);
        if (r.lc_all) ::setenv("LC_ALL", r.lc_all, 1);
        if (r.lang) ::setenv("LANG", r.lang, 1);
        Locale* l = OpenLocale(nullptr);
        ASSERT_TRUE(l);
        EXPECT_STREQ(l->loc_LanguageName, r.name) << r.lang;
        EXPECT_STREQ(l->loc_PrefLanguages[0], r.first) << r.lang;
        CloseLocale(l);
    }
    for (const char* var : {"LANGUAGE", "LC_ALL"}) ::unsetenv(var);
    ::setenv("LANG", "C.UTF-8", 1);
}
