// Files dropped on a window become AppWindow messages whose arguments give
// back the paths; the AppIcon carries its label and answers a double-click.
#include "platform/workbench/workbench.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

TEST(Workbench, DroppedFilesArriveAsArgumentsWithLocksAndNames)
{
    testkit::temp_tree tree;
    const std::string a = tree.path() + "/photo.jpg", b = tree.path() + "/notes 1.txt", d = tree.path() + "/drawer";
    testkit::write_file(a, "\xff\xd8\xff");
    testkit::write_file(b, "x");
    ::mkdir(d.c_str(), 0700);

    display_use_headless({});
    Screen* scr = LockPubScreen(nullptr);
    const TagItem tags[] = {{WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_IDCMP, IDCMP_CLOSEWINDOW}, {TAG_DONE, 0}};
    Window* win = OpenWindowTagList(nullptr, tags);
    ASSERT_TRUE(win);
    MsgPort* port = CreateMsgPort();
    AppWindow* aw = AddAppWindowA(1, 0, win, port, nullptr);
    ASSERT_TRUE(aw);

    window_inject(win, {display_event::drop_begin});
    for (const std::string& p : {a, b, d, tree.path() + "/gone"}) {
        display_event e{display_event::drop_file};
        e.str = p.c_str();
        window_inject(win, e);
    }
    window_inject(win, {display_event::drop_done});
    auto* am = reinterpret_cast<AppMessage*>(GetMsg(port));
    ASSERT_TRUE(am);
    EXPECT_EQ(am->am_Type, AMTYPE_APPWINDOW);
    EXPECT_EQ(am->am_ID, 1u);
    ASSERT_EQ(am->am_NumArgs, 3);   // the missing file is left out
    std::vector<std::string> paths;
    for (LONG i = 0; i < am->am_NumArgs; ++i) {
        char buf[300];
        ASSERT_TRUE(NameFromLock(am->am_ArgList[i].wa_Lock, buf, sizeof buf));
        ASSERT_TRUE(AddPart(buf, am->am_ArgList[i].wa_Name, sizeof buf));
        paths.push_back(buf);
    }
    char* real = ::realpath(tree.path().c_str(), nullptr);
    const std::string root = real;
    std::free(real);
    EXPECT_EQ(paths, (std::vector<std::string>{root + "/photo.jpg", root + "/notes 1.txt", root + "/drawer"}));
    EXPECT_STREQ(am->am_ArgList[2].wa_Name, "");   // a drawer has no name
    ReplyMsg(&am->am_Message);
    EXPECT_EQ(GetMsg(port), nullptr);

    // A path that does not fit the buffer is refused.
    char small[8] = "/tmp";
    EXPECT_FALSE(AddPart(small, "longname", sizeof small));
    EXPECT_STREQ(small, "/tmp");

    RemoveAppWindow(aw);
    window_inject(win, {display_event::drop_begin});
    display_event e{display_event::drop_file};
    e.str = a.c_str();
    window_inject(win, e);
    window_inject(win, {display_event::drop_done});
    EXPECT_EQ(GetMsg(port), nullptr);   // no AppWindow: nothing arrives

    // Iconified: the AppIcon with its label; a double-click asks for the window.
    CloseWindow(win);
    DiskObject* dob = GetDiskObject("PROGDIR:Zeltrani");
    ASSERT_TRUE(dob);
    dob->do_CurrentX = NO_ICON_POSITION;
    AppIcon* ai = AddAppIconA(0, 0, "Zeltrani (3)", port, nullptr, dob, nullptr);
    ASSERT_TRUE(ai);
    EXPECT_STREQ(appicon_label(ai), "Zeltrani (3)");
    appicon_activate(ai);
    am = reinterpret_cast<AppMessage*>(GetMsg(port));
    ASSERT_TRUE(am);
    EXPECT_EQ(am->am_Type, AMTYPE_APPICON);
    EXPECT_EQ(am->am_NumArgs, 0);
    ReplyMsg(&am->am_Message);
    RemoveAppIcon(ai);
    FreeDiskObject(dob);
    DeleteMsgPort(port);
    UnlockPubScreen(nullptr, scr);
    display_use_desktop();
}
