// Files and folders of the platform. Paths are Amiga-style names translated
// by host_path(). Files the program creates are private to the user (0600,
// folders 0700): they hold keys, sessions and logs.
#pragma once
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>

struct file_closer {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

file_ptr file_open_read(std::string_view name);
file_ptr file_open_append(std::string_view name); // creates it 0600
file_ptr file_open_write(std::string_view name);  // creates or truncates, 0600
// Creates a new file 0600 for writing; fails when anything (a file, a link)
// already has the name.
file_ptr file_create_new(std::string_view name);

bool file_exists(std::string_view name);
// The file's size in bytes, -1 when there is none.
long file_size(std::string_view name);
bool dir_exists(std::string_view name);
// A plain file (not a folder, device or pipe), found through links.
bool file_is_plain(std::string_view name);
// The host path of `name` with links, "." and ".." resolved. When `name`
// itself does not exist, its folder is resolved and its last part added.
// Empty when not even the folder can be resolved.
std::string file_resolved(std::string_view name);
bool dir_create(std::string_view name);           // 0700; true when it exists after
bool file_delete(std::string_view name);
// Renames `from` to `to` unless `to` exists (never replaces a target).
bool file_rename(std::string_view from, std::string_view to);
// Renames `from` to `to` in one step, replacing a file at `to`: a reader sees
// either the old or the new file, never none.
bool file_replace(std::string_view from, std::string_view to);
// Flushes the stream and waits until its data is on the disk.
bool file_sync(std::FILE* f);
// Waits until the folder's entries (files made, renamed or deleted in it)
// are on the disk: a file's own sync does not keep its name.
bool dir_sync(std::string_view name);
// Flushes the stream and waits on a helper thread until its data is on the
// disk; the result tells whether that succeeded (false at once when the
// flush fails). The stream is neither written nor closed until the result
// is there. Several files wait their turn, while the caller goes on.
std::future<bool> file_sync_later(std::FILE* f);
// Closes the file on a helper thread. Meant for a file whose name has gone
// (replaced or deleted): the system's freeing of its space, which can wait
// on the disk, then holds up no one. Nothing is reported.
void file_close_later(file_ptr f);
// Cuts the file to its first `size` bytes.
bool file_truncate(std::string_view name, long size);
