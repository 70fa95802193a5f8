/*
 * Walks a folder with the POSIX directory calls and appends its entries to the caller's vector,
 * which is not cleared first.
 */
#include "platform/dirs.h"
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Lets a unique_ptr close the directory on every way out, even if push_back throws.
struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

bool dir_list(std::string_view name, std::vector<dir_entry>& out)
{
    std::unique_ptr<DIR, dir_closer> dir(opendir(host_path(name).c_str()));
    if (!dir)
        return false;
    while (const dirent* e = readdir(dir.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Some file systems do not report a type, so the entry is looked up. Links are not
            // followed, so a link to a folder counts as a file, as it does when the type is known.
            struct stat st {};
            is_dir = fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({std::string(n), is_dir});
    }
    return true;
}
