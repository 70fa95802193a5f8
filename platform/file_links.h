// Files written from outside data (unpacked archives, names given by scripts):
// telling a symbolic link apart, and creating a file that never goes through
// one and never takes the place of anything. Paths are Amiga-style names
// translated by host_path().
#pragma once
#include "platform/files.h"

#include <cstdint>
#include <span>
#include <string_view>

// True when `name` itself is a symbolic link (not followed).
bool file_is_link(std::string_view name);

// Creates `name` as a new file for writing (O_CREAT|O_EXCL|O_NOFOLLOW): it
// fails when anything at all (a file, a link, a folder) already has the
// name, when any folder on the way is a symbolic link, and when the name
// holds a ".." part. Nothing is ever deleted or replaced. Programs get the
// owner's execute right (0700), other files 0600. NULL on failure.
file_ptr file_create_fresh(std::string_view name, bool program);

// Opens `name` for writing from its start where the user chose to replace
// what is there: a missing file is made (0600), a plain file is emptied. A
// link in the name's place (never followed) and anything but a plain file (a
// pipe or device, never waited on) make it fail. NULL on failure.
file_ptr file_open_replace(std::string_view name);

// Makes room for a fresh file: deletes `name` when it is a plain file reached
// without a link on the way. True when nothing has the name afterwards;
// false (nothing deleted) when a link, folder or anything else has it or a
// folder on the way is a link.
bool file_remove_plain(std::string_view name);

// The rights of `name` (the permission bits, not following a link); -1 when
// nothing has the name.
int file_mode(std::string_view name);
// Sets the permission bits of `name`, which must not be a link.
bool file_set_mode(std::string_view name, int mode);

// Writes `bytes` to `name` as a file created by file_create_fresh. A file that
// could not be written whole is deleted again. True on success.
bool file_write_fresh(std::string_view name, std::span<const uint8_t> bytes, bool program);
