// The program's start-up up to the main loop, the shut-down after it, and
// iconifying the window to an AppIcon and back. Also the window title and the
// AppIcon label, which both count the chats with unread messages.
#pragma once
#include "platform/exec/ports.h"
#include "platform/workbench/workbench.h"

#include <cstdint>
#include <string>

extern MsgPort* one_port;       // the single-instance port "Zeltrani"
extern char exe_path[256];      // "PROGDIR:" and the program file's name
extern int32_t iconified;       // the AppIcon stands in for the window
extern MsgPort* app_port;       // AppWindow and AppIcon messages
extern AppWindow* app_win;
extern AppIcon* app_icon;
extern DiskObject* app_dob;
extern int32_t app_unread;      // the count the AppIcon label shows
extern char label[40];          // the AppIcon label
extern char title[80];          // the window title
extern char ssl_msg[120];       // a TCP/IP or TLS problem, shown in the list

inline constexpr const char* program_version = "1.33";

// The whole program: start-up, the loop, the shut-down. argc 0 would be a
// Workbench start; here there is always a shell.
int app_main(int argc, const char* const* argv);
// Start-up up to the first pass. Returns -1 when the loop is to run, else the
// exit code (the shut-down has then run already where it is needed).
int app_start(int argc, const char* const* argv);
// The shut-down after the loop; returns the exit code.
int app_shutdown();

// Chats with unread messages that are not muted and not the status chat;
// archived ones count only when `with_archived` is set.
int32_t chats_unread(int with_archived);
void update_title();
int32_t total_unread();
void appicon_put();
void appicon_cleanup();
// Registers the open window as AppWindow (files dropped on it), and undoes it.
void appwindow_add();
void appwindow_remove();
// Served by the loop when iconify_req or restore_req is found set.
void iconify();
void restore();

// LANG from the names of the user's locale: 0 Polish, 1 English, 2 German
// (German wins); `current` when neither name says anything.
int32_t lang_from_locale(const char* language, const char* preferred);
// Moves the previous run's log to "log/log.old" (an older layout's log from
// the data drawer first), starts an empty "log/log.txt" and points the log
// at it; `drawer` is the data drawer. False when the log file cannot be made.
bool rotate_log(const std::string& drawer);
// Deletes "PROGDIR:README.md" when the program's folder is one the program
// installed itself (it holds the previous program file the updater keeps,
// and no source checkout or build tree); true when a file was deleted.
bool remove_old_readme(const char* program_name);
