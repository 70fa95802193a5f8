// The file requester. On the desktop it is the desktop's own file dialog
// (zenity, when installed); the program waits while it is open, so its
// window sleeps. Without zenity the program may install a requester of its
// own with asl_set_fallback(); without either, the requester is cancelled.
#pragma once
#include "platform/amiga/types.h"

#include <string>

constexpr ULONG ASL_FileRequest = 0;
constexpr Tag ASL_TB = TAG_USER + 0x80000;
constexpr Tag ASLFR_TitleText = ASL_TB + 1;
constexpr Tag ASLFR_Window = ASL_TB + 2;
constexpr Tag ASLFR_InitialFile = ASL_TB + 8;
constexpr Tag ASLFR_InitialDrawer = ASL_TB + 9;
constexpr Tag ASLFR_InitialPattern = ASL_TB + 10;
constexpr Tag ASLFR_SleepWindow = ASL_TB + 43;
constexpr Tag ASLFR_DoSaveMode = ASL_TB + 44;
constexpr Tag ASLFR_DrawersOnly = ASL_TB + 47;

struct FileRequester {
    APTR fr_Reserved0 = nullptr;
    char* fr_File = nullptr;     // the chosen file name
    char* fr_Drawer = nullptr;   // the chosen drawer
};

FileRequester* AllocAslRequest(ULONG type, const TagItem* tags);
void FreeAslRequest(FileRequester* req);
// TRUE when the user chose a file; fr_Drawer and fr_File then name it.
BOOL AslRequest(FileRequester* req, const TagItem* tags);

// What a requester of the program's own gets: the title (in the program's
// character set), the drawer and file to start with, and whether a file is
// to be saved; it fills `path` and returns true when one was chosen.
struct asl_question {
    std::string title, drawer, file;
    bool save = false;
    bool drawers_only = false;
};
using asl_fallback = bool (*)(const asl_question& q, std::string& path);
void asl_set_fallback(asl_fallback fn);
// Tests: the program run in place of zenity; empty restores it.
void asl_set_dialog_program(const std::string& program);
