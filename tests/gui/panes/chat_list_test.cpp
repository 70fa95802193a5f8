// The chat list drawn headless from a scripted model: the rows of each view,
// the search and its results, the status senders, the hit geometry the pane
// records (rows, chips, scroll bar) and the colours of its named areas.
#include <algorithm>
#include <cstring>

#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/panes/chat_list.h"
#include "gui/input/editor.h"
#include "gui/panes/rail.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "panes_fixture.h"

namespace panetest {
namespace {

// Sets the search field directly, with no key events. The pane reads both the buffer and the
// length, and len is taken from s itself, so s must fit the buffer for the two to agree.
void search(const char* s)
{
    std::snprintf(editor.ed_search.buf, sizeof editor.ed_search.buf, "%s", s);
    editor.ed_search.len = static_cast<int32_t>(std::strlen(s));
}

// Appends at nsres and then raises it, so results keep the order of the calls. The strings are
// copies from mem_strdup, which lets tests pass literals and still hand the table over to
// sres_clear(). There is no bounds check here; the caller must leave room in sres.
void add_result(const char* chat, const char* id, const char* name, const char* text, int64_t time, int from_me)
{
    sres_rec& r = list_view.sres[list_view.nsres++];
    r.chat = mem_strdup(chat);
    r.id = mem_strdup(id);
    r.chat_name = mem_strdup(name);
    r.text = mem_strdup(text);
    r.time = time;
    r.from_me = from_me;
}

class ChatListTest : public PanesTest {
protected:
    // Five chats of every sort plus the status chat; list order is
    // pinned first, then newest first.
    void model()
    {
        // Times fall from one chat to the next, so newest first is also the order in which they
        // are added. The last chat has no name, which makes its JID the text to search and show.
        add({.jid = "status@broadcast", .name = "Status", .time = 9000, .unread = 4});
        add({.jid = "ala@s.whatsapp.net", .name = "Ala Nowak", .time = 5000, .unread = 2});
        add({.jid = "team@g.us", .name = "Team Zeltrani", .time = 4000, .group = true});
        add({.jid = "old@s.whatsapp.net", .name = "Old Friend", .time = 3000, .unread = 7, .archived = true});
        add({.jid = "club@g.us", .name = "Chess Club", .time = 2000, .unread = 1, .group = true});
        add({.jid = "48600@s.whatsapp.net", .time = 1000});
    }
    // Rows are identified by their position in chats.items, so expected values are looked up by
    // JID instead of being written as numbers. A JID that is not in the model gives -1.
    int index(const char* jid)
    {
        for (int i = 0; i < chats.count; ++i)
            if (!std::strcmp(chats.items[i]->jid, jid)) return i;
        return -1;
    }
    // Keeps the order of the arguments, because the tests compare row order as well as membership.
    std::vector<int> idx(std::initializer_list<const char*> jids)
    {
        std::vector<int> v;
        for (const char* j : jids) v.push_back(index(j));
        return v;
    }
};

TEST_F(ChatListTest, ViewsAndSearchPickTheRows)
{
    open(1000, 700);
    model();
    const char* ala = "ala@s.whatsapp.net";
    const char* team = "team@g.us";
    const char* old = "old@s.whatsapp.net";
    const char* club = "club@g.us";
    const char* bare = "48600@s.whatsapp.net";
    struct row {
        int view;
        const char* search;
        std::vector<int> want;
    };
    // Expected rows are in list order. Unread, for example, wants Ala (2 unread) and the club (1);
    // Old Friend has 7 but is archived and so appears in the archived view alone. The search
    // narrows the chosen view: "ala" finds nothing under groups although the chat exists.
    const row rows[] = {
        {view_all, "", idx({ala, team, club, bare})},
        {view_unread, "", idx({ala, club})},
        {view_groups, "", idx({team, club})},
        {view_archived, "", idx({old})},
        {view_all, "CLUB", idx({club})},          // lower-case mapping both ways
        {view_all, "zeltrani", idx({team})},      // a substring anywhere
        {view_all, "4860", idx({bare})},          // a chat without a name is found by its JID
        {view_all, "status", {}},                 // the status chat is never a row
        {view_archived, "friend", idx({old})},
        {view_groups, "ala", {}},
        {view_all, "Ala Nowak and more", {}},     // longer than any name
    };
    for (const row& r : rows) {
        list_view.filter = r.view;
        search(r.search);
        EXPECT_EQ(shown_rows(), r.want) << "view " << r.view << " search '" << r.search << "'";
    }
}

TEST_F(ChatListTest, SearchResultsFollowTheMatchingChatsOnlyWhileSearching)
{
    open(1000, 700);
    model();
    // The results are put in the table by hand, so the search text does not have to match them.
    // They appear for any search that is not empty.
    add_result("ala@s.whatsapp.net", "m1", "Ala Nowak", "about the chess match", 5000, 0);
    add_result("club@g.us", "m2", "Chess Club", "chess on Friday", 2000, 1);

    EXPECT_EQ(shown_rows(), idx({"ala@s.whatsapp.net", "team@g.us", "club@g.us", "48600@s.whatsapp.net"}))
        << "an empty search shows no results even though the table holds some";

    search("chess");
    std::vector<int> want = idx({"club@g.us"});
    // Result i is coded as row_result0 - i, counting downwards, which keeps these codes apart from
    // the chat indices. The heading comes between the matching chats and the first result.
    want.insert(want.end(), {row_results_heading, row_result0, row_result0 - 1});
    EXPECT_EQ(shown_rows(), want);

    search("match");   // no chat name matches: only the heading and the results
    EXPECT_EQ(shown_rows(), (std::vector<int>{row_results_heading, row_result0, row_result0 - 1}));

    // The Enter key asks for 4 rows only.
    search("a");
    // The full list for "a" has six rows: three chats, the heading and two results. A limit of 4
    // therefore cuts just after the heading, and the return value is the number of rows stored.
    // The bare chat matches through the "a" in its JID; Chess Club has none.
    int32_t four[4];
    ASSERT_EQ(list_rows(four, 4), 4);
    std::vector<int> first = idx({"ala@s.whatsapp.net", "team@g.us", "48600@s.whatsapp.net"});
    first.push_back(row_results_heading);
    EXPECT_EQ(std::vector<int>(four, four + 4), first);

    // Clearing must reset the string pointers as well as the count, otherwise an entry would keep
    // a stale pointer.
    sres_clear();
    EXPECT_EQ(list_view.nsres, 0);
    EXPECT_EQ(list_view.sres[0].chat, nullptr);
}

TEST_F(ChatListTest, StatusSendersNewestFirstWithTheUsersOwnOnTop)
{
    open(1000, 700);
    // Status times are kept without tz_off while amiga_now() includes it, so the offset is taken
    // off before ages are worked out.
    const long now = static_cast<long>(amiga_now() - tz_off);
    // 90000 seconds is 25 hours, just past the limit of 86400.
    add_status("s1", now - 90000, "old@s.whatsapp.net", "Too Old");             // beyond 24 hours
    add_status("s2", now - 5000, "b@s.whatsapp.net", "Bartek");
    add_status("s3", now - 4000, "c@s.whatsapp.net", "");                        // no name: the JID
    add_status("s4", now - 3000, "", "", true);                                  // the user's own
    add_status("s5", now - 2000, "b@s.whatsapp.net", "Bartek");
    add_status("s6", now - 2000, "d@s.whatsapp.net", "Dorota");                  // ties with Bartek
    add_status("s7", now - 1000, "", "");                                        // no sender: "?"
    add_status("s8", now - 500, "e@s.whatsapp.net", "Ewa", false, "system");     // system messages do not count
    add_status("s9", now - 400, "f@s.whatsapp.net", "Filip", false, "deleted");
    status_build();
    // Nine statuses give five senders: s1 is too old, s8 and s9 are of kinds that do not count,
    // and Bartek's two share one entry. This is an ASSERT because the loop below reads five
    // entries.
    ASSERT_EQ(list_view.nsper, 5);
    const struct {
        const char* key;
        const char* name;
        int count;
        // The time of the sender's latest status. Bartek has statuses at now - 5000 and now -
        // 2000, so his count is 2 and his newest is now - 2000. The user's own entry stays first
        // although "?" is newer.
        long newest;
    } want[] = {{"me", "My status", 1, now - 3000},
                {"?", "?", 1, now - 1000},
                {"b@s.whatsapp.net", "Bartek", 2, now - 2000},
                {"d@s.whatsapp.net", "Dorota", 1, now - 2000},
                {"c@s.whatsapp.net", "c@s.whatsapp.net", 1, now - 4000}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(list_view.sper[i].key, want[i].key) << i;
        EXPECT_STREQ(list_view.sper[i].name, want[i].name) << i;
        EXPECT_EQ(list_view.sper[i].count, want[i].count) << i;
        EXPECT_EQ(list_view.sper[i].newest, want[i].newest) << i;
    }
    // EXPECT_EQ on character pointers compares addresses, not text. Code that reorders the table
    // must keep such a name pointing into its own entry, or it would follow whatever sender later
    // occupies the old place.
    EXPECT_EQ(list_view.sper[4].name, list_view.sper[4].key) << "a name that is the key points at the entry's own key";

    list_view.filter = view_statuses;
    // Sender i of sper is coded as -5000 - i.
    EXPECT_EQ(shown_rows(), (std::vector<int>{-5000, -5001, -5002, -5003, -5004}));
}

TEST_F(ChatListTest, StatusViewWithoutRecentStatusesShowsOnlyTheNotice)
{
    open(1000, 700);
    list_view.filter = view_statuses;
    EXPECT_EQ(shown_rows(), (std::vector<int>{row_no_status}));
    // The table now holds a status, but one far older than a day, so the view must judge by age
    // and not by whether any status exists.
    add_status("s1", 1000, "b@s.whatsapp.net", "Bartek");   // long ago
    EXPECT_EQ(shown_rows(), (std::vector<int>{row_no_status}));
}

TEST_F(ChatListTest, AtMostSixtyFourStatusSenders)
{
    open(1000, 700);
    const long now = static_cast<long>(amiga_now() - tz_off);
    // Each sender is one second newer than the one before, so p69 is the newest of all.
    for (int i = 0; i < 70; ++i)
        add_status("s" + std::to_string(i), now - 1000 + i, "p" + std::to_string(i) + "@s.whatsapp.net", "P");
    // status_build() is not called here; asking for the rows of this view fills sper, so
    // shown_rows() has to run before the key is read.
    list_view.filter = view_statuses;
    EXPECT_EQ(shown_rows().size(), 64u);
    // The limit applies before sorting. The first 64 senders met, p0 to p63, are kept and then
    // ordered newest first, so p63 leads while the newer p64 to p69 are left out.
    EXPECT_STREQ(list_view.sper[0].key, "p63@s.whatsapp.net");
}

TEST_F(ChatListTest, RowAtAboveBetweenAndBelowTheRows)
{
    open(1000, 700);
    model();
    draw_list();
    // 777 is a marker that no row here can produce, so it shows whether row_at() wrote to the
    // variable.
    int32_t v = 777;
    EXPECT_EQ(row_at(layout.ll_y0 - 1, &v), -2);
    EXPECT_EQ(v, 0) << "above the rows the value is 0";
    EXPECT_EQ(row_at(layout.ll_y0, &v), 0);
    EXPECT_EQ(v, index("ala@s.whatsapp.net"));
    // The last pixel row of row 2, checking that a row reaches right up to the start of the next
    // one.
    EXPECT_EQ(row_at(layout.ll_y0 + 2 * layout.ROWH + layout.ROWH - 1, &v), 2);
    EXPECT_EQ(v, index("club@g.us"));
    v = 777;
    // Four chats are listed, so the first pixel below them would belong to row 4, which does not
    // exist.
    EXPECT_EQ(row_at(layout.ll_y0 + 4 * layout.ROWH, &v), -2);
    EXPECT_EQ(v, 777) << "below the last row nothing is stored";
    // Scrolled by exactly one row, the top pixel of the list belongs to row 1. The new offset
    // counts at once, without another draw.
    list_view.list_scroll = layout.ROWH;
    EXPECT_EQ(row_at(layout.ll_y0, &v), 1);
}

TEST_F(ChatListTest, ScrollingPastTheEndIsCorrectedAndTheBarRecorded)
{
    open(1000, 600);
    for (int i = 0; i < 40; ++i)
        add({.jid = "p" + std::to_string(i) + "@s.whatsapp.net", .name = "Person " + std::to_string(i), .time = 1000 + i});
    // Far beyond the end; drawing is what brings the stored offset back into range.
    list_view.list_scroll = 1000000;
    draw_list();
    // B is the last pixel row that belongs to the pane, hence the + 1.
    const int64_t total = 40 * layout.ROWH, visible = layout.B - layout.ll_y0 + 1;
    EXPECT_EQ(list_view.list_scroll, total - visible) << "the last row ends at the pane's foot";
    EXPECT_EQ(list_view.lsb_total, total);
    // The thumb takes the same share of the track as the visible part takes of the whole, but
    // never less than 20 pixels. With 100 visible of 2000, for instance, 100 * 100 / 2000 gives 5,
    // which is raised to 20.
    const int64_t th = std::max<int64_t>(visible * visible / total, 20);
    EXPECT_EQ(list_view.lsb_th, th);
    EXPECT_EQ(list_view.lsb_ty, layout.ll_y0 + visible - th) << "the thumb sits at the bottom";
    EXPECT_EQ(at(layout.lx1 - 2, list_view.lsb_ty + list_view.lsb_th / 2), shown(5));
    list_view.drag_lsb = 1;
    draw_list();
    EXPECT_EQ(at(layout.lx1 - 2, list_view.lsb_ty + list_view.lsb_th / 2), shown(6)) << "a dragged thumb is accented";
    // The value pointer may be null when just the row number is wanted. At full scroll the pane's
    // bottom pixel lies in the last of the 40 rows.
    EXPECT_EQ(row_at(layout.B, nullptr), 39);

    // Offsets below zero are corrected to the top in the same way.
    list_view.list_scroll = -50;
    draw_list();
    EXPECT_EQ(list_view.list_scroll, 0);
    EXPECT_EQ(list_view.lsb_ty, layout.ll_y0);

    // Few rows: no bar.
    chats_clear();
    add({.jid = "only@s.whatsapp.net", .name = "Only"});
    draw_list();
    // A thumb height of 0 stands for no bar, so a value left from the longer list must be cleared
    // by the draw.
    EXPECT_EQ(list_view.lsb_th, 0);
}

TEST_F(ChatListTest, OpenAndHoveredRowsTakeTheirColours)
{
    open(1000, 700);
    model();
    conv.cur = chats.items[index("team@g.us")];
    // This is a row number on screen, not an index into chats.items; the status chat and the
    // archived one make the two differ.
    list_view.hover_row = 2;   // the chess club
    draw_list();
    const int x = layout.lx1 - 40;   // right of the texts, left of the scroll strip
    EXPECT_EQ(at(x, layout.ll_y0 + 2), shown(0));
    EXPECT_EQ(at(x, layout.ll_y0 + layout.ROWH + 2), shown(12));
    EXPECT_EQ(at(x, layout.ll_y0 + 2 * layout.ROWH + 2), shown(13));
    // The separator runs along every row's last pixel row but the open one's.
    const int xt = layout.lx0 + layout.AV + 30;
    // Slot 3 is the separator. On the open row the same pixel row shows slot 12, the row's own
    // background.
    EXPECT_EQ(at(xt, layout.ll_y0 + layout.ROWH - 1), shown(3));
    EXPECT_EQ(at(xt, layout.ll_y0 + 2 * layout.ROWH - 1), shown(12));
    EXPECT_EQ(at(layout.lx0 + 5, layout.ll_y0 + layout.ROWH - 1), shown(0)) << "the separator starts at the text column";
}

TEST_F(ChatListTest, TypingNoticeTakesThePreviewsPlaceUntilItEnds)
{
    open(1000, 700);
    chat_rec* c = add({.jid = "ala@s.whatsapp.net", .name = "Ala", .time = 5000, .text = "plain preview"});
    // The second line's accent pixels: the typing notice is the only text
    // drawn there in slot 6 (no unread count, so no badge).
    const int y2 = layout.ll_y0 + (layout.ROWH - (fonts.sh + fonts.fh + 6)) / 2 + fonts.fh + 6;
    // Both counters scan the strip of the second text line, right of the avatar and short of the
    // pane's edge, so the name above cannot add pixels to the result.
    auto accent = [&] { return count(layout.lx0 + layout.AV + 20, y2, layout.lx1 - 12, y2 + fonts.sh, shown(6)); };
    auto secondary = [&] { return count(layout.lx0 + layout.AV + 20, y2, layout.lx1 - 12, y2 + fonts.sh, shown(5)); };
    draw_list();
    EXPECT_EQ(accent(), 0);
    EXPECT_GT(secondary(), 0) << "the preview";
    c->typing = 1;
    // Five seconds ahead leaves time for the draw to finish before the notice runs out.
    c->typing_until = amiga_now() + 5;
    draw_list();
    EXPECT_GT(accent(), 0) << "typing...";
    EXPECT_EQ(secondary(), 0) << "nothing else on the line";
    // The typing flag stays 1, so the deadline alone must end the notice.
    c->typing_until = amiga_now() - 1;
    draw_list();
    EXPECT_EQ(accent(), 0) << "the notice has ended";
}

TEST_F(ChatListTest, ChipsAreRecordedAsDrawn)
{
    struct row {
        int width, view;
        std::vector<int> shown;   // chips with a width, left to right
        int pad, gap;
    };
    // Archived and status have no chip until they are the current view, and then theirs joins the
    // usual three.
    const row rows[] = {
        {1000, view_all, {0, 1, 2}, 20, 6},
        {1000, view_statuses, {0, 1, 2, 4}, 20, 6},
        {1000, view_archived, {0, 1, 2, 3}, 20, 6},
        {610, view_all, {0, 1, 2}, 12, 4},   // a list narrower than 300 pixels
    };
    for (const row& r : rows) {
        open(r.width, 600);
        list_view.filter = r.view;
        draw_list();
        // TextLength measures in the font currently set in the rastport, so the chips' font has to
        // be set again after the draw.
        SetFont(canvas.wrp, fonts.f_small);
        const char* labels[5] = {"All", "Unread", "Groups", "Archived", "Status"};
        int x = layout.lx0 + 12;
        for (int v = 0; v < 5; ++v) {
            const bool want = std::find(r.shown.begin(), r.shown.end(), v) != r.shown.end();
            // A width of 0 marks a chip as not drawn, leaving no area to hit.
            if (!want) {
                EXPECT_EQ(list_view.chip_w[v], 0) << r.width << " view " << v;
            }
        }
        for (int v : r.shown) {
            EXPECT_EQ(list_view.chip_x[v], x) << r.width << " chip " << v;
            // Each chip is its label plus the padding, and the next begins one gap further on. A
            // label of 30 pixels with padding 20 and gap 6 makes a chip 50 wide and moves x on by
            // 56.
            const int w = TextLength(canvas.wrp, labels[v], static_cast<UWORD>(std::strlen(labels[v]))) + r.pad;
            EXPECT_EQ(list_view.chip_w[v], w) << r.width << " chip " << v;
            x += w + r.gap;
        }
        // View numbers double as indices into the chip arrays and the labels.
        const int cur_chip = r.view;
        // Sampled close to the top edge, where the label's pixels do not get in the way.
        EXPECT_EQ(at(list_view.chip_x[cur_chip] + list_view.chip_w[cur_chip] / 2, layout.lc_y0 + 1), shown(16)) << "the current view's chip";
        // Every row of the table opens a window of its own width, so the previous one is closed
        // first.
        close_window();
    }
}

TEST_F(ChatListTest, NarrowPaneShowsAvatarsOnlyAndNoChips)
{
    // Must be set before open(), which works out the layout that the next check reads.
    pr.listw = 120;
    open(1000, 600);
    ASSERT_LT(layout.lx1 - layout.lx0, 150);
    model();
    draw_list();
    for (int v = 0; v < 5; ++v) EXPECT_EQ(list_view.chip_w[v], 0) << v;
    // No title, search field or chips: the header holds only the new-chat
    // button, centred.
    EXPECT_EQ(count(layout.lx0, layout.ls_y0, layout.lx1, layout.lc_y1, shown(0)), (layout.lx1 - layout.lx0 + 1) * (layout.lc_y1 - layout.ls_y0 + 1)) << "no search field or chips";
    // Counting more than 10 pixels proves that an icon is there without fixing its shape.
    EXPECT_GT(count((layout.lx0 + layout.lx1) / 2 - 8, layout.T, (layout.lx0 + layout.lx1) / 2 + 8, layout.lh_y1 - 1, shown(5)), 10) << "the new-chat icon";
    // Rows: the avatar disc in the middle, no separator line.
    const int mid_y = layout.ll_y0 + layout.ROWH / 2;
    EXPECT_EQ(at((layout.lx0 + layout.lx1) / 2 - 3, mid_y + layout.AV / 2 - 3), shown(3));
    // The avatar disc and the separator share slot 3, so this looks just at the row's last pixel
    // row, which lies below the disc.
    EXPECT_EQ(count(layout.lx0, layout.ll_y0 + layout.ROWH - 1, layout.lx1 - 6, layout.ll_y0 + layout.ROWH - 1, shown(3)), 0);
}

TEST_F(ChatListTest, EmptyListSaysWhy)
{
    open(1000, 600);
    // The same text drawn alone is the oracle for what the pane shows.
    auto text_pixels = [&](const char* s) {
        // The measuring depends on the rastport's font, which the preceding draw may have changed.
        SetFont(canvas.wrp, fonts.f_norm);
        return TextLength(canvas.wrp, s, static_cast<UWORD>(std::strlen(s)));
    };
    struct row {
        int app_state, loaded;
        const char* search;
        const char* text;
    };
    // The loading text needs both state 4 and chats not yet loaded; in state 2 the list says "No
    // chats" even though nothing was loaded. A search that finds nothing has its own text.
    const row rows[] = {{4, 0, "", "Loading chats..."}, {2, 0, "", "No chats"}, {4, 1, "", "No chats"},
                        {4, 1, "xyz", "No results"}};
    for (const row& r : rows) {
        session.app = r.app_state;
        session.chats_loaded = r.loaded;
        search(r.search);
        draw_list();
        // The line is centred: its slot-5 pixels span the text's width.
        int lo = 100000, hi = -1;
        // Looks for the leftmost and rightmost text pixels in the line's height. If nothing was
        // drawn, lo stays above hi and the width comes out negative, which fails the check below.
        for (int y = layout.ll_y0 + 30 - fonts.fb; y < layout.ll_y0 + 30 - fonts.fb + fonts.fh; ++y)
            for (int x = layout.lx0; x <= layout.lx1; ++x)
                if (at(x, y) == shown(5)) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        const int w = text_pixels(r.text);
        // The measured length can include blank columns at the ends of the glyphs, so a few pixels
        // of difference are allowed.
        EXPECT_NEAR(hi - lo + 1, w, 3) << r.text;
        EXPECT_NEAR((lo + hi) / 2, (layout.lx0 + layout.lx1) / 2, 3) << r.text;
    }
}

TEST_F(ChatListTest, ConnectionAreaAtTheFoot)
{
    open(1000, 600);
    const int x = layout.lx0 + 3;
    struct row {
        int app_state;
        const char* state;
        int step;
        const char* err;
        bool area, bar;
    };
    const row rows[] = {
        {1, "", 0, "", true, false},            // connecting, no stage
        {1, "connecting", 3, "", true, true},   // a stage with its step
        {1, "connecting", 3, "Link error", true, false},   // the link's own error hides the bar
        {4, "offline", 0, "", true, false},
        {4, "online", 0, "", false, false},     // online and idle: no area
    };
    for (const row& r : rows) {
        session.app = r.app_state;
        std::snprintf(session.zt_state, sizeof session.zt_state, "%s", r.state);
        status_bar.sa_step = r.step;
        std::snprintf(session.link_err, sizeof session.link_err, "%s", r.err);
        draw_list();
        // The bar makes the area 8 pixels taller. The checks at top and top - 1 pin the exact edge
        // between the area and the list.
        const int top = r.bar ? layout.B - fonts.fh - 22 : layout.B - fonts.fh - 14;
        if (!r.area) {
            EXPECT_EQ(at(x, layout.B - 1), shown(0)) << r.state;
            continue;
        }
        EXPECT_EQ(at(x, top), shown(22)) << r.state;
        EXPECT_EQ(at(x, top - 1), shown(0)) << r.state;
        // Close to the right end of the track, which step 3 does not reach, so the unfilled colour
        // shows there. Without a bar the area's own background does.
        EXPECT_EQ(at(layout.lx1 - 14, layout.B - 7), r.bar ? shown(3) : shown(22)) << r.state << ": the bar's track";
    }
}

TEST_F(ChatListTest, BackgroundWorkWhileOnline)
{
    open(1000, 600);
    // Online and idle there is no area at the foot, so whatever shows in this test comes from the
    // work counters.
    session.app = 4;
    std::strcpy(session.zt_state, "online");
    // The track is inset 12 pixels on both sides and includes both end columns.
    const int track0 = layout.lx0 + 12, track1 = layout.lx1 - 12, tw = track1 - track0 + 1;
    // Filled width of the bar: slot-6 pixels along its middle row.
    auto filled = [&] { return count(track0, layout.B - 7, track1, layout.B - 7, shown(6)); };

    status_bar.up_cur = 500;
    status_bar.up_tot = 900;   // below 1024 bytes: 0 KB of 0 KB, measured against 1
    draw_list();
    EXPECT_EQ(at(layout.lx0 + 3, layout.B - fonts.fh - 22), shown(22));
    EXPECT_EQ(filled(), 0);

    // 768 KB of 1024 KB, three quarters of the track. The tolerance of 1 covers rounding to whole
    // pixels.
    status_bar.up_cur = 3 * 1024 * 1024 / 4;
    status_bar.up_tot = 1024 * 1024;
    draw_list();
    EXPECT_NEAR(filled(), tw * 3 / 4, 1);

    // A total of 0 ends the upload even though up_cur keeps its value, and the history progress
    // takes over the bar.
    status_bar.up_tot = 0;
    status_bar.hist_pct = 40;
    status_bar.hist_n = 0;
    draw_list();
    EXPECT_NEAR(filled(), tw * 40 / 100, 1);
    // With hist_n set, the share hist_k / hist_n replaces the percentage: 1 of 4 fills a quarter
    // although hist_pct is still 40.
    status_bar.hist_k = 1;
    status_bar.hist_n = 4;
    draw_list();
    EXPECT_NEAR(filled(), tw / 4, 1);

    // -1 switches the history progress off, whatever hist_k and hist_n still hold.
    status_bar.hist_pct = -1;
    busy_max = 10;
    busy_n = 10;   // the first of ten: nothing done yet
    draw_list();
    EXPECT_EQ(filled(), 0);
    // busy_n counts what is left, so the filled share is (busy_max - busy_n) / busy_max; 5 left of
    // 10 gives half.
    busy_n = 5;
    draw_list();
    EXPECT_NEAR(filled(), tw / 2, 1);
}

} // namespace
} // namespace panetest
