// The conversation view: runs of messages, item heights and their cache,
// separators, scrolling and its bar, the jump-down button, the notice and
// older-messages row, jumps to a message, the header and its subtitle, and
// that a long chat draws only what is visible.
#include <cstring>
#include <string>

#include "conversation_fixture.h"
#include "gui/app/loop.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"

namespace convtest {
namespace {

using ConversationTest = ConvTest;

TEST_F(ConversationTest, RunsOfMessages)
{
    window();
    chat("120363000000000001@g.us", 1);
    const int64_t t0 = now_local - 7200;
    // now_local is noon, so the remainder is 43200 and midnight lies twelve hours back; tz_off is
    // 0, which makes this the local day's start too.
    const int64_t midnight = now_local - now_local % 86400;
    struct row {
        const char* what;
        int64_t older_t, newer_t;
        int older_mine, newer_mine;
        const char* older_sender;
        const char* newer_sender;
        const char* older_kind;
        int continues_run;
    };
    // The limit is inclusive: 300 seconds still continue a run and 301 do not. msg() names each
    // incoming sender Ola, so the "other sender" row can differ by JID alone, and two absent JIDs
    // do not count as the same sender. The midnight pair is 120 seconds apart, within the limit,
    // so it is the change of day that breaks the run.
    const row rows[] = {
        {"same sender, 300 s apart", t0, t0 + 300, 0, 0, "a@s", "a@s", "text", 1},
        {"same sender, 301 s apart", t0, t0 + 301, 0, 0, "a@s", "a@s", "text", 0},
        {"other sender", t0, t0 + 10, 0, 0, "a@s", "b@s", "text", 0},
        {"no sender JID", t0, t0 + 10, 0, 0, "", "", "text", 0},
        {"mine after theirs", t0, t0 + 10, 0, 1, "a@s", "", "text", 0},
        {"mine after mine", t0, t0 + 10, 1, 1, "", "", "text", 1},
        {"across midnight", midnight - 60, midnight + 60, 0, 0, "a@s", "a@s", "text", 0},
        {"after a system message", t0, t0 + 10, 0, 0, "a@s", "a@s", "system", 0},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        msg_rec* a = msg("o" + std::to_string(n), r.older_t, "x", r.older_mine, r.older_kind, r.older_sender);
        msg_rec* b = msg("n" + std::to_string(n), r.newer_t, "y", r.newer_mine, "text", r.newer_sender);
        ++n;
        // Both calls below look at neighbours in the list, so the pair must really be adjacent.
        ASSERT_EQ(b->older, a);
        EXPECT_EQ(starts_run(b), !r.continues_run);
        // With a system message as the older one, the result is fixed through starts_run() alone;
        // what continues() returns for such a pair is left open.
        if (std::strcmp(r.older_kind, "system") != 0) {
            EXPECT_EQ(continues(a, b), r.continues_run);
        }
        EXPECT_EQ(starts_run(a), 1) << "the oldest loaded message starts a run";
        // Emptying the chat makes the next row's older message the oldest loaded one again, which
        // the check above relies on.
        msg_remove(conv.cur, b);
        msg_remove(conv.cur, a);
    }
    // A system message breaks the run on both sides.
    msg_rec* a = msg("a", t0, "x", 1);
    msg_rec* s = msg("s", t0 + 5, "joined", 0, "system");
    msg_rec* b = msg("b", t0 + 10, "y", 1);
    (void)a;
    EXPECT_EQ(starts_run(s), 1);
    // a and b are both mine and 10 seconds apart, so they would form one run if s did not stand
    // between them.
    EXPECT_EQ(starts_run(b), 1);
}

TEST_F(ConversationTest, ItemHeightsWithSeparatorsAndTheirCache)
{
    window();
    chat();
    msg_rec* a = msg("a", now_local - 86400 * 2, "first");
    msg_rec* b = msg("b", now_local - 86400 * 2 + 60, "second");
    msg_rec* c = msg("c", now_local - 60, "third");
    draw();
    ASSERT_NE(a->layout_key, 0);
    // layout_h caches the bubble alone. item_h() adds the gap above it, 8 pixels at the start of a
    // run or 2 within one, and fonts.sh + 22 for each separator, so these can change without a new
    // layout.
    const int32_t bh_a = a->layout_h, bh_b = b->layout_h, bh_c = c->layout_h;
    EXPECT_EQ(item_h(a), bh_a + 8 + fonts.sh + 22) << "oldest: run start and day separator";
    EXPECT_EQ(item_h(b), bh_b + 2) << "continues the run on the same day";
    EXPECT_EQ(item_h(c), bh_c + 8 + fonts.sh + 22) << "new day";
    // b continues a's run on the same day, so the unread separator is the one thing that can make
    // it taller; the gap stays 2.
    conv.unread_first = b;
    conv.cur->unread_at_open = 2;
    EXPECT_EQ(item_h(b), bh_b + 2 + fonts.sh + 22) << "unread separator";
    EXPECT_EQ(conv_total(), 16 + item_h(a) + item_h(b) + item_h(c));
    conv.cur->hist_more = 1;
    EXPECT_EQ(conv_total(), 16 + item_h(a) + item_h(b) + item_h(c) + fonts.fh + 20) << "the older-messages row";

    // The key changes with the width only outside the clamped range.
    const int32_t was0 = layout.cx0, was1 = layout.cx1;
    // Makes the column exactly width pixels wide, both edges included, and calls item_h() so that
    // the key is brought up to date before it is read.
    const auto key_at = [&](int32_t width) {
        layout.cx1 = layout.cx0 + width - 1;
        item_h(a);
        return a->layout_key;
    };
    EXPECT_EQ(key_at(800), key_at(900)) << "wider than the cap: still 480";
    EXPECT_EQ(key_at(150), key_at(200)) << "narrower than the floor: still 140";
    EXPECT_NE(key_at(400), key_at(500));
    layout.cx0 = was0;
    layout.cx1 = was1;
    // The key is trusted: a stale cached height is used as it stands.
    item_h(a);
    // The item_h() call just before has stored the key for the restored width. Without it the key
    // would still belong to a test width, and the next call would measure again and overwrite 999.
    a->layout_h = 999;
    EXPECT_EQ(item_h(a), 999 + 8 + fonts.sh + 22);
}

TEST_F(ConversationTest, MaximumBubbleWidth)
{
    window();
    const int32_t was0 = layout.cx0, was1 = layout.cx1;
    // The rows fit width * 65 / 100, rounded down and held between 140 and 480: 216 gives 140, 217
    // gives 141, 500 gives 325, and 740 gives 481, which is cut to 480.
    const struct {
        int32_t width, maxw;
    } rows[] = {{100, 140}, {215, 140}, {216, 140}, {217, 141}, {500, 325}, {739, 480}, {740, 480}, {2000, 480}};
    for (const auto& r : rows) {
        layout.cx0 = 0;
        layout.cx1 = r.width - 1;
        EXPECT_EQ(max_bubble_w(), r.maxw) << r.width;
    }
    layout.cx0 = was0;
    layout.cx1 = was1;
}

TEST_F(ConversationTest, ScrollClampButtonAndBar)
{
    window();
    chat();
    // The messages are 60 seconds apart, from one sender and on one day, so they form a single
    // run.
    for (int i = 0; i < 40; ++i) msg("m" + std::to_string(i), now_local - 4000 + i * 60, "message " + std::to_string(i));
    const int32_t H = layout.cm_y1 - layout.cm_y0 + 1;
    // scroll counts pixels up from the newest message: 0 shows the bottom of the list and total -
    // H its top. Drawing writes the clamped value back, so a huge number is a way to ask for the
    // top.
    conv.cur->scroll = 1 << 30;
    draw();
    const int64_t total = conv_total();
    ASSERT_GT(total, H);
    EXPECT_EQ(conv.cur->scroll, total - H) << "the list's top is not scrolled past";
    // The bottom position cm_y1 - sb_th less the whole travel of H - sb_th. The thumb height
    // cancels out and leaves cm_y1 - H, which is cm_y0 - 1.
    EXPECT_EQ(conv.sb_ty, layout.cm_y0 + 0 + (layout.cm_y1 - conv.sb_th - (H - conv.sb_th)) - layout.cm_y0) << "thumb at the top";
    // The thumb takes the share of the bar that the view takes of the list, with a floor of 30:
    // for H = 500 a total of 2000 gives 125, while 10000 gives 25 and so 30. The product is formed
    // in 64 bits.
    int32_t th = static_cast<int32_t>(int64_t(H) * H / total);
    if (th < 30) th = 30;
    EXPECT_EQ(conv.sb_th, th);
    EXPECT_EQ(at(layout.cx1 - 7, conv.sb_ty + conv.sb_th / 2), shown(5));
    conv.sb_hover = 1;
    draw();
    EXPECT_EQ(at(layout.cx1 - 7, conv.sb_ty + conv.sb_th / 2), shown(4));
    conv.sb_hover = 0;

    // down_btn_y doubles as the flag for the button: 0 means that none was drawn. The button needs
    // more than 200 pixels of scroll.
    conv.cur->scroll = 200;
    draw();
    EXPECT_EQ(conv.down_btn_y, 0) << "200 pixels: no button";
    conv.cur->scroll = 201;
    draw();
    EXPECT_EQ(conv.down_btn_y, layout.cm_y1 - 28);
    EXPECT_EQ(at(layout.cx1 - 36 - 14, layout.cm_y1 - 28), shown(17));
    conv.cur->scroll = 0;
    draw();
    EXPECT_EQ(conv.sb_ty, layout.cm_y1 - conv.sb_th) << "thumb at the bottom";

    conv.cur->scroll = -50;
    draw();
    EXPECT_EQ(conv.cur->scroll, 0);
    // After messages go the offset snaps back.
    conv.cur->scroll = total - H;
    while (conv.cur->count > 2) msg_remove(conv.cur, conv.cur->oldest);
    // scroll still holds the top offset of the 40-message list; the two messages left are shorter
    // than the view, so the clamp brings it to 0.
    draw();
    EXPECT_EQ(conv.cur->scroll, 0);
    EXPECT_EQ(conv.sb_th, 0) << "no bar when everything fits";
}

TEST_F(ConversationTest, EncryptionNoticeAndOlderMessagesRow)
{
    window();
    chat();
    const int32_t mid = (layout.cx0 + layout.cx1) / 2;
    draw();
    // The same pixel is read in all three cases: pen 22 is the notice and pen 8 the empty
    // background. The notice needs hist_loaded set and hist_pending clear.
    EXPECT_EQ(at(mid - 140, layout.cm_y0 + 30), shown(22)) << "history loaded, nothing in it";
    conv.cur->hist_pending = 1;
    draw();
    EXPECT_EQ(at(mid - 140, layout.cm_y0 + 30), shown(8)) << "not while a page is on its way";
    conv.cur->hist_pending = 0;
    conv.cur->hist_loaded = 0;
    draw();
    EXPECT_EQ(at(mid - 140, layout.cm_y0 + 30), shown(8)) << "not before history was loaded";

    // The older-messages row sits above the oldest item, here at the bottom.
    conv.cur->hist_loaded = 1;
    conv.cur->hist_more = 1;
    msg("a", now_local - 60, "only one");
    draw();
    // Works back from the first hit recorded for the only message: 8 pixels of run gap and the day
    // separator of fonts.sh + 22 lie above the bubble.
    const int32_t top = pointer.hits[0].y0 - 8 - fonts.sh - 22;   // the oldest item's top
    EXPECT_GT(count_other(layout.cx0, top - 20, layout.cx1 - 14, top - 4, shown(8)), 0) << "the row's text";
    conv.cur->hist_more = 0;
    draw();
    // The short list rests on the bottom edge, so removing the row above the item does not move it
    // and the old value of top still marks the same band.
    EXPECT_EQ(count_other(layout.cx0, top - 20, layout.cx1 - 14, top - 4, shown(8)), 0);
}

TEST_F(ConversationTest, JumpToAMessage)
{
    window();
    chat();
    for (int i = 0; i < 60; ++i) msg("m" + std::to_string(i), now_local - 6000 + i * 60, "message " + std::to_string(i));
    draw();
    std::strcpy(conv.jump_id, "m10");
    // Cleared so that the dirty_messages bit checked below can only come from the jump.
    session.dirty = 0;
    try_jump();
    EXPECT_STREQ(conv.jump_id, "");
    EXPECT_STREQ(activity.flash_id, "m10");
    EXPECT_EQ(activity.flash_until, now_local + 4);
    EXPECT_TRUE(session.dirty & dirty_messages);
    // The jump sets the scroll offset and the flash; the hits and the highlight exist only after a
    // draw.
    draw();
    const hit_rec* h = hit_of(msg_find(conv.cur, "m10"), 0);
    ASSERT_NE(h, nullptr) << "the target is on screen";
    const int32_t centre = (layout.cm_y0 + layout.cm_y1) / 2;
    EXPECT_LT(std::abs((h->y0 + h->y1) / 2 - centre), 40) << "and near the middle";
    EXPECT_EQ(at(layout.cx0 + 3, h->y0), shown(30)) << "highlighted";

    // Not loaded: wait while a page is on its way, then ask for pages, and
    // give up silently after 25.
    std::strcpy(conv.jump_id, "gone");
    conv.cur->hist_pending = 1;
    // Waiting for a page that is already on its way does not use up a try.
    try_jump();
    EXPECT_STREQ(conv.jump_id, "gone");
    EXPECT_EQ(conv.jump_tries, 0);
    conv.cur->hist_pending = 0;
    conv.cur->hist_more = 1;
    for (int i = 1; i <= 25; ++i) {
        try_jump();
        EXPECT_STREQ(conv.jump_id, "gone");
        EXPECT_EQ(conv.jump_tries, i);
    }
    // The counter stands at 25, so this 26th call gives up and clears the id instead of asking
    // again.
    try_jump();
    EXPECT_STREQ(conv.jump_id, "");
    std::strcpy(conv.jump_id, "gone");
    conv.cur->hist_more = 0;
    // Back to 0 so that the used-up tries cannot be what ends this jump; with hist_more clear, the
    // first call gives up.
    conv.jump_tries = 0;
    try_jump();
    EXPECT_STREQ(conv.jump_id, "") << "no more history";
}

TEST_F(ConversationTest, Subtitles)
{
    window();
    chat_rec* c = chat();
    char buf[160];
    // Starts at a value that is neither result, so the 0 expected below proves that subtitle()
    // wrote it.
    int32_t active = 9;
    const auto sub = [&] {
        subtitle(c, buf, sizeof buf, &active);
        return std::string(buf);
    };
    EXPECT_EQ(sub(), "click here for contact info");
    EXPECT_EQ(active, 0);
    // The clock stands at 12:00 on 16 December, so an hour back is today at 11:00, a day back is
    // yesterday at 12:00, and 30 days back is 16 November, shown as a date without a time.
    c->last_seen = now_local - 3600;
    EXPECT_EQ(sub(), "last seen today at 11:00");
    c->last_seen = now_local - 86400;
    EXPECT_EQ(sub(), "last seen yesterday at 12:00");
    c->last_seen = now_local - 86400 * 30;
    EXPECT_EQ(sub(), "last seen 16.11.2026");
    c->online = 1;
    EXPECT_EQ(sub(), "online");
    // online is still set, yet a group shows its hint instead.
    c->is_group = 1;
    EXPECT_EQ(sub(), "click here for group info");
    c->typing = 1;
    c->typing_until = now_local + 3;
    std::strcpy(c->typing_name, "Ola");
    EXPECT_EQ(sub(), "Ola typing...");
    EXPECT_EQ(active, 1);
    // typing stays set, so this shows that recording wins over it. The name is put in front only
    // for a group, as the next change of is_group shows.
    c->recording = 1;
    EXPECT_EQ(sub(), "Ola recording audio...");
    c->is_group = 0;
    EXPECT_EQ(sub(), "recording audio...");
    // The end time is exclusive: at typing_until itself the line is gone, although typing and
    // recording are both still set, and the contact's online state shows through.
    c->typing_until = now_local;
    EXPECT_EQ(sub(), "online") << "the typing line has ended";
    EXPECT_EQ(active, 0);
}

TEST_F(ConversationTest, DayLabels)
{
    window();
    char buf[40];
    const auto label = [&](int64_t t) {
        day_label(t, buf, sizeof buf);
        return std::string(buf);
    };
    EXPECT_EQ(label(now_local), "TODAY");
    EXPECT_EQ(label(now_local - 86400), "YESTERDAY");
    // Today is a Wednesday, so six days back is Thursday the 10th. Seven days back is a Wednesday
    // again, and the weekday would be ambiguous.
    EXPECT_EQ(label(now_local - 86400 * 6), "THURSDAY") << "six days back: the week-day";
    EXPECT_EQ(label(now_local - 86400 * 7), "09.12.2026") << "seven days back: a date";
    pr.lang = 2;
    EXPECT_EQ(label(now_local - 86400 * 2), "MONTAG");
    pr.lang = 0;
    pr.charset = 1;
    scache_clear();
    // 0xA1 is the capital letter in Latin-2 and 0xB1 the small one, so upper-casing has to follow
    // the character set. The escape ends before the T, which is no hex digit.
    EXPECT_EQ(label(now_local - 86400 * 5), "PI\xA1TEK") << "Latin-2 a-ogonek raised";
    EXPECT_EQ(label(now_local), "DZISIAJ");
}

TEST_F(ConversationTest, HeaderButtonsAndHover)
{
    window();
    chat();
    draw_conv_header();
    EXPECT_EQ(conv.hdr_btn_x[0], layout.cx1 - 34);
    EXPECT_EQ(conv.hdr_btn_x[1], layout.cx1 - 70);
    const int32_t cy = (layout.T + layout.ch_y1) / 2;
    EXPECT_EQ(at(conv.hdr_btn_x[0] + 9 - 13, cy), shown(1));
    // Ids 20 and 21 stand for the buttons at hdr_btn_x[0] and [1]. The sample lies 4 pixels left
    // of the stored x and turns from pen 1 to pen 30 under the pointer, while the other button
    // keeps pen 1.
    pointer.hov_id = 20;
    draw_conv_header();
    EXPECT_EQ(at(conv.hdr_btn_x[0] + 9 - 13, cy), shown(30));
    EXPECT_EQ(at(conv.hdr_btn_x[1] + 9 - 13, cy), shown(1));
    pointer.hov_id = 21;
    draw_conv_header();
    EXPECT_EQ(at(conv.hdr_btn_x[1] + 9 - 13, cy), shown(30));
    EXPECT_EQ(at(layout.cx0 + 40, layout.ch_y1), shown(3)) << "the line under the header";
}

TEST_F(ConversationTest, StatusPill)
{
    window();
    chat();
    set_status("%s", "Saved");
    status_bar.status_until = now_local + 6;
    draw();
    const int32_t mid = (layout.cx0 + layout.cx1) / 2;
    EXPECT_EQ(at(mid - 25, layout.cm_y1 - 14), shown(4));
    // The end is exclusive here too: the pill is gone once the clock equals status_until.
    status_bar.status_until = now_local;
    draw();
    EXPECT_EQ(at(mid - 25, layout.cm_y1 - 14), shown(8)) << "its time is over";
}

TEST_F(ConversationTest, LongChatDrawsOnlyWhatIsVisible)
{
    window();
    chat();
    for (int i = 0; i < 10000; ++i)
        msg("m" + std::to_string(i), now_local - 200000 + i * 20, "message number " + std::to_string(i), i % 3 == 0);
    // The bottom, a place far up the list, and an offset beyond 32 bits that drawing clamps to the
    // very top.
    for (const int64_t scroll : {int64_t(0), int64_t(150000), int64_t(1) << 40}) {
        conv.cur->scroll = scroll;
        draw();
        ASSERT_GT(count_hits(0), 0);
        for (int i = 0; i < pointer.nhits; ++i) {
            EXPECT_GE(pointer.hits[i].y1, layout.cm_y0 - 60);
            EXPECT_LE(pointer.hits[i].y0, layout.cm_y1 + 60);
        }
        // Of 10000 messages fewer than 60 may leave a hit of kind 0, whatever the scroll offset;
        // the 60-pixel margins above allow for bubbles cut by an edge.
        EXPECT_LT(count_hits(0), 60);
        for (int i = 0; i < nmlines; ++i) {
            EXPECT_GE(mlines[i].y + fonts.fh, layout.cm_y0);
            EXPECT_LE(mlines[i].y, layout.cm_y1);
        }
    }
    // The last round ended at the top, so the oldest message has a hit, and its gap and day
    // separator push the bubble below the area's first row.
    EXPECT_EQ(hit_of(conv.cur->oldest, 0)->y0 > layout.cm_y0, true) << "the top of the list reached";
}

} // namespace
} // namespace convtest
