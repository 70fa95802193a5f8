/*
 * Exercises the store's tables of chats, names and LID pairs: which JIDs are accepted, which name
 * wins, and what is left on disk after a restart, a crash, a failed write or a power cut. The
 * tests change records through the db_ calls or directly through the returned pointers, reload the
 * store and compare what comes back. Records are fetched again after a reload, since the old
 * pointers belong to the previous load. Where a file's format matters, the index or message file
 * is read or written by hand under the path from host_of.
 */
#include "engine/store_batch.h"
#include "platform/file_trace.h"
#include "store_fixture.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace store_test;

namespace {

using ChatStore = Store;

// A line counts once its LF is there; text after the last LF is dropped. "a\nb" gives one line,
// "a", so a half-written end does not raise the count.
std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> out;
    std::string text = testkit::read_file(path), cur;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

} // namespace

// db_chat must agree with db_bogus_jid even when asked to create. The user "0" is refused, but
// "00" and "1" are accepted, and so is a JID without a server.
TEST_F(ChatStore, BogusJids)
{
    const struct {
        const char* jid;
        int bogus;
    } cases[] = {
        {nullptr, 1}, {"", 1}, {"@s.whatsapp.net", 1}, {"0@s.whatsapp.net", 1}, {"@g.us", 1},
        {"48600100200", 0}, {"00@s.whatsapp.net", 0}, {"1@s.whatsapp.net", 0}, {"x@lid", 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(db_bogus_jid(c.jid), c.bogus) << (c.jid ? c.jid : "NULL");
        EXPECT_EQ(db_chat(c.jid, 1) != nullptr, !c.bogus) << (c.jid ? c.jid : "NULL");
    }
    // The four accepted JIDs of the table; the five refused ones left no record behind.
    EXPECT_EQ(db_nchats(), 4);
    EXPECT_STREQ(db_chat_at(0)->jid, "48600100200");
    // With four chats the valid positions are 0 to 3, and both ends are tried just outside.
    EXPECT_EQ(db_chat_at(4), nullptr);
    EXPECT_EQ(db_chat_at(-1), nullptr);
}

// The record's field and the function differ on purpose in these checks: the broadcast chat has
// is_group set, while is_group() says no for its JID.
TEST_F(ChatStore, GroupsAndBroadcastsAreMarked)
{
    EXPECT_EQ(db_chat("123-456@g.us", 1)->is_group, 1);
    EXPECT_EQ(db_chat("status@broadcast", 1)->is_group, 1);
    EXPECT_EQ(db_chat("1@s.whatsapp.net", 1)->is_group, 0);
    EXPECT_EQ(is_group("123-456@g.us"), 1);
    EXPECT_EQ(is_group("status@broadcast"), 0);
}

// A JID cut to fit could name somebody else, so one that is too long has to be refused whole. The
// limit for a chat is 71 bytes, which with the closing zero makes 72.
TEST_F(ChatStore, LongJidsAreRefusedNotCut)
{
    // "@s.whatsapp.net" is 15 bytes, so 56 digits bring the JID to 71, and the next line's 57
    // bring it to 72.
    std::string fits = std::string(71 - 15, '1') + "@s.whatsapp.net";
    std::string over = std::string(72 - 15, '1') + "@s.whatsapp.net";
    ASSERT_EQ(fits.size(), 71u);
    EXPECT_NE(db_chat(fits.c_str(), 1), nullptr);
    EXPECT_EQ(db_chat(over.c_str(), 1), nullptr);
    // Looks up the first 71 bytes without creating anything: had the long JID been stored cut, it
    // would be found here.
    EXPECT_EQ(db_chat(over.substr(0, 71).c_str(), 0), nullptr);

    char out[72];
    // The parts have limits of their own. A user of 63 bytes passes and one of 64 fails, though
    // "7…7:1@lid" is then 70 bytes and would fit in out; a server of 24 bytes fails as well. A
    // null bare means that just the result code is checked.
    const struct {
        std::string jid;
        int ok;
        const char* bare;
    } cases[] = {
        {"123.45:6@s.whatsapp.net", 1, "123@s.whatsapp.net"},
        {"a.b@g.us", 1, "a.b@g.us"},
        {"x:2@lid", 1, "x@lid"},
        {"@lid", 1, "lid"},
        {"plain", 1, "plain"},
        {std::string(63, '7') + ":1@lid", 1, nullptr},
        {std::string(64, '7') + ":1@lid", 0, ""},
        {"1@" + std::string(24, 's'), 0, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(nonad(c.jid.c_str(), out, sizeof out), c.ok) << c.jid;
        if (c.bare) {
            // For a refused JID the expected text is "", so the buffer must be emptied and not
            // left with a part of the input.
            EXPECT_STREQ(out, c.bare) << c.jid;
        }
    }
    // 70 digits and "@lid" make 74 bytes, so the pair must not be stored.
    db_lid_set((std::string(70, '9') + "@lid").c_str(), "1@s.whatsapp.net");
    EXPECT_EQ(db_lid_for("1@s.whatsapp.net"), nullptr);
}

// Each case stores an old name, offers a new one and checks both the surviving name and its rank.
// A smaller number does not replace a larger one, except that a full name takes the place of a
// masked one and inherits its rank: masked with 2, then "Ala" with 1, ends as "Ala" with 2.
TEST_F(ChatStore, NamePriorities)
{
    const std::string masked = "+48 600 \xE2\x88\x99\xE2\x88\x99\xE2\x88\x99 200";
    const struct {
        const char* old_name;
        int old_prio;
        std::string name;
        int prio;
        std::string want;
        int want_prio;
    } cases[] = {
        {"Ala", 1, "Alicja", 1, "Alicja", 1},           // equal priority replaces
        {"Grupa X", 2, "Ala", 1, "Grupa X", 2},         // lower priority keeps the old
        {"Ala", 1, "Ala", 2, "Ala", 1},                 // same name: nothing changes
        {"Ala", 1, masked, 2, "Ala", 1},                // masked never hides a full name
        {masked.c_str(), 2, "Ala", 1, "Ala", 2},        // full replaces masked, keeps rank
        {masked.c_str(), 1, "Al**", 1, "Al**", 1},      // masked over masked: the usual rule
        {"Al\xC2\xB7", 2, "Al\xE2\x80\xA6", 1, "Al\xC2\xB7", 2},
    };
    int i = 0;
    for (auto& c : cases) {
        // A fresh key for each case, so that no case sees the name left by the one before.
        std::string key = "n" + std::to_string(i++) + "@s.whatsapp.net";
        db_name_set(key.c_str(), c.old_name, c.old_prio);
        db_name_set(key.c_str(), c.name.c_str(), c.prio);
        // An empty name must change nothing, even with a rank above the others in the table.
        db_name_set(key.c_str(), "", 9);
        EXPECT_EQ(db_name(key.c_str()), c.want) << key;
        // The rank can be had only by walking the table; -1 remains if the key is not met and then
        // fails the comparison.
        int prio = -1;
        db_names([&](const char* k, const char*, int p) {
            if (key == k)
                prio = p;
        });
        EXPECT_EQ(prio, c.want_prio) << key;
    }
    // The strings that count as masked. Two stars side by side do, while single stars around a
    // word, as in "*a*" below, do not.
    for (const char* m : {"a\xE2\x80\xA2", "\xE2\x80\xA7", "**", "x\xC2\xB7y"})
        EXPECT_EQ(db_masked(m), 1) << m;
    EXPECT_EQ(db_masked("*a*"), 0);
    EXPECT_EQ(db_masked(nullptr), 0);
}

// The pairs are one to one in both directions: setting either side anew must remove the pair that
// held it before.
TEST_F(ChatStore, LidPairs)
{
    db_lid_set("111@lid", "48600@s.whatsapp.net");
    db_lid_set("222@lid", "48600@s.whatsapp.net");   // a person's new LID
    // 48600 now belongs to 222@lid, so the older LID must no longer lead to it.
    EXPECT_EQ(db_pn_for("111@lid"), nullptr);
    EXPECT_STREQ(db_pn_for("222@lid"), "48600@s.whatsapp.net");
    db_lid_set("222@lid", "48700@s.whatsapp.net");   // a known LID, another phone
    EXPECT_STREQ(db_pn_for("222@lid"), "48700@s.whatsapp.net");
    // 222@lid has moved on to 48700, which leaves 48600 without a LID.
    EXPECT_EQ(db_lid_for("48600@s.whatsapp.net"), nullptr);
    // A pair with an empty side is dropped, whichever side it is.
    db_lid_set("", "48800@s.whatsapp.net");
    db_lid_set("333@lid", "");
    EXPECT_EQ(db_pn_for("333@lid"), nullptr);

    char key[72];
    EXPECT_EQ(chat_key("222:5@lid", key, sizeof key), 1);
    EXPECT_STREQ(key, "48700@s.whatsapp.net");
    chat_key("999:1@lid", key, sizeof key);
    EXPECT_STREQ(key, "999@lid");
    chat_key("48700:3@s.whatsapp.net", key, sizeof key);
    EXPECT_STREQ(key, "48700@s.whatsapp.net");
}

// Fills the three index files with values that are awkward to store, restarts and compares them
// field by field.
TEST_F(ChatStore, IndexFilesSurviveARestart)
{
    db_chat_rec* c = db_chat("48600@s.whatsapp.net", 1);
    // The record owns its name, so it gets a copy from the store's allocator and not a literal.
    c->name = mem_strdup("Ala\tma\nkota\\");
    c->time = 1700000000;
    c->unread = 3;
    c->mute = 1;
    c->archive = 1;
    c->timer = 604800;
    db_chat("123@g.us", 1)->pin = 1;
    // The fields above were set directly in the records, so the store has to be told that the
    // table changed.
    db_chat_save();
    db_name_set("48600@s.whatsapp.net", "Ala\t\\", 1);
    db_lid_set("a\tb\nc@lid", "48600@s.whatsapp.net");   // TAB and LF cannot break the file
    db_lid_set("77@lid", "48900@s.whatsapp.net");
    // The last line of a message file is the last message, whatever it is.
    db_msg_put("48600@s.whatsapp.net", msg("m2", 200, {{dm_text, "new"}}).get());
    // m1 is older than m2 but was written later, and it is the one expected as the chat's last
    // message after the restart.
    db_msg_put("48600@s.whatsapp.net", msg("m1", 100, {{dm_status, "3"}}).get());
    db_msg_put("123@g.us", msg("g1", 100, {{dm_kind, "system"}}).get());
    std::string gpath = host_of("m", "123@g.us");
    // Adds a line without its LF, as a write broken off halfway would leave it. The load has to
    // pass over it, so g1 stays the last message.
    testkit::write_file(gpath, testkit::read_file(gpath) + "g2\t150\t\tunfinished");
    restart();

    ASSERT_EQ(db_nchats(), 2);
    c = db_chat_at(0);
    EXPECT_STREQ(c->jid, "48600@s.whatsapp.net");
    EXPECT_STREQ(c->name, "Ala\tma\nkota\\");
    EXPECT_EQ(c->time, 1700000000);
    EXPECT_EQ(c->unread, 3);
    EXPECT_EQ(c->mute, 1);
    EXPECT_EQ(c->pin, 0);
    EXPECT_EQ(c->archive, 1);
    EXPECT_EQ(c->timer, 604800);
    EXPECT_EQ(c->is_group, 0);
    EXPECT_STREQ(dm(c->last, dm_id), "m1");
    EXPECT_STREQ(dm(c->last, dm_status), "3");
    EXPECT_EQ(db_chat_at(1)->pin, 1);
    EXPECT_EQ(db_chat_at(1)->is_group, 1);
    EXPECT_STREQ(dm(db_chat_at(1)->last, dm_id), "g1");
    EXPECT_STREQ(db_name("48600@s.whatsapp.net"), "Ala\t\\");
    EXPECT_STREQ(db_pn_for("a\tb\nc@lid"), "48600@s.whatsapp.net");
    EXPECT_STREQ(db_pn_for("77@lid"), "48900@s.whatsapp.net");
    // The first LID contains an LF. Written raw, it would have split its pair over two lines and
    // made the count three.
    EXPECT_EQ(lines_of(host_of("idx", "lids")).size(), 2u);
    EXPECT_EQ(lines_of(host_of("idx", "chats")).size(), 2u);
}

// The first chat line has eight fields and no timer, which must then read as 0. Lines with too few
// fields, a pair with an empty LID and an empty name are passed over without spoiling their
// neighbours.
TEST_F(ChatStore, OlderIndexFilesStillLoad)
{
    testkit::write_file(host_of("idx", "chats"), "1@s.whatsapp.net\tBob\t0\t5\t1\t0\t0\t0\n"
                                                 "short\tline\n"
                                                 "status@broadcast\t\t0\t6\t0\t0\t0\t0\t0\n");
    testkit::write_file(host_of("idx", "lids"), "9@lid\t1@s.whatsapp.net\nno-tab\n\t2@s.whatsapp.net\n");
    testkit::write_file(host_of("idx", "names"), "1@s.whatsapp.net\tBob\t1\n2@s.whatsapp.net\t\t1\n");
    crash_and_restart();
    ASSERT_EQ(db_nchats(), 2);
    EXPECT_EQ(db_chat_at(0)->timer, 0);
    EXPECT_EQ(db_chat_at(0)->unread, 1);
    EXPECT_EQ(db_chat_at(1)->is_group, 1);   // a broadcast JID is a group
    EXPECT_STREQ(db_pn_for("9@lid"), "1@s.whatsapp.net");
    EXPECT_EQ(db_lid_for("2@s.whatsapp.net"), nullptr);
    EXPECT_STREQ(db_name("1@s.whatsapp.net"), "Bob");
    EXPECT_EQ(db_name("2@s.whatsapp.net"), nullptr);
}

TEST_F(ChatStore, AFailedIndexWriteKeepsTheOldFileAndTriesAgain)
{
    db_chat("1@s.whatsapp.net", 1);
    const std::string path = host_of("idx", "chats");
    const std::string before = testkit::read_file(path);
    ASSERT_EQ(lines_of(path).size(), 1u);

    {
        // The limit is the size of the present index, so the longer one with two chats cannot be
        // written in full. It ends with the block.
        file_size_limit full(before.size());
        db_chat("2@s.whatsapp.net", 1);
        EXPECT_EQ(testkit::read_file(path), before);
        // A second attempt under the same limit must again leave the old file as it was.
        db_flush();
        EXPECT_EQ(testkit::read_file(path), before);
    }
    db_flush();   // the table is still marked: the next flush writes it
    EXPECT_EQ(lines_of(path).size(), 2u);

    // A crash between writing the new file and putting it in place leaves
    // the old file whole beside a temporary one, which the next start
    // removes.
    db_chat("3@s.whatsapp.net", 1)->unread = 1;
    db_chat_save();
    testkit::write_file(path + "+tmp", "3@s.whatsapp.net\t\t0\t0\t1\t0\t0\t0\t0\n4@s.what");
    crash_and_restart();
    EXPECT_EQ(db_nchats(), 3);
    EXPECT_EQ(db_chat("3@s.whatsapp.net", 0)->unread, 0);
    EXPECT_FALSE(std::filesystem::exists(path + "+tmp"));
}

TEST_F(ChatStore, TheChatsIndexFollowsEveryNewAndRemovedChat)
{
    // A chat made by its first message survives a crash before any flush,
    // with its messages found by the chat list and by search.
    db_msg_put("1@s.whatsapp.net", msg("a", 100, {{dm_text, "hello"}}).get());
    db_chat("2@g.us", 1);
    crash_and_restart();
    ASSERT_EQ(db_nchats(), 2);
    EXPECT_STREQ(db_chat_at(0)->jid, "1@s.whatsapp.net");
    EXPECT_STREQ(dm(db_chat_at(0)->last, dm_text), "hello");
    // The callback does nothing because the returned number of hits is what matters.
    int hits = db_search("hello", 10, [](const char*, const dm_rec*) {});
    EXPECT_EQ(hits, 1);

    // A removed chat stays removed.
    db_chat_delete("1@s.whatsapp.net");
    crash_and_restart();
    ASSERT_EQ(db_nchats(), 1);
    EXPECT_STREQ(db_chat_at(0)->jid, "2@g.us");

    // Loading the index writes nothing.
    const std::string path = host_of("idx", "chats");
    std::filesystem::remove(path);
    testkit::write_file(path, "9@s.whatsapp.net\t\t0\t0\t0\t0\t0\t0\t0\n");
    // An index write puts a new file in the old one's place, which gives it another inode number.
    // The same number before and after the start therefore means that nothing was written.
    struct stat before {}, after {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    crash_and_restart();
    EXPECT_EQ(db_nchats(), 1);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(ChatStore, DeletingAChatRemovesItsMessages)
{
    db_msg_put("1@s.whatsapp.net", msg("a", 1).get());
    db_msg_put("2@s.whatsapp.net", msg("b", 1).get());
    // Makes sure the file was there, or its absence later would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(host_of("m", "1@s.whatsapp.net")));
    db_chat_delete("1@s.whatsapp.net");
    EXPECT_EQ(db_nchats(), 1);
    EXPECT_FALSE(std::filesystem::exists(host_of("m", "1@s.whatsapp.net")));
    // The removal has to hold on disk as well, not just in the loaded table.
    restart();
    EXPECT_EQ(db_nchats(), 1);
    EXPECT_STREQ(db_chat_at(0)->jid, "2@s.whatsapp.net");
}

// chat_name prefers the chat's own name, then a better one from the name index, then "+" and the
// number. Groups and broadcasts have fallbacks of their own.
TEST_F(ChatStore, DisplayNames)
{
    const std::string masked = "Al\xE2\x80\xA6";
    // Sets the name directly, releasing the previous one first because the record owns it. A null
    // name makes a chat without one.
    auto named = [](const char* jid, const char* name) {
        db_chat_rec* c = db_chat(jid, 1);
        mem_free(c->name);
        c->name = name ? mem_strdup(name) : nullptr;
    };
    named("1@s.whatsapp.net", "Ala");
    named("2@s.whatsapp.net", masked.c_str());
    db_name_set("2@s.whatsapp.net", "Alicja", 1);
    named("3@s.whatsapp.net", masked.c_str());
    named("4@g.us", masked.c_str());
    named("5@s.whatsapp.net", nullptr);
    db_name_set("6@s.whatsapp.net", masked.c_str(), 1);

    // A null want stands for the first 60 bytes of the JID: the 72-byte one with 70 times "z" must
    // come out as 60 of them.
    const struct {
        std::string jid;
        const char* want;
    } cases[] = {
        {"status@broadcast", "Statusy znajomych"},
        {"1@s.whatsapp.net", "Ala"},
        {"2@s.whatsapp.net", "Alicja"},   // masked chat name, better index name
        {"3@s.whatsapp.net", "+3"},       // masked, nothing better: the number
        {"4@g.us", "Al\xE2\x80\xA6"},     // masked group name stays
        {"5@s.whatsapp.net", "+5"},
        {"6@s.whatsapp.net", "+6"},
        {"77@g.us", "Grupa"},
        {"x@broadcast", "x@broadcast"},
        {std::string(70, 'z') + "@y", nullptr},
    };
    for (auto& c : cases)
        EXPECT_EQ(chat_name(c.jid.c_str()), c.want ? c.want : c.jid.substr(0, 60)) << c.jid;

    // Two names at once are two values.
    std::string a = chat_name("1@s.whatsapp.net"), b = person_name("2@s.whatsapp.net");
    EXPECT_EQ(a, "Ala");
    EXPECT_EQ(b, "Alicja");

    // A person: by chat key, the user is nameless.
    db_lid_set("900@lid", "1@s.whatsapp.net");
    db_name_set("1@s.whatsapp.net", "Ala z pracy", 1);
    EXPECT_EQ(person_name("900:4@lid"), "Ala z pracy");
    EXPECT_EQ(person_name("3:1@s.whatsapp.net"), "+3");
    std::snprintf(own_pn, sizeof own_pn, "%s", "5@s.whatsapp.net");
    std::snprintf(own_lid, sizeof own_lid, "%s", "55@lid");
    // The user's own JID gives an empty name, by phone number and by LID, with the device part
    // ignored.
    EXPECT_EQ(person_name("5:2@s.whatsapp.net"), "");
    EXPECT_EQ(person_name("55:2@lid"), "");
}

// The chat store with the power cut at every sync: chats and messages
// written in a store batch, and a message written alone and synced. After
// a restart on what the cut left, every message whose writing had been
// confirmed (the batch ended, or db_msg_sync returned) is there exactly
// once in its chat, every such chat is in the index, and every message
// line reads whole.
TEST_F(ChatStore, PowerCutKeepsWhatWasConfirmed)
{
    const std::string live = dir;
    db_msg_put("48600000009@s.whatsapp.net", msg("OLD", 90).get());   // a chat that was there before
    db_chat("48600000008@s.whatsapp.net", 1);                          // one without messages yet
    // Brings the starting state to disk before the trace begins, so it must be present after every
    // cut.
    db_flush();
    file_trace_start(host_path(live));
    const std::vector<std::string> batch_chats = {"48600000001@s.whatsapp.net", "48600000002@s.whatsapp.net",
                                                  "120363000000000001@g.us", "48600000009@s.whatsapp.net"};
    store_batch_begin();
    // Twelve messages dealt out over four chats in turn: B0, B4 and B8 go to the first, B3, B7 and
    // B11 to the chat that already holds OLD.
    for (int i = 0; i < 12; i++)
        db_msg_put(batch_chats[size_t(i) % batch_chats.size()].c_str(), msg("B" + std::to_string(i), 100 + i).get());
    ASSERT_EQ(store_batch_end(), 1);
    // The number of syncs done once the batch is confirmed. A cut at this count or later must find
    // the whole batch.
    const size_t batch_done = file_trace_syncs();
    // A batch that makes only the file of a chat the index already has.
    store_batch_begin();
    db_msg_put("48600000008@s.whatsapp.net", msg("FIRST", 150).get());
    ASSERT_EQ(store_batch_end(), 1);
    const size_t file_done = file_trace_syncs();
    db_msg_put("48600000003@s.whatsapp.net", msg("ALONE", 200).get());
    ASSERT_EQ(db_msg_sync("48600000003@s.whatsapp.net"), 1);
    const size_t alone_done = file_trace_syncs();
    // Each step must have synced at least once more than the one before. With equal counts the
    // thresholds below could not tell the steps apart.
    ASSERT_LT(batch_done, file_done);
    ASSERT_LT(file_done, alone_done);

    // k is compared with the counts taken above, and cut is the folder that this cut left behind.
    after_every_cut(live, alone_done, [&](size_t k, const std::string& cut) {
        EXPECT_NE(db_chat("48600000009@s.whatsapp.net", 0), nullptr);
        EXPECT_EQ(stored_copies("48600000009@s.whatsapp.net", "OLD"), 1);
        for (int i = 0; i < 12; i++) {
            const std::string& chat = batch_chats[size_t(i) % batch_chats.size()];
            int n = stored_copies(chat, "B" + std::to_string(i));
            // Before the batch is confirmed a message may be there or not, but a repeated write
            // must not have stored it twice.
            EXPECT_LE(n, 1);
            if (k >= batch_done) {
                EXPECT_EQ(n, 1) << chat << " B" << i;
                EXPECT_NE(db_chat(chat.c_str(), 0), nullptr) << chat;
            }
        }
        if (k >= file_done) {
            EXPECT_EQ(stored_copies("48600000008@s.whatsapp.net", "FIRST"), 1);
        }
        if (k >= alone_done) {
            EXPECT_EQ(stored_copies("48600000003@s.whatsapp.net", "ALONE"), 1);
        }
        expect_whole_message_lines(cut);
    });
}
