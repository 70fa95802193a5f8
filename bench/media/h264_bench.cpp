// H.264 decoding speed: our decoder beside ffmpeg's (one thread, with and
// without its SIMD code) on a 640x360 Baseline clip made by libx264.
#include "media/h264.h"
#include "foundation/mem.h"
#include "tests/media/h264_annexb.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct clip {
    std::string path;
    h264test::stream st;
    int frames = 0;
};

const clip& baseline_clip()
{
    static clip c = [] {
        clip r;
        r.path = "/tmp/zt-h264-bench-640x360-baseline.h264";
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 125 "
                          "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -threads 1 -x264-params aud=1:crf=23 "
                          "-f h264 " + r.path;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
        std::ifstream in(r.path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        r.st = h264test::to_mp4_form(ss.str());
        r.frames = static_cast<int>(r.st.samples.size());
        mem_init();
        return r;
    }();
    return c;
}

void BM_H264_ours(benchmark::State& state)
{
    const clip& c = baseline_clip();
    int64_t frames = 0;
    for (auto _ : state) {
        h264_dec* h = h264_open(c.st.avcc.data(), static_cast<long>(c.st.avcc.size()));
        h264_out o{};
        for (const auto& s : c.st.samples) {
            h264_decode(h, s.data(), static_cast<long>(s.size()));
            while (h264_frame(h, &o))
                frames++;
        }
        h264_flush(h);
        while (h264_frame(h, &o))
            frames++;
        h264_close(h);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// ffmpeg's own user time for decoding the clip (its -benchmark figure), so
// that process start-up does not count.
void run_ffmpeg(benchmark::State& state, const char* extra)
{
    const clip& c = baseline_clip();
    double total = 0;
    for (auto _ : state) {
        std::string cmd = std::string("ffmpeg -hide_banner -nostdin -benchmark -threads 1 ") + extra + " -i " + c.path +
                          " -f null - 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        double utime = 0;
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) {
            const char* u = std::strstr(line, "utime=");
            if (u)
                utime = std::atof(u + 6);
        }
        if (p)
            pclose(p);
        state.SetIterationTime(utime);
        total += utime;
    }
    if (total > 0)
        state.counters["fps"] = static_cast<double>(c.frames) * static_cast<double>(state.iterations()) / total;
}

void BM_H264_ffmpeg(benchmark::State& state) { run_ffmpeg(state, ""); }
void BM_H264_ffmpeg_nosimd(benchmark::State& state) { run_ffmpeg(state, "-cpuflags 0"); }

} // namespace

BENCHMARK(BM_H264_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264_ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_H264_ffmpeg_nosimd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
