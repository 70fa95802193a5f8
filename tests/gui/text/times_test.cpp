/*
 * Checks how times become calendar fields and short list labels, and how message kinds become
 * labels. The fixture fixes both the time zone and the clock, so results do not depend on the
 * machine. Tests move the clock through `fixed_now`, either directly or with clock_reads(), which
 * also derives `tz_off`, the offset that to_tm() and the list labels apply. Language and charset
 * are switched with use(), inherited from the text fixture.
 */
#include "text_fixture.h"

#include "gui/text/times.h"
#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

int64_t fixed_now;
// Reads the variable at each call, so a test moves the clock by assigning `fixed_now`, without
// setting the hook again.
int64_t now_hook() { return fixed_now; }

// Unix time of a UTC calendar time.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    // The C structure counts years from 1900 and months from 0, so January 2025 is 125 and 0.
    // timegm() ignores TZ; mktime() would apply the fixture's zone and shift the result.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return int64_t(timegm(&tm));
}

class TimeTest : public TextTest {
protected:
    void SetUp() override
    {
        TextTest::SetUp();
        // The value is copied before setenv() replaces it, since the pointer from getenv() may not
        // survive that.
        if (const char* tz = std::getenv("TZ"))
            old_tz = tz;
        // Central European time with its summer time, written out so that
        // no time-zone data is needed.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take up the new zone. The sign in a POSIX zone string is reversed:
        // CET-1 is one hour ahead of UTC.
        tzset();
        clock_set_now(now_hook);
        tz_off = 0;
    }
    void TearDown() override
    {
        clock_set_now(nullptr);
        // An empty optional means that TZ was not set at all, which differs from an empty value
        // and is restored by removing it.
        if (old_tz)
            setenv("TZ", old_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        tz_off = 0;
        TextTest::TearDown();
    }
    // The platform clock shows local time `local` (a UTC-style calendar
    // reading); the engine's Unix time is what the zone makes of it.
    void clock_reads(int64_t unix_now)
    {
        // The time must be set first, because amiga_now() reads it through the hook. In winter the
        // difference is 3,600 seconds, in summer 7,200.
        fixed_now = unix_now;
        tz_off = tz_round(amiga_now() - unix_now);
    }
    std::string label(int64_t t)
    {
        char buf[32];
        fmt_list_time(t, buf, sizeof buf);
        return buf;
    }
    std::optional<std::string> old_tz;
};

} // namespace

TEST_F(TimeTest, ThePlatformClockRunsInLocalTime)
{
    fixed_now = utc(2025, 1, 15, 12);
    EXPECT_EQ(amiga_now(), fixed_now + 3600);
    fixed_now = utc(2025, 7, 15, 12);
    EXPECT_EQ(amiga_now(), fixed_now + 7200);
}

TEST_F(TimeTest, TheOffsetIsRoundedToQuarterHours)
{
    // Halves round away from zero: 450 gives 900 and -450 gives -900. A few seconds between the
    // two clocks vanish, as 3,603 gives 3,600.
    const int64_t rows[][2] = {{449, 0}, {450, 900}, {-450, -900}, {-449, 0}, {3600 + 3, 3600}, {-7199, -7200}, {0, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(tz_round(r[0]), r[1]) << r[0];
}

TEST_F(TimeTest, CalendarTimesMatchTheCLibrary)
{
    // Day and leap-year boundaries, times before 1970 and far ahead, and a
    // spread of others, against gmtime of the C library.
    std::vector<int64_t> ts = {0, -1, 86399, 86400, -86400, -86401, utc(2000, 2, 29, 23, 59), utc(2000, 3, 1),
                               utc(1900, 3, 1), utc(2100, 2, 28, 12), utc(2100, 3, 1), utc(1600, 2, 29),
                               utc(2399, 12, 31, 23, 59), 253402300799};
    // The odd 3,601 seconds move the time of day at each step, so the samples do not all fall on
    // the same hour and minute.
    for (int64_t t = -5000000000LL; t < 9000000000LL; t += 86400LL * 37 + 3601)
        ts.push_back(t);
    for (int64_t t : ts) {
        std::time_t tt = std::time_t(t);
        std::tm g{};
        ASSERT_TRUE(gmtime_r(&tt, &g));
        zt_tm z{};
        to_tm(t, &z);
        ASSERT_EQ(z.year, g.tm_year + 1900) << t;
        ASSERT_EQ(z.month, g.tm_mon + 1) << t;
        ASSERT_EQ(z.day, g.tm_mday) << t;
        ASSERT_EQ(z.hour, g.tm_hour) << t;
        ASSERT_EQ(z.minute, g.tm_min) << t;
        ASSERT_EQ(z.weekday, g.tm_wday) << t;
        // Also proves that `daynum` rounds down before 1970: for -1 it is -1, and -86400 plus
        // 23:59:59 (86,399) gives -1 again.
        ASSERT_EQ(z.daynum * 86400 + z.hour * 3600 + z.minute * 60 + g.tm_sec, t) << t;
    }
    // The offset is added before the split into fields, so 12:00 UTC reads as 13.
    tz_off = 3600;
    zt_tm z{};
    to_tm(utc(2025, 3, 4, 12), &z);
    EXPECT_EQ(z.hour, 13);
}

TEST_F(TimeTest, ListLabelsAcrossDayWeekAndYearBoundaries)
{
    // Now: Wednesday 1 January 2025, 00:10 local time (23:10 UTC the day
    // before).
    clock_reads(utc(2024, 12, 31, 23, 10));
    ASSERT_EQ(tz_off, 3600);
    struct row {
        int64_t t;
        const char* en;
        const char* de;
        const char* pl;
    };
    // Labels go by local calendar days, not by elapsed hours: 22:59 UTC is only 11 minutes ago,
    // yet it is 23:59 yesterday. The literal is split after \xB3 because the following "e" is a
    // hex digit and would join the escape.
    const row rows[] = {
        {utc(2024, 12, 31, 23, 5), "00:05", "00:05", "00:05"},              // today
        {utc(2024, 12, 31, 22, 59), "Yesterday", "Gestern", "wczoraj"},     // 23:59 yesterday
        {utc(2024, 12, 30, 23, 0), "Yesterday", "Gestern", "wczoraj"},      // 00:00 yesterday
        {utc(2024, 12, 30, 22, 59), "Monday", "Montag", "Poniedzia\xB3" "ek"}, // 2 days, across the year
        {utc(2024, 12, 26, 0, 0), "Thursday", "Donnerstag", "Czwartek"},    // 6 days ago
        {utc(2024, 12, 24, 23, 30), "25.12.2024", "25.12.2024", "25.12.2024"}, // exactly 7 days
        {utc(2023, 6, 1, 10, 0), "01.06.2023", "01.06.2023", "01.06.2023"},
        {utc(2025, 1, 2, 9, 0), "Thursday", "Donnerstag", "Czwartek"},      // a later day
    };
    for (const auto& r : rows) {
        use(1, 1);
        EXPECT_EQ(label(r.t), r.en) << r.t;
        use(2, 1);
        EXPECT_EQ(label(r.t), r.de) << r.t;
        use(0, 1);
        EXPECT_EQ(label(r.t), r.pl) << r.t;
    }
    use(0, 1);
    // Sunday 29 December, within the week: the Polish name in the charset.
    EXPECT_EQ(label(utc(2024, 12, 29, 12)), "Niedziela");
    // Wednesday 25 December is exactly seven days before the Wednesday.
    EXPECT_EQ(label(utc(2024, 12, 25, 12)), "25.12.2024");
    use(0, 2);
    EXPECT_EQ(label(utc(2024, 12, 28, 12)), "Sobota");
    // Moves the clock to noon, which leaves the day the same. Friday is five days back and tests
    // the letter ą in charset 2; Thursday, six days back, is the last to get a name.
    clock_reads(utc(2025, 1, 1, 12, 0)); // Wednesday
    EXPECT_EQ(label(utc(2024, 12, 27, 12)), "Pi\xE2" "tek");
    EXPECT_EQ(label(utc(2024, 12, 26, 12)), "Czwartek");
}

TEST_F(TimeTest, ATimeZoneOffsetMovesTheLabel)
{
    clock_reads(utc(2025, 3, 4, 15, 0));
    ASSERT_EQ(tz_off, 3600);
    EXPECT_EQ(label(utc(2025, 3, 4, 12, 0)), "13:00");
    // Three bytes hold two characters and the terminator, so "13:00" is cut to "13".
    char small[3];
    fmt_list_time(utc(2025, 3, 4, 12, 0), small, sizeof small);
    EXPECT_STREQ(small, "13");
}

TEST_F(TimeTest, KindLabels)
{
    struct row {
        const char* kind;
        const char* en;
        const char* de;
    };
    // Kinds without a label of their own, known or not, give an empty string rather than a null
    // pointer.
    const row rows[] = {
        {"image", "Photo", "Foto"},
        {"video", "Video", "Video"},
        {"ptt", "Voice message", "Sprachnachricht"},
        {"audio", "Audio", "Audio"},
        {"doc", "Document", "Dokument"},
        {"sticker", "Sticker", "Sticker"},
        {"location", "Location", "Standort"},
        {"contact", "Contact", "Kontakt"},
        {"poll", "Poll", "Umfrage"},
        {"deleted", "This message was deleted", "Diese Nachricht wurde gel\xF6scht"},
        {"text", "", ""},
        {"system", "", ""},
        {"unknown", "", ""},
    };
    for (const auto& r : rows) {
        use(1, 0);
        EXPECT_STREQ(kind_label(r.kind), r.en) << r.kind;
        use(2, 0);
        EXPECT_STREQ(kind_label(r.kind), r.de) << r.kind;
    }
    use(0, 1);
    EXPECT_STREQ(kind_label("ptt"), "Wiadomo\xB6\xE6 g\xB3osowa");
    EXPECT_STREQ(kind_label(nullptr), "");
}
