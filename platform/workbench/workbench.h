// Workbench services on the desktop: files dropped on a window arrive as
// AppWindow messages; the AppIcon of an iconified program is its minimised
// window, titled with the icon's label, and restoring that window sends the
// AppIcon message a double-click would.
#pragma once
#include "platform/dos/locks.h"
#include "platform/exec/ports.h"
#include "platform/intuition/intuition.h"

#include <string>
#include <vector>

constexpr UWORD AMTYPE_APPWINDOW = 7;
constexpr UWORD AMTYPE_APPICON = 8;
constexpr UWORD AMTYPE_APPMENUITEM = 9;

struct WBArg {
    BPTR wa_Lock = nullptr;     // the drawer holding the file (or the drawer itself)
    char* wa_Name = nullptr;    // the file's name; "" for a drawer
};

struct AppMessage {
    Message am_Message;
    UWORD am_Type = 0;
    ULONG am_UserData = 0;
    ULONG am_ID = 0;
    LONG am_NumArgs = 0;
    WBArg* am_ArgList = nullptr;
    UWORD am_Version = 1;
    UWORD am_Class = 0;
    WORD am_MouseX = 0, am_MouseY = 0;
    ULONG am_Seconds = 0, am_Micros = 0;
};

constexpr LONG NO_ICON_POSITION = static_cast<LONG>(0x80000000u);
constexpr UBYTE WBTOOL = 3;

struct DiskObject {
    UWORD do_Magic = 0xE310;
    UWORD do_Version = 1;
    UBYTE do_Type = WBTOOL;
    char* do_DefaultTool = nullptr;
    char** do_ToolTypes = nullptr;
    LONG do_CurrentX = NO_ICON_POSITION;
    LONG do_CurrentY = NO_ICON_POSITION;
};

struct AppWindow;
struct AppIcon;

AppWindow* AddAppWindowA(ULONG id, ULONG userdata, Window* window, MsgPort* port, const TagItem* tags);
BOOL RemoveAppWindow(AppWindow* aw);
AppIcon* AddAppIconA(ULONG id, ULONG userdata, const char* text, MsgPort* port, BPTR lock, DiskObject* dob,
                     const TagItem* tags);
BOOL RemoveAppIcon(AppIcon* ai);

// The program's icon: there are no icon files here, so both give a plain
// tool icon without tool types.
DiskObject* GetDiskObject(const char* name);
DiskObject* GetDefDiskObject(LONG type);
void FreeDiskObject(DiskObject* dob);

// ---- of this platform ----
// The label the AppIcon shows (the minimised window's title), "" when none.
const char* appicon_label(const AppIcon* ai);
// Tests: the user double-clicks the AppIcon (restores the window).
void appicon_activate(AppIcon* ai);

namespace workbench_detail {
// Called by the window code: files dropped on a window, a minimised window of
// an iconified program restored.
void files_dropped(Window* win, const std::vector<std::string>& paths, WORD x, WORD y);
void icon_restored();
bool appicon_shown();
} // namespace workbench_detail
