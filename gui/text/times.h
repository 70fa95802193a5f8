// Times as the GUI shows them: the platform clock, local calendar times of
// the engine's Unix times, the short time label of the lists and the label
// of a message kind.
#pragma once
#include <cstddef>
#include <cstdint>

// Seconds to add to a Unix time to get the time of the platform clock: set
// from the engine's TIME line, a multiple of 900; 0 until then.
extern int64_t tz_off;

// A local calendar time.
struct zt_tm {
    int32_t year;
    int32_t month;   // 1..12
    int32_t day;     // 1..31
    int32_t hour;
    int32_t minute;
    int32_t weekday; // 0 = Sunday
    int64_t daynum;  // days since 1970-01-01
};

// Seconds since 1970-01-01 of the platform clock, which runs in local time:
// local time counted like Unix time.
int64_t amiga_now();

// Fills `out` for Unix time `t` as local time (t + tz_off).
void to_tm(int64_t t, zt_tm* out);

// The value for tz_off from d, the platform clock minus the engine's Unix
// time: d rounded to the nearest multiple of 900 s, halves away from zero.
int64_t tz_round(int64_t d);

// The short time label of the chat list and other lists: "hh:mm" today,
// "Yesterday", the week-day name within the last six days, else
// "dd.mm.yyyy". Callers show nothing for t <= 0.
void fmt_list_time(int64_t t, char* buf, size_t size);

// The label of a message kind word ("image", "video", ...); "" for text,
// system and unknown kinds.
const char* kind_label(const char* kind);

// Week-day names, index 0 = Sunday (UTF-8).
extern const char* const day_pl[7];
extern const char* const day_en[7];
extern const char* const day_de[7];
