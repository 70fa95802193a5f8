// A temporary tree for every Amiga-style path, a fresh memory pool and the
// settings back at their defaults, for each test of the settings.
#pragma once
#include "foundation/mem.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_set_root(tree.path());
        for (const char* d : {"/progdir", "/env", "/envarc"})
            mkdir((tree.path() + d).c_str(), 0700);
        mem_init();
        pr = prefs_defaults();
        prefs_window_fn = nullptr;
    }
    void TearDown() override
    {
        scache_clear();
        mem_cleanup();
        pr = prefs_defaults();
        path_set_root(testkit::program_root());
    }
    std::string host(const char* rel) const { return tree.path() + rel; }
    void put(const char* rel, const std::string& text) const { testkit::write_file(host(rel), text); }
    std::string get(const char* rel) const { return testkit::read_file(host(rel)); }
    int mode(const char* rel) const
    {
        struct stat st {};
        return stat(host(rel).c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }

    testkit::temp_tree tree;
};
