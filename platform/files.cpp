/*
 * Carries out file and folder operations by turning each name into a host path and making the
 * POSIX calls on it. The open functions share one helper, which chooses between a plain stream and
 * a recording one. Changes made by name are told to file_trace only after the system call has
 * succeeded, so the record never runs ahead of the disk. Slow syncs and closes can go to a worker
 * thread, one for each of the two kinds, so neither waits behind the other.
 */
#include "platform/files.h"
#include "platform/file_trace.h"
#include "platform/paths.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// A helper thread that runs the jobs handed to it in turn (closing or syncing
// files whose waits on the disk should hold up no one); at the end of the
// program it runs what is left and stops. Where no thread can be started a
// job runs at once.
class worker {
public:
    // Sets the flag under the lock, so the helper cannot miss it between testing its condition and
    // going to sleep. Jobs still queued are run before join() returns.
    ~worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
        for (std::packaged_task<void()>& job : queue)
            job();
    }

    // Starts the thread with the first job, so a program that never needs it has none. After a
    // failed start the thread stays unjoinable and the next call tries again.
    void add(std::packaged_task<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                lock.unlock();
                job();
                return;
            }
        }
        queue.push_back(std::move(job));
        lock.unlock();
        wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The condition is tested before sleeping, so a job added before the thread gets here
            // is not missed. Stopping ends the loop only once the queue is empty.
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            std::packaged_task<void()> job = std::move(queue.front());
            queue.pop_front();
            // The job runs unlocked, so add() can queue more meanwhile.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<void()>> queue;
    std::thread thread;
    bool stopping = false;
};

// The mode 0600 counts only when the flags create a file. The descriptor belongs to the stream
// once one is made; if fdopen() fails it must be closed here or it leaks.
file_ptr open_with(std::string_view name, int flags, const char* mode)
{
    std::string p = host_path(name);
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (std::FILE* traced = file_trace::wrap(p, fd, flags, mode))
        return file_ptr(traced);
    std::FILE* f = fdopen(fd, mode);
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return file_ptr(f);
}

} // namespace

file_ptr file_open_read(std::string_view name)
{
    return open_with(name, O_RDONLY, "rb");
}

file_ptr file_open_append(std::string_view name)
{
    return open_with(name, O_WRONLY | O_CREAT | O_APPEND, "ab");
}

file_ptr file_open_write(std::string_view name)
{
    return open_with(name, O_WRONLY | O_CREAT | O_TRUNC, "wb");
}

file_ptr file_create_new(std::string_view name)
{
    // O_EXCL makes the check for the name and the creation one step, and refuses even a link that
    // leads nowhere.
    return open_with(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "wb");
}

bool file_exists(std::string_view name)
{
    struct stat st {};
    return ::stat(host_path(name).c_str(), &st) == 0;
}

long file_size(std::string_view name)
{
    struct stat st {};
    return ::stat(host_path(name).c_str(), &st) == 0 ? long(st.st_size) : -1;
}

bool dir_exists(std::string_view name)
{
    struct stat st {};
    return ::stat(host_path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_is_plain(std::string_view name)
{
    struct stat st {};
    return ::stat(host_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string file_resolved(std::string_view name)
{
    std::string p = host_path(name);
    if (p.empty())
        return {};
    if (char* real = ::realpath(p.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    if (errno != ENOENT)
        return {};
    // Example: a missing "/tmp/new/" loses its last slash and splits into "/tmp" and "new"; plain
    // "new" is looked for in ".", and "/new" in "/".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return {};
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real)
        return {};
    std::string out = real;
    std::free(real);
    return (out == "/" ? "" : out) + "/" + last;
}

bool dir_create(std::string_view name)
{
    std::string p = host_path(name);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (::mkdir(p.c_str(), 0700) == 0) {
        file_trace::dir_made(p);
        return true;
    }
    struct stat st {};
    // EEXIST also arises when a plain file has the name, so the stat decides; errno is read before
    // stat() can change it.
    return errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_delete(std::string_view name)
{
    std::string p = host_path(name);
    // Linux answers EISDIR for a folder; rmdir() then removes it only if it is empty.
    bool gone = ::unlink(p.c_str()) == 0 || (errno == EISDIR && ::rmdir(p.c_str()) == 0);
    if (gone)
        file_trace::deleted(p);
    return gone;
}

bool file_rename(std::string_view from, std::string_view to)
{
    std::string a = host_path(from), b = host_path(to);
    // Tests for the target and renames in one step, so no file made in between is overwritten.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) {
        file_trace::renamed(a, b);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link then unlink never replaces.
    if (::link(a.c_str(), b.c_str()) != 0)
        return false;
    ::unlink(a.c_str());
    file_trace::renamed(a, b);
    return true;
}

bool file_replace(std::string_view from, std::string_view to)
{
    std::string a = host_path(from), b = host_path(to);
    if (::rename(a.c_str(), b.c_str()) != 0)
        return false;
    file_trace::renamed(a, b);
    return true;
}

bool file_sync(std::FILE* f)
{
    if (!f)
        return false;
    if (int traced = file_trace::sync_stream(f); traced >= 0)
        return traced == 1;
    // The flush comes first: fsync() covers only what has left the stream's own buffer.
    return std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
}

bool dir_sync(std::string_view name)
{
    std::string p = host_path(name);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        file_trace::dir_synced(p);
    return ok;
}

std::future<bool> file_sync_later(std::FILE* f)
{
    static worker helper;
    if (int traced = f ? file_trace::sync_stream(f) : -1; traced >= 0) {
        std::promise<bool> done;
        done.set_value(traced == 1);
        return done.get_future();
    }
    // The stream is flushed here, on the caller's thread, so the helper touches only the
    // descriptor, which must stay open until the result is set.
    if (!f || std::fflush(f) != 0) {
        std::promise<bool> failed;
        failed.set_value(false);
        return failed.get_future();
    }
    int fd = fileno(f);
    auto synced = std::make_shared<std::promise<bool>>();
    std::future<bool> done = synced->get_future();
    helper.add(std::packaged_task<void()>([fd, synced] { synced->set_value(::fsync(fd) == 0); }));
    return done;
}

void file_close_later(file_ptr f)
{
    static worker helper;
    // What the test mode records stays in the order it happened.
    if (file_trace_on()) {
        f.reset();
        return;
    }
    if (f)
        helper.add(std::packaged_task<void()>([file = f.release()] { std::fclose(file); }));
}

bool file_truncate(std::string_view name, long size)
{
    std::string p = host_path(name);
    // truncate() also lengthens: a size past the end adds zero bytes.
    if (size < 0 || ::truncate(p.c_str(), off_t(size)) != 0)
        return false;
    file_trace::truncated(p, size);
    return true;
}
