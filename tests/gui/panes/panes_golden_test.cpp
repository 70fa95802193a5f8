// The rail and the chat-list pane kept as PNG renders: a light-theme list
// with every kind of row mark, and a dark-theme plug-in panel with plug-in
// slots in the rail. Compared with a small tolerance; make_goldens.sh
// (ZT_REMAKE_GOLDENS=1) draws them anew after an intended change.
#include <cstdlib>
#include <cstring>

#include "foundation/mem.h"
#include "gui/draw/draw_fixture.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/rail.h"
#include "plugins/plugin/plugin.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"
#include "panes_fixture.h"
#include "platform/intuition/intuition.h"

namespace panetest {
namespace {

class PanesGolden : public PanesTest {
protected:
    // Compares the rail and list (the window's left part) with data/<name>.
    void check(const char* name)
    {
        // Draws here, not in the tests, so each test can finish setting its state after open() and
        // have it all in the picture.
        draw_rail();
        draw_list();
        // lx1 and B are the last column and row inside the area, hence the + 1 for a width and a
        // height.
        const int w = layout.lx1 + 1, h = layout.B + 1;
        const std::vector<uint8_t> all = rgb();
        std::vector<uint8_t> got;
        // rgb() holds the full window at three bytes a pixel, so the left part is cut out row by
        // row. In a window 900 wide, row 2 starts at byte 2 * 900 * 3 = 5400, and w * 3 bytes are
        // taken from there.
        for (int y = 0; y < h; ++y)
            got.insert(got.end(), all.begin() + (static_cast<long>(y) * canvas.win->Width) * 3,
                       all.begin() + (static_cast<long>(y) * canvas.win->Width + w) * 3);
        const std::string path = std::string(ZT_SOURCE_DIR) + "/tests/gui/panes/data/" + name;
        // With the variable set the picture is stored and nothing is compared, so such a run says
        // nothing about whether the drawing is right.
        if (std::getenv("ZT_REMAKE_GOLDENS")) {
            drawtest::write_png(path, got, w, h);
            return;
        }
        int ww = 0, hh = 0;
        const std::vector<uint8_t> want = drawtest::read_png(path, ww, hh);
        // The sizes must agree before the loop, which uses got's index to read want. A failed
        // ASSERT leaves only check(); the calling test carries on.
        ASSERT_EQ(ww, w) << path;
        ASSERT_EQ(hh, h);
        // A pixel counts once however many of its channels are off. A channel of 100 against 108
        // still passes, 109 does not. Up to half a percent of the pixels may differ.
        int differ = 0;
        for (size_t i = 0; i < got.size(); i += 3)
            if (std::abs(got[i] - want[i]) > 8 || std::abs(got[i + 1] - want[i + 1]) > 8 ||
                std::abs(got[i + 2] - want[i + 2]) > 8)
                ++differ;
        // A handful of pixels may move with a font package's update.
        EXPECT_LE(differ, w * h / 200) << name << ": " << differ << " pixels differ";
        // Written even when the test passes within the tolerance, so small drifts can be looked at
        // too.
        if (differ) drawtest::write_png(std::string(::testing::TempDir()) + "/" + name, got, w, h);
    }
};

TEST_F(PanesGolden, LightListWithEveryMark)
{
    open(900, 600);
    // The text is long on purpose, to show how a row deals with more than it can hold. The chats
    // that follow vary unread count, group, mute, pin, own-message status and kind, so a change to
    // one mark shows up in this single picture.
    add({.jid = "ania@s.whatsapp.net", .name = "Ania Kowalska", .time = 1700000900, .unread = 3,
         .text = "See you tomorrow at ten, bring the notes from last week please"});
    add({.jid = "family@g.us", .name = "Family", .time = 1700000800, .group = true, .sender = "Tomek",
         .kind = "image", .text = ""});
    add({.jid = "celina@s.whatsapp.net", .name = "Celina", .time = 1700000700, .muted = true, .pinned = true,
         .from_me = true, .status = 3, .text = "Done!"});
    add({.jid = "work@g.us", .name = "Work", .time = 1700000600, .unread = 1500, .group = true, .muted = true,
         .sender = "Boss", .kind = "doc", .text = "report.pdf"});
    add({.jid = "dawid@s.whatsapp.net", .name = "Dawid", .time = 1700000500, .from_me = true, .status = -1,
         .text = "Not sent"});
    add({.jid = "ewa@s.whatsapp.net", .name = "Ewa", .time = 1700000400, .kind = "ptt", .text = ""});
    add({.jid = "filip@s.whatsapp.net", .name = "Filip", .time = 1700000300, .from_me = true, .status = 0,
         .kind = "location", .text = ""});
    // The open chat is a different one from the most recent, so its row is not simply the newest.
    // The hover marks are set by hand, as no pointer moves in this test.
    conv.cur = chat_find("ewa@s.whatsapp.net");
    list_view.hover_row = 1;
    pointer.hov_id = 51;
    session.app = 1;
    std::strcpy(status_bar.sa_stage, "Connecting to the server");
    status_bar.sa_step = 2;
    check("light_list.png");
}

TEST_F(PanesGolden, DarkPanelWithPlugInSlots)
{
    // Theme and plug-ins are switched on before open(), so the window is opened with them already
    // in force.
    pr.dark = 1;
    pr.plugins = 1;
    open(900, 600);
    add({.jid = "ania@s.whatsapp.net", .name = "Ania", .time = 1700000900, .unread = 2});
    // The table is filled directly and no plug-in is started. The icon words differ in kind:
    // "Weather" is not a known word, so its slot shows the first three characters.
    nplugs = 3;
    const char* icons[3] = {"sun", "rss", "Weather"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(plugs[i].name, sizeof plugs[i].name, "p%d", i);
        std::snprintf(plugs[i].title, sizeof plugs[i].title, "Plug-in %d", i);
        std::snprintf(plugs[i].icon, sizeof plugs[i].icon, "%s", icons[i]);
        plugs[i].enabled = 1;
        plugs[i].ran = 1;
    }
    // The badge goes on slot 1 while the panel of slot 0 is open, so the picture holds both a
    // badge and an open slot.
    plugs[1].badge = 4;
    plug_rec& p = plugs[0];
    utf8_to_font("Weather in Kraków", p.panel_title, sizeof p.panel_title);   // the display charset
    std::strcpy(p.status, "Updated 12:00");
    // 'H' and 'T' entries are text, 'I' entries are recorded as boxes for clicks, and '-' takes up
    // space between groups. The arg matters for 'I' entries and is null for the rest.
    const struct {
        char kind;
        const char* text;
        const char* arg;
    } lines[] = {{'H', "Today", nullptr},
                 {'T', "Sunny spells, light wind from the west. Evening showers are likely over the hills.", nullptr},
                 {'I', "Send the forecast to the chat", "send"},
                 {'I', "Open the full forecast in the browser", "url:https://example.org/"},
                 {'-', "", nullptr},
                 {'H', "Tomorrow", nullptr},
                 {'T', "Cloudy, 14 degrees.", nullptr},
                 {'I', "Refresh every hour", "run:hourly"}};
    for (const auto& l : lines) {
        // Appends at nitems. Text and arg are heap copies because reset() hands both to mem_free;
        // a missing arg stays null.
        plug_item& it = p.items[p.nitems++];
        it.kind = static_cast<uint8_t>(l.kind);
        it.text = mem_strdup(l.text);
        it.arg = l.arg ? mem_strdup(l.arg) : nullptr;
    }
    plug_view = 0;
    // Item hover ids start at 70 and count the recorded 'I' boxes, not all entries, so 71 is the
    // second one, "Open the full forecast in the browser".
    pointer.hov_id = 71;
    check("dark_panel.png");
}

} // namespace
} // namespace panetest
