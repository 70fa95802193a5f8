// The plug-in panel in the list's place: its word wrap, the heights of its
// entries, the item boxes it records for clicks, its hover ids and its
// empty and vanished states.
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/rail.h"
#include "plugins/plugin/plugin.h"
#include "gui/window/window.h"
#include "panes_fixture.h"

namespace panetest {
namespace {

class PanelTest : public PanesTest {
protected:
    plug_rec& plugin()
    {
        nplugs = 1;
        plug_rec& p = plugs[0];
        std::strcpy(p.name, "weather");
        std::strcpy(p.title, "Weather");
        std::strcpy(p.icon, "sun");
        p.enabled = 1;
        p.ran = 1;
        plug_view = 0;
        return p;
    }
    void item(plug_rec& p, char kind, const std::string& text, const char* arg = nullptr)
    {
        plug_item& it = p.items[p.nitems++];
        it.kind = static_cast<uint8_t>(kind);
        it.text = mem_strdup(text.c_str());
        it.arg = arg ? mem_strdup(arg) : nullptr;
    }
    int top() const { return layout.lh_y1 + fonts.sh + 12; }
    // Lines of pp_wrap in the normal font, as strings.
    std::vector<std::string> wrapped(const char* text, int width, int max = 8)
    {
        canvas.rp = canvas.wrp;
        SetFont(canvas.rp, fonts.f_norm);
        canvas.cur_font = 0;
        int32_t s[8], n[8];
        const int lines = pp_wrap(text, width, s, n, max);
        std::vector<std::string> out;
        for (int i = 0; i < lines; ++i) out.emplace_back(text + s[i], static_cast<size_t>(n[i]));
        return out;
    }
    int width(const char* s) { return TextLength(canvas.wrp, s, static_cast<UWORD>(std::strlen(s))); }
};

using lines = std::vector<std::string>;

TEST_F(PanelTest, WordWrap)
{
    open(1000, 700);
    SetFont(canvas.wrp, fonts.f_norm);
    // The blank after a word must fit too before the word counts as taken.
    const int hw = width("hello world ");
    const int w1 = width("W");
    struct row {
        const char* text;
        int width;
        int max;
        lines want;
    };
    const row rows[] = {
        {"", 100, 8, {}},
        {"hello world", hw, 8, {"hello world"}},
        {"hello world again", hw, 8, {"hello world", "again"}},       // breaks at the last blank
        {"hello world   again", hw, 8, {"hello world", "again"}},     // blanks after a break are skipped
        {"one\n\n\ntwo", 1000, 8, {"one", "two"}},                    // blank lines collapse
        {"one\n \n", 1000, 8, {"one"}},                                // only blanks remain: no line
        {"WWWWWW", w1 * 4 + w1 / 2, 8, {"WWWW", "WW"}},                // a long word is cut
        {"WWW", 1, 8, {"W", "W", "W"}},                                // one character per line at least
        {"a b c d e f", width("a"), 3, {"a", "b", "c"}},               // at most max lines
    };
    for (const row& r : rows) EXPECT_EQ(wrapped(r.text, r.width, r.max), r.want) << "'" << r.text << "'";
}

TEST_F(PanelTest, EntryHeightsAndLineLimits)
{
    open(1000, 700);
    plug_rec& p = plugin();
    std::string words;
    for (int i = 0; i < 300; ++i) words += "word ";
    item(p, 'H', words);   // 3 lines at most
    item(p, 'I', "first", "insert");
    item(p, 'T', words);   // 8 lines at most
    item(p, 'I', "second", "send");
    item(p, '-', "");
    item(p, 'I', words, "url:https://example.org/");   // 3 lines at most
    item(p, 'I', "last", "run:x");
    draw_list();
    ASSERT_EQ(pp_nhit, 4);
    const int first = top() + 8 + (fonts.fh + 2) * 3;
    EXPECT_EQ(pp_hy0[0], first);
    EXPECT_EQ(pp_hy1[0], first + (fonts.fh + 2) + 13);
    const int second = first + 18 + (fonts.fh + 2) + 4 + (fonts.sh + 2) * 8;
    EXPECT_EQ(pp_hy0[1], second);
    const int third = second + 18 + (fonts.fh + 2) + 12;
    EXPECT_EQ(pp_hy0[2], third);
    EXPECT_EQ(pp_hy1[2], third + (fonts.fh + 2) * 3 + 13);
    EXPECT_EQ(pp_hk[0], 1);
    EXPECT_EQ(pp_hk[1], 3);
    EXPECT_EQ(pp_hk[2], 5);
    EXPECT_EQ(pp_hk[3], 6);

    // Hover ids: the refresh button in the header, items by their boxes.
    EXPECT_EQ(plug_panel_hover((pp_rx0 + pp_rx1) / 2, layout.T + 5), 69);
    EXPECT_EQ(plug_panel_hover(pp_rx0 - 1, layout.T + 5), 0);
    EXPECT_EQ(plug_panel_hover(layout.lx0 + 50, pp_hy0[1]), 71);
    EXPECT_EQ(plug_panel_hover(layout.lx0 + 50, pp_hy1[2]), 72);
    EXPECT_EQ(plug_panel_hover(layout.lx0 + 50, pp_hy1[0] + 1), 0);
    pointer.hov_id = 71;
    draw_list();
    EXPECT_EQ(at(layout.lx0 + 14, (pp_hy0[1] + pp_hy1[1]) / 2), shown(30)) << "the hovered item";
    EXPECT_EQ(at(layout.lx0 + 14, (pp_hy0[0] + pp_hy1[0]) / 2), shown(1));
}

TEST_F(PanelTest, AtMostThirtyItemsAreRecordedAndOnlyVisibleOnes)
{
    screen(1600, 1500);
    open(1000, 1150);
    plug_rec& p = plugin();
    for (int i = 0; i < 40; ++i) item(p, 'I', "item " + std::to_string(i), "insert");
    draw_list();
    const int h = 18 + fonts.fh + 2;
    ASSERT_GT(layout.B - top(), 31 * h) << "thirty fit";
    ASSERT_LT(layout.B - top(), 39 * h) << "forty do not";
    EXPECT_EQ(pp_nhit, 30);
    EXPECT_EQ(pp_hk[29], 29);

    pp_scroll = 3 * h + 5;   // items 0..2 above the panel, item 3 partly
    draw_list();
    EXPECT_EQ(pp_hk[0], 3);
    EXPECT_EQ(pp_hy0[0], top()) << "the box's top is cut at the first line";
    EXPECT_EQ(pp_hy1[0], top() + h - 5 - 5);
    EXPECT_EQ(pp_nhit, 30);

    // Scrolling past the end stops at the last item.
    pp_scroll = 1 << 20;
    draw_list();
    const int64_t total = 40 * h, visible = layout.B - top() - 6;
    EXPECT_EQ(pp_scroll, total - visible);
    EXPECT_EQ(pp_hk[0], (total - visible) / h) << "the first item still in view";
    EXPECT_EQ(pp_hk[29], pp_hk[0] + 29) << "beyond the thirtieth, visible items are not recorded";
}

TEST_F(PanelTest, EmptyPanelSaysLoadingOrNoData)
{
    open(1000, 700);
    plug_rec& p = plugin();
    // The line's slot-5 pixels span the text's width, centred.
    auto line_width = [&] {
        const int base = layout.lh_y1 + fonts.sh + 32 + fonts.fb;
        int lo = 100000, hi = -1;
        for (int y = base - fonts.fb; y < base - fonts.fb + fonts.fh; ++y)
            for (int x = layout.lx0; x <= layout.lx1; ++x)
                if (at(x, y) == shown(5)) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        return hi - lo + 1;
    };
    SetFont(canvas.wrp, fonts.f_norm);
    p.ran = 0;
    draw_list();
    EXPECT_NEAR(line_width(), width("Loading..."), 2) << "never ran";
    p.ran = 1;
    p.deadline = std::time(nullptr) + 60;
    draw_list();
    EXPECT_NEAR(line_width(), width("Loading..."), 2) << "an answer is awaited";
    p.deadline = 0;
    draw_list();
    EXPECT_NEAR(line_width(), width("No data"), 2);
    EXPECT_EQ(pp_nhit, 0);
}

TEST_F(PanelTest, VanishedPlugInClosesItsPanel)
{
    open(1000, 700);
    plugin();
    plug_view = 3;   // beyond nplugs after a rescan
    draw_list();
    EXPECT_EQ(plug_view, -1);
    EXPECT_GT(list_view.chip_w[0], 0) << "the chat list shows again";
}

} // namespace
} // namespace panetest
