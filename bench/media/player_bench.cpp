// The video player on clips made by libx264 with AAC sound:
// 720p Main (CRF 23, B-frames), 720p High (CRF 23) and 1080p High at
// 16 Mb/s with camera-like grain, all at 30 fps. Each clip is played with a
// clock that keeps pace with decoding, so that every frame is decoded,
// converted to RGB at the size the player shows it (the 1080p clip fitted
// into the player's largest box, 1600 x 900), handed to the GUI's queue and
// put on the screen as the GUI's viewer does (the picture's own bitmap, the
// window, the display when DISPLAY names one; that step's time is also
// printed apart, and the share of it that writes the pixels into the
// picture's 32-bit bitmap), beside ffmpeg decoding the same
// file (sound included) on one thread to that pixel layout at the same size
// (nearest-neighbour scaling where the size differs), and, for 1080p, to
// that layout at the clip's full size. How much of the time is the H.264
// decoder's shows beside it: our decoder alone on the same clip's pictures
// beside ffmpeg decoding them without converting anything. Then a 1080p
// High clip at 60 fps plays at real-time speed: how many of its frames
// reach the screen, and the share of one processor that takes; the same
// clip played as fast as it decodes tells the processor time it needs.
// Last, the window's step alone per picture, where every row changes, and
// a pass of the loop that drew nothing.
// With a display, the player's runs also print how many of the window's
// rows were compared with it per pass of the loop: after a picture, and in
// the passes between pictures that drew nothing.
#include "bench/ffmpeg_time.h"
#include "bench/ratio.h"
#include "engine/link.h"
#include "engine/wiring.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/pictures.h"
#include "media/h264/h264.h"
#include "media/sound/sound.h"
#include "media/video/frame_rgb.h"
#include "media/video/mp4.h"
#include "media/video/player.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/graphics/gfx.h"
#include "platform/graphics/rgb_rows.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
constexpr int n_timed = 3;   // the clips beside ffmpeg, played as fast as they decode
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

double cpu_seconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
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

// The window's side of a picture, as the GUI's viewer does with each one on
// a true-colour screen: the RGB24 payload written into the picture's own
// 32-bit bitmap (by the viewer's own pic_fill), that bitmap blitted into the
// window centred in a dialog a little larger than the picture, and the
// window shown (what changed goes to the display). With DISPLAY set the
// window is a real one on that X server, so the figure holds the upload a
// user's playback pays; without one it is a window in memory and showing it
// costs nothing. The processor time of this step is summed apart so that it
// can be printed beside the whole, and within it the time of writing the
// pixels alone (the picture in the window's pixel format, before any
// blit or display copy).
struct window_pixels {
    Screen* scr = nullptr;
    Window* win = nullptr;
    BitMap* pic = nullptr;
    int pw = 0, ph = 0;
    double seconds = 0, fill_seconds = 0;
    // Passes and the window's rows compared with the display in them, apart
    // for passes after a picture and passes with nothing drawn.
    bool drawn = false;
    long passes[2] = {}, compared[2] = {};

    ~window_pixels() { close(); }
    void close()
    {
        FreeBitMap(pic);
        pic = nullptr;
        if (win)
            CloseWindow(win);
        win = nullptr;
        if (scr)
            UnlockPubScreen(nullptr, scr);
        scr = nullptr;
        pw = ph = 0;
    }
    bool open(int w, int h)
    {
        close();
        if (!std::getenv("DISPLAY")) {
            headless_screen_options o;
            o.width = 2048;
            o.height = 1400;
            display_use_headless(o);
        }
        scr = LockPubScreen(nullptr);
        if (!scr)
            return false;
        const TagItem tags[] = {{WA_InnerWidth, uintptr_t(w + 2 * margin)}, {WA_InnerHeight, uintptr_t(h + 3 * margin)},
                                {WA_Title, reinterpret_cast<uintptr_t>("player bench")},
                                {WA_PubScreen, reinterpret_cast<uintptr_t>(scr)}, {WA_Borderless, 1}, {TAG_DONE, 0}};
        win = OpenWindowTagList(nullptr, tags);
        pic = AllocBitMap(ULONG(w), ULONG(h), 24, BMF_MINPLANES, scr->BitMap);
        if (!win || !pic)
            return false;
        // The GUI's picture code writes true-colour pixels on a screen
        // deeper than 8 bits, as this one is.
        canvas.scr_depth = 24;
        pw = w;
        ph = h;
        return true;
    }
    void put(const unsigned char* rgb, int w, int h)
    {
        double c0 = cpu_seconds();
        if ((w != pw || h != ph) && !open(w, h))
            return;
        ::pic shown{pic, w, h};
        pic_fill(&shown, rgb, 0);
        const double c1 = cpu_seconds();
        fill_seconds += c1 - c0;
        BltBitMapRastPort(pic, 0, 0, win->RPort, margin, margin, w, h, 0xC0);
        seconds += cpu_seconds() - c0;
        drawn = true;
    }
    // One pass of the GUI's loop: the display's events taken, the window
    // shown.
    void pass()
    {
        if (!win)
            return;
        double c0 = cpu_seconds();
        const uint64_t before = window_present_counts().compared;
        display_pump();
        window_present(win);
        seconds += cpu_seconds() - c0;
        passes[drawn]++;
        compared[drawn] += long(window_present_counts().compared - before);
        drawn = false;
    }
    // Rows compared per pass, after a picture (1) or with nothing drawn (0).
    double compared_per_pass(int after_picture) const
    {
        return passes[after_picture] ? double(compared[after_picture]) / double(passes[after_picture]) : 0;
    }
    void count_from_zero()
    {
        passes[0] = passes[1] = compared[0] = compared[1] = 0;
    }
    static constexpr int margin = 24;
};
window_pixels window;

// The size the player shows a clip at: fitted into its largest box,
// 1600 x 1200, keeping the proportions.
void shown_size(const clip_spec& c, int& w, int& h)
{
    w = std::min(c.w, 1600);
    h = c.h * w / c.w;
    if (h > 1200) {
        h = 1200;
        w = c.w * h / c.h;
    }
}

double window_seconds[sizeof specs / sizeof specs[0]] = {};

long frames_seen = 0;
int seen_w = 0, seen_h = 0;
void on_line(proto_line* l, const unsigned char* payload, long len)
{
    if (std::strcmp(l->field[0], "IMG") == 0) {
        frames_seen++;
        seen_w = std::atoi(l->field[4]);
        seen_h = std::atoi(l->field[5]);
        window.put(payload, seen_w, seen_h);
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

// One play of the clip as fast as it decodes (see below): the processor
// seconds it took, the window's step included (window.seconds has that
// step's share added).
double play_once(const clip_spec& c)
{
    frames_seen = 0;
    fake_ms = 0;
    double c0 = cpu_seconds();
    vid_start("bench@s", "clip", c.w, c.h, 0, 22050);
    while (vid_active()) {
        link_poll(on_line);
        window.pass();
        fake_ms += 1000 / c.fps + 1;
    }
    link_poll(on_line);
    window.pass();
    vid_stop();
    return cpu_seconds() - c0;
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
    window.seconds = window.fill_seconds = 0;
    window.count_from_zero();
    for (auto _ : state) {
        double used = play_once(c);
        state.SetIterationTime(used);
        total += used;
        frames += frames_seen;
    }
    clock_set_ms(nullptr);
    window_seconds[i] = window.seconds / double(state.iterations());
    window.close();
    if (!std::getenv("DISPLAY"))
        state.SetLabel(std::string(c.name) + " (no display)");
    int w, h;
    shown_size(c, w, h);
    if (seen_w != w || seen_h != h)
        state.SkipWithError("pictures not at the size the reference makes");
    state.counters["fps"] = total > 0 ? double(frames) / total : 0;
    state.counters["frames"] = double(frames_seen);
    // The rows the window compared with the display per pass of the loop:
    // after a picture, and in the passes between pictures that drew nothing.
    state.counters["rows_cmp_picture"] = window.compared_per_pass(1);
    state.counters["rows_cmp_idle"] = window.compared_per_pass(0);
    // Processor time per picture of writing it into the window's pixels.
    state.counters["fill_ms"] = frames ? window.fill_seconds * 1000 / double(frames) : 0;
}

// The window's step of that run alone (writing each picture into the
// window and showing it), for the clip as a whole: its share of the time
// the reference takes for all of its work.
void BM_Window_ours(benchmark::State& state)
{
    const int i = int(state.range(0));
    state.SetLabel(specs[i].name);
    if (window_seconds[i] <= 0) {
        state.SkipWithError("measured by BM_Player_ours, which did not run");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(window_seconds[i]);
}

// Bytes of noise from a linear congruential sequence that `r` carries on.
void noise(std::vector<uint8_t>& bytes, uint32_t& r)
{
    for (auto& b : bytes)
        b = uint8_t((r = r * 1664525u + 1013904223u) >> 24);
}

// The window's step alone, per picture: two 720p (0) or 1600 x 900 (1)
// pictures of noise shown in turn, so that every row changes each time.
void BM_Window_picture(benchmark::State& state)
{
    const bool big = state.range(0) == 1;
    const int w = big ? 1600 : 1280, h = big ? 900 : 720;
    std::vector<uint8_t> rgb[2];
    uint32_t r = 1;
    for (auto& p : rgb) {
        p.resize(size_t(w) * h * 3);
        noise(p, r);
    }
    state.SetLabel(std::getenv("DISPLAY") ? "on the display" : "no display");
    int k = 0;
    for (auto _ : state) {
        window.put(rgb[k ^= 1].data(), w, h);
        window.pass();
    }
    window.close();
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A pass of the loop that drew nothing, as most passes are while a video
// plays (the loop runs for sound, input and timers between pictures): the
// window holds a 720p (0) or 1600 x 900 (1) picture already shown.
void BM_Window_idle(benchmark::State& state)
{
    const bool big = state.range(0) == 1;
    const int w = big ? 1600 : 1280, h = big ? 900 : 720;
    std::vector<unsigned char> rgb(size_t(w) * h * 3, 0x80);
    state.SetLabel(std::getenv("DISPLAY") ? "on the display" : "no display");
    window.put(rgb.data(), w, h);
    window.pass();
    window.count_from_zero();
    for (auto _ : state)
        window.pass();
    state.counters["rows_cmp"] = window.compared_per_pass(0);
    window.close();
}

// ffmpeg's own user and system time for a run on the clip with `args`
// between the input and the null output (ours counts both too, so that
// starting the program does not count).
void run_ffmpeg(benchmark::State& state, const std::string& args)
{
    const int i = int(state.range(0));
    state.SetLabel(specs[i].name);
    clip(i);
    double total = 0;
    for (auto _ : state) {
        const double utime = bench_ffmpeg::seconds("-threads 1 -filter_threads 1 -i " + path_of(i) + " " + args);
        total += utime;
        state.SetIterationTime(utime > 0 ? utime : 1e-3);
    }
    state.counters["fps"] = total > 0 ? double(specs[i].frames) * double(state.iterations()) / total : 0;
}

// ffmpeg's settings for decoding the clip to 32-bit BGR pixels at the size
// ours shows.
std::string shown_bgr0(const clip_spec& c)
{
    int w, h;
    shown_size(c, w, h);
    std::string scale = w == c.w && h == c.h
                            ? std::string()
                            : "-vf scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor ";
    return scale + "-pix_fmt bgr0";
}

// ffmpeg decoding the same file to 32-bit BGR pixels at the size ours
// shows.
void BM_Player_ffmpeg(benchmark::State& state)
{
    run_ffmpeg(state, shown_bgr0(specs[state.range(0)]));
}

// Ours and ffmpeg (to 32-bit BGR at our size) playing the clip in turn, five
// times each: the load of a shared machine changes from one second to the
// next, so the ratio of each pair, taken close together, says more than
// the ratio of two averages taken a minute apart. The medians of the
// pairs' ratios are the figures: decoding and converting to RGB24 alone
// (counter "convert": the window's step taken out), that and the pictures
// written into the window's 32-bit pixels ("pixels": what ffmpeg's bgr0
// output is, without the blit and the display copy), and with the whole
// window's step ("window").
void BM_Player_paired(benchmark::State& state)
{
    const int i = int(state.range(0));
    const clip_spec& c = specs[i];
    state.SetLabel(c.name);
    setup(i);
    clock_set_ms([] { return fake_ms; });
    constexpr int pairs = 5;
    std::vector<double> convert, pixels, whole;
    const std::string args = "-threads 1 -filter_threads 1 -i " + path_of(i) + " " + shown_bgr0(c);
    for (auto _ : state) {
        double ours_total = 0;
        for (int k = 0; k < pairs; k++) {
            const double before = window.seconds, fill_before = window.fill_seconds;
            const double used = play_once(c);
            const double step = window.seconds - before, fill = window.fill_seconds - fill_before;
            const double ref = bench_ffmpeg::seconds(args);
            ours_total += used;
            if (ref > 0) {
                convert.push_back((used - step) / ref);
                pixels.push_back((used - step + fill) / ref);
                whole.push_back(used / ref);
            }
        }
        state.SetIterationTime(ours_total / pairs);
    }
    clock_set_ms(nullptr);
    window.close();
    if (convert.empty())
        return;
    for (auto* v : {&convert, &pixels, &whole})
        std::sort(v->begin(), v->end());
    state.counters["convert"] = convert[convert.size() / 2];
    state.counters["pixels"] = pixels[pixels.size() / 2];
    state.counters["window"] = whole[whole.size() / 2];
}

// The same at the clip's full size.
void BM_Player_ffmpegfull(benchmark::State& state)
{
    run_ffmpeg(state, "-pix_fmt bgr0");
}

// Our H.264 decoder alone on the clip's pictures, in the player's order
// (every sample, then the held-back pictures), nothing converted.
void BM_Decoder_ours(benchmark::State& state)
{
    const int i = int(state.range(0));
    state.SetLabel(specs[i].name);
    mem_init();
    const std::string& d = clip(i);
    const auto* data = reinterpret_cast<const uint8_t*>(d.data());
    mp4_file f{};
    if (!mp4_parse(data, int64_t(d.size()), &f) || !f.video.present) {
        mp4_free(&f);
        state.SkipWithError("clip not readable");
        return;
    }
    for (auto _ : state) {
        double c0 = cpu_seconds();
        h264_dec* dec = h264_open(f.video.config, long(f.video.config_len));
        h264_out o{};
        for (int64_t k = 0; dec && k < f.video.count; k++) {
            const mp4_sample& s = f.video.samples[k];
            h264_decode(dec, data + s.offset, long(s.size));
            while (h264_frame(dec, &o))
                benchmark::DoNotOptimize(o.y);
        }
        if (dec) {
            h264_flush(dec);
            while (h264_frame(dec, &o))
                benchmark::DoNotOptimize(o.y);
            h264_close(dec);
        }
        state.SetIterationTime(cpu_seconds() - c0);
    }
    mp4_free(&f);
}

// ffmpeg decoding the clip's pictures without the sound and without
// converting them.
void BM_Decoder_ffmpeg(benchmark::State& state)
{
    run_ffmpeg(state, "-an");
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
    window.count_from_zero();
    for (auto _ : state) {
        frames_seen = 0;
        vid_start("bench@s", "clip", c.w, c.h, 0, 22050);
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        while (vid_active()) {
            link_poll(on_line);
            window.pass();
            link_wait(0, 10);
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_seconds() - c0) / wall;
        link_poll(on_line);
        vid_stop();
    }
    window.close();
    state.counters["cpu_share_pct"] = share * 100;
    state.counters["shown"] = double(frames_seen);
    state.counters["passes_idle"] = double(window.passes[0]);
    state.counters["rows_cmp_idle"] = window.compared_per_pass(0);
    state.counters["rows_cmp_picture"] = window.compared_per_pass(1);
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
    noise(y, r);
    noise(c, r);
    h264_out pic{y.data(), c.data(), c.data(), sw, sw / 2, sw, sh, 0};
    state.SetLabel(path == rgb_path::portable ? "portable" : path == rgb_path::sse2 ? "SSE2" : "AVX2");
    for (auto _ : state) {
        frame_to_rgb_by(path, pic, w, h, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The RGB24 -> 32-bit window pixel step alone by each of its paths, as
// the viewer's picture write does it row by row: a 720p picture (0) and a
// 1600 x 900 one (1), in megapixels per second.
void BM_Pixels(benchmark::State& state)
{
    const auto path = xrgb_path(state.range(0));
    const bool big = state.range(1) == 1;
    if (!xrgb_path_available(path)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const int w = big ? 1600 : 1280, h = big ? 900 : 720;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    std::vector<uint32_t> out(size_t(w) * h);
    uint32_t r = 1;
    noise(rgb, r);
    state.SetLabel(path == xrgb_path::portable ? "portable" : path == xrgb_path::ssse3 ? "SSSE3" : "AVX2");
    for (auto _ : state) {
        for (int y = 0; y < h; y++)
            rgb_row_to_xrgb_by(path, rgb.data() + size_t(y) * w * 3, out.data() + size_t(y) * w, w);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Pixels)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Window_picture)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Window_idle)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Player_ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed);
BENCHMARK(BM_Window_ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_ffmpegfull)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Arg(2);
BENCHMARK(BM_Decoder_ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Decoder_ffmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_paired)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->DenseRange(0, n_timed - 1);
BENCHMARK(BM_Player_realtime)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(realtime_clip);
const bench_ratio::pair player_ffmpeg("BM_Player_ours", "BM_Player_ffmpeg");
// The paired runs' medians beside ffmpeg's time in each pair (1.00); the
// player's goal is at most 1.20.
const bench_ratio::goal player_paired_convert("BM_Player_paired", 1.0, "ffmpeg, pairs, decode+convert:", "convert");
const bench_ratio::goal player_paired_window("BM_Player_paired", 1.0, "ffmpeg, pairs, with the window:", "window");
// Decoding and converting into the window's pixels, beside the goal itself:
// at most 1.20 x ffmpeg's time (ratio 1.00 or below meets it).
const bench_ratio::goal player_paired_pixels("BM_Player_paired", 1.2, "goal 1.20 x ffmpeg, pairs, into window pixels:",
                                             "pixels");
const bench_ratio::pair player_ffmpeg_full("BM_Player_ours", "BM_Player_ffmpegfull");
const bench_ratio::pair decoder_ffmpeg("BM_Decoder_ours", "BM_Decoder_ffmpeg");
// The parts of the player's ratio: our decoder alone and the window's step
// alone, each beside ffmpeg's whole work (decoding, converting, sound).
const bench_ratio::pair decoder_share("BM_Decoder_ours", "BM_Player_ffmpeg");
const bench_ratio::pair window_share("BM_Window_ours", "BM_Player_ffmpeg");
// Frames shown of the 1080p60 clip's 300 beside all of them (a count: here
// 1.00 is the goal, below it frames were lost).
// The 1080p60 clip played as fast as it decodes: pictures per second of
// processor time beside the 60 that real time asks (at 1.00 and above one
// processor has the time to show them all).
const bench_ratio::goal player_realtime_fps("BM_Player_ours/3", specs[realtime_clip].fps,
                                            "real time, kept up at 1.00 and above:", "fps");
const bench_ratio::goal player_realtime("BM_Player_realtime/3", specs[realtime_clip].frames,
                                        "all frames shown at 1.00:", "shown");
