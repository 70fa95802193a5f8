// Listing the entries of a folder. Paths are Amiga-style names translated by
// host_path().
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct dir_entry {
    std::string name;
    bool is_dir; // a folder; everything else counts as a file
};

// The folder's entries, without "." and "..", in no particular order.
// False when the folder cannot be opened.
bool dir_list(std::string_view name, std::vector<dir_entry>& out);
