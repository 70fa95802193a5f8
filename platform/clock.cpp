/*
 * Supplies wall time, monotonic time, local time and tick sleeps from the C library, and turns day
 * numbers into dates by plain arithmetic. Three hook pointers are the only state; a set hook
 * replaces the matching system call, and each works independently of the others. They are plain
 * variables without locking, and clock_local has no hook, so it uses the host's time zone even
 * under test.
 */
#include "platform/clock.h"

#include <ctime>
#include <time.h>

namespace {
clock_now_hook now_hook = nullptr;
clock_now_hook ms_hook = nullptr;
clock_sleep_hook sleep_hook = nullptr;

// C++ division rounds toward zero, which would put the last second of 1969 on day 0. Here -1 /
// 86400 gives -1.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}

int64_t day_number(int64_t t)
{
    return floor_div(t, 86400);
}

civil_date civil_from_days(int64_t days)
{
    // Eras of 400 years (146097 days), the year counted from March so that
    // the leap day comes last.
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    // Removes the leap days from the day count before dividing by 365. Day 0 has z 719468, era 4
    // and doe 135080, which gives yoe 369 and doy 306.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from March take 153 days. A doy of 306 gives
    // mp 10 and d 1, so January 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year: 369 + 1600 + 1 = 1970.
    return {yoe + era * 400 + (m <= 2), int(m), int(d)};
}

int64_t clock_now()
{
    if (now_hook)
        return now_hook();
    return int64_t(std::time(nullptr));
}

int64_t clock_ms()
{
    if (ms_hook)
        return ms_hook();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool clock_local(int64_t t, local_time* out)
{
    std::time_t tt = std::time_t(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm))
        return false;
    // The C library counts years from 1900 and months from 0. When the conversion fails, `out` is
    // left untouched.
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->weekday = tm.tm_wday;
    out->utc_offset = tm.tm_gmtoff;
    return true;
}

void clock_sleep_ticks(int ticks)
{
    if (sleep_hook) {
        // The hook also sees zero and negative tick counts, which the real sleep ignores.
        sleep_hook(ticks);
        return;
    }
    if (ticks <= 0)
        return;
    timespec ts{};
    // One tick is 20 million ns, so 75 ticks become 1 s and 500000000 ns.
    long ns = long(ticks) * 20000000L;
    ts.tv_sec = ns / 1000000000L;
    ts.tv_nsec = ns % 1000000000L;
    // A signal can end the sleep early; nanosleep then stores the remaining time in ts, and the
    // loop sleeps that off.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void clock_set_now(clock_now_hook fn) { now_hook = fn; }
void clock_set_ms(clock_now_hook fn) { ms_hook = fn; }
void clock_set_sleep(clock_sleep_hook fn) { sleep_hook = fn; }
