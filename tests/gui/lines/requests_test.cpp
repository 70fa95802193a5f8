// The commands sent on the GUI's own initiative: read marks, history pages,
// the status chat's history and thumbnails.
#include "lines_fixture.h"

using cmds = std::vector<std::vector<std::string>>;

// A read mark needs the link up, state 4, and either unread messages or a last_status of 0 or
// more. {1, 4, 0, 0} is sent with nothing unread, {1, 4, 0, -1} is not. When nothing is sent the
// unread count stays, so 3 is still 3 with the link down.
TEST_F(LinesTest, ReadIsSentOnlyWhenItMeansSomething)
{
    struct row { int link, app_state, unread, last_status; bool sends; int unread_after; };
    const row rows[] = {
        {1, 4, 3, -1, true, 0},  {1, 4, 0, 0, true, 0},  {1, 4, 0, 3, true, 0},
        {1, 4, 0, -1, false, 0}, {1, 4, -2, -1, false, 0},
        {0, 4, 3, 3, false, 3},  {1, 3, 3, 3, false, 3}, {1, 2, 3, 3, false, 3}};
    chat_rec* c = chat("a");
    for (const row& r : rows) {
        link_on = r.link;
        session.app = r.app_state;
        c->unread = r.unread;
        c->last_status = int8_t(r.last_status);
        sent.clear();
        send_read(c);
        EXPECT_EQ(sent.size(), r.sends ? 1u : 0u) << r.unread << " " << r.last_status;
        EXPECT_EQ(c->unread, r.unread_after);
    }
    link_on = 1;
    session.app = 4;
    sent.clear();
    // Link and state would allow sending here, so it is the null chat alone that stops it.
    send_read(nullptr);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LinesTest, HistoryPagesTakeInTheOldestHeldSecond)
{
    request_history();   // no chat open
    chat_rec* c = chat("a", true, true);
    request_history();
    EXPECT_EQ(sent, (cmds{{"HIST", "a", "40", "0"}}));
    EXPECT_EQ(c->hist_pending, 1);
    request_history();   // one request at a time
    EXPECT_EQ(sent.size(), 1u);
    feed(incoming("a", "m", 0));
    auto h = msg_fields("a", "older", 1234567890);
    h[0] = "HMSG";
    feed(h);
    // The end of the page lets the next one be asked for; the request above left hist_pending set.
    feed({"HISTEND", "a", "1", "1"});
    sent.clear();
    link_on = 0;
    request_history();
    EXPECT_TRUE(sent.empty());
    link_on = 1;
    // The oldest message is at 1234567890, so the bound is one second later, 1234567891, and the
    // count is 40 + 1 = 41.
    request_history();
    // The oldest held second is asked for again, with room for the one
    // message of it already held.
    EXPECT_EQ(sent, (cmds{{"HIST", "a", "41", "1234567891"}}));
}

TEST_F(LinesTest, StatusHistoryIsLoadedAfresh)
{
    session.app = 4;
    status_load();
    EXPECT_TRUE(sent.empty());
    chat_rec* s = chat("status@broadcast", false);
    auto h = msg_fields("status@broadcast", "st1", 5);
    h[0] = "HMSG";
    feed(h);
    ASSERT_EQ(s->count, 1);
    composer.reply_to = s->oldest;
    // Loading afresh drops the held messages, so a reply_to that points at one must be cleared
    // with them or it would dangle.
    status_load();
    EXPECT_EQ(sent, (cmds{{"HIST", "status@broadcast", "150", "0"}}));
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(s->hist_pending, 1);
    sent.clear();
    status_load();   // pending
    s->hist_pending = 0;
    s->hist_loaded = 1;
    status_load();   // loaded
    s->hist_loaded = 0;
    session.app = 3;
    status_load();
    EXPECT_TRUE(sent.empty());
}

TEST_F(LinesTest, ThumbnailIsAskedOnce)
{
    chat("a", true, true);
    feed(incoming("a", "m", 0, "image"));
    msg_rec* m = msg_find(conv.cur, "m");
    want_thumb(m, 120, 90, 9);
    EXPECT_EQ(sent, (cmds{{"THUMB", "a", "m", "120", "90", "00AB12"}}));
    // State 1 marks the request as under way, which is what keeps the second identical call
    // silent.
    EXPECT_EQ(m->thumb_state, 1);
    want_thumb(m, 120, 90, 9);
    EXPECT_EQ(sent.size(), 1u);
    m->thumb_state = 2;   // the engine had none: never asked again
    want_thumb(m, 120, 90, 10);
    m->thumb_state = 0;
    link_on = 0;
    want_thumb(m, 120, 90, 10);
    EXPECT_EQ(sent.size(), 1u);
    link_on = 1;
    // Back at state 0 with the link up it is asked for again, now with the new size and the colour
    // of slot 10.
    want_thumb(m, 64, 48, 10);
    EXPECT_EQ(sent.back(), (std::vector<std::string>{"THUMB", "a", "m", "64", "48", "FFFFFF"}));
}
