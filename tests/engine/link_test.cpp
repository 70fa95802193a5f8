/*
 * Exercises the link between the GUI and the engine from the GUI's end: the password proof, the
 * queue of lines, payloads, character sets, frames set aside and the wait. Commands go in with
 * link_send, and nothing comes back until a poll hands the queued lines to a handler, so the tests
 * send first, then poll, then look at the recorded lines. A link must be opened and given a right
 * proof before commands other than PING are answered. The link, the recorded lines and the
 * character set are global.
 */
#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/wiring.h"
#include "foundation/mem.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/wait.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Closes the link and forgets the lines after each test, because both outlive the fixture object
// and would leak into the next test.
class Link : public ::testing::Test {
protected:
    void TearDown() override
    {
        link_close();
        harness::clear();
    }
};

// The reply words in order of arrival, for tests where the sequence matters and the fields do not.
std::vector<std::string> words()
{
    std::vector<std::string> w;
    for (auto& l : harness::lines())
        w.push_back(l[0]);
    return w;
}

} // namespace

TEST_F(Link, HelloAuthAndFirstBusy)
{
    harness::open("pass word");
    ASSERT_EQ(harness::poll(), 1);
    ASSERT_EQ(harness::lines().size(), 1u);
    EXPECT_EQ(harness::lines()[0].fields, (std::vector<std::string>{"HI", "1", "standalone", "Zeltrani-Standalone"}));
    harness::clear();

    link_send("AUTH", harness::proof("pass word").c_str(), "latin2", "Zeltrani 1.0", "pl");
    ASSERT_EQ(harness::poll(), 1);
    // All four replies to a good proof come in one poll, in this order.
    EXPECT_EQ(words(), (std::vector<std::string>{"OK", "TIME", "STATE", "BUSY"}));
    auto& l = harness::lines();
    EXPECT_EQ(l[0].fields, (std::vector<std::string>{"OK", "auth", "standalone"}));
    EXPECT_GT(std::stol(l[1][1]), 1700000000L);
    EXPECT_EQ(l[2][1], "offline") << "no service to connect to";
    EXPECT_EQ(l[3].fields, (std::vector<std::string>{"BUSY", "0"}));
    EXPECT_EQ(zt_cs, cs_latin2);
    EXPECT_EQ(ui_ready, 1);

    // The count is sent only when it changes.
    harness::clear();
    harness::poll();
    EXPECT_TRUE(harness::lines().empty());
}

TEST_F(Link, ProofsThatAreRefused)
{
    harness::open("secret");
    harness::poll();
    harness::clear();
    std::string good = harness::proof("secret");
    std::string upper = good;
    for (auto& c : upper) c = char(toupper(c));
    std::string flipped = good;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // Besides a wrong password, near misses are refused: one changed digit, upper-case hex, 63
    // digits and 65 digits. The dash is refused too, as this link has not been authenticated yet.
    const std::string refused[] = {"-", "", flipped, upper, good.substr(0, 63), good + "0",
                                   harness::proof("Secret")};
    for (const auto& p : refused) {
        link_send("AUTH", p.c_str(), "utf8", "x", "pl");
        // A command sent straight after the bad proof must stay unanswered as well. A refusal is
        // silent, so the check is for no line at all.
        link_send("CHATS");
        harness::poll();
        EXPECT_TRUE(harness::lines().empty()) << p;
        EXPECT_EQ(ui_ready, 0) << p;
    }
    // PING is served before authentication.
    link_send("PING", "x");
    harness::poll();
    ASSERT_EQ(harness::lines().size(), 1u);
    EXPECT_EQ(harness::lines()[0].fields, (std::vector<std::string>{"PONG", "x"}));
}

TEST_F(Link, DashIsAcceptedOnlyOnAnAuthenticatedLink)
{
    harness::open_authenticated("latin1");
    link_send("AUTH", "-", "amigapl", "x", "pl");
    harness::poll();
    // The dash is enough to change the character set on a link that is already authenticated. BUSY
    // is absent because the count has not changed since the first AUTH.
    EXPECT_EQ(words(), (std::vector<std::string>{"OK", "TIME", "STATE"}));
    EXPECT_EQ(zt_cs, cs_amigapl);

    // A new open needs a new proof; lines queued before the close are gone.
    q_line("STALE", "x");
    link_close();
    harness::clear();
    harness::open();
    link_send("AUTH", "-", "utf8", "x", "pl");
    harness::poll();
    // HI alone shows two things: STALE did not survive the close, and the dash no longer counts
    // after reopening.
    EXPECT_EQ(words(), (std::vector<std::string>{"HI"}));
    EXPECT_EQ(ui_ready, 0);
}

TEST_F(Link, LinesQueuedByTheHandlerArriveInTheSamePoll)
{
    harness::open_authenticated();
    // Static so that the handler can reach it without capturing.
    static std::vector<std::string> seen;
    seen.clear();
    link_send("PING", "a");
    int r = link_poll([](proto_line* pl, const unsigned char*, long) {
        seen.emplace_back(pl->field[1]);
        if (std::strcmp(pl->field[1], "a") == 0)
            link_send("PING", "b");
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Link, CloseInsideTheHandlerEndsThePoll)
{
    harness::open_authenticated();
    static int calls = 0;
    calls = 0;
    link_send("PING", "1");
    link_send("PING", "2");
    // Two lines are waiting, but closing during the first must stop delivery: one call, a result
    // of 0 and an empty queue.
    int r = link_poll([](proto_line*, const unsigned char*, long) {
        calls++;
        link_close();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(link_queued(), 0);
    EXPECT_EQ(harness::poll(), 0);
}

TEST_F(Link, LinesAreEscapedAndCarryPayloads)
{
    harness::open_authenticated();
    const unsigned char pix[] = {1, 0, 255, 9, 10};
    // q_bin adds the payload length as the last field, "5" here and "0" for the empty one. The
    // payload holds a zero, a tab and a newline, which must arrive unchanged; the tab, newline and
    // backslash in the text field must come back as they were.
    q_bin(pix, 5, "IMG", "thumb", "a\tb\nc\\d", "");
    q_bin(nullptr, 0, "IMG", "avatar", "x@s", "0", "0");
    q_line("EMPTY", "", "");
    harness::poll();
    auto& l = harness::lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].fields, (std::vector<std::string>{"IMG", "thumb", "a\tb\nc\\d", "", "5"}));
    EXPECT_EQ(l[0].payload, std::string("\x01\x00\xff\x09\x0a", 5));
    EXPECT_EQ(l[1].fields, (std::vector<std::string>{"IMG", "avatar", "x@s", "0", "0", "0"}));
    EXPECT_EQ(l[2].fields, (std::vector<std::string>{"EMPTY", "", ""}));
}

TEST_F(Link, PayloadThatCannotBeCopiedDropsTheWholeLine)
{
    harness::open_authenticated();
    long before = mem_used();
    // Only one byte exists behind the claimed length, so the copy has to fail at allocation,
    // before anything is read.
    unsigned char byte = 0;
    // Far more than any pool can give: the copy fails, nothing is queued.
    q_bin(&byte, LONG_MAX / 4, "FILE", "c", "id", "name");
    harness::poll();
    EXPECT_TRUE(harness::with_word("FILE").empty());
    EXPECT_EQ(mem_used(), before);
}

TEST_F(Link, ConvertedStringsSurvive24Conversions)
{
    zt_set_charset("latin2");
    const char* first = tc("ą");
    EXPECT_STREQ(first, "\xb1");
    std::vector<const char*> kept;
    // 23 calls after the first make 24 results alive at once, and the first must still be intact.
    for (int i = 0; i < 23; i++)
        kept.push_back(tc("żółw"));
    EXPECT_STREQ(first, "\xb1");      // still valid after 23 more
    for (auto* k : kept)
        EXPECT_STREQ(k, "\xbf\xf3\xb3w");
    EXPECT_STREQ(tc(nullptr), "");
}

TEST_F(Link, SetAsideFramesGoToTheHandlerOldestFirst)
{
    harness::open_authenticated();
    static std::vector<std::string> got;
    got.clear();
    // The handler skips the leading zero byte and records the rest, so the lengths count it: 4 for
    // "one", 6 for "three".
    link_defer(reinterpret_cast<const unsigned char*>("\0one"), 4);
    link_defer(reinterpret_cast<const unsigned char*>("\0two"), 4);
    link_set_frame_handler([](void*, const uint8_t* f, long n) {
        got.emplace_back(reinterpret_cast<const char*>(f) + 1, size_t(n - 1));
        if (got.size() == 1) // set aside while handling: handled in the same tick
            link_defer(reinterpret_cast<const unsigned char*>("\0three"), 6);
    });
    harness::poll();
    // Puts the engine's own handlers back; otherwise later tests would still feed frames to this
    // lambda.
    wire_engine_hooks();
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(link_deferred(), 0);
}

TEST_F(Link, WaitReturnsAtOnceWithWorkQueuedAndOnARaisedBit)
{
    harness::open_authenticated();
    link_send("PING", "x");
    int64_t t0 = clock_ms();
    // The mask is 0 and a line is queued, so the wait returns 0 at once instead of sleeping five
    // seconds.
    EXPECT_EQ(link_wait(0, 5000), 0u);
    EXPECT_LT(clock_ms() - t0, 1000);
    harness::poll();

    // Nothing queued: the wait sleeps until the bit another part raises.
    constexpr uint32_t bit = 1u << 3;
    // The delay lets the main thread enter the wait first, so that the bit wakes a sleeper.
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake_raise(bit);
    });
    t0 = clock_ms();
    EXPECT_EQ(link_wait(bit, 10000), bit);
    EXPECT_LT(clock_ms() - t0, 5000);
    // A std::thread must be joined before it is destroyed. The wait that follows expects 0, so the
    // bit returned above must have been used up.
    raiser.join();
    // And without a bit it times out.
    EXPECT_EQ(link_wait(bit, 30), 0u);
}
