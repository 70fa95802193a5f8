#include "media/video/mp4.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string dir = ZT_TEST_DATA "/mp4/";

// A parse of its own exact-size copy of the data (the record points into it,
// and the sanitizer sees any read past its end).
struct parsed {
    std::vector<uint8_t> data;
    mp4_file f{};
    int result = 0;
    explicit parsed(const std::string& d) : data(d.begin(), d.end())
    {
        result = mp4_parse(data.data(), int64_t(data.size()), &f);
    }
    ~parsed() { mp4_free(&f); }
};

// One packet as ffprobe reports it.
struct probe_packet {
    int64_t pts, dts, size, pos;
    bool key;
};

// ffprobe's packets per kind ("video", "audio") in sample order, edit lists
// ignored so that the times are the sample tables' own.
std::map<std::string, std::vector<probe_packet>> ffprobe_packets(const std::string& path)
{
    std::map<std::string, std::vector<probe_packet>> out;
    int status = 0;
    std::string text = testkit::run("ffprobe -v error -ignore_editlist 1 -show_entries "
                                    "packet=codec_type,pts,dts,size,pos,flags -of csv=p=0 '" + path + "'",
                                    &status);
    EXPECT_EQ(status, 0);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string item;
        while (std::getline(ls, item, ','))
            f.push_back(item);
        if (f.size() < 6)
            continue;
        out[f[0]].push_back({std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]), std::stoll(f[4]), f[5][0] == 'K'});
    }
    return out;
}

// ffprobe's stream facts per kind: codec tag, sizes, rates, time base and the
// MD5 of the codec configuration.
std::map<std::string, std::map<std::string, std::string>> ffprobe_streams(const std::string& path)
{
    std::map<std::string, std::map<std::string, std::string>> out;
    std::string text = testkit::run("ffprobe -v error -show_streams -show_data_hash MD5 -of compact '" + path + "'");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> kv;
        std::istringstream ls(line);
        std::string item;
        while (std::getline(ls, item, '|')) {
            auto eq = item.find('=');
            if (eq != std::string::npos)
                kv[item.substr(0, eq)] = item.substr(eq + 1);
        }
        out[kv["codec_type"]] = kv;
    }
    return out;
}

std::string md5(const uint8_t* p, int64_t n)
{
    return testkit::python("import sys,hashlib;print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(),end='')",
                           std::string(reinterpret_cast<const char*>(p), size_t(n)));
}

void compare_track(const mp4_track& tr, const std::vector<probe_packet>& want, const std::string& what)
{
    ASSERT_EQ(tr.present, 1) << what;
    ASSERT_EQ(tr.count, int64_t(want.size())) << what;
    // ffprobe moves decode times back by the largest negative composition
    // offset; composition times stay as they are.
    int64_t shift = want[0].dts - tr.samples[0].dts;
    EXPECT_LE(shift, 0) << what;
    for (size_t i = 0; i < want.size(); i++) {
        const mp4_sample& s = tr.samples[i];
        SCOPED_TRACE(what + " sample " + std::to_string(i));
        EXPECT_EQ(s.offset, want[i].pos);
        EXPECT_EQ(s.size, want[i].size);
        EXPECT_EQ(s.cts, want[i].pts);
        EXPECT_EQ(s.dts + shift, want[i].dts);
        EXPECT_EQ(s.sync, want[i].key ? 1 : 0);
    }
}

} // namespace

// Every sample's offset, size, times and sync flag, and each track's format
// facts, agree with ffprobe for the muxer's usual layouts, QuickTime's among
// them.
TEST(Mp4, SampleTablesMatchFfprobe)
{
    struct {
        const char* file;
        bool video, sound;
        int64_t shift;    // expected decode-time shift of the video track
        int32_t channels; // what the sound entry itself says
    } cases[] = {
        {"av.mp4", true, true, 0, 2},
        {"faststart.mp4", true, true, 0, 2},
        {"negcts.mp4", true, true, -512, 2},
        {"video.mp4", true, false, 0, 0},
        {"audio.mp4", false, true, 0, 2},
        {"av.mov", true, true, 0, 1},       // version-1 sound description
        {"audio96k.mov", false, true, 0, 1}, // version 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir + c.file;
        std::string data = testkit::read_file(path);
        ASSERT_FALSE(data.empty());
        parsed p(data);
        ASSERT_EQ(p.result, 1);
        auto packets = ffprobe_packets(path);
        auto streams = ffprobe_streams(path);
        EXPECT_EQ(p.f.video.present, c.video ? 1 : 0);
        EXPECT_EQ(p.f.sound.present, c.sound ? 1 : 0);
        if (c.video) {
            compare_track(p.f.video, packets["video"], "video");
            EXPECT_EQ(packets["video"][0].dts - p.f.video.samples[0].dts, c.shift);
            auto& st = streams["video"];
            EXPECT_STREQ(p.f.video.fourcc, st["codec_tag_string"].c_str());
            EXPECT_EQ(std::to_string(p.f.video.width), st["width"]);
            EXPECT_EQ(std::to_string(p.f.video.height), st["height"]);
            EXPECT_EQ("1/" + std::to_string(p.f.video.timescale), st["time_base"]);
            ASSERT_NE(p.f.video.config, nullptr);
            EXPECT_EQ("MD5:" + md5(p.f.video.config, p.f.video.config_len), st["extradata_hash"]);
        }
        if (c.sound) {
            compare_track(p.f.sound, packets["audio"], "audio");
            auto& st = streams["audio"];
            EXPECT_STREQ(p.f.sound.fourcc, st["codec_tag_string"].c_str());
            // The MP4 muxer writes 2 into the sample entry whatever the
            // stream holds; ffprobe takes the count from the
            // AudioSpecificConfig.
            EXPECT_EQ(st["channels"], "1");
            EXPECT_EQ(p.f.sound.channels, c.channels);
            EXPECT_EQ(std::to_string(p.f.sound.rate), st["sample_rate"]);
            EXPECT_EQ("1/" + std::to_string(p.f.sound.timescale), st["time_base"]);
            ASSERT_NE(p.f.sound.config, nullptr);
            EXPECT_EQ("MD5:" + md5(p.f.sound.config, p.f.sound.config_len), st["extradata_hash"]);
        }
    }
}

TEST(Mp4, FragmentedFileIsRefused)
{
    std::string data = testkit::read_file(dir + "frag.mp4");
    ASSERT_FALSE(data.empty());
    parsed p(data);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.f.video.present, 0);
    EXPECT_EQ(p.f.sound.present, 0);
}

// A partial download, cut at every possible length: with the moov first, the
// samples wholly inside the data survive; with the moov last, nothing does.
// No cut may read outside the buffer.
TEST(Mp4, EveryTruncationKeepsWhatIsComplete)
{
    for (const char* name : {"faststart.mp4", "av.mp4"}) {
        SCOPED_TRACE(name);
        std::string whole = testkit::read_file(dir + name);
        parsed full(whole);
        ASSERT_EQ(full.result, 1);
        for (size_t len = 0; len < whole.size(); len++) {
            // A copy of exactly len bytes, so that the sanitizer sees any
            // read past the cut.
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(len));
            mp4_file f{};
            int r = mp4_parse(cut.data(), int64_t(len), &f);
            auto complete = [&](const mp4_track& t) {
                int64_t n = 0;
                while (n < t.count && t.samples[n].offset + t.samples[n].size <= int64_t(len))
                    n++;
                return n;
            };
            int64_t want_v = complete(full.f.video), want_s = complete(full.f.sound);
            bool moov_whole = std::string(name) == "faststart.mp4" && len >= 32 + 2121;
            if (!moov_whole) {
                EXPECT_EQ(r, 0) << len;
            } else {
                EXPECT_EQ(f.video.count, want_v) << len;
                EXPECT_EQ(f.sound.count, want_s) << len;
                EXPECT_EQ(f.video.present, want_v > 0 ? 1 : 0) << len;
                EXPECT_EQ(r, want_v > 0 || want_s > 0 ? 1 : 0) << len;
                for (int64_t i = 0; i < f.video.count; i++)
                    EXPECT_EQ(f.video.samples[i].offset, full.f.video.samples[i].offset);
            }
            mp4_free(&f);
        }
    }
}

// ---- Files built box by box ----

namespace {

std::string be(uint64_t v, int n)
{
    std::string s;
    for (int i = n - 1; i >= 0; i--)
        s += char((v >> (8 * i)) & 0xff);
    return s;
}
std::string u32(uint64_t v) { return be(v, 4); }
std::string u16(uint64_t v) { return be(v, 2); }

std::string mkbox(const std::string& type, const std::string& payload) { return u32(8 + payload.size()) + type + payload; }
std::string full(int version) { return std::string(1, char(version)) + std::string(3, '\0'); }

// A table box: version and flags, the entry count, then the entries.
std::string table(const std::vector<std::vector<uint64_t>>& rows, int width = 4, int version = 0)
{
    std::string s = full(version) + u32(rows.size());
    for (const auto& r : rows)
        for (uint64_t v : r)
            s += be(v, width);
    return s;
}

std::string video_entry(const std::string& extra = mkbox("avcC", std::string("\x01\x64\x00\x1e", 4)))
{
    std::string e(78, '\0');           // reserved, index, predefined fields
    e.replace(24, 2, u16(320));        // entry offset 32 is payload offset 24
    e.replace(26, 2, u16(240));
    return mkbox("avc1", e + extra);
}

std::string sound_entry(const std::string& extra)
{
    std::string e(28, '\0');
    e.replace(16, 2, u16(2));          // channels at entry offset 24
    e.replace(24, 2, u16(44100));      // rate at entry offset 32
    return mkbox("mp4a", e + extra);
}

// The data of the test files: 1000 bytes from offset 24 (after ftyp and the
// mdat header).
constexpr int64_t data_at = 24;

struct track_spec {
    std::string handler = "vide";
    std::string entry = video_entry();
    std::string mdhd = full(0) + u32(0) + u32(0) + u32(90000) + u32(3000) + u32(0);
    std::string stsz = full(0) + u32(0) + u32(3) + u32(10) + u32(20) + u32(30);
    std::string stco = table({{uint64_t(data_at)}});
    std::string co64;
    std::string stsc = table({{1, 3, 1}});
    std::string stts = table({{3, 1000}});
    std::string ctts;
    std::string stss = table({{1}});
};

std::string trak(const track_spec& t)
{
    std::string stbl = mkbox("stsd", full(0) + u32(1) + t.entry);
    auto opt = [&](const char* type, const std::string& p) { return p.empty() ? std::string() : mkbox(type, p); };
    stbl += opt("stts", t.stts) + opt("ctts", t.ctts) + opt("stss", t.stss) + opt("stsc", t.stsc) +
            opt("stsz", t.stsz) + opt("stco", t.stco) + opt("co64", t.co64);
    std::string hdlr = full(0) + u32(0) + t.handler + std::string(12, '\0') + "h";
    std::string mdia = mkbox("mdhd", t.mdhd) + mkbox("hdlr", hdlr) + mkbox("minf", mkbox("stbl", stbl));
    return mkbox("trak", mkbox("tkhd", std::string(84, '\0')) + mkbox("mdia", mdia));
}

std::string file_of(const std::vector<track_spec>& tracks, const std::string& tail = "")
{
    std::string moov;
    for (const auto& t : tracks)
        moov += trak(t);
    std::string f = mkbox("ftyp", "isom" + u32(0) + "isom") + mkbox("mdat", std::string(1000, 'x'));
    return f + mkbox("moov", moov) + tail;
}

// "offset/size/dts/cts/sync" per sample, or "absent".
std::string describe(const mp4_track& t)
{
    if (!t.present)
        return t.count == 0 && !t.samples ? "absent" : "absent but filled";
    std::string s;
    for (int64_t i = 0; i < t.count; i++) {
        const mp4_sample& m = t.samples[i];
        if (i)
            s += " ";
        s += std::to_string(m.offset - data_at) + "/" + std::to_string(m.size) + "/" + std::to_string(m.dts) +
             "/" + std::to_string(m.cts) + "/" + std::to_string(m.sync);
    }
    return s;
}

} // namespace

TEST(Mp4, WellFormedBuiltFileReadsBack)
{
    parsed p(file_of({track_spec{}}));
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(describe(p.f.video), "0/10/0/0/1 10/20/1000/1000/0 30/30/2000/2000/0");
    EXPECT_EQ(p.f.video.timescale, 90000);
    EXPECT_EQ(p.f.video.duration, 3000);
    EXPECT_EQ(p.f.video.width, 320);
    EXPECT_EQ(p.f.video.height, 240);
    EXPECT_STREQ(p.f.video.fourcc, "avc1");
    ASSERT_EQ(p.f.video.config_len, 4);
    EXPECT_EQ(testkit::to_hex(p.f.video.config, 4), "0164001e");
    EXPECT_EQ(p.f.sound.present, 0);
}

// Sample tables of every shape, well-formed and malformed: each row changes
// the default three-sample track and gives the samples that must come out.
TEST(Mp4, SampleTableCases)
{
    struct row {
        const char* what;
        std::function<void(track_spec&)> change;
        const char* want;
    };
    const row rows[] = {
        {"uniform size", [](track_spec& t) { t.stsz = full(0) + u32(7) + u32(3); },
         "0/7/0/0/1 7/7/1000/1000/0 14/7/2000/2000/0"},
        {"one sample a chunk over three chunks",
         [](track_spec& t) {
             t.stco = table({{uint64_t(data_at)}, {uint64_t(data_at + 100)}, {uint64_t(data_at + 200)}});
             t.stsc = table({{1, 1, 1}});
         },
         "0/10/0/0/1 100/20/1000/1000/0 200/30/2000/2000/0"},
        {"two stsc runs",
         [](track_spec& t) {
             t.stco = table({{uint64_t(data_at)}, {uint64_t(data_at + 500)}});
             t.stsc = table({{1, 2, 1}, {2, 1, 1}});
         },
         "0/10/0/0/1 10/20/1000/1000/0 500/30/2000/2000/0"},
        {"64-bit chunk offsets",
         [](track_spec& t) {
             t.stco.clear();
             t.co64 = table({{uint64_t(data_at + 5)}}, 8);
         },
         "5/10/0/0/1 15/20/1000/1000/0 35/30/2000/2000/0"},
        {"64-bit offset past any data",
         [](track_spec& t) {
             t.stco.clear();
             t.co64 = table({{uint64_t(data_at)}, {0xFFFFFFFFFFFFFFF0ull}}, 8);
             t.stsc = table({{1, 2, 1}, {2, 1, 1}});
         },
         "0/10/0/0/1 10/20/1000/1000/0"},
        {"stco short although co64 is long",
         [](track_spec& t) {
             t.stco = full(0) + u32(2) + u32(data_at);
             t.co64 = table({{1}, {2}, {3}, {4}}, 8);
         },
         "absent"},
        {"co64 alone, count times 8 past its payload",
         [](track_spec& t) {
             t.stco.clear();
             t.co64 = full(0) + u32(0x20000000) + be(data_at, 8);
         },
         "absent"},
        {"stco count times 4 wraps 32 bits",
         [](track_spec& t) { t.stco = full(0) + u32(0x40000000) + u32(data_at); }, "absent"},
        {"stco without its count", [](track_spec& t) { t.stco = full(0); }, "absent"},
        {"no chunks", [](track_spec& t) { t.stco = table({}); }, "absent"},
        {"stsc count times 12 wraps 32 bits",
         [](track_spec& t) { t.stsc = full(0) + u32(0x15555556) + u32(1) + u32(3) + u32(1); }, "absent"},
        {"stsc first chunk 0", [](track_spec& t) { t.stsc = table({{0, 3, 1}}); }, "absent"},
        {"stsc without entries", [](track_spec& t) { t.stsc = table({}); }, "absent"},
        {"stsc runs out of chunks",
         [](track_spec& t) { t.stsc = table({{1, 2, 1}}); },
         "0/10/0/0/1 10/20/1000/1000/0"},
        {"stsc entry beyond the chunk count", [](track_spec& t) { t.stsc = table({{5, 3, 1}}); }, "absent"},
        {"stsc zero samples a chunk then a real run",
         [](track_spec& t) {
             t.stco = table({{uint64_t(data_at)}, {uint64_t(data_at + 300)}});
             t.stsc = table({{1, 0, 1}, {2, 3, 1}});
         },
         "300/10/0/0/1 310/20/1000/1000/0 330/30/2000/2000/0"},
        {"sample count 0", [](track_spec& t) { t.stsz = full(0) + u32(5) + u32(0); }, "absent"},
        {"sample count above 2,000,000",
         [](track_spec& t) { t.stsz = full(0) + u32(1) + u32(2000001); }, "absent"},
        {"sample sizes past the stsz payload",
         [](track_spec& t) { t.stsz = full(0) + u32(0) + u32(3) + u32(10) + u32(20); }, "absent"},
        {"short stsz", [](track_spec& t) { t.stsz = full(0) + u32(0); }, "absent"},
        {"no stts", [](track_spec& t) { t.stts.clear(); }, "absent"},
        {"no stsc", [](track_spec& t) { t.stsc.clear(); }, "absent"},
        {"no chunk offsets", [](track_spec& t) { t.stco.clear(); }, "absent"},
        {"stts entry count beyond its payload",
         [](track_spec& t) { t.stts = full(0) + u32(1000) + u32(2) + u32(40); },
         "0/10/0/0/1 10/20/40/40/0 30/30/80/80/0"},
        {"stts with two runs",
         [](track_spec& t) { t.stts = table({{1, 5}, {2, 7}}); },
         "0/10/0/0/1 10/20/5/5/0 30/30/12/12/0"},
        {"version-0 ctts is unsigned",
         [](track_spec& t) { t.ctts = table({{1, 0xFFFFFFFF}, {2, 2000}}); },
         "0/10/0/4294967295/1 10/20/1000/3000/0 30/30/2000/4000/0"},
        {"version-1 ctts is signed",
         [](track_spec& t) { t.ctts = table({{1, 1000}, {1, 0xFFFFFC18}, {1, 0}}, 4, 1); },
         "0/10/0/1000/1 10/20/1000/0/0 30/30/2000/2000/0"},
        {"ctts entry count beyond its payload",
         [](track_spec& t) { t.ctts = full(0) + u32(50) + u32(1) + u32(9); },
         "0/10/0/9/1 10/20/1000/1000/0 30/30/2000/2000/0"},
        {"no stss: every sample syncs", [](track_spec& t) { t.stss.clear(); },
         "0/10/0/0/1 10/20/1000/1000/1 30/30/2000/2000/1"},
        {"stss numbers outside the samples",
         [](track_spec& t) { t.stss = table({{0}, {3}, {4}, {0xFFFFFFFF}}); },
         "0/10/0/0/0 10/20/1000/1000/0 30/30/2000/2000/1"},
        {"stss entry count beyond its payload",
         [](track_spec& t) { t.stss = full(0) + u32(99) + u32(2); },
         "0/10/0/0/0 10/20/1000/1000/1 30/30/2000/2000/0"},
        {"samples past the end of the data are cut",
         [](track_spec& t) { t.stsz = full(0) + u32(0) + u32(3) + u32(10) + u32(20) + u32(100000); },
         "0/10/0/0/1 10/20/1000/1000/0"},
        {"first sample past the end", [](track_spec& t) { t.stsz = full(0) + u32(0) + u32(3) + u32(100000) + u32(1) + u32(1); },
         "absent"},
        {"handler neither video nor sound", [](track_spec& t) { t.handler = "text"; }, "absent"},
        {"sample entry too small for video",
         [](track_spec& t) { t.entry = mkbox("avc1", std::string(70, '\0')); }, "absent"},
        {"sample entry larger than stsd",
         [](track_spec& t) { t.entry = u32(4000) + "avc1" + std::string(90, '\0'); }, "absent"},
        {"sample entry size below 8", [](track_spec& t) { t.entry = u32(4) + "avc1" + std::string(90, '\0'); },
         "absent"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        track_spec t;
        r.change(t);
        std::string data = file_of({t});
        // An exact-size heap copy, so that any read past the end is caught.
        std::vector<uint8_t> buf(data.begin(), data.end());
        mp4_file f{};
        int res = mp4_parse(buf.data(), int64_t(buf.size()), &f);
        EXPECT_EQ(describe(f.video), r.want);
        EXPECT_EQ(res, f.video.present);
        mp4_free(&f);
    }
}

// Box-level structure: sizes of 0, 64-bit sizes, several moov boxes, and
// which track of a kind wins.
TEST(Mp4, BoxesAndTracks)
{
    track_spec snd;
    snd.handler = "soun";
    // ES descriptor (tag 3) with a URL flag, decoder config (4), then the
    // decoder specific info (5) holding two bytes.
    std::string dsi = "\x05\x02\x12\x10";
    std::string dcd = std::string("\x04") + char(13 + dsi.size()) + std::string(13, '\x40') + dsi;
    std::string es = std::string("\x03") + char(3 + 4 + dcd.size()) + u16(1) + "\x40" + "\x03" + "url" + dcd;
    snd.entry = sound_entry(mkbox("esds", full(0) + es));

    {   // mdat of size 0 at the end runs to the end of the data.
        std::string f = file_of({track_spec{}, snd}) + u32(0) + "mdat" + "trailing";
        parsed p(f);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.f.video.present, 1);
        ASSERT_EQ(p.f.sound.present, 1);
        EXPECT_EQ(p.f.sound.channels, 2);
        EXPECT_EQ(p.f.sound.rate, 44100);
        EXPECT_STREQ(p.f.sound.fourcc, "mp4a");
        ASSERT_EQ(p.f.sound.config_len, 2);
        EXPECT_EQ(testkit::to_hex(p.f.sound.config, 2), "1210");
    }
    {   // A 64-bit size with a high word stops the walk: the moov behind it
        // is never seen.
        std::string big = u32(1) + "free" + u32(1) + u32(16) + std::string(8, '\0');
        std::string f = mkbox("ftyp", "isom") + big + file_of({track_spec{}});
        parsed p(f);
        EXPECT_EQ(p.result, 0);
        // ... while a 64-bit size with a zero high word is read.
        std::string ok = u32(1) + "free" + u32(0) + u32(24) + std::string(8, '\0');
        std::string g = file_of({track_spec{}}, ok + mkbox("moov", trak(snd)));
        parsed q(g);
        EXPECT_EQ(q.f.sound.present, 1);
    }
    {   // A second moov adds the kind the first lacked; a second video track
        // is ignored, even a longer one.
        track_spec longer;
        longer.stsz = full(0) + u32(1) + u32(9);
        longer.stsc = table({{1, 9, 1}});
        longer.stts = table({{9, 1}});
        std::string f = file_of({track_spec{}, longer}, mkbox("moov", trak(longer) + trak(snd)));
        parsed p(f);
        EXPECT_EQ(p.f.video.count, 3);
        EXPECT_EQ(p.f.sound.present, 1);
    }
    {   // A broken first video track leaves the slot to the next one.
        track_spec broken;
        broken.stsc = table({{0, 1, 1}});
        parsed p(file_of({broken, track_spec{}}));
        EXPECT_EQ(p.f.video.count, 3);
    }
    {   // Sound without esds, and esds without tag 5: no configuration.
        track_spec bare = snd;
        bare.entry = sound_entry("");
        track_spec no5 = snd;
        no5.entry = sound_entry(mkbox("esds", full(0) + "\x03\x05" + u16(1) + "\x00" + "\x06\x00"));
        for (const auto& t : {bare, no5}) {
            parsed p(file_of({t}));
            EXPECT_EQ(p.f.sound.present, 1);
            EXPECT_EQ(p.f.sound.config, nullptr);
            EXPECT_EQ(p.f.sound.config_len, 0);
        }
    }
    {   // A version-1 media header keeps the low half of its duration; a
        // timescale of 0 becomes 1.
        track_spec v1;
        v1.mdhd = full(1) + be(0, 8) + be(0, 8) + u32(0) + be(0x100000005ull, 8) + u32(0);
        parsed p(file_of({v1}));
        EXPECT_EQ(p.f.video.timescale, 1);
        EXPECT_EQ(p.f.video.duration, 5);
        track_spec v1b;
        v1b.mdhd = full(1) + be(0, 8) + be(0, 8) + u32(600) + be(0x2000000007ull, 8) + u32(0);
        parsed q(file_of({v1b}));
        EXPECT_EQ(q.f.video.timescale, 600);
        EXPECT_EQ(q.f.video.duration, 7);
    }
}

// Malformed descriptors and boxes nested without end end their parse
// cleanly.
TEST(Mp4, MalformedDescriptorsAndNesting)
{
    const std::string esds_payloads[] = {
        "\x03\x80\x80\x80\x80\x7f",              // five size bytes
        "\x03\x7f",                              // size past the payload
        "\x03\x02\x00\x01",                      // ES descriptor below 3 bytes
        std::string("\x03\x05\x00\x01\xe0\x00\x00", 7), // flags ask for fields past the end
        std::string("\x03\x04\x00\x01\x40\x09", 6),      // URL length past the end
        "\x04\x05\x01\x02\x03\x04\x05",          // decoder config shorter than 13
        "\x05\x05\x01",                          // tag 5 longer than what is left
        "\x06",                                  // one byte only
    };
    for (const auto& e : esds_payloads) {
        track_spec s;
        s.handler = "soun";
        s.entry = sound_entry(mkbox("esds", full(0) + e));
        std::string data = file_of({s});
        std::vector<uint8_t> buf(data.begin(), data.end());
        mp4_file f{};
        mp4_parse(buf.data(), int64_t(buf.size()), &f);
        EXPECT_EQ(f.sound.present, 1);
        EXPECT_EQ(f.sound.config, nullptr);
        mp4_free(&f);
    }
    // 100,000 minf boxes nested in a track's mdia.
    const int depth = 100000;
    std::string headers;
    for (int i = 0; i < depth; i++)
        headers += u32(uint64_t(8 * (depth - i))) + "minf";
    std::string moov = mkbox("moov", mkbox("trak", mkbox("mdia", headers)));
    std::vector<uint8_t> buf(moov.begin(), moov.end());
    mp4_file f{};
    EXPECT_EQ(mp4_parse(buf.data(), int64_t(buf.size()), &f), 0);
    mp4_free(&f);
}
