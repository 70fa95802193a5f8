/*
 * Asks the host for clock readings, random bytes, the thread's handle and the amount of free
 * memory. The functions share no state and need no order of calls.
 */
#include "platform/entropy.h"

#include <cerrno>
#include <pthread.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

uint64_t cycle_counter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
#endif
}

bool os_entropy(void* buf, size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    // getrandom may give fewer bytes than asked for, so the loop moves on by what came; a call
    // broken off by a signal is simply made again.
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

date_stamp date_now()
{
    // The Amiga epoch is 1978-01-01, 2922 days after 1970-01-01.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t s = int64_t(ts.tv_sec) - int64_t(2922) * 86400;
    if (s < 0)
        s = 0;
    date_stamp d{};
    d.days = uint32_t(s / 86400);
    d.minutes = uint32_t((s % 86400) / 60);
    // One tick is 20000000 nanoseconds: 12.5 seconds into a minute gives 12 * 50 + 25 = 625, and
    // the highest value is 2999.
    d.ticks = uint32_t((s % 60) * 50 + ts.tv_nsec / 20000000);
    return d;
}

uint64_t task_id()
{
    return uint64_t(pthread_self());
}

uint64_t mem_available()
{
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
        return 0;
    return uint64_t(si.freeram) * si.mem_unit;
}

uint64_t system_word()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
