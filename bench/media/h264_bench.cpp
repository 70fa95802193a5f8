// H.264 decoding speed: our decoder beside ffmpeg's (one thread, with and
// without its SIMD code) on clips made by libx264: 640x360 and 720p Baseline,
// 720p Main (CRF 23) and High (CRF 12), and 1080p High at 16 Mb/s, whose
// frames per second also stand beside real time (30); then ours and ffmpeg
// in alternating pairs, whose median ratio is the figure to trust on a
// loaded machine.
#include "bench/ffmpeg_time.h"
#include "bench/ratio.h"
#include "media/h264/h264.h"
#include "foundation/mem.h"
#include "tests/media/h264/h264_annexb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct clip {
    std::string path;
    h264test::stream st;
    int frames = 0;
};

struct clip_spec {
    const char* name;
    const char* source;
    int frames;
    const char* profile;
    const char* params;
};

// 0: 640x360 Baseline; 1 and 2: 720p Main at CRF 23 and High at CRF 12;
// 3: 1080p High at 16 Mb/s. Its source is the moving test pattern with
// temporal grain like a camera's sensor noise: without it the pattern alone
// fits 16 Mb/s at quantisers of 8 to 15, with it libx264 spends the bits at
// 19 to 26 as on camera footage, so that prediction, residuals and
// deblocking all carry their usual share. 4: 720p Baseline.
const clip_spec specs[] = {
    {"640x360-baseline", "testsrc2=size=640x360:rate=25", 125, "baseline", "crf=23"},
    {"1280x720-main-crf23", "testsrc2=size=1280x720:rate=25", 100, "main", "crf=23:bframes=3"},
    {"1280x720-high-crf12", "testsrc2=size=1280x720:rate=25", 100, "high", "crf=12:bframes=3:8x8dct=1"},
    {"1920x1080-high-16mbps", "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t", 90, "high",
     "bitrate=16000:vbv-maxrate=16000:vbv-bufsize=16000:bframes=3:8x8dct=1"},
    {"1280x720-baseline", "testsrc2=size=1280x720:rate=25", 100, "baseline", "crf=23"},
};
constexpr int n_clips = sizeof specs / sizeof specs[0];

const clip& get_clip(int i)
{
    static clip clips[n_clips];
    clip& r = clips[i];
    if (!r.path.empty())
        return r;
    const clip_spec& c = specs[i];
    r.path = std::string("/tmp/zt-h264-bench-") + c.name + ".h264";
    std::string cmd = std::string("test -s ") + r.path + " || ffmpeg -v error -y -f lavfi -i " + c.source +
                      " -frames:v " + std::to_string(c.frames) + " -pix_fmt yuv420p -c:v libx264 -profile:v " +
                      c.profile + " -threads 1 -x264-params aud=1:" + c.params + " -f h264 " + r.path;
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "ffmpeg could not make %s\n", r.path.c_str());
    std::ifstream in(r.path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.st = h264test::to_mp4_form(ss.str());
    r.frames = static_cast<int>(r.st.samples.size());
    mem_init();
    return r;
}

// Our processor time per decoding, as ffmpeg's user time below: on a loaded
// machine the wall clock would also count the time other programs ran.
// One decoding of the clip by ours: the processor seconds it took and the
// frames it gave.
double decode_ours(const clip& c, int64_t& frames)
{
    std::clock_t start = std::clock();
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
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// ffmpeg's processor time for one decoding of the clip.
double decode_ffmpeg(const clip& c, const char* extra)
{
    return bench_ffmpeg::seconds(std::string("-threads 1 ") + extra + " -i " + c.path);
}

void BM_H264_ours(benchmark::State& state)
{
    const clip& c = get_clip(static_cast<int>(state.range(0)));
    state.SetLabel(specs[state.range(0)].name);
    int64_t frames = 0;
    for (auto _ : state)
        state.SetIterationTime(decode_ours(c, frames));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void run_ffmpeg(benchmark::State& state, const char* extra)
{
    const clip& c = get_clip(static_cast<int>(state.range(0)));
    state.SetLabel(specs[state.range(0)].name);
    double total = 0;
    for (auto _ : state) {
        double utime = decode_ffmpeg(c, extra);
        state.SetIterationTime(utime);
        total += utime;
    }
    if (total > 0)
        state.counters["fps"] = static_cast<double>(c.frames) * static_cast<double>(state.iterations()) / total;
}

// Ours and ffmpeg (with its SIMD) decoding the clip in turn, seven times
// each: on a shared machine the load changes from one second to the next,
// so the ratio of each pair, taken close together, says more than the
// ratio of two averages taken a minute apart. The median of the pairs'
// ratios is the figure (counter "ratio").
void BM_H264_paired(benchmark::State& state)
{
    const clip& c = get_clip(static_cast<int>(state.range(0)));
    state.SetLabel(specs[state.range(0)].name);
    constexpr int pairs = 7;
    std::vector<double> ratios;
    for (auto _ : state) {
        double ours_total = 0;
        ratios.clear();
        for (int k = 0; k < pairs; k++) {
            int64_t frames = 0;
            const double ours = decode_ours(c, frames);
            const double ref = decode_ffmpeg(c, "");
            ours_total += ours;
            if (ref > 0)
                ratios.push_back(ours / ref);
        }
        state.SetIterationTime(ours_total / pairs);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["best"] = ratios.front();
    state.counters["worst"] = ratios.back();
}

void BM_H264_ffmpeg(benchmark::State& state) { run_ffmpeg(state, ""); }
void BM_H264_ffmpeg_nosimd(benchmark::State& state) { run_ffmpeg(state, "-cpuflags 0"); }

} // namespace

BENCHMARK(BM_H264_ours)->Unit(benchmark::kMillisecond)->UseManualTime()->DenseRange(0, n_clips - 1);
BENCHMARK(BM_H264_ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_clips - 1);
BENCHMARK(BM_H264_ffmpeg_nosimd)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->DenseRange(0, n_clips - 1);
BENCHMARK(BM_H264_paired)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->DenseRange(0, n_clips - 1);
const bench_ratio::pair h264_simd("BM_H264_ours", "BM_H264_ffmpeg");
// The median of the paired runs' ratios beside the goal, 1.00 (ffmpeg's
// time): at or below it we decode at least as fast.
const bench_ratio::goal h264_paired("BM_H264_paired", 1.0, "ffmpeg's time in each pair, median of 7:", "ratio");
const bench_ratio::pair h264_plain("BM_H264_ours", "BM_H264_ffmpeg_nosimd");
// The 1080p clip in frames per second beside real time (a rate: here the
// higher ratio is the better).
const bench_ratio::goal h264_realtime("BM_H264_ours/3", 30, "real time, kept up at 1.00 and above:", "fps");
