/*
 * Drives the store through the commands a GUI sends over the link and checks the reply lines field
 * by field. A command goes in with link_send, is carried out when the link is polled, and its
 * replies are collected by the harness, which send() wraps into one call. Around the commands, the
 * tests prepare the store directly through db_ calls and look at the files behind it. The link,
 * the clock, the log path and the user's own identity are globals, so tests that change them
 * depend on the fixture or on their own last lines to put them back.
 */
#include "engine/chat_lines.h"
#include "engine/link.h"
#include "engine/state.h"
#include "foundation/log.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/file_trace.h"
#include "store_fixture.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace store_test;

namespace {

constexpr const char* ala = "48600111222@s.whatsapp.net";
constexpr const char* group = "120363-1700@g.us";

// A fresh store behind an authenticated link.
class Commands : public Store {
protected:
    // The lines caused by opening the link and by setting up the store are thrown away last, so
    // that a test starts with none.
    void SetUp() override
    {
        harness::open_authenticated("utf8");
        Store::SetUp();
        harness::clear();
        // No name of the user's own from the device another test stored.
        dev.push_name[0] = 0;
    }
    // Closing the link writes changed index files, so it comes before the store is taken down. The
    // clock is reset here too, because a test that stops early would otherwise leave its fake one
    // in place.
    void TearDown() override
    {
        link_close();
        harness::clear();
        clock_set_now(nullptr);
        Store::TearDown();
    }
    // Sends a command and returns the lines it produced.
    template <class... A>
    std::vector<harness::line> send(const char* word, A... args)
    {
        // Leftover lines from direct store calls must not be counted as replies to this command.
        harness::clear();
        link_send(word, args...);
        // The command runs during the poll, and its replies have arrived when the poll returns.
        harness::poll();
        // BUSY lines can come between the replies and are left out, so that tests can count and
        // index the rest.
        std::vector<harness::line> out;
        for (auto& l : harness::lines())
            if (l[0] != "BUSY")
                out.push_back(l);
        return out;
    }
};

// The first field of each line, for checking which replies came and in what order.
std::vector<std::string> words(const std::vector<harness::line>& ls)
{
    std::vector<std::string> w;
    for (auto& l : ls)
        w.push_back(l[0]);
    return w;
}

using F = std::vector<std::string>;

// The clock hook is given a plain function, which cannot carry a value with it, so the time lies
// in a global that the tests move on.
int64_t fake_now = 0;
int64_t fake_clock()
{
    return fake_now;
}

} // namespace

// Covers a private chat, a group and a chat without messages. After the JID and the name come the
// group mark, time, unread count, mute and pin, and the last message supplies the fields at the
// end.
TEST_F(Commands, ChatsListsEveryChatInOrder)
{
    db_msg_put(ala, msg("a1", 100, {{dm_kind, "text"}, {dm_text, "Cześć"}, {dm_own, "1"}, {dm_status, "3"}}).get());
    db_chat(ala, 0)->time = 100;
    db_name_set(ala, "Ala Kot", 1);
    db_chat_rec* g = db_chat(group, 1);
    g->unread = 2;
    g->mute = 1;
    g->time = 200;
    g->name = mem_strdup("Rodzina");
    db_msg_put(group, msg("g1", 200, {{dm_kind, "image"}, {dm_name, "Jan Nowak"}, {dm_from, "1@s.whatsapp.net"}}).get());
    // A JID with a blank in it and no message behind it: the line must still have its 14 fields,
    // with the message part empty.
    db_chat(std::string("+48 ").append("x@s.whatsapp.net").c_str(), 1);

    auto ls = send("CHATS");
    ASSERT_EQ(words(ls), (F{"CHAT", "CHAT", "CHAT", "CHATSEND"}));
    EXPECT_EQ(ls[0].fields, (F{"CHAT", ala, "Ala Kot", "0", "100", "0", "0", "0", "0", "1", "3", "", "text", "Cześć"}));
    // The sender "Jan Nowak" is shortened to the first word, which a "+number" sender below must
    // not be.
    EXPECT_EQ(ls[1].fields, (F{"CHAT", group, "Rodzina", "1", "200", "2", "1", "0", "0", "0", "0", "Jan", "image", ""}));
    EXPECT_EQ(ls[2].fields.size(), 14u);
    EXPECT_EQ(ls[2][12], "");

    // A "+number" sender keeps the whole name in the short sender field.
    db_msg_put(group, msg("g2", 300, {{dm_kind, "text"}, {dm_name, "+48 600 700 800"}}).get());
    EXPECT_EQ(send("CHATS")[1][11], "+48 600 700 800");
    // A long name without blanks is cut at 60 bytes, between characters.
    std::string polish;
    // "x" and 40 letters of two bytes make 81 bytes. A cut at 60 would fall inside a letter, so 59
    // remain: the "x" and 29 whole letters, which are the 58 bytes expected below.
    for (int i = 0; i < 40; i++)
        polish += "ż";
    db_msg_put(group, msg("g4", 500, {{dm_kind, "text"}, {dm_name, "x" + polish}}).get());
    EXPECT_EQ(send("CHATS")[1][11], "x" + polish.substr(0, 58));
}

// Calls emit_msg directly, so that the layout of a line is checked apart from the commands that
// produce it.
TEST_F(Commands, MessageLinesAndReactions)
{
    std::snprintf(own_pn, sizeof own_pn, "%s", "48111@s.whatsapp.net");
    // A reaction is stored as the JID, byte 1, the emoji and byte 2. The literals are split after
    // \x02 because a digit right behind it would be read as part of the escape.
    std::string reactions = std::string("1@s.whatsapp.net\x01👍\x02") + "2@s.whatsapp.net\x01❤\x02" +
                            "3@s.whatsapp.net\x01👍\x02" + "48111@s.whatsapp.net\x01👍\x02";
    auto r = msg("id1", 1700000000, {{dm_from, "1@s.whatsapp.net"}, {dm_name, "Jan\tK"}, {dm_kind, "doc"},
                                     {dm_text, "raport"}, {dm_qid, "q1"}, {dm_qfrom, "Ala"}, {dm_qtext, "a?"},
                                     {dm_extra, "r.pdf"}, {dm_flen, "1234"}, {dm_react, reactions},
                                     {dm_edited, "1"}, {dm_preview, "1"}});
    harness::clear();
    emit_msg(ala, r.get(), 0);
    auto h = msg("id2", 5, {{dm_kind, "sticker"}, {dm_own, "1"}, {dm_status, "-1"}, {dm_width, "120"}, {dm_height, "120"}});
    emit_msg(ala, h.get(), 1);
    // A hidden message sent as a new one produces no line, which is why one MSG line is expected
    // below.
    emit_msg(ala, msg("id3", 6, {{dm_kind, "hidden"}}).get(), 0);
    harness::poll();
    auto ls = harness::with_word("MSG");
    ASSERT_EQ(ls.size(), 1u);
    // The third emoji field from the end reads "👍3 ❤": a count is shown when it is above one. The
    // last field is the user's own reaction, found through own_pn set above.
    EXPECT_EQ(ls[0].fields, (F{"MSG", ala, "id1", "1700000000", "0", "1@s.whatsapp.net", "Jan\tK", "doc", "0", "raport",
                               "q1", "Ala", "a?", "r.pdf", "1234", "0", "0", "👍3 ❤", "1", "1", "👍"}));
    auto hs = harness::with_word("HMSG");
    ASSERT_EQ(hs.size(), 1u);
    // The last argument of 1 turned the word into HMSG. Slots that were not set come out as "0"
    // where a number belongs and as empty text elsewhere.
    EXPECT_EQ(hs[0].fields, (F{"HMSG", ala, "id2", "5", "1", "", "", "sticker", "-1", "", "", "", "", "", "0", "120",
                               "120", "", "0", "1", ""}));

    // At most 16 different emoji are counted; the summary never breaks one.
    std::string many;
    // The first ten entries are "e" and 20 equal letters, 21 bytes each, and the other ten are two
    // bytes. "e" stands in its own literal so that it is not taken into the escape before it.
    for (int i = 0; i < 20; i++)
        many += std::to_string(i) + "@s.whatsapp.net\x01" + "e" + std::string(i < 10 ? 20 : 1, char('a' + i)) + "\x02";
    auto m = msg("x", 1, {{dm_react, many}});
    std::string summary = reaction_summary(m.get(), nullptr);
    // Nine entries of 21 bytes with eight blanks between them are 197 bytes; a tenth would bring
    // it to 219.
    EXPECT_EQ(summary.size(), 197u);   // nine whole entries; the tenth would pass 199
    EXPECT_EQ(summary.substr(0, 22), "e" + std::string(20, 'a') + " ");
    EXPECT_EQ(summary.back(), 'i');
    many.clear();
    for (int i = 0; i < 20; i++)
        many += std::to_string(i) + "@s.whatsapp.net\x01" + std::string(1, char('a' + i)) + "\x02";
    m = msg("y", 1, {{dm_react, many}});
    // With one-byte entries the length does not matter and the limit of 16 shows: "a" to "p" out
    // of 20.
    EXPECT_EQ(reaction_summary(m.get(), nullptr), "a b c d e f g h i j k l m n o p");
}

// The messages have the times 1001 to 1045, and the newest one is hidden.
TEST_F(Commands, HistPagesWithCountAndBefore)
{
    for (int i = 1; i <= 45; i++)
        db_msg_put(ala, msg("m" + std::to_string(i), 1000 + i, {{dm_kind, i == 45 ? "hidden" : "text"}}).get());
    // Zero, a word and an empty count all fall back to 40.
    for (const char* count : {"0", "abc", ""}) {
        auto ls = send("HIST", ala, count);
        ASSERT_EQ(ls.size(), 40u) << count;   // 40 taken, the hidden one not sent
        // The newest 40 are m6 to m45. m45 is hidden and not sent, so 39 lines and HISTEND come
        // back; the end line says 1 because older messages remain, and then the 39.
        EXPECT_EQ(ls[0][2], "m6");
        EXPECT_EQ(ls.back().fields, (F{"HISTEND", ala, "1", "39"}));
    }
    // The limit itself is left out: before 1004 there are m1 to m3 with the times 1001 to 1003.
    // Nothing older remains, so HISTEND says 0.
    auto ls = send("HIST", ala, "3", "1004");
    EXPECT_EQ(words(ls), (F{"HMSG", "HMSG", "HMSG", "HISTEND"}));
    EXPECT_EQ(ls[0][2], "m1");
    EXPECT_EQ(ls[2][2], "m3");
    EXPECT_EQ(ls[3].fields, (F{"HISTEND", ala, "0", "3"}));
    EXPECT_EQ(send("HIST", "none@s.whatsapp.net").back().fields, (F{"HISTEND", "none@s.whatsapp.net", "0", "0"}));
}

// A number is reduced to its digits and given the phone server, while text that already is a JID
// is taken as it stands. The third case has 35 digits and is cut to 30.
TEST_F(Commands, NewOpensAChatByNumberOrJid)
{
    const struct {
        const char* text;
        const char* jid;
    } cases[] = {
        {"+48 (601) 234-567", "48601234567@s.whatsapp.net"},
        {"123456", "123456@s.whatsapp.net"},
        {"12345678901234567890123456789012345", "123456789012345678901234567890@s.whatsapp.net"},
        {"999@g.us", "999@g.us"},
    };
    for (auto& c : cases) {
        auto ls = send("NEW", c.text);
        ASSERT_EQ(words(ls), (F{"CHAT", "OPEN"})) << c.text;
        EXPECT_EQ(ls[0][1], c.jid);
        // The new chat gets the current time, which puts it after the date this number stands for
        // as seconds since 1970.
        EXPECT_GT(std::stol(ls[0][4]), 1700000000L);
        EXPECT_EQ(ls[1].fields, (F{"OPEN", c.jid}));
    }
    // Five digits are too few, whereas the six of "123456" above are accepted.
    EXPECT_EQ(send("NEW", "+48 1-2 3").at(0).fields, (F{"ERR", "new", "Podaj numer z kodem kraju"}));
    // OPEN is still answered, but there is no CHAT line because no record was made.
    EXPECT_EQ(words(send("NEW", "0@s.whatsapp.net")), (F{"OPEN"}));   // bogus: no chat
    // An existing chat keeps its time.
    db_chat(ala, 1)->time = 77;
    EXPECT_EQ(send("NEW", ala).at(0)[4], "77");
    // The four chats of the table and ala; the refused number and the bogus JID added none.
    EXPECT_EQ(db_nchats(), 5);
}

TEST_F(Commands, FlagSetsFlagsAndUnread)
{
    db_chat_rec* c = db_chat(ala, 1);
    c->unread = 3;
    // Marking a chat unread keeps a count that is already there. From zero it becomes 1, as the
    // next check shows.
    EXPECT_EQ(send("FLAG", ala, "unread", "1").at(0)[5], "3");
    c->unread = 0;
    EXPECT_EQ(send("FLAG", ala, "unread", "1").at(0)[5], "1");
    EXPECT_EQ(send("FLAG", ala, "unread", "0").at(0)[5], "0");
    auto ls = send("FLAG", ala, "pin", "1");
    EXPECT_EQ(ls.at(0)[7], "1");
    send("FLAG", ala, "mute", "1");
    send("FLAG", ala, "archive", "1");
    // The three flags are 1 each, so setting one did not clear another.
    EXPECT_EQ(c->mute + c->archive + c->pin, 3);
    // A value other than a number switches the flag off.
    send("FLAG", ala, "mute", "yes");
    EXPECT_EQ(c->mute, 0);
    // Without a flag name nothing is set, but the chat is still reported.
    EXPECT_EQ(words(send("FLAG", ala)), (F{"CHAT"}));
    EXPECT_TRUE(send("FLAG", "unknown@s.whatsapp.net", "pin", "1").empty());
}

TEST_F(Commands, ReadClearsTheUnreadCount)
{
    db_chat(ala, 1)->unread = 4;
    auto ls = send("READ", ala);
    ASSERT_EQ(words(ls), (F{"CHAT"}));
    EXPECT_EQ(ls[0][5], "0");
    EXPECT_TRUE(send("READ", "unknown@s.whatsapp.net").empty());
    // The count must also be 0 in the index that is read back, not just in the loaded record.
    restart();
    EXPECT_EQ(db_chat(ala, 0)->unread, 0);
}

// Letter case is ignored, and each hit carries the chat, the message id, the time, the chat's
// display name, the text and the own mark. The group has no name, so it appears as "Grupa".
TEST_F(Commands, SearchReportsHitsUpToFifty)
{
    db_name_set(ala, "Ala Kot", 1);
    db_msg_put(ala, msg("a1", 10, {{dm_text, "Zakupy: MLEKO"}, {dm_own, "1"}}).get());
    db_msg_put(group, msg("g1", 20, {{dm_text, "mleko się skończyło"}}).get());
    auto ls = send("SEARCH", "mleko");
    ASSERT_EQ(words(ls), (F{"SRES", "SRES", "SRESEND"}));
    EXPECT_EQ(ls[0].fields, (F{"SRES", ala, "a1", "10", "Ala Kot", "Zakupy: MLEKO", "1"}));
    EXPECT_EQ(ls[1].fields, (F{"SRES", group, "g1", "20", "Grupa", "mleko się skończyło", "0"}));

    // With these 60 the word occurs in 62 messages, more than one search reports.
    for (int i = 0; i < 60; i++)
        db_msg_put(group, msg("n" + std::to_string(i), 100 + i, {{dm_text, "mleko " + std::to_string(i)}}).get());
    ls = send("SEARCH", "MLEKO");
    // Fifty hits and the end line. a1 comes from the first chat; within the group the newest hits
    // come first, so n59 is next and the oldest ones are left out.
    ASSERT_EQ(ls.size(), 51u);
    EXPECT_EQ(ls[0][2], "a1");
    EXPECT_EQ(ls[1][2], "n59");
    EXPECT_EQ(ls.back()[0], "SRESEND");
}

TEST_F(Commands, TextsCrossTheLinkInTheClientCharset)
{
    // A GUI in Latin-2 searches with Latin-2 bytes and gets its hits back in
    // Latin-2, while the store keeps UTF-8.
    link_send("AUTH", "-", "latin2", "Zeltrani test 1.0", "pl");
    harness::poll();
    db_name_set(ala, "Żaneta Łęcka", 1);
    db_msg_put(ala, msg("a1", 10, {{dm_text, "Żółw je sałatę 👍"}}).get());
    auto ls = send("SEARCH", "\xaf\xf3\xb3w");   // "Żółw"
    ASSERT_EQ(words(ls), (F{"SRES", "SRESEND"}));
    // The literals are split where the next letter is a, b, c or another hex digit, which would
    // otherwise be read into the escape before it.
    EXPECT_EQ(ls[0][4], "\xaf" "aneta \xa3\xea" "cka");
    // Latin-2 has no such emoji, so "(y)" is sent in its place. The stored text checked below
    // keeps the emoji.
    EXPECT_EQ(ls[0][5], "\xaf\xf3\xb3w je sa\xb3" "at\xea (y)");
    // The caller owns the record it gets back and releases it with dm_free.
    auto stored = db_msg_get(ala, "a1");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(dm(stored, dm_text), "Żółw je sałatę 👍");
    dm_free(stored);
}

// Five names are stored and two are listed: the group, the user's own number and the person known
// by LID alone are left out.
TEST_F(Commands, ContactsAreNamedPeopleOnly)
{
    std::snprintf(own_pn, sizeof own_pn, "%s", "48111@s.whatsapp.net");
    db_name_set("1@s.whatsapp.net", "Ala", 1);
    db_name_set(group, "Rodzina", 2);
    db_name_set("48111@s.whatsapp.net", "Ja sam", 1);
    db_name_set("2@lid", "Bob", 1);
    db_name_set("3@s.whatsapp.net", "Celina", 1);
    auto ls = send("CONTACTS");
    ASSERT_EQ(words(ls), (F{"CONTACT", "CONTACT", "CONTACTSEND"}));
    EXPECT_EQ(ls[0].fields, (F{"CONTACT", "1@s.whatsapp.net", "Ala"}));
    EXPECT_EQ(ls[1].fields, (F{"CONTACT", "3@s.whatsapp.net", "Celina"}));
}

TEST_F(Commands, ClearDeletesTheChatAndQuitWritesTheIndex)
{
    db_msg_put(ala, msg("a1", 10).get());
    db_msg_put(group, msg("g1", 10).get());
    auto ls = send("CLEAR", ala);
    EXPECT_EQ(ls.at(0).fields, (F{"DELCHAT", ala}));
    EXPECT_EQ(db_chat(ala, 0), nullptr);
    EXPECT_FALSE(std::filesystem::exists(host_of("m", ala)));
    // CLEAR has written the index by the time its reply arrives, without waiting for a tick or a
    // flush.
    EXPECT_EQ(testkit::read_file(host_of("idx", "chats")).find(ala), std::string::npos);
    send("FLAG", group, "pin", "1");
    // With the file gone, the one found after QUIT must have been written by QUIT.
    std::filesystem::remove(host_of("idx", "chats"));
    send("QUIT");
    EXPECT_EQ(testkit::read_file(host_of("idx", "chats")).substr(0, std::strlen(group)), group);
    // Starts from the files alone, so the cleared chat would come back here if the index still
    // held it.
    crash_and_restart();
    EXPECT_EQ(db_nchats(), 1);
}

// The chats index for the GUI's commands, with the power cut at every sync:
// the NEW and CLEAR commands of one pass of the GUI's loop write the index
// once between them, and before any of their replies is handed over. After
// a restart on what a cut left, every chat whose OPEN had been handed over
// is there, every chat whose DELCHAT had been is gone, and the chat nobody
// touched stays.
TEST_F(Commands, NewAndClearWriteTheIndexOnceBeforeTheirReplies)
{
    const std::string live = dir;
    db_msg_put(ala, msg("a1", 10).get());
    db_msg_put(group, msg("g1", 10).get());
    db_flush();
    const std::vector<std::string> numbers = {"48600000001", "48600000002", "48600000003", "48600000004"};
    // Started after the flush, so that the two existing chats are on disk under every cut.
    file_trace_start(host_path(live));

    struct reply {
        std::string word, jid;
        size_t syncs;   // syncs done when it was handed over
    };
    // Static so that the callback below can reach it without a capture; it is emptied first
    // because it would outlast a repeated run of the test.
    static std::vector<reply> replies;
    replies.clear();
    // The commands are only queued here. A poll between them would make several passes and so
    // allow several index writes.
    for (const std::string& n : numbers)
        link_send("NEW", n.c_str());
    link_send("CLEAR", ala);
    // Polled directly and not through the harness, because the number of syncs has to be read at
    // the moment each reply is handed over.
    link_poll([](proto_line* l, const unsigned char*, long) {
        if (std::strcmp(l->field[0], "OPEN") == 0 || std::strcmp(l->field[0], "DELCHAT") == 0)
            replies.push_back({l->field[0], l->field[1], file_trace_syncs()});
    });
    // An OPEN for each of the four numbers and one DELCHAT.
    ASSERT_EQ(replies.size(), numbers.size() + 1);
    // The message file's removal, then one index write (its file and its folder).
    EXPECT_LE(replies.front().syncs, 3u);
    const size_t done = file_trace_syncs();

    after_every_cut(live, done, [&](size_t k, const std::string&) {
        EXPECT_NE(db_chat(group, 0), nullptr);
        EXPECT_EQ(stored_copies(group, "g1"), 1);
        // A reply promises its change from r.syncs onwards. If it was handed over after three
        // syncs, a cut at two may show either state, and a cut at three must show the chat for
        // OPEN and no chat for DELCHAT.
        for (const reply& r : replies) {
            if (k < r.syncs)
                continue;   // cut before it was handed over: either way
            EXPECT_EQ(db_chat(r.jid.c_str(), 0) != nullptr, r.word == "OPEN") << r.word << " " << r.jid;
        }
    });
}

TEST_F(Commands, ExportWritesTheGoldenFile)
{
    // The offsets from T are chosen so that the messages spread over one afternoon or evening,
    // apart from m16, which falls on 29 February 2024 and checks the leap day.
    const long T = 1700000000;
    db_name_set(ala, "Ala Kot", 1);
    const struct {
        const char* id;
        long time;
        std::initializer_list<std::pair<int, std::string>> slots;
    } msgs[] = {
        {"m01", T, {{dm_kind, "text"}, {dm_text, "Cześć!"}}},
        {"m02", T + 3000, {{dm_kind, "text"}, {dm_own, "1"}, {dm_text, "Hej"}, {dm_edited, "1"}}},
        {"m03", T + 3060, {{dm_kind, "image"}, {dm_text, "Widok z okna"}, {dm_qtext, "Hej"}}},
        {"m04", T + 3120, {{dm_kind, "doc"}, {dm_own, "1"}, {dm_extra, "raport.pdf"}}},
        {"m05", T + 3180, {{dm_kind, "location"}, {dm_extra, "52.22977,21.01178"}, {dm_text, "Warszawa\nCentrum"}}},
        {"m06", T + 3240, {{dm_kind, "ptt"}, {dm_width, "7"}}},
        {"m07", T + 3300, {{dm_kind, "video"}}},
        {"m08", T + 3360, {{dm_kind, "sticker"}}},
        {"m09", T + 3420, {{dm_kind, "audio"}, {dm_extra, "nagranie.mp3"}}},
        {"m10", T + 3480, {{dm_kind, "contact"}, {dm_text, "Jan\n+48 600 000 000"}}},
        {"m11", T + 3540, {{dm_kind, "poll"}, {dm_text, "Pizza?\n( ) tak\n( ) nie"}}},
        {"m12", T + 3600, {{dm_kind, "deleted"}, {dm_text, "sekret"}}},
        {"m13", T + 3660, {{dm_kind, "system"}, {dm_text, "Połączenie"}}},
        {"m14", T + 3720, {{dm_kind, "hidden"}, {dm_text, "ukryta"}}},
        {"m15", T + 3780, {{dm_kind, "text"}, {dm_text, "Do jutra"}, {dm_qtext, "[image]"}}},
        {"m16", 1709208000, {{dm_kind, "text"}, {dm_own, "1"}, {dm_text, "Luty ma 29 dni"}}},
    };
    // Stored out of order: the export follows the times.
    for (int i = int(std::size(msgs)) - 1; i >= 0; i--)
        db_msg_put(ala, msg(msgs[i].id, msgs[i].time, msgs[i].slots).get());

    const std::string path = host_path("T:export.txt");
    testkit::write_file(path, "an older export that is replaced");
    // The last argument is added to the times in seconds, here one hour.
    auto ls = send("EXPORT", ala, "T:export.txt", "3600");
    ASSERT_EQ(ls.size(), 1u);
    // Sixteen messages are stored and 15 reported, since the hidden one is not exported.
    EXPECT_EQ(ls[0].fields, (F{"INFO", "export", "Zapisano 15 wiadomości: T:export.txt"}));
    EXPECT_EQ(testkit::read_file(path), testkit::read_file(ZT_TEST_DATA "/export_chat.txt"));

    // A group names each sender, by name or else by JID.
    db_msg_put(group, msg("g1", 0, {{dm_kind, "text"}, {dm_name, "Jan"}, {dm_text, "a"}}).get());
    db_msg_put(group, msg("g2", 60, {{dm_kind, "text"}, {dm_from, "7@s.whatsapp.net"}, {dm_text, "b"}}).get());
    // An offset of minus two hours moves time 0 back to 22:00 on 31 December 1969, so times before
    // 1970 have to be printed correctly too.
    send("EXPORT", group, "T:group.txt", "-7200");
    EXPECT_EQ(testkit::read_file(host_path("T:group.txt")),
              std::string("Grupa: ") + group + "\nWyeksportowano z Zeltrani\n\n"
              "31.12.1969 22:00 - Jan: a\n31.12.1969 22:01 - 7@s.whatsapp.net: b\n");

    // A file that cannot be made is an error; so is a target that is no
    // plain file, which stays as it is.
    EXPECT_EQ(send("EXPORT", ala, "T:no/such/folder.txt", "0").at(0).fields,
              (F{"ERR", "export", "Nie mogę zapisać pliku T:no/such/folder.txt"}));
    EXPECT_EQ(send("EXPORT", ala, "/dev/full", "0").at(0).fields,
              (F{"ERR", "export", "Nie mogę zapisać pliku /dev/full"}));
    EXPECT_FALSE(file_is_plain("/dev/full"));
    // The temporary file made beside a target must not be tried for a device either.
    EXPECT_FALSE(std::filesystem::exists("/dev/full+tmp"));
}

namespace {

// Every file below a folder with its content.
std::map<std::string, std::string> files_below(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().string()] = testkit::read_file(e.path().string());
    return out;
}

} // namespace

TEST_F(Commands, ExportNeverWritesIntoTheStoreAndReplacesOnlyWhenWhole)
{
    // The 300 bytes of text make the export larger than the 100 bytes allowed further down.
    db_msg_put(ala, msg("a1", 10, {{dm_kind, "text"}, {dm_text, std::string(300, 'x')}}).get());
    // Gives the Keys folder a real file, which one of the targets reaches through a link.
    kv_put("dev", "device", "keys", 4);
    const std::string data = host_path(dir);
    const std::string msgs = host_of("m", ala);
    const std::string t = host_path("T:");
    // Links left by an earlier run would make create_symlink throw.
    std::filesystem::remove(t + "/to-index");
    std::filesystem::remove(t + "/to-data");
    std::filesystem::create_symlink(host_of("idx", "chats"), t + "/to-index");
    std::filesystem::create_symlink(data, t + "/to-data");
    // Taken once the store is in its final state, so a later difference can come only from an
    // export.
    const auto before = files_below(data);
    const std::string targets[] = {
        msgs,                                                                  // the message file itself
        data + "/Keys/../Messages/" + std::filesystem::path(msgs).filename().string(),   // by ".."
        "T:to-index",                                                          // a link to the index
        "T:to-data/Keys/dev_device",                                           // through a linked folder
        dir + "/Keys/dev_new",                                                 // a new file in the store
        dir,                                                                   // the store's folder
    };
    // The targets reach the store by different routes: its own path, "..", a link to a file, a
    // link to a folder, a file that does not exist yet and the folder itself. The refusal names
    // the path as it was given, not the place it leads to.
    for (const std::string& target : targets) {
        auto ls = send("EXPORT", ala, target.c_str(), "0");
        ASSERT_EQ(ls.size(), 1u) << target;
        EXPECT_EQ(ls[0].fields, (F{"ERR", "export", "Nie mogę zapisać pliku " + target})) << target;
    }
    EXPECT_EQ(files_below(data), before);

    // A disk that fills up while the export is written leaves the old file.
    testkit::write_file(host_path("T:old.txt"), "old");
    {
        // The export fails partway, after it has begun to write. The old content must survive and
        // the partial file must be removed.
        file_size_limit full(100);
        EXPECT_EQ(send("EXPORT", ala, "T:old.txt", "0").at(0).fields,
                  (F{"ERR", "export", "Nie mogę zapisać pliku T:old.txt"}));
    }
    EXPECT_EQ(testkit::read_file(host_path("T:old.txt")), "old");
    EXPECT_FALSE(std::filesystem::exists(host_path("T:old.txt+tmp")));
    // Whole, it takes the old file's place and leaves nothing beside it.
    EXPECT_EQ(send("EXPORT", ala, "T:old.txt", "0").at(0)[0], "INFO");
    EXPECT_NE(testkit::read_file(host_path("T:old.txt")).find(std::string(300, 'x')), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(host_path("T:old.txt+tmp")));
}

TEST_F(Commands, ExportKeepsDamagedTimesAndOffsetsInRange)
{
    // The smallest and the largest 64-bit time, written straight into the message file as damage
    // could leave them.
    testkit::write_file(host_of("m", ala), "late\t9223372036854775807\t\t\t\ttext\t\ta\n"
                                           "early\t-9223372036854775808\t\t\t\ttext\t\tb\n");
    // The file was written behind the store's back, so the chat itself has to be created for the
    // export to find.
    db_chat(ala, 1);
    // The times are held between 1970 and the last minute of 9999, and the offset to one day
    // either way. With 3600, the late message becomes 00:59 on 1 January 10000; with the largest
    // offset it becomes 23:59 that day, and with the smallest 23:59 on 30 December 9999. b comes
    // first because the export goes by time.
    const struct {
        const char* tz;
        const char* text;
    } cases[] = {
        {"3600", "01.01.1970 01:00 - 48600111222@s.whatsapp.net: b\n"
                 "01.01.10000 00:59 - 48600111222@s.whatsapp.net: a\n"},
        {"9223372036854775807", "02.01.1970 00:00 - 48600111222@s.whatsapp.net: b\n"
                                "01.01.10000 23:59 - 48600111222@s.whatsapp.net: a\n"},
        {"-9223372036854775808", "31.12.1969 00:00 - 48600111222@s.whatsapp.net: b\n"
                                 "30.12.9999 23:59 - 48600111222@s.whatsapp.net: a\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send("EXPORT", ala, "T:times.txt", c.tz).at(0)[0], "INFO") << c.tz;
        EXPECT_EQ(testkit::read_file(host_path("T:times.txt")),
                  std::string("Czat: ") + ala + "\nWyeksportowano z Zeltrani\n\n" + c.text)
            << c.tz;
    }
}

// Takes the store's folder away and checks both the reports to the GUI and the lines in the log,
// including that repeated reports are held back.
TEST_F(Commands, AMissingDataFolderIsReported)
{
    testkit::temp_tree logs;
    const std::string log = logs.path() + "/log.txt";
    const char* earlier_log = zt_logpath;   // tests run after this one keep theirs
    // Points into the local string, so the earlier path has to be put back before the test ends.
    zt_logpath = log.c_str();
    fake_now = 1500000000;   // earlier than the tick test's clock
    clock_set_now(fake_clock);
    std::filesystem::remove_all(host_path(dir));
    crash_and_restart();
    const std::string gone = "Brak folderu danych " + dir;

    // The chat list the GUI asks for after the hello says so.
    auto ls = send("CHATS");
    ASSERT_EQ(words(ls), (F{"CHATSEND", "ERR"}));
    EXPECT_EQ(ls[1].fields, (F{"ERR", "state", gone}));

    // So does the first write that fails: a new chat (its index is written
    // once the pass's commands are done, before their replies are handed
    // over, so the report follows them), then quiet for a minute.
    ls = send("NEW", ala);
    EXPECT_EQ(words(ls), (F{"CHAT", "OPEN", "ERR"}));
    EXPECT_EQ(ls.at(2).fields, (F{"ERR", "state", gone}));
    harness::clear();
    // The write reports its failure with 0 even while the message to the GUI is being held back.
    EXPECT_EQ(db_msg_put(ala, msg("a", 1).get()), 0);
    harness::poll();
    EXPECT_TRUE(harness::with_word("ERR").empty());
    // One second more than the minute of quiet, so the next failure is reported again.
    fake_now += 61;
    EXPECT_EQ(db_msg_put(ala, msg("b", 2).get()), 0);
    harness::poll();
    EXPECT_EQ(harness::with_word("ERR").size(), 1u);
    zt_logpath = earlier_log;
    std::string text = testkit::read_file(log);
    EXPECT_NE(text.find("czaty: brak folderu danych " + dir), std::string::npos) << text;
    EXPECT_NE(text.find("czaty: nie moge zapisac " + dir + "/Messages/"), std::string::npos) << text;
    // The folder is made again for whatever runs after the checks, starting with the fixture's own
    // clean-up.
    dir_create(dir);
}

// Opens the link without AUTH. PING is still answered, which shows that the silence after CHATS is
// a refusal and not a dead link.
TEST_F(Commands, StoreCommandsNeedAnAuthenticatedLink)
{
    db_chat(ala, 1);
    link_close();
    harness::open();
    harness::poll();
    EXPECT_TRUE(send("CHATS").empty());
    EXPECT_EQ(send("PING", "x").at(0).fields, (F{"PONG", "x"}));
}


TEST_F(Commands, TheTickAndCloseWriteChangedIndexFiles)
{
    fake_now = 2000000000;
    clock_set_now(fake_clock);
    // Also fixes the time of the last tick at 2000000000, from which the seconds below are
    // counted.
    harness::poll();   // the first tick writes what changed so far
    const std::string path = host_of("idx", "chats");
    db_chat(ala, 1);   // a new chat is written at once
    EXPECT_TRUE(std::filesystem::exists(path));
    // From here on, the file's existence tells whether the tick has written the index.
    std::filesystem::remove(path);
    db_chat(ala, 0)->unread = 1;
    db_chat_save();
    harness::poll();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Ten seconds after the last tick is still too early; the eleventh, added below, brings the
    // write.
    fake_now += 10;
    harness::poll();
    EXPECT_FALSE(std::filesystem::exists(path));
    fake_now += 1;
    harness::poll();
    EXPECT_TRUE(std::filesystem::exists(path));

    db_chat(ala, 0)->pin = 1;
    db_chat_save();
    link_close();
    // After the empty name come two zeros, then unread 1, mute 0 and pin 1. The pin was set after
    // the last tick, so closing the link must have written it.
    EXPECT_NE(testkit::read_file(path).find(ala + std::string("\t\t0\t0\t1\t0\t1")), std::string::npos);
}

// Has no fixture, because it prepares the folder itself and lets the first open of the link do the
// loading.
TEST(EngineStart, TheFirstOpenLoadsTheStoreAndTheServerOffset)
{
    // The stored offset must be exactly eight bytes long. With seven it is ignored and the offset
    // becomes 0.
    for (const auto& [bytes, want] : {std::pair<int, int64_t>{8, 12345}, {7, 0}}) {
        // Gives each round its own folder, so the second does not find the files of the first.
        static int serial = 0;
        std::string dir = "PROGDIR:start-" + std::to_string(++serial);
        dir_create(dir);
        kv_setdir(dir.c_str());
        int64_t off = 12345;
        unsigned char buf[9] = {};
        std::memcpy(buf, &off, 8);
        kv_put("dev", "srvoff", buf, bytes);
        kv_put("idx", "chats", "1@s.whatsapp.net\t\t0\t0\t0\t0\t0\t0\t0\n", 33);
        eng_set_dir(dir.c_str());
        // Makes the open below count as the first one; an engine already marked as started would
        // have no reason to load.
        eng_started = 0;
        // Neither round expects -1, so a load that left the offset alone would be noticed, also in
        // the round that wants 0.
        srv_off = -1;
        harness::open();
        EXPECT_EQ(srv_off, want) << bytes;
        EXPECT_EQ(db_nchats(), 1);
        EXPECT_EQ(eng_started, 1);
        link_close();
        harness::clear();
        // The offset is a global that shifts the engine's time, so it goes back to 0 for later
        // tests.
        srv_off = 0;
    }
}
