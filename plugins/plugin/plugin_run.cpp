// Running plug-in scripts: each run is a separate process of the launcher
// (the RX command) started with an argument vector, its output in the
// plug-in's log file; the timer starts the timed REFRESH runs.
#include "plugins/plugin/plugin.h"

#include "foundation/log.h"
#include "platform/dos/locks.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/programs/programs.h"
#include "platform/programs/run_capture.h"
#include "plugins/plugin/gui_hooks.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* launcher_name = "zeltrani-rx";
// Seconds a REFRESH run has to answer PANEL DONE; no run of a plug-in lives
// longer (the launcher ends it, with whatever it started).
constexpr int64_t answer_wait = 90;

std::string launcher_override;
std::string rx;            // the launcher chosen at the first start
int64_t timer_start = 0;   // clock second of the first timer call with plug-ins

const std::string& launcher()
{
    if (rx.empty()) {
        if (!launcher_override.empty()) rx = launcher_override;
        else if (file_is_plain(std::string("PROGDIR:") + launcher_name)) rx = host_path(std::string("PROGDIR:") + launcher_name);
        else rx = launcher_name;
    }
    return rx;
}

} // namespace

void plug_set_launcher(const char* host_path_name)
{
    launcher_override = host_path_name ? host_path_name : "";
    rx.clear();
}

void plug_reset_run_state()
{
    rx.clear();
    timer_start = 0;
}

int plug_rexx_ok() { return program_available(launcher()) ? 1 : 0; }

int plug_run(int index, const char* cmd, const char* data)
{
    if (index < 0 || index >= nplugs) return 0;
    plug_rec& r = plugs[index];
    const int64_t now = std::time(nullptr);
    if (!std::strcmp(cmd, "REFRESH") && now < r.deadline) return 1;
    if (!plug_rexx_ok()) {
        std::snprintf(r.status, sizeof r.status, "%s",
                      plug_text("ARexx nie działa - uruchom SYS:System/RexxMast", "ARexx is not running - start SYS:System/RexxMast"));
        plug_changed(index);
        return 0;
    }
    // The process runs in the script's drawer, so a path with a blank is
    // given as its file part.
    const std::string script = std::strchr(r.path, ' ') ? FilePart(r.path) : r.path;
    const std::string dir(r.path, size_t(PathPart(r.path) - r.path));
    std::string argument = std::string(r.name) + " " + cmd + " " + (data ? data : "");
    while (!argument.empty() && argument.back() == ' ') argument.pop_back();

    dir_create("T:");
    const std::string log = host_path(std::string("T:Zeltrani-") + r.name + ".log");
    std::vector<std::string> argv = {launcher(), "-o", log, "-t", std::to_string(answer_wait)};
    if (!dir.empty() && dir_exists(dir)) {
        argv.push_back("-d");
        argv.push_back(dir);
    }
    argv.push_back(script);
    argv.push_back(argument);
    char line[600];
    std::snprintf(line, sizeof line, "%s %s %s", launcher().c_str(), script.c_str(), argument.c_str());

    if (!run_program(argv)) {
        zt_log("wtyczki: nie moge uruchomic %s", line);
        return 0;
    }
    r.ran = 1;
    if (!std::strcmp(cmd, "REFRESH")) r.deadline = now + answer_wait;
    if (r.interval > 0) r.next_run = now + r.interval;
    zt_log("wtyczki: %s", line);
    plug_changed(index);
    return 1;
}

void plug_tick(int64_t now, int plugins_on)
{
    if (!plugins_on || nplugs == 0) return;
    if (!timer_start) timer_start = now;
    for (int i = 0; i < nplugs; i++) {
        plug_rec& r = plugs[i];
        if (r.deadline && now >= r.deadline) {
            r.deadline = 0;
            const std::string note = std::string(plug_text("Skrypt nie odpowiedział - zobacz", "The script did not answer - see")) +
                                     " T:Zeltrani-" + r.name + ".log";
            std::snprintf(r.status, sizeof r.status, "%s", note.c_str());
            zt_log("wtyczki: %s nie skonczyl (brak PANEL DONE) - T:Zeltrani-%s.log", r.name, r.name);
            plug_changed(i);
        }
        if (r.enabled && r.interval > 0) {
            if (!r.next_run) r.next_run = timer_start + 8 + 4 * i;
            if (now >= r.next_run && now >= r.deadline) {
                r.next_run = now + r.interval;
                plug_run(i, "REFRESH", nullptr);
                return;
            }
        }
    }
}
