// Unix-domain sockets in a private per-user folder.
#include "platform/ipc/local_socket.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Guards override_folder alone. ipc_folder copies the string out under it and lets go before any
// file system call.
std::mutex lock;
std::string override_folder;

// Makes (or checks) a folder that only this user can enter.
bool private_folder(const std::string& path)
{
    // EEXIST is fine, since the folder normally stays from an earlier run; the checks below decide
    // whether it may be used. Only the last part of the path is made, so a missing parent fails
    // here.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow links, so a symbolic link is refused even when it leads to a folder of
    // this user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool address(const std::string& name, sockaddr_un& sa)
{
    if (!ipc_name_ok(name)) return false;
    const std::string folder = ipc_folder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + name;
    // The closing zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107 passes
    // and one of 108 is refused.
    if (path.size() >= sizeof sa.sun_path) return false;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

void ipc_set_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(lock);
    override_folder = folder;
}

std::string ipc_folder()
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(lock);
        folder = override_folder;
    }
    // The first non-empty choice wins: the override, then the ports folder, then the runtime
    // folder or /tmp.
    if (folder.empty()) folder = path_ports_folder();
    if (folder.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st;
        if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            folder = std::string(runtime) + "/zeltrani";
        else
            folder = "/tmp/zeltrani-" + std::to_string(::getuid());
    }
    return private_folder(folder) ? folder : "";
}

bool ipc_name_ok(const std::string& name)
{
    // "." and ".." would pass the character test below but name folders. With '/' refused there, a
    // name cannot leave the private folder.
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

bool ipc_peer_is_user(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int ipc_connect(const std::string& name)
{
    sockaddr_un sa;
    if (!address(name, sa)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !ipc_peer_is_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ipc_listen(const std::string& name)
{
    sockaddr_un sa;
    if (!address(name, sa)) return -1;
    // Someone listening already: the name is taken. A socket nobody
    // listens on is left over from a copy that ended.
    if (int other = ipc_connect(name); other >= 0) {
        ::close(other);
        return -1;
    }
    ::unlink(sa.sun_path);
    // Non-blocking, so that ipc_accept returns -1 on an empty queue; take_new loops until then and
    // would otherwise hang the server's thread.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(sa.sun_path, 0600);
    return fd;
}

void ipc_unlisten(int fd, const std::string& name)
{
    if (fd < 0) return;
    sockaddr_un sa;
    // The name goes while the socket still listens. Closed first, another copy could bind the name
    // in between and lose its new socket file to this unlink.
    if (address(name, sa)) ::unlink(sa.sun_path);
    ::close(fd);
}

int ipc_accept(int listen_fd)
{
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listening one; take_new
    // sets it itself.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (!ipc_peer_is_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
