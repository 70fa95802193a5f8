// Chats and messages from the engine's lines: the model, redraw bits,
// commands sent back and the notification each new message gets.
#include <cstring>

#include "lines_fixture.h"

namespace {

// Joins the jids in the order the model holds them, so a test checks the whole sort with one
// string; an empty list gives an empty string.
std::string list_order()
{
    std::string s;
    for (int i = 0; i < chats.count; i++)
        s += (i ? "," : "") + std::string(chats.items[i]->jid);
    return s;
}

} // namespace

// Follows one list through its two modes. In bulk, lines only fill the model and CHATSEND does the
// one sort and redraw; afterwards each line sorts and marks the redraw by itself, until RELOAD
// switches back to bulk.
TEST_F(LinesTest, BulkChatListIsSortedOnceAtItsEnd)
{
    chats_bulk = 1;
    feed(chat_fields("old", 10));
    feed(chat_fields("new", 30));
    feed(chat_fields("pinned", 5, 1));
    // Still the order of arrival, and no redraw bit yet.
    EXPECT_EQ(list_order(), "old,new,pinned");
    EXPECT_EQ(session.dirty, 0u);
    feed({"CHATSEND"});
    // The pinned chat leads although its number, 5, is the lowest; the others follow from high to
    // low, 30 before 10.
    EXPECT_EQ(list_order(), "pinned,new,old");
    EXPECT_EQ(session.chats_loaded, 1);
    EXPECT_EQ(chats_bulk, 0);
    EXPECT_EQ(session.dirty, dirty_title | dirty_rail | dirty_list);

    // Once loaded, each line re-sorts and redraws; the open chat's header too.
    session.dirty = 0;
    // From 10 to 40 "old" passes "new" at 30, but stays behind the pinned chat.
    feed(chat_fields("old", 40));
    EXPECT_EQ(list_order(), "pinned,old,new");
    EXPECT_EQ(session.dirty, dirty_title | dirty_rail | dirty_list);
    conv.cur = chat_find("new");
    session.dirty = 0;
    // 50 passes the 40 of "old". As this chat is now the open one, the header bit joins the usual
    // three, and the changed name replaces the held one.
    feed(chat_fields("new", 50, 0, "Nowy"));
    EXPECT_EQ(list_order(), "pinned,new,old");
    EXPECT_EQ(session.dirty, dirty_title | dirty_rail | dirty_list | dirty_header);
    EXPECT_STREQ(chat_find("new")->name, "Nowy");

    // A reload asks for the list again, in bulk.
    feed({"RELOAD"});
    EXPECT_EQ(words_sent("CHATS").size(), 1u);
    EXPECT_EQ(chats_bulk, 1);
    session.dirty = 0;
    // 60 would beat the 50 of "new", so the unchanged order below shows that sorting waits for
    // CHATSEND again.
    feed(chat_fields("old", 60));
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_EQ(list_order(), "pinned,new,old");
}

TEST_F(LinesTest, MessageForAnUnknownChatAsksForTheList)
{
    feed(incoming("nobody", "m1"));
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"CHATS"}}));
    EXPECT_EQ(chats_bulk, 0);   // the list's lines then come one by one
    sent.clear();
    auto h = incoming("nobody", "m2");
    // The same line as history: for an unknown chat it is dropped without asking for the list.
    h[0] = "HMSG";
    feed(h);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(popups.empty());
}

// A live message for a chat whose messages are not held is shown as a pop-up but not added, so the
// chat's count stays 0 and nothing is redrawn.
TEST_F(LinesTest, MessageOfAChatNotHeldOnlyPopsUp)
{
    session.app = 4;
    chat_rec* c = chat("a", false);
    feed(incoming("a", "m1", 30));
    EXPECT_EQ(c->count, 0);   // not stored
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].c, c);
    EXPECT_EQ(popups[0].id, "m1");
    EXPECT_EQ(popups[0].sender, "Ala");
    EXPECT_EQ(popups[0].text, "hello m1");
    EXPECT_EQ(popups[0].kind, 0);
    EXPECT_EQ(beeps + flashes, 0);   // no sound for it
    EXPECT_EQ(session.dirty, 0u);

    // None for the user's own, system and deleted messages or stale ones.
    popups.clear();
    feed(own("a", "m2"));
    feed(incoming("a", "m3", 0, "system"));
    feed(incoming("a", "m4", 0, "deleted"));
    // The limit works in both directions and excludes its end: 600 and -600 are refused, while
    // -599 below still pops up.
    feed(incoming("a", "m5", 600));
    feed(incoming("a", "m6", -600));
    EXPECT_TRUE(popups.empty());
    feed(incoming("a", "m7", -599, "image"));
    ASSERT_EQ(popups.size(), 1u);
    // An image gives kind 1, where the text message above gave 0.
    EXPECT_EQ(popups[0].kind, 1);
}

TEST_F(LinesTest, NotificationOfANewMessage)
{
    // SOUND bit 0 plays the tone, bit 1 flashes; a muted chat gets neither
    // but still reaches the pop-up, which refuses muted chats itself.
    // Stale messages (600 s off the clock, after the offset) still sound.
    struct row { int sound, muted; long age; const char* kind; int beeps, flashes; bool popup; };
    const row rows[] = {
        {0, 0, 0, "text", 0, 0, true},
        {1, 0, 0, "text", 1, 0, true},
        {2, 0, 0, "text", 0, 1, true},
        {3, 0, 0, "text", 1, 1, true},
        {3, 1, 0, "text", 0, 0, true},
        {3, 0, 599, "text", 1, 1, true},
        {3, 0, 600, "text", 1, 1, false},
        {3, 0, -600, "text", 1, 1, false},
        {3, 0, 0, "system", 1, 1, false},
        {3, 0, 0, "deleted", 1, 1, false},
        {1, 0, 0, "ptt", 1, 0, true},
    };
    session.app = 4;
    // An hour is far more than the 600 s limit, so an offset applied wrongly would make the fresh
    // rows stale and lose their pop-ups.
    tz_off = 3600;
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n);
        // Each row has a chat of its own, c0, c1 and so on, so the repeated id "m" is new every
        // time and the count must be exactly 1.
        std::string jid = "c" + std::to_string(n++);
        chat_rec* c = chat(jid, true, false, r.muted);
        // Set beforehand to show that an arriving message ends the typing state.
        c->typing = 1;
        pr.sound = r.sound;
        beeps = flashes = 0;
        popups.clear();
        sent.clear();
        feed(incoming(jid, "m", r.age, r.kind));
        EXPECT_EQ(c->count, 1);
        EXPECT_EQ(c->typing, 0);
        EXPECT_EQ(beeps, r.beeps);
        EXPECT_EQ(flashes, r.flashes);
        EXPECT_EQ(popups.size(), r.popup ? 1u : 0u);
        EXPECT_TRUE(sent.empty());
        // The bits are not reset between rows, so this covers the rows before as well.
        EXPECT_EQ(session.dirty & dirty_messages, 0u);   // not the open chat
    }
}

// Reading takes the place of notifying: the engine gets READ, the unread count drops to 0, and
// there is no tone, flash or pop-up. That needs both the open chat and an active window; the
// second half takes the active window away.
TEST_F(LinesTest, NewMessageInTheOpenChatOfTheActiveWindowIsRead)
{
    session.app = 4;
    pr.sound = 3;
    chat_rec* c = chat("a", true, true, 1);   // muted too: still read
    c->unread = 4;
    feed(incoming("a", "m1"));
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"READ", "a"}}));
    EXPECT_EQ(c->unread, 0);
    EXPECT_EQ(beeps + flashes, 0);
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(session.dirty, dirty_messages);

    // The same chat open in an inactive window notifies instead.
    session.win_active = 0;
    // A muted chat would be silent anyway, so the flag has to go before a tone and a flash can be
    // expected.
    c->muted = 0;
    sent.clear();
    feed(incoming("a", "m2"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(popups.size(), 1u);
}

// The scroll is counted from the newest end, where it is 0. A message added below a scrolled view
// must therefore raise it by the height gained, or the text would move under the reader.
TEST_F(LinesTest, ScrolledViewKeepsItsPlace)
{
    session.app = 4;
    chat_rec* c = chat("a", true, true);
    c->scroll = 100;
    // The heights measured before and after the message: 1060 - 1000 = 60, so the scroll goes from
    // 100 to 160. Both must be used up, one for each measurement.
    heights = {1000, 1060};
    feed(incoming("a", "m1"));
    EXPECT_EQ(c->scroll, 160);
    EXPECT_EQ(conv.new_below, 1);
    EXPECT_TRUE(heights.empty());

    // The user's own message brings the view back to the newest end.
    heights = {2000};
    feed(own("a", "m2"));
    EXPECT_EQ(c->scroll, 0);
    // The user's own message is not counted as new below.
    EXPECT_EQ(conv.new_below, 1);

    // Without a window nothing is measured.
    c->scroll = 50;
    canvas.win = nullptr;
    heights = {7, 8};
    feed(incoming("a", "m3"));
    // The scroll stays and both heights are left over, yet the message still counts as new below.
    EXPECT_EQ(c->scroll, 50);
    EXPECT_EQ(conv.new_below, 2);
    EXPECT_EQ(heights.size(), 2u);
}

// A second line with an id the chat already holds is an update: it changes the message in place
// and must not notify or send READ again.
TEST_F(LinesTest, UpdatesOfHeldMessagesOnlyRedraw)
{
    session.app = 4;
    pr.sound = 3;
    chat_rec* open = chat("a", true, true);
    chat_rec* other = chat("b", true);
    feed(incoming("a", "m1"));
    feed(incoming("b", "m1"));
    // With the window inactive a new message would notify, so the silence checked below comes from
    // the id being known.
    session.win_active = 0;
    beeps = 0;
    popups.clear();
    sent.clear();
    session.dirty = 0;
    auto edit = incoming("a", "m1");
    edit[9] = "edited";
    feed(edit);
    EXPECT_EQ(session.dirty, dirty_messages);
    EXPECT_STREQ(msg_find(open, "m1")->text, "edited");
    session.dirty = 0;
    // Both chats hold an "m1"; the line must change the one in its own chat. That chat is not
    // open, so nothing is redrawn.
    edit[1] = "b";
    feed(edit);
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_STREQ(msg_find(other, "m1")->text, "edited");
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(sent.empty());
}

// Unlike a live message, a history line is stored even in a chat not held yet. It marks no redraw
// although the chat is open; HISTEND does that once for the whole batch.
TEST_F(LinesTest, HistoryLinesAreStoredQuietly)
{
    session.app = 4;
    pr.sound = 3;
    chat_rec* c = chat("a", false, true);
    auto h = incoming("a", "old", 5000);
    h[0] = "HMSG";
    feed(h);
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_EQ(beeps + flashes, 0);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(sent.empty());
}

// The 301st message cuts the chat to 250, so the 51 oldest, m0 to m50, go and m51 becomes the
// oldest. References to m50 and m51 test both sides of the cut.
TEST_F(LinesTest, ThreeHundredAndFirstMessageTrimsTheChat)
{
    session.app = 4;
    chat_rec* c = chat("a", true, true);
    for (int i = 0; i < 300; i++)
        feed(incoming("a", "m" + std::to_string(i), 1000 - i));
    EXPECT_EQ(c->count, 300);
    // Cleared so that the trim is seen to set it again: the dropped messages can now be fetched as
    // history.
    c->hist_more = 0;
    // References into the part that goes are dropped with it.
    conv.unread_first = msg_find(c, "m10");
    composer.reply_to = msg_find(c, "m50");
    composer.edit_msg = msg_find(c, "m51");
    activity.playing_msg = msg_find(c, "m0");
    feed(incoming("a", "m300", 0));
    EXPECT_EQ(c->count, 250);
    EXPECT_EQ(c->hist_more, 1);
    EXPECT_STREQ(c->oldest->id, "m51");
    EXPECT_EQ(conv.unread_first, nullptr);
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(composer.edit_msg, msg_find(c, "m51"));
    EXPECT_EQ(activity.playing_msg, nullptr);
}

TEST_F(LinesTest, HistoryEndMarksTheFirstUnread)
{
    session.app = 4;
    chat_rec* c = chat("a", false, true);
    // Oldest to newest: o1 (others), me, o2, o3, me.
    int i = 0;
    for (bool mine : {false, true, false, false, true}) {
        auto f = msg_fields("a", "x" + std::to_string(i), 100 + i);
        f[0] = "HMSG";
        f[4] = mine ? "1" : "0";
        feed(f);
        i++;
    }
    c->hist_pending = 1;
    // Counted back from the newest, skipping the user's own x4 and x1: x3, x2, x0. The third is
    // x0.
    c->unread_at_open = 3;
    // The field after the jid becomes hist_more: 1 here, 0 in the lines further down.
    feed({"HISTEND", "a", "1", "5"});
    EXPECT_EQ(c->hist_pending, 0);
    EXPECT_EQ(c->hist_loaded, 1);
    EXPECT_EQ(c->hist_more, 1);
    EXPECT_EQ(conv.unread_first, msg_find(c, "x0"));   // third newest of the others'
    EXPECT_EQ(session.dirty, dirty_messages);
    EXPECT_EQ(jumps, 0);

    // Already marked: kept. Too few such messages: left unset. A jump
    // target is looked for again.
    c->unread_at_open = 1;
    feed({"HISTEND", "a", "0", "0"});
    EXPECT_EQ(conv.unread_first, msg_find(c, "x0"));
    EXPECT_EQ(c->hist_more, 0);
    conv.unread_first = nullptr;
    // Only three messages come from others, so a fourth cannot be found.
    c->unread_at_open = 4;
    std::strcpy(conv.jump_id, "x9");
    feed({"HISTEND", "a", "0", "0"});
    EXPECT_EQ(conv.unread_first, nullptr);
    EXPECT_EQ(jumps, 1);

    // No more history: request_history asks nothing until the messages go.
    sent.clear();
    request_history();
    EXPECT_TRUE(sent.empty());
    // Freeing the messages lifts the block left by hist_more 0, as an emptied chat has to load
    // from the newest end again.
    chat_free_msgs(c);
    request_history();
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"HIST", "a", "40", "0"}}));
}

// With the chat not open, the end of its history matters only to the status view, filter 4. In
// another view hist_loaded is set but nothing is redrawn, and an unknown chat is ignored.
TEST_F(LinesTest, HistoryEndOfAClosedChat)
{
    chat_rec* s = chat("status@broadcast", false);
    list_view.filter = 4;
    feed({"HISTEND", "status@broadcast", "1", "3"});
    EXPECT_EQ(session.dirty, dirty_list);   // the status view lists its senders
    EXPECT_EQ(s->hist_loaded, 1);
    list_view.filter = 0;
    session.dirty = 0;
    feed({"HISTEND", "status@broadcast", "1", "3"});
    EXPECT_EQ(session.dirty, 0u);
    feed({"HISTEND", "nobody", "1", "3"});
    EXPECT_EQ(session.dirty, 0u);
}

TEST_F(LinesTest, AcksMoveTheTicks)
{
    chat_rec* c = chat("a", true, true);
    feed(own("a", "m1"));
    // The list row's own copy of the last message's status, set by hand so that the ACK has
    // something to change.
    c->last_from_me = 1;
    c->last_status = 1;
    session.dirty = 0;
    feed({"ACK", "a", "m1", "3"});
    EXPECT_EQ(msg_find(c, "m1")->status, 3);
    EXPECT_EQ(c->last_status, 3);
    EXPECT_EQ(session.dirty, dirty_messages | dirty_list);
    session.dirty = 0;
    feed({"ACK", "a", "m1", "3"});   // same status: the list stays
    EXPECT_EQ(session.dirty, dirty_messages);
    session.dirty = 0;
    // The row's status follows the ACK without the message being found, as long as the last
    // message is the user's own.
    feed({"ACK", "a", "gone", "-1"});   // unknown message: only the summary
    EXPECT_EQ(c->last_status, -1);
    EXPECT_EQ(session.dirty, dirty_list);
    // With the last message from someone else, the row shows no tick of ours, so the 4 must not
    // reach it.
    c->last_from_me = 0;
    session.dirty = 0;
    feed({"ACK", "a", "gone", "4"});
    EXPECT_EQ(c->last_status, -1);
    EXPECT_EQ(session.dirty, 0u);
    feed({"ACK", "nobody", "m1", "4"});
    EXPECT_EQ(session.dirty, 0u);
}

// Every pointer to the message must be cleared along with it, or it would point to a freed record.
// An unknown id or chat changes nothing.
TEST_F(LinesTest, DeletedMessageIsForgottenEverywhere)
{
    chat_rec* c = chat("a", true, true);
    feed(incoming("a", "m1"));
    feed(incoming("a", "m2"));
    msg_rec* m1 = msg_find(c, "m1");
    conv.unread_first = composer.reply_to = composer.edit_msg = activity.playing_msg = m1;
    session.dirty = 0;
    feed({"DELMSG", "a", "nope"});
    feed({"DELMSG", "nobody", "m1"});
    EXPECT_EQ(session.dirty, 0u);
    EXPECT_EQ(c->count, 2);
    feed({"DELMSG", "a", "m1"});
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(conv.unread_first, nullptr);
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(composer.edit_msg, nullptr);
    EXPECT_EQ(activity.playing_msg, nullptr);
    // The reply strip goes with its message, so the layout is worked out again, once.
    EXPECT_EQ(geometries, 1);
    EXPECT_EQ(session.dirty, dirty_conv);
}

// The open chat is closed by opening nullptr before its record goes, so neither the view nor the
// composer keeps a pointer into it.
TEST_F(LinesTest, DeletedChatIsClosedFirst)
{
    chat("a", true, true);
    chat("b");
    feed(incoming("a", "m1"));
    composer.reply_to = msg_find(chat_find("a"), "m1");
    session.dirty = 0;
    feed({"DELCHAT", "a"});
    EXPECT_EQ(opened, std::vector<chat_rec*>{nullptr});
    EXPECT_EQ(conv.cur, nullptr);
    EXPECT_EQ(composer.reply_to, nullptr);
    EXPECT_EQ(chat_find("a"), nullptr);
    EXPECT_EQ(list_order(), "b");
    EXPECT_EQ(session.dirty, dirty_all);
    feed({"DELCHAT", "nobody"});
    EXPECT_EQ(list_order(), "b");
}

TEST_F(LinesTest, TypingAndPresence)
{
    chat_rec* c = chat("g@g.us");
    // The name is cut to 47 characters, and the typing state gets an end 20 seconds ahead. The two
    // flags after the name are typing and recording.
    feed({"TYPING", "g@g.us", std::string(60, 'n'), "1", "0"});
    EXPECT_EQ(c->typing, 1);
    EXPECT_EQ(c->recording, 0);
    EXPECT_EQ(std::strlen(c->typing_name), 47u);
    EXPECT_EQ(c->typing_until, amiga_now() + 20);
    EXPECT_EQ(session.dirty, dirty_list);
    // Once the chat is open, its header shows the state too, so the header bit is added to the
    // list's.
    conv.cur = c;
    session.dirty = 0;
    feed({"TYPING", "g@g.us", "Ola", "0", "1"});
    EXPECT_EQ(c->typing, 0);
    EXPECT_EQ(c->recording, 1);
    EXPECT_STREQ(c->typing_name, "Ola");
    EXPECT_EQ(session.dirty, dirty_list | dirty_header);

    session.dirty = 0;
    // Presence is redrawn in the header alone, not in the list.
    feed({"PRES", "g@g.us", "1", "1700000000"});
    EXPECT_EQ(c->online, 1);
    EXPECT_EQ(c->last_seen, 1700000000);
    EXPECT_EQ(session.dirty, dirty_header);
    feed({"PRES", "g@g.us", "0", "0"});   // no time: the last one stays
    EXPECT_EQ(c->online, 0);
    EXPECT_EQ(c->last_seen, 1700000000);
    session.dirty = 0;
    feed({"PRES", "nobody", "1", "5"});
    feed({"TYPING", "nobody", "x", "1", "1"});
    EXPECT_EQ(session.dirty, 0u);
}

// The line closes a dialog and opens the chat. The view changes to Archived, filter 3, only for an
// archived chat; for any other the current filter stays, here 1.
TEST_F(LinesTest, OpenLineOpensTheChat)
{
    chat_rec* c = chat("a");
    c->archived = 1;
    dialogs.dlg = 2;
    feed({"OPEN", "a"});
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(list_view.filter, 3);
    EXPECT_EQ(opened, std::vector<chat_rec*>{c});
    EXPECT_EQ(session.dirty, dirty_all);
    list_view.filter = 1;
    chat_rec* b = chat("b");
    feed({"OPEN", "b"});
    EXPECT_EQ(list_view.filter, 1);
    EXPECT_EQ(conv.cur, b);
    session.dirty = 0;
    feed({"OPEN", "nobody"});
    EXPECT_EQ(session.dirty, 0u);
    // The line for the unknown chat opened nothing, so only the two real ones count.
    EXPECT_EQ(opens, 2);
}
