// The file and font requesters. The file requester is the desktop's own file
// dialog (zenity, when installed), else the one the program installs with
// asl_set_fallback() (asl_own_file_request, a window of the program's own);
// without either it is cancelled. The font requester is always a window of
// the program's own: it offers the bitmap fonts by their Amiga names and the
// TrueType files of PROGDIR:Fonts/, with their sizes. The program waits
// while a requester is open, so its window sleeps.
#pragma once
#include "platform/amiga/types.h"
#include "platform/graphics/gfx.h"

#include <string>

struct Window;

constexpr ULONG ASL_FileRequest = 0;
constexpr ULONG ASL_FontRequest = 1;
constexpr Tag ASL_TB = TAG_USER + 0x80000;
constexpr Tag ASLFR_TitleText = ASL_TB + 1;
constexpr Tag ASLFR_Window = ASL_TB + 2;
constexpr Tag ASLFR_InitialFile = ASL_TB + 8;
constexpr Tag ASLFR_InitialDrawer = ASL_TB + 9;
constexpr Tag ASLFR_InitialPattern = ASL_TB + 10;
constexpr Tag ASLFR_SleepWindow = ASL_TB + 43;
constexpr Tag ASLFR_DoSaveMode = ASL_TB + 44;
constexpr Tag ASLFR_DrawersOnly = ASL_TB + 47;
constexpr Tag ASLFO_TitleText = ASL_TB + 1;
constexpr Tag ASLFO_Window = ASL_TB + 2;
constexpr Tag ASLFO_InitialName = ASL_TB + 10;
constexpr Tag ASLFO_InitialSize = ASL_TB + 11;
constexpr Tag ASLFO_MinHeight = ASL_TB + 15;
constexpr Tag ASLFO_MaxHeight = ASL_TB + 16;
constexpr Tag ASLFO_SleepWindow = ASL_TB + 43;

struct FileRequester {
    APTR fr_Reserved0 = nullptr;
    char* fr_File = nullptr;     // the chosen file name
    char* fr_Drawer = nullptr;   // the chosen drawer
};

// The chosen font: its name and height. A bitmap font has its Amiga name
// ("helvetica.font"); a TrueType file is named by its path
// ("PROGDIR:Fonts/name.ttf").
struct FontRequester {
    APTR fo_Reserved0 = nullptr;
    TextAttr fo_Attr{nullptr, 0, 0, 0};
};

// A FileRequester (ASL_FileRequest) or a FontRequester (ASL_FontRequest).
APTR AllocAslRequest(ULONG type, const TagItem* tags);
void FreeAslRequest(APTR req);
// TRUE when the user chose a file (fr_Drawer and fr_File then name it) or a
// font (fo_Attr).
BOOL AslRequest(APTR req, const TagItem* tags);

// What a requester of the program's own gets: the title (in the program's
// character set), the drawer and file to start with, and whether a file is
// to be saved; it fills `path` and returns true when one was chosen.
struct asl_question {
    std::string title, drawer, file;
    bool save = false;
    bool drawers_only = false;
    Window* window = nullptr;   // the program's window, which sleeps meanwhile
};
using asl_fallback = bool (*)(const asl_question& q, std::string& path);
void asl_set_fallback(asl_fallback fn);
asl_fallback asl_get_fallback();
// The program's own file requester: a list of the drawer's entries (drawers
// first), a field for the file's name, and OK and Cancel. `path` receives a
// host path.
bool asl_own_file_request(const asl_question& q, std::string& path);
// The texts of the own requesters' labels: the program's choice between a
// Polish and an English text (English until it is set).
using asl_text_fn = const char* (*)(const char* pl, const char* en);
void asl_set_texts(asl_text_fn fn);
asl_text_fn asl_get_texts();
// Tests: the program run in place of zenity; empty restores it.
void asl_set_dialog_program(const std::string& program);
