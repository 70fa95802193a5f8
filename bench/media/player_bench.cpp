// The video player on a 720p 30 fps clip (H.264 Main with B-frames, AAC
// sound at 44.1 kHz), headless: frames decoded and turned into RGB pictures
// per second with the sound decoded and playing through the null audio
// output, beside ffmpeg decoding the same clip to RGB on one thread; and the
// share of one processor that playing it at real-time speed takes.
#include "engine/link.h"
#include "foundation/mem.h"
#include "media/sound/sound.h"
#include "media/video/player.h"
#include "platform/audio.h"
#include "platform/clock.h"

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

namespace {

const std::string clip_path = "/tmp/zt-player-bench-720p30.mp4";
constexpr int clip_frames = 150;

const std::string& clip()
{
    static std::string data;
    if (data.empty()) {
        std::string cmd = "test -s " + clip_path +
                          " || ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100 -t 5 -pix_fmt yuv420p -c:v libx264 -profile:v main "
                          "-preset veryfast -crf 23 -bf 2 -c:a aac -b:a 96k " +
                          clip_path;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg could not make %s\n", clip_path.c_str());
        std::ifstream f(clip_path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        data = ss.str();
    }
    return data;
}

int64_t from_clip(const char*, const char*, uint8_t** out)
{
    const std::string& d = clip();
    *out = static_cast<uint8_t*>(mem_alloc(d.size()));
    if (!*out)
        return -1;
    std::memcpy(*out, d.data(), d.size());
    return int64_t(d.size());
}

long frames_seen = 0;
void on_line(proto_line* l, const unsigned char* payload, long len)
{
    if (std::strcmp(l->field[0], "IMG") == 0)
        frames_seen++;
    else if (std::strcmp(l->field[0], "VPCM") == 0)
        snd_play(reinterpret_cast<const int8_t*>(payload), len, std::atoi(l->field[3]));
}

int64_t fake_ms = 0;

void setup()
{
    mem_init();
    audio_null_setup s;
    audio_null_use(s);
    snd_init();
    vid_set_source(from_clip);
    link_on = 1;
    ui_ready = 1;
}

double cpu_seconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Plays the clip with a clock that runs exactly as fast as the pictures come
// out: every frame is due when decoded, none is dropped, so the figure is
// what decoding and drawing can reach.
void BM_Player_720p_decode_and_draw(benchmark::State& state)
{
    setup();
    clip();
    clock_set_ms([] { return fake_ms; });
    long frames = 0;
    for (auto _ : state) {
        frames_seen = 0;
        fake_ms = 0;
        vid_start("bench@s", "clip", 1280, 720, 0, 22050);
        while (vid_active()) {
            link_poll(on_line);
            fake_ms += 34;   // a little over one frame interval per step
        }
        link_poll(on_line);
        vid_stop();
        frames += frames_seen;
    }
    clock_set_ms(nullptr);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// ffmpeg decoding the same clip to RGB24 on one thread (its own user time).
void BM_Player_720p_ffmpeg_rgb(benchmark::State& state)
{
    clip();
    double total = 0;
    for (auto _ : state) {
        std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i " + clip_path +
                          " -f rawvideo -pix_fmt rgb24 -y /dev/null 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        double utime = 0;
        while (p && std::fgets(line, sizeof line, p))
            if (const char* u = std::strstr(line, "utime="))
                utime = std::atof(u + 6);
        if (p)
            pclose(p);
        total += utime;
        state.SetIterationTime(utime > 0 ? utime : 1e-3);
    }
    state.counters["fps"] = total > 0 ? double(clip_frames) * double(state.iterations()) / total : 0;
}

// Plays two seconds at real-time speed and reports the processor time used
// per second of playback.
void BM_Player_720p_realtime_cpu_share(benchmark::State& state)
{
    setup();
    clip();
    double share = 0;
    for (auto _ : state) {
        frames_seen = 0;
        vid_start("bench@s", "clip", 1280, 720, 0, 22050);
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        while (vid_active() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            link_poll(on_line);
            link_wait(0, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_seconds() - c0) / wall;
        link_poll(on_line);
        vid_stop();
    }
    state.counters["cpu_share_pct"] = share * 100;
    state.counters["frames_in_2s"] = double(frames_seen);
}

} // namespace

BENCHMARK(BM_Player_720p_decode_and_draw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Player_720p_ffmpeg_rgb)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Player_720p_realtime_cpu_share)->Unit(benchmark::kMillisecond)->Iterations(1);
