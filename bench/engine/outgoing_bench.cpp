// Sending to a group of 256 members with 3 devices each through the stand-in
// of the service: the first send sets up 768 Signal sessions from prekey
// bundles and hands each device the sender key; a later send encrypts once
// with the sender key. Reports the wall time of each send (which includes
// the stand-in answering the group, device-list and key queries), the
// engine's own processor time, and the peak memory, beside python3-axolotl
// doing the same fan-out (outgoing_fanout.py).
#include "bench_link.h"
#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/tls.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "service_stand_in.h"
#include "wire/device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

using benchlink::command_output;
using benchlink::hex;
using benchlink::peak_kib;

constexpr int members = 256;
constexpr char fan_group[] = "120363000000000009@g.us";

// Adds user and system time of the whole process, all threads included; 1 s and 250,000 us give
// 1250 ms. Child processes are not counted under RUSAGE_SELF.
double cpu_ms()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

// Finds the key only when written with one space after the colon. The 4 skips two quotes, the
// colon and that space: for first_ms, 8 + 4 = 12 characters. A missing key gives 0, so a reference
// run without output shows as 0 in the counters.
double json_number(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::atof(json.c_str() + at + key.size() + 4);
}

void ignore_line(proto_line*, const unsigned char*, long) {}

void BM_GroupFanOut(benchmark::State& state)
{
    const std::string root = benchlink::make_root("out");
    const char* why = "";
    auto peer = benchlink::start_service(root, &why);
    if (!peer) {
        state.SkipWithError(why);
        return;
    }
    std::string group_members;
    // Yields 487100000000 to 487100000255, the same prefix, first number and count that "world
    // users" gets below; change both together.
    for (int i = 0; i < members; i++)
        group_members += "487" + std::to_string(100000000 + i) + "@s.whatsapp.net,";
    group_members += "48100200300@s.whatsapp.net";
    if (!peer->ok("world users 487 100000000 " + std::to_string(members) + " 0,1,2") ||
        !peer->ok("world user 48100200300@s.whatsapp.net 7") || !peer->ok("world read off") ||
        !peer->ok(std::string("world group ") + fan_group + " " + group_members)) {
        state.SkipWithError("the stand-in's devices could not be made");
        return;
    }

    if (!benchlink::log_in(ignore_line, 20)) {
        state.SkipWithError("the engine did not log in");
        return;
    }
    diag_until = 0;
    // Runs before the clocks and the peak reading start, and in a process of its own, so its cost
    // stays out of our figures.
    std::string ref = command_output("/usr/bin/python3 " ZT_SOURCE_DIR "/bench/engine/outgoing_fanout.py " +
                                     std::to_string(members * 3));

    long peak_before = peak_kib();
    double first_ms = 0, first_cpu = 0, later_ms = 0, later_cpu = 0;
    // Runs once, as registered below: a second pass would find the sessions already set up, and
    // the log would no longer hold exactly two sends.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_ms();
        link_send("SEND", fan_group, "pierwsza do wszystkich", "");
        auto t1 = std::chrono::steady_clock::now();
        double c1 = cpu_ms();
        // Polled between t1 and t2, so this work is charged to neither send.
        link_poll(ignore_line);
        auto t2 = std::chrono::steady_clock::now();
        double c2 = cpu_ms();
        link_send("SEND", fan_group, "i druga", "");
        auto t3 = std::chrono::steady_clock::now();
        first_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        first_cpu = c1 - c0;
        later_ms = std::chrono::duration<double, std::milli>(t3 - t2).count();
        later_cpu = cpu_ms() - c2;
    }
    // Counts the log lines of sends to this group, one expected for each of the two. On a mismatch
    // the run is marked failed but goes on, so that the cleanup below still happens.
    std::string log = command_output("grep -c 'wyslano .* do " + std::string(fan_group) + "' " + root + "/log.txt");
    if (std::atoi(log.c_str()) != 2)
        state.SkipWithError("the group messages were not sent");
    state.counters["ours_first_ms"] = first_ms;
    state.counters["ours_first_cpu_ms"] = first_cpu;
    state.counters["axolotl_first_ms"] = json_number(ref, "first_ms");
    state.counters["ours_later_ms"] = later_ms;
    state.counters["ours_later_cpu_ms"] = later_cpu;
    state.counters["axolotl_later_ms"] = json_number(ref, "later_ms");
    state.counters["peak_MiB"] = double(peak_kib()) / 1024;
    state.counters["peak_growth_MiB"] = double(peak_kib() - peak_before) / 1024;
    // The connections close before their root directory is deleted; the error_code overload keeps
    // a failed removal from throwing.
    link_close();
    ztc_close(&C);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace

// The benchmark's own time spans both sends and the poll between them; the separate figures are in
// the counters.
BENCHMARK(BM_GroupFanOut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
