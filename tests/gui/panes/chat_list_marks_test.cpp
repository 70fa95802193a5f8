// The shared marks: the unread badge, the delivery ticks and the avatar with
// its corners and its request to the engine.
#include <cstring>
#include <vector>

#include "engine/link.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/lines/line_hooks.h"
#include "gui/panes/chat_list.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"
#include "panes_fixture.h"

namespace panetest {
namespace {

class MarksTest : public PanesTest {
protected:
    void SetUp() override
    {
        PanesTest::SetUp();
        open(800, 600);
    }
    // Draws in a pass over a 100 x 40 box at (10, 10) filled with slot 0.
    template <class F>
    std::vector<uint8_t> drawn(F f)
    {
        cv_begin(10, 10, 109, 49);
        box(0, 10, 10, 109, 49);
        f();
        cv_end();
        std::vector<uint8_t> out;
        for (int y = 10; y < 50; ++y)
            for (int x = 10; x < 110; ++x) {
                const uint32_t c = at(x, y);
                out.push_back(uint8_t(c >> 16));
                out.push_back(uint8_t(c >> 8));
                out.push_back(uint8_t(c));
            }
        return out;
    }
    // Columns of the box holding a pixel of the colour.
    int span(uint32_t colour, int* left = nullptr)
    {
        int lo = 1000, hi = -1;
        for (int y = 10; y < 50; ++y)
            for (int x = 10; x < 110; ++x)
                if (at(x, y) == colour) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        if (left) *left = lo;
        return hi < lo ? 0 : hi - lo + 1;
    }
};

TEST_F(MarksTest, BadgeCountsUpTo999)
{
    const auto b999 = drawn([] { draw_badge(999, 100, 30, 6); });
    EXPECT_EQ(drawn([] { draw_badge(1500, 100, 30, 6); }), b999) << "1500 shows as 999";
    EXPECT_NE(drawn([] { draw_badge(998, 100, 30, 6); }), b999);
    // The badge's right edge is at x 100; one digit keeps the minimum width.
    drawn([] { draw_badge(3, 100, 30, 6); });
    int left = 0;
    const int w = span(shown(6), &left);
    EXPECT_EQ(left + w - 1, 100);
    EXPECT_EQ(w, fonts.sh + 7);
    // Digits in slot 20 on the light theme, slot 21 on the others.
    EXPECT_GT(span(shown(20)), 0);
}

TEST_F(MarksTest, TicksByStatus)
{
    struct row {
        int status;
        int slot;          // the colour of the mark
        int width;         // columns it spans
    };
    const row rows[] = {{-1, 18, 11}, {0, 5, 11}, {1, 5, 11}, {2, 5, 14}, {3, 11, 14}, {4, 11, 14}};
    for (const row& r : rows) {
        drawn([&] { draw_ticks(r.status, 50, 40); });
        int left = 0;
        EXPECT_EQ(span(shown(r.slot), &left), r.width) << r.status;
        EXPECT_EQ(left, r.status <= 0 ? 51 : 50) << r.status;
    }
    // A failed mark carries a white stroke and dot; read ticks are blue.
    drawn([] { draw_ticks(-1, 50, 40); });
    EXPECT_EQ(at(56, 33), shown(20));
    EXPECT_EQ(at(56, 37), shown(20));
}

TEST_F(MarksTest, PlaceholderAvatarsForPeopleAndGroups)
{
    chat_rec* person = add({.jid = "a@s.whatsapp.net", .name = "A"});
    chat_rec* group = add({.jid = "g@g.us", .name = "G", .group = true});
    const auto p = drawn([&] { draw_avatar_bg(person, 20, 10, 40, 0); });
    const auto g = drawn([&] { draw_avatar_bg(group, 20, 10, 40, 0); });
    const auto none = drawn([&] { draw_avatar_bg(nullptr, 20, 10, 40, 0); });
    EXPECT_EQ(p, none);
    EXPECT_NE(p, g);
    EXPECT_EQ(at(40, 12), shown(3)) << "the disc fills the box";
    EXPECT_EQ(span(shown(3)), 41) << "radius size / 2";
    EXPECT_TRUE(sent.empty()) << "offline: nothing is asked";
}

TEST_F(MarksTest, MissingAvatarIsAskedForOnceWhileOnline)
{
    chat_rec* c = add({.jid = "a@s.whatsapp.net", .name = "A"});
    session.app = 4;
    link_on = 1;
    drawn([&] { draw_avatar_bg(c, 20, 10, 40, 0); });
    drawn([&] { draw_avatar_bg(c, 20, 10, 40, 0); });
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06X", unsigned(rgbc[0]));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{"AVATAR", "a@s.whatsapp.net", "40", colour}));
    EXPECT_EQ(c->avatar_asked, 1);

    chat_rec* d = add({.jid = "d@s.whatsapp.net", .name = "D"});
    session.app = 2;   // linked but not online
    drawn([&] { draw_avatar_bg(d, 20, 10, 40, 0); });
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(d->avatar_asked, 0);
}

TEST_F(MarksTest, PicturesAreCentredAndTheirCornersTakeTheRowColour)
{
    chat_rec* c = add({.jid = "a@s.whatsapp.net", .name = "A"});
    const uint32_t red = 0xC01020;
    std::vector<uint8_t> px(36 * 36 * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = 0xC0;
        px[i + 1] = 0x10;
        px[i + 2] = 0x20;
    }
    c->avatar = pic_make(px.data(), 36, 36, 0xFFFFFF);
    ASSERT_NE(c->avatar, nullptr);
    session.app = 4;
    link_on = 1;

    drawn([&] { draw_avatar_bg(c, 20, 10, 40, 0); });
    EXPECT_TRUE(sent.empty()) << "an avatar that exists is not asked for";
    EXPECT_EQ(at(22, 12), red) << "on the pane's own colour the corners stay";
    EXPECT_EQ(span(red), 36);

    drawn([&] { draw_avatar_bg(c, 20, 10, 40, 13); });   // a hovered row
    EXPECT_EQ(at(22, 12), shown(13)) << "corner";
    EXPECT_EQ(at(40, 30), red) << "middle";
    EXPECT_EQ(at(22, 30), red) << "left edge at the middle row";
    EXPECT_EQ(at(40, 12), red) << "top edge at the middle column";

    // Too large for the box and no smaller one: the placeholder.
    drawn([&] { draw_avatar_bg(c, 20, 10, 30, 0); });
    EXPECT_EQ(span(red), 0);
    EXPECT_EQ(at(35, 25), shown(3));
    EXPECT_TRUE(sent.empty()) << "too large is not missing";

    pic_free(c->avatar);
    c->avatar = nullptr;
}

} // namespace
} // namespace panetest
