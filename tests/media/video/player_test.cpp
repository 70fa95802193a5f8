// The video player driven through the engine's commands with a controlled
// clock: frame timing against the sound's clock, seeking, pausing, picture
// sizes and colours (against ffmpeg's decoding) and its failures.
#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "foundation/mem.h"
#include "media/video/player.h"
#include "platform/clock.h"
#include "testkit.h"
#include "tests/media/video/rgb_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string dir = ZT_TEST_DATA "/video/";

int64_t fake_ms = 0;
int64_t fake_clock() { return fake_ms; }

std::string clip;   // the file the source hands out

int64_t from_clip(const char*, const char*, uint8_t** out)
{
    if (clip.empty()) {
        *out = nullptr;
        return -1;
    }
    *out = static_cast<uint8_t*>(mem_alloc(clip.size()));
    std::memcpy(*out, clip.data(), clip.size());
    return int64_t(clip.size());
}

struct rec_line {
    std::vector<std::string> f;
    std::string payload;
    int64_t at;   // controlled clock when delivered
};
std::vector<rec_line> got;

void record(proto_line* l, const unsigned char* p, long n)
{
    rec_line r;
    for (int i = 0; i < l->count; i++)
        r.f.emplace_back(l->field[i]);
    if (p && n > 0)
        r.payload.assign(reinterpret_cast<const char*>(p), size_t(n));
    r.at = fake_ms;
    got.push_back(std::move(r));
}

void cmd(std::initializer_list<const char*> args)
{
    std::vector<const char*> v(args);
    eng_cmd(int(v.size()), v.data());
}

struct Player : ::testing::Test {
    void SetUp() override
    {
        mem_init();
        zt_set_charset("utf8");
        fake_ms = 1000000;
        clock_set_ms(fake_clock);
        vid_set_source(from_clip);
        link_on = 1;
        ui_ready = 1;
        got.clear();
    }
    void TearDown() override
    {
        cmd({"VSTOP"});
        poll();
        vid_set_source(nullptr);
        clock_set_ms(nullptr);
        link_on = 0;
        ui_ready = 0;
    }
    static void poll() { link_poll(record); }
    static void load(const char* name) { clip = testkit::read_file(dir + name); }
    // Steps the player every `tick` ms until it ends or `limit` ms pass.
    static void run(int tick, int64_t limit)
    {
        int64_t end = fake_ms + limit;
        while (vid_active() && fake_ms < end) {
            poll();
            fake_ms += tick;
        }
        poll();
    }
    static std::vector<rec_line> word(const char* w)
    {
        std::vector<rec_line> out;
        for (auto& l : got)
            if (l.f[0] == w)
                out.push_back(l);
        return out;
    }
    static bool has_stat(const std::string& text)
    {
        for (auto& l : word("VSTAT"))
            if (l.f[3] == text)
                return true;
        return false;
    }
};

// Every shown frame's position (the VPOS that follows its IMG) with its
// delivery time.
struct shown {
    int64_t pos, at;
};
std::vector<shown> frames_after(size_t from)
{
    std::vector<shown> out;
    for (size_t i = from; i + 2 < got.size(); i++)
        if (got[i].f[0] == "IMG" && got[i + 2].f[0] == "VPOS")
            out.push_back({std::atoll(got[i + 2].f[3].c_str()), got[i].at});
    return out;
}

TEST_F(Player, FramesFollowTheSoundClockThroughTenSeconds)
{
    load("clip10.mp4");
    cmd({"VPLAY", "chat@s", "m1", "320", "240", "0", "22050"});
    run(10, 20000);
    auto pcm = word("VPCM");
    ASSERT_EQ(pcm.size(), 1u);
    EXPECT_EQ(pcm[0].f[3], "22050");
    // The sound starts with the first picture: sample k plays at the time of
    // the VPCM line plus k / rate, so media time t is due at that time + t.
    int64_t t0 = pcm[0].at;
    auto fr = frames_after(0);
    ASSERT_EQ(fr.size(), 250u);
    EXPECT_EQ(fr[0].pos, 0);
    for (auto& f : fr) {
        EXPECT_LE(f.at - (t0 + f.pos), 40) << "frame at " << f.pos << " ms shown late";
        EXPECT_GE(f.at - (t0 + f.pos), -10) << "frame at " << f.pos << " ms shown early";
    }
    EXPECT_TRUE(has_stat("Koniec (250 klatek)"));
    auto pos = word("VPOS");
    EXPECT_EQ(pos.back().f[3], "10000");
    EXPECT_EQ(pos.back().f[4], "10000");
    EXPECT_EQ(vid_active(), 0);

    // The sound is the clip's 440 Hz tone, about 10 s of it at 22,050 Hz.
    const std::string& s = pcm[0].payload;
    EXPECT_NEAR(double(s.size()), 220500.0, 3000.0);
    EXPECT_EQ(s.size() % 2, 0u);
    int crossings = 0;
    for (size_t i = 1; i < s.size(); i++)
        if ((int8_t(s[i - 1]) < 0) != (int8_t(s[i]) < 0))
            crossings++;
    double hz = crossings / 2.0 / (double(s.size()) / 22050.0);
    EXPECT_NEAR(hz, 440.0, 10.0);
}

TEST_F(Player, ASlowMachineDropsLateFramesAndSaysSo)
{
    load("clip10.mp4");
    cmd({"VPLAY", "chat@s", "m1", "320", "240", "0", "0"});
    // A step every 90 ms: more than two frame intervals each time.
    run(90, 40000);
    EXPECT_TRUE(word("VPCM").empty());
    auto fr = frames_after(0);
    EXPECT_LT(fr.size(), 250u);
    EXPECT_GT(fr.size(), 60u);
    bool slow_notice = false;
    for (auto& l : word("VSTAT"))
        if (l.f[3].find("(za wolno: pominięto ") != std::string::npos)
            slow_notice = true;
    EXPECT_TRUE(slow_notice);
    char end[80];
    std::snprintf(end, sizeof end, "Koniec (%zu klatek, komputer za wolny na pełne tempo)", fr.size());
    EXPECT_TRUE(has_stat(end));
}

TEST_F(Player, SeekStartsAtTheNearestSyncSampleAndResendsTheSound)
{
    load("clip10.mp4");
    cmd({"VPLAY", "chat@s", "m1", "320", "240", "0", "22050"});
    run(10, 1500);
    auto first = word("VPCM");
    ASSERT_EQ(first.size(), 1u);
    size_t mark = got.size();
    // Sync samples every 2 s: 5000 ms lies midway between 4000 and 6000, and
    // the earlier one wins.
    cmd({"VSEEK", "5000"});
    poll();
    EXPECT_EQ(got[mark].f[3], "Przewijanie...");
    mark = got.size();
    run(10, 1000);
    auto fr = frames_after(mark);
    ASSERT_FALSE(fr.empty());
    EXPECT_EQ(fr[0].pos, 4000);
    std::vector<rec_line> pcm;
    for (size_t i = mark; i < got.size(); i++)
        if (got[i].f[0] == "VPCM")
            pcm.push_back(got[i]);
    ASSERT_EQ(pcm.size(), 1u);
    size_t off = size_t(4000 * 22050 / 1000) & ~size_t(1);
    EXPECT_EQ(pcm[0].payload, first[0].payload.substr(off));
    for (auto& f : fr)
        EXPECT_LE(f.at - (pcm[0].at + f.pos - 4000), 40);

    // A seek beyond the end is held to the duration: the last sync sample.
    mark = got.size();
    cmd({"VSEEK", "99999"});
    run(10, 3000);
    fr = frames_after(mark);
    ASSERT_FALSE(fr.empty());
    EXPECT_EQ(fr[0].pos, 8000);
    EXPECT_EQ(word("VSTAT").back().f[3].rfind("Koniec (", 0), 0u);
    EXPECT_EQ(word("VPOS").back().f[3], "10000");
}

TEST_F(Player, PauseStopsTheClockAndResumeGoesOnWithTheSound)
{
    load("clip10.mp4");
    cmd({"VPLAY", "chat@s", "m1", "320", "240", "0", "22050"});
    run(10, 2000);
    cmd({"VPAUSE", "1"});
    EXPECT_EQ(vid_active(), 0);
    poll();
    EXPECT_EQ(got.back().f[3], "Pauza - kliknij obraz, żeby wznowić");
    size_t mark = got.size();
    for (int i = 0; i < 300; i++) {
        fake_ms += 10;
        vid_step();
    }
    poll();
    EXPECT_TRUE(frames_after(mark).empty());
    int64_t pos = word("VPOS").back().f.size() ? std::atoll(word("VPOS").back().f[3].c_str()) : -1;

    cmd({"VPAUSE", "0"});
    poll();
    ASSERT_EQ(got.back().f[0], "VPCM");
    size_t off = size_t(22050 * pos / 1000) & ~size_t(1);
    EXPECT_EQ(got.back().payload, word("VPCM")[0].payload.substr(off));
    int64_t resumed = got.back().at;
    mark = got.size();
    run(10, 20000);
    auto fr = frames_after(mark);
    ASSERT_FALSE(fr.empty());
    for (auto& f : fr)
        EXPECT_LE(f.at - (resumed + f.pos - pos), 40);
    EXPECT_TRUE(has_stat("Koniec (250 klatek)"));

    // Resuming when not paused does nothing; resuming a finished video
    // after a pause plays it again from its position (the end).
    mark = got.size();
    cmd({"VPAUSE", "0"});
    poll();
    EXPECT_EQ(got.size(), mark);
    cmd({"VPAUSE", "1"});
    cmd({"VPAUSE", "0"});
    poll();
    EXPECT_EQ(got.back().f[3], "Przewijanie...");
    EXPECT_EQ(vid_active(), 1);
}

TEST_F(Player, PictureSizeFollowsTheBox)
{
    load("silent2.mp4");   // 64 x 48 pictures
    struct {
        const char *w, *h, *q;
        const char *box, *pw, *ph;
    } cases[] = {
        {"100", "90", "2", "640", "128", "96"},    // box 640 x 480, at most twice the source
        {"100", "100", "2", "640", "66", "50"},    // box 640 x 50
        {"1600", "1200", "0", "1600", "128", "96"},
        {"64", "48", "0", "64", "64", "48"},
        {"96", "24", "1", "96", "96", "72"},       // box 96 x 480: width decides
        {"9999", "9999", "0", "1600", "128", "96"},
    };
    for (auto& c : cases) {
        got.clear();
        cmd({"VPLAY", "c@s", "id", c.w, c.h, c.q, "11025"});
        run(10, 300);
        auto img = word("IMG");
        ASSERT_FALSE(img.empty()) << c.w << "x" << c.h;
        EXPECT_EQ(img[0].f[1], "vframe");
        EXPECT_EQ(img[0].f[2], "c@s/id");
        EXPECT_EQ(img[0].f[3], c.box) << c.w << "x" << c.h << " q" << c.q;
        EXPECT_EQ(img[0].f[4], c.pw) << c.w << "x" << c.h << " q" << c.q;
        EXPECT_EQ(img[0].f[5], c.ph) << c.w << "x" << c.h << " q" << c.q;
        EXPECT_EQ(img[0].payload.size(), size_t(std::atoi(c.pw) * std::atoi(c.ph) * 3));
        // No sound track: no sound line, whatever the rate.
        EXPECT_TRUE(word("VPCM").empty());
    }
}

TEST_F(Player, ColoursMatchFfmpegsDecoding)
{
    load("silent2.mp4");
    cmd({"VPLAY", "c@s", "id", "64", "48", "0", "0"});
    run(10, 3000);
    auto img = word("IMG");
    ASSERT_FALSE(img.empty());
    std::string ref = testkit::run("ffmpeg -v error -i '" + dir +
                                   "silent2.mp4' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(ref.size(), img[0].payload.size());
    // Our chroma is taken at the nearest sample, ffmpeg's is interpolated:
    // the average difference stays small.
    long sum = 0;
    for (size_t i = 0; i < ref.size(); i++)
        sum += std::abs(int(uint8_t(ref[i])) - int(uint8_t(img[0].payload[i])));
    EXPECT_LT(double(sum) / double(ref.size()), 6.0);
}

// Every picture of the clip reaches the GUI in order as the exact bytes of
// ffmpeg's decoding of it converted by the formula, shown at the clip's
// own size and scaled up, while the player converts each picture as it is
// decoded and holds it until its time.
TEST_F(Player, EveryPictureIsFfmpegsDecodingInOrder)
{
    load("clip10.mp4");
    const std::string yuv = testkit::run("ffmpeg -v error -i '" + dir + "clip10.mp4' -f rawvideo -pix_fmt yuv420p -");
    const size_t frame = 64 * 48 * 3 / 2;
    ASSERT_EQ(yuv.size(), 250 * frame);
    struct {
        const char *bw, *bh;
        int w, h;
    } sizes[] = {{"64", "48", 64, 48}, {"100", "480", 100, 75}};
    for (const auto& sz : sizes) {
        got.clear();
        cmd({"VPLAY", "c@s", "id", sz.bw, sz.bh, "0", "0"});
        run(10, 20000);
        auto img = word("IMG");
        ASSERT_EQ(img.size(), 250u) << sz.w << "x" << sz.h;
        for (size_t i = 0; i < img.size(); i++) {
            auto* y = reinterpret_cast<uint8_t*>(const_cast<char*>(yuv.data() + i * frame));
            h264_out pic{y, y + 64 * 48, y + 64 * 48 + 32 * 24, 64, 32, 64, 48, 0};
            std::vector<uint8_t> want = rgb_by_formula(pic, sz.w, sz.h);
            ASSERT_EQ(img[i].f[4], std::to_string(sz.w));
            ASSERT_EQ(img[i].f[5], std::to_string(sz.h));
            ASSERT_TRUE(img[i].payload == std::string(want.begin(), want.end()))
                << "picture " << i << " at " << sz.w << "x" << sz.h;
        }
    }
}

TEST_F(Player, FailuresEndThePlayerWithOneStatusText)
{
    struct {
        std::string file;
        const char* text;
    } cases[] = {
        {"", "Nie mogę pobrać wideo"},
        {"not a video at all", "Nieznany format pliku wideo"},
        {"mpeg4.mp4", "Kodek wideo mp4v nieobsługiwany (tylko H.264)"},
    };
    for (auto& c : cases) {
        got.clear();
        clip = c.file.size() > 4 && c.file.ends_with(".mp4") ? testkit::read_file(dir + c.file) : c.file;
        cmd({"VPLAY", "c@s", "id", "320", "240", "0", "22050"});
        EXPECT_EQ(vid_active(), 0);
        run(10, 200);
        auto st = word("VSTAT");
        ASSERT_EQ(st.size(), 2u);
        EXPECT_EQ(st[0].f[3], "Pobieranie wideo...");
        EXPECT_EQ(st[1].f[3], c.text);
        EXPECT_TRUE(word("IMG").empty());
        // Seeking a player without a file does nothing; stopping frees it.
        cmd({"VSEEK", "100"});
        cmd({"VSTOP"});
        cmd({"VPAUSE", "0"});
    }
}

TEST_F(Player, TheLinkWaitsBrieflyOnlyWhileAVideoPlays)
{
    load("silent2.mp4");
    cmd({"VPLAY", "c@s", "id", "64", "48", "0", "0"});
    poll();
    ASSERT_EQ(vid_active(), 1);

    clock_set_ms(nullptr);
    int64_t real = clock_ms();
    link_wait(0, 1000);
    EXPECT_LT(clock_ms() - real, 500);
    clock_set_ms(fake_clock);

}

// The main loop sleeps between steps only while a picture waits for its
// time, and then no longer than until it is due (nor over 10 ms): a step
// with a sample to decode comes at once, so fast videos keep up.
TEST_F(Player, TheLoopSleepsOnlyUntilTheHeldPictureIsDue)
{
    EXPECT_EQ(vid_wait_ms(), 0);
    load("clip10.mp4");
    cmd({"VPLAY", "chat@s", "m1", "320", "240", "0", "0"});
    EXPECT_EQ(vid_wait_ms(), 0);
    // Steps without the clock moving: the first picture starts the clock,
    // the next one (40 ms later at 25 fps) is held.
    for (int i = 0; i < 20 && !(vid_active() && vid_wait_ms() > 0); i++)
        poll();
    EXPECT_EQ(vid_wait_ms(), 10);
    fake_ms += 27;
    EXPECT_EQ(vid_wait_ms(), 8);   // due 5 ms early, at 35 ms
    fake_ms += 10;
    EXPECT_EQ(vid_wait_ms(), 0);
    poll();
    EXPECT_EQ(word("IMG").size(), 2u);
    cmd({"VPAUSE", "1"});
    EXPECT_EQ(vid_wait_ms(), 0);
}

} // namespace
