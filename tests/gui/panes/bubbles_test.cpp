// Message bubbles: link finding, where bubbles sit, when the time shares the
// last line, the buttons beside a bubble and when they are left out, the
// quote's labels, the reactions pill, system pills, and the hit, link and
// text-line records against what was drawn.
#include <cstring>
#include <string>

#include "conversation_fixture.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/text/times.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"
#include "platform/graphics/gfx.h"

namespace convtest {
namespace {

// Adds two ways of calling bubble to the shared fixture. With its fourth argument set to 1 it
// draws at y and records hits; with 0 it only returns the height. run stands for the two flags
// before it, which decide among other things whether a group message shows its sender's name.
class BubbleTest : public ConvTest {
protected:
    // Draws one bubble at y in a pass over the message area.
    int32_t draw_one(msg_rec* m, int32_t y, int32_t run = 1)
    {
        // The area is painted over and the old records are dropped before drawing, so the pixels,
        // hits and text lines checked afterwards come from this bubble alone. Pointers from an
        // earlier hit_of should be fetched again after a call.
        cv_begin(layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
        box(8, layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
        pointer.nhits = 0;
        bubble_hits_clear();
        const int32_t h = bubble(m, run, run, 1, y);
        cv_end();
        return h;
    }
    int32_t measure(msg_rec* m, int32_t run = 1)
    {
        // No drawing pass is open here, so rp is pointed at wrp before the text is measured.
        canvas.rp = canvas.wrp;
        return bubble(m, run, run, 0, 0);
    }
    // Width of s in pixels, where which is 0 for the normal, 1 for the small and 2 for the big
    // font. The index is not checked, and the chosen font stays set on the canvas.
    int32_t width_in(int which, const char* s)
    {
        canvas.rp = canvas.wrp;
        TextFont* const f[3] = {fonts.f_norm, fonts.f_small, fonts.f_big};
        SetFont(canvas.rp, f[which]);
        return tlen(s, static_cast<int32_t>(std::strlen(s)));
    }
};

TEST(LinkTest, FindsLinksAsTyped)
{
    const struct {
        const char* text;
        std::vector<std::pair<int, int>> links;
    } rows[] = {
        {"see https://a.io/x).", {{4, 18}}},
        {"xhttp://abc.de", {}},
        {"1www.abc.de", {}},
        {"www.ab", {}},
        {"www.abc", {{0, 7}}},
        {"(www.example.com)", {{1, 16}}},
        {"\"https://q.io/a\"", {{1, 15}}},
        {"a https://x.y/?q=1, b", {{2, 18}}},
        {"HTTP://upper.case", {}},
        {"tab\thttp://t.ab/c'", {{4, 17}}},
        {"www.abc!!! www.def", {{0, 7}, {11, 18}}},
    };
    for (const auto& r : rows) {
        find_links(r.text);
        // Stops the test on a mismatch, since the loop below uses nus to index the expected pairs.
        ASSERT_EQ(nus, static_cast<int32_t>(r.links.size())) << r.text;
        for (int i = 0; i < nus; ++i) {
            EXPECT_EQ(us_[i], r.links[i].first) << r.text;
            EXPECT_EQ(ue_[i], r.links[i].second) << r.text;
        }
    }
    std::string nine;
    // Nine valid links in one text, one more than the result arrays take.
    for (int i = 0; i < 9; ++i) nine += "www.site" + std::to_string(i) + " ";
    find_links(nine.c_str());
    EXPECT_EQ(nus, 8) << "at most eight links";
}

TEST(LinkTest, NameColourFromTheSenderHash)
{
    // Values worked out by a Python script of the same 32-bit hash.
    EXPECT_EQ(name_slot("48600000003@s.whatsapp.net"), 29);
    EXPECT_EQ(name_slot("Ola"), 26);
    EXPECT_EQ(name_slot(""), 24);
    // Null counts as an empty name and gets the same slot.
    EXPECT_EQ(name_slot(nullptr), 24);
}

TEST_F(BubbleTest, MineHugsTheRightEdgeAndTheirsStartAtTheLeft)
{
    window();
    chat();
    msg_rec* theirs = msg("a", now_local - 120, "short");
    msg_rec* mine = msg("b", now_local - 60, "a somewhat longer text of mine", 1);
    draw();
    const hit_rec* hm = hit_of(mine, hit_body);
    const hit_rec* ht = hit_of(theirs, hit_body);
    ASSERT_TRUE(hm && ht);
    EXPECT_EQ(hm->x1, layout.cx1 - 24);
    EXPECT_EQ(ht->x0, layout.cx0 + 18);
    EXPECT_EQ(at(hm->x1 - 10, hm->y0 + 2), shown(9));
    EXPECT_EQ(at(ht->x0 + 10, ht->y0 + 2), shown(10));
    // The tails are drawn outside the body's hit area, so these two points lie beyond its edges,
    // to the right of mine and to the left of theirs.
    EXPECT_EQ(at(hm->x1 + 4, hm->y0 + 1), shown(9)) << "my tail points right";
    EXPECT_EQ(at(ht->x0 - 6, ht->y0 + 1), shown(10)) << "theirs points left";
}

TEST_F(BubbleTest, TimeSharesTheLastLineOnlyWhenItFits)
{
    window(1200, 700);
    chat();
    // A one-line text just too long to share a line with the time at the
    // narrowest bubble (tw 124) and short enough never to wrap.
    const int32_t w_meta = width_in(1, "11:59");
    std::string t = "hello";
    while (width_in(0, (t + "o").c_str()) + w_meta + 9 < 124) t += "o";
    // The loop ends with the longest text that still fits beside the time at width 124. One more
    // letter makes the sum reach 124 or more, so the narrowest bubble must put the time on its own
    // line.
    t += "o";
    const int32_t w_text = width_in(0, t.c_str());
    // Keeps the text on one line at each width tried, so a change in height can only come from the
    // time.
    ASSERT_LT(w_text, 124);
    msg_rec* m = msg("a", now_local - 60, t);
    const int32_t inline_h = 6 + fonts.fh + 4, own_line_h = inline_h + fonts.sh + 2;
    // The layout is global, so the sweep saves the edges it changes and puts them back.
    const int32_t was0 = layout.cx0, was1 = layout.cx1;
    int seen_inline = 0, seen_own = 0;
    for (int32_t width = 216; width <= 740; ++width) {
        layout.cx0 = 0;
        layout.cx1 = width - 1;
        const int32_t tw = max_bubble_w() - 16;
        // The comparison is strict. If the text is 90 wide and the time 30, the sum is 129: at tw
        // 129 the time still gets its own line, and at 130 it moves up beside the text.
        const bool fits = w_text + w_meta + 9 < tw;
        ASSERT_EQ(measure(m), fits ? inline_h : own_line_h) << "tw " << tw;
        (fits ? seen_inline : seen_own)++;
    }
    layout.cx0 = was0;
    layout.cx1 = was1;
    // Both cases must have occurred, otherwise the sweep never crossed the point where the time
    // moves.
    EXPECT_GT(seen_inline, 0);
    EXPECT_GT(seen_own, 0);
}

TEST_F(BubbleTest, ButtonsBesideTheBubble)
{
    window();
    chat();
    msg_rec* img = msg("i", now_local - 60, "", 0, "image");
    img->width = 400;
    img->height = 300;
    msg_rec* txt = msg("t", now_local - 30, "plain");
    const int32_t hb = measure(img);
    pointer.hov_msg = img;
    // Centres the bubble in the message area, which leaves room for the buttons above and below
    // its middle.
    const int32_t y = (layout.cm_y0 + layout.cm_y1) / 2 - hb / 2;
    draw_one(img, y);
    const hit_rec* f = hit_of(img, hit_forward);
    const hit_rec* r = hit_of(img, hit_react);
    const hit_rec* b = hit_of(img, hit_body);
    ASSERT_TRUE(f && r && b);
    // The button's centre lies 24 pixels right of the bubble and its half size is 13, so it starts
    // 11 pixels past the edge and 13 above the bubble's middle.
    EXPECT_EQ(f->x0, b->x1 + 24 - 13) << "forward button right of theirs";
    EXPECT_EQ(f->y0, y + hb / 2 - 13);
    EXPECT_EQ(r->x0, b->x1) << "react area runs from the bubble's edge";
    EXPECT_EQ(r->x1, b->x1 + 54 + 12);
    EXPECT_EQ(at(f->x0 + 2, f->y0 + 13), shown(3));

    // A text message has no forward button; its react button is closer.
    pointer.hov_msg = txt;
    draw_one(txt, y);
    EXPECT_EQ(hit_of(txt, hit_forward), nullptr);
    ASSERT_NE(hit_of(txt, hit_react), nullptr);
    // The centre is 22 pixels from the bubble here and 54 for the image, where the forward button
    // sits in between. The area reaches 12 pixels past it in both cases.
    EXPECT_EQ(hit_of(txt, hit_react)->x1, hit_of(txt, hit_body)->x1 + 22 + 12);

    // Too close to the area's top: no forward button (13 pixels needed).
    pointer.hov_msg = nullptr;
    // The bubble's middle is 12 pixels below the top edge, so the button would start 1 pixel above
    // the area. At 13 it starts exactly on the edge and is drawn. Nothing is hovered here, so the
    // forward button does not depend on hovering.
    draw_one(img, layout.cm_y0 + 12 - hb / 2);
    EXPECT_EQ(hit_of(img, hit_forward), nullptr);
    draw_one(img, layout.cm_y0 + 13 - hb / 2);
    EXPECT_NE(hit_of(img, hit_forward), nullptr);

    // A broadcast chat has neither button.
    ConvTest::set(conv.cur->jid, "1700000000@broadcast");
    // Hovers the image again, so a missing react button comes from the chat and not from the
    // pointer.
    pointer.hov_msg = img;
    draw_one(img, y);
    EXPECT_EQ(hit_of(img, hit_forward), nullptr);
    EXPECT_EQ(hit_of(img, hit_react), nullptr);
    EXPECT_NE(hit_of(img, hit_body), nullptr);
}

TEST_F(BubbleTest, QuoteLabels)
{
    // Work space for the word between the brackets. A word that is no labelled kind, or is too
    // long, makes quote_label return the text as it was given, brackets included.
    char word[20];
    EXPECT_STREQ(quote_label("[image]", word, sizeof word), "Photo");
    EXPECT_STREQ(quote_label("[video]", word, sizeof word), kind_label("video"));
    EXPECT_STREQ(quote_label("[text]", word, sizeof word), "[text]") << "a kind without a label";
    EXPECT_STREQ(quote_label("[nothing]", word, sizeof word), "[nothing]");
    EXPECT_STREQ(quote_label("[abcdefghijklmno]", word, sizeof word), "[abcdefghijklmno]") << "17 bytes";
    EXPECT_STREQ(quote_label("plain", word, sizeof word), "plain");
    EXPECT_STREQ(quote_label(nullptr, word, sizeof word), "");
}

TEST_F(BubbleTest, ReactionsPill)
{
    window();
    chat();
    msg_rec* m = msg("a", now_local - 60, "nice", 1);
    set(m->reactions, "<3 2");
    const int32_t without = measure(m);
    draw_one(m, layout.cm_y0 + 40);
    const hit_rec* p = hit_of(m, hit_reactions);
    ASSERT_NE(p, nullptr);
    // Hit edges are inclusive, hence the + 1. The pill has 14 pixels of padding, the heart takes
    // the small font's height plus 6, and only the rest of the string is measured as text.
    EXPECT_EQ(p->x1 - p->x0 + 1, 14 + fonts.sh + 6 + width_in(1, " 2")) << "the heart as a picture";
    EXPECT_EQ(p->x1 + 1, hit_of(m, hit_body)->x1 - 10) << "mine: right-aligned";
    pr.textemoji = 1;
    EXPECT_EQ(measure(m), without) << "the height does not depend on it";
    draw_one(m, layout.cm_y0 + 40);
    // The second drawing filled the hit records anew, so the pointer is looked up again.
    p = hit_of(m, hit_reactions);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x1 - p->x0 + 1, 14 + width_in(1, "<3 2")) << "all characters with TEXTEMOJI";
    set(m->reactions, "");
    // An empty string counts as no reactions, and the pill's share of the height, fonts.sh + 4,
    // goes away.
    EXPECT_EQ(measure(m), without - fonts.sh - 4);
}

TEST_F(BubbleTest, EditedMarkOnlyWhileTheTextIsThere)
{
    window();
    chat();
    // The same bubble drawn with and without the edited flag: the mark
    // widens a text message's bubble, and a message deleted for everyone
    // (which may keep the flag from an earlier edit) shows none.
    const auto body_width = [&](const char* kind, uint8_t edited) {
        // The id is built from kind and flag, such as etext1, so each call creates a message of
        // its own instead of updating the one before.
        msg_rec* m = msg(std::string("e") + kind + char('0' + edited), now_local - 60, "ok", 0, kind);
        m->edited = edited;
        draw_one(m, layout.cm_y0 + 40);
        const hit_rec* h = hit_of(m, hit_body);
        return h ? h->x1 - h->x0 : -1;
    };
    // The mark is measured in the small font with its trailing space, which separates it from what
    // follows.
    EXPECT_EQ(body_width("text", 1) - body_width("text", 0), width_in(1, "edited "));
    EXPECT_EQ(body_width("deleted", 1), body_width("deleted", 0));
}

TEST_F(BubbleTest, SystemMessagesArePillsWithoutHits)
{
    window();
    chat();
    msg_rec* s = msg("s", now_local - 60, "Ola joined", 0, "system");
    // One line of small text is fonts.sh + 1 high, and the pill adds 10 pixels around the lines.
    EXPECT_EQ(measure(s), fonts.sh + 1 + 10);
    draw_one(s, layout.cm_y0 + 40);
    EXPECT_EQ(pointer.nhits, 0);
    EXPECT_EQ(nmlines, 0);
    // The pill is centred in the area. The point tested is 5 pixels left of where the text begins,
    // so it shows the pill's own colour and not a letter.
    EXPECT_EQ(at((layout.cx0 + layout.cx1) / 2 - width_in(1, "Ola joined") / 2 - 5, layout.cm_y0 + 45), shown(17));
    std::string longer;
    for (int i = 0; i < 200; ++i) longer += "word ";
    set(s->text, longer);
    EXPECT_EQ(measure(s), 6 * (fonts.sh + 1) + 10) << "at most six lines";
}

TEST_F(BubbleTest, LinksTextLinesAndSelectionAsDrawn)
{
    window();
    chat();
    msg_rec* m = msg("a", now_local - 60, "Read https://example.org now");
    draw_one(m, layout.cm_y0 + 40);
    ASSERT_EQ(nmlines, 1);
    EXPECT_EQ(mlines[0].msg, m);
    EXPECT_EQ(mlines[0].start, 0);
    // Read and a space take 5 bytes, the link 19 and the rest 4, which makes 28. The link
    // therefore covers bytes 5 up to 24, the end not included.
    EXPECT_EQ(mlines[0].len, 28);
    EXPECT_EQ(mlines[0].x, hit_of(m, hit_body)->x0 + 8);
    ASSERT_EQ(nlhits, 1);
    EXPECT_EQ(lhits[0].a, 5);
    EXPECT_EQ(lhits[0].b, 24);
    EXPECT_EQ(lhits[0].x0, mlines[0].x + width_in(0, "Read "));
    // The right edge is measured from the start of the line to the end of the link. Unlike y1
    // below, it has no 1 subtracted.
    EXPECT_EQ(lhits[0].x1, mlines[0].x + width_in(0, "Read https://example.org"));
    EXPECT_EQ(lhits[0].y0, mlines[0].y);
    EXPECT_EQ(lhits[0].y1, mlines[0].y + fonts.fh - 1);
    // The underline in the link colour.
    EXPECT_EQ(at(lhits[0].x0 + 3, mlines[0].y + fonts.fb + 1), shown(11));

    msel_m = m;
    // The selection runs backwards, from 4 to 0, and must still mark the four letters of Read.
    msel_a = 4;
    msel_b = 0;
    draw_one(m, layout.cm_y0 + 40);
    EXPECT_EQ(at(mlines[0].x + 1, mlines[0].y), shown(7));
    // Two pixels past the word lies the space after it, which must keep the bubble's own colour.
    EXPECT_EQ(at(mlines[0].x + width_in(0, "Read") + 2, mlines[0].y), shown(10)) << "only the selected part";

    // A deleted message: its label records no text line and no link.
    msg_rec* d = msg("d", now_local - 30, "https://gone.example", 0, "deleted");
    draw_one(d, layout.cm_y0 + 40);
    EXPECT_EQ(nmlines, 0);
    EXPECT_EQ(nlhits, 0);
    // Lines outside the message area are neither drawn nor recorded.
    draw_one(m, layout.cm_y1 + 2 - 6);
    // Text starts 6 pixels below the top of a bubble, so this line would begin 2 pixels under the
    // area's last row.
    EXPECT_EQ(nmlines, 0);
}

TEST_F(BubbleTest, GroupNamesAndQuotes)
{
    window();
    chat("120363000000000001@g.us", 1);
    msg_rec* a = msg("a", now_local - 120, "first");
    msg_rec* b = msg("b", now_local - 100, "second");
    // Both texts fit on one line, so the heights differ only by the name, which is shown for run 1
    // and left out for 0.
    const int32_t named = measure(a, 1), plain = measure(b, 0);
    EXPECT_EQ(named - plain, fonts.sh + 3) << "the name's line";
    set(b->quoted_id, "a");
    set(b->quoted_text, "first");
    // The block has a small line for the sender and a normal line for the text, with 12 pixels
    // inside and 4 after it. The sender's line is counted although no sender is set yet.
    EXPECT_EQ(measure(b, 0) - plain, fonts.sh + fonts.fh + 12 + 4) << "the quote block";
    draw_one(b, layout.cm_y0 + 40, 0);
    const hit_rec* h = hit_of(b, hit_body);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(at(h->x0 + 5, h->y0 + 10), shown(14)) << "the bar of a quote without sender";
    EXPECT_EQ(at(h->x0 + 10, h->y0 + 7), shown(15));
    set(b->quoted_sender, "Ola");
    draw_one(b, layout.cm_y0 + 40, 0);
    // With a sender the bar takes the colour of that name, slot 26 for Ola, so a quote matches the
    // name shown above that person's messages.
    EXPECT_EQ(at(h->x0 + 5, h->y0 + 10), shown(name_slot("Ola")));
}

} // namespace
} // namespace convtest
