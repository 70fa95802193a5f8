/*
 * Runs the background HTTPS fetcher against scripted peers and checks connection reuse, reply
 * framing, retries, slot limits and timeouts. A test queues jobs with ah_get and then drives them
 * from its own thread by calling ah_poll, as a main loop would. Finished jobs arrive through the
 * collect callback, which appends to the shared results vector. Each peer answers from its JSON
 * list of replies and records the requests it saw with their connection number, so a test can tell
 * a reused connection from a new one. Timeouts are reached by moving a shared clock offset forward
 * instead of sleeping, and the fixture resets this shared state before each test.
 */
#include "net/fetcher.h"

#include "foundation/mem.h"
#include "net/tls.h"
#include "peer.h"
#include "platform/clock.h"
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using nettest::https_peer;

namespace {

struct result {
    std::string tag;
    int status;
    std::string body;
    // Tells a null body from an empty one, since body is "" in both cases.
    bool had_body;
};
std::vector<result> results;

// The callback owns the reply buffer, so it copies the bytes by length and then frees them. The ud
// pointer must be a valid C string, because it becomes the tag.
void collect(void* ud, int status, char* data, int64_t len)
{
    results.push_back({static_cast<const char*>(ud), status, data ? std::string(data, size_t(len)) : "", data != nullptr});
    mem_free(data);
}

// Runs the main loop's share of the fetcher until no job is left.
void run_jobs()
{
    // The cap on passes turns a stuck job into a reported failure instead of a test that hangs.
    for (int i = 0; i < 400 && ah_busy(); i++) {
        tls_conn* list[5];
        int n = ah_tls(list, 5);
        tls_wait_many(list, n, 0, 50);
        ah_poll();
    }
    EXPECT_EQ(ah_busy(), 0) << "jobs left over";
}

// Idle connections are closed after a minute without activity: let that
// minute pass, so that no connection outlives the test.
std::atomic<int64_t> offset{0};
// Real time keeps running underneath the offset, so a jump of 31 means at least 31 seconds have
// passed for the fetcher.
int64_t offset_clock() { return int64_t(std::time(nullptr)) + offset.load(); }

class Fetcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init_tls();
        results.clear();
        offset = 0;
        clock_set_now(offset_clock);
    }
    void TearDown() override
    {
        // The poll must come while the shifted clock is still installed. With the normal clock
        // back, the connections would not yet look a minute old and would stay open into the next
        // test.
        offset += 61;
        ah_poll();
        clock_set_now(nullptr);
        tls_conn* list[5];
        EXPECT_EQ(ah_tls(list, 5), 0);
    }
};

} // namespace

TEST_F(Fetcher, TwoJobsForOneHostShareOneConnection)
{
    https_peer peer(R"({"replies": [{"body": "first", "keep": true}, {"body": "second", "keep": true}]})");
    peer.serve("h1.test");
    ASSERT_EQ(ah_get("h1.test", "/one", collect, (void*)"1"), 1);
    ASSERT_EQ(ah_get("h1.test", "/two", collect, (void*)"2"), 1);
    EXPECT_EQ(ah_count(), 2);
    // The busy figure does not count queued jobs: two are pending here, yet it is 1 because they
    // share one connection.
    EXPECT_EQ(ah_busy(), 1);
    run_jobs();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].tag, "1");
    EXPECT_EQ(results[0].status, 200);
    EXPECT_EQ(results[0].body, "first");
    EXPECT_EQ(results[1].body, "second");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].conn, 1);
    EXPECT_EQ(reqs[1].conn, 1);
    EXPECT_EQ(reqs[0].head,
              "GET /one HTTP/1.1|Host: h1.test|User-Agent: Mozilla/5.0 (Zeltrani)|Accept: */*|"
              "Origin: https://web.whatsapp.com|Connection: keep-alive");
    EXPECT_EQ(ah_count(), 0);
}

TEST_F(Fetcher, RepliesOfEveryFramingAreDelivered)
{
    // The three chunks add up to the whole body: 1 + 40000 + 59999 = 100000. The reply without a
    // length comes last because only the closing of the connection marks its end, so nothing could
    // follow it there.
    https_peer peer(R"({"replies": [
        {"body_size": 100000, "chunks": [1, 40000, 59999], "keep": true},
        {"status": 404, "reason": "Not Found", "body": "", "keep": true},
        {"body": "to the end", "length": "none"}
    ]})");
    peer.serve("h2.test");
    ah_get("h2.test", "/chunked", collect, (void*)"c");
    ah_get("h2.test", "/empty", collect, (void*)"e");
    ah_get("h2.test", "/close", collect, (void*)"z");
    run_jobs();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].body, nettest::pattern(0, 100000));
    EXPECT_EQ(results[1].status, 404);
    EXPECT_EQ(results[1].body, "");
    EXPECT_EQ(results[2].status, 200);
    EXPECT_EQ(results[2].body, "to the end");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].conn, 1);
}

TEST_F(Fetcher, AClosingReplyMakesTheNextJobConnectAgain)
{
    // The first reply lacks "keep", so its connection ends with it and the queued second job has
    // to go out on connection 2.
    https_peer peer(R"({"replies": [{"body": "closing"}, {"body": "fresh", "keep": true}]})");
    peer.serve("h3.test");
    ah_get("h3.test", "/a", collect, (void*)"a");
    ah_get("h3.test", "/b", collect, (void*)"b");
    run_jobs();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].body, "fresh");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].conn, 1);
    EXPECT_EQ(reqs[1].conn, 2);
}

TEST_F(Fetcher, AnIdleConnectionTheServerDroppedIsRetriedOnce)
{
    // The first reply promises nothing about closing, yet the server closes.
    https_peer peer(R"({"replies": [{"body": "one", "quiet_close": true}, {"body": "two", "keep": true}]})");
    peer.serve("h4.test");
    ah_get("h4.test", "/one", collect, (void*)"1");
    run_jobs();
    ah_get("h4.test", "/two", collect, (void*)"2");
    run_jobs();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].status, 200);
    EXPECT_EQ(results[1].body, "two");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].conn, 2);
    // The retry must not make the fetcher log that it goes on without background fetching.
    EXPECT_EQ(nettest::log_text().find("dalej bez pobierania w tle"), std::string::npos);
}

TEST_F(Fetcher, AFifthHostWaitsForAFreeSlot)
{
    // One peer serves all five names and hands out its replies across connections, so which host
    // gets which body is not fixed. The checks therefore rely on counts and tags, not on bodies.
    https_peer peer(R"({"replies": [{"body": "1"}, {"body": "2"}, {"body": "3"}, {"body": "4"}, {"body": "5"}]})");
    for (const char* h : {"h1.test", "h2.test", "h3.test", "h4.test", "h5.test"})
        peer.serve(h);
    ASSERT_EQ(ah_get("h1.test", "/", collect, (void*)"1"), 1);
    ASSERT_EQ(ah_get("h2.test", "/", collect, (void*)"2"), 1);
    ASSERT_EQ(ah_get("h3.test", "/", collect, (void*)"3"), 1);
    ASSERT_EQ(ah_get("h4.test", "/", collect, (void*)"4"), 1);
    // All four slots hold unfinished jobs, so the fifth host is refused at once with 0 and not
    // queued; the count stays at 4.
    EXPECT_EQ(ah_get("h5.test", "/", collect, (void*)"5"), 0);
    EXPECT_EQ(ah_count(), 4);
    run_jobs();
    EXPECT_EQ(results.size(), 4u);
    // Now the slots are idle: the least recently used one goes to h5.
    ASSERT_EQ(ah_get("h5.test", "/", collect, (void*)"5"), 1);
    run_jobs();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[4].tag, "5");
    EXPECT_EQ(results[4].status, 200);
}

TEST_F(Fetcher, UnusableRequestsAndRepliesFail)
{
    // A line break in the path would let it add header lines of its own. These refused calls pass
    // a null tag, which collect could not turn into a string, so a refusal must not invoke the
    // callback.
    EXPECT_EQ(ah_get("h1.test", "/a\r\nX: 1", collect, nullptr), 0);
    EXPECT_EQ(ah_get("", "/", collect, nullptr), 0);
    EXPECT_EQ(ah_get(std::string(80, 'h').c_str(), "/", collect, nullptr), 0);

    https_peer peer(R"({"replies": [
        {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc"},
        {"raw": "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"body": "after", "keep": true}
    ]})");
    peer.serve("h2.test");
    ah_get("h2.test", "/huge", collect, (void*)"huge");
    ah_get("h2.test", "/no-status", collect, (void*)"no-status");
    ah_get("h2.test", "/next", collect, (void*)"next");
    run_jobs();
    ASSERT_EQ(results.size(), 3u);
    // Both malformed replies, one with an oversized length and one with a status that is no
    // number, must end as status 0 with a null body, while the job queued behind them still
    // succeeds.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(results[size_t(i)].status, 0) << results[size_t(i)].tag;
        EXPECT_FALSE(results[size_t(i)].had_body) << results[size_t(i)].tag;
    }
    EXPECT_EQ(results[2].body, "after");
}

// A failed job ends with status 0 and changes nothing for later jobs: the
// next one, to a server that never answers, is served in the background
// like the first, and each pass of the main loop returns at once.
TEST_F(Fetcher, AFailureLeavesLaterJobsInTheBackground)
{
    https_peer peer(R"({"replies": [{"silent": 3}, {"silent": 3}, {"body": "later", "keep": true}]})");
    peer.serve("cdn.test");
    // A host that does not resolve: the connection cannot even start.
    ASSERT_EQ(ah_get("nowhere.test", "/x", collect, (void*)"nowhere"), 1);
    ah_poll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0);

    // Polls until the peer has seen the given number of requests, or the passes run out, and
    // returns the number seen. Each poll is timed with the steady clock, which the test's offset
    // does not affect.
    auto pass_until = [&](size_t requests) {
        for (int i = 0; i < 200 && peer.requests().size() < requests; i++) {
            tls_conn* list[5];
            tls_wait_many(list, ah_tls(list, 5), 0, 20);
            const auto started = std::chrono::steady_clock::now();
            ah_poll();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "a pass blocked";
        }
        return peer.requests().size();
    };
    for (const char* tag : {"silent", "silent again"}) {
        ASSERT_EQ(ah_get("cdn.test", "/slow", collect, (void*)tag), 1);
        // The result count doubles as the expected request count: the unresolved job left one
        // result but sent no request. So the first silent job waits for request 1 and the second
        // for request 2.
        const size_t before = results.size();
        ASSERT_EQ(pass_until(before), before) << tag;
        EXPECT_EQ(results.size(), before) << "still waiting in the background";
        EXPECT_EQ(ah_busy(), 1);
        // Jumping 31 seconds makes the waiting job time out on the next poll.
        offset += 31;
        ah_poll();
        ASSERT_EQ(results.size(), before + 1) << tag;
        EXPECT_EQ(results.back().status, 0);
        EXPECT_FALSE(results.back().had_body);
    }
    ah_get("cdn.test", "/later", collect, (void*)"later");
    run_jobs();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3].status, 200);
    EXPECT_EQ(results[3].body, "later");
    const std::string log = nettest::log_text();
    EXPECT_NE(log.find("ahttp: cdn.test - czas minal"), std::string::npos);
    EXPECT_NE(log.find("ahttp: cdn.test - blad polaczenia w tle (stan 3, 0 B)"), std::string::npos);
}

// A name server that is slow to answer holds only the job that waits for
// it: every pass of the main loop returns at once meanwhile, and the job goes
// on once the address is known.
namespace {
// The delay hook is a lambda without captures, so it reaches this flag at namespace scope. It is
// atomic because the hook spins on it in another thread while the test thread sets it.
std::atomic<bool> name_server_answers{false};
}

TEST_F(Fetcher, ASlowNameServerHoldsOnlyItsJob)
{
    https_peer peer(R"({"replies": [{"body": "found", "keep": true}]})");
    peer.serve("cdn.test");
    name_server_answers = false;
    sock_set_lookup_delay([](const char*) {
        while (!name_server_answers)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_EQ(ah_get("cdn.test", "/slow-name", collect, (void*)"slow"), 1);
    // Twenty passes with 10 ms sleeps keep the lookup blocked for at least 200 ms. Were it done
    // inside ah_poll, the loop would never get as far as releasing it.
    for (int i = 0; i < 20; i++) {
        const auto started = std::chrono::steady_clock::now();
        ah_poll();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "a pass waited";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(ah_busy(), 1);
    EXPECT_TRUE(peer.requests().empty());
    name_server_answers = true;
    run_jobs();
    // Removed only after the job has finished, so the lookup it covers has already returned.
    sock_set_lookup_delay(nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 200);
    EXPECT_EQ(results[0].body, "found");
}

// A head without end fails its job in the background (at once when the
// buffer fills, else after one more try); later jobs are served as usual.
TEST_F(Fetcher, EndlessHeadFailsTheJob)
{
    // Two flood replies are scripted so that a second try meets the same endless head.
    https_peer bad(R"({"replies": [{"flood": "head"}, {"flood": "head"}]})");
    bad.serve("h5.test");
    https_peer good(R"({"replies": [{"body": "after", "keep": true}]})");
    good.serve("h4.test");
    ah_get("h5.test", "/flood", collect, (void*)"flood");
    ah_get("h4.test", "/next", collect, (void*)"next");
    run_jobs();
    ASSERT_EQ(results.size(), 2u);
    // The two hosts use separate connections and may finish in either order, so the results are
    // told apart by tag.
    const result& flood = results[0].tag == std::string("flood") ? results[0] : results[1];
    const result& next = results[0].tag == std::string("flood") ? results[1] : results[0];
    EXPECT_EQ(flood.status, 0);
    EXPECT_FALSE(flood.had_body);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "after");
}
