/*
 * Points the process-wide state (root path, log path, launcher, clock, plug-in table) at a
 * temporary tree, then runs REXX scripts against the port and collects what they print. The script
 * runs as a separate program, so the test has to keep turning serve_until for its commands to be
 * answered. The script's output goes to a file, which wait_script polls until the end marker shows
 * up. Since that state is global, only one program object may live at a time.
 */
#include "rexx_fixture.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/text/texts.h"
#include "net/fetcher.h"
#include "platform/clock.h"
#include "platform/ipc/local_socket.h"
#include "platform/paths.h"
#include "platform/programs/programs.h"
#include "platform/wait.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace plugtest {

namespace {
// Kept outside the class because zt_logpath holds a bare pointer into this string's buffer.
std::string log_name;
}

// The folders, socket directory and log path are set before the port opens. Passing false for
// open_port lets a test occupy the port name first or work without a port.
program::program(const std::string& root_suffix, bool open_port)
{
    root_ = tree_.path() + "/" + root_suffix;
    std::filesystem::create_directories(root_ + "/progdir");
    std::filesystem::create_directories(root_ + "/t");
    std::filesystem::create_directories(tree_.path() + "/run");
    std::filesystem::permissions(tree_.path() + "/run", std::filesystem::perms::owner_all);
    // The launcher finds the port's socket folder the same way.
    setenv("XDG_RUNTIME_DIR", (tree_.path() + "/run").c_str(), 1);
    ipc_set_folder("");
    path_set_root(root_);
    mem_init();
    log_name = root_ + "/t/zeltrani.log";
    zt_logpath = log_name.c_str();
    plug_set_launcher(ZT_LAUNCHER);
    plug_reset_run_state();
    if (open_port) {
        EXPECT_EQ(plug_port_open(), 1);
    }
}

program::~program()
{
    // Idle keep-alive connections of the fetcher end after a minute.
    clock_set_now([] { return int64_t(std::time(nullptr)) + 61; });
    ah_poll();
    clock_set_now(nullptr);
    plug_port_close();
    for (int i = 0; i < nplugs; i++) plug_clear(&plugs[i]);
    nplugs = 0;
    plug_set_launcher("");
    programs_reap();
    zt_logpath = nullptr;
    // Back to the test program's own tree, as other tests expect.
    path_set_root(testkit::program_root());
    scache_clear();
}

void program::write(const std::string& rel, const std::string& text) const
{
    const std::filesystem::path p = root_ + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    testkit::write_file(p.string(), text);
}

// A missing file reads as empty, so callers can poll for output that the script has not created
// yet.
std::string program::read(const std::string& rel) const
{
    std::error_code ec;
    if (!std::filesystem::exists(root_ + "/" + rel, ec)) return {};
    return testkit::read_file(root_ + "/" + rel);
}

// The condition is tested before the clock, so it is checked at least once, and success in the
// last turn still counts. The raised mask is ignored: every turn serves the port, the fetcher and
// ended programs.
bool program::serve_until(const std::function<bool()>& done, double seconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        uint32_t raised = 0;
        wait_sockets({}, plug_sigmask(), 20, &raised);
        plug_handle();
        ah_poll();
        programs_reap();
    }
    return true;
}

std::vector<std::string> program::run_script(const std::string& text, const std::string& argument) const
{
    return wait_script(start_script(text, argument));
}

std::string program::start_script(const std::string& text, const std::string& argument) const
{
    // The counter keeps names apart within one tree: the first script is script0.rexx, with output
    // in scripts/script0.rexx.out.
    const int n = const_cast<program*>(this)->scripts_++;
    const std::string name = "script" + std::to_string(n) + ".rexx";
    write("scripts/" + name, text);
    const std::string out = root_ + "/scripts/" + name + ".out";
    std::vector<std::string> argv = {ZT_LAUNCHER, "-o", out, "-d", root_ + "/scripts", name};
    if (!argument.empty()) argv.push_back(argument);
    EXPECT_TRUE(run_program(argv));
    return "scripts/" + name + ".out";
}

std::vector<std::string> program::wait_script(const std::string& out) const
{
    const bool ended = serve_until([&] { return read(out).find("END\n") != std::string::npos; });
    const std::string printed = read(out);
    EXPECT_TRUE(ended) << "the script did not finish; it printed:\n" << printed;
    std::vector<std::string> lines;
    std::istringstream in(printed);
    // "R:PORT 0 [ZELTRANI]" is returned as "PORT 0 [ZELTRANI]"; other lines appear only in the
    // time-out message.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("R:", 0) == 0) lines.push_back(line.substr(2));
    return lines;
}

std::string program::log() const { return read("t/zeltrani.log"); }

} // namespace plugtest
