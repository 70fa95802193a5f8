// The plug-in table: the scan of PROGDIR:Plugins, header keys, the list of
// switched-off plug-ins, rescans, the timer, and real plug-ins run through
// the launcher.
#include "rexx_fixture.h"

#include "foundation/mem.h"
#include "gui/prefs/prefs.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_host.h"
#include "plugins/plugin/rexx_port.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using plugtest::program;

namespace {

// Gives the names in the table's own order, so callers can check the sorting too.
std::vector<std::string> names()
{
    std::vector<std::string> n;
    for (int i = 0; i < nplugs; i++) n.push_back(plugs[i].name);
    return n;
}

// The search moves on by one character after each hit, so overlapping matches count separately.
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} // namespace

TEST(PluginScan, FileNamesHeadersAndSwitchedOff)
{
    program prog("root", false);
    pr.charset = 1;   // ISO-8859-2
    const std::string d = "progdir/Plugins/";
    prog.write(d + "a.rexx", "");                                       // 6 characters: the name "a"
    prog.write(d + ".rexx", "");                                        // nothing before .rexx
    // The suffix takes 5 characters, so this name is one too long; the next one, with 31
    // characters before the suffix, is the longest that is accepted.
    prog.write(d + std::string(32, 'n') + ".rexx", "");                 // 37 characters
    prog.write(d + std::string(31, 'm') + ".rexx", "");                 // 36 characters
    prog.write(d + "with blank.rexx", "");
    prog.write(d + "notes.txt", "ZT-NAME: no\n");
    prog.write(d + "Upper.REXX", "");
    // A folder is passed over even when its name ends in .rexx.
    std::filesystem::create_directories(prog.root() + "/" + d + "dir.rexx");
    prog.write(d + "news.rexx",
               "/* ZT-NAME: Wiadomości */\n/* ZT-NAME-EN: News */\n/* ZT-DESC: Headlines of the day */\n"
               "/* ZT-ICON: rss */\n/* ZT-INTERVAL: 30 */\n/* ZT-OPEN: 1 */\n");
    // Keys are found without the comment signs around them, and the tabs, blanks and carriage
    // return around a value are cut off.
    prog.write(d + "weather.rexx", "-- ZT-INTERVAL: -5\nZT-NAME-DE: Wetter\nZT-NAME:\t Weather \t\r\n");
    prog.write(d + "mail.rexx", "ZT-INTERVAL: 0\nZT-NAME-EN: Mail\n");
    prog.write(d + "mailbox.rexx", "ZT-INTERVAL: 300\n");

    // German: a suffixed German key, else the unsuffixed one, never the
    // English one.
    ASSERT_EQ(plug_scan(2, "mail,news"), 7);
    // Switched-off plug-ins stay in the table and count towards the 7. Capital letters sort before
    // small ones, so Upper comes first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Upper", "a", "mail", "mailbox", std::string(31, 'm'), "news", "weather"}));
    std::vector<std::string> sorted = names();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names(), sorted) << "byte order";
    // Looks the name up on each call, so it stays right after a rescan has rebuilt the table. A
    // missing name throws, which fails the test rather than checking another entry.
    auto rec = [](const char* name) -> plug_rec& {
        for (int i = 0; i < nplugs; i++)
            if (!std::strcmp(plugs[i].name, name)) return plugs[i];
        throw std::runtime_error(name);
    };
    // The byte B6 is the Polish s with an acute accent in ISO-8859-2. The c after it is written as
    // \x63 because a plain c would be read as part of the hex escape.
    EXPECT_STREQ(rec("news").title, "Wiadomo\xb6\x63i") << "the unsuffixed key, converted for the fonts";
    EXPECT_STREQ(rec("news").desc, "Headlines of the day") << "the comment's closing star and slash cut off";
    EXPECT_STREQ(rec("news").icon, "rss");
    EXPECT_EQ(rec("news").interval, 60) << "30 is raised to 60";
    EXPECT_EQ(rec("news").open, 1);
    EXPECT_STREQ(rec("weather").title, "Wetter");
    // A negative interval is kept as it is; it is not raised to 60 like the 30 above.
    EXPECT_EQ(rec("weather").interval, -5);
    EXPECT_STREQ(rec("a").title, "a");
    EXPECT_STREQ(rec("a").icon, "a");
    // Without ZT-ICON the icon is the first two characters of the name: mailbox gives ma, and the
    // name a gives just a.
    EXPECT_STREQ(rec("mailbox").icon, "ma");
    EXPECT_EQ(rec("mailbox").interval, 300);
    EXPECT_EQ(rec("mail").interval, 0);
    // This script has only an English title, which a German scan does not use, so the file name
    // stands in.
    EXPECT_STREQ(rec("mail").title, "mail");
    // Whole list elements only, case-sensitive.
    EXPECT_EQ(rec("mail").enabled, 0);
    EXPECT_EQ(rec("news").enabled, 0);
    EXPECT_EQ(rec("mailbox").enabled, 1);
    EXPECT_EQ(rec("a").enabled, 1);
    // \"Mail\" differs from mail in case and \"ne\" is only the start of news, so neither name is
    // switched off.
    EXPECT_EQ(plug_scan(2, "Mail,ne"), 7);
    EXPECT_EQ(rec("mail").enabled, 1);
    EXPECT_EQ(rec("news").enabled, 1);
    EXPECT_EQ(plug_scan(1, nullptr), 7);
    EXPECT_STREQ(rec("news").title, "News");
    const std::string path = rec("news").path;
    EXPECT_EQ(path, prog.root() + "/progdir/Plugins/news.rexx");
    EXPECT_NE(prog.log().find("wtyczki: 7 w " + prog.root() + "/progdir/Plugins"), std::string::npos);
}

TEST(PluginScan, MoreThanTwelveAndLooseScripts)
{
    program prog("root", false);
    // No drawer and nothing to move.
    EXPECT_EQ(plug_scan(1, nullptr), 0);
    EXPECT_NE(prog.log().find("wtyczki: 0 w PROGDIR:Plugins (brak katalogu)"), std::string::npos);
    // Loose scripts with ZT-NAME, and API.txt, move into a new drawer.
    prog.write("progdir/clock.rexx", "/* ZT-NAME: Clock */\n");
    prog.write("progdir/other.rexx", "/* nothing */\n");
    prog.write("progdir/api.TXT", "commands\n");
    // Both clock.rexx and api.TXT are moved, whatever the case of the latter's name, but only the
    // first is a plug-in, so the scan returns 1. other.rexx has no ZT-NAME and stays where it was.
    EXPECT_EQ(plug_scan(1, nullptr), 1);
    EXPECT_NE(prog.log().find("wtyczki: przeniesiono 2 z 2 plikow do PROGDIR:Plugins"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(prog.root() + "/progdir/Plugins/api.TXT"));
    EXPECT_TRUE(std::filesystem::exists(prog.root() + "/progdir/other.rexx"));
    // Adding 10 gives the names p10 to p23. With clock.rexx that makes 15 scripts, more than the
    // table holds, and the result stops at plug_max.
    for (int i = 0; i < 14; i++) prog.write("progdir/Plugins/p" + std::to_string(i + 10) + ".rexx", "");
    EXPECT_EQ(plug_scan(1, nullptr), plug_max);
}

TEST(PluginScan, RescanKeepsPanelsOfScriptsStillThere)
{
    program prog("root", false);
    prog.write("progdir/Plugins/keep.rexx", "");
    prog.write("progdir/Plugins/old.rexx", "");
    ASSERT_EQ(plug_scan(1, nullptr), 2);
    // Takes the reply to each message and drops it; only the effect on the panels matters here.
    auto keep = [](void*, LONG, const char*) {};
    for (const char* line : {"PANEL keep TEXT kept", "PANEL keep TITLE T", "PANEL old TEXT gone", "PANEL keep BADGE 2"})
        plug_handle_msg(rexx_local_msg(line, false, keep, nullptr));
    // An odd value set by hand, so that finding it again after the rescan proves it was carried
    // over. Entry 0 is keep, because the table is sorted by name.
    plugs[0].next_run = 1234;
    // To the scan a renamed script is one that left and a new one that came, so its panel starts
    // empty.
    std::filesystem::rename(prog.root() + "/progdir/Plugins/old.rexx", prog.root() + "/progdir/Plugins/renamed.rexx");
    const long before = mem_used();
    ASSERT_EQ(plug_scan(1, nullptr), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"keep", "renamed"}));
    ASSERT_EQ(plugs[0].nitems, 1);
    EXPECT_STREQ(plugs[0].items[0].text, "kept");
    EXPECT_STREQ(plugs[0].panel_title, "T");
    EXPECT_EQ(plugs[0].badge, 2);
    EXPECT_EQ(plugs[0].next_run, 1234);
    EXPECT_EQ(plugs[1].nitems, 0);
    EXPECT_LT(mem_used(), before) << "the old panel's line was freed";
}

TEST(PluginTimer, StaggeredFirstRunsThenEveryInterval)
{
    program prog("root", false);
    // /bin/true ends at once and never sends PANEL DONE, so every start leaves a log line to count
    // and an answer that stays awaited.
    plug_set_launcher("/bin/true");
    for (const char* n : {"a1", "b2", "c3"}) prog.write(std::string("progdir/Plugins/") + n + ".rexx", "ZT-INTERVAL: 100\n");
    prog.write("progdir/Plugins/d4.rexx", "ZT-INTERVAL: 100\n");
    ASSERT_EQ(plug_scan(1, "d4"), 4);
    // The time is handed to plug_tick, so the test can move it forward without sleeping.
    const int64_t t = std::time(nullptr);
    auto started = [&] { return count(prog.log(), "wtyczki: /bin/true"); };
    plug_tick(t, 0);
    EXPECT_EQ(plugs[0].next_run, 0) << "plug-ins switched off: nothing";
    plug_tick(t, 1);
    // The first tick starts nothing, it only sets the times: 8 seconds ahead for the first plug-in
    // and 4 more for each one after it.
    EXPECT_EQ(plugs[0].next_run, t + 8);
    EXPECT_EQ(plugs[1].next_run, t + 12);
    EXPECT_EQ(plugs[2].next_run, t + 16);
    EXPECT_EQ(plugs[3].next_run, 0) << "a disabled plug-in has no timer";
    EXPECT_EQ(started(), 0);
    plug_tick(t + 16, 1);   // all three due: one start per call
    EXPECT_EQ(started(), 1);
    EXPECT_EQ(plugs[0].ran, 1);
    // The next run is counted from the real clock, not from the time given to plug_tick, hence the
    // comparison with the current time and a second's tolerance.
    EXPECT_NEAR(double(plugs[0].next_run), double(std::time(nullptr) + 100), 1);
    // The deadline lies 90 seconds after the start. t was read earlier, so the deadline can only
    // be equal to t + 90 or later.
    EXPECT_GE(plugs[0].deadline, t + 90);
    plug_tick(t + 16, 1);
    plug_tick(t + 16, 1);
    EXPECT_EQ(started(), 3);
    EXPECT_EQ(plugs[2].ran, 1);
    EXPECT_EQ(plugs[3].ran, 0);
    plug_tick(t + 17, 1);
    EXPECT_EQ(started(), 3) << "nothing due";
    EXPECT_NE(prog.log().find("wtyczki: /bin/true " + prog.root() + "/progdir/Plugins/a1.rexx a1 REFRESH"), std::string::npos);

    // A REFRESH while one is awaited starts nothing; CLICK and OPEN do.
    EXPECT_EQ(plug_run(0, "REFRESH", nullptr), 1);
    EXPECT_EQ(started(), 3);
    EXPECT_EQ(plug_run(0, "CLICK", "page 2"), 1);
    EXPECT_EQ(started(), 4);
    EXPECT_NE(prog.log().find("a1 CLICK page 2"), std::string::npos);
    // The table has four entries, so -1 and 4 lie just outside it on either side.
    EXPECT_EQ(plug_run(-1, "OPEN", nullptr), 0);
    EXPECT_EQ(plug_run(4, "OPEN", nullptr), 0);

    // No PANEL DONE within 90 seconds: a note, and the next REFRESH may run.
    const int64_t deadline = plugs[0].deadline;
    // The deadline falls about ten seconds before the next timed run, so this tick ends the wait
    // without starting the plug-in again.
    plug_tick(deadline, 1);
    EXPECT_EQ(plugs[0].deadline, 0);
    EXPECT_NE(std::string(plugs[0].status).find("T:Zeltrani-a1.log"), std::string::npos);
    EXPECT_NE(prog.log().find("wtyczki: a1 nie skonczyl (brak PANEL DONE) - T:Zeltrani-a1.log"), std::string::npos);
}

TEST(PluginTimer, NoLauncherLeavesANote)
{
    program prog("root", false);
    plug_set_launcher("/nonexistent/zeltrani-rx");
    prog.write("progdir/Plugins/x.rexx", "");
    ASSERT_EQ(plug_scan(1, nullptr), 1);
    EXPECT_EQ(plug_rexx_ok(), 0);
    // A failed start returns 0, leaves ran untouched and puts the reason into the plug-in's
    // status.
    EXPECT_EQ(plug_run(0, "OPEN", nullptr), 0);
    EXPECT_NE(std::string(plugs[0].status).find("ARexx"), std::string::npos);
    EXPECT_EQ(plugs[0].ran, 0);
}

// A real plug-in: the timer starts it, it fills its panel through the port,
// answers PANEL DONE and prints to its log. The program's folder holds a
// blank, so the script runs by its file name inside its drawer.
TEST(PluginRun, TimedPluginFillsItsPanelAndLogs)
{
    program prog("with blank", true);
    // REXX joins the quoted parts and the variable with blanks, so 'PANEL' name 'CLEAR' is sent as
    // PANEL news CLEAR. With options results, the answer to VERSION arrives in the variable result
    // and goes into the TEXT line.
    prog.write("progdir/Plugins/news.rexx", R"(/* ZT-NAME: News */
/* ZT-INTERVAL: 60 */
options results
parse arg name cmd data
say 'args:' name cmd data
say 'folder:' directory()
address ZELTRANI
'PANEL' name 'CLEAR'
'PANEL' name 'TITLE "Today"'
'PANEL' name 'HEAD Headlines'
'PANEL' name 'ITEM "run:more 2" Read more'
'VERSION'
'PANEL' name 'TEXT version' result
'PANEL' name 'DONE'
say 'done rc' rc
exit 0
)");
    ASSERT_EQ(plug_scan(1, nullptr), 1);
    const int64_t t = std::time(nullptr);
    // The first tick only sets the start for t + 8; the second one carries it out.
    plug_tick(t, 1);
    plug_tick(t + 8, 1);
    ASSERT_EQ(plugs[0].ran, 1);
    ASSERT_GT(plugs[0].deadline, 0);
    // PANEL DONE clears the deadline, so zero means that the panel is complete.
    ASSERT_TRUE(prog.serve_until([] { return plugs[0].deadline == 0; })) << prog.read("t/Zeltrani-news.log");
    EXPECT_STREQ(plugs[0].panel_title, "Today");
    // HEAD, ITEM and TEXT each make a line; TITLE sets the panel's title and does not count.
    ASSERT_EQ(plugs[0].nitems, 3);
    EXPECT_STREQ(plugs[0].items[1].arg, "run:more 2");
    EXPECT_STREQ(plugs[0].items[2].text, "version 1.33");
    // The last line is printed after PANEL DONE, so the log may still lack it when the deadline is
    // cleared and needs a wait of its own.
    ASSERT_TRUE(prog.serve_until([&] { return prog.read("t/Zeltrani-news.log").find("done rc 0") != std::string::npos; }));
    const std::string log = prog.read("t/Zeltrani-news.log");
    EXPECT_NE(log.find("args: news REFRESH"), std::string::npos) << log;
    EXPECT_NE(log.find("folder: " + prog.root() + "/progdir/Plugins"), std::string::npos) << log;
    EXPECT_NE(prog.log().find(" news.rexx news REFRESH"), std::string::npos) << "run by its file name";

    // A second run replaces the log.
    EXPECT_EQ(plug_run(0, "CLICK", "more 2"), 1);
    ASSERT_TRUE(prog.serve_until([&] { return prog.read("t/Zeltrani-news.log").find("args: news CLICK more 2") != std::string::npos; }));
    // A single args line shows that the log was started afresh and not added to.
    EXPECT_EQ(count(prog.read("t/Zeltrani-news.log"), "args:"), 1);
}

namespace {

// Runs the launcher on a script and waits for it; its exit code, or -1.
int run_launcher(const program& prog, const std::string& script, const std::string& seconds)
{
    const std::string log = prog.root() + "/t/run.log";
    const pid_t pid = fork();
    if (pid == 0) {
        // The argument list of execl ends with a null pointer, and the cast gives it the right
        // type in a variadic call.
        execl(ZT_LAUNCHER, ZT_LAUNCHER, "-o", log.c_str(), "-d", (prog.root() + "/progdir").c_str(), "-t",
              seconds.c_str(), script.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it copied from the test program.
        _exit(127);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Asks every 20 ms without blocking, so that a launcher that hangs can be killed after 60
    // seconds.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a process is gone (or left only as a zombie).
bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The program's name stands in brackets and may hold brackets itself, so the last one is
    // taken. The state letter follows one blank later: in \"42 (sleep) Z\" it is the Z, a process
    // that has ended but has not been collected yet.
    const size_t close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

} // namespace

// A plug-in that prints without end fills its log only up to its bound, and
// one that never ends is ended, with the programs it started, once its time
// is up.
TEST(PluginRun, OutputAndTimeAreBounded)
{
    program prog("root", false);
    prog.write("progdir/print.rexx", "do forever; say copies('x', 999); end\n");
    // 20 is the launcher's exit code for a script it ended when its time was up.
    EXPECT_EQ(run_launcher(prog, "print.rexx", "2"), 20);
    const std::string log = prog.read("t/run.log");
    const std::string cut = "[zeltrani-rx: the log stops here, at 4194304 bytes; the rest of the output is dropped]";
    EXPECT_TRUE(log.compare(0, 1000, std::string(999, 'x') + "\n") == 0);
    // Each line takes 1000 bytes, so the bound of 4194304 falls 304 bytes into a line. The note
    // begins on a new line after the cut, which puts it one byte further on, at 4194305.
    EXPECT_EQ(log.find(cut), 4194305u);
    EXPECT_NE(log.find("[zeltrani-rx: the script was ended after 2 s]"), std::string::npos);
    // The 200 bytes leave room for the two notes that follow the cut output.
    EXPECT_LT(log.size(), 4194304u + 200);

    // The script waits in a program it started; both go when the time is up.
    prog.write("progdir/stuck.rexx", "address system 'echo $$ > sleeper.pid; exec sleep 300'\nsay 'never'\n");
    // The shell writes down its own process number and then becomes sleep through exec, so the
    // number in the file is the sleeper's.
    EXPECT_EQ(run_launcher(prog, "stuck.rexx", "1"), 20);
    const std::string pid = prog.read("progdir/sleeper.pid");
    ASSERT_FALSE(pid.empty());
    for (int i = 0; i < 100 && !gone(std::stoi(pid)); i++) usleep(20000);
    EXPECT_TRUE(gone(std::stoi(pid))) << "the sleeper outlived its script";
    // The script never reached its say line, so the log holds nothing but the note, which brings
    // its own line break in front.
    EXPECT_EQ(prog.read("t/run.log"), "\n[zeltrani-rx: the script was ended after 1 s]\n");

    // A script that ends in time keeps its whole output and its exit code.
    prog.write("progdir/quick.rexx", "say 'hello'\nexit 3\n");
    // The script's own exit code is passed on.
    EXPECT_EQ(run_launcher(prog, "quick.rexx", "30"), 3);
    EXPECT_EQ(prog.read("t/run.log"), "hello\n");

    // The program gives every run the answer time.
    prog.write("progdir/Plugins/p.rexx", "");
    prog.write("progdir/fake-rx", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n");
    std::filesystem::permissions(prog.root() + "/progdir/fake-rx", std::filesystem::perms::owner_all);
    plug_set_launcher((prog.root() + "/progdir/fake-rx").c_str());
    ASSERT_EQ(plug_scan(1, nullptr), 1);
    ASSERT_EQ(plug_run(0, "OPEN", nullptr), 1);
    // The shell creates the file before echo fills it, so the wait is for content and not just for
    // the file.
    ASSERT_TRUE(prog.serve_until([&] { return !prog.read("progdir/args").empty(); }));
    // The launcher gets the same 90 seconds after which plug_tick stops waiting for PANEL DONE.
    EXPECT_NE(prog.read("progdir/args").find(" -t 90 "), std::string::npos) << prog.read("progdir/args");
}
