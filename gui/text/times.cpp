/*
 * Turns Unix times into local calendar fields and short list labels, and message kinds into words.
 * A time first gets tz_off added, then is split into a day number and the seconds within that day.
 * The list label is chosen by comparing the day numbers of the message and of now, so tz_off has
 * to be set before labels can follow local days.
 */
#include "gui/text/times.h"

#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>

int64_t tz_off = 0;

const char* const day_pl[7] = {"Niedziela", "Poniedziałek", "Wtorek", "Środa", "Czwartek", "Piątek", "Sobota"};
const char* const day_en[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const day_de[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};

int64_t amiga_now()
{
    // The host's clock runs in UTC; the platform clock that the program
    // counts in is the local time of day, as the Amiga's clock is set.
    int64_t t = clock_now();
    local_time lt{};
    // If no local offset can be had, the UTC time is returned unshifted.
    return clock_local(t, &lt) ? t + lt.utc_offset : t;
}

void to_tm(int64_t t, zt_tm* out)
{
    int64_t s = t + tz_off;
    int64_t days = day_number(s);
    int64_t secs = s - days * 86400;
    out->daynum = days;
    out->hour = int32_t(secs / 3600);
    out->minute = int32_t(secs % 3600 / 60);
    // Day 0 was a Thursday, index 4, so day 3 gives 7 % 7 = 0, Sunday. The added 7 keeps days
    // before 1970 in range: day -5 gives -1, then 6, Saturday.
    out->weekday = int32_t(((days + 4) % 7 + 7) % 7);
    const civil_date c = civil_from_days(days);
    out->year = int32_t(c.year);
    out->month = c.month;
    out->day = c.day;
}

int64_t tz_round(int64_t d)
{
    // Division truncates toward zero, so the half step takes the sign of d: 7000 becomes 7450 /
    // 900 = 8, thus 7200, and -450 becomes -900.
    return (d >= 0 ? (d + 450) / 900 : (d - 450) / 900) * 900;
}

void fmt_list_time(int64_t t, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    zt_tm when, now;
    to_tm(t, &when);
    // amiga_now() is already local; taking tz_off away cancels the one that to_tm adds.
    to_tm(amiga_now() - tz_off, &now);
    const int64_t ago = now.daynum - when.daynum;
    const char* text;
    char num[32];
    if (ago == 0) {
        std::snprintf(num, sizeof num, "%02d:%02d", when.hour, when.minute);
        text = num;
    } else if (ago == 1) {
        text = S("wczoraj", "Yesterday");
    } else if (ago > 6) {
        std::snprintf(num, sizeof num, "%02d.%02d.%04d", when.day, when.month, when.year);
        text = num;
    } else if (pr.lang == 2) {
        text = day_de[when.weekday];
    } else if (pr.lang == 1) {
        text = day_en[when.weekday];
    } else {
        // Polish names need S for their charset; the English and German ones are plain ASCII and
        // are used directly.
        text = S(day_pl[when.weekday], nullptr);
    }
    std::snprintf(buf, size, "%s", text);
}

const char* kind_label(const char* kind)
{
    if (!kind)
        return "";
    struct label {
        const char* kind;
        const char* pl;
        const char* en;
    };
    // S caches by address, so these texts must stay string literals.
    static constexpr label labels[] = {
        {"image", "Zdjęcie", "Photo"},
        {"video", "Wideo", "Video"},
        {"ptt", "Wiadomość głosowa", "Voice message"},
        {"audio", "Dźwięk", "Audio"},
        {"doc", "Dokument", "Document"},
        {"sticker", "Naklejka", "Sticker"},
        {"location", "Lokalizacja", "Location"},
        {"contact", "Kontakt", "Contact"},
        {"poll", "Ankieta", "Poll"},
        {"deleted", "Wiadomość usunięta", "This message was deleted"},
    };
    for (const auto& l : labels)
        if (std::strcmp(kind, l.kind) == 0)
            return S(l.pl, l.en);
    return "";
}
