// The update check: fetches the version file from the update server, parses
// it into the update record and compares versions.
//
// The version file is plain text with any line ends: the newest version
// (an optional 'V', digits and dots), optionally the package's address on
// the next line, then release notes.
#pragma once
#include <cstdint>

struct upd_info {
    char version[24];   // digits and dots, beginning with a digit
    char url[300];      // the package address ("http://" or "https://")
    char notes[600];    // release notes, lines separated by line feeds
};

// Fetches and parses the version file; 1 when its version is newer than
// cur_version, else 0. msg (when given with a size) is first emptied and on
// failure receives a short Polish text; a file that is fine but not newer
// leaves it "".
int upd_check(const char* cur_version, upd_info* info, char* msg, int size);

// Parses a version file held in memory; 1 when its first line holds a valid
// version, else 0. The record is zeroed first.
int upd_parse(const void* data, int64_t length, upd_info* info);

// 1 when dotted version a is newer than b, -1 when b is newer, 0 when equal
// (or when the comparison meets a character that is not a digit or a dot).
int upd_cmp(const char* a, const char* b);
