// The watch over a child: one poll on its output pipe and on its end (a
// process descriptor), with the time left.
#include "platform/programs/supervise.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <algorithm>

namespace {

// A short write moves on and tries the rest. A failing log is given up quietly, so the caller goes
// on emptying the child's pipe.
void write_all(int fd, const char* data, size_t len)
{
    while (len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= size_t(n);
    }
}

void note(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

// Forks, runs the work in the child and copies its pipe to log_fd until the pipe closes, the child
// ends or the time is up, then reaps the child.
int watch(const std::function<int()>& work, const supervise_limits& limits, int log_fd)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return -1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(p[1], 1);
        ::dup2(p[1], 2);
        ::close(p[0]);
        ::close(p[1]);
        // Done after the dup2 calls, so the message below reaches the log through the pipe.
        if (limits.folder && ::chdir(limits.folder) != 0) {
            std::printf("zeltrani-rx: no folder %s\n", limits.folder);
            std::fflush(stdout);
            std::_Exit(20);
        }
        const int rc = work();
        // _Exit runs no exit handlers and flushes no stdio buffers, so the work's last output has
        // to be pushed out here.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    // Both sides set the group, so that the kill below reaches it however
    // the two are scheduled.
    ::setpgid(pid, pid);
    ::close(p[1]);
    // The child's end, as a descriptor to poll: programs it started may keep
    // the pipe open after it has gone.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));

    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(limits.seconds);
    size_t written = 0;
    bool cut = false;
    bool timed_out = false;
    char buf[65536];
    for (;;) {
        int wait_ms = -1;
        if (limits.seconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            // The cap keeps the value within an int. With 90 seconds the first poll waits at most
            // 60000 ms, and a quiet return goes round to compute what is left.
            wait_ms = int(std::min<long long>(left, 60000));
        }
        pollfd pf[2] = {{p[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a process descriptor only the pipe is polled, and the child's end then shows as
        // the pipe closing.
        const int r = ::poll(pf, pidfd >= 0 ? 2 : 1, wait_ms);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const bool ended = pidfd >= 0 && (pf[1].revents & POLLIN);
        ssize_t n = 0;
        // Pending output goes before the child's end: a finished child's last bytes are read,
        // round by round, until the pipe has nothing to report.
        if (pf[0].revents) {
            n = ::read(p[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;   // every writer has gone
        } else if (ended) {
            // Gone, with nothing more waiting in the pipe.
            break;
        }
        if (cut) continue;
        // With log_max 100 and 90 written, a read of 30 logs 10 and sets cut. A read of exactly 10
        // fills the log without a note; the next byte brings it.
        const size_t take = std::min(size_t(n), limits.log_max - written);
        write_all(log_fd, buf, take);
        written += take;
        if (take < size_t(n)) {
            cut = true;
            note(log_fd, "\n[zeltrani-rx: the log stops here, at " + std::to_string(limits.log_max) +
                                    " bytes; the rest of the output is dropped]\n");
        }
    }
    // The child is not reaped yet, so its number still names this group.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        note(log_fd, "\n[zeltrani-rx: the script was ended after " + std::to_string(limits.seconds) + " s]\n");
    }
    ::close(p[0]);
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out || !WIFEXITED(status)) return 20;
    return WEXITSTATUS(status);
}

} // namespace

int supervise(const std::function<int()>& work, const supervise_limits& limits)
{
    int log_fd = 1;
    if (limits.log) {
        // A link in the log's place makes the open fail, and the output then goes to /dev/null.
        log_fd = ::open(limits.log, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log_fd < 0) log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    const int rc = watch(work, limits, log_fd);
    // Standard output, used when no log is named, must stay open for the caller.
    if (log_fd > 2) ::close(log_fd);
    return rc;
}
