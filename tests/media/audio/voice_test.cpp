#include "foundation/log.h"
#include "foundation/mem.h"
#include "media/audio/ogg.h"
#include "media/audio/voice.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A loud, voice-like test signal: a few harmonics of a gliding pitch with a
// syllable-rate envelope and a little noise, fading out at the end.
std::vector<int16_t> speechlike(int rate, int64_t count, double amp = 20000)
{
    std::vector<int16_t> v(static_cast<size_t>(count));
    uint32_t lcg = 12345;
    double phase = 0;
    for (int64_t i = 0; i < count; i++) {
        double t = double(i) / rate;
        double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / rate;
        double env = 0.55 + 0.45 * std::sin(2 * M_PI * 3.1 * t);
        double fade = count - i < rate / 5 ? double(count - i) / (rate / 5) : 1.0;
        lcg = lcg * 1103515245u + 12345u;
        double noise = (double((lcg >> 16) & 0x7fff) / 32768.0 - 0.5) * 0.1;
        double x = 0.6 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase) + noise;
        v[size_t(i)] = int16_t(std::lround(amp * env * fade * x * 0.95));
    }
    return v;
}

struct note {
    uint8_t* ogg = nullptr;
    int64_t len = -1;
    uint8_t wave[64] = {};
    note(const std::vector<int16_t>& pcm, int rate, int complexity = 5)
    {
        len = voice_encode(pcm.data(), int64_t(pcm.size()), rate, complexity, &ogg, wave);
    }
    ~note() { mem_free(ogg); }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(ogg), size_t(len)); }
};

struct decoded {
    int8_t* pcm = nullptr;
    int64_t count = -1;
    decoded(const std::string& file, int rate)
    {
        // An exact-size heap copy, so that the sanitizer sees reads past it.
        std::vector<uint8_t> buf(file.begin(), file.end());
        count = voice_decode(buf.empty() ? nullptr : buf.data(), int64_t(buf.size()), rate, &pcm);
    }
    ~decoded() { mem_free(pcm); }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(pcm), size_t(count)); }
};

// The Ogg page CRC in Python, computed bit by bit.
const std::string py_crc = R"(
def crc(b):
    c = 0
    for x in b:
        c ^= x << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
            c &= 0xffffffff
    return c
)";

// Independent check of a note's pages: the script splits the file, takes
// the packets, rebuilds the whole file from them as the layout prescribes
// (page types, granule positions, serial, sequence, lacing, CRC computed bit
// by bit) and reports what it found.
std::string check_layout(const std::string& file, int64_t count, int rate)
{
    std::string script = py_crc + "count, rate = " + std::to_string(count) + ", " + std::to_string(rate) + R"(
import sys, struct
data = sys.stdin.buffer.read()
pages, pos = [], 0
while pos < len(data):
    n = data[pos + 26]
    size = 27 + n + sum(data[pos + 27:pos + 27 + n])
    pages.append(data[pos:pos + size])
    pos += size
packets, cur = [], b''
for pg in pages:
    n = pg[26]
    off = 27 + n
    for l in pg[27:27 + n]:
        cur += pg[off:off + l]
        off += l
        if l < 255:
            packets.append(cur)
            cur = b''
preskip = struct.unpack('<H', packets[0][10:12])[0]
serial = (count ^ 0x5A546C6E) & 0xffffffff
scale, F = 48000 // rate, rate // 50
audio = packets[2:]
plan = [([packets[0]], 0, 2), ([packets[1]], 0, 0)]
for i in range(0, len(audio), 50):
    last = i + 50 >= len(audio)
    gran = preskip + count * scale if last else (i + 50) * F * 48000 // rate
    plan.append((audio[i:i + 50], gran, 4 if last else 0))
out = b''
for seq, (grp, gran, typ) in enumerate(plan):
    lace = b''.join(bytes([255] * (len(p) // 255) + [len(p) % 255]) for p in grp)
    page = b'OggS' + bytes([0, typ]) + struct.pack('<qII', gran, serial, seq) + b'\0\0\0\0' + bytes([len(lace)]) + lace + b''.join(grp)
    out += page[:22] + struct.pack('<I', crc(page)) + page[26:]
head = b'OpusHead' + bytes([1, 1]) + struct.pack('<HIhB', preskip, rate, 0, 0)
tags = b'OpusTags' + struct.pack('<I', 8) + b'Zeltrani' + struct.pack('<I', 0)
print('preskip=%d pages=%d packets=%d maxlen=%d same=%d head=%d tags=%d' % (
    preskip, len(pages), len(audio), max(len(p) for p in audio), out == data,
    packets[0] == head, packets[1] == tags), end='')
)";
    return testkit::python(script, file);
}

std::string opusinfo(const std::string& path, int* status)
{
    return testkit::run("opusinfo '" + path + "' 2>&1", status);
}

// opusdec's samples as 32-bit floats at the given rate.
std::string opusdec_float(const std::string& path, int rate, const std::string& out)
{
    int status = -1;
    testkit::run("opusdec --quiet --float --rate " + std::to_string(rate) + " '" + path + "' '" + out + "' 2>&1",
                 &status);
    EXPECT_EQ(status, 0);
    return testkit::read_file(out);
}

// Compares our normalised 8-bit samples with opusdec's float samples taken
// to 16 bits and normalised the same way: prints the largest difference and
// both lengths.
std::string compare_with_opusdec(const std::string& ours, const std::string& theirs_float)
{
    std::string script = R"(
import sys, struct
raw = sys.stdin.buffer.read()
n = struct.unpack('<I', raw[:4])[0]
ours = struct.unpack('<%db' % n, raw[4:4 + n])
fl = raw[4 + n:]
f = struct.unpack('<%df' % (len(fl) // 4), fl)
s = [max(-32768, min(32767, round(x * 32768))) for x in f]
P = max(1, max(abs(x) for x in s))
G = min(120 * 65536 // P, 8 * 65536)
def norm(x):
    v = x * G
    if v >= 0x800000: return 127
    if v <= -0x810000: return -128
    q = abs(v) // 65536
    return q if v >= 0 else -q
want = [norm(x) for x in s]
m = min(len(want), n)
diff = max(abs(ours[i] - want[i]) for i in range(m)) if m else 99
err = sum((ours[i] - want[i]) ** 2 for i in range(m))
sig = sum(want[i] ** 2 for i in range(m)) or 1
print('diff=%d ours=%d theirs=%d noise=%d' % (diff, n, len(want), round(1000 * (err / sig) ** 0.5)), end='')
)";
    std::string in(4, '\0');
    uint32_t n = uint32_t(ours.size());
    std::memcpy(in.data(), &n, 4);
    return testkit::python(script, in + ours + theirs_float);
}

std::map<std::string, long> field_map(const std::string& text)
{
    std::map<std::string, long> m;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        auto eq = item.find('=');
        if (eq != std::string::npos)
            m[item.substr(0, eq)] = std::stol(item.substr(eq + 1));
    }
    return m;
}

// Our decoding of a note against opusdec's. opusdec always decodes at
// 48 kHz and resamples for other rates, so at 48 kHz the samples agree to
// the rounding step, at lower rates only to the resampler's small error.
// Returns the comparison's figures.
std::map<std::string, long> expect_like_opusdec(const std::string& file, const std::string& path, int rate,
                                                const std::string& scratch)
{
    SCOPED_TRACE(rate);
    decoded d(file, rate);
    EXPECT_GT(d.count, 0);
    if (d.count <= 0)
        return {};
    auto cmp = field_map(compare_with_opusdec(d.bytes(), opusdec_float(path, rate, scratch)));
    if (rate == 48000) {
        EXPECT_LE(cmp["diff"], 1);
        EXPECT_LE(cmp["noise"], 5);
    } else {
        EXPECT_LE(cmp["noise"], 150);
    }
    return cmp;
}

std::vector<long> ticks_done, ticks_total;
void record_tick(long done, long total)
{
    ticks_done.push_back(done);
    ticks_total.push_back(total);
}

} // namespace

// The pages of our notes, rebuilt independently from their packets, match
// byte for byte; the edge cases of the page plan come out as prescribed.
TEST(Voice, PageLayoutByteForByte)
{
    struct {
        int64_t count;
        int rate;
        int pages;   // identification, comments, audio pages
        int packets;
    } cases[] = {
        // A last frame padded by less than the look-ahead (104 samples at
        // 16 kHz) is followed by one of silence, so that the packets hold
        // the pre-skip and every sample.
        {1, 16000, 3, 1},             // one packet on the end page
        {50 * 320 - 104, 16000, 3, 50}, // exactly one full audio page
        {50 * 320, 16000, 4, 51},     // 50 and an end page of 1
        {51 * 320 - 105, 16000, 4, 51},
        {51 * 160 - 7, 8000, 4, 52},  // last frame partly padded
        {2 * 48000 + 5, 48000, 5, 101},
        {12000 / 50 * 3, 12000, 3, 4},
        {24000, 24000, 4, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " samples at " + std::to_string(c.rate));
        auto pcm = speechlike(c.rate, c.count);
        if (c.count == 1)
            pcm[0] = -1234;
        note n(pcm, c.rate);
        ASSERT_GT(n.len, 0);
        auto got = field_map(check_layout(n.bytes(), c.count, c.rate));
        EXPECT_EQ(got["preskip"], 312);
        EXPECT_EQ(got["pages"], c.pages);
        EXPECT_EQ(got["packets"], c.packets);
        EXPECT_LE(got["maxlen"], 400);
        EXPECT_EQ(got["same"], 1);
        EXPECT_EQ(got["head"], 1);
        EXPECT_EQ(got["tags"], 1);
        if (c.count == 1) {
            EXPECT_EQ(n.wave[0], 100);
            for (int i = 1; i < 64; i++)
                EXPECT_EQ(n.wave[i], 0) << i;
        }
    }
}

// Our notes pass opusinfo without a warning, and opusdec plays exactly the
// recorded length at every input rate (the end granule trims the padding).
TEST(Voice, OurNotesPassOpusinfoAndOpusdec)
{
    testkit::temp_tree tmp;
    for (int rate : {8000, 12000, 16000, 24000, 48000}) {
        // Lengths whose last frame is padded by much, by nothing, and by
        // one sample less than the look-ahead (312 samples at 48 kHz).
        for (int64_t count : {int64_t(rate) * 13 / 10 + 17, int64_t(rate) / 50 * 51,
                              int64_t(rate) / 50 * 51 - 312 * rate / 48000 + 1}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(count) + " samples");
            note n(speechlike(rate, count), rate);
            ASSERT_GT(n.len, 0);
            std::string path = tmp.path() + "/note.opus";
            testkit::write_file(path, n.bytes());
            int status = -1;
            std::string info = opusinfo(path, &status);
            EXPECT_EQ(status, 0) << info;
            EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
            EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
            EXPECT_NE(info.find("Original sample rate: " + std::to_string(rate) + " Hz"), std::string::npos) << info;
            // The granule positions start the audio at 0 and end it after the
            // recorded samples: opusdec plays exactly that many, and ffprobe
            // sees the stream start at 0 and last the pre-skip plus the
            // recorded time.
            int64_t played = int64_t(opusdec_float(path, rate, tmp.path() + "/out.raw").size()) / 4;
            EXPECT_EQ(played, count);
            auto probe = field_map(testkit::run(
                "ffprobe -v error -select_streams a:0 -show_entries stream=start_pts,duration_ts "
                "-of default=noprint_wrappers=1 '" + path + "'"));
            EXPECT_EQ(probe["start_pts"], 0);
            EXPECT_EQ(probe["duration_ts"], 312 + count * 48000 / rate);
            // And our own decoder hears what opusdec hears.
            if (rate <= 16000 || rate == 48000) {
                auto cmp = expect_like_opusdec(n.bytes(), path, rate, tmp.path() + "/out.raw");
                EXPECT_GE(cmp["ours"], cmp["theirs"]);
                EXPECT_LE(cmp["ours"], cmp["theirs"] + rate / 50 + 312 * rate / 48000);
            }
        }
    }
}

// Files made by opusenc: several packets a page, a comment header spanning
// pages with more than 255 lacing values, and the same audio laid into tiny
// pages so that every packet spans pages. Our samples match opusdec's.
TEST(Voice, DecodesOpusencFilesLikeOpusdec)
{
    testkit::temp_tree tmp;
    const std::string dir = tmp.path();
    // 48 kHz mono source, 2.3 seconds.
    auto src = speechlike(48000, 48000 * 23 / 10);
    std::string pcm(reinterpret_cast<const char*>(src.data()), src.size() * 2);
    testkit::write_file(dir + "/src.raw", pcm);
    // A picture of 100 kB of noise makes the comment header about 130 kB.
    testkit::python("import random\nrandom.seed(7)\nsys_out=open('" + dir +
                    "/pic.png','wb')\nfrom PIL import Image\nim=Image.frombytes('RGB',(190,180),bytes(random.getrandbits(8) "
                    "for _ in range(190*180*3)))\nim.save(sys_out,'PNG')\n");
    int status = -1;
    std::string raw_in = "--raw --raw-rate 48000 --raw-chan 1 '" + dir + "/src.raw' ";
    testkit::run("opusenc --quiet --hard-cbr --bitrate 160 " + raw_in + "'" + dir + "/plain.opus' 2>&1", &status);
    ASSERT_EQ(status, 0);
    testkit::run("opusenc --quiet --bitrate 32 --picture '" + dir + "/pic.png' " + raw_in + "'" + dir +
                     "/picture.opus' 2>&1",
                 &status);
    ASSERT_EQ(status, 0);
    // Re-page plain.opus into pages of at most 7 lacing values: its packets
    // of about 400 bytes take two each, so many of them span pages.
    auto spanning = field_map(testkit::python(py_crc + R"(
import struct
data = open(')" + dir + R"(/plain.opus', 'rb').read()
pos, packets, grans, cur = 0, [], [], b''
while pos < len(data):
    n = data[pos + 26]
    lace = data[pos + 27:pos + 27 + n]
    gran = struct.unpack('<q', data[pos + 6:pos + 14])[0]
    serial = struct.unpack('<I', data[pos + 14:pos + 18])[0]
    off = pos + 27 + n
    done = []
    for l in lace:
        cur += data[off:off + l]
        off += l
        if l < 255:
            packets.append(cur)
            done.append(len(packets) - 1)
            cur = b''
    # Every packet of opusenc's is 20 ms: the page's packets end 960
    # samples apart, the last one at the page's granule position.
    for m, i in enumerate(done):
        grans.append(gran if m == len(done) - 1 else (grans[-1] if grans else 0) + 960 * (i >= 2))
    pos = off
segs = []
for i, p in enumerate(packets):
    vals = [255] * (len(p) // 255) + [len(p) % 255]
    o = 0
    for j, v in enumerate(vals):
        segs.append((v, p[o:o + v], i, j == len(vals) - 1))
        o += v
# The two headers keep pages of their own; audio goes 7 lacing values a page.
chunks, k = [], 0
for i in (0, 1):
    c = [s for s in segs if s[2] == i]
    chunks.append(c)
    k += len(c)
while k < len(segs):
    chunks.append(segs[k:k + 7])
    k += len(chunks[-1])
out, k = b'', 0
for seq, chunk in enumerate(chunks):
    cont = 1 if k > 0 and not segs[k - 1][3] else 0
    k += len(chunk)
    done = [s for s in chunk if s[3]]
    gran = 0 if seq < 2 else grans[done[-1][2]] if done else -1
    typ = cont | (2 if seq == 0 else 0) | (4 if seq == len(chunks) - 1 else 0)
    page = b'OggS' + bytes([0, typ]) + struct.pack('<qII', gran, serial, seq) + b'\0\0\0\0' + bytes([len(chunk)]) + bytes(s[0] for s in chunk) + b''.join(s[1] for s in chunk)
    out += page[:22] + struct.pack('<I', crc(page)) + page[26:]
open(')" + dir + R"(/tiny.opus', 'wb').write(out)
print('continued=%d' % sum(1 for c in range(1, len(chunks)) if not chunks[c - 1][-1][3]), end='')
)"));
    EXPECT_GT(spanning["continued"], 10);

    for (const char* name : {"plain.opus", "picture.opus", "tiny.opus"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        std::string file = testkit::read_file(path);
        ASSERT_FALSE(file.empty());
        std::string info = opusinfo(path, &status);
        EXPECT_EQ(status, 0) << info;
        if (std::string(name) == "picture.opus") {
            ASSERT_GT(file.size(), 100000u);
        }
        for (int rate : {8000, 12000, 16000, 48000}) {
            auto cmp = expect_like_opusdec(file, path, rate, dir + "/out.raw");
            EXPECT_EQ(cmp["theirs"], 23 * rate / 10);
            EXPECT_GE(cmp["ours"], cmp["theirs"]);
            EXPECT_LE(cmp["ours"], cmp["theirs"] + rate / 10);
        }
    }
}

// The pre-skip is dropped at the output rate, silence stays silent, and an
// empty packet adds nothing.
TEST(Voice, PreskipSilenceAndEmptyPackets)
{
    // Silence at 8 kHz that fills 20 frames with the look-ahead: 3,200
    // samples decoded, 52 of them pre-skip (312 at 48 kHz).
    note silent(std::vector<int16_t>(3200 - 52, 0), 8000);
    ASSERT_GT(silent.len, 0);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(silent.wave[i], 0);
    {
        // The codec's near-silence (a step or two of comfort noise) is
        // raised no more than 8 times.
        decoded d(silent.bytes(), 8000);
        ASSERT_EQ(d.count, 3200 - 52);
        for (int64_t i = 0; i < d.count; i++)
            ASSERT_TRUE(d.pcm[i] % 8 == 0 && d.pcm[i] >= -16 && d.pcm[i] <= 16) << i << " " << int(d.pcm[i]);
    }
    {
        decoded d(silent.bytes(), 16000);
        EXPECT_EQ(d.count, 6400 - 104);
    }

    // The same audio packets with empty packets between them.
    ogg_reader r;
    ogg_reader_init(&r, silent.ogg, silent.len);
    std::vector<std::string> packets;
    const uint8_t* p;
    int64_t n;
    while (ogg_read_packet(&r, &p, &n))
        packets.emplace_back(reinterpret_cast<const char*>(p), size_t(n));
    ogg_reader_free(&r);
    ASSERT_EQ(packets.size(), 22u);
    ogg_writer w;
    std::vector<const uint8_t*> ptrs;
    std::vector<int> lens;
    for (size_t i = 0; i < packets.size(); i++) {
        ptrs.push_back(reinterpret_cast<const uint8_t*>(packets[i].data()));
        lens.push_back(int(packets[i].size()));
        if (i >= 2) {
            ptrs.push_back(nullptr);
            lens.push_back(0);
        }
    }
    ASSERT_EQ(ow_page(&w, ptrs.data(), lens.data(), int(ptrs.size()), 0, 2), 1);
    decoded d(std::string(reinterpret_cast<const char*>(w.buf), size_t(w.len)), 8000);
    EXPECT_EQ(d.count, 3200 - 52);
    ow_free(&w);
}

// A note cut anywhere plays the samples of the pages wholly before the cut;
// a cut inside the headers, a foreign file or nothing at all is refused.
TEST(Voice, CutAndForeignFiles)
{
    testkit::temp_tree tmp;
    std::string log = tmp.path() + "/log.txt";
    zt_logpath = log.c_str();
    note n(speechlike(8000, 8000 * 12 / 10), 8000);
    ASSERT_GT(n.len, 0);
    std::string file = n.bytes();
    // Page ends, and the sample count when decoding stops at each.
    std::vector<size_t> ends;
    for (size_t pos = 0; pos + 27 <= file.size();) {
        size_t segs = uint8_t(file[pos + 26]), body = 0;
        for (size_t i = 0; i < segs; i++)
            body += uint8_t(file[pos + 27 + i]);
        pos += 27 + segs + body;
        ends.push_back(pos);
    }
    ASSERT_EQ(ends.size(), 4u);
    ASSERT_EQ(ends.back(), file.size());
    std::map<size_t, int64_t> at_end;
    for (size_t e : ends) {
        decoded d(file.substr(0, e), 8000);
        at_end[e] = d.count;
    }
    EXPECT_EQ(at_end[ends[1]], -1);       // headers only
    EXPECT_EQ(at_end[ends[2]], 50 * 160 - 52);
    // 60 frames of sound, then one of silence to cover the look-ahead.
    EXPECT_EQ(at_end[ends[3]], 61 * 160 - 52);
    for (size_t len = 0; len < file.size(); len += 5) {
        size_t complete = 0;
        for (size_t e : ends)
            if (e <= len)
                complete = e;
        decoded d(file.substr(0, len), 8000);
        EXPECT_EQ(d.count, complete ? at_end[complete] : -1) << len;
        EXPECT_EQ(d.pcm == nullptr, d.count < 0);
    }

    std::string before = testkit::read_file(log);
    std::string not_opus = file;
    not_opus.replace(28, 8, "OpusXXXX");
    std::string short_head = file.substr(0, 27) + '\x05' + file.substr(28);
    for (const std::string& bad : {not_opus, std::string(), std::string("OggS"), short_head}) {
        decoded d(bad, 8000);
        EXPECT_EQ(d.count, -1);
        EXPECT_EQ(d.pcm, nullptr);
    }
    decoded bad_rate(file, 44100);
    EXPECT_EQ(bad_rate.count, -1);
    zt_logpath = nullptr;
    std::string text = testkit::read_file(log).substr(before.size());
    size_t refused = 0;
    for (size_t at = 0; (at = text.find("glos: to nie Opus", at)) != std::string::npos; at++)
        refused++;
    EXPECT_EQ(refused, 4u) << text;
    EXPECT_NE(text.find("glos: dekoder -1"), std::string::npos) << text;
}

// Decoding stops once ten minutes are collected, keeping the packet that
// crossed the limit.
TEST(Voice, TenMinuteCap)
{
    uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 1, 0x40, 0x1f, 0, 0, 0, 0, 0};
    uint8_t tags[16] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    // Two empty 60 ms SILK frames: 120 ms a packet, 960 samples at 8 kHz.
    uint8_t pkt[2] = {uint8_t(3 << 3 | 3), 2};
    ogg_writer w;
    const uint8_t* hp = head;
    const uint8_t* tp = tags;
    int hl = 19, tl = 16;
    ASSERT_EQ(ow_page(&w, &hp, &hl, 1, 0, 2), 1);
    ASSERT_EQ(ow_page(&w, &tp, &tl, 1, 0, 0), 1);
    std::vector<const uint8_t*> ptrs(100, pkt);
    std::vector<int> lens(100, 2);
    for (int page = 0; page < 60; page++)
        ASSERT_EQ(ow_page(&w, ptrs.data(), lens.data(), 100, 0, 0), 1);
    ticks_done.clear();
    ticks_total.clear();
    voice_tick = record_tick;
    decoded d(std::string(reinterpret_cast<const char*>(w.buf), size_t(w.len)), 8000);
    voice_tick = nullptr;
    // 5,001 packets pass 4,800,000 samples; the pre-skip is 312 / 6 = 52.
    EXPECT_EQ(d.count, 5001 * 960 - 52);
    // Concealment from nothing is digital silence, which stays silent.
    int64_t loud = 0;
    for (int64_t i = 0; i < d.count; i++)
        loud += d.pcm[i] != 0;
    EXPECT_EQ(loud, 0);
    ASSERT_EQ(ticks_done.size(), 5001u / 16);
    for (size_t i = 1; i < ticks_done.size(); i++)
        EXPECT_GE(ticks_done[i], ticks_done[i - 1]);
    EXPECT_EQ(ticks_total.back(), long(w.len));
    ow_free(&w);
}

// Bad arguments are refused, the progress hook counts samples while
// encoding, and complexity is clamped rather than refused.
TEST(Voice, EncodeArgumentsAndProgress)
{
    auto pcm = speechlike(16000, 16000);
    uint8_t* ogg = reinterpret_cast<uint8_t*>(1);
    uint8_t wave[64];
    EXPECT_EQ(voice_encode(pcm.data(), 0, 16000, 5, &ogg, wave), -1);
    EXPECT_EQ(ogg, nullptr);
    for (int rate : {44100, 0, -8000, 96000}) {
        ogg = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(voice_encode(pcm.data(), 100, rate, 5, &ogg, wave), -1) << rate;
        EXPECT_EQ(ogg, nullptr);
    }

    ticks_done.clear();
    ticks_total.clear();
    voice_tick = record_tick;
    note n(pcm, 16000, 99);
    voice_tick = nullptr;
    ASSERT_GT(n.len, 0);
    // 50 frames: after frames 16, 32 and 48.
    EXPECT_EQ(ticks_done, (std::vector<long>{16 * 320, 32 * 320, 48 * 320}));
    EXPECT_EQ(ticks_total, (std::vector<long>(3, 16000)));
    note low(pcm, 16000, -3);
    EXPECT_GT(low.len, 0);

    // The waveform: 64 slots of the mean loudness, the loudest at 100.
    std::vector<int16_t> ramp(640);
    for (int i = 0; i < 640; i++)
        ramp[size_t(i)] = int16_t((i / 10) * 100 * (i % 2 ? -1 : 1));
    note r(ramp, 8000);
    ASSERT_GT(r.len, 0);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(r.wave[i], i * 100 / 63) << i;
}

// A page takes at most 255 lacing values: 127 whole 255-byte runs and a
// remainder each for two packets is one too many.
TEST(Voice, PageLacingLimit)
{
    std::string big(255 * 127, 'a');
    const uint8_t* p[2] = {reinterpret_cast<const uint8_t*>(big.data()), reinterpret_cast<const uint8_t*>(big.data())};
    int fits[2] = {255 * 127, 255 * 126 + 10};
    int over[2] = {255 * 127, 255 * 127};
    ogg_writer w;
    EXPECT_EQ(ow_page(&w, p, over, 2, 0, 0), 0);
    EXPECT_EQ(w.len, 0);
    ASSERT_EQ(ow_page(&w, p, fits, 2, 7, 4), 1);
    EXPECT_EQ(w.len, 27 + 255 + fits[0] + fits[1]);
    EXPECT_EQ(w.buf[26], 255);
    EXPECT_EQ(w.buf[27 + 127], 0);   // the first packet's closing zero
    EXPECT_EQ(w.buf[27 + 254], 10);
    // The reader gives both packets back whole.
    ogg_reader r;
    ogg_reader_init(&r, w.buf, w.len);
    const uint8_t* q;
    int64_t n;
    ASSERT_EQ(ogg_read_packet(&r, &q, &n), 1);
    EXPECT_EQ(n, fits[0]);
    ASSERT_EQ(ogg_read_packet(&r, &q, &n), 1);
    EXPECT_EQ(n, fits[1]);
    EXPECT_EQ(ogg_read_packet(&r, &q, &n), 0);
    ogg_reader_free(&r);
    ow_free(&w);
}
