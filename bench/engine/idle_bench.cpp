// The program itself, linked to the stand-in of the service on an X server
// of its own and left idle: its wake-ups per second (poll calls of all its
// threads, counted by strace over ten seconds) beside the goal of at most 20,
// and the writes to the display in the same time (none when nothing
// changes). Skipped when Xvfb or strace is not installed.
#include "bench/ratio.h"
#include "bench_link.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this. Xvfb inherits it, while the program under test
// gets a list of its own.
extern char** environ;

namespace {

// Starts a command found through PATH with its output and errors sent to /dev/null, and returns
// its process id, or -1 when it cannot be started. Both arrays must end with a null pointer. The
// caller has to reap the child, which stop() does.
pid_t spawn_quiet(const char* const* argv, const char* const* env)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), const_cast<char* const*>(env)) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid)
{
    // The check matters because kill() reads -1 as every process it may signal and 0 as the
    // caller's own group; a failed spawn_quiet() returns -1. Waiting afterwards reaps the child
    // and holds the caller until it is gone.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// The calls of one kind in strace's summary table ("-c"), 0 when absent.
long calls_of(const std::string& table, const std::string& name)
{
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string pct, secs, usecs, calls, fourth, fifth;
        // Rows with fewer than five fields, such as blank lines, cannot name a call and are passed
        // over.
        if (!(f >> pct >> secs >> usecs >> calls >> fourth))
            continue;
        f >> fifth;
        // strace leaves the errors column blank when a call had none, so the name is the fifth or
        // the sixth field. "50.00 0.000100 5 20 poll" and "50.00 0.000100 5 20 3 poll" both give
        // the name poll and the count 20.
        std::string last = fifth.empty() ? fourth : fifth;
        if (last == name)
            return std::atol(calls.c_str());
    }
    return 0;
}

void BM_LinkedIdleWakeups(benchmark::State& state)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        state.SkipWithError("Xvfb not installed");
        return;
    }
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
        state.SkipWithError("strace not installed");
        return;
    }
    const std::string root = benchlink::make_root("idle");
    const char* why = "";
    auto peer = benchlink::start_service(root, &why);
    if (!peer) {
        state.SkipWithError(why);
        return;
    }
    // A device the phone has linked, in the program's data drawer.
    for (const char* d : {"/env", "/envarc", "/t", "/run"})
        ::mkdir((root + d).c_str(), 0700);
    benchlink::store_paired_device("PROGDIR:Zeltrani-Data");

    // Picks a display from 600 to 899 by process id, which makes a clash with another run or a
    // real display unlikely: process 12345 gets ":645".
    const std::string display = ":" + std::to_string(600 + int(::getpid() % 300));
    const char* xargv[] = {"Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    const pid_t x = spawn_quiet(xargv, environ);
    const std::string sock = "/tmp/.X11-unix/X" + display.substr(1);
    // The server is ready for clients once its socket exists, here /tmp/.X11-unix/X645. The wait
    // lasts at most about 5 seconds (100 × 50 ms) and is skipped when Xvfb did not start.
    for (int i = 0; i < 100 && x > 0 && ::access(sock.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    double polls_per_s = 0, writes_per_s = 0;
    for (auto _ : state) {
        // These strings need names of their own: the array below holds bare pointers into them,
        // which would dangle if they were temporaries.
        const std::string env_display = "DISPLAY=" + display, env_root = "ZELTRANI_ROOT=" + root,
                          env_run = "XDG_RUNTIME_DIR=" + root + "/run", env_home = "HOME=" + root,
                          env_redirect = "ZELTRANI_REDIRECT=good.test=" + std::to_string(peer->port()),
                          env_ca = "SSL_CERT_FILE=" + root + "/certs/ca.pem",
                          env_pin = "ZT_CERT_PUB=" + benchlink::hex(peer->root_key().data(), peer->root_key().size());
        // This is the program's entire environment; nothing from the caller's shell reaches it, so
        // a variable it needs has to be added here.
        const char* env[] = {env_display.c_str(), env_root.c_str(), env_run.c_str(), env_home.c_str(),
                             env_redirect.c_str(), env_ca.c_str(), env_pin.c_str(), "ZT_WEB_CLIENT_HOST=good.test",
                             "ZELTRANI_AUDIO=null", "SDL_AUDIODRIVER=dummy", nullptr};
        const char* argv[] = {ZT_PROGRAM, nullptr};
        const pid_t pid = spawn_quiet(argv, env);
        if (pid < 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        // Linked and settled: logged in, its first keep-alive traffic done.
        bool online = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !online && std::chrono::steady_clock::now() < end;) {
            std::string what = peer->next("answered", 5);
            online = what.find("passive") != std::string::npos;
        }
        if (!online) {
            stop(pid);
            state.SkipWithError("the program did not come online");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::string table_file = root + "/strace.txt";
        // After ten seconds timeout interrupts strace, which then detaches, writes its table and
        // leaves the program running. The -f option takes in all threads, and -c counts calls
        // instead of printing each.
        const std::string cmd = "timeout -s INT 10 strace -f -c -p " + std::to_string(pid) + " -o " + table_file +
                                " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) < 0) {
        }
        std::ifstream in(table_file);
        std::stringstream table;
        table << in.rdbuf();
        // The divisor is the length of the trace in seconds and must change with the timeout
        // above: 150 calls give 15 a second.
        polls_per_s = double(calls_of(table.str(), "poll")) / 10.0;
        writes_per_s = double(calls_of(table.str(), "writev")) / 10.0;
        stop(pid);
    }
    stop(x);
    peer.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    state.counters["polls_per_s"] = polls_per_s;
    state.counters["display_writes_per_s"] = writes_per_s;
}
// One iteration is a whole start, login and ten-second trace; without the fixed count the library
// would choose its own number of repeats.
BENCHMARK(BM_LinkedIdleWakeups)->Unit(benchmark::kSecond)->Iterations(1);
// The strings repeat the benchmark's function name and the counter's key, so renaming either means
// changing it here too.
const bench_ratio::goal idle_wakeups("BM_LinkedIdleWakeups", 20, "goal: 20 a second", "polls_per_s");

} // namespace
