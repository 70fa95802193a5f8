// The file requester through the desktop's dialog program (a stand-in
// script here), and the program's own requester when there is none.
#include "platform/asl/asl.h"
#include "platform/paths.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(FileRequester, AsksTheDialogAndSplitsTheAnswer)
{
    testkit::temp_tree tree;
    const std::string dialog = tree.path() + "/zenity", args = tree.path() + "/args";
    // The script writes its arguments to the args file, one to a line, so each test step can
    // compare the exact command. Then it exits with 1 if the file "cancel" exists, or else prints
    // one path, whose blank must survive the reading.
    testkit::write_file(dialog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                    "'\n[ -f '" + tree.path() + "/cancel' ] && exit 1\necho /home/u/Pictures/cat photo.jpg\n");
    ::chmod(dialog.c_str(), 0700);
    asl_set_dialog_program(dialog);
    // The drawer given at allocation stays with the requester: the first question joins it with
    // a.txt to /home/u/Docs/a.txt.
    const TagItem alloc[] = {{ASLFR_InitialDrawer, reinterpret_cast<uintptr_t>("/home/u/Docs")}, {TAG_DONE, 0}};
    FileRequester* fr = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, alloc));
    ASSERT_TRUE(fr);
    const TagItem ask[] = {{ASLFR_TitleText, reinterpret_cast<uintptr_t>("Wy\xb6lij plik")},   // Latin-1 byte 0xB6
                           {ASLFR_InitialFile, reinterpret_cast<uintptr_t>("a.txt")},
                           {ASLFR_DoSaveMode, 1}, {ASLFR_SleepWindow, 1}, {TAG_DONE, 0}};
    ASSERT_TRUE(AslRequest(fr, ask));
    EXPECT_STREQ(fr->fr_Drawer, "/home/u/Pictures");
    EXPECT_STREQ(fr->fr_File, "cat photo.jpg");
    // The title's byte 0xB6 reaches the dialog as the UTF-8 pair C2 B6. Save mode adds two
    // options, and ASLFR_SleepWindow adds none.
    EXPECT_EQ(testkit::read_file(args),
              "--file-selection\n--title=Wy\xc2\xb6lij plik\n--save\n--confirm-overwrite\n--filename=/home/u/Docs/a.txt\n");
    // The next requester starts in the drawer chosen last.
    ASSERT_TRUE(AslRequest(fr, nullptr));
    // Title, file name and save mode of the earlier question are not carried over, only the
    // drawer, passed with a closing slash.
    EXPECT_EQ(testkit::read_file(args), "--file-selection\n--title=\n--filename=/home/u/Pictures/\n");
    // A drawers-only requester answers the chosen drawer itself.
    const TagItem drawers[] = {{ASLFR_DrawersOnly, 1}, {TAG_DONE, 0}};
    ASSERT_TRUE(AslRequest(fr, drawers));
    // The script gives the same answer as before, but this time it is not split at the last slash.
    EXPECT_STREQ(fr->fr_Drawer, "/home/u/Pictures/cat photo.jpg");
    EXPECT_STREQ(fr->fr_File, "");
    // From here on the script exits with 1, which AslRequest reports as false.
    testkit::write_file(tree.path() + "/cancel", "");
    EXPECT_FALSE(AslRequest(fr, nullptr));
    FreeAslRequest(fr);
    asl_set_dialog_program("");
}

TEST(FileRequester, TheProgramsOwnRequesterWithoutADialog)
{
    asl_set_dialog_program("/no/such/dialog");
    FileRequester* fr = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, nullptr));
    EXPECT_FALSE(AslRequest(fr, nullptr));   // nothing to ask with
    // The fallback receives the question and hands its choice back through path. Its answer is
    // split like the dialog's: "/tmp/out.txt" becomes "/tmp" and "out.txt".
    asl_set_fallback([](const asl_question& q, std::string& path) {
        EXPECT_EQ(q.title, "Save file");
        EXPECT_TRUE(q.save);
        path = "/tmp/out.txt";
        return true;
    });
    const TagItem ask[] = {{ASLFR_TitleText, reinterpret_cast<uintptr_t>("Save file")}, {ASLFR_DoSaveMode, 1}, {TAG_DONE, 0}};
    ASSERT_TRUE(AslRequest(fr, ask));
    EXPECT_STREQ(fr->fr_Drawer, "/tmp");
    EXPECT_STREQ(fr->fr_File, "out.txt");
    // The fallback is held outside the requester, so it has to be cleared for the tests that
    // follow.
    asl_set_fallback(nullptr);
    FreeAslRequest(fr);
    asl_set_dialog_program("");
}
