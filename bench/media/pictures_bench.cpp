// JPEG decoding and encoding speed beside libjpeg-turbo on the same
// in-memory files: megapixels per second ("MP/s") for both. Decoding is
// also measured against libjpeg-turbo without its SIMD code (a child run of
// this program with JSIMD_FORCENONE=1), and at one eighth of the size.
#include "bench/ratio.h"
#include "foundation/mem.h"
#include "media/picture/jpeg_decode.h"
#include "media/picture/jpeg_encode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A photo-like picture: smooth shading, some edges and fine noise.
std::vector<uint8_t> scene(int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The seed is fixed and the arithmetic wraps at 32 bits, so a given size yields the same
    // picture on every run.
    uint32_t r = 7;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            r = r * 1664525u + 1013904223u;
            double fx = double(x) / w, fy = double(y) / h;
            // The top four bits give 0 to 15, so n runs from -8 to 7. The same n goes to all three
            // channels, which makes the noise one of brightness.
            int n = int(r >> 28) - 8;
            double shade = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
            // The picture is cut into blocks of 37 x 23 pixels, and every fifth diagonal of blocks
            // is a band: x = 185, y = 0 gives 5 + 0 and is one, x = 37 gives 1 and is not.
            bool band = ((x / 37 + y / 23) % 5) == 0;
            int cr = int(255 * shade * (1 - fy)) + n, cg = int(200 * fy + 40 * shade) + n,
                cb = band ? 230 + n : int(120 * (1 - shade) + 60 * fx) + n;
            uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
            // Noise can push a sum past either end: 255 + 7 is 262, which the cast alone would
            // wrap to 6, a dark speck in a bright area.
            o[0] = uint8_t(cr < 0 ? 0 : cr > 255 ? 255 : cr);
            o[1] = uint8_t(cg < 0 ? 0 : cg > 255 ? 255 : cg);
            o[2] = uint8_t(cb < 0 ? 0 : cb > 255 ? 255 : cb);
        }
    return rgb;
}

// There are no result checks because libjpeg's standard error manager ends the process on a fatal
// error.
std::vector<uint8_t> libjpeg_encode(const std::vector<uint8_t>& rgb, int w, int h, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer of length 0 makes jpeg_mem_dest allocate and grow its own memory, which the
    // caller has to free.
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also overwrite the quality
    // and DCT method, so those come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes out the last data and settles out and out_len, so the copy is made after
    // it. Destroying the compressor leaves that buffer alone.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> v(out, out + out_len);
    free(out);
    return v;
}

std::vector<uint8_t> libjpeg_decode(const std::vector<uint8_t>& file, int* w, int* h, int scale_denom = 1)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    // Reading the header fills in the default output settings, so the DCT method, colour space and
    // scale must be set after it.
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    d.out_color_space = JCS_RGB;
    d.scale_num = 1;
    d.scale_denom = unsigned(scale_denom);
    // The output size is known only from here on, with the scale applied: 1600 x 1200 with a
    // denominator of 8 gives 200 x 150.
    jpeg_start_decompress(&d);
    *w = int(d.output_width);
    *h = int(d.output_height);
    std::vector<uint8_t> out(size_t(*w) * *h * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[size_t(d.output_scanline) * *w * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

struct fixture {
    int w, h;
    std::vector<uint8_t> rgb, file;
};

// Returns the picture and its JPEG for a size, making them on first use and keeping them until the
// program ends. The benchmarks call it before their timed loops, so making the input is not
// measured. The list holds pointers, so references handed out earlier stay valid as it grows.
const fixture& baseline(int w, int h)
{
    static std::vector<fixture*> made;
    for (fixture* f : made)
        if (f->w == w && f->h == h)
            return *f;
    auto* f = new fixture{w, h, scene(w, h), {}};
    f->file = libjpeg_encode(f->rgb, w, h, 85);
    made.push_back(f);
    return *f;
}

// Call this after the loop, when the iteration count is final. The size is the full picture's even
// for the one-eighth runs, so their rates count source pixels: 1600 x 1200 adds 1.92 megapixels
// per iteration.
void set_rate(benchmark::State& state, int w, int h)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(w) * h / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_decode_ours(benchmark::State& state)
{
    mem_init();
    const fixture& f = baseline(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        int32_t w, h;
        photo_rgb p = jpeg_decode(f.file.data(), int64_t(f.file.size()), &w, &h);
        benchmark::DoNotOptimize(p);
        // Freeing is inside the timed loop, as the release of the vector is on the libjpeg side.
        mem_free(p);
    }
    set_rate(state, f.w, f.h);
}

// Our portable code alone (what a processor without AVX2 runs).
void BM_decode_portable_ours(benchmark::State& state)
{
    jpeg_test_portable(true);
    BM_decode_ours(state);
    // The switch is put back so that benchmarks run later in this process use the usual code
    // again.
    jpeg_test_portable(false);
}

void BM_decode_libjpeg(benchmark::State& state)
{
    const fixture& f = baseline(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        int w, h;
        auto p = libjpeg_decode(f.file, &w, &h);
        benchmark::DoNotOptimize(p.data());
    }
    set_rate(state, f.w, f.h);
}

// One eighth of the size in each direction: only the DC terms are used.
void BM_decode_eighth_ours(benchmark::State& state)
{
    mem_init();
    const fixture& f = baseline(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        int32_t w, h;
        photo_rgb p = jpeg_decode_max(f.file.data(), int64_t(f.file.size()), &w, &h, 1);
        benchmark::DoNotOptimize(p);
        mem_free(p);
    }
    set_rate(state, f.w, f.h);
}

void BM_decode_eighth_libjpeg(benchmark::State& state)
{
    const fixture& f = baseline(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        int w, h;
        auto p = libjpeg_decode(f.file, &w, &h, 8);
        benchmark::DoNotOptimize(p.data());
    }
    set_rate(state, f.w, f.h);
}

// libjpeg-turbo without its SIMD code: it reads JSIMD_FORCENONE once per
// process, so this program runs its own libjpeg benchmark again as a child
// with the variable set, and takes the child's figure (its time per decode).
void libjpeg_nosimd(benchmark::State& state, const char* which)
{
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zt-jpeg-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    // The slash straight after the name keeps the "_nosimd" benchmark out, which would otherwise
    // start children of its own.
    std::string filter = std::string("^") + which + "/" + std::to_string(state.range(0)) + "/" +
                         std::to_string(state.range(1)) + "$";
    // The path uses this process's number because /proc/self would mean the shell or whatever it
    // runs. The single quotes keep the shell from reading the filter's special characters.
    std::string cmd = "JSIMD_FORCENONE=1 /proc/" + std::to_string(getpid()) + "/exe --benchmark_filter='" + filter +
                      "' --benchmark_out=" + tmpl + " --benchmark_out_format=json >/dev/null 2>&1";
    for (auto _ : state) {
        double seconds = 0;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(tmpl);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string json = ss.str();
            // The filter selects one benchmark, so the first match is its figure. The offsets 13
            // and 14 below are the lengths of these two search strings.
            size_t at = json.find("\"real_time\": ");
            size_t unit = json.find("\"time_unit\": \"");
            if (at != std::string::npos && unit != std::string::npos) {
                double v = std::atof(json.c_str() + at + 13);
                std::string u = json.substr(unit + 14, 2);
                // A value of 4.0 with unit "ms" becomes 0.004 seconds.
                seconds = v * (u == "ms" ? 1e-3 : u == "us" ? 1e-6 : u == "ns" ? 1e-9 : 1.0);
            }
        }
        if (seconds <= 0) {
            state.SkipWithError("the child run gave no figure");
            break;
        }
        // Reporting the child's own time per decode keeps its start-up and its repeated iterations
        // out of the figure.
        state.SetIterationTime(seconds);
    }
    std::remove(tmpl);
}

void BM_decode_libjpeg_nosimd(benchmark::State& state) { libjpeg_nosimd(state, "BM_decode_libjpeg"); }
void BM_decode_eighth_libjpeg_nosimd(benchmark::State& state) { libjpeg_nosimd(state, "BM_decode_eighth_libjpeg"); }

void BM_encode_ours(benchmark::State& state)
{
    mem_init();
    const fixture& f = baseline(1280, 960);
    for (auto _ : state) {
        int64_t len;
        uint8_t* out = jpeg_encode(f.rgb.data(), f.w, f.h, 82, &len);
        benchmark::DoNotOptimize(out);
        mem_free(out);
    }
    set_rate(state, f.w, f.h);
}

void BM_encode_libjpeg(benchmark::State& state)
{
    const fixture& f = baseline(1280, 960);
    for (auto _ : state) {
        auto out = libjpeg_encode(f.rgb, f.w, f.h, 82);
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, f.w, f.h);
}

} // namespace

#define ZT_SIZES ->Args({640, 480})->Args({1600, 1200})->Args({4000, 3000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_decode_ours) ZT_SIZES;
BENCHMARK(BM_decode_portable_ours) ZT_SIZES;
// The child's filter expects the name to end after the two sizes. Options that add a suffix to the
// name, such as Iterations or UseManualTime, would stop it from matching.
BENCHMARK(BM_decode_libjpeg) ZT_SIZES;
// One iteration is enough, since the child repeats the decode itself.
BENCHMARK(BM_decode_libjpeg_nosimd) ZT_SIZES->UseManualTime()->Iterations(1);
BENCHMARK(BM_decode_eighth_ours) ZT_SIZES;
BENCHMARK(BM_decode_eighth_libjpeg) ZT_SIZES;
BENCHMARK(BM_decode_eighth_libjpeg_nosimd) ZT_SIZES->UseManualTime()->Iterations(1);
#undef ZT_SIZES
BENCHMARK(BM_encode_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_libjpeg)->Unit(benchmark::kMillisecond);

// The strings repeat the registered function names, so renaming a benchmark means changing them
// here too.
const bench_ratio::pair jpeg_simd("BM_decode_ours", "BM_decode_libjpeg");
const bench_ratio::pair jpeg_plain("BM_decode_ours", "BM_decode_libjpeg_nosimd");
const bench_ratio::pair jpeg_portable("BM_decode_portable_ours", "BM_decode_libjpeg_nosimd");
const bench_ratio::pair eighth_simd("BM_decode_eighth_ours", "BM_decode_eighth_libjpeg");
const bench_ratio::pair eighth_plain("BM_decode_eighth_ours", "BM_decode_eighth_libjpeg_nosimd");
const bench_ratio::pair encode("BM_encode_ours", "BM_encode_libjpeg");
