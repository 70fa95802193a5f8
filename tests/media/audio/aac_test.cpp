#include "media/audio/aac.h"
#include "media/audio/aac_tables.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace aac_tables;

namespace {

const std::string dir = ZT_TEST_DATA "/aac/";

using bytes = std::vector<unsigned char>;

// An ADTS file split into its raw frames, with the AudioSpecificConfig its
// headers describe.
struct stream {
    bytes config;
    std::vector<bytes> frames;
    int rate_index = 0, channels = 0;
};

stream read_adts(const std::string& name)
{
    std::string d = testkit::read_file(dir + name + ".aac");
    stream s;
    size_t at = 0;
    while (at + 7 <= d.size()) {
        auto b = [&](size_t i) { return unsigned(static_cast<unsigned char>(d[at + i])); };
        if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0)
            break;
        bool crc = !(b(1) & 1);
        int profile = int(b(2) >> 6);
        s.rate_index = int((b(2) >> 2) & 15);
        s.channels = int(((b(2) & 1) << 2) | (b(3) >> 6));
        size_t len = ((b(3) & 3) << 11) | (b(4) << 3) | (b(5) >> 5);
        size_t head = crc ? 9 : 7;
        if (len < head || at + len > d.size())
            break;
        s.frames.emplace_back(d.begin() + long(at + head), d.begin() + long(at + len));
        at += len;
        if (s.config.empty()) {
            unsigned v = unsigned(profile + 1) << 11 | unsigned(s.rate_index) << 7 | unsigned(s.channels) << 3;
            s.config = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        }
    }
    return s;
}

// Our decoding of every frame; counts the frames that failed.
std::vector<int16_t> decode_ours(const stream& s, int* failed = nullptr)
{
    std::vector<int16_t> pcm;
    aac_dec* dec = aac_open(s.config.data(), long(s.config.size()));
    EXPECT_NE(dec, nullptr);
    if (!dec)
        return pcm;
    int bad = 0;
    for (const bytes& f : s.frames) {
        int16_t out[1024];
        // Each frame in a block of its own size, so that a read past it shows.
        bytes copy(f);
        if (aac_decode(dec, copy.data(), long(copy.size()), out) != 1024) {
            bad++;
            std::memset(out, 0, sizeof out);
        }
        pcm.insert(pcm.end(), out, out + 1024);
    }
    aac_close(dec);
    if (failed)
        *failed = bad;
    return pcm;
}

// The reference decoding mixed to mono as (L + R) / 2, in 16-bit units.
std::vector<double> decode_reference_file(const std::string& path, int channels, bool faad)
{
    std::vector<double> mono;
    std::string raw;
    double unit;
    int width, outch = channels;
    if (faad) {
        raw = testkit::run("faad -q -f 2 -b 4 -w '" + path + "' 2>/dev/null");
        unit = 32768.0;
        width = 4;
        outch = 2;   // faad writes a mono stream as two equal channels
    } else {
        raw = testkit::run("ffmpeg -v error -c:a aac_fixed -i '" + path + "' -f s32le -");
        unit = 1.0 / 65536.0;
        width = 4;
    }
    size_t n = raw.size() / size_t(width * outch);
    for (size_t i = 0; i < n; i++) {
        double sum = 0;
        for (int c = 0; c < outch; c++) {
            const char* p = raw.data() + (i * size_t(outch) + size_t(c)) * size_t(width);
            if (faad) {
                float f;
                std::memcpy(&f, p, 4);
                sum += double(f) * unit;
            } else {
                int32_t v;
                std::memcpy(&v, p, 4);
                sum += double(v) * unit;
            }
        }
        mono.push_back(sum / outch);
    }
    return mono;
}

std::vector<double> decode_reference(const std::string& name, int channels, bool faad)
{
    return decode_reference_file(dir + name + ".aac", channels, faad);
}

// Signal-to-noise ratio in dB of ours against the reference, with ours
// delayed by `lag` samples, over reference samples [from, to).
double snr(const std::vector<int16_t>& ours, const std::vector<double>& ref, long lag, long from = 0, long to = -1)
{
    if (to < 0)
        to = long(ref.size());
    double sig = 0, err = 0;
    for (long i = from; i < to; i++) {
        long j = i + lag;
        if (j < 0 || j >= long(ours.size()))
            continue;
        sig += ref[size_t(i)] * ref[size_t(i)];
        double e = ours[size_t(j)] - ref[size_t(i)];
        err += e * e;
    }
    if (err == 0)
        return 200;
    return 10 * std::log10(sig / err);
}

// The best SNR over the whole-frame alignments a decoder may choose.
double best_snr(const std::vector<int16_t>& ours, const std::vector<double>& ref)
{
    double best = -1e9;
    for (long lag : {0L, 1024L, 2048L, -1024L})
        best = std::max(best, snr(ours, ref, lag));
    return best;
}

struct fixture_case {
    const char* name;
    double floor_ffmpeg;   // dB against ffmpeg's fixed-point decoder
    double floor_faad;     // dB against faad; 0: not compared (faad doubles low rates)
};

// Floors pinned 3 dB below the first measurement. Noise substitution uses
// the same generator as ffmpeg's decoder, so that stream matches it too.
const fixture_case fixtures[] = {
    {"m8k", 76, 0},           // 8 kHz mono
    {"m16k", 72, 0},          // 16 kHz mono with clicks
    {"s22k", 70, 0},          // intensity (both signs) and M/S per band
    {"s44k_plain", 70, 72},   // no M/S, intensity or TNS
    {"s44k_ms", 72, 73},      // M/S on every band
    {"s44k_is", 72, 75},      // intensity stereo
    {"m48k_short", 66, 70},   // eight short windows, TNS
    {"s48k", 69, 73},         // stereo with short windows, TNS and intensity
    {"m44k_pns", 70, 0},      // perceptual noise substitution
};

} // namespace

TEST(AacOpen, AcceptsLcAndLcCoresRefusesTheRest)
{
    struct {
        bytes config;
        bool ok;
        int rate, channels;
        const char* what;
    } cases[] = {
        {{0x12, 0x08}, true, 44100, 1, "LC 44.1 kHz mono"},
        {{0x11, 0x90}, true, 48000, 2, "LC 48 kHz stereo"},
        {{0x15, 0x88}, true, 8000, 1, "LC 8 kHz mono"},
        // HE-AAC: object type 5, core 22.05 kHz stereo, extension 44.1 kHz, core type 2.
        {{0x2B, 0x92, 0x08, 0x00}, true, 22050, 2, "HE-AAC with an LC core"},
        // Parametric stereo: object type 29 around the same core.
        {{0xEB, 0x8A, 0x08, 0x00}, true, 22050, 1, "HE-AAC v2 with an LC core"},
        // HE-AAC with an explicit extension rate (24 bits) before the core type.
        {{0x2B, 0x97, 0x80, 0x56, 0x22, 0x08, 0x00}, true, 22050, 2, "explicit extension rate"},
        {{0x2B, 0x92, 0x04, 0x00}, false, 0, 0, "HE-AAC around an AAC Main core"},
        {{0x0A, 0x10}, false, 0, 0, "AAC Main"},
        {{0x22, 0x10}, false, 0, 0, "AAC LTP"},
        {{0x17, 0x80, 0x56, 0x22, 0x01}, false, 0, 0, "explicit sampling rate"},
        {{0x16, 0x88}, false, 0, 0, "index 13"},
        {{0x12, 0x00}, false, 0, 0, "channel configuration 0"},
        {{0x12, 0x30}, false, 0, 0, "channel configuration 6"},
        {{0xF8, 0x04, 0x20}, false, 0, 0, "escaped object type"},
        {{0x12}, false, 0, 0, "one byte"},
        {{}, false, 0, 0, "empty"},
        // The core type of an SBR configuration lies past the end: reads as 0.
        {{0x2B, 0x92}, false, 0, 0, "cut HE-AAC configuration"},
    };
    for (auto& c : cases) {
        aac_dec* dec = aac_open(c.config.empty() ? nullptr : c.config.data(), long(c.config.size()));
        EXPECT_EQ(dec != nullptr, c.ok) << c.what;
        EXPECT_EQ(aac_rate(dec), c.rate) << c.what;
        EXPECT_EQ(aac_channels(dec), c.channels) << c.what;
        aac_close(dec);
    }
    aac_close(nullptr);
}

TEST(AacDecode, MatchesFfmpegFixedPointDecoder)
{
    for (auto& c : fixtures) {
        if (c.floor_ffmpeg <= 0)
            continue;
        stream s = read_adts(c.name);
        ASSERT_GT(s.frames.size(), 3u) << c.name;
        int failed = -1;
        std::vector<int16_t> ours = decode_ours(s, &failed);
        EXPECT_EQ(failed, 0) << c.name;
        std::vector<double> ref = decode_reference(c.name, s.channels, false);
        ASSERT_EQ(ref.size(), ours.size()) << c.name;
        EXPECT_GE(snr(ours, ref, 0), c.floor_ffmpeg) << c.name;
    }
}

TEST(AacDecode, AgreesWithFaad)
{
    for (auto& c : fixtures) {
        if (c.floor_faad <= 0)
            continue;
        stream s = read_adts(c.name);
        std::vector<int16_t> ours = decode_ours(s);
        std::vector<double> ref = decode_reference(c.name, s.channels, true);
        ASSERT_GT(ref.size(), 10000u) << c.name;
        EXPECT_GE(best_snr(ours, ref), c.floor_faad) << c.name;
    }
}

TEST(AacDecode, ShortWindowTransients)
{
    // A mono stream of clicks: the encoder switches to eight short windows,
    // and those frames still match the reference.
    stream s = read_adts("m48k_short");
    std::vector<int16_t> ours = decode_ours(s);
    std::vector<double> ref = decode_reference("m48k_short", s.channels, false);
    int shorts = 0;
    for (size_t k = 0; k < s.frames.size(); k++) {
        // Single channel element: id, tag, global gain, reserved bit, then the window sequence.
        if (((s.frames[k][2] >> 6) & 3) != 2)
            continue;
        shorts++;
        double v = snr(ours, ref, 0, long(k) * 1024, long(k + 1) * 1024);
        EXPECT_GE(v, 63) << "frame " << k;
    }
    EXPECT_GE(shorts, 3);
}

TEST(AacDecode, OppositeChannelsCancel)
{
    stream s = read_adts("s44k_opposite");
    int failed = -1;
    std::vector<int16_t> ours = decode_ours(s, &failed);
    EXPECT_EQ(failed, 0);
    // Each channel alone peaks near 10,000; their mix is silence but for the
    // rounding of each channel.
    int peak = 0;
    for (int16_t v : ours)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_LE(peak, 4);
}

namespace {

// Writes frames bit by bit, most significant bit first.
struct bit_writer {
    bytes out;
    long n = 0;
    bit_writer& put(uint64_t v, int bits)
    {
        for (int i = bits - 1; i >= 0; i--, n++) {
            if (n % 8 == 0)
                out.push_back(0);
            if ((v >> i) & 1)
                out.back() |= static_cast<unsigned char>(0x80 >> (n % 8));
        }
        return *this;
    }
    bit_writer& sf(int delta) { return put(aac_sf_code[delta + 60], aac_sf_bits[delta + 60]); }
    bit_writer& word(int book, int index) { return put(aac_books[book].codes[index], aac_books[book].lengths[index]); }
};

const bytes mono44 = {0x12, 0x08}, stereo44 = {0x12, 0x10};
const int16_t* const bands44 = aac_swb_long[4];

// One channel stream at 44.1 kHz, of one long window or eight short ones in
// one group. Band i (below books.size())
// has codebook books[i]; spectral bands get the scale-factor delta deltas[i]
// and a first codeword (+1 on the first line) followed by zero codewords;
// intensity and noise bands take deltas[i] as their position or energy step
// (the first noise band as its 9-bit start value + 256).
struct ics {
    int global_gain = 100;
    int window_sequence = 0;   // 0 long, 2 eight short (one group)
    std::vector<int> books = {1};
    std::vector<int> deltas = {0};
    bool predictor = false, pulse = false, gain_control = false;
    int tns_order = -1;        // -1: no TNS data
    int tns_res = 1, tns_compress = 0, tns_dir = 0, tns_coef = 3;   // coef: raw stored bits
    int section_extra = 0;     // added to the last section's length
    bool escape_too_long = false;
};

void write_ics_info(bit_writer& w, const ics& c)
{
    w.put(0, 1).put(uint64_t(c.window_sequence), 2).put(0, 1);
    if (c.window_sequence == 2)
        w.put(c.books.size(), 4).put(0x7F, 7);
    else
        w.put(c.books.size(), 6).put(c.predictor, 1);
}

void write_ics(bit_writer& w, const ics& c, bool common)
{
    bool is_short = c.window_sequence == 2;
    int windows = is_short ? 8 : 1;
    const int16_t* swb = is_short ? aac_swb_short[4] : bands44;
    w.put(uint64_t(c.global_gain), 8);
    if (!common)
        write_ics_info(w, c);
    // One section per band.
    for (size_t i = 0; i < c.books.size(); i++) {
        int len = 1 + (i + 1 == c.books.size() ? c.section_extra : 0);
        w.put(uint64_t(c.books[i]), 4).put(uint64_t(len), is_short ? 3 : 5);
    }
    bool noise_first = true;
    for (size_t i = 0; i < c.books.size(); i++) {
        int b = c.books[i];
        if (b == 0)
            continue;
        if (b == 13 && noise_first) {
            w.put(uint64_t(c.deltas[i] + 256), 9);
            noise_first = false;
        } else {
            w.sf(c.deltas[i]);
        }
    }
    if (c.pulse)
        w.put(1, 1).put(0, 2).put(0, 6).put(0, 5).put(2, 4);   // one pulse of 2 on line 0
    else
        w.put(0, 1);
    if (c.tns_order >= 0) {
        w.put(1, 1);
        for (int k = 0; k < windows; k++) {
            w.put(1, is_short ? 1 : 2).put(uint64_t(c.tns_res), 1);   // one filter
            // The filter reaches down from the top band over every coded band.
            int top = is_short ? aac_nswb_short[4] : aac_nswb_long[4];
            w.put(uint64_t(top), is_short ? 4 : 6).put(uint64_t(c.tns_order), is_short ? 3 : 5);
            if (c.tns_order > 0) {
                w.put(uint64_t(c.tns_dir), 1).put(uint64_t(c.tns_compress), 1);
                for (int i = 0; i < c.tns_order; i++)
                    w.put(uint64_t(c.tns_coef), c.tns_res + 3 - c.tns_compress);
            }
        }
    } else {
        w.put(0, 1);
    }
    w.put(c.gain_control, 1);
    for (size_t i = 0; i < c.books.size(); i++) {
        int b = c.books[i];
        if (b == 0 || b > 11)
            continue;
        int dim = b <= 4 ? 4 : 2;
        bool first = true;
        for (int win = 0; win < windows; win++) {
            for (int k = swb[i]; k < swb[i + 1]; k += dim) {
                if (b == 11 && first) {
                    // (16, 0): an escape on the first line, positive.
                    w.word(11, 17 * 16).put(0, 1);
                    if (c.escape_too_long)
                        w.put(0x1FF, 9).put(0, 1).put(0, 13);
                    else
                        w.put(0xFF, 8).put(0, 1).put(5, 12);
                } else if (b <= 2) {
                    w.word(b, first ? 67 : 40);         // (1,0,0,0) or zeros
                } else if (b <= 4) {
                    w.word(b, first ? 27 : 0);
                    if (first)
                        w.put(0, 1);
                } else if (b <= 6) {
                    w.word(b, first ? 9 * 5 + 4 : 40);  // (1,0) or zeros
                } else {
                    int mod = b <= 8 ? 8 : b <= 10 ? 13 : 17;
                    w.word(b, first ? mod : 0);
                    if (first)
                        w.put(0, 1);
                }
                first = false;
            }
        }
    }
}

bytes sce_frame(const ics& c)
{
    bit_writer w;
    w.put(0, 3).put(0, 4);
    write_ics(w, c, false);
    w.put(7, 3);
    return w.out;
}

// A channel pair with a common window, then the element `last` (the end, or
// a coupling channel followed by bits that are no valid element).
bytes cpe_frame(const ics& left, const ics& right, int ms_present, int last = 7)
{
    bit_writer w;
    w.put(1, 3).put(0, 4).put(1, 1);
    write_ics_info(w, left);
    w.put(uint64_t(ms_present), 2);
    if (ms_present == 1)
        for (size_t i = 0; i < left.books.size(); i++)
            w.put(i & 1, 1);
    write_ics(w, left, true);
    write_ics(w, right, true);
    w.put(uint64_t(last), 3);
    if (last != 7)
        w.put(0xFFFF, 16);
    return w.out;
}

int decode_one(const bytes& config, const bytes& frame, int16_t* out)
{
    aac_dec* dec = aac_open(config.data(), long(config.size()));
    EXPECT_NE(dec, nullptr);
    bytes copy(frame);
    int r = aac_decode(dec, copy.data(), long(copy.size()), out);
    aac_close(dec);
    return r;
}

int decode_one(const bytes& config, const bytes& frame)
{
    int16_t out[1024];
    return decode_one(config, frame, out);
}

} // namespace

TEST(AacDecode, EndOnlyFrameGivesSilence)
{
    stream s = read_adts("s44k_plain");
    aac_dec* dec = aac_open(s.config.data(), long(s.config.size()));
    ASSERT_NE(dec, nullptr);
    int16_t out[1024];
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(aac_decode(dec, s.frames[size_t(i)].data(), long(s.frames[size_t(i)].size()), out), 1024);
    // Even with a previous frame's overlap waiting, an end element alone is silence.
    const unsigned char end[] = {0xE0};
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(aac_decode(dec, end, 1, out), 1024);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);
    // No element at all is no frame.
    EXPECT_EQ(aac_decode(dec, end, 0, out), -1);
    EXPECT_EQ(aac_decode(nullptr, end, 1, out), -1);
    aac_close(dec);
}

TEST(AacDecode, RefusedFeaturesAndBrokenStreams)
{
    // The plain frames decode: the refusals below come from the one change each makes.
    ics base;
    ASSERT_EQ(decode_one(mono44, sce_frame(base)), 1024);
    ics shortwin;
    shortwin.window_sequence = 2;
    ASSERT_EQ(decode_one(mono44, sce_frame(shortwin)), 1024);
    ics pair_l, pair_r;
    pair_l.books = pair_r.books = {1, 1};
    pair_l.deltas = pair_r.deltas = {0, 0};
    ASSERT_EQ(decode_one(stereo44, cpe_frame(pair_l, pair_r, 1)), 1024);
    ics esc;
    esc.books = {11};
    ASSERT_EQ(decode_one(mono44, sce_frame(esc)), 1024);
    ics tns12;
    tns12.tns_order = 12;
    ASSERT_EQ(decode_one(mono44, sce_frame(tns12)), 1024);
    ics tns7 = shortwin;
    tns7.tns_order = 7;
    ASSERT_EQ(decode_one(mono44, sce_frame(tns7)), 1024);

    struct {
        const char* what;
        ics c;
    } cases[] = {
        {"main prediction", [] { ics c; c.predictor = true; return c; }()},
        {"gain control", [] { ics c; c.gain_control = true; return c; }()},
        {"pulse data with short windows", [&] { ics c = shortwin; c.pulse = true; return c; }()},
        {"reserved codebook 12", [] { ics c; c.books = {12}; return c; }()},
        {"section past max_sfb", [] { ics c; c.section_extra = 1; return c; }()},
        {"max_sfb above the band count",
         [] { ics c; c.books = std::vector<int>(50, 0); c.deltas = std::vector<int>(50, 0); return c; }()},
        {"scale factor above 255", [] { ics c; c.global_gain = 255; c.deltas = {1}; return c; }()},
        {"scale factor below 0", [] { ics c; c.global_gain = 0; c.deltas = {-1}; return c; }()},
        {"TNS order 13 on a long window", [] { ics c; c.tns_order = 13; return c; }()},
        {"escape of more than 8 ones", [] { ics c; c.books = {11}; c.escape_too_long = true; return c; }()},
    };
    for (auto& c : cases)
        EXPECT_EQ(decode_one(mono44, sce_frame(c.c)), -1) << c.what;

    EXPECT_EQ(decode_one(stereo44, cpe_frame(pair_l, pair_r, 3)), -1) << "M/S mask 3";

    // A channel stream cut short fails, wherever the cut falls.
    ics longer;
    longer.books = {1, 3, 5, 7, 9, 11};
    longer.deltas = {0, 0, 0, 0, 0, 0};
    bytes frame = sce_frame(longer);
    ASSERT_EQ(decode_one(mono44, frame), 1024);
    for (size_t len = 1; len + 1 < frame.size(); len++)
        EXPECT_EQ(decode_one(mono44, bytes(frame.begin(), frame.begin() + long(len))), -1) << len;
}

TEST(AacDecode, PulseAddsToTheQuantisedValue)
{
    // A pulse of 2 on a line holding +1 gives +3: the same output as a frame
    // coding 3 directly with an unsigned book.
    ics with_pulse;
    with_pulse.global_gain = 180;
    with_pulse.books = {1};
    with_pulse.pulse = true;
    int16_t a[1024], b[1024];
    ASSERT_EQ(decode_one(mono44, sce_frame(with_pulse), a), 1024);

    bit_writer w;
    w.put(0, 3).put(0, 4).put(180, 8);
    write_ics_info(w, ics{});
    w.put(7, 4).put(1, 5).sf(0).put(0, 3);     // book 7, first band; no pulse, TNS, gain control
    w.word(7, 8 * 3).put(0, 1).word(7, 0);     // (3, 0) positive, then (0, 0)
    w.put(7, 3);
    ASSERT_EQ(decode_one(mono44, w.out, b), 1024);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    EXPECT_TRUE(std::any_of(a, a + 1024, [](int16_t v) { return v != 0; }));
}

TEST(AacDecode, CouplingElementAfterThePairKeepsItsOutput)
{
    ics l, r;
    l.books = r.books = {1, 1, 1};
    l.global_gain = r.global_gain = 150;
    l.deltas = {10, 0, 0};
    r.deltas = {20, 0, 0};
    int16_t a[1024], b[1024];
    ASSERT_EQ(decode_one(stereo44, cpe_frame(l, r, 1), a), 1024);
    ASSERT_EQ(decode_one(stereo44, cpe_frame(l, r, 1, 2), b), 1024);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    EXPECT_TRUE(std::any_of(a, a + 1024, [](int16_t v) { return v != 0; }));
}

TEST(AacDecode, ExtremeIntensityPositionsAndNoiseEnergies)
{
    // Positions and energies run up and down by 60 a band; the decoder stays
    // within its shifts and integer ranges (the sanitizers watch) and gives
    // full-scale or silent output.
    ics l, r;
    l.books = std::vector<int>(40, 1);
    l.deltas = std::vector<int>(40, 0);
    l.deltas[0] = 60;
    for (int sign : {-1, 1}) {
        for (int book : {14, 15}) {
            r.books = std::vector<int>(40, book);
            r.deltas = std::vector<int>(40, 60 * sign);
            int16_t out[1024];
            EXPECT_EQ(decode_one(stereo44, cpe_frame(l, r, 2), out), 1024) << sign << " " << book;
        }
    }
    for (int sign : {-1, 1}) {
        ics n;
        n.global_gain = sign > 0 ? 255 : 0;
        n.books = std::vector<int>(49, 13);
        n.deltas = std::vector<int>(49, 60 * sign);
        n.deltas[0] = sign > 0 ? 255 : -256;
        int16_t out[1024];
        ASSERT_EQ(decode_one(mono44, sce_frame(n), out), 1024);
        int peak = 0;
        for (int16_t v : out)
            peak = std::max(peak, std::abs(int(v)));
        if (sign > 0)
            EXPECT_GE(peak, 32767);
        else
            EXPECT_EQ(peak, 0);
    }
}

TEST(AacDecode, DamagedFramesFailCleanly)
{
    // Real frames cut, with bits flipped, or replaced by noise: each decode
    // gives 1024 or -1, never a read outside the frame (the sanitizers watch
    // every frame in a block of its own size).
    std::mt19937 rng(1234);
    for (const char* name : {"s22k", "m48k_short", "s48k", "m44k_pns"}) {
        stream s = read_adts(name);
        aac_dec* dec = aac_open(s.config.data(), long(s.config.size()));
        ASSERT_NE(dec, nullptr);
        int16_t out[1024];
        int ok = 0, refused = 0;
        auto decode = [&](const bytes& f) {
            bytes copy(f);
            int r = aac_decode(dec, copy.empty() ? nullptr : copy.data(), long(copy.size()), out);
            ASSERT_TRUE(r == 1024 || r == -1);
            (r == 1024 ? ok : refused)++;
        };
        for (size_t k = 0; k < s.frames.size(); k++) {
            const bytes& f = s.frames[k];
            for (size_t len = 0; len < f.size(); len += 1 + f.size() / 40)
                decode(bytes(f.begin(), f.begin() + long(len)));
            for (int t = 0; t < 30; t++) {
                bytes g = f;
                int flips = 1 + int(rng() % 4);
                for (int i = 0; i < flips; i++)
                    g[rng() % g.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
                decode(g);
            }
            bytes noise(f.size());
            for (auto& c : noise)
                c = static_cast<unsigned char>(rng());
            decode(noise);
        }
        // Damage must be caught sometimes, and must not stop later good frames.
        EXPECT_GT(refused, 0) << name;
        EXPECT_GT(ok, 0) << name;
        for (const bytes& f : s.frames)
            EXPECT_EQ(aac_decode(dec, f.data(), long(f.size()), out), 1024) << name;
        aac_close(dec);
    }
}

TEST(AacTables, MatchTheirGenerator)
{
    std::string why;
    std::string source = testkit::shared_file("data/codec-tables/aac.txt", &why);
    if (source.empty())
        GTEST_SKIP() << why;
    testkit::temp_tree tmp;
    std::string made = tmp.path() + "/aac_tables.h";
    int status = -1;
    testkit::run("/usr/bin/python3 " ZT_SOURCE_DIR "/tools/gen_aac_tables.py '" + source + "' '" + made + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testkit::read_file(made), testkit::read_file(ZT_SOURCE_DIR "/media/audio/aac_tables.h"));
}

namespace {

// Wraps raw frames into an ADTS file (LC, no checksum) for other decoders.
std::string adts_file(const std::vector<bytes>& frames, int rate_index, int channels)
{
    std::string out;
    for (const bytes& f : frames) {
        size_t len = f.size() + 7;
        unsigned char h[7] = {0xFF, 0xF1, static_cast<unsigned char>(1 << 6 | rate_index << 2 | channels >> 2),
                              static_cast<unsigned char>((channels & 3) << 6 | int(len >> 11)),
                              static_cast<unsigned char>(len >> 3), static_cast<unsigned char>((len & 7) << 5 | 0x1F),
                              0xFC};
        out.append(reinterpret_cast<const char*>(h), 7);
        out.append(f.begin(), f.end());
    }
    return out;
}

} // namespace

TEST(AacDecode, CraftedToolsMatchFfmpeg)
{
    // Coding tools the encoder never chooses (pulses, every TNS coefficient
    // format and direction, the longest escape), in frames made here and decoded
    // by ffmpeg's fixed-point decoder as well.
    auto tones = [] {
        ics c;
        // Band 5 holds the longest escape (4101), at a scale factor low
        // enough to stay below full scale.
        c.global_gain = 180;
        c.books = {1, 3, 5, 7, 9, 11, 1, 1, 2, 4, 6, 8, 10, 10};
        c.deltas = {0, 2, -3, 4, -40, -20, 50, 3, 5, -1, 0, 2, -4, 1};
        return c;
    };
    // Floors in dB against ffmpeg's fixed-point decoder and against faad,
    // pinned 3 dB below the first measurement; the strongest TNS filters
    // meet the precision of the Q14 filter.
    struct {
        const char* what;
        double floor_ffmpeg, floor_faad;
        ics c;
    } cases[] = {
        {"tones", 72, 77, tones()},
        {"pulse", 68, 71, [&] { ics c = tones(); c.pulse = true; return c; }()},
        {"TNS 3-bit", 60, 60, [&] { ics c = tones(); c.global_gain = 170; c.tns_order = 3; c.tns_res = 0; c.tns_coef = 2; return c; }()},
        {"TNS 3-bit compressed, downward", 73, 78,
         [&] { ics c = tones(); c.tns_order = 2; c.tns_res = 0; c.tns_compress = 1; c.tns_dir = 1; c.tns_coef = 3; return c; }()},
        {"TNS 4-bit, downward", 62, 66, [&] { ics c = tones(); c.global_gain = 170; c.tns_order = 4; c.tns_dir = 1; c.tns_coef = 13; return c; }()},
        {"TNS 4-bit compressed", 70, 72,
         [&] { ics c = tones(); c.tns_order = 5; c.tns_compress = 1; c.tns_coef = 1; return c; }()},
        {"short windows", 67, 77, [&] {
             ics c = tones();
             c.window_sequence = 2;
             c.global_gain = 170;
             c.books.resize(12);
             c.deltas.resize(12);
             return c;
         }()},
        {"short windows with TNS", 57, 63, [&] {
             ics c = tones();
             c.window_sequence = 2;
             c.global_gain = 150;
             c.books.resize(12);
             c.deltas.resize(12);
             c.tns_order = 3;
             c.tns_coef = 5;
             return c;
         }()},
    };
    testkit::temp_tree tmp;
    for (auto& c : cases) {
        std::vector<bytes> frames(4, sce_frame(c.c));
        std::string path = tmp.path() + "/crafted.aac";
        testkit::write_file(path, adts_file(frames, 4, 1));
        stream s;
        s.config = mono44;
        s.frames = frames;
        int failed = -1;
        std::vector<int16_t> ours = decode_ours(s, &failed);
        EXPECT_EQ(failed, 0) << c.what;
        std::vector<double> ref = decode_reference_file(path, 1, false);
        ASSERT_EQ(ref.size(), ours.size()) << c.what;
        double peak = 0;
        for (double v : ref)
            peak = std::max(peak, std::abs(v));
        EXPECT_LT(peak, 30000) << c.what << ": no clipping to blur the comparison";
        EXPECT_GE(snr(ours, ref, 0), c.floor_ffmpeg) << c.what;
        EXPECT_GE(best_snr(ours, decode_reference_file(path, 1, true)), c.floor_faad) << c.what;
    }
}
