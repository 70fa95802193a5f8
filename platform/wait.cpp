#include "platform/wait.h"

#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint32_t> raised_bits{0};

// One event counter per process, made before main runs so that raising a
// bit never has to create it (signal handlers may raise bits).
const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

void drain()
{
    uint64_t v;
    if (wake_fd >= 0)
        while (::read(wake_fd, &v, sizeof v) > 0) {
        }
}

} // namespace

void wake_raise(uint32_t bits)
{
    if (!bits)
        return;
    int saved = errno;
    raised_bits.fetch_or(bits);
    uint64_t one = 1;
    if (wake_fd >= 0)
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    errno = saved;
}

uint32_t wake_take(uint32_t mask)
{
    return raised_bits.fetch_and(~mask) & mask;
}

int wait_sockets(std::span<const wait_socket> sockets, uint32_t mask, long ms, uint32_t* raised)
{
    *raised = 0;
    if (mask) {
        if (uint32_t now = wake_take(mask)) {
            *raised = now;
            return 0;
        }
    }
    std::vector<pollfd> fds;
    fds.reserve(sockets.size() + 1);
    for (const auto& s : sockets)
        fds.push_back({s.fd, short(s.for_write ? POLLOUT : POLLIN), 0});
    bool watch_wake = mask && wake_fd >= 0;
    if (watch_wake)
        fds.push_back({wake_fd, POLLIN, 0});
    size_t n_sock = sockets.size();

    int64_t deadline = clock_ms() + (ms > 0 ? ms : 0);
    for (;;) {
        int64_t left = deadline - clock_ms();
        if (left < 0)
            left = 0;
        int r = ::poll(fds.data(), fds.size(), int(left));
        if (r < 0) {
            if (errno == EINTR && clock_ms() < deadline)
                continue;
            if (mask)
                *raised = wake_take(mask);
            return -1;
        }
        int ready = 0;
        for (size_t i = 0; i < n_sock; i++)
            if (fds[i].revents)
                ready++;
        if (watch_wake && fds[n_sock].revents) {
            drain();
            *raised = wake_take(mask);
        }
        // Bits of other masks woke us without concern for this wait:
        // sleep on while time is left.
        if (ready || *raised || r == 0 || clock_ms() >= deadline)
            return ready;
    }
}
