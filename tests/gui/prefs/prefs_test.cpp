/*
 * Saves and loads the global settings record in a temporary tree and checks both the text of the
 * files and the fields read back. prefs_save writes to ENV: and ENVARC:, while prefs_load reads a
 * single file, the first one it finds. Where a test saves and then loads, it resets pr in between,
 * so a value left in memory cannot pass for one that was read. Passwords are compared apart from
 * the other lines, because every save seals them differently.
 */
#include "prefs_fixture.h"

#include "gui/prefs/password.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

// The file the defaults make, as the program writes it.
const std::string default_file = "HOST=\nPORT=6464\nPASSWORD=\n"
                                 "CHARSET=0\nLANG=1\nDARK=0\nSOUND=1\nUPDATES=1\n"
                                 "DOWNLOADS=PROGDIR:Downloads\nFONT=helvetica.font\nFONTSIZE=13\n"
                                 "WINDOW=-1,-1,0,0\nPUBSCREEN=\n"
                                 "TEXTEMOJI=0\nVIDEOQ=0\nVIDEOSND=0\nICONIFY=0\nTRUETYPE=0\n"
                                 "TTFILE=\nTTSIZE=0\nLISTW=0\n"
                                 "BROWSER=\nMIRROR=0\nAUDIO=0\n"
                                 "EXTVIDEO=\nEXTAUDIO=\n"
                                 "POPUP=0\nMIC=0\nCALLS=0\nTONE=0\nMICUNIT=0\n"
                                 "PLUGINS=0\nPLUGOFF=\n";

// Copies the file line by line without its PASSWORD line, so that two saves of the same settings
// can be compared as text.
std::string without_password(const std::string& file)
{
    std::string out;
    size_t at = 0;
    while (at < file.size()) {
        size_t lf = file.find('\n', at);
        // The line feed is taken along with its line. A last line without one runs to the end of
        // the file, and the loop then stops.
        std::string line = file.substr(at, lf == std::string::npos ? std::string::npos : lf - at + 1);
        if (line.rfind("PASSWORD=", 0) != 0)
            out += line;
        at = lf == std::string::npos ? file.size() : lf + 1;
    }
    return out;
}

} // namespace

TEST_F(PrefsTest, DefaultsAreWrittenInTheFileFormatToBothPlacesAndPrivately)
{
    prefs_save();
    EXPECT_EQ(get("/env/Zeltrani.prefs"), default_file);
    EXPECT_EQ(get("/envarc/Zeltrani.prefs"), default_file);
    EXPECT_EQ(mode("/env/Zeltrani.prefs"), 0600);
    EXPECT_EQ(mode("/envarc/Zeltrani.prefs"), 0600);
}

TEST_F(PrefsTest, AnExistingReadableFileBecomesPrivateOnSave)
{
    put("/env/Zeltrani.prefs", "HOST=x\n");
    // The file exists with wider rights beforehand; the mode given when a file is created would
    // not change those, so the save has to set them itself.
    chmod(host("/env/Zeltrani.prefs").c_str(), 0644);
    prefs_save();
    EXPECT_EQ(mode("/env/Zeltrani.prefs"), 0600);
}

TEST_F(PrefsTest, EverySettingSurvivesASaveAndALoad)
{
    // Almost every value differs from its default, so a setting that is lost on the way shows up
    // in the second file.
    prefs_set_text(pr.host, sizeof pr.host, "WhatsApp");
    pr.port = 7000;
    prefs_set_text(pr.password, sizeof pr.password, "s3cret pass=word");
    pr.charset = 2, pr.lang = 2, pr.dark = 4, pr.sound = 3, pr.updates = 0;
    prefs_set_text(pr.downloads, sizeof pr.downloads, "Work:Incoming");
    prefs_set_text(pr.font, sizeof pr.font, "xen.font");
    pr.fontsize = 11;
    pr.window[0] = 10, pr.window[1] = -20, pr.window[2] = 800, pr.window[3] = 600;
    prefs_set_text(pr.pubscreen, sizeof pr.pubscreen, "MYSCREEN");
    pr.textemoji = 1, pr.videoq = 1, pr.videosnd = 2, pr.iconify = 2, pr.truetype = 2;
    prefs_set_text(pr.ttfile, sizeof pr.ttfile, "FONTS:_TrueType/Some.ttf");
    pr.ttsize = 17, pr.listw = 333;
    prefs_set_text(pr.browser, sizeof pr.browser, "Work:Browser/Browser");
    pr.mirror = 1, pr.audio = 2;
    prefs_set_text(pr.extvideo, sizeof pr.extvideo, "C:MPlayer");
    prefs_set_text(pr.extaudio, sizeof pr.extaudio, "C:Play16");
    pr.popup = 1, pr.mic = 1, pr.calls = 1, pr.tone = 5, pr.micunit = 3, pr.plugins = 1;
    prefs_set_text(pr.plugoff, sizeof pr.plugoff, "weather,clock");
    // A copy of the whole record; its text fields are compared after pr itself has been reset.
    const prefs_rec saved = pr;
    prefs_save();
    const std::string first = get("/env/Zeltrani.prefs");

    pr = prefs_defaults();
    ASSERT_EQ(prefs_load(), 1);
    EXPECT_STREQ(pr.password, saved.password);
    prefs_save();
    // Comparing the text of two saves covers the settings without naming each one here. The few
    // direct checks below guard against a value that is dropped in the same way both times.
    EXPECT_EQ(without_password(get("/env/Zeltrani.prefs")), without_password(first));
    EXPECT_EQ(pr.calls, 1);
    EXPECT_EQ(pr.window[1], -20);
    EXPECT_STREQ(pr.plugoff, "weather,clock");
}

TEST_F(PrefsTest, ValuesAreBroughtIntoRangeAsTheyAreRead)
{
    struct row {
        const char* line;
        std::function<int32_t()> field;
        int32_t want;
    };
    // Two rules are at work. Some keys replace a value outside their range by a fixed one, which
    // need not be the default: DARK=9 gives 1, though the default is 0. Others wrap around:
    // CHARSET=6 leaves 2 out of four values, VIDEOQ=4 leaves 1 out of three, and VIDEOSND=-1
    // becomes 2, not -1. Numbers are read up to the first character that does not fit, so "250px"
    // is 250 and "abc" is 0.
    const row rows[] = {
        {"LANG=7", [] { return pr.lang; }, 1},
        {"LANG=2", [] { return pr.lang; }, 2},
        {"LANG=-1", [] { return pr.lang; }, 1},
        {"DARK=9", [] { return pr.dark; }, 1},
        {"DARK=4", [] { return pr.dark; }, 4},
        {"SOUND=4", [] { return pr.sound; }, 1},
        {"CALLS=5", [] { return pr.calls; }, 2},
        {"CALLS=0", [] { return pr.calls; }, 0},
        {"TONE=20", [] { return pr.tone; }, 0},
        {"TONE=15", [] { return pr.tone; }, 15},
        {"TTSIZE=41", [] { return pr.ttsize; }, 0},
        {"TTSIZE=40", [] { return pr.ttsize; }, 40},
        {"MICUNIT=4", [] { return pr.micunit; }, 0},
        {"CHARSET=6", [] { return pr.charset; }, 2},
        {"CHARSET=-1", [] { return pr.charset; }, 3},
        {"UPDATES=0", [] { return pr.updates; }, 0},
        {"POPUP=-7", [] { return pr.popup; }, 1},
        {"MIRROR=abc", [] { return pr.mirror; }, 0},
        {"VIDEOQ=4", [] { return pr.videoq; }, 1},
        {"VIDEOSND=-1", [] { return pr.videosnd; }, 2},
        {"ICONIFY=-3", [] { return pr.iconify; }, 0},
        {"AUDIO=-2147483648", [] { return pr.audio; }, 1},
        {"TRUETYPE=99999999999", [] { return pr.truetype; }, 1},
        {"LISTW=-5", [] { return pr.listw; }, 0},
        {"LISTW=250px", [] { return pr.listw; }, 250},
        {"PORT= +42", [] { return pr.port; }, 42},
        {"FONTSIZE=-3", [] { return pr.fontsize; }, -3},
    };
    for (const auto& r : rows) {
        pr = prefs_defaults();
        put("/env/Zeltrani.prefs", std::string("HOST=h\n") + r.line + "\n");
        EXPECT_EQ(prefs_load(), 1) << r.line;
        EXPECT_EQ(r.field(), r.want) << r.line;
        // Checked on every row, as a plain remainder in C++ would be negative for a negative
        // value.
        EXPECT_GE(pr.videoq, 0);
    }
}

TEST_F(PrefsTest, LinesAreReadAsWritten)
{
    // Old key, later lines winning, blanks around "=", a carriage return
    // kept in the value, a line without "=", a partial WINDOW.
    put("/env/Zeltrani.prefs", "CALLSOFF=1\nFONT=a.font\nHOST = x\nFONT=b.font\r\nnothing here\n"
                               "WINDOW=10,20\nPUBSCREEN=Work=Bench\n");
    EXPECT_EQ(prefs_load(), 0); // no HOST line: "HOST " is another key
    EXPECT_EQ(pr.calls, 1);
    EXPECT_STREQ(pr.font, "b.font\r");
    EXPECT_EQ(pr.window[0], 10);
    // WINDOW=10,20 sets the first two numbers; the missing ones keep what pr held before, here 0.
    EXPECT_EQ(pr.window[1], 20);
    EXPECT_EQ(pr.window[2], 0);
    // Only the first "=" divides key and value; later ones belong to the value.
    EXPECT_STREQ(pr.pubscreen, "Work=Bench");
    // Without their lines these two become 2 and 1 on loading, although saving untouched defaults
    // writes 0 for both.
    EXPECT_EQ(pr.videoq, 2);
    EXPECT_EQ(pr.videosnd, 1);

    pr = prefs_defaults();
    // CALLS and the old CALLSOFF set the same field, and the later line wins, whichever it is.
    // CALLSOFF=1 means calls = 1; CALLSOFF=0 ends at 2, the value also found when no file exists.
    put("/env/Zeltrani.prefs", "HOST=h\nCALLSOFF=1\nCALLS=0\n");
    prefs_load();
    EXPECT_EQ(pr.calls, 0);
    pr = prefs_defaults();
    put("/env/Zeltrani.prefs", "HOST=h\nCALLS=2\nCALLSOFF=1\n");
    prefs_load();
    EXPECT_EQ(pr.calls, 1);
    pr = prefs_defaults();
    put("/env/Zeltrani.prefs", "HOST=h\nCALLSOFF=0\n");
    prefs_load();
    EXPECT_EQ(pr.calls, 2);
}

TEST_F(PrefsTest, TextsAreCutToTheirFields)
{
    // Both texts are longer than their fields; one byte of each field stays for the end mark.
    put("/env/Zeltrani.prefs", "HOST=" + std::string(300, 'h') + "\nFONT=" + std::string(50, 'f') + "\n");
    EXPECT_EQ(prefs_load(), 1);
    EXPECT_EQ(std::strlen(pr.host), sizeof pr.host - 1);
    EXPECT_EQ(std::strlen(pr.font), sizeof pr.font - 1);
}

TEST_F(PrefsTest, TheFirstFileFoundIsRead)
{
    EXPECT_EQ(prefs_load(), 0);
    EXPECT_EQ(pr.calls, 2); // applies without a file too
    // The files are added from the last place searched to the first, so each new one must take
    // over from the one before.
    put("/progdir/Zeltrani.prefs", "HOST=progdir\n");
    EXPECT_EQ(prefs_load(), 1);
    EXPECT_STREQ(pr.host, "progdir");
    put("/envarc/Zeltrani.prefs", "HOST=envarc\n");
    prefs_load();
    EXPECT_STREQ(pr.host, "envarc");
    put("/env/Zeltrani.prefs", "LANG=0\n");
    pr = prefs_defaults();
    // Files are not merged: the HOST lines in ENVARC: and PROGDIR: do not fill in for the one
    // missing here.
    EXPECT_EQ(prefs_load(), 0); // ENV: wins, and holds no HOST
    EXPECT_EQ(pr.lang, 0);
    // An empty file still counts as found, so the search does not go on to the others.
    put("/env/Zeltrani.prefs", "");
    EXPECT_EQ(prefs_load(), 0);
}

TEST_F(PrefsTest, OnlyTheFirst2047BytesCount)
{
    // The first two lines take 7 + 8 + 2030 + 1 = 2046 bytes. Of "LANG=0" only the "L" falls
    // within the limit, so the setting is not recognised.
    std::string text = "HOST=h\nPLUGOFF=" + std::string(2030, 'p') + "\nLANG=0\n";
    put("/env/Zeltrani.prefs", text);
    prefs_load();
    EXPECT_EQ(pr.lang, 1); // the LANG line lies past the limit

    // A save cuts at the same limit.
    for (auto* f : {&pr.port, &pr.fontsize, &pr.window[0], &pr.window[1], &pr.window[2], &pr.window[3], &pr.listw,
                    &pr.ttsize, &pr.tone, &pr.micunit, &pr.charset, &pr.lang, &pr.dark, &pr.sound, &pr.updates,
                    &pr.textemoji, &pr.videoq, &pr.videosnd, &pr.iconify, &pr.truetype, &pr.mirror, &pr.audio})
        *f = -2147483647 - 1;
    // Each pair holds a pointer into pr and the size of that field, so prefs_set_text fills the
    // setting itself and leaves room for the end mark. These texts come to 1486 characters before
    // the keys, the numbers and the growth of the sealed password, which together go past the
    // limit.
    for (auto [field, size] : {std::pair{pr.downloads, 200}, {pr.ttfile, 200}, {pr.browser, 200}, {pr.extvideo, 200},
                               {pr.extaudio, 200}, {pr.plugoff, 200}, {pr.host, 128}, {pr.password, 64},
                               {pr.pubscreen, 64}, {pr.font, 40}})
        prefs_set_text(field, size, std::string(size_t(size - 1), 'x').c_str());
    prefs_save();
    std::string saved = get("/env/Zeltrani.prefs");
    EXPECT_EQ(saved.size(), 2047u);
    // The cut falls at the end of the text, so the lines written first, such as HOST, are kept.
    EXPECT_EQ(saved.rfind("HOST=xxx", 0), 0u);
}

TEST_F(PrefsTest, ALineFeedInATextEndsItsValueInsteadOfAddingALine)
{
    prefs_set_text(pr.host, sizeof pr.host, "h");
    // Written unchanged, the part after the line feed would be read as a setting of its own and
    // turn the language to 0.
    prefs_set_text(pr.downloads, sizeof pr.downloads, "RAM:x\nLANG=0");
    prefs_save();
    pr = prefs_defaults();
    prefs_load();
    EXPECT_STREQ(pr.downloads, "RAM:x");
    EXPECT_EQ(pr.lang, 1);
}

TEST_F(PrefsTest, TheOpenWindowsPlaceIsSaved)
{
    // When this function returns 1, its four numbers go into pr.window and the file. The fixture
    // sets the pointer to null before each test, so it does not carry over.
    prefs_window_fn = [](int32_t out[4]) {
        out[0] = 5, out[1] = 6, out[2] = 700, out[3] = 500;
        return 1;
    };
    prefs_save();
    EXPECT_NE(get("/envarc/Zeltrani.prefs").find("\nWINDOW=5,6,700,500\n"), std::string::npos);
    EXPECT_EQ(pr.window[2], 700);
    // Returning 0 means there is no place to report: the numbers in pr.window are written, here
    // the 1 set below and the three kept from the save above.
    prefs_window_fn = [](int32_t*) { return 0; };
    pr.window[0] = 1;
    prefs_save();
    EXPECT_NE(get("/env/Zeltrani.prefs").find("\nWINDOW=1,6,700,500\n"), std::string::npos);
}

TEST_F(PrefsTest, ACopyThatCannotBeWrittenLeavesTheOther)
{
    rmdir(host("/env").c_str());
    // A plain file under the drawer's name makes writing to ENV: fail, while ENVARC: stays usable.
    put("/env", "a file where the drawer should be");
    prefs_set_text(pr.host, sizeof pr.host, "WhatsApp");
    prefs_save();
    EXPECT_NE(get("/envarc/Zeltrani.prefs").find("HOST=WhatsApp\n"), std::string::npos);
}

TEST_F(PrefsTest, MissingDrawersOfTheSavePlacesAreMade)
{
    // Both drawers are still empty here, which rmdir requires; the save has to make them again
    // before it can write.
    rmdir(host("/env").c_str());
    rmdir(host("/envarc").c_str());
    prefs_save();
    EXPECT_EQ(get("/env/Zeltrani.prefs"), default_file);
    EXPECT_EQ(get("/envarc/Zeltrani.prefs"), default_file);
}
