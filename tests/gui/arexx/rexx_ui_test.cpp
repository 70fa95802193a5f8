// The window's ARexx commands driven by real REXX scripts through the
// launcher: return codes 0, 5 and 10 with their results, how SEND and
// OPENCHAT find a chat, the texts a script sends in UTF-8 or Latin-1, the
// panel and composer commands, ASK answered later through its dialog, and
// SCREENSHOT's picture and the places it refuses to write.
#include "arexx_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/app/loop.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/shapes.h"
#include "gui/panes/rail.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"

using arexxtest::ArexxTest;
using arexxtest::cmd;

namespace {

using lines = std::vector<std::string>;

} // namespace

TEST_F(ArexxTest, StateQueriesAndUnknownWords)
{
    // Counted: chats with unread messages, not archived, not the status chat.
    chat("111@s.whatsapp.net", "Ala")->unread = 2;
    chat("222@s.whatsapp.net", "Bob");
    chat_rec* archived = chat("333@s.whatsapp.net", "Old");
    archived->unread = 4;
    archived->archived = 1;
    chat("status@broadcast", "Status")->unread = 9;
    chat("444@g.us", "Family")->unread = 1;

    std::string s = cmd("LANG", "'LANG'") + cmd("CUR", "'CURRENT'") + cmd("CURNAME", "'currentname'") +
                    cmd("UNREAD", "'UNREAD'") + cmd("UNKNOWN", "'FROBNICATE now'");
    EXPECT_EQ(script(s), (lines{"LANG 0 [en]", "CUR 0 []", "CURNAME 0 []", "UNREAD 0 [2]", "UNKNOWN 10 -"}));

    pr.lang = 0;
    show(chat_find("444@g.us"));
    EXPECT_EQ(script(cmd("LANG", "'LANG'") + cmd("CUR", "'CURRENT'") + cmd("CURNAME", "'CURRENTNAME'")),
              (lines{"LANG 0 [pl]", "CUR 0 [444@g.us]", "CURNAME 0 [Family]"}));
    pr.lang = 2;
    EXPECT_EQ(script(cmd("LANG", "'LANG'")), lines{"LANG 0 [de]"});
}

TEST_F(ArexxTest, SendAndOpenChatFindTheirChat)
{
    chat("48600100200@s.whatsapp.net", "Ala Kowalska");
    chat("48600300400@s.whatsapp.net", "Room 12345");
    chat("48600500600@s.whatsapp.net", "ala");

    std::string s;
    // A plus sign, 11 digits, blanks and dashes: the number's JID, chat or not.
    s += cmd("PHONE", "'SEND \"+48 501-234 5678\" hello there'");
    // Five digits are no number: a part of a chat's name.
    s += cmd("FIVE", "'SEND 12345 hi room'");
    // A whole name before a part of one, case aside, first in list order.
    s += cmd("NAME", "'SEND ALA hi'");
    s += cmd("PART", "'SEND kowal hi'");
    s += cmd("JID", "'SEND 999@s.whatsapp.net to a stranger'");
    s += cmd("NOBODY", "'SEND Zenon hi'");
    s += cmd("NOTEXT", "'SEND Ala'");
    s += cmd("EMPTY", "'SEND'");
    s += cmd("CURNONE", "'SEND CURRENT hi'");
    s += cmd("OPENJID", "'OPENCHAT 999@s.whatsapp.net'");
    s += cmd("OPENNONE", "'OPENCHAT Zenon'");
    s += cmd("OPEN", "'OPENCHAT kowalska'");
    EXPECT_EQ(script(s), (lines{"PHONE 0 [OK]", "FIVE 0 [OK]", "NAME 0 [OK]", "PART 0 [OK]", "JID 0 [OK]",
                                "NOBODY 10 -", "NOTEXT 10 -", "EMPTY 10 -", "CURNONE 10 -", "OPENJID 10 -",
                                "OPENNONE 10 -", "OPEN 0 [48600100200@s.whatsapp.net]"}));
    const std::vector<inputtest::cmd> want = {
        {"SEND", "485012345678@s.whatsapp.net", "hello there", ""},
        {"SEND", "48600300400@s.whatsapp.net", "hi room", ""},
        {"SEND", "48600500600@s.whatsapp.net", "hi", ""},
        {"SEND", "48600100200@s.whatsapp.net", "hi", ""},
        {"SEND", "999@s.whatsapp.net", "to a stranger", ""},
    };
    std::vector<inputtest::cmd> sends;
    for (const auto& c : take())
        if (!c.empty() && c[0] == "SEND") sends.push_back(c);
    EXPECT_EQ(sends, want);
    ASSERT_NE(conv.cur, nullptr);
    EXPECT_STREQ(conv.cur->jid, "48600100200@s.whatsapp.net");
    EXPECT_NE(log_text().find("ARexx SEND do 999@s.whatsapp.net"), std::string::npos);

    // CURRENT with a chat open sends there; with the link down rc 5 and
    // nothing sent.
    EXPECT_EQ(script(cmd("CUR", "'SEND current fine'")), lines{"CUR 0 [OK]"});
    link_on = 0;
    EXPECT_EQ(script(cmd("DOWN", "'SEND CURRENT hi'") + cmd("DOWNBAD", "'SEND Zenon hi'")),
              (lines{"DOWN 5 -", "DOWNBAD 10 -"}));
    const auto rest = take();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], (inputtest::cmd{"SEND", "48600100200@s.whatsapp.net", "fine", ""}));
}

TEST_F(ArexxTest, StatusAndInsertTakeUtf8OrLatin1)
{
    pr.charset = 0;   // ISO-8859-1 fonts
    // A lone 0xE9 is already the display charset's letter; its UTF-8 form is
    // converted to it.
    EXPECT_EQ(script(cmd("LATIN", "'STATUS caf'||'e9'x")), lines{"LATIN 0 -"});
    EXPECT_STREQ(status_bar.status_line, "caf\xe9");
    EXPECT_EQ(script(cmd("UTF8", "'STATUS \"na'||'c3a9'x||'ve\"'")), lines{"UTF8 0 -"});
    EXPECT_STREQ(status_bar.status_line, "na\xe9ve");

    EXPECT_EQ(script(cmd("NOCHAT", "'INSERT hello'")), lines{"NOCHAT 5 -"});
    EXPECT_EQ(editor.ed_msg.len, 0);

    show(chat("111@s.whatsapp.net", "Ala"));
    ed_set(&editor.ed_msg, "ab");
    editor.ed_msg.cursor = 1;
    editor.focus = nullptr;
    session.dirty = 0;
    EXPECT_EQ(script(cmd("INS", "'INSERT \"'||'c3bc'x||'ber \"'")), lines{"INS 0 -"});
    EXPECT_STREQ(editor.ed_msg.buf, "a\xfc" "ber b");
    EXPECT_EQ(editor.focus, &editor.ed_msg);
    EXPECT_TRUE(session.dirty & dirty_all);
}

TEST_F(ArexxTest, PanelsFilesLinksAndTheWindow)
{
    nplugs = 2;
    std::snprintf(plugs[0].name, sizeof plugs[0].name, "weather");
    std::snprintf(plugs[1].name, sizeof plugs[1].name, "News");
    plugs[1].enabled = 0;
    plug_view = -1;
    pp_scroll = 40;
    session.dirty = 0;
    EXPECT_EQ(script(cmd("OPEN", "'OPENPANEL news'") + cmd("NONE", "'OPENPANEL sport'")),
              (lines{"OPEN 0 -", "NONE 10 -"}));
    EXPECT_EQ(plug_view, 1);
    EXPECT_EQ(pp_scroll, 0);
    EXPECT_EQ(session.dirty & (dirty_list | dirty_rail), dirty_list | dirty_rail);

    // A plug-in's panel changing marks the rail, and the list only for the
    // open panel.
    session.dirty = 0;
    EXPECT_EQ(plug_changed(0), uint32_t(dirty_rail));
    EXPECT_EQ(plug_changed(1), uint32_t(dirty_rail | dirty_list));
    nplugs = 0;

    // SENDFILE needs an open chat, the link and a path.
    std::string s = cmd("NOCHAT", "'SENDFILE RAM:pic.jpg'");
    EXPECT_EQ(script(s), lines{"NOCHAT 5 -"});
    show(chat("111@s.whatsapp.net", "Ala"));
    s = cmd("DOC", "'SENDFILE \"RAM:my file.pdf\"'") + cmd("PHOTO", "'SENDFILE RAM:pic.jpg photo'") +
        cmd("NOPATH", "'SENDFILE'");
    EXPECT_EQ(script(s), (lines{"DOC 0 [OK]", "PHOTO 0 [OK]", "NOPATH 5 -"}));

    session.dirty = 0;
    EXPECT_EQ(script(cmd("URL", "'OPENURL'") + cmd("SHOW", "'SHOW'")), (lines{"URL 0 -", "SHOW 0 -"}));
    EXPECT_TRUE(session.dirty & dirty_all);
    // SHOW asks the loop to restore an iconified window.
    iconified = 1;
    session.restore_req = 0;
    EXPECT_EQ(script(cmd("SHOW", "'SHOW'")), lines{"SHOW 0 -"});
    EXPECT_EQ(session.restore_req, 1);
    iconified = 0;
    session.restore_req = 0;
}

TEST_F(ArexxTest, AskIsAnsweredWhenItsDialogEnds)
{
    // OK in the dialog answers with the text (UTF-8 for the script).
    std::string out = start(cmd("ASK", "'ASK \"Plug-in|Your city|K'||'c3b6'x||'ln\"'"));
    ASSERT_TRUE(serve_until([] { return dialogs.dlg == dlg_id_input; }));
    EXPECT_STREQ(ask_title, "Plug-in");
    EXPECT_STREQ(ask_label, "Your city");
    EXPECT_STREQ(editor.ed_dlg[5].buf, "K\xf6ln");
    EXPECT_EQ(editor.focus, &editor.ed_dlg[5]);
    // A second question and anything else while the dialog is open: rc 5.
    EXPECT_EQ(script(cmd("AGAIN", "'ASK x'")), lines{"AGAIN 5 -"});
    ed_set(&editor.ed_dlg[5], "Bonn");
    dlg_submit();
    EXPECT_EQ(finish(out), lines{"ASK 0 [Bonn]"});

    // A title with a single '|': empty label and default; cancelled: rc 5.
    out = start(cmd("ASK", "'ASK Title|'"));
    ASSERT_TRUE(serve_until([] { return dialogs.dlg == dlg_id_input; }));
    EXPECT_STREQ(ask_title, "Title");
    EXPECT_STREQ(ask_label, "");
    EXPECT_EQ(editor.ed_dlg[5].len, 0);
    dlg_cancel();
    link_on = 0;
    loop_pass();
    link_on = 1;   // the loop answers a question whose dialog has gone
    EXPECT_EQ(finish(out), lines{"ASK 5 -"});

    // No argument: the title "ARexx". Another dialog open: rc 5 at once.
    out = start(cmd("ASK", "'ASK'"));
    ASSERT_TRUE(serve_until([] { return dialogs.dlg == dlg_id_input; }));
    EXPECT_STREQ(ask_title, "ARexx");
    ask_done("");
    dialogs.dlg = 0;
    EXPECT_EQ(finish(out), lines{"ASK 0 []"});
    dialogs.dlg = dlg_id_about;
    EXPECT_EQ(script(cmd("BUSY", "'ASK a|b|c'")), lines{"BUSY 5 -"});
    dialogs.dlg = 0;
}

class ScreenshotTest : public ArexxTest {
protected:
    // The window on a fresh screen of that size and depth.
    void reopen(int width, int height, int depth = 24)
    {
        close_window();
        screen(width, height, depth);
        open(800, 600);
        draw_all();
        // A patch in the accent colour, for finding the window in the picture.
        dlg_to_window();
        box(6, 200, 200, 300, 300);
    }
    // The colour libjpeg reads at (x, y) of the JPEG, as 0xRRGGBB.
    uint32_t jpeg_pixel(const std::string& file, int x, int y) const
    {
        const std::string ppm = testkit::run("djpeg -pnm '" + file + "' 2>/dev/null");
        int w = 0, h = 0, maxval = 0, used = 0;
        if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3 || x >= w || y >= h) return 0;
        const size_t at = size_t(used) + 1 + (size_t(y) * size_t(w) + size_t(x)) * 3;
        if (at + 3 > ppm.size()) return 0;
        return uint32_t(uint8_t(ppm[at])) << 16 | uint32_t(uint8_t(ppm[at + 1])) << 8 | uint8_t(ppm[at + 2]);
    }
    // Colours equal within what JPEG coding changes.
    static bool near(uint32_t a, uint32_t b)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
        return true;
    }
    // The window's colour in the middle of the patch, and where that
    // point lies on the screen (scaled by the screen's width to at most 1280).
    void probe(int* x, int* y, uint32_t* colour, int screen_width) const
    {
        const int wx = 250, wy = 250;
        *colour = at(wx, wy);
        *x = (canvas.win->LeftEdge + wx) * std::min(screen_width, 1280) / screen_width;
        *y = (canvas.win->TopEdge + wy) * std::min(screen_width, 1280) / screen_width;
    }
    // The JPEG's size as libjpeg reads it: "W H", or "" when it is no JPEG.
    std::string jpeg_size(const std::string& file) const
    {
        int status = 0;
        const std::string info =
            testkit::run("djpeg -pnm '" + file + "' 2>/dev/null | head -c 20 | sed -n 2p", &status);
        return info.empty() ? "" : info.substr(0, info.find('\n'));
    }
};

TEST_F(ScreenshotTest, WideScreensAreScaledTo1280)
{
    const std::string pics = tree->path() + "/pics";
    mkdir(pics.c_str(), 0700);
    reopen(1920, 1080);
    EXPECT_EQ(script(cmd("WIDE", "'SCREENSHOT \"" + pics + "/wide.jpg\"'")), lines{"WIDE 0 [OK]"});
    EXPECT_EQ(jpeg_size(pics + "/wide.jpg"), "1280 720");
    int x = 0, y = 0;
    uint32_t colour = 0;
    probe(&x, &y, &colour, 1920);
    ASSERT_NE(colour, at(20, 20)) << "the patch stands out";
    EXPECT_TRUE(near(jpeg_pixel(pics + "/wide.jpg", x, y), colour)) << std::hex << jpeg_pixel(pics + "/wide.jpg", x, y) << " " << colour;
    EXPECT_NE(log_text().find("zrzut ekranu 1920x1080 -> " + pics + "/wide.jpg: ok"), std::string::npos);

    reopen(1280, 1024);
    EXPECT_EQ(script(cmd("SAME", "'SCREENSHOT " + pics + "/same.jpg'")), lines{"SAME 0 [OK]"});
    EXPECT_EQ(jpeg_size(pics + "/same.jpg"), "1280 1024");

    // A palette screen is read through its colour map: the window's
    // background comes out in its own colour.
    reopen(640, 480, 8);
    EXPECT_EQ(script(cmd("PAL", "'SCREENSHOT " + pics + "/pal.jpg'")), lines{"PAL 0 [OK]"});
    EXPECT_EQ(jpeg_size(pics + "/pal.jpg"), "640 480");
    probe(&x, &y, &colour, 640);
    EXPECT_TRUE(near(jpeg_pixel(pics + "/pal.jpg", x, y), colour)) << std::hex << jpeg_pixel(pics + "/pal.jpg", x, y) << " " << colour;
}

TEST_F(ScreenshotTest, RefusesNamesThatLeadElsewhere)
{
    const std::string pics = tree->path() + "/pics";
    const std::string outside = tree->path() + "/outside";
    mkdir(pics.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    ASSERT_EQ(symlink((outside + "/stolen.jpg").c_str(), (pics + "/link.jpg").c_str()), 0);
    testkit::write_file(outside + "/keep.txt", "keep");
    std::string s;
    s += cmd("EMPTY", "'SCREENSHOT'");
    s += cmd("DOTDOT", "'SCREENSHOT " + pics + "/../outside/up.jpg'");
    s += cmd("LINK", "'SCREENSHOT " + pics + "/link.jpg'");
    s += cmd("NODIR", "'SCREENSHOT " + pics + "/missing/x.jpg'");
    // A link planted as a folder on the way, a file already there (such as
    // the stored password) and a device are never written or replaced.
    ASSERT_EQ(symlink(outside.c_str(), (pics + "/into").c_str()), 0);
    testkit::write_file(pics + "/Zeltrani.key", "secret");
    s += cmd("THROUGH", "'SCREENSHOT " + pics + "/into/through.jpg'");
    s += cmd("EXISTS", "'SCREENSHOT " + pics + "/Zeltrani.key'");
    s += cmd("DEVICE", "'SCREENSHOT /dev/null'");
    EXPECT_EQ(script(s), (lines{"EMPTY 10 -", "DOTDOT 10 -", "LINK 10 -", "NODIR 10 -", "THROUGH 10 -", "EXISTS 10 -",
                                "DEVICE 10 -"}));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(outside + "/up.jpg", ec));
    EXPECT_FALSE(std::filesystem::exists(outside + "/stolen.jpg", ec));
    EXPECT_FALSE(std::filesystem::exists(outside + "/through.jpg", ec));
    EXPECT_EQ(testkit::read_file(pics + "/Zeltrani.key"), "secret");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null", ec));
    EXPECT_TRUE(std::filesystem::is_symlink(pics + "/link.jpg", ec));
    EXPECT_NE(log_text().find("missing/x.jpg: BLAD"), std::string::npos);
}
