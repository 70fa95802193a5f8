// Emoticon pictures: named points of every picture have the colours of their
// parts, the sampling factor follows the size, thumb down mirrors thumb up,
// odd tokens and sizes are safe, and whole sheets match golden images made by
// a separate implementation (make_goldens.py beside this file).
#include "gui/emoji/emoji.h"

#include "foundation/mem.h"
#include "media/picture/photo.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct rgb {
    int r, g, b;
    bool operator==(const rgb&) const = default;
    auto operator<=>(const rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const rgb& c)
{
    return os << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

constexpr rgb face{255, 200, 61}, rim{217, 148, 15}, eye{74, 44, 18}, mouth{110, 42, 14},
    teeth{255, 255, 255}, tongue{255, 111, 134}, tongue_edge{201, 68, 86}, tear{82, 182, 255},
    heart{232, 40, 60}, heart_edge{168, 16, 31}, lens{30, 30, 36}, lens_light{106, 106, 120},
    cuff{74, 134, 224}, cuff_edge{46, 95, 170};

// A background none of the pictures use.
constexpr uint32_t bg_value = 0x10E040;
constexpr rgb bg{0x10, 0xE0, 0x40};

constexpr std::array palette{face,  rim,  eye,       mouth,        teeth, tongue, tongue_edge, tear,
                             heart, heart_edge, lens, lens_light, cuff,  cuff_edge, bg};

struct picture {
    int size;
    std::vector<uint8_t> px;
    rgb at_pixel(int x, int y) const
    {
        const uint8_t* p = &px[(size_t(y) * size + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // The pixel that covers the design point (u, v).
    rgb at(int u, int v) const { return at_pixel((u + 256) * size / 512, (v + 256) * size / 512); }
};

picture render(int token, int size, uint32_t background = bg_value)
{
    picture p{size, std::vector<uint8_t>(size_t(size) * size * 3 + 16, 0xAB)};
    emo_render(token, size, background, p.px.data());
    for (size_t i = size_t(size) * size * 3; i < p.px.size(); i++)
        EXPECT_EQ(p.px[i], 0xAB) << "written past the picture";
    p.px.resize(size_t(size) * size * 3);
    return p;
}

rgb nearest(rgb c)
{
    rgb best = palette[0];
    int best_d = INT_MAX;
    for (const rgb& p : palette) {
        const int d = (c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) + (c.b - p.b) * (c.b - p.b);
        if (d < best_d) {
            best_d = d;
            best = p;
        }
    }
    return best;
}

// A named point of a picture: at sizes from min_size up the pixel there is
// closest to the expected colour; at the largest size it is exactly that
// colour.
struct point {
    int token;
    int u, v;
    rgb want;
    int min_size;
    const char* what;
};

constexpr int faces[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 15, 16};

const point points[] = {
    // Hearts.
    {6, 0, 0, heart, 16, "heart middle"},
    {6, -100, -60, heart, 16, "left lobe"},
    {6, 100, -60, heart, 16, "right lobe"},
    {6, 0, 212, heart_edge, 64, "border at the tip"},
    {6, -200, -60, heart_edge, 64, "border at the side"},
    {6, 0, -170, bg, 16, "notch between the lobes"},
    {6, -240, 200, bg, 16, "corner"},
    // Thumb up: fist, thumb, outlines, finger lines.
    {7, 10, 75, face, 24, "fist"},
    {7, -85, -120, face, 32, "thumb"},
    {7, -85, -240, rim, 64, "tip of the thumb's outline"},
    {7, 192, 75, rim, 64, "fist outline"},
    {7, 110, 103, rim, 64, "finger line"},
    {7, 150, -150, bg, 16, "beside the thumb"},
    {7, 0, 240, bg, 16, "below the fist"},
    // Thumb down: the same upside down.
    {14, 10, -75, face, 24, "fist"},
    {14, -85, 120, face, 32, "thumb"},
    {14, -85, 240, rim, 64, "tip of the thumb's outline"},
    {14, 110, -103, rim, 64, "finger line"},
    {14, 150, 150, bg, 16, "beside the thumb"},
    // Folded hands.
    {17, -60, 0, face, 24, "left hand"},
    {17, 60, 60, face, 24, "right hand"},
    {17, 0, 0, rim, 128, "line between the hands"},
    {17, -30, -170, face, 64, "finger tips"},
    {17, 0, 185, cuff, 24, "sleeve"},
    {17, 0, 220, cuff_edge, 128, "sleeve border"},
    {17, 200, 0, bg, 16, "beside the hands"},
    {17, 0, -245, bg, 16, "above the finger tips"},
    {17, 0, -190, bg, 32, "the notch between the finger tips"},
    {17, 55, -165, face, 32, "the right finger tip"},
    // Eyes of every kind.
    {3, -80, -60, eye, 24, "open eye of the wink"},
    {3, 80, -72, eye, 64, "closed eye of the wink"},
    {3, 80, -30, face, 64, "under the wink's arc"},
    {2, -55, -60, eye, 32, "point of >"},
    {2, 55, -60, eye, 32, "point of <"},
    {2, -125, -60, face, 64, "inside >"},
    {15, -80, -85, eye, 48, "top of ^"},
    {15, -80, -45, face, 64, "under ^"},
    {16, -80, -85, eye, 48, "top of ^"},
    {16, -175, -5, tear, 24, "left tear"},
    {16, 175, -5, tear, 24, "right tear"},
    {9, -90, 25, tear, 24, "tear"},
    {9, 90, 25, face, 24, "no second tear"},
    {10, -80, -60, eye, 24, "large eye"},
    {10, -80, -103, eye, 128, "large eye, upper part"},
    {0, -80, -103, face, 128, "above a normal eye"},
    {11, -110, -40, lens, 24, "left lens"},
    {11, 110, -40, lens, 24, "right lens"},
    {11, -145, -85, lens_light, 64, "light on the left lens"},
    {11, 80, -85, lens_light, 64, "light on the right lens"},
    {11, 0, -85, lens, 64, "bridge"},
    {11, -205, -93, lens, 64, "arm"},
    // Mouths.
    {0, 0, 130, mouth, 32, "smile"},
    {0, 0, 100, face, 32, "inside the smile"},
    {3, 0, 130, mouth, 32, "smile"},
    {11, 0, 130, mouth, 32, "smile"},
    {1, 0, 42, teeth, 32, "teeth"},
    {1, 0, 90, mouth, 32, "open mouth"},
    {1, 0, 160, tongue, 32, "tongue"},
    {1, -90, 130, mouth, 64, "open mouth beside the tongue"},
    {2, 0, 42, teeth, 32, "teeth"},
    {15, 0, 160, tongue, 32, "tongue"},
    {16, 0, 90, mouth, 32, "open mouth"},
    {4, 35, 128, tongue, 32, "stuck-out tongue"},
    {4, 35, 182, tongue_edge, 128, "tongue edge"},
    {4, -80, 85, mouth, 64, "line of the mouth"},
    {4, -80, 125, face, 32, "below the line"},
    {5, 0, 111, mouth, 64, "kiss ring"},
    {5, 0, 75, face, 64, "inside the kiss ring"},
    {5, 205, 144, heart, 64, "small heart"},
    {8, 0, 90, mouth, 32, "sad arc"},
    {8, 0, 130, face, 32, "below the sad arc"},
    {9, 0, 90, mouth, 32, "sad arc"},
    {10, 0, 110, mouth, 24, "open oval"},
    {12, 2, 100, mouth, 32, "middle of the slanted line"},
    {12, -95, 75, face, 64, "above its left end"},
    {12, 100, 125, face, 64, "below its right end"},
    {13, 0, 100, mouth, 32, "straight line"},
    {13, 0, 130, face, 32, "below it"},
    {13, 0, 70, face, 32, "above it"},
};

TEST(EmojiRender, NamedPointsHaveTheirColours)
{
    std::vector<point> all(std::begin(points), std::end(points));
    for (int t : faces) {
        all.push_back({t, 0, -165, face, 16, "forehead"});
        all.push_back({t, 0, -225, rim, 64, "face ring"});
        all.push_back({t, -230, 0, rim, 64, "face ring at the side"});
        all.push_back({t, -245, -245, bg, 16, "corner"});
        all.push_back({t, -200, 200, bg, 32, "beyond the face"});
    }
    for (int t : {0, 1, 4, 5, 8, 9, 12, 13})
        all.push_back({t, -80, -50, eye, 24, "left eye"}), all.push_back({t, 80, -50, eye, 24, "right eye"});
    for (int size : {16, 24, 32, 48, 64, 128}) {
        std::array<picture, 18> pics;
        for (int t = 0; t < 18; t++)
            pics[size_t(t)] = render(t, size);
        for (const point& p : all) {
            if (size < p.min_size)
                continue;
            const rgb got = pics[size_t(p.token)].at(p.u, p.v);
            SCOPED_TRACE(testing::Message() << "token " << p.token << " (" << emo_tok[size_t(p.token)]
                                            << ") size " << size << ": " << p.what);
            EXPECT_EQ(nearest(got), p.want) << "pixel " << got;
            if (size == 128) {
                EXPECT_EQ(got, p.want);
            }
        }
    }
}

TEST(EmojiRender, KissHeartReachesPastTheFace)
{
    // Design point (470, 400) lies outside the face disc and inside the
    // heart's inner part; at 64 pixels its pixel holds no other sample.
    for (uint32_t back : {0xFFFFFFu, 0x000000u}) {
        const picture kiss = render(5, 64, back);
        const picture smile = render(0, 64, back);
        EXPECT_EQ(kiss.at_pixel(470 * 64 / 512, 400 * 64 / 512), heart);
        EXPECT_EQ(smile.at_pixel(470 * 64 / 512, 400 * 64 / 512),
                  (rgb{int(back >> 16), int((back >> 8) & 255), int(back & 255)}));
    }
}

// Every colour that averaging n samples of the given colours can give.
std::set<rgb> mixes(const std::vector<rgb>& colours, int n)
{
    std::set<rgb> out;
    std::vector<int> count(colours.size(), 0);
    // All ways of spreading n samples over the colours.
    auto walk = [&](auto&& self, size_t i, int left) -> void {
        if (i + 1 == colours.size()) {
            count[i] = left;
            rgb sum{0, 0, 0};
            for (size_t k = 0; k < colours.size(); k++) {
                sum.r += colours[k].r * count[k];
                sum.g += colours[k].g * count[k];
                sum.b += colours[k].b * count[k];
            }
            out.insert({sum.r / n, sum.g / n, sum.b / n});
            return;
        }
        for (int c = 0; c <= left; c++) {
            count[i] = c;
            self(self, i + 1, left - c);
        }
    };
    walk(walk, 0, n);
    return out;
}

TEST(EmojiRender, SamplesPerPixelFollowTheSize)
{
    // The heart on black: each pixel is an average of heart, border and
    // background samples, so its colour tells how many samples were taken.
    const std::vector<rgb> colours{heart, heart_edge, {0, 0, 0}};
    const std::set<rgb> by[5] = {{}, {}, mixes(colours, 4), mixes(colours, 9), mixes(colours, 16)};
    const struct {
        int size, s;
    } cases[] = {{1, 2}, {10, 2}, {24, 2}, {25, 3}, {40, 3}, {41, 4}, {100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        const picture p = render(6, c.size, 0x000000);
        std::set<rgb> seen;
        for (int y = 0; y < c.size; y++)
            for (int x = 0; x < c.size; x++)
                seen.insert(p.at_pixel(x, y));
        for (const rgb& col : seen)
            EXPECT_TRUE(by[c.s].count(col)) << col << " is no average of " << c.s * c.s << " samples";
        if (c.size < 10)
            continue;
        for (int other : {2, 3, 4}) {
            if (other == c.s || (c.s == 2 && other == 4))
                continue; // averages of 4 samples are also averages of 16
            bool outside = false;
            for (const rgb& col : seen)
                outside |= !by[other].count(col);
            EXPECT_TRUE(outside) << "every pixel is also an average of " << other * other << " samples";
        }
    }
}

TEST(EmojiRender, ThumbDownIsThumbUpUpsideDown)
{
    // At 16 and 64 pixels the sample rows lie symmetrically about the middle,
    // so the mirror image is exact; elsewhere rows are one design unit apart
    // and only edge pixels may differ a little.
    for (int size : {16, 64, 30, 37}) {
        SCOPED_TRACE(size);
        const picture up = render(7, size), down = render(14, size);
        long diff = 0;
        int worst = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const rgb a = up.at_pixel(x, y), b = down.at_pixel(x, size - 1 - y);
                const int d = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                diff += d;
                worst = std::max(worst, d);
            }
        if (size == 16 || size == 64)
            EXPECT_EQ(diff, 0);
        else
            EXPECT_LT(double(diff) / (size * size), 6.0) << "worst pixel differs by " << worst;
        EXPECT_NE(up.px, down.px);
    }
}

TEST(EmojiRender, UnknownTokenIsAFaceWithEyesAndNoMouth)
{
    const picture plain = render(18, 64);
    for (int t : {-1, 19, 1000, INT_MIN, INT_MAX})
        EXPECT_EQ(render(t, 64).px, plain.px) << t;
    EXPECT_EQ(plain.at(-80, -50), eye);
    EXPECT_EQ(plain.at(80, -50), eye);
    EXPECT_EQ(plain.at(0, -165), face);
    for (int v : {75, 90, 100, 110, 130})
        EXPECT_EQ(plain.at(0, v), face) << "no mouth at v = " << v;
    // Apart from the mouth it is the face with the straight mouth.
    const picture straight = render(13, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if (y < (256 + 80) * 64 / 512 || y > (256 + 120) * 64 / 512) {
                EXPECT_EQ(plain.at_pixel(x, y), straight.at_pixel(x, y)) << x << "," << y;
            }
}

TEST(EmojiRender, TinyAndEmptySizes)
{
    std::vector<uint8_t> guard(8, 0x5A);
    for (int size : {0, -1, INT_MIN}) {
        emo_render(0, size, 0xFFFFFF, guard.data());
        EXPECT_EQ(guard, std::vector<uint8_t>(8, 0x5A)) << "size " << size << " writes nothing";
    }
    // One pixel: the average of four samples, each at the middle of a quarter
    // of the grid, where the face's ring and body meet (all face or rim).
    const picture one = render(0, 1);
    const rgb c = one.at_pixel(0, 0);
    EXPECT_GE(c.r, rim.r);
    EXPECT_LE(c.r, face.r);
    // Sizes that do not divide the grid evenly still fill every pixel.
    for (int size : {3, 7, 13, 57}) {
        const picture p = render(17, size);
        EXPECT_EQ(p.at_pixel(0, 0), bg) << size;
    }
}

TEST(EmojiRender, BackgroundShowsAroundThePicture)
{
    for (uint32_t back : {0x000000u, 0xFFFFFFu, 0x123456u}) {
        const rgb want{int(back >> 16), int((back >> 8) & 255), int(back & 255)};
        for (int t = 0; t < 18; t++) {
            const picture p = render(t, 20, back);
            EXPECT_EQ(p.at_pixel(0, 0), want) << t;
            EXPECT_EQ(p.at_pixel(19, 0), want) << t;
            EXPECT_EQ(p.at_pixel(0, 19), want) << t;
        }
    }
}

// The golden sheets: the 18 tokens side by side at one size on one background.
struct sheet {
    const char* file;
    int size;
    uint32_t bg;
};

TEST(EmojiRender, SheetsMatchGoldenImages)
{
    ASSERT_TRUE(mem_init());
    const sheet sheets[] = {
        {"emoji_16_white.png", 16, 0xFFFFFF},
        {"emoji_24_dark.png", 24, 0x1E2A36},
        {"emoji_25_grey.png", 25, 0xE8E8E8},
        {"emoji_41_blue.png", 41, 0x3A6EA5},
    };
    for (const sheet& s : sheets) {
        SCOPED_TRACE(s.file);
        const std::string png = testkit::read_file(std::string(ZT_SOURCE_DIR) + "/tests/gui/emoji/data/" + s.file);
        ASSERT_FALSE(png.empty());
        int32_t w = 0, h = 0;
        photo_rgb gold = photo_decode(reinterpret_cast<const uint8_t*>(png.data()), int64_t(png.size()), &w, &h);
        ASSERT_NE(gold, nullptr);
        ASSERT_EQ(w, 18 * s.size);
        ASSERT_EQ(h, s.size);
        int off = 0, worst = 0;
        for (int t = 0; t < 18; t++) {
            const picture p = render(t, s.size, s.bg);
            for (int y = 0; y < s.size; y++)
                for (int x = 0; x < s.size; x++) {
                    const uint8_t* g = &gold[(size_t(y) * w + size_t(t) * s.size + x) * 3];
                    const rgb a = p.at_pixel(x, y);
                    const int d = std::max({std::abs(a.r - g[0]), std::abs(a.g - g[1]), std::abs(a.b - g[2])});
                    worst = std::max(worst, d);
                    off += d > 2;
                }
        }
        mem_free(gold);
        EXPECT_EQ(off, 0) << "pixels differing by more than 2; worst " << worst;
    }
}

} // namespace
