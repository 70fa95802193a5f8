/*
 * Tests the log file, the stage and progress hooks, and the idle guard. The code under test works
 * through global settings (a path, two hooks, a replaceable clock and sleep), so each test
 * installs its own and sets them back to null at its end. The fakes and hooks report through the
 * variables below.
 */
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

// The fake clock stands still until a test changes this, and fake_sleep only adds up ticks, so no
// test really waits.
int64_t fake_now = 0;
int slept = 0;
int64_t fake_clock() { return fake_now; }
void fake_sleep(int ticks) { slept += ticks; }

std::string last_stage;
int progress_slot = 0;
long progress_done = 0, progress_total = 0;

} // namespace

TEST(Log, LinesHaveTimeAndTextAndPrivateFile)
{
    ASSERT_TRUE(dir_create("PROGDIR:Zeltrani-Data"));
    ASSERT_TRUE(dir_create("PROGDIR:Zeltrani-Data/log"));
    zt_logpath = "PROGDIR:Zeltrani-Data/log/log.txt";
    zt_log("start %d %s", 42, "zażółć");
    zt_stage("łączenie");
    // Cleared so that zt_stage calls in later tests do not go on using this path.
    zt_logpath = nullptr;

    std::string path = host_path("PROGDIR:Zeltrani-Data/log/log.txt");
    std::string text = testkit::read_file(path);
    // Each line: two-digit hours, minutes and seconds, one blank, the text.
    auto time_ok = [](const std::string& l) {
        return l.size() > 9 && isdigit(l[0]) && isdigit(l[1]) && l[2] == ':' && isdigit(l[3]) &&
               isdigit(l[4]) && l[5] == ':' && isdigit(l[6]) && isdigit(l[7]) && l[8] == ' ';
    };
    auto nl = text.find('\n');
    // Must stop here on failure: npos + 1 wraps to 0, and second would then be the whole text.
    ASSERT_NE(nl, std::string::npos);
    // The second part keeps its newline, so the comparison below also shows that nothing follows
    // the second line.
    std::string first = text.substr(0, nl), second = text.substr(nl + 1);
    EXPECT_TRUE(time_ok(first)) << first;
    EXPECT_EQ(first.substr(9), "start 42 zażółć");
    EXPECT_TRUE(time_ok(second)) << second;
    EXPECT_EQ(second.substr(9), "etap: łączenie\n");

    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(host_path("PROGDIR:Zeltrani-Data/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Log, HooksReceiveStageAndProgress)
{
    zt_stage_fn = [](const char* t) { last_stage = t; };
    zt_progress_fn = [](int s, long d, long t) { progress_slot = s; progress_done = d; progress_total = t; };
    zt_stage("pobieranie");
    EXPECT_EQ(last_stage, "pobieranie");
    // An empty stage is passed on too, replacing the earlier text.
    zt_stage("");
    EXPECT_EQ(last_stage, "");
    zt_progress(3, 10, 200);
    EXPECT_EQ(progress_slot, 3);
    EXPECT_EQ(progress_done, 10);
    EXPECT_EQ(progress_total, 200);
    zt_stage_fn = nullptr;
    zt_progress_fn = nullptr;
    zt_progress(1, 1, 1); // no hook: nothing happens
}

TEST(Log, IdleGuardSleepsFromThe27thCallInOneSecond)
{
    clock_set_now(fake_clock);
    clock_set_sleep(fake_sleep);
    fake_now = 1000;
    slept = 0;
    // The guard keeps its state in these two caller-owned variables. Starting at 0, second differs
    // from the fake time 1000.
    int count = 0;
    int64_t second = 0;
    for (int i = 1; i <= 26; i++)
        zt_idle_guard(&count, &second);
    EXPECT_EQ(slept, 0);
    // Each further call in the same second sleeps one more tick.
    zt_idle_guard(&count, &second);
    EXPECT_EQ(slept, 1);
    zt_idle_guard(&count, &second);
    EXPECT_EQ(slept, 2);
    fake_now = 1001; // next second: reset, at once
    zt_idle_guard(&count, &second);
    EXPECT_EQ(slept, 2);
    EXPECT_EQ(count, 0);
    clock_set_now(nullptr);
    clock_set_sleep(nullptr);
}
