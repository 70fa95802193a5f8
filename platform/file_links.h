// Files written from outside data (unpacked archives): telling a symbolic link
// apart, and creating a file that never goes through one. Paths are
// Amiga-style names translated by host_path().
#pragma once
#include "platform/files.h"

#include <cstdint>
#include <span>
#include <string_view>

// True when `name` itself is a symbolic link (not followed).
bool file_is_link(std::string_view name);

// Creates `name` as a new file for writing, removing a file already there
// first (a folder is left alone and makes this fail). The last component is
// never followed as a link, and a file left by a race makes it fail rather
// than be written through. Programs get the owner's execute right (0700),
// other files 0600. NULL on failure.
file_ptr file_create_fresh(std::string_view name, bool program);

// Writes `bytes` to `name` as a file created by file_create_fresh. A file that
// could not be written whole is deleted again. True on success.
bool file_write_fresh(std::string_view name, std::span<const uint8_t> bytes, bool program);
