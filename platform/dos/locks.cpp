// Locks are the host path of what they name.
#include "platform/dos/locks.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

// Holds a path and no open file, so a lock does not stop the host from changing or deleting what
// it names.
struct FileLock {
    std::string path;
};

// The mode is ignored. The name must exist at the time of the call, and the caller owns the result
// until UnLock.
BPTR Lock(const char* name, LONG)
{
    if (!name) return nullptr;
    std::string path = host_path(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    // Makes the path absolute and resolves links, so it still holds if the current directory
    // changes. The mapped path is kept if this fails.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real) {
        path = real;
        std::free(real);
    }
    return std::make_unique<FileLock>(FileLock{path}).release();
}

void UnLock(BPTR lock)
{
    std::unique_ptr<FileLock> gone(lock);
}

// The copy is independent, so each lock needs its own UnLock.
BPTR DupLock(BPTR lock)
{
    if (!lock) return nullptr;
    return std::make_unique<FileLock>(*lock).release();
}

BOOL NameFromLock(BPTR lock, char* buffer, LONG len)
{
    // The NUL must fit too: a path of 6 characters needs a len of at least 7. The buffer is
    // untouched on failure.
    if (!lock || !buffer || len <= 0 || lock->path.size() + 1 > static_cast<size_t>(len)) return 0;
    std::memcpy(buffer, lock->path.c_str(), lock->path.size() + 1);
    return 1;
}

BOOL AddPart(char* dir, const char* file, ULONG size)
{
    if (!dir || !file) return 0;
    size_t n = std::strlen(dir);
    // No '/' is added to an empty path, after '/' or ':', or before an empty file name. "Work:"
    // and "a" give "Work:a", while "Work:x" and "a" give "Work:x/a".
    const bool sep = n > 0 && dir[n - 1] != '/' && dir[n - 1] != ':' && *file;
    const size_t need = n + (sep ? 1 : 0) + std::strlen(file) + 1;
    // Checked before anything is written, so `dir` stays whole when the result does not fit.
    if (need > size) return 0;
    if (sep) dir[n++] = '/';
    std::memcpy(dir + n, file, std::strlen(file) + 1);
    return 1;
}

// The result points into `path`; if that ends in a separator, it is the empty string at the end.
const char* FilePart(const char* path)
{
    if (!path) return nullptr;
    const char* p = path;
    for (const char* s = path; *s; ++s)
        if (*s == '/' || *s == ':') p = s + 1;
    return p;
}

const char* PathPart(const char* path)
{
    const char* f = FilePart(path);
    // Points at the '/' before the file part, so cutting the string there leaves the drawer:
    // "Work:a/b" gives "/b". After a ':' the colon stays with the drawer, and "Work:b" gives "b".
    if (f && f > path && f[-1] == '/') return f - 1;
    return f;
}
