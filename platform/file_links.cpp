#include "platform/file_links.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool file_is_link(std::string_view name)
{
    struct stat st {};
    return ::lstat(host_path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

file_ptr file_create_fresh(std::string_view name, bool program)
{
    std::string p = host_path(name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(p.c_str());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, program ? 0700 : 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return file_ptr(f);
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
