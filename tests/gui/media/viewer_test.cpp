// The media viewer in a real window on a headless screen: what it asks the
// engine for, video frames drawn (in place when the size stays), the
// position bar, seeking, pausing and closing, and a photo too large for the
// screen halved until it fits.
#include "../model/model_fixture.h"
#include "../window/window_fixture.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/media_lines.h"
#include "gui/media/viewer.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/window/window.h"
#include "engine/link.h"
#include "foundation/mem.h"
#include "media/sound/sound.h"
#include "media/video/player.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "testkit.h"

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> cmds;

int record(std::initializer_list<const char*> args)
{
    std::vector<std::string> v;
    for (const char* a : args) {
        if (!a)
            break;
        v.emplace_back(a);
    }
    cmds.push_back(v);
    return 1;
}

class Viewer : public wintest::WindowTest {
protected:
    chat_rec* c = nullptr;
    void SetUp() override
    {
        WindowTest::SetUp();
        open(900, 640);
        hook_send = record;
        cmds.clear();
        split_line cl(chat_fields("a@s.whatsapp.net", 100));
        c = chat_update(cl.get());
        for (auto [id, kind] : {std::pair{"V1", "video"}, std::pair{"P1", "image"}}) {
            split_line ml(msg_fields("a@s.whatsapp.net", id, 100, "", kind));
            msg_update(ml.get(), nullptr);
        }
        conv.cur = c;
    }
    void TearDown() override
    {
        if (dialogs.dlg == dlg_id_viewer)
            dlg_cancel();
        viewer.view_msg = nullptr;
        conv.cur = nullptr;
        WindowTest::TearDown();
    }
    static void line(const std::vector<std::string>& f, const std::string& payload = {})
    {
        split_line l(f);
        media_line(const_cast<proto_line*>(l.get()), reinterpret_cast<const unsigned char*>(payload.data()),
                   long(payload.size()));
    }
    static std::string solid(int w, int h, uint32_t rgb)
    {
        std::string s;
        for (int i = 0; i < w * h; i++) {
            s += char(rgb >> 16);
            s += char(rgb >> 8);
            s += char(rgb);
        }
        return s;
    }
    static void frame(int w, int h, uint32_t rgb)
    {
        line({"IMG", "vframe", "a@s.whatsapp.net/V1", "800", std::to_string(w), std::to_string(h),
              std::to_string(w * h * 3)},
             solid(w, h, rgb));
    }
};

TEST_F(Viewer, AVideoPlaysInTheWindowAndTakesItsClicks)
{
    pr.videoq = 1;
    pr.videosnd = 2;
    open_view_j(msg_find(c, "V1"), "a@s.whatsapp.net");
    ASSERT_EQ(dialogs.dlg, dlg_id_viewer);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], (std::vector<std::string>{"VPLAY", "a@s.whatsapp.net", "V1", std::to_string(layout.R - layout.L - 20),
                                                  std::to_string(layout.B - layout.T - 2 * fonts.fh - 50), "1", "22050"}));
    draw_dialog();

    frame(120, 90, 0xff0000);
    ASSERT_NE(viewer.view_pic, nullptr);
    const int cx = (layout.L + layout.R) / 2, cy = (layout.T + layout.B) / 2;
    EXPECT_EQ(at(cx, cy), 0xff0000u);
    pic* first = viewer.view_pic;
    frame(120, 90, 0x00ff00);
    EXPECT_EQ(viewer.view_pic, first) << "a frame of the same size is written in place";
    EXPECT_EQ(at(cx, cy), 0x00ff00u);
    frame(60, 40, 0x0000ff);
    EXPECT_EQ(viewer.view_pic->w, 60);
    EXPECT_EQ(at(cx, cy), 0x0000ffu);
    // Frames of another message are not shown.
    line({"IMG", "vframe", "a@s.whatsapp.net/OTHER", "800", "60", "40", "7200"}, solid(60, 40, 0xffffff));
    EXPECT_EQ(at(cx, cy), 0x0000ffu);

    line({"VPOS", "a@s.whatsapp.net", "V1", "5000", "10000"});
    line({"VSTAT", "a@s.whatsapp.net", "V1", "0:05 / 0:10"});
    const int y = layout.B - fonts.fh;
    const int knob = layout.L + 20 + 5000 * ((layout.R - 20) - (layout.L + 20)) / 10000;
    EXPECT_EQ(at(knob, y - 30), shown(20));
    { std::string p = png("viewer-video"); if (const char* k = std::getenv("ZT_LOOK")) std::filesystem::copy_file(p, std::string(k) + "/viewer-video.png", std::filesystem::copy_options::overwrite_existing); }

    // Seeking: left of the track's start is 0, right of its end the duration.
    viewer_click(layout.L + 14, y - 30);
    viewer_click(layout.R - 14, y - 30);
    viewer_click((layout.L + layout.R) / 2, y - 30);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[1], (std::vector<std::string>{"VSEEK", "0"}));
    EXPECT_EQ(cmds[2], (std::vector<std::string>{"VSEEK", "10000"}));
    const long mid = 10000L * ((layout.L + layout.R) / 2 - (layout.L + 20)) / ((layout.R - 20) - (layout.L + 20));
    EXPECT_EQ(cmds[3], (std::vector<std::string>{"VSEEK", std::to_string(mid)}));
    // Elsewhere: pause, then resume.
    viewer_click(cx, cy);
    viewer_click(cx, cy);
    EXPECT_EQ(cmds[4], (std::vector<std::string>{"VPAUSE", "1"}));
    EXPECT_EQ(cmds[5], (std::vector<std::string>{"VPAUSE", "0"}));
    // Close.
    viewer_click(layout.R - 60, layout.T + 12);
    EXPECT_EQ(cmds.back(), (std::vector<std::string>{"VSTOP"}));
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(viewer.view_pic, nullptr);
}

TEST_F(Viewer, APhotoTooLargeForTheScreenIsHalved)
{
    open_view_j(msg_find(c, "P1"), "a@s.whatsapp.net");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].back(), "000000");
    EXPECT_EQ(cmds[0][0], "VIEW");
    draw_dialog();
    const int w = 2400, h = 300;   // wider than a screen picture can be
    line({"IMG", "view", "a@s.whatsapp.net/P1", "800", std::to_string(w), std::to_string(h),
          std::to_string(w * h * 3)},
         solid(w, h, 0x336699));
    ASSERT_NE(viewer.view_pic, nullptr);
    EXPECT_EQ(viewer.view_pic->w, 1200);
    EXPECT_EQ(viewer.view_pic->h, 150);
    EXPECT_EQ(at((layout.L + layout.R) / 2, (layout.T + layout.B) / 2), 0x336699u);
    // Any click closes a photo.
    viewer_click((layout.L + layout.R) / 2, (layout.T + layout.B) / 2);
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(Viewer, AvatarsGetASmallCopyForTheHeader)
{
    const int32_t size = layout.ch_y1 - layout.T - 14;
    ASSERT_GT(size, 8);
    // Left half red, right half blue: the small copy keeps the halves.
    std::string px;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 200; x++)
            px += x < 100 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
    session.dirty = 0;
    line({"IMG", "avatar", "a@s.whatsapp.net", "200", "200", "200", std::to_string(px.size())}, px);
    ASSERT_NE(c->avatar, nullptr);
    ASSERT_NE(c->avatar_small, nullptr);
    EXPECT_EQ(c->avatar_small->w, size);
    EXPECT_EQ(c->avatar_small->h, size);
    EXPECT_EQ(session.dirty & 9u, 9u) << "the open chat's header is redrawn";
    pic_draw(c->avatar_small, 0, 0);
    EXPECT_EQ(at(1, 1), 0xff0000u);
    EXPECT_EQ(at(size - 2, 1), 0x0000ffu);
    // A picture no wider than the size gets no small copy; a short payload
    // changes nothing.
    line({"IMG", "avatar", "a@s.whatsapp.net", "8", "8", "8", "192"}, solid(8, 8, 0x00ff00));
    EXPECT_EQ(c->avatar_small, nullptr);
    pic* kept = c->avatar;
    line({"IMG", "avatar", "a@s.whatsapp.net", "8", "8", "8", "100"}, solid(8, 8, 0x00ff00).substr(0, 100));
    EXPECT_EQ(c->avatar, kept);
    pic_free(c->avatar);
    c->avatar = nullptr;
}

TEST_F(Viewer, TheLoadPanelShowsWhileNoFrameHasCome)
{
    open_view_j(msg_find(c, "V1"), "a@s.whatsapp.net");
    status_bar.vload_kind = 3;
    status_bar.vload_cur = 512 * 1024;
    status_bar.vload_tot = 1024 * 1024;
    draw_dialog();
    // Half of the bar is filled in slot 6.
    int32_t bw = layout.R - layout.L > 379 ? 340 : layout.R - layout.L - 40;
    int32_t x0 = (layout.L + layout.R) / 2 - 170;
    int32_t yc = (layout.T + layout.B) / 2;
    EXPECT_EQ(at(x0 + bw / 4, yc + fonts.fh + 3), shown(6));
    EXPECT_EQ(at(x0 + bw * 3 / 4, yc + fonts.fh + 3), shown(5));
    png("viewer-loading");
}

} // namespace

// The viewer and the engine's player together through the link: the clip's
// pictures reach the window and its sound the (null) audio output.
namespace {

int64_t fake_ms = 0;

int64_t clip_source(const char*, const char*, uint8_t** out)
{
    std::string d = testkit::read_file(ZT_SOURCE_DIR "/tests/media/data/video/clip10.mp4");
    *out = static_cast<uint8_t*>(mem_alloc(d.size()));
    std::memcpy(*out, d.data(), d.size());
    return int64_t(d.size());
}

void to_viewer(proto_line* l, const unsigned char* payload, long len)
{
    media_line(l, payload, len);
}

TEST_F(Viewer, PlaysTheEnginesVideoWithSound)
{
    audio_null_setup s;
    audio_null_use(s);
    snd_init();
    vid_set_source(clip_source);
    clock_set_ms([] { return fake_ms; });
    hook_send = [](std::initializer_list<const char*> args) { return link_sendv(args, nullptr, 0); };
    link_on = 1;
    ui_ready = 1;
    pr.videosnd = 2;
    open_view_j(msg_find(c, "V1"), "a@s.whatsapp.net");
    draw_dialog();
    for (int i = 0; i < 300 && viewer.vpos_ms < 2000; i++) {
        link_poll(to_viewer);
        fake_ms += 10;
    }
    EXPECT_GE(viewer.vpos_ms, 2000);
    EXPECT_EQ(viewer.vdur_ms, 10000);
    ASSERT_NE(viewer.view_pic, nullptr);
    EXPECT_EQ(viewer.view_pic->w, 128);   // at most twice the 64 x 48 source
    EXPECT_EQ(viewer.view_pic->h, 96);
    EXPECT_EQ(std::string(viewer.vstat).find("No sound"), std::string::npos) << viewer.vstat;
    EXPECT_GT(audio_null_writes(), 0);
    { std::string p = png("viewer-engine"); if (const char* k = std::getenv("ZT_LOOK")) std::filesystem::copy_file(p, std::string(k) + "/viewer-engine.png", std::filesystem::copy_options::overwrite_existing); }
    dlg_cancel();
    link_poll(to_viewer);
    EXPECT_EQ(vid_active(), 0);
    snd_stop();
    snd_cleanup();
    audio_null_off();
    vid_set_source(nullptr);
    clock_set_ms(nullptr);
    // The engine's stores were opened by other tests in pools gone since:
    // close only the link, whose converted texts go with it.
    eng_started = 0;
    link_close();
    ui_ready = 0;
}

} // namespace
