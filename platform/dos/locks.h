// Locks on files and drawers by host path, and the path helpers the
// Workbench arguments are read with.
#pragma once
#include "platform/amiga/types.h"

struct FileLock;
using BPTR = FileLock*;

constexpr LONG ACCESS_READ = -2;
constexpr LONG SHARED_LOCK = -2;

// A lock on an existing file or drawer (Amiga-style names are mapped to the
// host); NULL when there is none.
BPTR Lock(const char* name, LONG mode);
void UnLock(BPTR lock);
BPTR DupLock(BPTR lock);
// The full path of what the lock names; FALSE when it does not fit `len`.
BOOL NameFromLock(BPTR lock, char* buffer, LONG len);
// Appends `file` to the path in `dir` with one '/' between; FALSE when the
// result (with its NUL) does not fit `size`.
BOOL AddPart(char* dir, const char* file, ULONG size);
// The file part of a path: what follows the last '/' or ':'.
const char* FilePart(const char* path);
const char* PathPart(const char* path);
