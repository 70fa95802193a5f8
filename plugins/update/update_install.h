// Installing an update package: a zip archive holding the new main
// executable and its companions. Every file is unpacked and checked in
// memory, written beside its destination under a temporary name (".new"
// appended), and only when all were written are they swapped in; the old main
// executable stays behind as a backup (".old" appended).
#pragma once
#include "plugins/update/update_check.h"

#include <cstdint>

// Progress: done and total units, and the file being handled (NULL at the
// start and at the end). The result is ignored.
using upd_progress = int (*)(void* ctx, int64_t done, int64_t total, const char* name);

// The version the package's programs must carry ("" = not checked); set by
// upd_install from the update record.
extern char upd_want[24];

// Installs the package file zip_path (deleted afterwards once it was read).
// target is the running program's main executable, main_name the main
// executable's name in the package, info the update record naming the
// expected version (NULL: none). 1 on success; 0 with a message in msg.
int upd_install(const char* zip_path, const char* target, const char* main_name, const upd_info* info,
                upd_progress cb, void* ctx, char* msg, int size);

// The installation proper, on a package held in memory.
int install_zip(const void* data, int64_t length, const char* target, const char* main_name, upd_progress cb,
                void* ctx, char* msg, int size);
