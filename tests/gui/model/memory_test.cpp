// The model when the pool runs dry: every failed line leaves the list as it
// was and no block behind, and the next line for the same chat or message
// repairs the copy.
#include "model_fixture.h"

TEST_F(ModelTest, NewChatFailsCleanlyAtEveryAllocation)
{
    // A first chat takes the array, the record and the JID. Each attempt
    // fails at the next of them; an array already made is kept for later.
    int failures = 0;
    for (long ok = 0;; ok++) {
        allocs_left = ok;
        if (add_chat("a"))
            break;
        failures++;
        EXPECT_EQ(chats.count, 0);
        EXPECT_EQ(mem_used(), long(chats.cap * sizeof(chat_rec*))) << ok;
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(order(), "a");
    EXPECT_STREQ(chats.items[0]->jid, "a");

    // With the array there: the record, then the JID fails.
    long used = mem_used();
    for (long ok = 0; ok < 2; ok++) {
        allocs_left = ok;
        EXPECT_EQ(add_chat("b"), nullptr) << ok;
        EXPECT_EQ(order(), "a");
        EXPECT_EQ(mem_used(), used) << ok;
    }
}

TEST_F(ModelTest, GrowingTheArrayFailsCleanly)
{
    for (int i = 0; i < 64; i++)
        add_chat("c" + std::to_string(i), i);
    std::string before = order();
    chat_rec** items = chats.items;
    long used = mem_used();
    allocs_left = 0;
    EXPECT_EQ(add_chat("c64"), nullptr);
    EXPECT_EQ(chats.items, items);
    EXPECT_EQ(chats.cap, 64);
    EXPECT_EQ(order(), before);
    EXPECT_EQ(mem_used(), used);
    // Updating a known chat needs no new block for its unchanged texts.
    EXPECT_NE(add_chat("c3", 77), nullptr);
    EXPECT_EQ(chat_find("c3")->time, 77);
}

TEST_F(ModelTest, NewMessageFailsCleanlyAtEveryAllocation)
{
    chat_rec* c = add_chat("a");
    add_msg("a", "old", 1);
    long used = mem_used();
    for (long ok = 0; ok < 2; ok++) {   // the record, then the id
        allocs_left = ok;
        int created = 7;
        EXPECT_EQ(add_msg("a", "new", 2, "hi", &created), nullptr) << ok;
        EXPECT_EQ(created, 0);
        EXPECT_EQ(ids(c), "old");
        EXPECT_EQ(mem_used(), used) << ok;
    }
}

TEST_F(ModelTest, TextThatCannotBeCopiedKeepsTheOldOne)
{
    add_chat("a");
    msg_rec* m = add_msg("a", "m", 1, "first");
    allocs_left = 0;
    int created = 7;
    EXPECT_EQ(add_msg("a", "m", 1, "second", &created), m);
    EXPECT_EQ(created, 0);
    EXPECT_STREQ(m->text, "first");
    // Dropping a text needs no memory.
    EXPECT_EQ(add_msg("a", "m", 1, ""), m);
    EXPECT_EQ(m->text, nullptr);
    allocs_left = -1;
    EXPECT_EQ(add_msg("a", "m", 1, "second"), m);
    EXPECT_STREQ(m->text, "second");
}
