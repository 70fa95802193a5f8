#include "engine/store_batch.h"
#include "engine/store_messages.h"
#include "store_fixture.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace store_test;

namespace {

constexpr const char* chat = "48600100200@s.whatsapp.net";

struct page {
    std::vector<rec_ptr> recs;
    int more = 0;
};

page hist(const char* jid, int count, int64_t before = 0)
{
    dm_rec** list;
    page p;
    int n = db_hist(jid, count, before, &list, &p.more);
    for (int i = 0; i < n; i++)
        p.recs.emplace_back(list[i]);
    for (int i = 0; i < n; i++)
        list[i] = nullptr;
    db_hist_free(list, n);
    return p;
}

std::vector<std::string> ids(const page& p)
{
    std::vector<std::string> out;
    for (auto& r : p.recs)
        out.push_back(dm(r.get(), dm_id));
    return out;
}

size_t count_lines(const std::string& text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

using MessageStore = Store;

// 5,000 records of exactly 40 bytes each (200,000 bytes), times shuffled;
// with `longer` the record m0000 has one more byte of text.
std::string shuffled_5000(bool longer)
{
    std::vector<int> order(5000);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::string text;
    for (int i : order) {
        char line[64];
        std::snprintf(line, sizeof line, "m%04d\t%d\t\t\t\t\t\tpad%s\t\t\t\t\t\t\t\t\t\t\t\n", i, 1000000 + i,
                      (longer && i == 0) ? "ding123" : "ding12");
        text += line;
    }
    return text;
}

} // namespace

TEST(MessageRecord, SlotsAndParsing)
{
    rec_ptr r(dm_new());
    dm_seti(r.get(), dm_status, 0);
    EXPECT_EQ(r->s[dm_status], nullptr);
    EXPECT_STREQ(dm(r.get(), dm_status), "");
    dm_seti(r.get(), dm_status, -1);
    EXPECT_STREQ(dm(r.get(), dm_status), "-1");
    EXPECT_EQ(dm_i(r.get(), dm_status), -1);
    dm_set(r.get(), dm_text, "x");
    dm_set(r.get(), dm_text, "");
    EXPECT_EQ(r->s[dm_text], nullptr);
    EXPECT_STREQ(dm(nullptr, dm_text), "");
    EXPECT_EQ(dm_i(nullptr, dm_time), 0);

    // Fewer than two fields or an empty id make no record; fields past the
    // 19th are ignored, missing ones stay empty.
    std::string one = "abc", noid = "\t5", many;
    EXPECT_EQ(dm_parse(one.data()), nullptr);
    EXPECT_EQ(dm_parse(noid.data()), nullptr);
    for (int i = 0; i < 25; i++)
        many += std::to_string(i) + "\t";
    rec_ptr p(dm_parse(many.data()));
    ASSERT_TRUE(p);
    EXPECT_STREQ(dm(p.get(), 18), "18");
    std::string two = "id\t7";
    rec_ptr q(dm_parse(two.data()));
    EXPECT_EQ(dm_i(q.get(), dm_time), 7);
    EXPECT_EQ(q->s[dm_text], nullptr);
}

TEST_F(MessageStore, AwkwardTextsAndIdsRoundTrip)
{
    const std::vector<std::string> texts = {
        "tab\there", "line\nfeed", "carriage\rreturn", "back\\slash", "\\t literally", "ends in \\",
        "\t\n\r\\ all", "zażółć ✓",
    };
    for (size_t i = 0; i < texts.size(); i++) {
        std::string id = "id" + texts[i];
        db_msg_put(chat, msg(id, 100 + long(i), {{dm_text, texts[i]}, {dm_kind, "text"}}).get());
    }
    // One line per record, whatever the texts hold.
    EXPECT_EQ(count_lines(testkit::read_file(host_of("m", chat))), texts.size());
    page p = hist(chat, 100);
    ASSERT_EQ(p.recs.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(dm(p.recs[i].get(), dm_text), texts[i]);
        rec_ptr got(db_msg_get(chat, ("id" + texts[i]).c_str()));
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(dm(got.get(), dm_text), texts[i]);
    }
    // Escaped forms of one id never match another.
    EXPECT_EQ(db_msg_get(chat, "idback\\\\slash"), nullptr);
    EXPECT_EQ(db_msg_get(chat, "idtab\\there"), nullptr);
}

// Fetching by id skips reading a file whose ids it already knows; whatever
// wrote the file since (this store inside or outside a batch, a rewrite from
// outside, an unfinished line cut off), what it finds is what reading the
// file finds.
TEST_F(MessageStore, FetchByIdFollowsEveryChangeOfTheFile)
{
    auto text_of = [&](const std::string& id) {
        rec_ptr got(db_msg_get(chat, id.c_str()));
        return got ? std::string(dm(got.get(), dm_text)) : std::string("<none>");
    };
    db_msg_put(chat, msg("A", 100, {{dm_text, "a"}}).get());
    EXPECT_EQ(text_of("X"), "<none>");   // read whole once: its ids are known
    EXPECT_EQ(text_of("A"), "a");
    store_batch_begin();
    db_msg_put(chat, msg("B\tb", 101, {{dm_text, "b"}}).get());
    EXPECT_EQ(text_of("B\tb"), "b");
    db_msg_put(chat, msg("A", 100, {{dm_text, "a2"}}).get());
    EXPECT_EQ(text_of("A"), "a2");
    EXPECT_EQ(store_batch_end(), 1);
    db_msg_put(chat, msg("C", 102, {{dm_text, "c"}}).get());
    EXPECT_EQ(text_of("C"), "c");
    EXPECT_EQ(text_of("B"), "<none>");
    // Written from outside: a line added, then an unfinished one.
    const std::string file = host_of("m", chat);
    std::string with_d = testkit::read_file(file) + "D\t103\t\t\t\ttext\t\td\n";
    testkit::write_file(file, with_d);
    EXPECT_EQ(text_of("D"), "d");
    testkit::write_file(file, with_d + "E\t104");
    EXPECT_EQ(text_of("E"), "<none>");
    db_msg_put(chat, msg("F", 105, {{dm_text, "f"}}).get());
    EXPECT_EQ(text_of("F"), "f");
    EXPECT_EQ(text_of("E"), "<none>");
    // The chat deleted and written again.
    db_chat_delete(chat);
    EXPECT_EQ(text_of("A"), "<none>");
    db_msg_put(chat, msg("G", 106, {{dm_text, "g"}}).get());
    EXPECT_EQ(text_of("G"), "g");
    EXPECT_EQ(text_of("F"), "<none>");
}

TEST_F(MessageStore, LaterCopiesReplaceEarlierOnesAtTheirPlace)
{
    db_msg_put(chat, msg("a", 10, {{dm_text, "first"}}).get());
    db_msg_put(chat, msg("b", 20, {{dm_text, "second"}}).get());
    db_msg_put(chat, msg("c", 20, {{dm_text, "third"}}).get());   // same time as b
    db_msg_put(chat, msg("a", 10, {{dm_text, "first, edited"}, {dm_edited, "1"}}).get());
    db_msg_put(chat, msg("x\\y", 30, {{dm_status, "2"}}).get());
    db_msg_put(chat, msg("x\\y", 30, {{dm_status, "3"}}).get());

    page p = hist(chat, 40);
    EXPECT_EQ(ids(p), (std::vector<std::string>{"a", "b", "c", "x\\y"}));
    EXPECT_STREQ(dm(p.recs[0].get(), dm_text), "first, edited");
    EXPECT_STREQ(dm(p.recs[3].get(), dm_status), "3");
    rec_ptr got(db_msg_get(chat, "x\\y"));
    EXPECT_STREQ(dm(got.get(), dm_status), "3");
    EXPECT_EQ(db_msg_get(chat, "missing"), nullptr);
    EXPECT_EQ(db_msg_get("nobody@s.whatsapp.net", "a"), nullptr);
}

TEST_F(MessageStore, UnfinishedLinesAreIgnoredAndNeverSwallowANewRecord)
{
    db_msg_put(chat, msg("a", 10, {{dm_text, "whole"}}).get());
    // A crash in the middle of an append leaves part of a line.
    std::string path = host_of("m", chat);
    testkit::write_file(path, testkit::read_file(path) + "\nb\t11\t\t\t\t\t\thalf a li");
    EXPECT_EQ(ids(hist(chat, 40)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(db_msg_get(chat, "b"), nullptr);

    // The next append takes the unfinished line away rather than finishing
    // it into a record that never was.
    db_msg_put(chat, msg("c", 12, {{dm_text, "after the crash"}}).get());
    page p = hist(chat, 40);
    EXPECT_EQ(ids(p), (std::vector<std::string>{"a", "c"}));
    EXPECT_STREQ(dm(p.recs.back().get(), dm_text), "after the crash");
    rec_ptr got(db_msg_get(chat, "c"));
    EXPECT_STREQ(dm(got.get(), dm_text), "after the crash");
    EXPECT_EQ(db_msg_get(chat, "b"), nullptr);
    EXPECT_EQ(count_lines(testkit::read_file(path)), 3u);   // a, the empty line, c

    // A file that holds nothing but a torn line.
    const char* other = "other@s.whatsapp.net";
    testkit::write_file(host_of("m", other), "x\t1\t\tha");
    db_msg_put(other, msg("y", 2).get());
    EXPECT_EQ(testkit::read_file(host_of("m", other)).substr(0, 4), "y\t2\t");
}

TEST_F(MessageStore, AnAppendThatDoesNotFitIsTakenBack)
{
    EXPECT_EQ(db_msg_put(chat, msg("a", 10, {{dm_text, "kept"}}).get()), 1);
    const std::string path = host_of("m", chat);
    const std::string before = testkit::read_file(path);
    {
        // The file may grow by 20 bytes only.
        file_size_limit full(before.size() + 20);
        EXPECT_EQ(db_msg_put(chat, msg("a", 10, {{dm_text, std::string(200, 'z')}}).get()), 0);
        EXPECT_EQ(db_msg_put(chat, msg("b", 11, {{dm_text, std::string(200, 'y')}}).get()), 0);
    }
    EXPECT_EQ(testkit::read_file(path), before);
    rec_ptr got(db_msg_get(chat, "a"));
    EXPECT_STREQ(dm(got.get(), dm_text), "kept");
    // Neither the update nor the newer message that were lost show as the
    // chat's last message.
    EXPECT_STREQ(dm(db_chat(chat, 0)->last, dm_id), "a");
    EXPECT_STREQ(dm(db_chat(chat, 0)->last, dm_text), "kept");
}

TEST_F(MessageStore, DamagedFilesAreReadSafely)
{
    // A NUL byte inside an id: the id asked for ends before it, and must
    // not be read past its end. The id lives in a block of its own size.
    const std::string path = host_of("m", chat);
    testkit::write_file(path, std::string("a\0x\t1\n", 6) + "a\t2\n" + std::string("a\0\t3\n", 5));
    std::vector<char> id = {'a', 0};
    rec_ptr got(db_msg_get(chat, id.data()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(dm_i(got.get(), dm_time), 2);

    // Times no clock can show are read as the nearest sane ones.
    testkit::write_file(path, "late\t9223372036854775807\n"
                              "later\t99999999999999999999999\n"
                              "early\t-9223372036854775808\n"
                              "fine\t1700000000\n");
    page p = hist(chat, 10);
    ASSERT_EQ(p.recs.size(), 4u);
    EXPECT_EQ(ids(p), (std::vector<std::string>{"early", "fine", "late", "later"}));
    EXPECT_STREQ(dm(p.recs[0].get(), dm_time), "");
    EXPECT_EQ(dm_i(p.recs[1].get(), dm_time), 1700000000);
    EXPECT_EQ(dm_i(p.recs[2].get(), dm_time), dm_time_max);
    EXPECT_EQ(dm_i(p.recs[3].get(), dm_time), dm_time_max);
    rec_ptr late(db_msg_get(chat, "late"));
    EXPECT_EQ(dm_i(late.get(), dm_time), dm_time_max);
}

TEST_F(MessageStore, HistoryPagesCountAndBefore)
{
    for (int i = 1; i <= 50; i++)
        db_msg_put(chat, msg("m" + std::to_string(i), 1000 + i).get());
    page p = hist(chat, 40);
    ASSERT_EQ(p.recs.size(), 40u);
    EXPECT_EQ(p.more, 1);
    EXPECT_STREQ(dm(p.recs.front().get(), dm_id), "m11");
    EXPECT_STREQ(dm(p.recs.back().get(), dm_id), "m50");

    // A message at exactly `before` is left out.
    p = hist(chat, 5, 1011);
    EXPECT_EQ(ids(p), (std::vector<std::string>{"m6", "m7", "m8", "m9", "m10"}));
    EXPECT_EQ(p.more, 1);
    p = hist(chat, 10, 1011);
    EXPECT_EQ(p.recs.size(), 10u);
    EXPECT_EQ(p.more, 0);
    p = hist(chat, 10, 1001);
    EXPECT_TRUE(p.recs.empty());
    EXPECT_EQ(p.more, 0);
    EXPECT_TRUE(hist("none@s.whatsapp.net", 40).recs.empty());
}

TEST_F(MessageStore, CompactionStartsAbove200000Bytes)
{
    const char* small = "small@s.whatsapp.net";
    const char* large = "large@s.whatsapp.net";
    std::string exact = shuffled_5000(false), over = shuffled_5000(true);
    ASSERT_EQ(exact.size(), 200000u);
    ASSERT_EQ(over.size(), 200001u);
    testkit::write_file(host_of("m", small), exact);
    testkit::write_file(host_of("m", large), over);

    page p = hist(small, 1);
    EXPECT_STREQ(dm(p.recs[0].get(), dm_id), "m4999");
    EXPECT_EQ(testkit::read_file(host_of("m", small)), exact);

    // The first load still sees every record; the file keeps the newest
    // 3,000, oldest first.
    p = hist(large, 5000);
    EXPECT_EQ(p.recs.size(), 5000u);
    std::string kept = testkit::read_file(host_of("m", large));
    EXPECT_EQ(count_lines(kept), 3000u);
    p = hist(large, 5000);
    ASSERT_EQ(p.recs.size(), 3000u);
    EXPECT_STREQ(dm(p.recs.front().get(), dm_id), "m2000");
    EXPECT_STREQ(dm(p.recs.back().get(), dm_id), "m4999");
    EXPECT_EQ(kept.substr(0, 6), "m2000\t");
    EXPECT_FALSE(std::filesystem::exists(host_of("m", large) + "+tmp"));
}

TEST_F(MessageStore, SearchCompactsOnlyFilesAbove200000Bytes)
{
    // The same two files as for a history page, loaded by SEARCH instead.
    const char* small = "small@s.whatsapp.net";
    const char* large = "large@s.whatsapp.net";
    db_chat(small, 1);
    db_chat(large, 1);
    std::string exact = shuffled_5000(false), over = shuffled_5000(true);
    ASSERT_EQ(exact.size(), 200000u);
    ASSERT_EQ(over.size(), 200001u);
    testkit::write_file(host_of("m", small), exact);
    testkit::write_file(host_of("m", large), over);

    std::vector<std::string> hits;
    EXPECT_EQ(db_search("DING123", 10, [&](const char* jid, const dm_rec* r) {
                  hits.push_back(std::string(jid) + "/" + dm(r, dm_id));
              }),
              1);
    EXPECT_EQ(hits, std::vector<std::string>{"large@s.whatsapp.net/m0000"});
    EXPECT_EQ(testkit::read_file(host_of("m", small)), exact);
    std::string kept = testkit::read_file(host_of("m", large));
    EXPECT_EQ(count_lines(kept), 3000u);
    EXPECT_EQ(kept.substr(0, 6), "m2000\t");
    EXPECT_EQ(kept.substr(kept.size() - 40), "m4999\t1004999\t\t\t\t\t\tpadding12\t\t\t\t\t\t\t\t\t\t\t\n");
    EXPECT_FALSE(std::filesystem::exists(host_of("m", large) + "+tmp"));
}

TEST_F(MessageStore, CompactionNeverWritesWhatItCouldNotLoadOrCannotStore)
{
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "id" + std::to_string(i) + "\t" + std::to_string(5000 + i) + "\t\t\t\t\t\t" + std::string(40, 'x') + "\n";
    ASSERT_GT(text.size(), 200000u);
    const std::string path = host_of("m", chat);
    testkit::write_file(path, text);

    // A record lost for want of memory: the file is left whole.
    db_test_fail_record(10);
    page p = hist(chat, 5000);
    db_test_fail_record(0);
    EXPECT_EQ(p.recs.size(), 3999u);
    EXPECT_EQ(testkit::read_file(path), text);

    // A full disk: the old file stays, no temporary file is left behind.
    {
        file_size_limit full(1000);
        hist(chat, 1);
    }
    EXPECT_EQ(testkit::read_file(path), text);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + "+tmp")));

    // A crash after the new file was written but before it replaced the old
    // one: the old file is read, and the next load compacts it.
    testkit::write_file(path + "+tmp", "id3999\t8999\t\t\t\t\t\tha");
    EXPECT_EQ(hist(chat, 5000).recs.size(), 4000u);
    EXPECT_EQ(count_lines(testkit::read_file(path)), 3000u);
    EXPECT_EQ(hist(chat, 5000).recs.size(), 3000u);
}

TEST_F(MessageStore, LastMessageOfTheChat)
{
    db_msg_put(chat, msg("t1", 100, {{dm_kind, "text"}, {dm_text, "hello"}}).get());
    db_chat_rec* c = db_chat(chat, 0);
    ASSERT_TRUE(c);
    EXPECT_STREQ(dm(c->last, dm_id), "t1");
    // A system message never becomes the last message; an older message
    // neither, unless it updates the last one.
    db_msg_put(chat, msg("s1", 200, {{dm_kind, "system"}, {dm_text, "Połączenie"}}).get());
    db_msg_put(chat, msg("t0", 50, {{dm_kind, "text"}}).get());
    EXPECT_STREQ(dm(c->last, dm_id), "t1");
    db_msg_put(chat, msg("t1", 90, {{dm_kind, "text"}, {dm_status, "3"}}).get());
    EXPECT_STREQ(dm(c->last, dm_status), "3");
    db_msg_put(chat, msg("t2", 100, {{dm_kind, "text"}}).get());
    EXPECT_STREQ(dm(c->last, dm_id), "t2");

    // A bogus chat is written to no table.
    db_msg_put("0@s.whatsapp.net", msg("z", 1).get());
    EXPECT_EQ(db_chat("0@s.whatsapp.net", 0), nullptr);
}

TEST_F(MessageStore, SearchFoldsOnlyPlainLettersAndStopsAtTheLimit)
{
    db_chat("a@s.whatsapp.net", 1);
    db_chat("b@g.us", 1);
    db_msg_put("a@s.whatsapp.net", msg("a1", 1, {{dm_text, "Hello World"}}).get());
    db_msg_put("a@s.whatsapp.net", msg("a2", 2, {{dm_text, "ZAŻÓŁĆ"}}).get());
    db_msg_put("a@s.whatsapp.net", msg("a3", 3).get());   // no text
    db_msg_put("b@g.us", msg("b1", 1, {{dm_text, "say HELLO"}}).get());
    db_msg_put("b@g.us", msg("b2", 2, {{dm_text, "zażółć"}}).get());

    auto search = [](const char* text, int max) {
        std::vector<std::string> hits;
        int n = db_search(text, max, [&](const char* jid, const dm_rec* r) {
            hits.push_back(std::string(jid) + "/" + dm(r, dm_id));
        });
        EXPECT_EQ(n, int(hits.size()));
        return hits;
    };
    EXPECT_EQ(search("hello", 50), (std::vector<std::string>{"a@s.whatsapp.net/a1", "b@g.us/b1"}));
    // "ZAŻÓŁĆ" folds to "zaŻÓŁĆ": the Polish capitals do not fold.
    EXPECT_EQ(search("zażółć", 50), (std::vector<std::string>{"b@g.us/b2"}));
    EXPECT_EQ(search("zaŻÓŁĆ", 50), (std::vector<std::string>{"a@s.whatsapp.net/a2"}));
    // An empty text matches every message with a text, newest first per chat.
    EXPECT_EQ(search("", 50), (std::vector<std::string>{"a@s.whatsapp.net/a2", "a@s.whatsapp.net/a1",
                                                        "b@g.us/b2", "b@g.us/b1"}));
    EXPECT_EQ(search("", 3).size(), 3u);
}

namespace {

// The loading rules applied the plain way, as an independent model: every
// complete line split whole, later copies replacing earlier ones at their
// place, then a stable sort by time.
std::vector<rec_ptr> model_load(const std::string& file)
{
    std::vector<rec_ptr> list;
    std::vector<std::string> keys;
    for (size_t at = 0, lf; (lf = file.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string line(file, at, lf - at);
        rec_ptr r(dm_parse(line.data()));
        if (!r)
            continue;
        auto known = std::find(keys.begin(), keys.end(), dm(r.get(), dm_id));
        if (known != keys.end()) {
            list[size_t(known - keys.begin())] = std::move(r);
            continue;
        }
        keys.push_back(dm(r.get(), dm_id));
        list.push_back(std::move(r));
    }
    std::stable_sort(list.begin(), list.end(), [](const rec_ptr& a, const rec_ptr& b) {
        return std::strtoll(dm(a.get(), dm_time), nullptr, 10) < std::strtoll(dm(b.get(), dm_time), nullptr, 10);
    });
    return list;
}

std::string line_of(const dm_rec* r)
{
    char* l = dm_line(r);
    std::string s = l ? l : "(none)";
    mem_free(l);
    return s;
}

// A message file with every awkward form a line can take, among plain ones:
// escapes, carriage returns, NULs, too few and too many fields, odd times,
// malformed lines, later copies, a line longer than a read piece, and an
// unfinished last line.
std::string awkward_file(unsigned seed, int plain)
{
    std::mt19937 rng(seed);
    const std::vector<std::string> odd = {
        "id\\\\x\t1500\t\t\t\tname\ttext\t1\tback\\\\slash \\t tab",
        "id\\tt\t1501\t1\t\t\t\t\tescaped \\n feed\t\t\t\t\t\t\t\t\t\t\t",
        "mid\rcr\t1502\t\t\t\t\t\tcarriage\rin the middle\t\t\t\t\t\t\t\t\t\t\t",
        "endcr\t1503\t\t\t\t\t\tends in a carriage return\r",
        "nul\t1504\t\t\t\t\t\tbefore", "few\t1505", "few2\t1506\t1\tx@s.whatsapp.net",
        "trailing\\\t1507\t\t\t\t\t\tends in \\", "spaced\t 1508\t\t\t\t\t\tHELLO spaced time",
        "signed\t+1509\t\t\t\t\t\tsigned", "neg\t-7\t\t\t\t\t\tnegative hello", "junk\t12abc\t\t\t\t\t\tjunk",
        "big\t99999999999999999999\t\t\t\t\t\tHello too big", "esct\t1\\510\t\t\t\t\t\tescaped time",
        "empty time\t\t\t\t\t\t\tno time", "", "no tab at all", "\t1511\tempty id", "\r", "tie\t1000\t\t\t\t\t\ttie one",
    };
    std::string many = "many\t1512";
    for (int i = 2; i < 40; i++)
        many += "\tf" + std::to_string(i) + (i == 7 ? " hello" : "");
    std::string text;
    int n = 0;
    auto plain_line = [&](int i) {
        return "p" + std::to_string(i) + "\t" + std::to_string(1000 + int(rng() % 1000)) + "\t" +
               (rng() % 2 ? "1" : "") + "\t\t\ttext\t3\tplain Hello " + std::string(rng() % 80, 'x') +
               "\t\t\t\t\t\t\t\t\t\t\t";
    };
    for (int i = 0; i < plain; i++) {
        text += plain_line(i) + "\n";
        if (i % 97 == 0)
            text += odd[size_t(n++) % odd.size()] + "\n";
        if (i % 211 == 0)
            text += plain_line(int(rng() % unsigned(i + 1))) + "\n";   // a later copy, time changed
    }
    text += "nul2\t1513\t\t\t\t\t\tcut";
    text += '\0';
    text += "\there is no field\n";
    text += many + "\n";
    text += "long\t1514\t\t\t\t\t\t" + std::string(100000, 'L') + " hello\n";
    text += "tie\t1000\t\t\t\t\t\ttie two\n";
    text += "idesc\\t\t1516\t\t\t\t\t\tfirst copy\n";
    text += "idesc\\t\t1517\t\t\t\t\t\tsecond copy: hell\\o\n";
    text += "unfinished\t1999\t\t\t\t\t\thello";
    return text;
}

std::vector<std::string> lines_of(const std::vector<rec_ptr>& list, size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t i = from; i < list.size(); i++)
        out.push_back(line_of(list[i].get()));
    return out;
}

} // namespace

TEST_F(MessageStore, LoadingFollowsTheLineRulesForEveryFormOfLine)
{
    const char* jid = "awkward@s.whatsapp.net";
    db_chat(jid, 1);
    const std::string path = host_of("m", jid);
    const std::vector<std::pair<unsigned, int>> files = {{1, 40}, {2, 4000}};
    for (auto [seed, plain] : files) {
        SCOPED_TRACE(plain);
        std::string file = awkward_file(seed, plain);
        std::vector<rec_ptr> want = model_load(file);
        ASSERT_GT(want.size(), 20u);

        // Search: newest first, only the texts that hold the words.
        testkit::write_file(path, file);
        std::vector<std::string> hits, want_hits;
        db_search("HeLLo", 1000000, [&](const char*, const dm_rec* r) { hits.push_back(line_of(r)); });
        for (size_t i = want.size(); i-- > 0;) {
            std::string t = dm(want[i].get(), dm_text);
            std::transform(t.begin(), t.end(), t.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
            if (t.find("hello") != std::string::npos)
                want_hits.push_back(line_of(want[i].get()));
        }
        EXPECT_EQ(hits, want_hits);

        // History: every message, and a page before a time.
        testkit::write_file(path, file);
        page all = hist(jid, 1000000);
        std::vector<std::string> got;
        for (auto& r : all.recs)
            got.push_back(line_of(r.get()));
        EXPECT_EQ(got, lines_of(want));
        testkit::write_file(path, file);
        page before = hist(jid, 7, 1500);
        size_t older = size_t(std::count_if(want.begin(), want.end(), [](const rec_ptr& r) {
            return std::strtoll(dm(r.get(), dm_time), nullptr, 10) < 1500;
        }));
        std::vector<std::string> got_before;
        for (auto& r : before.recs)
            got_before.push_back(line_of(r.get()));
        std::vector<std::string> want_before = lines_of(want, older - 7);
        want_before.resize(7);
        EXPECT_EQ(got_before, want_before);
        EXPECT_EQ(before.more, 1);

        // The last copy of an id, by its own rules.
        rec_ptr copy(db_msg_get(jid, "p0"));
        auto p0 = std::find_if(want.begin(), want.end(), [](const rec_ptr& r) { return std::string(dm(r.get(), dm_id)) == "p0"; });
        ASSERT_NE(p0, want.end());
        EXPECT_EQ(line_of(copy.get()), line_of(p0->get()));

        // A large file keeps its newest 3,000 messages, written out whole.
        std::string kept = testkit::read_file(path);
        if (file.size() > 200000) {
            std::string expect;
            for (auto& l : lines_of(want, want.size() > 3000 ? want.size() - 3000 : 0))
                expect += l + "\n";
            EXPECT_EQ(kept, expect);
            // Loading it again keeps the same file.
            hist(jid, 1);
            EXPECT_EQ(testkit::read_file(path), expect);
        } else {
            EXPECT_EQ(kept, file);
        }
    }
}

TEST_F(MessageStore, ALargeFileIsLeftAsItIsOnlyWhenItReadsAsCompactionWritesIt)
{
    // 3,000 messages in their written form, over 200,000 bytes; then the
    // same file with one flaw each that a compaction mends.
    const char* jid = "plain@s.whatsapp.net";
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; i++)
        lines.push_back("m" + std::to_string(i) + "\t" + std::to_string(5000 + i) + "\t1\t\t\ttext\t3\tplain text " +
                        std::string(40, 'a' + char(i % 26)) + "\t\t\t\t\t\t\t\t\t\t\t");
    auto join = [](const std::vector<std::string>& ls) {
        std::string s;
        for (auto& l : ls)
            s += l + "\n";
        return s;
    };
    struct flaw {
        const char* what;
        std::function<std::string(std::vector<std::string>)> make;
    };
    const std::vector<flaw> flaws = {
        {"as written", [&](auto ls) { return join(ls); }},
        {"a line of 18 fields", [&](auto ls) { ls[10].pop_back(); return join(ls); }},
        {"a line of 20 fields", [&](auto ls) { ls[10] += "\tx"; return join(ls); }},
        {"two lines out of order", [&](auto ls) { std::swap(ls[5], ls[6]); return join(ls); }},
        {"a later copy", [&](auto ls) { ls.push_back(ls[7]); return join(ls); }},
        {"one message too many", [&](auto ls) { ls.push_back("m3000\t8000\t\t\t\t\t\tone more\t\t\t\t\t\t\t\t\t\t\t"); return join(ls); }},
        {"an empty line", [&](auto ls) { ls.insert(ls.begin() + 3, ""); return join(ls); }},
        {"a malformed line", [&](auto ls) { ls.insert(ls.begin() + 3, "no fields"); return join(ls); }},
        {"an unfinished end", [&](auto ls) { return join(ls) + "m9\t1"; }},
        {"a carriage return", [&](auto ls) { ls[4] += "\r"; return join(ls); }},
        {"an escape", [&](auto ls) { ls[4].replace(ls[4].find("plain"), 5, "pl\\ain"); return join(ls); }},
        {"a time past the year 9999", [&](auto ls) { ls[4].replace(ls[4].find("5004"), 4, "253402300800"); return join(ls); }},
    };
    for (const flaw& f : flaws) {
        std::string file = f.make(lines);
        ASSERT_GT(file.size(), 200000u) << f.what;
        std::vector<rec_ptr> want = model_load(file);
        std::string expect;
        for (auto& l : lines_of(want, want.size() > 3000 ? want.size() - 3000 : 0))
            expect += l + "\n";
        testkit::write_file(host_of("m", jid), file);
        hist(jid, 1);
        EXPECT_EQ(testkit::read_file(host_of("m", jid)), expect) << f.what;
    }
}

TEST_F(MessageStore, SearchFindsTheTextAtEveryPlaceAndOnlyInTheText)
{
    // Texts of every length up to 40 bytes over a small alphabet, each line
    // followed by fields that would match too, so that a match found past
    // the text's end would show; a few texts are escaped.
    const char* jid = "places@s.whatsapp.net";
    db_chat(jid, 1);
    std::mt19937 rng(5);
    const std::string letters = "abAB";
    auto random_text = [&](size_t len) {
        std::string t;
        for (size_t i = 0; i < len; i++)
            t += letters[rng() % letters.size()];
        return t;
    };
    std::vector<std::string> texts;
    std::string file;
    for (int i = 0; i < 600; i++) {
        std::string t = random_text(size_t(i % 41));
        std::string written = t;
        size_t mid = t.size() / 2;
        if (i % 7 == 0) {   // a backslash, written doubled
            t.insert(mid, "\\");
            written.insert(mid, "\\\\");
        } else if (i % 11 == 0) {   // a tab, written as backslash t
            t.insert(mid, "\t");
            written.insert(mid, "\\t");
        }
        texts.push_back(t);
        file += "x" + std::to_string(i) + "\t" + std::to_string(1000 + i) + "\t\t\t\ttext\t\t" + written + "\t" +
                random_text(8) + "\t" + random_text(8) + "\n";
    }
    const std::string path = host_of("m", jid);
    auto fold = [](std::string t) {
        for (char& c : t)
            c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
        return t;
    };
    const std::vector<std::string> needles = {"a", "B", "ab", "bA", "aab", "BABA", "b\\a", "A\tb", "\\", std::string(17, 'a')};
    for (const std::string& needle : needles) {
        SCOPED_TRACE(needle);
        testkit::write_file(path, file);
        std::vector<std::string> hits, want;
        db_search(needle.c_str(), 1000000, [&](const char*, const dm_rec* r) { hits.push_back(dm(r, dm_id)); });
        for (size_t i = texts.size(); i-- > 0;)
            if (!texts[i].empty() && fold(texts[i]).find(fold(needle)) != std::string::npos)
                want.push_back("x" + std::to_string(i));
        EXPECT_EQ(hits, want);
    }
}

TEST_F(MessageStore, SearchCompactsEveryChatAsALoadDoes)
{
    // More large chats than compactions wait at once during a search.
    constexpr int chats = 12;
    std::vector<std::string> jids, files, expect;
    std::vector<std::string> want_hits;
    for (int c = 0; c < chats; c++) {
        jids.push_back("4860000" + std::to_string(1000 + c) + "@s.whatsapp.net");
        db_chat(jids.back().c_str(), 1);
        files.push_back(awkward_file(unsigned(30 + c), 2500));
        ASSERT_GT(files.back().size(), 200000u);
        std::vector<rec_ptr> want = model_load(files.back());
        std::string kept;
        for (auto& l : lines_of(want, want.size() > 3000 ? want.size() - 3000 : 0))
            kept += l + "\n";
        expect.push_back(kept);
        for (size_t i = want.size(); i-- > 0;)
            if (std::string(dm(want[i].get(), dm_text)).find("tie") != std::string::npos)
                want_hits.push_back(jids.back() + "/" + line_of(want[i].get()));
        testkit::write_file(host_of("m", jids.back().c_str()), files.back());
    }
    ASSERT_EQ(db_nchats(), chats);

    // While the search is in chat 9, chat 5 loses its file (as when the chat
    // is deleted) and a message is stored in chat 3, both of whose
    // compactions may still be on their way: chat 5 stays without a file,
    // and chat 3's message lands behind its compacted lines.
    rec_ptr late = msg("late", 99999, {{dm_text, "stored during the search"}});
    std::vector<std::string> hits;
    bool meddled = false;
    db_search("TIE", 1000000, [&](const char* jid, const dm_rec* r) {
        hits.push_back(std::string(jid) + "/" + line_of(r));
        if (jid == jids[9] && !meddled) {
            meddled = true;
            kv_del("m", jids[5].c_str());
            EXPECT_EQ(db_msg_put(jids[3].c_str(), late.get()), 1);
        }
    });
    EXPECT_TRUE(meddled);
    EXPECT_EQ(hits, want_hits);
    for (int c = 0; c < chats; c++) {
        SCOPED_TRACE(c);
        const std::string path = host_of("m", jids[size_t(c)].c_str());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + "+tmp")));
        if (c == 5)
            EXPECT_FALSE(std::filesystem::exists(path));
        else if (c == 3)
            EXPECT_TRUE(testkit::read_file(path) == expect[3] + line_of(late.get()) + "\n");
        else
            EXPECT_TRUE(testkit::read_file(path) == expect[size_t(c)]);
    }
}

TEST(SentRing, RemembersThe256NewestIds)
{
    for (int i = 0; i < 256; i++)
        db_sent(("ring" + std::to_string(i)).c_str(), ("c" + std::to_string(i) + "@s.whatsapp.net").c_str());
    EXPECT_STREQ(db_chat_of("ring0"), "c0@s.whatsapp.net");
    db_sent("ring256", "new@s.whatsapp.net");
    EXPECT_EQ(db_chat_of("ring0"), nullptr);
    EXPECT_STREQ(db_chat_of("ring1"), "c1@s.whatsapp.net");
    EXPECT_STREQ(db_chat_of("ring256"), "new@s.whatsapp.net");
    // Ids and chats too long to keep whole are not remembered at all.
    db_sent(std::string(40, 'i').c_str(), "x@s.whatsapp.net");
    EXPECT_EQ(db_chat_of(std::string(39, 'i').c_str()), nullptr);
    db_sent("shortid", (std::string(70, '1') + "@s.whatsapp.net").c_str());
    EXPECT_EQ(db_chat_of("shortid"), nullptr);
}
