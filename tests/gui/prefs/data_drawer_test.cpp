/*
 * Checks which folder data_drawer picks for the program's data, and that it is made with mode
 * 0700. The program folder comes first, then XDG_DATA_HOME, then .local/share under HOME, and an
 * empty string when none is left. The environment is changed through env_scope, so each change
 * ends with its block.
 */
#include "prefs_fixture.h"

#include "gui/prefs/data_drawer.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class env_scope {
public:
    // The old value is copied into a string because setenv may invalidate what getenv returned. An
    // empty optional means the variable was unset, which differs from set but empty. Only the
    // pointer to the name is kept, so the name must outlive the object.
    env_scope(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_scope()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would put the old value back a second time, at the wrong moment.
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST_F(PrefsTest, TheDataDrawerStaysInAWritableProgramFolder)
{
    EXPECT_EQ(data_drawer(), "PROGDIR:Zeltrani-Data");
    EXPECT_EQ(mode("/progdir/Zeltrani-Data"), 0700);
    // mode gives -1 for a path that does not exist: the file used to try out writing must not stay
    // behind.
    EXPECT_EQ(mode("/progdir/Zeltrani-Data/.zeltrani-probe"), -1);
}

TEST_F(PrefsTest, AMissingProgramFolderIsMadeRatherThanUsingTheUsersDataFolder)
{
    rmdir(host("/progdir").c_str());
    // A usable fallback is offered on purpose, so the check for -1 below shows that it was passed
    // over.
    env_scope xdg("XDG_DATA_HOME", host("/xdg/data").c_str());
    EXPECT_EQ(data_drawer(), "PROGDIR:Zeltrani-Data");
    EXPECT_EQ(mode("/progdir/Zeltrani-Data"), 0700);
    EXPECT_EQ(mode("/xdg/data/zeltrani"), -1);
}

TEST_F(PrefsTest, AnInstalledCopyKeepsItsDataInTheUsersDataFolder)
{
    // A program folder that cannot take the drawer (here: it is a file).
    rmdir(host("/progdir").c_str());
    put("/progdir", "");
    {
        env_scope xdg("XDG_DATA_HOME", host("/xdg/data").c_str());
        EXPECT_EQ(data_drawer(), host("/xdg/data/zeltrani"));
        EXPECT_EQ(mode("/xdg/data/zeltrani"), 0700);
    }
    // Unset, empty and relative values all count as no XDG_DATA_HOME, and HOME decides.
    for (const char* xdg_value : {(const char*)nullptr, "", "relative/path"}) {
        env_scope xdg("XDG_DATA_HOME", xdg_value);
        env_scope home("HOME", host("/home").c_str());
        EXPECT_EQ(data_drawer(), host("/home/.local/share/zeltrani"));
    }
    env_scope xdg("XDG_DATA_HOME", nullptr);
    env_scope home("HOME", nullptr);
    EXPECT_EQ(data_drawer(), "");
}
