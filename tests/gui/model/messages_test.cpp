/*
 * Exercises the messages of a chat, from MSG and HMSG lines through msg_update to the linked list
 * that runs from oldest to newest. A chat must exist before its messages, so the tests add the
 * chat first. A new id is placed by time, while a known id is updated where it stands; the ids
 * helper then walks the list both ways and compares it with the count. Further tests cover lookup
 * by id, the reset of the cached layout, the release of thumbnails, and what trimming, removing
 * and freeing leave behind. The longest one runs random operations against a plain vector that
 * follows the same rules.
 */
#include <cstring>

#include "model_fixture.h"

TEST_F(ModelTest, MessageLineCopiesEveryField)
{
    add_chat("a");
    // The thumbs-up literal is split before its 2 because a hex escape swallows all hex digits
    // that follow it. Status 258 keeps its low byte, 2, and the edited field 7 becomes 1.
    split_line l({"MSG", "a", "ID1", "1700000000", "1", "48600000001@s.whatsapp.net", "Ala",
                  "doc", "258", "caption", "Q1", "Ola", "quoted", "plik.pdf", "123456789012",
                  "640", "480", "\xf0\x9f\x91\x8d" "2", "7", "1", "\xe2\x9d\xa4"});
    // Starts at a value that msg_update does not store, so the check below proves that it was
    // written.
    int created = -1;
    msg_rec* m = msg_update(l.get(), &created);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_STREQ(m->id, "ID1");
    EXPECT_EQ(m->time, 1700000000);
    EXPECT_EQ(m->from_me, 1);
    EXPECT_STREQ(m->sender_jid, "48600000001@s.whatsapp.net");
    EXPECT_STREQ(m->sender_name, "Ala");
    EXPECT_EQ(m->kind, kind_doc);
    EXPECT_EQ(m->status, 2);
    EXPECT_STREQ(m->text, "caption");
    EXPECT_STREQ(m->quoted_id, "Q1");
    EXPECT_STREQ(m->quoted_sender, "Ola");
    EXPECT_STREQ(m->quoted_text, "quoted");
    EXPECT_STREQ(m->extra, "plik.pdf");
    // Larger than 4294967295, so a 32-bit length would lose the upper part.
    EXPECT_EQ(m->file_len, 123456789012);
    EXPECT_EQ(m->width, 640);
    EXPECT_EQ(m->height, 480);
    EXPECT_STREQ(m->reactions, "\xf0\x9f\x91\x8d" "2");
    EXPECT_EQ(m->edited, 1);
    EXPECT_EQ(m->has_preview, 1);
    EXPECT_STREQ(m->own_reaction, "\xe2\x9d\xa4");
    EXPECT_EQ(m->layout_key, 0);
    EXPECT_EQ(chat_find("a")->count, 1);

    // A short update clears what it no longer carries.
    split_line u({"HMSG", "a", "ID1", "1700000000"});
    // HMSG goes through the same update as MSG and finds the record by its id. The missing kind
    // reads as an empty word, which means text.
    EXPECT_EQ(msg_update(u.get(), &created), m);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(m->text, nullptr);
    EXPECT_EQ(m->sender_name, nullptr);
    EXPECT_EQ(m->own_reaction, nullptr);
    EXPECT_EQ(m->kind, kind_text);
    EXPECT_EQ(m->file_len, 0);
    EXPECT_EQ(chat_find("a")->count, 1);
}

TEST_F(ModelTest, MessageForUnknownChatIsDropped)
{
    int created = 5;
    EXPECT_EQ(add_msg("nobody", "x", 1, "hi", &created), nullptr);
    // created is written on failure too, so a caller need not preset it.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(mem_used(), 0);
}

TEST_F(ModelTest, MessagesStayInTimeOrder)
{
    chat_rec* c = add_chat("a");
    // Equal times keep their arrival order; an older one goes to the oldest
    // end, a middle one between its neighbours.
    add_msg("a", "A", 100);
    add_msg("a", "B", 100);
    add_msg("a", "C", 100);
    EXPECT_EQ(ids(c), "A,B,C");
    add_msg("a", "D", 200);
    add_msg("a", "OLD", 50);
    EXPECT_EQ(ids(c), "OLD,A,B,C,D");
    add_msg("a", "MID", 150);
    // Seen from the newest end, D at 200 and MID at 150 are later than 100, but C at 100 is not,
    // so E goes right after C.
    add_msg("a", "E", 100);
    EXPECT_EQ(ids(c), "OLD,A,B,C,E,MID,D");
    add_msg("a", "OLDER", 49);
    EXPECT_EQ(c->oldest, msg_find(c, "OLDER"));
    add_msg("a", "NEWEST", 201);
    EXPECT_EQ(c->newest, msg_find(c, "NEWEST"));
    EXPECT_EQ(ids(c), "OLDER,OLD,A,B,C,E,MID,D,NEWEST");
}

TEST_F(ModelTest, UpdatedTimeKeepsThePlace)
{
    chat_rec* c = add_chat("a");
    add_msg("a", "A", 100);
    add_msg("a", "B", 200);
    int created = -1;
    // The time is stored, but the message is not moved: A at 300 stays before B at 200. After such
    // an update the list is no longer sorted by time, and code that walks it must not assume that
    // it is.
    msg_rec* a = add_msg("a", "A", 300, "edited", &created);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(a->time, 300);
    EXPECT_STREQ(a->text, "edited");
    EXPECT_EQ(ids(c), "A,B");
}

TEST_F(ModelTest, FindSearchesOneChat)
{
    chat_rec* a = add_chat("a");
    chat_rec* b = add_chat("b");
    add_msg("a", "x", 1);
    add_msg("b", "y", 1);
    EXPECT_NE(msg_find(a, "x"), nullptr);
    EXPECT_EQ(msg_find(a, "y"), nullptr);
    EXPECT_EQ(msg_find(b, "x"), nullptr);
    // A null chat or a null id is answered with null, so a failed lookup can be passed straight
    // on.
    EXPECT_EQ(msg_find(nullptr, "x"), nullptr);
    EXPECT_EQ(msg_find(a, nullptr), nullptr);
    EXPECT_EQ(chat_find(nullptr), nullptr);
}

TEST_F(ModelTest, LayoutIsMeasuredAgainOnlyWhenItChanges)
{
    add_chat("a");
    // Each row is applied on top of the one before it, so the order of the rows matters. keeps
    // says whether the cached layout_key survives that step.
    struct step { const char* text; const char* kind; const char* reactions; bool keeps; const char* why; };
    const step steps[] = {
        {"hello", "text", "", true, "same text, kind and no reactions"},
        {"hello", "text", "", true, "again the same"},
        {"hello!", "text", "", false, "text changed"},
        {"hello!", "image", "", false, "kind changed"},
        {"hello!", "image", "x1", false, "reactions appeared"},
        {"hello!", "image", "x2", true, "reactions changed but are still there"},
        {"hello!", "image", "", false, "reactions went"},
        {"", "image", "", false, "text went"},
        {"", "image", "", false, "an empty text is always measured again"},
        {"back", "image", "", false, "text came back"},
    };
    msg_rec* m = nullptr;
    {
        // Creates the message with the content that the first row repeats, so that row sees no
        // change.
        split_line l(msg_fields("a", "m", 10, "hello", "text", ""));
        m = msg_update(l.get(), nullptr);
    }
    for (const step& s : steps) {
        // Any non-zero value would do as a marker; msg_update either leaves it or resets it to 0.
        m->layout_key = 42;
        split_line l(msg_fields("a", "m", 10, s.text, s.kind, s.reactions));
        ASSERT_EQ(msg_update(l.get(), nullptr), m);
        EXPECT_EQ(m->layout_key, s.keeps ? 42 : 0) << s.why;
    }
    // An unknown kind word reads as text: a change from image.
    m->layout_key = 42;
    // The text equals that of the last row and there are still no reactions, so only the kind can
    // cause the reset.
    split_line l(msg_fields("a", "m", 10, "back", "hidden", ""));
    msg_update(l.get(), nullptr);
    EXPECT_EQ(m->kind, kind_text);
    EXPECT_EQ(m->layout_key, 0);
}

TEST_F(ModelTest, DeletedMessageLosesItsThumbnailAtOnce)
{
    add_chat("a");
    msg_rec* m = add_msg("a", "m", 1);
    m->thumb = fake_pic(0);
    m->thumb_state = 1;
    // The kind changes from text to image here, yet the picture stays. Only the deleted kind drops
    // it.
    split_line same(msg_fields("a", "m", 1, "hi", "image"));
    msg_update(same.get(), nullptr);
    EXPECT_EQ(m->thumb, fake_pic(0));
    EXPECT_TRUE(freed.empty());

    split_line del(msg_fields("a", "m", 1, "", "deleted"));
    msg_update(del.get(), nullptr);
    EXPECT_EQ(m->kind, kind_deleted);
    EXPECT_EQ(m->thumb, nullptr);
    EXPECT_EQ(freed, std::vector<pic*>{fake_pic(0)});
    // The pointer was cleared by the first deletion, so a repeated line finds nothing to release.
    // Without that the same picture would be released twice.
    msg_update(del.get(), nullptr);
    EXPECT_EQ(freed.size(), 1u);   // released once
}

TEST_F(ModelTest, TrimFreesTheOldest)
{
    chat_rec* c = add_chat("a");
    // Gives m0 to m300 with rising times, so a trim removes them by number from m0 upwards.
    for (int i = 0; i < 301; i++)
        add_msg("a", "m" + std::to_string(i), 1000 + i);
    c->hist_more = 0;
    c->hist_loaded = 1;
    // These two lie on either side of the later cut to 250: 301 - 250 = 51 messages go, m0 to m50.
    // The picture of m50 is released and that of m51 stays.
    msg_find(c, "m50")->thumb = fake_pic(0);
    msg_find(c, "m51")->thumb = fake_pic(1);
    EXPECT_EQ(chat_trim(c, 300), 301 - 0 - 1);   // trims one
    // Trimming sets the flag again, since older messages now exist that the list no longer holds.
    EXPECT_EQ(c->hist_more, 1);
    c->hist_more = 0;
    EXPECT_EQ(chat_trim(c, 300), 300);   // nothing to do, flag untouched
    EXPECT_EQ(c->hist_more, 0);
    EXPECT_EQ(chat_trim(c, 250), 250);
    EXPECT_EQ(c->count, 250);
    EXPECT_STREQ(c->oldest->id, "m51");
    EXPECT_EQ(c->oldest->older, nullptr);
    EXPECT_STREQ(c->newest->id, "m300");
    EXPECT_EQ(c->hist_more, 1);
    // Unlike chat_free_msgs, a trim keeps the chat marked as loaded.
    EXPECT_EQ(c->hist_loaded, 1);
    EXPECT_EQ(freed, std::vector<pic*>{fake_pic(0)});
    EXPECT_EQ(chat_trim(c, 0), 0);
    EXPECT_EQ(c->oldest, nullptr);
    EXPECT_EQ(c->newest, nullptr);
    EXPECT_EQ(ids(c), "");
    // A negative bound empties too, and an empty chat stays consistent.
    add_msg("a", "z", 1);
    // The bound is clamped, so the result is the 0 messages left and not -1.
    EXPECT_EQ(chat_trim(c, -1), 0);
    EXPECT_EQ(ids(c), "");
}

TEST_F(ModelTest, RemoveUnlinksFromEitherEnd)
{
    chat_rec* c = add_chat("a");
    add_msg("a", "only", 1);
    // A single message is both ends of the list, so both pointers must be cleared.
    msg_remove(c, msg_find(c, "only"));
    EXPECT_EQ(c->oldest, nullptr);
    EXPECT_EQ(c->newest, nullptr);
    EXPECT_EQ(c->count, 0);

    // With equal times the five keep their arrival order, which gives a known middle, oldest and
    // newest message to remove.
    for (const char* id : {"a", "b", "c", "d", "e"})
        add_msg("a", id, 10);
    msg_remove(c, msg_find(c, "c"));
    EXPECT_EQ(ids(c), "a,b,d,e");
    msg_remove(c, msg_find(c, "a"));
    EXPECT_EQ(ids(c), "b,d,e");
    msg_remove(c, msg_find(c, "e"));
    EXPECT_EQ(ids(c), "b,d");
    msg_remove(c, nullptr);
    msg_remove(nullptr, nullptr);
    EXPECT_EQ(ids(c), "b,d");
    // New messages still land in order after removals.
    add_msg("a", "f", 11);
    add_msg("a", "0", 9);
    EXPECT_EQ(ids(c), "0,b,d,f");
}

TEST_F(ModelTest, FreeingMessagesReturnsToUnloadedHistory)
{
    chat_rec* c = add_chat("a");
    add_msg("a", "x", 1)->thumb = fake_pic(0);
    add_msg("a", "y", 2);
    c->hist_loaded = 1;
    c->hist_more = 0;
    c->hist_pending = 1;
    // Compared with a less-than check, because the chat record itself and its array stay
    // allocated.
    long before = mem_used();
    chat_free_msgs(c);
    EXPECT_LT(mem_used(), before);
    EXPECT_EQ(ids(c), "");
    EXPECT_EQ(c->hist_loaded, 0);
    EXPECT_EQ(c->hist_more, 1);
    // A pending request is not cancelled by freeing the messages, so this flag is left as it was.
    EXPECT_EQ(c->hist_pending, 1);
    EXPECT_EQ(freed, std::vector<pic*>{fake_pic(0)});
    add_msg("a", "z", 3);
    EXPECT_EQ(ids(c), "z");
}

// Finding and placing go through an index by id and by time; whatever the
// mix of new messages, moved times, removals and trims, the list must end
// as the plain rule gives it (a new message goes after the newest one whose
// time is not greater, found from the newest end) and every id must be
// found. Times are drawn from a few values so that equal times are common;
// a moved time can leave the list out of time order, where the rule still
// holds.
TEST_F(ModelTest, IndexKeepsThePlainRule)
{
    // One entry of the expected list, kept apart from the model's own records.
    struct held {
        std::string id;
        long time;
    };
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        chat_rec* c = add_chat("a");
        std::vector<held> want;   // oldest first
        unsigned r = seed;
        // A small generator with wrapping unsigned arithmetic, so each seed gives the same steps
        // on every run. It uses the bits from 16 up because the lowest bits of such a generator
        // repeat quickly. The result is 0 to n - 1, and n must not be 0.
        auto next = [&r](unsigned n) {
            r = r * 1103515245u + 12345u;
            return (r >> 16) % n;
        };
        for (int step = 0; step < 600; step++) {
            // Out of 20 draws, 14 add a message, 2 change a time, 3 remove a message and 1 trims.
            // An empty list always adds, which also keeps next from being called with 0.
            unsigned what = next(20);
            if (what < 14 || want.empty()) {
                std::string id = "m" + std::to_string(step);
                long t = long(next(seed == 1 ? 1000 : 12));   // spread, or crowded times
                add_msg("a", id, t);
                // For times 3, 5, 5, 9 and a new 5, the walk passes the 9 and stops at the second
                // 5, so the message is inserted at index 3.
                size_t at = want.size();
                while (at > 0 && want[at - 1].time > t)
                    at--;
                want.insert(want.begin() + long(at), {id, t});
            } else if (what < 16) {
                held& h = want[next(unsigned(want.size()))];
                h.time = long(next(12));
                add_msg("a", h.id, h.time);   // keeps its place
            } else if (what < 19) {
                size_t i = next(unsigned(want.size()));
                msg_remove(c, msg_find(c, want[i].id.c_str()));
                want.erase(want.begin() + long(i));
            } else {
                // Rounds down: of 10 messages 7 are kept and the 3 oldest go, and a single message
                // is trimmed away. The vector drops the same number from its front.
                int32_t keep = int32_t(want.size() * 3 / 4);
                chat_trim(c, keep);
                want.erase(want.begin(), want.end() - keep);
            }
        }
        std::string expected;
        for (const held& h : want) {
            expected += (expected.empty() ? "" : ",") + h.id;
            msg_rec* m = msg_find(c, h.id.c_str());
            ASSERT_NE(m, nullptr) << h.id;
            EXPECT_EQ(m->time, h.time);
        }
        EXPECT_EQ(ids(c), expected) << "seed " << seed;
        EXPECT_EQ(msg_find(c, "m-none"), nullptr);
        // Frees the record that c points to. The next seed gets a new one from add_chat and starts
        // with an empty list and index.
        chat_remove("a");
    }
}

// A chat loaded newest first (as history arrives), then freed and loaded
// again: the index starts over with the list.
TEST_F(ModelTest, HistoryNewestFirstLandsInOrder)
{
    chat_rec* c = add_chat("a");
    for (int round = 0; round < 2; round++) {
        // Up to three messages share a time: h5, h4 and h3 all get 101, and they arrive in that
        // order. h2 and h1 get 100.
        for (int i = 2000; i > 0; i--)
            add_msg("a", "h" + std::to_string(i), 100 + i / 3);
        // Equal times keep their arrival order: the higher number first.
        std::string expected;
        // Builds the expected order by scanning all numbers for each time, without using the
        // insertion rule under test.
        for (int t = 100; t <= 100 + 2000 / 3; t++)
            for (int i = 2000; i > 0; i--)
                if (100 + i / 3 == t)
                    expected += (expected.empty() ? "h" : ",h") + std::to_string(i);
        EXPECT_EQ(ids(c), expected);
        EXPECT_EQ(c->count, 2000);
        EXPECT_EQ(msg_find(c, "h777")->time, 100 + 777 / 3);
        chat_free_msgs(c);
        // An index that outlived the list would return a freed record here, and the second round,
        // which uses the same ids again, would update it instead of creating a new one.
        EXPECT_EQ(msg_find(c, "h777"), nullptr);
    }
}

TEST_F(ModelTest, KindWords)
{
    // The match is exact: other case, a longer word, an unknown word and an empty one all give 0,
    // the index of text.
    const struct { const char* word; int index; } words[] = {
        {"text", 0}, {"image", 1}, {"video", 2}, {"audio", 3}, {"ptt", 4}, {"doc", 5},
        {"sticker", 6}, {"location", 7}, {"contact", 8}, {"poll", 9}, {"system", 10},
        {"deleted", 11}, {"hidden", 0}, {"", 0}, {"Image", 0}, {"images", 0}};
    for (const auto& w : words)
        EXPECT_EQ(kind_of(w.word), w.index) << w.word;
    EXPECT_EQ(kind_of(nullptr), 0);
    for (int i = 0; i < kind_count; i++)
        EXPECT_EQ(kind_of(kind_name(i)), i);
    // 11 is the last kind, so 12 is the first index past the table. Indexes outside it fall back
    // to text and must not read beyond the names.
    for (int i : {-1, 12, 1000})
        EXPECT_STREQ(kind_name(i), "text") << i;
}
