// Unpacking a zip archive into a drawer: every file goes to its own name
// below the drawer, the drawers the names need are created. Names that could
// reach outside the drawer are skipped; nothing is written through a link.
#pragma once
#include "plugins/update/update_install.h"

#include <string_view>

// Unpacks the archive file zip_path into drawer. 1 when the archive held at
// least one file and all were written; 0 with a message in msg otherwise
// (files written before a failure stay). The archive file is left in place.
// cb may be NULL.
int zip_unpack(const char* zip_path, const char* drawer, upd_progress cb, void* ctx, char* msg, int size);

// Creates every missing drawer on the way to the last component of path (not
// the last component itself).
void mkdirs_for(std::string_view path);
