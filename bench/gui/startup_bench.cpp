// Start-up: the time from the start to the first drawn window, on the
// headless display and on an X server (Xvfb, when installed), and the idle
// program's resident memory: in this process after the start on the
// headless display, and of the program itself idling on the X server. There
// is no reference program to compare with; the figures stand alone.
#include "engine/link.h"
#include "gui/app/loop.h"
#include "gui/app/startup.h"
#include "platform/audio.h"
#include "platform/intuition/screen.h"
#include "platform/ipc/local_socket.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. The X server is spawned with it and so inherits
// the benchmark's environment.
extern char** environ;

namespace {

// A temporary tree every path of the program resolves into.
struct scratch {
    std::string root;
    scratch()
    {
        // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zt-startup-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* d : {"/progdir", "/env", "/envarc", "/t", "/run"})
            ::mkdir((root + d).c_str(), 0700);
    }
    ~scratch()
    {
        const std::string cmd = "rm -rf '" + root + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
};

// Resident memory in KiB, read from /proc; pid 0 means this process. Gives -1 if the file cannot
// be opened or has no VmRSS line.
long rss_kib(pid_t pid)
{
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    // Lines with another label fail to match and leave kib as it was; the blank in the format
    // takes up the padding before the number.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

pid_t spawn(const char* const* argv, char* const* env)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and error both go to /dev/null, so the child cannot write into the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), env) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// An X server of the benchmark's own.
class xvfb {
public:
    xvfb()
    {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
            return;
        // A number from 300 to 599 taken from the process id, so that benchmarks running side by
        // side seldom meet: process 1234 gets display 334.
        display_ = 300 + int(::getpid() % 300);
        name_ = ":" + std::to_string(display_);
        const char* argv[] = {"Xvfb", name_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
        pid_ = spawn(argv, environ);
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(display_);
        // Waits for the server's socket to appear, at most 100 * 50 ms = 5 seconds. The loop also
        // ends on a timeout, so the socket is tested once more below.
        for (int i = 0; i < 100 && pid_ > 0 && ::access(sock.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = pid_ > 0 && ::access(sock.c_str(), F_OK) == 0;
    }
    ~xvfb()
    {
        // The test matters: kill() with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    int display_ = 0;
    std::string name_;
    bool ready_ = false;
};

xvfb& server()
{
    // Started on first use, shared by the two X server benchmarks and stopped when the process
    // exits.
    static xvfb x;
    return x;
}

// One start up to the first drawn window and the shut-down after it; the
// start alone is timed.
void start_once(benchmark::State& state, long* rss)
{
    // A new, empty tree for each start, so no start finds files left by the one before.
    scratch tree;
    path_set_root(tree.root);
    ipc_set_folder(tree.root + "/run/zeltrani");
    // All starts share one process, so the state left by the previous one is reset here.
    eng_started = 0;
    loop_reset();
    const char* argv[] = {"zeltrani", nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = app_start(1, argv);
    const auto t1 = std::chrono::steady_clock::now();
    // A negative result means the start went through and the loop may run; zero or more is taken
    // as an exit without a window.
    if (rc >= 0) {
        state.SkipWithError("the window did not open");
        return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // A few passes let the program settle before its memory is read. Clearing quit_req drops any
    // request to quit made before the pass.
    for (int i = 0; i < 3; i++) {
        session.quit_req = 0;
        loop_pass();
    }
    *rss = rss_kib(0);
    // Shuts down while the paths still lead into the tree; only then are they reset, and the tree
    // is removed on return.
    app_shutdown();
    path_set_root("");
    ipc_set_folder("");
}

void BM_StartToFirstWindowHeadless(benchmark::State& state)
{
    audio_null_setup quiet;
    quiet.enabled = true;
    audio_null_use(quiet);
    display_use_headless({});
    long rss = 0;
    for (auto _ : state)
        start_once(state, &rss);
    // The figure of the last start, for the whole process, the benchmark's own memory included.
    state.counters["idle_rss_kib"] = double(rss);
    audio_null_off();
}
BENCHMARK(BM_StartToFirstWindowHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToFirstWindowXvfb(benchmark::State& state)
{
    if (!server().ready()) {
        state.SkipWithError("Xvfb not installed");
        return;
    }
    ::setenv("DISPLAY", server().name().c_str(), 1);
    audio_null_setup quiet;
    quiet.enabled = true;
    audio_null_use(quiet);
    display_use_desktop();
    long rss = 0;
    for (auto _ : state)
        start_once(state, &rss);
    state.counters["idle_rss_kib"] = double(rss);
    audio_null_off();
}
BENCHMARK(BM_StartToFirstWindowXvfb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The program itself on the X server, idle for two seconds after its start.
void BM_ProgramIdleXvfb(benchmark::State& state)
{
    if (!server().ready()) {
        state.SkipWithError("Xvfb not installed");
        return;
    }
    long rss = -1;
    for (auto _ : state) {
        scratch tree;
        // These strings are named because env holds only pointers into them, which must be valid
        // when the child is spawned.
        const std::string display = "DISPLAY=" + server().name(), root = "ZELTRANI_ROOT=" + tree.root,
                          run = "XDG_RUNTIME_DIR=" + tree.root + "/run", home = "HOME=" + tree.root;
        // The child's complete environment: it gets these five variables and inherits none of
        // ours.
        const char* env[] = {display.c_str(), root.c_str(), run.c_str(), home.c_str(), "SDL_AUDIODRIVER=dummy",
                             nullptr};
        const char* argv[] = {ZT_PROGRAM, nullptr};
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = spawn(argv, const_cast<char* const*>(env));
        if (pid < 0) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Read before the signal is sent, while the program is still idling.
        rss = rss_kib(pid);
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Covers the two seconds of sleep and the shut-down as well, so the figure to read is the
        // memory counter, not this time.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["idle_rss_kib"] = double(rss);
}
BENCHMARK(BM_ProgramIdleXvfb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
