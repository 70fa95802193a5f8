// The video player, headless, on clips made by libx264 with AAC sound:
// 720p Main (CRF 23, B-frames), 720p High (CRF 23) and 1080p High at
// 16 Mb/s with camera-like grain, all at 30 fps. Each clip is played with a
// clock that keeps pace with decoding, so that every frame is decoded,
// converted to RGB, handed to the GUI's queue and written into the window's
// 32-bit pixels, beside ffmpeg decoding the same file (sound included) to
// that pixel layout on one thread. Then a 1080p High clip at 60 fps plays at real-time
// speed: how many of its frames reach the screen, and the share of one
// processor that takes.
#include "bench/ratio.h"
#include "engine/link.h"
#include "engine/wiring.h"
#include "foundation/mem.h"
#include "media/h264/h264.h"
#include "media/sound/sound.h"
#include "media/video/frame_rgb.h"
#include "media/video/player.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/graphics/gfx.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct clip_spec {
    const char* name;
    int w, h, fps, frames;
    const char* source;   // lavfi source after the size and rate
    const char* x264;     // libx264 settings
};

const clip_spec specs[] = {
    {"720p30-main", 1280, 720, 30, 150, "", "-profile:v main -preset veryfast -crf 23 -bf 2"},
    {"720p30-high", 1280, 720, 30, 150, "", "-profile:v high -crf 23 -x264-params bframes=3:8x8dct=1"},
    {"1080p30-high", 1920, 1080, 30, 150, ",noise=alls=6:allf=t",
     "-profile:v high -x264-params bitrate=16000:vbv-maxrate=16000:vbv-bufsize=16000:bframes=3:8x8dct=1"},
    {"1080p60-high", 1920, 1080, 60, 300, ",noise=alls=6:allf=t",
     "-profile:v high -x264-params bitrate=16000:vbv-maxrate=16000:vbv-bufsize=16000:bframes=3:8x8dct=1"},
};
constexpr int n_timed = 3;   // the clips played as fast as they decode
constexpr int realtime_clip = 3;

std::string path_of(int i)
{
    return std::string("/tmp/zt-player-bench-") + specs[i].name + ".mp4";
}

const std::string& clip(int i)
{
    static std::string data[sizeof specs / sizeof specs[0]];
    if (data[i].empty()) {
        const clip_spec& c = specs[i];
        std::string p = path_of(i);
        std::string cmd = "test -s " + p + " || ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(c.w) +
                          "x" + std::to_string(c.h) + ":rate=" + std::to_string(c.fps) + c.source +
                          " -f lavfi -i sine=frequency=440:sample_rate=44100 -frames:v " + std::to_string(c.frames) +
                          " -pix_fmt yuv420p -c:v libx264 -threads 1 " + c.x264 + " -c:a aac -b:a 96k -shortest " + p;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg could not make %s\n", p.c_str());
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        data[i] = ss.str();
    }
    return data[i];
}

int current = 0;
int64_t from_clip(const char*, const char*, uint8_t** out)
{
    const std::string& d = clip(current);
    *out = static_cast<uint8_t*>(mem_alloc(d.size()));
    if (!*out)
        return -1;
    std::memcpy(*out, d.data(), d.size());
    return int64_t(d.size());
}

// The window's side of a picture, as the GUI's picture code does on a
// true-colour screen: the RGB24 payload written into a 32-bit bitmap.
struct window_pixels {
    BitMap* bm = nullptr;
    RastPort rp{};
    ~window_pixels() { FreeBitMap(bm); }
    void put(const unsigned char* rgb, int w, int h)
    {
        if (!bm || bm->Width != w || bm->Rows != h) {
            FreeBitMap(bm);
            bm = AllocBitMap(ULONG(w), ULONG(h), 32, 0, nullptr);
            InitRastPort(&rp);
            rp.BitMap = bm;
        }
        if (bm)
            WritePixelArray(rgb, 0, 0, UWORD(w * 3), &rp, 0, 0, UWORD(w), UWORD(h), RECTFMT_RGB);
    }
};
window_pixels window;

long frames_seen = 0;
void on_line(proto_line* l, const unsigned char* payload, long len)
{
    if (std::strcmp(l->field[0], "IMG") == 0) {
        frames_seen++;
        window.put(payload, std::atoi(l->field[4]), std::atoi(l->field[5]));
    } else if (std::strcmp(l->field[0], "VPCM") == 0)
        snd_play(reinterpret_cast<const int8_t*>(payload), len, std::atoi(l->field[3]));
}

int64_t fake_ms = 0;

void setup(int i)
{
    mem_init();
    audio_null_setup s;
    audio_null_use(s);
    snd_init();
    current = i;
    clip(i);
    wire_engine_hooks();
    vid_set_source(from_clip);
    link_on = 1;
    ui_ready = 1;
}

double cpu_seconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Plays the clip in a box of its own size with a clock that runs a little
// faster than the pictures' rate, one step at a time: every frame is due
// when decoded and none is dropped, so the figure is what decoding and
// drawing reach. Timed in processor time, as ffmpeg's user and system time below.
void BM_Player_ours(benchmark::State& state)
{
    const int i = int(state.range(0));
    const clip_spec& c = specs[i];
    state.SetLabel(c.name);
    setup(i);
    clock_set_ms([] { return fake_ms; });
    long frames = 0;
    double total = 0;
    for (auto _ : state) {
        frames_seen = 0;
        fake_ms = 0;
        double c0 = cpu_seconds();
        vid_start("bench@s", "clip", c.w, c.h, 0, 22050);
        while (vid_active()) {
            link_poll(on_line);
            fake_ms += 1000 / c.fps + 1;
        }
        link_poll(on_line);
        vid_stop();
        double used = cpu_seconds() - c0;
        state.SetIterationTime(used);
        total += used;
        frames += frames_seen;
    }
    clock_set_ms(nullptr);
    state.counters["fps"] = total > 0 ? double(frames) / total : 0;
    state.counters["frames"] = double(frames_seen);
}

// ffmpeg decoding the same file to 32-bit BGR pixels on one thread (its own
// user and system time, as ours counts both, so that starting the program
// does not count).
void BM_Player_ffmpeg(benchmark::State& state)
{
    const int i = int(state.range(0));
    state.SetLabel(specs[i].name);
    clip(i);
    double total = 0;
    for (auto _ : state) {
        std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 -i " + path_of(i) +
                          " -pix_fmt bgr0 -f null - 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        double utime = 0;
        while (p && std::fgets(line, sizeof line, p))
            if (const char* u = std::strstr(line, "utime=")) {
                utime = std::atof(u + 6);
                if (const char* st = std::strstr(line, "stime="))
                    utime += std::atof(st + 6);
            }
        if (p)
            pclose(p);
        total += utime;
        state.SetIterationTime(utime > 0 ? utime : 1e-3);
    }
    state.counters["fps"] = total > 0 ? double(specs[i].frames) * double(state.iterations()) / total : 0;
}

// Plays the 1080p60 clip at real-time speed in a 1920 x 1080 box (the
// player fits it into 1600 x 900) and counts the frames shown, the dropped
// and skipped ones, and the processor time per second of playback.
void BM_Player_realtime(benchmark::State& state)
{
    const int i = int(state.range(0));
    const clip_spec& c = specs[i];
    state.SetLabel(c.name);
    setup(i);
    double share = 0;
    for (auto _ : state) {
        frames_seen = 0;
        vid_start("bench@s", "clip", c.w, c.h, 0, 22050);
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        while (vid_active()) {
            link_poll(on_line);
            link_wait(0, 10);
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_seconds() - c0) / wall;
        link_poll(on_line);
        vid_stop();
    }
    state.counters["cpu_share_pct"] = share * 100;
    state.counters["shown"] = double(frames_seen);
}

// The picture conversion alone by each of its paths: a 720p picture at its
// own size (0) and a 1080p one fitted into 1600 x 900 (1), in megapixels
// shown per second.
void BM_Convert(benchmark::State& state)
{
    const auto path = rgb_path(state.range(0));
    const bool big = state.range(1) == 1;
    if (!rgb_path_available(path)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const int sw = big ? 1920 : 1280, sh = big ? 1080 : 720, w = big ? 1600 : 1280, h = big ? 900 : 720;
    std::vector<uint8_t> y(size_t(sw) * sh), c(size_t(sw / 2) * (sh / 2)), out(size_t(w) * h * 3);
    uint32_t r = 1;
    for (auto& b : y)
        b = uint8_t((r = r * 1664525u + 1013904223u) >> 24);
    for (auto& b : c)
        b = uint8_t((r = r * 1664525u + 1013904223u) >> 24);
    h264_out pic{y.data(), c.data(), c.data(), sw, sw / 2, sw, sh, 0};
    state.SetLabel(path == rgb_path::portable ? "portable" : path == rgb_path::sse2 ? "SSE2" : "AVX2");
    for (auto _ : state) {
        frame_to_rgb_by(path, pic, w, h, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Player_ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_realtime)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(realtime_clip);
const bench_ratio::pair player_ffmpeg("BM_Player_ours", "BM_Player_ffmpeg");
// Frames shown of the 1080p60 clip's 300 beside all of them (a count: here
// 1.00 is the goal, below it frames were lost).
const bench_ratio::goal player_realtime("BM_Player_realtime/3", specs[realtime_clip].frames,
                                        "all frames shown at 1.00:", "shown");
