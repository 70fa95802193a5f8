#include "platform/file_links.h"
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open folder, closed with its owner.
class folder_fd {
public:
    explicit folder_fd(int fd = -1) : fd_(fd) {}
    ~folder_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    folder_fd(const folder_fd&) = delete;
    folder_fd& operator=(const folder_fd&) = delete;
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the folder that holds `name`, one part at a time without following a
// link, and gives the last part in `last`. False when a part is "..", a link
// or not a folder, or the name ends in a folder.
bool open_folder_of(std::string_view name, folder_fd& folder, std::string& last)
{
    const std::string p = host_path(name);
    if (p.empty() || p.back() == '/')
        return false;
    folder.reset(::open(p[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = p.find('/', start);
        const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos) {
            last = part;
            return !part.empty() && part != ".";
        }
        if (!part.empty() && part != ".") {
            const int next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return false;
            folder.reset(next);
        }
        start = end + 1;
    }
}

// A stream writing to the open file `fd`, which it then owns; NULL (the file
// closed) when fd is not open or no stream can be made.
file_ptr writing_stream(int fd)
{
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return file_ptr(f);
}

} // namespace

bool file_is_link(std::string_view name)
{
    struct stat st {};
    return ::lstat(host_path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

file_ptr file_create_fresh(std::string_view name, bool program)
{
    folder_fd folder;
    std::string last;
    if (!open_folder_of(name, folder, last))
        return nullptr;
    const int fd = ::openat(folder.get(), last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            program ? 0700 : 0600);
    return writing_stream(fd);
}

file_ptr file_open_replace(std::string_view name)
{
    const int fd = ::open(host_path(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Emptied only once it is known to be a plain file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return writing_stream(fd);
}

bool file_remove_plain(std::string_view name)
{
    folder_fd folder;
    std::string last;
    if (!open_folder_of(name, folder, last))
        return false;
    struct stat st {};
    if (::fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && ::unlinkat(folder.get(), last.c_str(), 0) == 0;
}

int file_mode(std::string_view name)
{
    struct stat st {};
    if (::lstat(host_path(name).c_str(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

bool file_set_mode(std::string_view name, int mode)
{
    return !file_is_link(name) && ::fchmodat(AT_FDCWD, host_path(name).c_str(), mode_t(mode & 07777), 0) == 0;
}

bool file_write_fresh(std::string_view name, std::span<const uint8_t> bytes, bool program)
{
    file_ptr f = file_create_fresh(name, program);
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    ok = std::fflush(f.get()) == 0 && ok;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok)
        file_delete(name);
    return ok;
}
