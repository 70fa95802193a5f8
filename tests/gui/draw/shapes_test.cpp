// Shapes and icons pixel by pixel: boxes, rounded boxes, discs, rings, lines,
// the icon bitmaps at their own size and scaled, and the drawn gear and face.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_fixture.h"
#include "gui/draw/icons.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"

namespace drawtest {
namespace {

using rows = std::vector<std::string>;

class ShapesTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        clear(0);
    }
    rows ink(int x0, int y0, int x1, int y1) const { return mask(x0, y0, x1, y1, shown(5)); }
    // Widths of the inked runs of each row.
    std::vector<int> widths(int x0, int y0, int x1, int y1) const
    {
        std::vector<int> w;
        for (const std::string& r : ink(x0, y0, x1, y1)) w.push_back(static_cast<int>(std::count(r.begin(), r.end(), '#')));
        return w;
    }
};

TEST_F(ShapesTest, BoxCornersAreInclusive)
{
    box(5, 2, 3, 2, 3);   // one pixel
    box(5, 10, 10, 9, 20);   // x1 = x0 - 1: nothing
    box(5, 10, 10, 20, 9);   // y1 = y0 - 1: nothing
    box(5, 30, 30, 32, 31);
    EXPECT_EQ(ink(1, 2, 3, 4), (rows{"...", ".#.", "..."}));
    EXPECT_EQ(count_other(8, 8, 22, 22, shown(0)), 0);
    EXPECT_EQ(ink(29, 29, 33, 32), (rows{".....", ".###.", ".###.", "....."}));
}

TEST_F(ShapesTest, DiscRowsFollowTheRadius)
{
    disc(5, 10, 10, 0);
    EXPECT_EQ(ink(9, 9, 11, 11), (rows{"...", ".#.", "..."}));
    disc(5, 30, 30, 2);
    EXPECT_EQ(widths(27, 27, 33, 33), (std::vector<int>{0, 3, 5, 5, 5, 3, 0}));
    disc(5, 60, 60, -1);
    EXPECT_EQ(count_other(55, 55, 65, 65, shown(0)), 0);
    // A larger disc is symmetric and inside the circle of radius r + 1/2.
    disc(5, 100, 100, 12);
    const rows d = ink(87, 87, 113, 113);
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 27; ++x) {
            EXPECT_EQ(d[y][x], d[26 - y][x]);
            EXPECT_EQ(d[y][x], d[y][26 - x]);
            const int dx = x - 13, dy = y - 13;
            if (d[y][x] == '#') {
                EXPECT_LE(dx * dx + dy * dy, 12 * 12 + 12);
            }
        }
}

TEST_F(ShapesTest, RingIsAHollowDiscInSlotFive)
{
    // The clock mark of an unsent message: radius 5.
    ring(20, 20, 5);
    EXPECT_EQ(ink(14, 14, 26, 26), (rows{
                                       ".............",
                                       "....#####....",
                                       "...#######...",
                                       "..###...###..",
                                       ".###.....###.",
                                       ".###.....###.",
                                       ".###.....###.",
                                       ".###.....###.",
                                       ".###.....###.",
                                       "..###...###..",
                                       "...#######...",
                                       "....#####....",
                                       ".............",
                                   }));
    // The rail's status mark: a disc of radius 3 inside a ring of radius 9
    // leaves a gap between them.
    disc(6, 60, 60, 3);
    ring(60, 60, 9);
    const uint32_t bg = shown(0);
    EXPECT_EQ(at(60, 55), bg);
    EXPECT_EQ(at(60, 51), shown(5));
    EXPECT_EQ(at(60, 57), shown(6));
}

TEST_F(ShapesTest, RoundedBoxCorners)
{
    rbox(5, 10, 10, 29, 29, 4);
    EXPECT_EQ(ink(10, 10, 29, 14), (rows{
                                        "..################..",
                                        ".##################.",
                                        "####################",
                                        "####################",
                                        "####################",
                                    }));
    EXPECT_EQ(ink(10, 25, 29, 29)[4], "..################..");
}

TEST_F(ShapesTest, RoundedBoxRadiusShrinksToFit)
{
    // Radius 20 on a 10 x 30 box: 8 at most, then 5 for the width.
    rbox(5, 10, 10, 19, 39, 20);
    const rows r5 = ink(10, 10, 19, 15);
    EXPECT_EQ(r5, (rows{"...####...", ".########.", ".########.", "##########", "##########", "##########"}));
    // One pixel high: a plain box whatever the radius.
    rbox(5, 40, 50, 60, 50, 6);
    EXPECT_EQ(ink(39, 50, 61, 50), (rows{".#####################."}));
    // Radius 0 and negative: plain boxes.
    rbox(5, 70, 70, 73, 73, 0);
    rbox(5, 80, 70, 83, 73, -3);
    EXPECT_EQ(ink(70, 70, 83, 73), (rows(4, "####......####")));
}

TEST_F(ShapesTest, LineIncludesBothEnds)
{
    line(5, 10, 10, 14, 10);
    line(5, 20, 5, 20, 8);
    EXPECT_EQ(ink(9, 10, 15, 10), (rows{".#####."}));
    EXPECT_EQ(widths(20, 4, 20, 9), (std::vector<int>{0, 1, 1, 1, 1, 0}));
}

TEST_F(ShapesTest, IconsAtTheirOwnSizeShowTheirBits)
{
    const icon_bits* all[] = {&ic_back, &ic_iconify, &ic_fwd,    &ic_lock, &ic_down,   &ic_ban,    &ic_person,
                              &ic_camera, &ic_location, &ic_mute, &ic_pin,  &ic_pause,  &ic_play,   &ic_doc,
                              &ic_close, &ic_mic,   &ic_send,    &ic_clip, &ic_heart,  &ic_archive, &ic_chat,
                              &ic_newchat, &ic_dots, &ic_search, &ic_reply, &ic_cpu,   &ic_rss,    &ic_sun};
    for (const icon_bits* bits : all) {
        clear(0);
        icon(*bits, 5, 40, 30, 16);
        const rows got = ink(40, 30, 55, 45);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(got[y][x] == '#', ((*bits)[y] >> (15 - x)) & 1) << "icon " << (bits - all[0]) << " " << x << "," << y;
        // Clear bits leave the background; nothing beyond the square.
        EXPECT_EQ(count_other(0, 0, win_w - 1, 29, shown(0)), 0);
        EXPECT_EQ(count_other(56, 30, win_w - 1, 45, shown(0)), 0);
    }
}

TEST_F(ShapesTest, IconsScaleByNearestNeighbour)
{
    for (int n : {8, 24, 13}) {
        clear(0);
        icon(ic_sun, 5, 10, 10, n);
        const rows got = ink(10, 10, 10 + n - 1, 10 + n - 1);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                ASSERT_EQ(got[y][x] == '#', (ic_sun[y * 16 / n] >> (15 - x * 16 / n)) & 1) << n << ": " << x << "," << y;
    }
    // Size 8 is every second row and column.
    clear(0);
    icon(ic_close, 5, 0, 0, 8);
    EXPECT_EQ(ink(0, 0, 7, 7), (rows{"........", ".#....#.", "..#..##.", "...###..", "...##...", "..##.#..", ".##...#.", "........"}));
}

TEST_F(ShapesTest, GearAndFaceAreDrawnShapes)
{
    icon(ic_gear, 5, 10, 10, 3);
    icon(ic_smile, 5, 20, 10, 3);
    EXPECT_EQ(count_other(0, 0, 40, 20, shown(0)), 0) << "below size 4 nothing is drawn";

    // The rail's gear at 18: symmetric under both mirrors and the transpose,
    // a hole in the middle, teeth on the axes reaching the square's edge,
    // gaps between the teeth at the edge.
    icon(ic_gear, 5, 100, 100, 18);
    const rows g = ink(100, 100, 117, 117);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) {
            ASSERT_EQ(g[y][x], g[17 - y][x]);
            ASSERT_EQ(g[y][x], g[y][17 - x]);
            ASSERT_EQ(g[y][x], g[x][y]);
        }
    EXPECT_EQ(g[8][8], '.');
    EXPECT_EQ(g[8][0], '#');
    EXPECT_EQ(g[0][8], '#');
    EXPECT_EQ(g[8][4], '#');
    EXPECT_EQ(g[2][5], '.');

    // The composer's face at 20: outline ring, two eyes, a mouth below the middle.
    icon(ic_smile, 6, 150, 100, 20);
    const rows f = mask(150, 100, 169, 119, shown(6));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(f[y][x], f[y][19 - x]);
    EXPECT_EQ(f[10][0], '#');
    EXPECT_EQ(f[10][10], '.');
    EXPECT_EQ(f[7][6], '#');     // an eye
    EXPECT_EQ(f[14][10], '#');   // the mouth
    EXPECT_EQ(f[5][10], '.');    // nothing above the eyes inside the face
}

TEST_F(ShapesTest, ShapesInsideABufferedPassUseTheOffset)
{
    buf_make(100, 100);
    cv_begin(50, 60, 149, 159);
    disc(5, 55, 65, 2);
    icon(ic_play, 5, 80, 80, 16);
    rbox(5, 100, 100, 110, 110, 3);
    cv_end();
    EXPECT_EQ(widths(52, 62, 58, 68), (std::vector<int>{0, 3, 5, 5, 5, 3, 0}));
    EXPECT_EQ(ink(80, 87, 95, 87)[0], "...###########..");
    EXPECT_EQ(ink(100, 100, 110, 100)[0], "..#######..");
}

} // namespace
} // namespace drawtest
