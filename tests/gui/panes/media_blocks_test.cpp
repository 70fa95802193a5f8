// Media blocks: sizes per kind, the size and type texts of documents, the
// placeholder's "Loading..." line, the player row's progress, and the media
// hits of each kind.
#include <algorithm>
#include <cstring>
#include <string>

#include "conversation_fixture.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/panes/media_blocks.h"
#include "gui/window/window.h"

namespace convtest {
namespace {

class MediaTest : public ConvTest {
protected:
    // Draws one message at y without the list around it and returns what bubble() reports as its
    // height. The hit lists are emptied first, so hit_of() finds nothing from an earlier call, and
    // the area is filled with pen 8, so that pen at a sampled pixel means nothing was drawn there.
    int32_t draw_one(msg_rec* m, int32_t y)
    {
        cv_begin(layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
        box(8, layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
        pointer.nhits = 0;
        bubble_hits_clear();
        const int32_t h = bubble(m, 1, 1, 1, y);
        cv_end();
        return h;
    }
};

TEST(MediaTextTest, SizeAndTypeTexts)
{
    char buf[32];
    // Values are cut, not rounded: 1048575 bytes is one short of 1024 kB and shows as 1023 kB, and
    // one byte below 10 MB shows as 9.9 MB. Megabytes carry one decimal, kilobytes none.
    const struct {
        int64_t n;
        const char* text;
    } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1 kB"}, {1048575, "1023 kB"},
                 {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {1048576 * 10 - 1, "9.9 MB"}};
    for (const auto& s : sizes) {
        size_text(s.n, buf, sizeof buf);
        EXPECT_STREQ(buf, s.text) << s.n;
    }
    // The type is what follows the last dot, in capitals, up to five characters. A longer ending,
    // no dot or no name at all gives FILE, while a name that ends in a dot gives an empty text.
    const struct {
        const char* name;
        const char* type;
    } types[] = {{"report.pdf", "PDF"}, {"archive.tar.gz", "GZ"}, {"long.abcdef", "FILE"},
                 {"ok.abcde", "ABCDE"}, {"noextension", "FILE"}, {"ends.", ""}, {nullptr, "FILE"}};
    for (const auto& t : types) {
        type_text(t.name, buf, sizeof buf);
        EXPECT_STREQ(buf, t.type) << (t.name ? t.name : "(none)");
    }
}

TEST_F(MediaTest, BlockSizes)
{
    window();
    chat();
    // One zeroed record serves all the calls; size() sets just kind, width and height, so
    // has_preview and thumb, once set further down, stay set for the later calls.
    msg_rec m{};
    const int32_t maxw = 400, tw = 384;
    const auto size = [&](int kind, int w, int h) {
        m.kind = static_cast<uint8_t>(kind);
        m.width = w;
        m.height = h;
        return media_size(&m, tw, maxw);
    };
    media_box b = size(kind_image, 0, 0);
    EXPECT_EQ(b.mw, 300);
    EXPECT_EQ(b.mh, 225) << "4:3 without stored size";
    EXPECT_EQ(b.tw, 290);
    // Scaled to 300 wide, the height would be 300 * 100 / 1000 = 30, which the floor raises to 60.
    b = size(kind_image, 1000, 100);
    EXPECT_EQ(b.mh, 60) << "at least 60 high";
    b = size(kind_video, 800, 600);
    EXPECT_EQ(b.mw, 300);
    EXPECT_EQ(b.mh, 225);
    // Capped at 300 high, the width would be 100 * 300 / 3000 = 10, which the floor raises to 100.
    b = size(kind_image, 100, 3000);
    EXPECT_EQ(b.mh, 300) << "very tall";
    EXPECT_EQ(b.mw, 100) << "at least 100 wide";
    // Both products are 90000, so this is the exact border between fitting by width and fitting by
    // height.
    b = size(kind_image, 300, 300);
    EXPECT_EQ(b.mh, 300) << "w x 300 = mw x h: the tall branch";
    EXPECT_EQ(b.mw, 300);
    b = size(kind_sticker, 0, 0);
    EXPECT_EQ(b.mw, 120);
    EXPECT_EQ(b.mh, 120);
    EXPECT_EQ(b.tw, 110);
    b = size(kind_ptt, 0, 0);
    EXPECT_EQ(b.mw, 240);
    EXPECT_EQ(b.mh, fonts.fh + 18);
    EXPECT_EQ(b.c, 240);
    b = size(kind_doc, 0, 0);
    EXPECT_EQ(b.mw, 250);
    EXPECT_EQ(b.mh, fonts.sh + fonts.fh + 22);
    b = size(kind_location, 0, 0);
    EXPECT_EQ(b.mh, fonts.fh + 14);
    // A preview turns the location from a single text row into a picture of fixed size.
    m.has_preview = 1;
    b = size(kind_location, 0, 0);
    EXPECT_EQ(b.mw, 220);
    EXPECT_EQ(b.mh, 110);
    b = size(kind_contact, 0, 0);
    EXPECT_EQ(b.mh, fonts.fh + 18);
    EXPECT_EQ(media_size(&m, 100, 116).mw, 100) << "cards are at most tw wide";
    uint8_t px[4 * 3 * 3 + 1] = {};
    m.thumb = pic_make(px, 4, 3, 0);
    ASSERT_NE(m.thumb, nullptr);
    // A loaded thumbnail's own 4 x 3 pixels win over the stored 1000 x 1000. The text width is mw
    // - 10, here -6, and is held at 0.
    b = size(kind_image, 1000, 1000);
    EXPECT_EQ(b.mw, 4);
    EXPECT_EQ(b.mh, 3);
    EXPECT_EQ(b.tw, 0) << "not below 0";
    pic_free(m.thumb);
}

TEST_F(MediaTest, PlaceholderLoadingLineOnlyAbove60Pixels)
{
    window();
    chat();
    msg_rec* m = msg("i", now_local - 60, "", 0, "image");
    m->has_preview = 1;
    m->thumb_state = 1;   // asked already
    // Returns the count of pixels that are not the placeholder's pen 3 in a strip below the icon.
    // If there is no media hit it returns -1, which fails either comparison below. The layout key
    // is cleared because the new size would otherwise meet a cached layout.
    const auto loading_pixels = [&](int w, int h) {
        m->width = w;
        m->height = h;
        m->layout_key = 0;
        draw_one(m, layout.cm_y0 + 40);
        const hit_rec* b = hit_of(m, hit_media);
        EXPECT_NE(b, nullptr);
        if (!b) return -1;
        // Below the camera icon: only the placeholder unless the text is there.
        const int32_t cy = (b->y0 + b->y1) / 2;
        return count_other(b->x0 + 6, cy + 13, b->x1 - 6, b->y1 - 2, shown(3));
    };
    // Heights of 60 and 61 pixels for the placeholder's width mw.
    const int32_t mw = std::min(max_bubble_w() - 6, 300);
    // Rounding the height up makes the scaled result land on the wanted pixel: with mw = 300 a
    // height of 200 gives 300 * 200 / 1000 = 60, and 204 gives 61.2, cut to 61.
    EXPECT_EQ(loading_pixels(1000, (60000 + mw - 1) / mw), 0);
    EXPECT_GT(loading_pixels(1000, (61000 + mw - 1) / mw), 0);
    const hit_rec* b = hit_of(m, hit_media);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->y1 - b->y0 + 1, 61);
    EXPECT_EQ(b->y0, layout.cm_y0 + 40 + 6 - 3) << "images without name and quote start 3 pixels higher";
}

TEST_F(MediaTest, MediaHitsByKind)
{
    window();
    chat();
    msg_rec* doc = msg("d", now_local - 60, "", 1, "doc");
    set(doc->extra, "notes.txt");
    doc->file_len = 2048;
    draw_one(doc, layout.cm_y0 + 40);
    const hit_rec* body = hit_of(doc, hit_body);
    const hit_rec* h = hit_of(doc, hit_media);
    ASSERT_TRUE(body && h);
    EXPECT_EQ(h->x1, body->x1 - 3);
    EXPECT_EQ(h->y1 - h->y0 + 1, fonts.sh + fonts.fh + 22);
    EXPECT_EQ(at(h->x0 + 3, h->y0 + 8), shown(16)) << "my card";
    EXPECT_EQ(hit_of(doc, hit_forward) != nullptr, true);

    msg_rec* stk = msg("s", now_local - 50, "", 1, "sticker");
    draw_one(stk, layout.cm_y0 + 40);
    // draw_one() has refilled the hit array, so both pointers are fetched again before they are
    // compared.
    body = hit_of(stk, hit_body);
    h = hit_of(stk, hit_media);
    ASSERT_TRUE(body && h);
    EXPECT_EQ(h->x1, body->x1) << "my sticker sits on the bubble's right edge";
    EXPECT_EQ(h->x1 - h->x0 + 1, 120);
    EXPECT_EQ(at(body->x0 + 1, body->y0 + 2), shown(8)) << "no bubble behind a sticker";

    msg_rec* ct = msg("c", now_local - 40, "Jan Nowak", 0, "contact");
    draw_one(ct, layout.cm_y0 + 40);
    EXPECT_EQ(hit_of(ct, hit_media), nullptr) << "a contact card has no media hit";
    // With exactly one text line recorded, mlines[0] must be the contact's name.
    ASSERT_EQ(nmlines, 1);
    EXPECT_EQ(mlines[0].x, hit_of(ct, hit_body)->x0 + 8 + 36) << "the name beside the icon";

    msg_rec* loc = msg("l", now_local - 30, "", 0, "location");
    set(loc->extra, "52.23000,21.01000");
    // Without a preview the location is the plain text row of fonts.fh + 14.
    draw_one(loc, layout.cm_y0 + 40);
    h = hit_of(loc, hit_media);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->y1 - h->y0 + 1, fonts.fh + 14);
}

TEST_F(MediaTest, PlayerRowShowsTheProgress)
{
    window();
    chat();
    msg_rec* v = msg("v", now_local - 60, "", 0, "ptt");
    v->width = 75;
    draw_one(v, layout.cm_y0 + 40);
    const hit_rec* h = hit_of(v, hit_media);
    ASSERT_NE(h, nullptr);
    const int32_t cy = (h->y0 + h->y1) / 2, xs = h->x0 + 40;
    const auto bar_colour = [&](int32_t x) { return at(x, cy); };
    EXPECT_EQ(at(h->x0 + 18 - 12, cy), shown(7)) << "the voice note's button";
    EXPECT_EQ(bar_colour(xs), shown(5)) << "nothing played";
    activity.playing_msg = v;
    play_total_ms = 10000;
    // Puts playback at half of its 10 seconds, so the first bar counts as played and the last one
    // does not.
    play_start_ms = day_ms() - 5000;
    draw_one(v, layout.cm_y0 + 40);
    EXPECT_EQ(bar_colour(xs), shown(6)) << "the played part";
    // Bars stand every 4 pixels from xs; dividing and multiplying by 4 steps back to the start of
    // the last one, so a span of 150 gives xs + 148.
    EXPECT_EQ(bar_colour(xs + 4 * ((h->x1 + 3 - 12 - 1 - xs) / 4)), shown(5)) << "the rest";
    activity.playing_msg = nullptr;
    // The fixture's reset() clears playing_msg but not play_total_ms, so the test puts it back
    // itself.
    play_total_ms = 0;
}

} // namespace
} // namespace convtest
