// Clock and sleep of the platform: the wall clock in seconds since 1970, the
// local time of day, milliseconds for timers and media, and the 1/50 s tick
// sleep. Tests can replace the clock and the sleep.
#pragma once
#include <cstdint>

struct local_time {
    int year, month, day;      // month 1-12, day 1-31
    int hour, minute, second;
    int weekday;               // 0 = Sunday
    long utc_offset;           // seconds east of UTC
};

int64_t clock_now();                          // wall clock, seconds since 1970
int64_t clock_ms();                           // monotonic milliseconds
bool clock_local(int64_t t, local_time* out); // false when it cannot be computed
void clock_sleep_ticks(int ticks);            // sleeps ticks x 1/50 s

// Calendar arithmetic without time zones, proleptic Gregorian: the day
// number (days since 1970-01-01, rounded down also before 1970) of a time in
// seconds, and the date of a day number.
struct civil_date {
    int64_t year;
    int month, day;   // month 1-12, day 1-31
};
int64_t day_number(int64_t t);
civil_date civil_from_days(int64_t days);

// Test hooks: NULL restores the real clock, milliseconds or sleep.
using clock_now_hook = int64_t (*)();
using clock_sleep_hook = void (*)(int ticks);
void clock_set_now(clock_now_hook fn);
void clock_set_ms(clock_now_hook fn);
void clock_set_sleep(clock_sleep_hook fn);
