// The program's own file and font requesters on the headless display,
// driven by scripted input: what they list and in which order, what a
// choice answers, cancelling, the sleeping program's window, and the file
// requester as the fallback of AslRequest.
#include "platform/asl/asl.h"
#include "platform/asl/requester_window.h"
#include "platform/fonts/diskfont.h"
#include "platform/intuition/intuition.h"
#include "platform/paths.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>

namespace {

constexpr UWORD key_esc = 27, key_enter = 13, key_tab = 9, key_backspace = 8;

std::deque<std::function<void(Window*)>> script;

void run_script(Window* w)
{
    if (script.empty()) return;
    auto step = std::move(script.front());
    script.pop_front();
    step(w);
}

void raw(UWORD code, int times = 1)
{
    for (int i = 0; i < times; ++i)
        script.push_back([code](Window* w) { window_post(w, IDCMP_RAWKEY, code, 0, 0, 0); });
}
void chr(UWORD code)
{
    script.push_back([code](Window* w) { window_post(w, IDCMP_VANILLAKEY, code, 0, 0, 0); });
}
void type(const std::string& s)
{
    for (unsigned char c : s) chr(c);
}
// Two clicks in a row on line `row` of the first list.
void double_click_row(int row)
{
    script.push_back([row](Window* w) {
        const int lh = w->RPort->Font->tf_YSize + 4;
        const WORD y = static_cast<WORD>(8 + lh + 4 + 2 + row * lh + lh / 2);
        window_post(w, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 40, y);
        window_post(w, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 40, y);
    });
}

class OwnRequesters : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless_screen_options o;
        o.width = 1024;
        o.height = 768;
        display_use_headless(o);
        path_set_root(tree.path());
        docs = tree.path() + "/docs";
        for (const char* d : {"/docs", "/docs/sub", "/docs/Zdir", "/progdir", "/progdir/Fonts"})
            ::mkdir((tree.path() + d).c_str(), 0700);
        for (const char* f : {"/docs/b.txt", "/docs/A.txt", "/docs/.hidden", "/docs/sub/inner.txt"})
            testkit::write_file(tree.path() + f, "x");
        script.clear();
        asl_detail::set_driver(run_script);
    }
    void TearDown() override
    {
        asl_detail::set_driver(nullptr);
        script.clear();
        path_set_root("");
    }
    // The own file requester's answer, "" when cancelled.
    std::string ask_file(bool save = false, bool drawers_only = false, const std::string& file = "")
    {
        asl_question q;
        q.title = "Send file";
        q.drawer = docs;
        q.file = file;
        q.save = save;
        q.drawers_only = drawers_only;
        std::string path;
        const bool ok = asl_own_file_request(q, path);
        EXPECT_TRUE(script.empty()) << "input left unread";
        return ok ? path : std::string();
    }

    testkit::temp_tree tree;
    std::string docs;
};

TEST_F(OwnRequesters, FileRequesterListsDrawersFirstAndAnswersAPath)
{
    // The parent, the drawers, then the files, each by name without regard
    // to case; hidden entries are not offered. Down moves the choice, and
    // Enter answers a chosen file.
    struct {
        std::function<void()> input;
        std::string answer;
        bool save = false;
    } cases[] = {
        {[] { raw(asl_detail::key_down, 4), chr(key_enter); }, "/docs/A.txt"},
        {[] { raw(asl_detail::key_down, 9), chr(key_enter); }, "/docs/b.txt"},   // stops at the last
        {[] { raw(asl_detail::key_end), raw(asl_detail::key_up), chr(key_enter); }, "/docs/A.txt"},
        // Enter on a chosen drawer goes into it.
        {[] { raw(asl_detail::key_down, 2), chr(key_enter), raw(asl_detail::key_down, 2), chr(key_enter); },
         "/docs/sub/inner.txt"},
        // A name typed into the field; Backspace takes back a character.
        {[] { type("new.txtx"), chr(key_backspace), chr(key_enter); }, "/docs/new.txt", true},
        // Saving over a file that is there takes a second Save.
        {[] { type("A.txt"), chr(key_enter), chr(key_enter); }, "/docs/A.txt", true},
        {[] { type("A.txt"), chr(key_enter), chr(key_esc); }, "", true},
        // Another name asks anew.
        {[] {
             type("A.txt"), chr(key_enter);
             for (int i = 0; i < 5; ++i) chr(key_backspace);
             type("b.txt"), chr(key_enter), chr(key_enter);
         },
         "/docs/b.txt", true},
        // A drawer's name typed in is entered, not answered.
        {[] { type("sub"), chr(key_enter), type("out.txt"), chr(key_enter); }, "/docs/sub/out.txt"},
        {[] { double_click_row(4); }, "/docs/b.txt"},
        {[] { raw(asl_detail::key_down, 3), chr(key_esc); }, ""},
        {[] { script.push_back([](Window* w) { window_post(w, IDCMP_CLOSEWINDOW, 0, 0, 0, 0); }); }, ""},
        {[] {}, ""},   // no input at all: cancelled, not waiting forever
    };
    for (const auto& c : cases) {
        c.input();
        const std::string got = ask_file(c.save);
        EXPECT_EQ(got, c.answer.empty() ? "" : tree.path() + c.answer) << c.answer;
    }
}

TEST_F(OwnRequesters, DrawersOnlyAnswersTheChosenOrTheCurrentDrawer)
{
    raw(asl_detail::key_down, 3);   // "Zdir"
    script.push_back([](Window* w) {
        // The primary button, bottom left.
        const int lh = w->RPort->Font->tf_YSize + 4;
        window_post(w, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 20, static_cast<WORD>(w->Height - 10 - (lh + 8) / 2));
    });
    EXPECT_EQ(ask_file(false, true), tree.path() + "/docs/Zdir");
    raw(asl_detail::key_down, 2);
    chr(key_enter);   // into "sub"
    chr(key_enter);   // nothing chosen there: the drawer itself
    EXPECT_EQ(ask_file(false, true), tree.path() + "/docs/sub");
    // Files are not offered: the last line is a drawer.
    raw(asl_detail::key_end);
    chr(key_tab);
    script.push_back([](Window* w) {
        const int lh = w->RPort->Font->tf_YSize + 4;
        window_post(w, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 20, static_cast<WORD>(w->Height - 10 - (lh + 8) / 2));
    });
    EXPECT_EQ(ask_file(false, true), tree.path() + "/docs/Zdir");
}

TEST_F(OwnRequesters, TheProgramsWindowSleepsWhileItIsOpen)
{
    Screen* scr = LockPubScreen(nullptr);
    ASSERT_TRUE(scr);
    const TagItem tags[] = {{WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_Width, 600}, {WA_Height, 400},
                            {WA_IDCMP, IDCMP_MOUSEBUTTONS | IDCMP_VANILLAKEY | IDCMP_NEWSIZE}, {TAG_DONE, 0}};
    Window* parent = OpenWindowTagList(nullptr, tags);
    ASSERT_TRUE(parent);
    int pointer_meanwhile = -1;
    script.push_back([&](Window* w) {
        pointer_meanwhile = window_pointer_kind(parent);
        // Centred over the program's window.
        EXPECT_EQ(w->LeftEdge + w->Width / 2, parent->LeftEdge + parent->Width / 2);
        window_post(parent, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, 5, 5);
        window_post(parent, IDCMP_VANILLAKEY, 'x', 0, 0, 0);
        window_post(parent, IDCMP_NEWSIZE, 0, 0, 0, 0);
        window_post(w, IDCMP_VANILLAKEY, key_esc, 0, 0, 0);
    });
    const TagItem ask[] = {{ASLFR_Window, reinterpret_cast<uintptr_t>(parent)}, {TAG_DONE, 0}};
    asl_set_dialog_program("/no/such/dialog");
    asl_set_fallback(asl_own_file_request);
    FileRequester* fr = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, ask));
    EXPECT_FALSE(AslRequest(fr, nullptr));
    EXPECT_EQ(pointer_meanwhile, 1);
    EXPECT_EQ(window_pointer_kind(parent), 0);
    // What was clicked or typed there meanwhile is gone; the rest stays.
    std::vector<ULONG> left;
    while (Message* m = GetMsg(parent->UserPort)) {
        left.push_back(reinterpret_cast<IntuiMessage*>(m)->Class);
        ReplyMsg(m);
    }
    EXPECT_EQ(left, std::vector<ULONG>{IDCMP_NEWSIZE});

    // Through AslRequest: the chosen path as drawer and file.
    const TagItem start[] = {{ASLFR_InitialDrawer, reinterpret_cast<uintptr_t>(docs.c_str())}, {TAG_DONE, 0}};
    raw(asl_detail::key_down, 4);
    chr(key_enter);
    ASSERT_TRUE(AslRequest(fr, start));
    EXPECT_EQ(std::string(fr->fr_Drawer), docs);
    EXPECT_STREQ(fr->fr_File, "A.txt");
    FreeAslRequest(fr);
    asl_set_fallback(nullptr);
    asl_set_dialog_program("");
    CloseWindow(parent);
    UnlockPubScreen(nullptr, scr);
}

class FontRequesterTest : public OwnRequesters {
protected:
    void SetUp() override
    {
        OwnRequesters::SetUp();
        const std::string fonts = tree.path() + "/progdir/Fonts/";
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "DejaVuSans.ttf");
        testkit::write_file(fonts + "zz-notes.txt", "not a font");
        testkit::write_file(fonts + ".hidden.ttf", std::string("\0\1\0\0", 4));
    }
    // The chosen name and size, or {"", 0} when cancelled.
    std::pair<std::string, int> ask(const char* name, int size)
    {
        const TagItem tags[] = {{ASLFO_TitleText, reinterpret_cast<uintptr_t>("Zeltrani font")},
                                {ASLFO_InitialName, reinterpret_cast<uintptr_t>(name)},
                                {ASLFO_InitialSize, ULONG(size)},
                                {ASLFO_MinHeight, 8},
                                {ASLFO_MaxHeight, 32},
                                {TAG_DONE, 0}};
        auto* fo = static_cast<FontRequester*>(AllocAslRequest(ASL_FontRequest, nullptr));
        EXPECT_TRUE(fo);
        if (!fo) return {};
        std::pair<std::string, int> out;
        if (AslRequest(fo, tags)) out = {fo->fo_Attr.ta_Name, fo->fo_Attr.ta_YSize};
        FreeAslRequest(fo);
        EXPECT_TRUE(script.empty()) << "input left unread";
        return out;
    }
};

TEST_F(FontRequesterTest, OffersTheBitmapFontsAndTheTrueTypeFiles)
{
    const std::vector<std::string> bitmap = font_names();
    ASSERT_FALSE(bitmap.empty()) << "no bitmap fonts installed";
    std::vector<int> helvetica = font_heights("helvetica.font");
    std::erase_if(helvetica, [](int h) { return h < 8 || h > 32; });
    ASSERT_FALSE(helvetica.empty());
    int nearest = helvetica.front();
    for (int h : helvetica)
        if (std::abs(h - 13) < std::abs(nearest - 13)) nearest = h;

    // Started at a bitmap font: its nearest size.
    chr(key_enter);
    EXPECT_EQ(ask("helvetica.font", 13), (std::pair<std::string, int>{"helvetica.font", nearest}));
    // The last entry is the TrueType file (no other file of the drawer is a
    // font), at the size chosen so far, or any size from 8 to 32.
    raw(asl_detail::key_end);
    chr(key_enter);
    EXPECT_EQ(ask("helvetica.font", 13), (std::pair<std::string, int>{"PROGDIR:Fonts/DejaVuSans.ttf", nearest}));
    raw(asl_detail::key_end);
    chr(key_tab);
    raw(asl_detail::key_home);
    chr(key_enter);
    EXPECT_EQ(ask("helvetica.font", 13), (std::pair<std::string, int>{"PROGDIR:Fonts/DejaVuSans.ttf", 8}));
    chr(key_tab);
    raw(asl_detail::key_end);
    chr(key_enter);
    EXPECT_EQ(ask("PROGDIR:Fonts/DejaVuSans.ttf", 20), (std::pair<std::string, int>{"PROGDIR:Fonts/DejaVuSans.ttf", 32}));
    // The first entry is the first bitmap font, at its smallest size from 8.
    raw(asl_detail::key_home);
    chr(key_tab);
    raw(asl_detail::key_home);
    chr(key_enter);
    std::vector<int> first = font_heights(bitmap.front());
    std::erase_if(first, [](int h) { return h < 8; });
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ask("helvetica.font", 13), (std::pair<std::string, int>{bitmap.front(), first.front()}));
    // Cancelled.
    chr(key_esc);
    EXPECT_EQ(ask("helvetica.font", 13), (std::pair<std::string, int>{}));
}

} // namespace
