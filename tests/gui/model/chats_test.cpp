/*
 * Exercises the chat list through CHAT lines: a line is split into fields and handed to
 * chat_update, which fills a new or known record in the global chats array, and the checks then
 * read the record, the array and the pool. New chats are appended, and only chats_sort puts them
 * in display order, so tests that expect an order call it first. The array holds pointers, so it
 * can move while the records stay where they are. Removing or clearing chats must also hand their
 * pictures to the release hook, which the fixture records.
 */
#include <algorithm>
#include <cstring>
#include <random>

#include "model_fixture.h"

TEST_F(ModelTest, ChatLineCopiesEveryField)
{
    // After the time come unread, muted, pinned, archived, from-me and status. Muted is sent as 2
    // and pinned as 3, so both show the reduction to 1, while unread 5 and status 3 must arrive as
    // they are.
    split_line l({"CHAT", "123@g.us", "Klub", "1", "1700000000", "5", "2", "3", "1", "1", "3",
                  "Ola", "image", "zdjecie"});
    chat_rec* c = chat_update(l.get());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->jid, "123@g.us");
    EXPECT_STREQ(c->name, "Klub");
    EXPECT_EQ(c->is_group, 1);
    EXPECT_EQ(c->time, 1700000000);
    EXPECT_EQ(c->unread, 5);
    // Flags are 1 for any non-zero number.
    EXPECT_EQ(c->muted, 1);
    EXPECT_EQ(c->pinned, 1);
    EXPECT_EQ(c->archived, 1);
    EXPECT_EQ(c->last_from_me, 1);
    EXPECT_EQ(c->last_status, 3);
    EXPECT_STREQ(c->last_sender, "Ola");
    EXPECT_STREQ(c->last_kind, "image");
    EXPECT_STREQ(c->last_text, "zdjecie");
    EXPECT_EQ(c->hist_more, 1);
    EXPECT_EQ(c->hist_loaded, 0);
    EXPECT_EQ(c->oldest, nullptr);
    EXPECT_EQ(chats.count, 1);
    // The first chat makes room for 64 pointers at once.
    EXPECT_EQ(chats.cap, 64);

    // The same JID updates the record in place; empty texts become NULL and
    // a short line reads its missing fields as empty and 0.
    split_line u({"CHAT", "123@g.us", "", "1", "1700000100", "0", "0", "0", "0", "0", "-1"});
    // The address must not change, because callers such as this test go on using c after an
    // update.
    EXPECT_EQ(chat_update(u.get()), c);
    EXPECT_EQ(chats.count, 1);
    EXPECT_EQ(c->name, nullptr);
    EXPECT_EQ(c->last_sender, nullptr);
    EXPECT_EQ(c->last_kind, nullptr);
    EXPECT_EQ(c->last_text, nullptr);
    EXPECT_EQ(c->time, 1700000100);
    EXPECT_EQ(c->muted, 0);
    EXPECT_EQ(c->last_status, -1);
}

TEST_F(ModelTest, StatusKeepsTheLowByte)
{
    // The status is kept in a signed byte: 255 is 0xff and reads as -1, 258 is 0x102 and leaves 2.
    // Words that are not numbers count as 0.
    const struct { const char* field; int8_t want; } cases[] = {
        {"0", 0}, {"4", 4}, {"-1", -1}, {"255", -1}, {"258", 2}, {"x", 0}, {"", 0}};
    for (const auto& k : cases) {
        split_line l({"CHAT", "a@s.whatsapp.net", "", "0", "1", "0", "0", "0", "0", "1", k.field});
        chat_rec* c = chat_update(l.get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->last_status, k.want) << k.field;
    }
}

TEST_F(ModelTest, EmptyJidCreatesNothing)
{
    split_line l({"CHAT", "", "name", "0", "5"});
    EXPECT_EQ(chat_update(l.get()), nullptr);
    split_line bare({"CHAT"});
    EXPECT_EQ(chat_update(bare.get()), nullptr);
    EXPECT_EQ(chats.count, 0);
    // Still null, so the empty JID is refused before the array is made.
    EXPECT_EQ(chats.items, nullptr);
    EXPECT_EQ(chat_find(""), nullptr);
}

TEST_F(ModelTest, UnchangedTextKeepsItsCopy)
{
    split_line l(chat_fields("a@s.whatsapp.net", 1, 0, "Ala"));
    chat_rec* c = chat_update(l.get());
    char* before = c->name;
    // A repeated line must leave pointers to the name valid, and an unchanged total shows that no
    // second copy stays behind.
    long used = mem_used();
    chat_update(l.get());
    EXPECT_EQ(c->name, before);
    EXPECT_EQ(mem_used(), used);
}

TEST_F(ModelTest, SixtyFifthChatDoublesTheArray)
{
    for (int i = 0; i < 64; i++)
        ASSERT_NE(add_chat("c" + std::to_string(i), 1000 - i), nullptr);
    EXPECT_EQ(chats.cap, 64);
    std::string before = order();
    chat_rec** old_items = chats.items;
    ASSERT_NE(add_chat("c64"), nullptr);
    EXPECT_EQ(chats.cap, 128);
    // Growing moves the array, so a saved chats.items is stale after an add that passes the
    // capacity.
    EXPECT_NE(chats.items, old_items);
    EXPECT_EQ(chats.count, 65);
    EXPECT_EQ(order(), before + ",c64");   // appended, not sorted
    // Adds 64 more chats to the 65 present. The 129th is one over 128, so the capacity doubles
    // again to 256.
    for (int i = 65; i < 129; i++)
        add_chat("c" + std::to_string(i));
    EXPECT_EQ(chats.cap, 256);
    EXPECT_EQ(chat_find("c100"), chats.items[100]);
}

TEST_F(ModelTest, ListOrder)
{
    // Pinned first whatever its time, then newer first, then JID byte-wise
    // ascending (so a byte above 0x7f sorts after ASCII).
    add_chat("old-pinned", 10, 1);
    add_chat("newest", 900);
    add_chat("b-tie", 500);
    add_chat("a-tie", 500);
    // The first byte is 0xc3, which is negative as a signed char. A signed comparison would put
    // this chat before a-tie instead of after b-tie.
    add_chat("\xc3\xa9-tie", 500);
    add_chat("new-pinned", 800, 1);
    add_chat("oldest", 1);
    const std::string want = "new-pinned,old-pinned,newest,a-tie,b-tie,\xc3\xa9-tie,oldest";

    // The result does not depend on the order the chats came in.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        // Only the pointers are shuffled, and the fixed seed repeats the same rounds on each run
        // with the same library.
        std::shuffle(chats.items, chats.items + chats.count, rng);
        chats_sort();
        EXPECT_EQ(order(), want);
    }
    // The list is sorted now, so the comparison must be negative exactly when i comes before j.
    // Zero is allowed only for a chat against itself; a tie between two chats would leave their
    // order to the sort algorithm.
    for (int i = 0; i < chats.count; i++)
        for (int j = 0; j < chats.count; j++) {
            int ab = cmp_chat(chats.items[i], chats.items[j]);
            int ba = cmp_chat(chats.items[j], chats.items[i]);
            EXPECT_EQ(ab < 0, i < j);
            EXPECT_EQ(ab == 0, i == j);
            EXPECT_EQ(ab < 0, ba > 0);
        }
}

TEST_F(ModelTest, SortOfShortListsDoesNothing)
{
    chats_sort();
    add_chat("x", 1);
    chats_sort();
    EXPECT_EQ(order(), "x");
}

TEST_F(ModelTest, RemoveKeepsTheOrderOfTheRest)
{
    for (const char* j : {"a", "b", "c", "d"})
        add_chat(j);
    chat_remove("nobody");
    chat_remove(nullptr);
    EXPECT_EQ(order(), "a,b,c,d");
    chat_remove("b");
    EXPECT_EQ(order(), "a,c,d");
    EXPECT_EQ(chat_find("b"), nullptr);
    // Takes the last entry, then the first, then the only one left, so closing the gap is tried at
    // both ends of the array.
    chat_remove("d");
    chat_remove("a");
    EXPECT_EQ(order(), "c");
    chat_remove("c");
    EXPECT_EQ(chats.count, 0);
    // The array stays and takes new chats.
    EXPECT_NE(add_chat("e"), nullptr);
    EXPECT_EQ(order(), "e");
}

TEST_F(ModelTest, DroppedRecordsReleaseTheirPictures)
{
    chat_rec* a = add_chat("a");
    chat_rec* b = add_chat("b");
    a->avatar = fake_pic(0);
    a->avatar_small = fake_pic(1);
    add_msg("a", "m1", 5)->thumb = fake_pic(2);
    add_msg("a", "m2", 6);
    b->avatar = fake_pic(3);
    add_msg("b", "m3", 7)->thumb = fake_pic(4);
    a->draft = mem_strdup("draft text");
    b->description = mem_strdup("opis");

    chat_remove("a");
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<pic*>{fake_pic(0), fake_pic(1), fake_pic(2)}));
    freed.clear();
    chats_clear();
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<pic*>{fake_pic(3), fake_pic(4)}));
    EXPECT_EQ(chats.count, 0);
    EXPECT_EQ(chats.cap, 64);
    // Only the array is left in the pool (checked to be empty at tear-down).
    EXPECT_EQ(mem_used(), long(64 * sizeof(chat_rec*)));
}

TEST_F(ModelTest, WithoutHookPicturesAreLeftAlone)
{
    // With no hook set, dropping chats must skip the release and still free the records and
    // messages, which the pool check at tear-down confirms.
    model_free_img = nullptr;
    chat_rec* a = add_chat("a");
    a->avatar = fake_pic(0);
    add_msg("a", "m", 1)->thumb = fake_pic(1);
    chats_clear();
    EXPECT_TRUE(freed.empty());
}
