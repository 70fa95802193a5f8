// The process's own services: its name, waiting, deleting files and making
// drawers by Amiga-style name, and the user's language as a locale.
#pragma once
#include "platform/dos/locks.h"
#include "platform/exec/ports.h"

// This program as a process: pr_WindowPtr -1 keeps system requesters away
// (there are none here; kept so callers read as they do).
struct Process {
    Task pr_Task;
    APTR pr_WindowPtr = nullptr;
};
Process* this_process();

// Sleeps `ticks` fiftieths of a second.
void Delay(LONG ticks);
// The program file's name (as started); FALSE when it does not fit.
BOOL GetProgramName(char* buffer, LONG len);
// Deletes a file or an empty drawer; FALSE when it could not.
BOOL DeleteFile(const char* name);
// Makes a drawer (private to the user) and returns a lock on it, or NULL.
BPTR CreateDir(const char* name);

// The user's language from LC_ALL, LC_MESSAGES or LANG: its name as the
// Amiga's locale names it ("polski", "deutsch", "english", ...), and the
// preferred languages (the LANGUAGE list first).
struct Locale {
    const char* loc_LocaleName = nullptr;
    const char* loc_LanguageName = nullptr;
    const char* loc_PrefLanguages[10] = {};
};
Locale* OpenLocale(const char* name);
void CloseLocale(Locale* locale);
