// A test mode of the file layer: while it is on, every change made through
// files.h below a chosen folder (files created, written, cut, synced,
// renamed and deleted, folders made and synced) is recorded beside being
// done, and the folder can be rebuilt elsewhere as a power cut would have
// left it just after any of the syncs: a file holds what its last sync
// found in it, and a folder holds the names its last sync found in it. A
// rename or a new file whose folder was not synced since may come back
// under the old name or not at all; with `names_kept` the file system is
// taken to have committed every name change on its own (as a journal may),
// while the contents still count only as far as they were synced.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Starts recording changes below the host folder `root` (its present files
// count as synced). A second start begins again.
void file_trace_start(const std::string& root);
// Stops recording and forgets what was recorded.
void file_trace_stop();
bool file_trace_on();
// The syncs recorded so far (of files and of folders).
size_t file_trace_syncs();
// Writes into the host folder `out` (made when missing) the tree below the
// root as the power cut just after sync number `sync` (1 for the first;
// 0 before any) would have left it. False when it cannot be written.
bool file_trace_cut(size_t sync, const std::string& out, bool names_kept);

// Used by the file layer.
namespace file_trace {
// Opened `path` (flags as for open(2)) as stream f, the real descriptor fd;
// in trace mode the stream handed out is a recording one around fd. NULL
// when the mode is off or the path is not below the root: use the plain
// stream.
std::FILE* wrap(const std::string& path, int fd, int flags, const char* mode);
// Syncs a recording stream's file and records it: 1 done, 0 failed, -1 for
// a stream that is not a recording one.
int sync_stream(std::FILE* f);
void truncated(const std::string& path, long size);
void renamed(const std::string& from, const std::string& to);
void deleted(const std::string& path);
void dir_made(const std::string& path);
void dir_synced(const std::string& path);
} // namespace file_trace
