// Incoming messages through the stand-in of the service: a burst of 5,000
// messages, half one-to-one (after the first, which sets up the session, plain
// Signal messages) and half in a group, encrypted by python3-axolotl,
// received, decrypted, stored and reported as MSG lines. Reports messages per
// second beside python3-axolotl's own rate of decrypting a burst of the same
// shape (decryption alone), and the process's peak memory.
#include "bench_link.h"
#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/stanza_log.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/tls.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "service_stand_in.h"
#include "wire/device.h"
#include "wire/signal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using benchlink::hex;
using benchlink::peak_kib;

constexpr int burst = 5000;
constexpr char contact[] = "48600100200@s.whatsapp.net";
constexpr char group[] = "120363000000000001@g.us";

int msg_lines = 0;
void count_line(proto_line* line, const unsigned char*, long)
{
    if (line->count > 0 && std::strcmp(line->field[0], "MSG") == 0)
        msg_lines++;
}

bool poll_lines(int count, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (msg_lines < count && std::chrono::steady_clock::now() < end) {
        link_wait(0, 20);
        link_poll(count_line);
    }
    return msg_lines >= count;
}

// The burst maker (incoming_burst.py) as a co-process: lines both ways.
class script {
public:
    explicit script(const std::string& out_file)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/bench/engine/incoming_burst.py", out_file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~script()
    {
        if (to_)
            std::fclose(to_);
        if (from_)
            std::fclose(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    script(const script&) = delete;
    script& operator=(const script&) = delete;
    void say(const std::string& line)
    {
        if (to_) {
            std::fputs((line + "\n").c_str(), to_);
            std::fflush(to_);
        }
    }
    std::string hear()
    {
        std::string line;
        int c;
        while (from_ && (c = std::fgetc(from_)) != EOF && c != '\n')
            line += char(c);
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

void BM_IncomingBurst(benchmark::State& state)
{
    const std::string root = benchlink::make_root("in");
    const char* why = "";
    auto peer = benchlink::start_service(root, &why);
    if (!peer) {
        state.SkipWithError(why);
        return;
    }

    if (!benchlink::log_in(count_line, 20)) {
        state.SkipWithError("the engine did not log in");
        return;
    }

    uint32_t pk_id;
    uint8_t pk[32];
    sig_gen_prekeys(1, &pk_id, pk);
    std::string burst_file = root + "/burst.txt";
    script maker(burst_file);
    maker.say("{\"reg\":" + std::to_string(dev.reg_id) + ",\"ident\":\"" + hex(dev.ident_pub, 32) +
              "\",\"spk_id\":" + std::to_string(dev.spk_id) + ",\"spk\":\"" + hex(dev.spk_pub, 32) +
              "\",\"sig\":\"" + hex(dev.spk_sig, 64) + "\",\"pk_id\":" + std::to_string(pk_id) + ",\"pk\":\"" +
              hex(pk, 32) + "\",\"count\":" + std::to_string(burst) + ",\"contact\":\"" + contact +
              "\",\"group\":\"" + group + "\"}");
    // The contact's first message sets up the session; the device answers,
    // and from then on the contact's messages are plain ones.
    std::string first = maker.hear();
    msg_lines = 0;
    if (first.rfind("FIRST ", 0) != 0 || !peer->ok("sendnode " + first.substr(6)) || !poll_lines(1, 20)) {
        state.SkipWithError("the first message did not arrive");
        return;
    }
    std::string answer = "ok\3\3\3";
    uint8_t* sealed = nullptr;
    uint64_t sealed_len = 0;
    int prekey = 0;
    sig_encrypt(contact, reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), &sealed, &sealed_len,
                &prekey);
    maker.say("REPLY " + hex(sealed, sealed_len));
    mem_free(sealed);
    std::string ref = maker.hear();
    double ref_rate = 0;
    constexpr std::string_view ref_key = "\"reference_per_s\":";
    if (size_t at = ref.find(ref_key); at != std::string::npos)
        ref_rate = std::strtod(ref.c_str() + at + ref_key.size(), nullptr);
    std::ifstream in(burst_file);
    std::string line;
    int queued = 1;
    while (std::getline(in, line))
        queued += peer->ok("sendnode " + line) ? 1 : 0;
    if (queued != burst) {
        state.SkipWithError("the stand-in took only part of the burst");
        return;
    }
    // Steady state: past the minutes after login in which every stanza is
    // written to the log. The stand-in stops reading what it receives as a
    // service would (the receipts), so that its own pace is not measured.
    diag_until = 0;
    peer->set("service", "off");
    long peak_before = peak_kib();
    msg_lines = 1;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::seconds(300);
        while (msg_lines < burst && std::chrono::steady_clock::now() < end) {
            link_wait(0, 20);
            link_poll(count_line);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (msg_lines < burst)
        state.SkipWithError("not every message was reported");
    state.counters["ours_msgs_per_s"] = seconds > 0 ? (msg_lines - 1) / seconds : 0;
    state.counters["axolotl_msgs_per_s"] = ref_rate;
    // Ours beside the reference's: the goal is at least 0.75.
    state.counters["ratio_ours_to_axolotl"] = ref_rate > 0 && seconds > 0 ? (msg_lines - 1) / seconds / ref_rate : 0;
    state.counters["peak_MiB"] = double(peak_kib()) / 1024;
    state.counters["peak_growth_MiB"] = double(peak_kib() - peak_before) / 1024;
    link_close();
    ztc_close(&C);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace

BENCHMARK(BM_IncomingBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
