// Environment variables of the running program (the shell's local and global
// variables on the Amiga side, the process environment here).
#pragma once

// Copies the value of variable `name` into `buf` (at most size - 1 bytes,
// always NUL-terminated when size > 0). Returns the value's length, or -1 when
// the variable is not set.
int env_get(const char* name, char* buf, long size);
