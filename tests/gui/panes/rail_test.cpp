// The left rail drawn headless: the plug-in slots that fit, the icons by
// their word, the badges' counts, the current view's box and the user's own
// avatar.
#include <cstring>

#include "engine/link.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pens.h"
#include "gui/draw/shapes.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/rail.h"
#include "plugins/plugin/plugin.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"
#include "panes_fixture.h"

namespace panetest {
namespace {

class RailTest : public PanesTest {
protected:
    void plugins(int n, int enabled_every = 1)
    {
        pr.plugins = 1;
        nplugs = n;
        for (int i = 0; i < n; ++i) {
            std::snprintf(plugs[i].name, sizeof plugs[i].name, "p%02d", i);
            std::snprintf(plugs[i].title, sizeof plugs[i].title, "Plug-in %d", i);
            std::snprintf(plugs[i].icon, sizeof plugs[i].icon, "sun");
            plugs[i].enabled = i % enabled_every == 0;
        }
    }
    int cx() const { return (layout.rail_x0 + layout.rail_x0 + layout.RAIL - 1) / 2; }
    // The rail's pixels of slot k's box, as RGB.
    std::vector<uint32_t> slot_pixels(int k)
    {
        std::vector<uint32_t> v;
        const int y0 = layout.T + 124 + 38 * k;
        for (int y = y0; y <= y0 + 30; ++y)
            for (int x = layout.rail_x0; x < layout.rail_x0 + layout.RAIL; ++x) v.push_back(at(x, y));
        return v;
    }
};

TEST_F(RailTest, PlugInSlotsThatFit)
{
    plugins(12);
    struct row {
        int height, plugins_on, want;
    };
    // The window's inside is its height (no borders on this screen).
    const row rows[] = {
        {700, 1, 9},   // 12 enabled: at most 9
        {700, 0, 0},   // plug-ins switched off
        // Iconify shown (T + 128 < B - 156): slots end above B - 166, so
        // T + 118 + 38n <= B - 166 gives n = (B - 284) / 38.
        {380, 1, (379 - 284) / 38},
        {360, 1, (359 - 284) / 38},
        {299, 1, 0},
        // Iconify hidden (B - 156 <= T + 128): the limit is B - 128, so
        // T + 118 + 38n <= B - 128 gives n = (B - 246) / 38; the limit of
        // the taller window would leave none.
        {285, 1, 1},
    };
    for (const row& r : rows) {
        pr.plugins = r.plugins_on;
        screen(1024, r.height < 300 ? r.height + 1 : 768);   // a short screen allows a short window
        open(1000, r.height);
        ASSERT_EQ(layout.B, r.height - 1);
        EXPECT_EQ(plug_slots(), r.want) << r.height;
        close_window();
    }
    // Only enabled plug-ins count.
    plugins(6, 2);
    screen(1024, 768);
    open(1000, 700);
    EXPECT_EQ(plug_slots(), 3);
    EXPECT_STREQ(plug_slot_title(1), "Plug-in 2");
    EXPECT_STREQ(plug_slot_title(3), "");
}

TEST_F(RailTest, ExactlyTwoSlotsInAShortWindow)
{
    plugins(5);
    // T + 118 + 38 x 2 <= B - 166 < T + 118 + 38 x 3 with the Iconify button.
    open(1000, 360 + 1);
    ASSERT_TRUE(layout.T + 128 < layout.B - 156);
    EXPECT_EQ(plug_slots(), 2);
}

TEST_F(RailTest, IconsByWordWithoutRegardToCase)
{
    plugins(4);
    std::strcpy(plugs[0].icon, "sun");
    std::strcpy(plugs[1].icon, "Sun");
    std::strcpy(plugs[2].icon, "weather");
    std::strcpy(plugs[3].icon, "wea");
    open(1000, 700);
    draw_rail();
    EXPECT_EQ(slot_pixels(0), slot_pixels(1));
    EXPECT_NE(slot_pixels(0), slot_pixels(2));
    EXPECT_EQ(slot_pixels(2), slot_pixels(3)) << "an unknown word shows its first three characters";
    // The heart is red.
    std::strcpy(plugs[1].icon, "HEART");
    draw_rail();
    int red = 0;
    for (uint32_t c : slot_pixels(1)) red += c == shown(18);
    EXPECT_GT(red, 20);
}

TEST_F(RailTest, BadgesCountTheRightChats)
{
    open(1000, 700);
    add({.jid = "status@broadcast", .time = 10, .unread = 3});
    add({.jid = "a@s.whatsapp.net", .time = 9, .unread = 2});
    add({.jid = "b@s.whatsapp.net", .time = 8, .unread = 1, .muted = true});
    add({.jid = "c@s.whatsapp.net", .time = 7, .unread = 5, .archived = true});
    add({.jid = "d@s.whatsapp.net", .time = 6, .unread = 5, .muted = true, .archived = true});
    add({.jid = "e@s.whatsapp.net", .time = 5});
    // Slot-6 pixels of the badge at centre y cy on the rail's right side.
    auto rail_badge = [&](int cy) {
        return count(layout.rail_x0, cy - fonts.sh, layout.rail_x0 + layout.RAIL - 1, cy + fonts.sh, shown(6));
    };
    // The oracle: a badge of that count drawn alone in the empty
    // conversation area.
    auto alone = [&](int n) {
        const int right = layout.cx0 + 100, cy = layout.T + 200;
        cv_begin(layout.cx0, layout.T + 150, layout.cx0 + 150, layout.T + 250);
        box(0, layout.cx0, layout.T + 150, layout.cx0 + 150, layout.T + 250);
        draw_badge(n, right, cy, 6);
        cv_end();
        return count(layout.cx0, layout.T + 150, layout.cx0 + 150, layout.T + 250, shown(6));
    };
    draw_rail();
    // Chats: a and b (muted ones count; archived ones and the status chat
    // do not). Archived: c only (muted ones do not). Status: its own count.
    EXPECT_EQ(rail_badge(layout.T + 14), alone(2));
    EXPECT_EQ(rail_badge(layout.T + 52), alone(1));
    EXPECT_EQ(rail_badge(layout.T + 90), alone(3));
    EXPECT_NE(alone(2), alone(1)) << "the counts are told apart";
    // While the view is Archived or Status, their badges go.
    list_view.filter = view_archived;
    draw_rail();
    EXPECT_EQ(rail_badge(layout.T + 52), 0);
    list_view.filter = view_statuses;
    draw_rail();
    EXPECT_EQ(rail_badge(layout.T + 90), 0);
    EXPECT_EQ(rail_badge(layout.T + 52), alone(1));
}

TEST_F(RailTest, CurrentViewAndOpenPanelBoxes)
{
    pr.dark = 1;   // a theme whose slot 3 stands out from the rail
    plugins(2);
    open(1000, 700);
    const int x = layout.rail_x0 + 6;
    struct row {
        int view, panel;
        bool chats, archived, status, slot1;
    };
    const row rows[] = {{view_all, -1, true, false, false, false},
                        {view_unread, -1, true, false, false, false},
                        {view_archived, -1, false, true, false, false},
                        {view_statuses, -1, false, false, true, false},
                        {view_all, 1, false, false, false, true}};
    for (const row& r : rows) {
        list_view.filter = r.view;
        plug_view = r.panel;
        draw_rail();
        EXPECT_EQ(at(x, layout.T + 25) == shown(3), r.chats) << r.view << " " << r.panel;
        EXPECT_EQ(at(x, layout.T + 63) == shown(3), r.archived) << r.view << " " << r.panel;
        EXPECT_EQ(at(x, layout.T + 101) == shown(3), r.status) << r.view << " " << r.panel;
        EXPECT_EQ(at(x, layout.T + 124 + 38 + 15) == shown(3), r.slot1) << r.view << " " << r.panel;
    }
    plug_view = -1;
    pointer.hov_id = 5;
    draw_rail();
    EXPECT_EQ(at(x, layout.B - 70), shown(30)) << "the hovered Settings button";
    pointer.hov_id = 61;
    draw_rail();
    EXPECT_EQ(at(x, layout.T + 124 + 38 + 15), shown(30)) << "the hovered plug-in slot";
}

TEST_F(RailTest, OwnAvatarFollowsTheJidAndIsAskedForOnceOnline)
{
    open(1000, 700);
    const int a = layout.RAIL - 14;
    const int mid_y = layout.B - 14 - a / 2;
    draw_rail();
    EXPECT_EQ(at(cx() - a / 2 + 2, mid_y), shown(7)) << "no JID yet: the accent placeholder";
    EXPECT_EQ(me_chat.jid, nullptr);

    std::strcpy(my_jid, "48600000001@s.whatsapp.net");
    draw_rail();
    EXPECT_STREQ(me_chat.jid, my_jid);
    EXPECT_EQ(me_chat.jid, me_jidb);
    EXPECT_EQ(at(cx() - a / 2 + 2, mid_y), shown(7)) << "link down: still the accent placeholder";
    EXPECT_TRUE(sent.empty());

    session.app = 4;
    link_on = 1;
    draw_rail();
    draw_rail();
    EXPECT_EQ(at(cx() - a / 2 + 2, mid_y), shown(3)) << "online: the grey placeholder while it is asked for";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], "AVATAR");
    EXPECT_EQ(sent[0][1], "48600000001@s.whatsapp.net");
    EXPECT_EQ(sent[0][2], std::to_string(a));

    // Another own JID: asked for again.
    std::strcpy(my_jid, "48600000002@s.whatsapp.net");
    draw_rail();
    EXPECT_STREQ(me_chat.jid, "48600000002@s.whatsapp.net");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][1], "48600000002@s.whatsapp.net");
}

TEST_F(RailTest, NoRailNoDrawing)
{
    open(500, 400);   // narrower than 520: no rail
    ASSERT_EQ(layout.RAIL, 0);
    plugins(3);
    EXPECT_EQ(plug_slots(), 0);
    const uint32_t before = at(2, 100);
    draw_rail();
    EXPECT_EQ(at(2, 100), before);
}

} // namespace
} // namespace panetest
