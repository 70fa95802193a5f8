// Screen pictures: exact pixels on the true-colour screen, the 125-colour
// cube and its ordered dither on the palette screen, the key colour's own
// pen, size limits with their log lines, and the emoticon picture ring.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "draw_fixture.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/emoji/emoji.h"
#include "gui/media/viewer.h"
#include "gui/model/model.h"
#include "platform/intuition/screen.h"

namespace drawtest {
namespace {

// Builds pictures from packed RGB bytes with pic_make, draws them on a test screen and reads
// single pixels back through at(). That gives the colour itself on the true-colour screen and a
// pen number after open_screen(8), so the palette tests compare against cube[] and pen[] instead.
// The cube is filled by the first picture made on a palette screen, so cube_pen() has a meaning
// only after a pic_make there. The log path is a global set for the length of one test, and log()
// reads back what the refusals wrote.
class PicturesTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        zt_logpath = "PROGDIR:log.txt";
    }
    void TearDown() override
    {
        // The path is a global, so it is cleared here to keep later tests from logging through it.
        zt_logpath = nullptr;
        DrawTest::TearDown();
    }
    // Reads the whole file on each call, so lines from earlier steps of a test are still in it;
    // callers search for a line instead of comparing the text.
    std::string log() const { return testkit::read_file(tree->path() + "/progdir/log.txt"); }
    // Three bytes per pixel in the order red, green, blue, rows packed without padding: 0x336699
    // becomes 33 66 99. The casts keep the low eight bits of each shift.
    static std::vector<uint8_t> solid(int w, int h, uint32_t c)
    {
        std::vector<uint8_t> px;
        for (int i = 0; i < w * h; ++i) {
            px.push_back(uint8_t(c >> 16));
            px.push_back(uint8_t(c >> 8));
            px.push_back(uint8_t(c));
        }
        return px;
    }
    // The pen the cube holds for the levels of r, g, b.
    static uint32_t cube_pen(int r, int g, int b) { return static_cast<uint32_t>(cube[r * 25 + g * 5 + b]); }
};

TEST_F(PicturesTest, TrueColourPicturesKeepEveryPixel)
{
    // A row is 37 * 3 = 111 bytes, a multiple of neither 2 nor 4, so a row step rounded up
    // anywhere would shift the pixels and fail the comparison.
    const int w = 37, h = 23;
    const std::vector<uint8_t> px = testkit::random_bytes(size_t(w) * h * 3, 7);
    pic* p = pic_make(px.data(), w, h, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->w, w);
    EXPECT_EQ(p->h, h);
    pic_draw(p, 100, 50);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = &px[(size_t(y) * w + x) * 3];
            ASSERT_EQ(at(100 + x, 50 + y), uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
        }
    // Through a buffered pass it lands at the same window coordinates,
    // clipped to the pass's region.
    clear(0);
    buf_make(win_w, win_h);
    // The corners are inclusive. The picture covers columns 100 to 136 and rows 50 to 72, so the
    // pass should let through only columns 100 to 119 and rows 50 to 59.
    cv_begin(0, 0, 119, 59);
    pic_draw(p, 100, 50);
    cv_end();
    EXPECT_EQ(at(100, 50), uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
    EXPECT_EQ(count_other(120, 0, win_w - 1, win_h - 1, shown(0)), 0);
    EXPECT_EQ(count_other(0, 60, win_w - 1, win_h - 1, shown(0)), 0);
    // Refilled in place: same bitmap, new pixels.
    BitMap* bm = p->bm;
    const std::vector<uint8_t> red = solid(w, h, 0xFF0000);
    // pic_fill takes no size: the new pixels must have the width and height the picture was made
    // with. It returns 1 on success.
    EXPECT_EQ(pic_fill(p, red.data(), 0), 1);
    EXPECT_EQ(p->bm, bm);
    pic_draw(p, 0, 100);
    EXPECT_EQ(count_other(0, 100, w - 1, 100 + h - 1, 0xFF0000), 0);
    pic_free(p);
    // Both calls have to accept a null picture; there is nothing to compare, only that they
    // return.
    pic_free(nullptr);
    pic_draw(nullptr, 0, 0);
}

TEST_F(PicturesTest, RecordsComeFromThePool)
{
    const long before = mem_used();
    const std::vector<uint8_t> px = solid(4, 4, 0x123456);
    pic* p = pic_make(px.data(), 4, 4, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(mem_used(), before);
    pic_free(p);
    // px is still alive here, so the equality also shows that mem_used() counts the picture's own
    // memory and not the vector's.
    EXPECT_EQ(mem_used(), before);
}

// Every picture of the chat model and the viewer's goes, with the marks
// that keep them from being asked for again; the emoticon ring stays.
TEST_F(PicturesTest, FreeAllPicsEmptiesTheModelAndTheViewer)
{
    const std::vector<uint8_t> px = solid(8, 8, 0x336699);
    // Made before base is measured, so its memory is part of base. If free_all_pics() released it
    // as well, the count would end below base.
    pic* emoticon = emo_pic(0, 16, 0xFFFFFF);
    ASSERT_NE(emoticon, nullptr);
    const long base = mem_used();

    // The unique_ptr vectors own the records and items holds the bare pointers that chats will
    // use. Only the pictures add to mem_used(): four in the first chat, three in the second and
    // one in the viewer.
    std::vector<std::unique_ptr<chat_rec>> held;
    std::vector<std::unique_ptr<msg_rec>> msgs;
    std::vector<chat_rec*> items;
    for (int i = 0; i < 2; ++i) {
        auto c = std::make_unique<chat_rec>();
        c->avatar = pic_make(px.data(), 8, 8, 0);
        // The second chat has no small avatar, so a null picture has to be passed over. The 4 x 4
        // picture reads just the first 48 of the 192 bytes in px.
        c->avatar_small = i == 0 ? pic_make(px.data(), 4, 4, 0) : nullptr;
        c->avatar_asked = 1;
        msg_rec* older = nullptr;
        for (int k = 0; k < 3; ++k) {
            auto m = std::make_unique<msg_rec>();
            // The middle message has no thumbnail but a non-zero state, which shows that the state
            // is reset even where there is no picture to free.
            m->thumb = k == 1 ? nullptr : pic_make(px.data(), 8, 8, 0);
            m->thumb_state = k == 1 ? 2 : 1;
            m->layout_key = 77;
            m->layout_h = 40;
            // Links the three messages both ways: the first becomes oldest, each later one is hung
            // on the one before it, and newest moves along. The raw pointers must be taken before
            // m is moved into msgs, since m is null afterwards.
            m->older = older;
            if (older) older->newer = m.get();
            else c->oldest = m.get();
            c->newest = older = m.get();
            msgs.push_back(std::move(m));
        }
        items.push_back(c.get());
        held.push_back(std::move(c));
    }
    viewer.view_pic = pic_make(px.data(), 8, 8, 0);
    const chat_list saved = chats;
    // chats borrows the storage of items, so items must not grow from here until the saved list is
    // put back.
    chats = {items.data(), int32_t(items.size()), int32_t(items.size())};
    EXPECT_GT(mem_used(), base);

    free_all_pics();
    // Restored before the checks, because chats would otherwise keep pointing into a local vector
    // after the test ends.
    chats = saved;
    EXPECT_EQ(mem_used(), base);   // every record went back to the pool
    EXPECT_EQ(viewer.view_pic, nullptr);
    for (const auto& c : held) {
        EXPECT_EQ(c->avatar, nullptr);
        EXPECT_EQ(c->avatar_small, nullptr);
        EXPECT_EQ(c->avatar_asked, 0);
    }
    for (const auto& m : msgs) {
        EXPECT_EQ(m->thumb, nullptr);
        EXPECT_EQ(m->thumb_state, 0);
        EXPECT_EQ(m->layout_key, 0);
    }
    // The same pointer for the same request shows that the ring entry still matches and its
    // picture was kept.
    EXPECT_EQ(emo_pic(0, 16, 0xFFFFFF), emoticon);
}

TEST_F(PicturesTest, SizeLimits)
{
    // 2048 is the largest side accepted. The buffer is also far larger than any of the refused
    // sizes needs, for instance 6147 bytes for 2049 x 1.
    const std::vector<uint8_t> big = solid(2048, 2048, 0x808080);
    pic* p = pic_make(big.data(), 2048, 2048, 0);
    ASSERT_NE(p, nullptr);
    pic_free(p);
    // Each side is tested against both ends of its range on its own: one past the upper limit,
    // zero, and a negative width. The log line repeats the size as it was given.
    const struct {
        int w, h;
        const char* line;
    } refused[] = {
        {2049, 1, "obraz: zly rozmiar 2049x1"},
        {1, 2049, "obraz: zly rozmiar 1x2049"},
        {0, 5, "obraz: zly rozmiar 0x5"},
        {5, 0, "obraz: zly rozmiar 5x0"},
        {-3, 5, "obraz: zly rozmiar -3x5"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(pic_make(big.data(), r.w, r.h, 0), nullptr);
        EXPECT_NE(log().find(r.line), std::string::npos) << r.line;
    }
}

TEST_F(PicturesTest, NoScreenOrNoPixelArraysGiveNoPicture)
{
    const std::vector<uint8_t> px = solid(2, 2, 0);
    canvas.cgx_on = 0;
    EXPECT_EQ(pic_make(px.data(), 2, 2, 0), nullptr);
    EXPECT_NE(log().find("obraz: ekran " + std::to_string(canvas.scr_depth) + " bit bez cybergraphics.library"), std::string::npos)
        << log();
    // Put back before the next case, so that the second refusal comes from the missing screen
    // alone.
    canvas.cgx_on = 1;
    Screen* held = canvas.scr;
    canvas.scr = nullptr;
    EXPECT_EQ(pic_make(px.data(), 2, 2, 0), nullptr);
    // The checks above are EXPECT and not ASSERT, so this line is reached even if they fail and
    // the fixture gets its screen back.
    canvas.scr = held;
}

TEST_F(PicturesTest, PaletteCubeHoldsTheFiveLevels)
{
    open_screen(8);
    // Opening the palette screen takes no cube pens; they are allocated by the first pic_make
    // below.
    EXPECT_EQ(ncube, 0);
    const std::vector<uint8_t> px = solid(4, 4, 0x000000);
    pic* p = pic_make(px.data(), 4, 4, 0xABCDEF);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ncube, cube_size);
    // The levels are 255 * i / 4 rounded down: 63.75 gives 63, 127.5 gives 127 and 191.25 gives
    // 191.
    const int level[5] = {0, 63, 127, 191, 255};
    ColorMap* cm = canvas.scr->ViewPort.ColorMap;
    // The cube index is r * 25 + g * 5 + b, so levels 1, 2, 3 are entry 38 and its pen must show
    // 0x3F7FBF.
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b)
                ASSERT_EQ(pen_rgb(cm, cube_pen(r, g, b)), ULONG(level[r] << 16 | level[g] << 8 | level[b]));
    // A second picture reuses the cube.
    long users = 0;
    for (int i = 0; i < 256; ++i) users += cm->users[i];
    pic* q = pic_make(px.data(), 4, 4, 0xABCDEF);
    long again = 0;
    for (int i = 0; i < 256; ++i) again += cm->users[i];
    EXPECT_EQ(again, users);
    pic_free(q);
    pic_free(p);
    cube_free();
    EXPECT_EQ(ncube, 0);
    long after = 0;
    for (int i = 0; i < 256; ++i) after += cm->users[i];
    // The sum counts users and not pens, so a pen shared by two cube entries or with the theme
    // still counts once for each. Giving the cube back must lower it by exactly one per entry.
    EXPECT_EQ(users - after, cube_size);
}

TEST_F(PicturesTest, OrderedDitherLevels)
{
    open_screen(8);
    // Grey levels, with the background key set to a colour no pixel has.
    const struct {
        // In the matrix cell holding 0 the level is pushed down furthest, so white (255) falls to
        // level 3 there and stays at 4 elsewhere. The other greys give the same level in every
        // cell.
        uint8_t value;
        int level;
        int level_at_zero;   // the matrix cell holding 0
    } greys[] = {{255, 4, 3}, {192, 3, 3}, {128, 2, 2}, {64, 1, 1}, {0, 0, 0}};
    for (const auto& g : greys) {
        clear(0);
        const std::vector<uint8_t> px = solid(8, 8, uint32_t(g.value) * 0x010101u);
        pic* p = pic_make(px.data(), 8, 8, 0x123457);
        ASSERT_NE(p, nullptr);
        pic_draw(p, 0, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The 4 x 4 matrix repeats over the 8 x 8 picture, hence the & 3 on both
                // coordinates.
                const int l = (bayer[y & 3][x & 3] == 0) ? g.level_at_zero : g.level;
                ASSERT_EQ(at(x, y), cube_pen(l, l, l)) << int(g.value) << " at " << x << "," << y;
            }
        pic_free(p);
    }
    // The level function at its ends.
    EXPECT_EQ(cube_level(255, -32), 3);
    // The offset may carry a value past either end of the byte range, yet the level stays within 0
    // to 4: 255 with 28 gives 4, and 10 with -32 gives 0.
    EXPECT_EQ(cube_level(255, 28), 4);
    EXPECT_EQ(cube_level(10, -32), 0);
    EXPECT_EQ(cube_level(0, 28), 0);
}

TEST_F(PicturesTest, DitherIsTheSameEveryTime)
{
    open_screen(8);
    const std::vector<uint8_t> px = testkit::random_bytes(16 * 16 * 3, 3);
    pic* a = pic_make(px.data(), 16, 16, 0);
    pic* b = pic_make(px.data(), 16, 16, 0);
    ASSERT_TRUE(a && b);
    pic_draw(a, 0, 0);
    // Column 20 is clear of the first picture, which ends at column 15, and is a multiple of 4, so
    // both start at the same place in the dither pattern.
    pic_draw(b, 20, 0);
    EXPECT_EQ(mask(0, 0, 15, 15, 0), mask(20, 0, 35, 15, 0));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x, y), at(20 + x, y));
    pic_free(a);
    pic_free(b);
}

TEST_F(PicturesTest, KeyColourTakesTheThemePen)
{
    open_screen(8);
    // A thumbnail on an own bubble: the bubble colour around a grey square.
    const uint32_t bubble = static_cast<uint32_t>(rgbc[9]);
    std::vector<uint8_t> px = solid(12, 12, bubble);
    // Grey 128 dithers to level 2 in every matrix cell, so the square can be checked against one
    // single pen.
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) px[(size_t(y) * 12 + x) * 3 + 0] = px[(size_t(y) * 12 + x) * 3 + 1] = px[(size_t(y) * 12 + x) * 3 + 2] = 128;
    // Pixels equal to the key take the pen of the slot with that colour, here slot 9, so the
    // picture's edge matches a bubble drawn with the same pen.
    pic* p = pic_make(px.data(), 12, 12, bubble);
    ASSERT_NE(p, nullptr);
    pic_draw(p, 0, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            if (x >= 4 && x < 8 && y >= 4 && y < 8) {
                ASSERT_EQ(at(x, y), cube_pen(2, 2, 2));
            } else {
                ASSERT_EQ(at(x, y), static_cast<uint32_t>(pen[9])) << x << "," << y;
            }
        }
    pic_free(p);
    // A key colour that no slot has is dithered like the rest.
    const std::vector<uint8_t> odd = solid(4, 4, 0xFFFFFF);
    // With every slot set to one other colour, no slot matches the white key and the picture has
    // no theme pen to take.
    std::fill(std::begin(rgbc), std::end(rgbc), 0x010203);
    p = pic_make(odd.data(), 4, 4, 0xFFFFFF);
    pens_free();
    pens_alloc();
    ASSERT_NE(p, nullptr);
    pic_draw(p, 0, 0);
    // White gives level 3 at the matrix cell holding 0 and level 4 beside it. A single pen for the
    // key would have made both pixels equal.
    EXPECT_EQ(at(0, 0), cube_pen(3, 3, 3));
    EXPECT_EQ(at(1, 0), cube_pen(4, 4, 4));
    pic_free(p);
}

TEST_F(PicturesTest, EmoticonRingRendersEachPictureOnce)
{
    pic* first = emo_pic(0, 16, 0xFFFFFF);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(emo_pic(0, 16, 0xFFFFFF), first);
    // emoc_next is the entry the next new picture will use; it moved for the first request and
    // stayed put for the repeated one.
    EXPECT_EQ(emoc_next, 1);
    // Token, size and background together form the key, so a change in just one of them makes a
    // new picture.
    EXPECT_NE(emo_pic(0, 16, 0x000000), first);   // another background
    EXPECT_NE(emo_pic(0, 17, 0xFFFFFF), first);   // another size
    EXPECT_NE(emo_pic(1, 16, 0xFFFFFF), first);   // another token
    EXPECT_EQ(emoc_next, 4);
    // The pixels are the renderer's.
    std::vector<uint8_t> want(16 * 16 * 3);
    emo_render(0, 16, 0xFFFFFF, want.data());
    pic_draw(first, 10, 10);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* c = &want[(size_t(y) * 16 + x) * 3];
            ASSERT_EQ(at(10 + x, 10 + y), uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
        }
    // Fill the ring: the 49th different picture replaces the first one made.
    for (int i = 4; i < emoc_entries; ++i) ASSERT_NE(emo_pic(i % 18, 20 + i, 0x102030), nullptr);
    // The loop asked for sizes 24 to 67, each different, so every request took a new entry and the
    // index wrapped from the end back to 0.
    EXPECT_EQ(emoc_next, 0);
    // Wrapping alone replaces nothing; the old picture stays until a new one needs its entry.
    EXPECT_EQ(emoc[0].picture, first);
    // Size 99 was not asked for before, so this cannot match an entry already in the ring.
    pic* forty_ninth = emo_pic(5, 99, 0x102030);
    ASSERT_NE(forty_ninth, nullptr);
    EXPECT_EQ(emoc[0].picture, forty_ninth);
    EXPECT_EQ(emoc_next, 1);
    // Asked for again, the first is rendered anew into the next entry.
    pic* again = emo_pic(0, 16, 0xFFFFFF);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(emoc[1].picture, again);
    EXPECT_EQ(emoc_next, 2);
}

TEST_F(PicturesTest, EmoticonOnAPaletteScreenKeepsItsBackgroundPen)
{
    open_screen(8);
    // The background is a theme slot's colour, so the emoticon's background pixels should come out
    // in that slot's pen and not as a dither.
    const uint32_t bg = static_cast<uint32_t>(rgbc[10]);
    pic* p = emo_pic(6, 24, bg);
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> want(24 * 24 * 3);
    emo_render(6, 24, bg, want.data());
    pic_draw(p, 0, 0);
    int background = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const uint8_t* c = &want[(size_t(y) * 24 + x) * 3];
            // Only pixels the renderer left at exactly bg are compared; the rest are dithered and
            // not checked here.
            if ((uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]) == bg) {
                ASSERT_EQ(at(x, y), static_cast<uint32_t>(pen[10]));
                ++background;
            }
        }
    // Guards against a loop that compared nothing: more than 96 of the 576 pixels must have been
    // background.
    EXPECT_GT(background, 24 * 4);
}

} // namespace
} // namespace drawtest
