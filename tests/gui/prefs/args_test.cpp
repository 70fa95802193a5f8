/*
 * Passes lists of words to prefs_args as a command line and checks the global pr afterwards. The
 * first test covers lines that fit the template, the second lines that do not. A line is taken as
 * a whole: it returns 1 and sets its items, or returns 0 and leaves the checked settings as they
 * were.
 */
#include "prefs_fixture.h"

#include "gui/prefs/args.h"

#include <string>
#include <vector>

namespace {

// Puts a program name in front, where argv[0] belongs. The list is taken by value, so the
// insertion does not show in the caller's row, which is read again for the failure text.
int32_t run_args(std::vector<const char*> words)
{
    words.insert(words.begin(), "zeltrani");
    return prefs_args(int(words.size()), words.data());
}

} // namespace

TEST_F(PrefsTest, TheCommandLineOverridesItsSettings)
{
    const std::string long_font(60, 'f');
    struct row {
        std::vector<const char*> args;
        const char* host;
        int32_t port;
        const char* password;
        const char* pubscreen;
        const char* font;
        int32_t fontsize, lang, dark;
    };
    // Keywords match in either case and take their value after a blank or after "=". A word
    // without a keyword is the host, even behind other items, as "h3" shows. The 60 letters of the
    // long font are cut to the field's 39.
    const row rows[] = {
        {{}, "", 6464, "", "", "helvetica.font", 13, 0, 0},
        {{"myhost"}, "myhost", 6464, "", "", "helvetica.font", 13, 0, 0},
        {{"HOST", "h2", "PORT", "99"}, "h2", 99, "", "", "helvetica.font", 13, 0, 0},
        {{"port=5", "size", "-8", "h3"}, "h3", 5, "", "", "helvetica.font", -8, 0, 0},
        {{"PASSWORD", "pw", "PUBSCREEN=Work", "FONT", "xen.font", "SIZE=9"}, "", 6464, "pw", "Work", "xen.font", 9, 0, 0},
        {{"english", "DARK", "RESTART"}, "", 6464, "", "", "helvetica.font", 13, 1, 1},
        {{"FONT", long_font.c_str()}, "", 6464, "", "", "fffffffffffffffffffffffffffffffffffffff", 13, 0, 0},
        {{"Pubscreen", ""}, "", 6464, "", "", "helvetica.font", 13, 0, 0},
    };
    for (const auto& r : rows) {
        pr = prefs_defaults();
        // The default language is 1, the same value that "english" sets; starting from 0 makes the
        // keyword's effect visible.
        pr.lang = 0;
        EXPECT_EQ(run_args(r.args), 1);
        std::string what;
        for (auto* a : r.args)
            what += std::string(a) + " ";
        EXPECT_STREQ(pr.host, r.host) << what;
        EXPECT_EQ(pr.port, r.port) << what;
        EXPECT_STREQ(pr.password, r.password) << what;
        EXPECT_STREQ(pr.pubscreen, r.pubscreen) << what;
        EXPECT_STREQ(pr.font, r.font) << what;
        EXPECT_EQ(pr.fontsize, r.fontsize) << what;
        EXPECT_EQ(pr.lang, r.lang) << what;
        EXPECT_EQ(pr.dark, r.dark) << what;
    }
}

TEST_F(PrefsTest, ArgumentsThatDoNotFitTheTemplateChangeNothing)
{
    const std::vector<std::vector<const char*>> bad = {
        {"PORT", "abc"},        // not a number
        {"SIZE=12pt"},          // not a number
        {"PORT", "99999999999"}, // beyond the number's range
        {"a", "b"},             // only HOST takes a value without its keyword
        {"PORT"},               // a keyword without its value
        {"HOST", "a", "HOST", "b"}, // the same item twice
        {"a", "FONT", "x", "b"},      // a second word without a keyword
    };
    for (const auto& args : bad) {
        pr = prefs_defaults();
        // The default host is empty, so a mark is set to show that even a valid first item, as in
        // HOST a HOST b, is not applied.
        prefs_set_text(pr.host, sizeof pr.host, "kept");
        EXPECT_EQ(run_args(args), 0) << args[0];
        EXPECT_STREQ(pr.host, "kept") << args[0];
        EXPECT_EQ(pr.port, 6464) << args[0];
        EXPECT_STREQ(pr.font, "helvetica.font") << args[0];
    }
}
