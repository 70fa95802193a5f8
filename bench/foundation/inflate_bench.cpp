// inflate_zlib beside zlib's own uncompress on the same compressed buffers.
#include "foundation/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
// Both samples are cut to exactly 1,048,576 bytes, so this is also the output size each decoder
// must reach.
constexpr size_t size = 1 << 20;

// Words with the odd number and line break: compresses about 3:1.
bytes text_sample()
{
    static const char* words[] = {"wiadomosc", "the",   "quick", "brown",  "fox",   "jumps", "over",
                                  "lazy",      "dog",   "chat",  "zdjecie", "grupa", "message", "sent",
                                  "received",  "photo", "voice", "note",   "hello", "czesc"};
    // The fixed seed gives the same text on every run, which keeps timings comparable.
    std::mt19937 rng(1);
    bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % 20];
        out.insert(out.end(), w, w + std::strlen(w));
        // Of 16 draws, 0 glues a number to the word, 1 ends the line and the rest add only a
        // space.
        unsigned r = rng() % 16;
        if (r == 0) {
            std::string n = std::to_string(rng() % 100000);
            out.insert(out.end(), n.begin(), n.end());
        }
        out.push_back(r == 1 ? '\n' : ' ');
    }
    // Trims the last word or number where it ran past the size.
    out.resize(size);
    return out;
}

// Records of slowly changing integers with random fields between them, like
// a table of pixels or samples.
bytes binary_sample()
{
    std::mt19937 rng(2);
    bytes out;
    uint32_t a = 0, b = 1000;
    // 16-byte records divide 1 MiB evenly, so the loop ends after 65,536 of them.
    while (out.size() < size) {
        a += rng() % 8;
        // Steps b by -2 to 2. A draw of 0 wraps in unsigned arithmetic, yet the 32-bit sum still
        // comes out right: 1000 becomes 998.
        b += (rng() % 5) - 2;
        uint32_t noise = rng();
        unsigned char rec[16];
        std::memcpy(rec, &a, 4);
        std::memcpy(rec + 4, &b, 4);
        std::memcpy(rec + 8, &noise, rng() % 4 == 0 ? 4 : 1);
        std::memset(rec + 9, 0, 7);
        out.insert(out.end(), rec, rec + 16);
    }
    out.resize(size);
    return out;
}

bytes compress(const bytes& in)
{
    // len goes in as the worst-case capacity and comes back as the real length, to which the
    // buffer is then cut.
    uLongf len = compressBound(uLong(in.size()));
    bytes out(len);
    if (compress2(out.data(), &len, in.data(), uLong(in.size()), 6) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(len);
    return out;
}

struct sample {
    bytes plain, packed;
};

// Builds and compresses both samples on the first call and keeps them for the rest of the program.
// Callers fetch theirs before the timed loop, so that work is not measured. Index 0 is text, 1
// binary, as in the Arg values below.
const sample& get(int which)
{
    static const std::vector<sample> samples = [] {
        std::vector<sample> v = {{text_sample(), {}}, {binary_sample(), {}}};
        for (auto& s : v)
            s.packed = compress(s.plain);
        return v;
    }();
    return samples[size_t(which)];
}

void ours(benchmark::State& state)
{
    const sample& s = get(int(state.range(0)));
    bytes out(size);
    // Checks length and content once before timing; after SkipWithError the loop body does not
    // run.
    if (inflate_zlib(s.packed.data(), long(s.packed.size()), out.data(), long(size)) != long(size) ||
        out != s.plain)
        state.SkipWithError("wrong output");
    for (auto _ : state) {
        benchmark::DoNotOptimize(inflate_zlib(s.packed.data(), long(s.packed.size()), out.data(), long(size)));
        benchmark::ClobberMemory();
    }
    // Counts decompressed bytes, so the throughput does not depend on how well a sample packs.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.SetLabel(state.range(0) ? "1 MiB binary" : "1 MiB text");
}

void zlib_uncompress(benchmark::State& state)
{
    const sample& s = get(int(state.range(0)));
    bytes out(size);
    for (auto _ : state) {
        // uncompress reads n as the capacity and overwrites it with the length produced, so it is
        // set afresh each pass.
        uLongf n = uLongf(size);
        benchmark::DoNotOptimize(uncompress(out.data(), &n, s.packed.data(), uLong(s.packed.size())));
        benchmark::ClobberMemory();
    }
    // Compares what the last pass left in the buffer, outside the timing.
    if (out != s.plain)
        state.SkipWithError("zlib failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.SetLabel(state.range(0) ? "1 MiB binary" : "1 MiB text");
}

} // namespace

// Each sample's two decoders are registered side by side, so their results print next to each
// other.
BENCHMARK(ours)->Name("inflate_zlib/text")->Arg(0);
BENCHMARK(zlib_uncompress)->Name("zlib uncompress/text")->Arg(0);
BENCHMARK(ours)->Name("inflate_zlib/binary")->Arg(1);
BENCHMARK(zlib_uncompress)->Name("zlib uncompress/binary")->Arg(1);

BENCHMARK_MAIN();
