// The AAC decoder on a 60-second stereo 44.1 kHz stream, beside ffmpeg's
// fixed-point AAC decoder (one thread) on the same frames. Both figures are
// given as a multiple of real time ("realtime" counter).
#include "bench/ratio.h"
#include "foundation/mem.h"
#include "media/audio/aac.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
// Has to equal the d=60 in the ffmpeg command below, as both realtime counters are worked out from
// it.
constexpr double seconds = 60;

struct sample_stream {
    std::string path;
    bytes config;
    std::vector<bytes> frames;
};

// Gives what the command writes to its standard output, or an empty string if it could not be
// started. Standard error is caught only if the command redirects it.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Encodes a minute of two differing channels (tones, a chirp, bursts and a
// little noise) with ffmpeg's AAC encoder and splits the ADTS file into frames.
const sample_stream& stream()
{
    // Encoded once and shared by both benchmarks. On failure the stream stays without frames,
    // which each of them checks before timing.
    static sample_stream s = [] {
        sample_stream s;
        s.path = (std::filesystem::temp_directory_path() / "zt-aac-bench.aac").string();
        // The doubled backslashes reach ffmpeg as "\,", which keeps those commas from being read
        // as the end of the filter.
        std::string cmd = "ffmpeg -v error -y -f lavfi -i \""
                          "aevalsrc=0.25*sin(2*PI*440*t)+0.08*sin(2*PI*3100*t*(1+0.01*sin(3*t)))+0.05*(random(0)-0.5)"
                          "|0.25*sin(2*PI*554*t)+0.1*sin(2*PI*1200*t)*gt(mod(t\\,0.5)\\,0.45)+0.05*(random(1)-0.5)"
                          ":s=44100:d=60\" -c:a aac -b:a 128k -f adts " + s.path;
        if (std::system(cmd.c_str()) != 0)
            return s;
        std::ifstream f(s.path, std::ios::binary);
        bytes d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at + 7 <= d.size() && d[at] == 0xFF) {
            // The 13-bit frame length, header included, spread over three bytes: 0x80, 0x2E, 0x7F
            // give 0 | 46 << 3 | 3 = 371.
            size_t len = size_t((d[at + 3] & 3) << 11 | d[at + 4] << 3 | d[at + 5] >> 5);
            // When the lowest bit is clear, a two-byte checksum follows the seven header bytes.
            size_t head = (d[at + 1] & 1) ? 7 : 9;
            // Stops at a cut-off frame. Refusing lengths below the header's also ensures that at
            // moves forward.
            if (len < head || at + len > d.size())
                break;
            if (s.config.empty()) {
                // Packs the header's profile + 1, rate index and channel count into the two-byte
                // AudioSpecificConfig. For LC at 44.1 kHz in stereo: 2 << 11 | 4 << 7 | 2 << 3 =
                // 0x1210.
                unsigned v = unsigned((d[at + 2] >> 6) + 1) << 11 | unsigned((d[at + 2] >> 2) & 15) << 7 |
                             unsigned((d[at + 2] & 1) << 2 | d[at + 3] >> 6) << 3;
                s.config = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
            }
            s.frames.emplace_back(d.begin() + long(at + head), d.begin() + long(at + len));
            at += len;
        }
        return s;
    }();
    return s;
}

void aac_decode_minute(benchmark::State& state)
{
    mem_init();
    const sample_stream& s = stream();
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    static int16_t out[1024];
    for (auto _ : state) {
        // A new decoder for each pass, so the first frame never meets state left by the last;
        // opening and closing are timed too.
        aac_dec* dec = aac_open(s.config.data(), long(s.config.size()));
        for (const bytes& f : s.frames)
            aac_decode(dec, f.data(), long(f.size()), out);
        aac_close(dec);
        benchmark::DoNotOptimize(out);
    }
    // kIsRate divides by the elapsed time: 100 passes in 12 seconds give 60 * 100 / 12 = 500 times
    // real time.
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// ffmpeg's own time for decoding the file (its user time, as it reports it).
void ffmpeg_aac_fixed_minute(benchmark::State& state)
{
    const sample_stream& s = stream();
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    for (auto _ : state) {
        // ffmpeg reports its times on standard error, hence the 2>&1; the null output throws the
        // decoded sound away.
        std::string out = run("ffmpeg -hide_banner -nostats -benchmark -threads 1 -c:a aac_fixed -i " + s.path +
                              " -f null - 2>&1");
        size_t at = out.find("utime=");
        if (at == std::string::npos) {
            state.SkipWithError("no figure from ffmpeg -benchmark");
            return;
        }
        // Skips the six characters of "utime="; atof() then stops at the unit after the number.
        state.SetIterationTime(std::atof(out.c_str() + at + 6));
    }
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(aac_decode_minute)->Name("aac_decode/60s stereo 44.1 kHz")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpeg_aac_fixed_minute)
    ->Name("ffmpeg -threads 1 -c:a aac_fixed/60s stereo 44.1 kHz")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Both names are the registered ones up to the slash.
const bench_ratio::pair aac_pair("aac_decode", "ffmpeg -threads 1 -c:a aac_fixed");
