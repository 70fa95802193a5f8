/*
 * Runs https_req, which returns a reply in memory, and https_get_file, which downloads to a file,
 * against a scripted HTTPS server on loopback. A test sets up TLS, starts a peer with its list of
 * replies, points host names at it, makes the calls and then compares the results with the
 * requests the peer logged. Replies are used up in order, so the order of calls in a test must
 * follow its script. The progress hook, the clock and the name redirects are global to the
 * process, so a test that replaces the hook or the clock puts it back before it ends.
 */
#include "net/https.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/tls.h"
#include "peer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using nettest::https_peer;
using nettest::pattern;

namespace {

// has_buffer keeps an empty body apart from no body at all: a 204 reply gives an empty buffer, a
// failed request gives none.
struct reply {
    int status = 0;
    std::string body;
    bool has_buffer = false;
};

// A null body sends no Content-Length, while an empty string passes a non-null pointer with length
// 0 and is sent as a body of no bytes. The reply is copied into a string and the pool buffer freed
// here, so tests own nothing.
reply get(const char* host, const char* path, const char* method = "GET", const std::string* body = nullptr,
          const char* type = nullptr)
{
    // Both outputs start with values that are wrong on purpose. A failed request has to set the
    // pointer to null and the length to 0 itself; leaving them alone would make the code below
    // read from address 1.
    char* out = reinterpret_cast<char*>(1);
    int64_t len = -1;
    reply r;
    r.status = https_req(method, host, path, body ? body->data() : nullptr, body ? int64_t(body->size()) : 0, type,
                         &out, &len);
    if (out) {
        r.has_buffer = true;
        r.body.assign(out, size_t(len));
        // The NUL lies behind the counted bytes, so the buffer must be one byte larger than len.
        EXPECT_EQ(out[len], 0) << "the body is followed by a NUL";
        mem_free(out);
    } else
        EXPECT_EQ(len, 0);
    return r;
}

// The hook gets no user pointer, so its calls are collected in a global as "slot:done/total".
std::vector<std::string> progress_calls;
void record_progress(int slot, long done, long total)
{
    progress_calls.push_back(std::to_string(slot) + ":" + std::to_string(done) + "/" + std::to_string(total));
}

// Installs the recorder for one scope. The destructor removes it even when an ASSERT leaves the
// test early, so later tests don't report into the list.
struct progress_hook {
    progress_hook()
    {
        progress_calls.clear();
        zt_progress_fn = record_progress;
    }
    ~progress_hook() { zt_progress_fn = nullptr; }
};

std::string file_text(const char* name)
{
    return testkit::read_file(host_path(name));
}

struct download_progress {
    std::vector<std::pair<int64_t, int64_t>> calls;
    int abort_after = -1;
    static int fn(void* ud, int64_t done, int64_t total)
    {
        auto* p = static_cast<download_progress*>(ud);
        p->calls.push_back({done, total});
        // With abort_after at 3, calls 1 to 3 return 0 and the fourth returns 1, which asks for
        // the transfer to end. The call that aborts is recorded too, and -1 never aborts.
        return p->abort_after >= 0 && int(p->calls.size()) > p->abort_after ? 1 : 0;
    }
};

} // namespace

TEST(HttpsReq, SendsTheRequestHeadAndBodyAsAsked)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"body": "a"}, {"body": "b"}, {"body": "c"}]})");
    peer.serve("good.test");
    EXPECT_EQ(get("good.test", "/no-body").status, 200);
    std::string empty, text = "some text";
    EXPECT_EQ(get("good.test", "/empty", "POST", &empty).status, 200);
    EXPECT_EQ(get("good.test", "/text", "PUT", &text, "text/plain; charset=utf-8").status, 200);

    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The whole head is compared, so the order of the headers counts as well. Without a body there
    // is neither a Content-Type nor a Content-Length line.
    EXPECT_EQ(reqs[0].head,
              "GET /no-body HTTP/1.1|Host: good.test|Origin: https://web.whatsapp.com|"
              "Referer: https://web.whatsapp.com/|User-Agent: Mozilla/5.0 (Zeltrani)|Accept: */*|Connection: close");
    // A body without a type is sent as application/octet-stream, even when it is empty.
    EXPECT_TRUE(reqs[1].head.starts_with("POST /empty HTTP/1.1|"));
    EXPECT_TRUE(reqs[1].head.ends_with("|Connection: close|Content-Type: application/octet-stream|Content-Length: 0"))
        << reqs[1].head;
    EXPECT_EQ(reqs[1].body_len, 0);
    EXPECT_TRUE(reqs[2].head.ends_with("|Content-Type: text/plain; charset=utf-8|Content-Length: 9")) << reqs[2].head;
    EXPECT_EQ(reqs[2].body_len, 9);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(reqs[size_t(i)].conn, i + 1) << "a fresh connection per request";
}

TEST(HttpsReq, ReturnsCompleteRepliesOfEveryFraming)
{
    nettest::init_tls();
    // Each reply marks its end differently: by a length, by chunks (5 + 4096 + 3 = 4104 bytes), by
    // closing the connection, by a length on an error status, and by a status that has no body.
    https_peer peer(R"({"replies": [
        {"body_size": 70000},
        {"body_size": 4104, "chunks": [5, 4096, 3]},
        {"body": "until the end", "length": "none"},
        {"status": 404, "reason": "Not Found", "body": "gone"},
        {"status": 204, "reason": "No Content", "length": "none", "keep": true, "hold": 3}
    ]})");
    peer.serve("good.test");
    reply r = get("good.test", "/length");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, pattern(0, 70000));
    r = get("good.test", "/chunked");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, pattern(0, 4104));
    r = get("good.test", "/close");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "until the end");
    r = get("good.test", "/missing");
    // An error status is still a complete reply, so its code and body reach the caller; 0 is kept
    // for transfers that failed.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "gone");
    // No body, and no need to wait for the server to close.
    r = get("good.test", "/nothing");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.has_buffer);
    EXPECT_EQ(r.body, "");
}

TEST(HttpsReq, RepliesCutShortOrTooLargeAreFailures)
{
    nettest::init_tls();
    // The cases break off a body or head, announce sizes that are malformed or out of range, or
    // never finish the head. 67108865 is one byte above the 64 MiB kept in memory.
    struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"drop mid-body", R"({"body_size": 5000, "send": 1000})"},
        {"reset mid-body", R"({"body_size": 5000, "send": 1000, "drop": "reset"})"},
        {"reset with no length", R"({"body_size": 5000, "length": "none", "send": 1000, "drop": "reset"})"},
        {"short chunk", R"({"body_size": 300, "chunks": [100, 200], "send": 150})"},
        {"no last chunk", R"({"body_size": 300, "chunks": [100, 200], "terminator": false})"},
        {"head cut", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Le"})"},
        {"huge length", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999999\r\n\r\nabc"})"},
        {"length past the bound", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nabc"})"},
        {"negative length", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"})"},
        {"huge chunk", R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nabc"})"},
        {"bad chunk size", R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n0\r\n\r\n"})"},
        {"no status line", R"({"raw": "hello world\r\n\r\nbody"})"},
        {"status not a number", R"({"raw": "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi"})"},
        {"head too long", R"({"body": "x", "headers": ["X-Filler: )" + std::string(17000, 'f') + R"("]})"},
        {"head without end", R"({"flood": "head"})"},
    };
    for (const auto& c : cases) {
        // Each case gets its own peer, and serve() points the same host name at the new port.
        https_peer peer(std::string(R"({"replies": [)") + c.reply + "]}");
        peer.serve("good.test");
        auto started = std::chrono::steady_clock::now();
        reply r = get("good.test", "/");
        EXPECT_EQ(r.status, 0) << c.what;
        // The part of a body that did arrive is not handed out.
        EXPECT_FALSE(r.has_buffer) << c.what;
        // The bound shows that the reply itself caused the failure, not a long wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    }
}

TEST(HttpsReq, TheDeadlineHoldsWhileTheServerKeepsSending)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"flood": "body"}]})");
    peer.serve("good.test");
    // Static, so that the lambda given as the clock can read it without a capture, and atomic
    // because another thread changes it during the request.
    static std::atomic<int64_t> offset{0};
    offset = 0;
    clock_set_now([] { return int64_t(std::time(nullptr)) + offset.load(); });
    // After half a second of real time the clock jumps 121 seconds ahead, so the deadline passes
    // in the middle of a transfer that never falls silent.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        offset = 121;
    });
    auto started = std::chrono::steady_clock::now();
    reply r = get("good.test", "/");
    // The thread has to be joined before it is destroyed, or the program would terminate.
    later.join();
    clock_set_now(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.has_buffer);
    // Measured with steady_clock, which the replaced clock does not affect.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

namespace {

// The pool's peak while a download reports its progress.
long peak_used = 0;
// Takes a sample at each progress call, so it sees the pool while the body is still being
// received.
void note_memory(int, long, long)
{
    peak_used = std::max(peak_used, mem_used());
}

} // namespace

// The largest body kept in memory fits without the buffer growing past it.

TEST(HttpsReq, TheBufferStaysWithinTheLargestBody)
{
    nettest::init_tls();
    constexpr long largest = 64L << 20;
    // The first body is exactly the limit, the second is one byte longer and announces no length,
    // so the excess shows only as data arrives. The third is the limit again, in two chunks of 32
    // MiB.
    https_peer peer(R"({"replies": [{"body_fill": 67108864}, {"body_fill": 67108865, "length": "none"},
                                     {"body_fill": 67108864, "chunks": [33554432, 33554432]}]})");
    peer.serve("good.test");
    // Other allocations may already be in the pool, so only the growth from here on is compared.
    long before = mem_used();
    peak_used = 0;
    zt_progress_fn = note_memory;
    reply r = get("good.test", "/");
    zt_progress_fn = nullptr;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), size_t(largest));
    // One MiB is left for everything besides the body. A buffer that doubled by copying would hold
    // 32 and 64 MiB at once and go past this.
    EXPECT_LT(peak_used - before, largest + (1L << 20));
    r = get("good.test", "/");
    EXPECT_EQ(r.status, 0) << "one byte more than the largest body";
    EXPECT_FALSE(r.has_buffer);
    // Chunk framing does not count against the body.
    r = get("good.test", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), size_t(largest));
}

TEST(HttpsReq, RefusesRequestLinesThatCouldCarryHeaders)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"body": "x"}]})");
    peer.serve("good.test");
    // A line break would start a new header and a space would split the request line, so both are
    // refused in the path. The host is also written into the head.
    EXPECT_EQ(get("good.test", "/a\r\nX-Injected: 1").status, 0);
    EXPECT_EQ(get("good.test", "/a b").status, 0);
    EXPECT_EQ(get("good.test\r\nX: y", "/").status, 0);
    // An empty log shows that the refusal comes before any request is sent.
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpsReq, ReportsUploadAndDownloadProgressOnlyForLargeTransfers)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"body": "ok"}, {"body": "ok"}, {"body_size": 65536}, {"body_size": 65537}]})");
    peer.serve("good.test");
    progress_hook hook;
    // Uploads of up to 32768 bytes stay silent; one byte more is reported.
    std::string exact(32768, 'u'), over(32769, 'v');
    EXPECT_EQ(get("good.test", "/up", "POST", &exact).status, 200);
    EXPECT_TRUE(progress_calls.empty());
    EXPECT_EQ(get("good.test", "/up", "POST", &over).status, 200);
    // The upload is reported in steps of 16384 bytes, then once for the single byte left over. The
    // closing 0/0 tells the listener that the transfer is over.
    EXPECT_EQ(progress_calls, (std::vector<std::string>{"5:16384/32769", "5:32768/32769", "5:32769/32769", "5:0/0"}));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body_len, 32769);

    // The calls left by the upload would otherwise fail the check for a silent download.
    progress_calls.clear();
    EXPECT_EQ(get("good.test", "/down").body.size(), 65536u);
    EXPECT_TRUE(progress_calls.empty());
    EXPECT_EQ(get("good.test", "/down").body.size(), 65537u);
    ASSERT_FALSE(progress_calls.empty());
    // Downloads report under slot 3, uploads under slot 5. Every call names the full size, so
    // there is no closing 0/0 here.
    for (const auto& call : progress_calls)
        EXPECT_TRUE(call.starts_with("3:") && call.ends_with("/65537")) << call;
}

TEST(HttpsReq, TlsFailuresGiveZeroAndAreLogged)
{
    nettest::init_tls();
    // No test redirects this name, and names resolve only through redirects, so the lookup fails
    // without asking a real DNS server.
    EXPECT_EQ(get("nowhere.test", "/").status, 0);
    EXPECT_NE(nettest::log_text().find("http: Nie znaleziono nowhere.test (DNS)"), std::string::npos);
}

TEST(HttpsGetFile, DownloadsFollowingRedirects)
{
    nettest::init_tls();
    // The first redirect names another host. The second gives only a path, which stays on that
    // host, and its header has upper case letters and extra spaces.
    https_peer peer(R"({"replies": [
        {"status": 302, "reason": "Found", "headers": ["Location: https://cdn.test/files/a.zip"]},
        {"status": 301, "reason": "Moved", "headers": ["LOCATION:   /real/A.zip"]},
        {"body_size": 40000}
    ]})");
    // Both names lead to the same peer, so one log shows the whole chain in order.
    peer.serve("www.test");
    peer.serve("cdn.test");
    download_progress p;
    char err[128] = "x";
    // The address says http, yet the request goes to the TLS server like any other.
    ASSERT_EQ(https_get_file("http://www.test/get", "T:a.zip", download_progress::fn, &p, err, sizeof err), 1) << err;
    EXPECT_EQ(file_text("T:a.zip"), pattern(0, 40000));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].head, "GET /get HTTP/1.1|Host: www.test|User-Agent: Zeltrani|Accept: */*|Connection: close");
    EXPECT_TRUE(reqs[1].head.starts_with("GET /files/a.zip HTTP/1.1|Host: cdn.test|"));
    EXPECT_TRUE(reqs[2].head.starts_with("GET /real/A.zip HTTP/1.1|Host: cdn.test|"));
    ASSERT_FALSE(p.calls.empty());
    EXPECT_EQ(p.calls.back(), (std::pair<int64_t, int64_t>{40000, 40000}));
}

TEST(HttpsGetFile, ChunkedAndUnannouncedBodiesEndAsTheyShould)
{
    nettest::init_tls();
    // The chunks add up to 20000 + 1 + 29999 = 50000 bytes. The second reply ends where the
    // connection closes.
    https_peer peer(R"({"replies": [{"body_size": 50000, "chunks": [20000, 1, 29999]},
                                     {"body_size": 30000, "length": "none"}]})");
    peer.serve("www.test");
    download_progress p;
    char err[128] = "";
    ASSERT_EQ(https_get_file("https://www.test/c", "T:c.bin", download_progress::fn, &p, err, sizeof err), 1) << err;
    EXPECT_EQ(file_text("T:c.bin"), pattern(0, 50000));
    // The total is unknown until the body has ended; the last call then gives the received size as
    // both numbers.
    EXPECT_EQ(p.calls.back(), (std::pair<int64_t, int64_t>{50000, 50000}));
    EXPECT_EQ(p.calls.front().second, -1) << "a chunked body has no known total";
    p.calls.clear();
    ASSERT_EQ(https_get_file("https://www.test/n", "T:n.bin", download_progress::fn, &p, err, sizeof err), 1) << err;
    EXPECT_EQ(file_text("T:n.bin"), pattern(0, 30000));
    EXPECT_EQ(p.calls.back(), (std::pair<int64_t, int64_t>{30000, 30000}));
}

// A trailer that never ends ends the download (and the request kept in
// memory) long before the server gives up on its own.
TEST(HttpsGetFile, AnEndlessTrailerEndsTheTransfer)
{
    nettest::init_tls();
    // One reply for the download and one for the request kept in memory. The time limit below
    // covers both.
    https_peer peer(R"({"replies": [{"flood": "trailer"}, {"flood": "trailer"}]})");
    peer.serve("www.test");
    const auto started = std::chrono::steady_clock::now();
    download_progress p;
    char err[128] = "";
    EXPECT_EQ(https_get_file("https://www.test/t", "T:t.bin", download_progress::fn, &p, err, sizeof err), 0);
    EXPECT_FALSE(file_exists("T:t.bin"));
    reply r = get("www.test", "/t");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the server floods for 30";
}

TEST(HttpsGetFile, EightRedirectsAreTooMany)
{
    nettest::init_tls();
    std::string replies;
    // Eight redirects to the same path, followed by a body that would be served only to a ninth
    // request.
    for (int i = 0; i < 8; i++)
        replies += std::string(i ? "," : "") + R"({"status": 302, "headers": ["Location: /again"]})";
    https_peer peer(R"({"replies": [)" + replies + R"(, {"body": "never"}]})");
    peer.serve("www.test");
    char err[128] = "";
    EXPECT_EQ(https_get_file("https://www.test/start", "T:loop.bin", nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "za duzo prob");
    EXPECT_FALSE(file_exists("T:loop.bin"));
    // The eighth redirect is received but not followed.
    EXPECT_EQ(peer.requests().size(), 8u);
}

TEST(HttpsGetFile, ResumesADroppedTransferWithARange)
{
    nettest::init_tls();
    // The first reply announces 100000 bytes and stops after 30000; the second honours the range
    // it is asked for.
    https_peer peer(R"({"replies": [{"body_size": 100000, "send": 30000}, {"body_size": 100000, "range": true}]})");
    peer.serve("www.test");
    download_progress p;
    char err[128] = "";
    ASSERT_EQ(https_get_file("https://www.test/big", "T:big.bin", download_progress::fn, &p, err, sizeof err), 1)
        << err;
    // The pattern depends on the position of each byte, so a gap or an overlap at byte 30000 would
    // show.
    EXPECT_EQ(file_text("T:big.bin"), pattern(0, 100000));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].head.find("Range:"), std::string::npos);
    // Bytes 0 to 29999 have arrived, so the next one wanted is number 30000.
    EXPECT_TRUE(reqs[1].head.ends_with("|Range: bytes=30000-")) << reqs[1].head;
    EXPECT_NE(nettest::log_text().find("http: wznawiam od 30000"), std::string::npos);
    // Progress counts the whole file, not only the 70000 bytes of the second request.
    EXPECT_EQ(p.calls.back(), (std::pair<int64_t, int64_t>{100000, 100000}));
}

TEST(HttpsGetFile, RestartsWhenTheResumeIsNotAContinuation)
{
    nettest::init_tls();
    // A 200 answer already carries the whole file, so it is used from its first byte and two
    // requests are enough. A range that starts at 0 instead of 20000 is not used, and a third
    // request asks for everything.
    struct {
        const char* what;
        const char* second;
        size_t requests;
    } cases[] = {
        {"a 200 answer", R"({"body_size": 50000})", 2},
        {"a range from elsewhere", R"({"body_size": 50000, "range": true, "range_start": 0}, {"body_size": 50000})", 3},
    };
    for (const auto& c : cases) {
        https_peer peer(std::string(R"({"replies": [{"body_size": 50000, "send": 20000}, )") + c.second + "]}");
        peer.serve("www.test");
        char err[128] = "";
        ASSERT_EQ(https_get_file("https://www.test/f", "T:f.bin", nullptr, nullptr, err, sizeof err), 1)
            << c.what << ": " << err;
        // Appending the full answer to the first part would give 70000 bytes instead of 50000.
        EXPECT_EQ(file_text("T:f.bin"), pattern(0, 50000)) << c.what;
        auto reqs = peer.requests();
        ASSERT_EQ(reqs.size(), c.requests) << c.what;
        EXPECT_TRUE(reqs[1].head.ends_with("|Range: bytes=20000-")) << c.what;
        if (c.requests == 3) {
            EXPECT_EQ(reqs[2].head.find("Range:"), std::string::npos) << "asked afresh";
        }
    }
}

TEST(HttpsGetFile, FailuresLeaveNoFileBehind)
{
    nettest::init_tls();
    // The table below keeps only a pointer into this string, so it has to outlive the loop.
    const std::string long_head = R"({"body": "x", "headers": ["X-Filler: )" + std::string(17000, 'f') + R"("]})";
    // text is the exact message expected in err. The last two drops cases differ in kind: a single
    // broken chunked body, and four connections that each break after 1000 bytes, where the fourth
    // ends the attempts.
    struct {
        const char* what;
        const char* replies;
        const char* text;
        int abort_after;
    } cases[] = {
        {"a dropped chunked body", R"({"body_size": 30000, "chunks": [10000, 20000], "send": 15000})",
         "polaczenie zerwane", -1},
        {"a server error", R"({"status": 404, "reason": "Not Found", "body": "no"})", "serwer: blad 404", -1},
        {"a redirect without a target", R"({"status": 302, "reason": "Found"})", "serwer: blad 302", -1},
        {"a partial answer never asked for", R"({"status": 206, "body": "part"})", "serwer: blad 206", -1},
        {"an aborted download", R"({"body_size": 100000})", "przerwano", 1},
        {"four drops", R"({"body_size": 90000, "send": 1000}, {"body_size": 90000, "range": true, "send": 1000},
           {"body_size": 90000, "range": true, "send": 1000}, {"body_size": 90000, "range": true, "send": 1000})",
         "polaczenie zerwane", -1},
        {"a head too long", long_head.c_str(), "zly naglowek", -1},
    };
    for (const auto& c : cases) {
        https_peer peer(std::string(R"({"replies": [)") + c.replies + "]}");
        peer.serve("www.test");
        download_progress p;
        // Only the aborted download sets this to 1: its first progress call goes on and the second
        // stops the transfer.
        p.abort_after = c.abort_after;
        char err[128] = "";
        EXPECT_EQ(https_get_file("https://www.test/f", "T:gone.bin", download_progress::fn, &p, err, sizeof err), 0)
            << c.what;
        EXPECT_STREQ(err, c.text) << c.what;
        EXPECT_FALSE(file_exists("T:gone.bin")) << c.what;
    }
}

TEST(HttpsGetFile, BadAddressesAndUnreachableHostsTouchNoFile)
{
    nettest::init_tls();
    // The file exists beforehand, so opening it for writing too early would lose its text.
    testkit::write_file(host_path("T:keep.bin"), "old");
    char err[128] = "";
    // A foreign scheme, no scheme at all, and a space in the path.
    for (const char* url : {"ftp://www.test/x", "www.test/x", "https://www.test/a b"}) {
        EXPECT_EQ(https_get_file(url, "T:keep.bin", nullptr, nullptr, err, sizeof err), 0) << url;
        EXPECT_STREQ(err, "zly adres") << url;
    }
    EXPECT_EQ(https_get_file("https://nowhere.test/x", "T:keep.bin", nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Nie znaleziono nowhere.test (DNS)");
    EXPECT_EQ(file_text("T:keep.bin"), "old");
}

TEST(HttpsGetFile, WhileTheServerIsSilentTheCallerHearsAndMayEndIt)
{
    // A caller that keeps a window alive through the progress calls gets
    // them while nothing arrives, and its answer ends the transfer.
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"silent": 10}]})");
    peer.serve("www.test");
    download_progress p;
    // Three calls let the transfer go on and the fourth ends it, hence the four calls expected
    // below.
    p.abort_after = 3;
    char err[128] = "";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(https_get_file("https://www.test/s", "T:s.bin", download_progress::fn, &p, err, sizeof err), 0);
    // The server stays silent for 10 seconds, so ending within 5 shows that the caller's answer
    // was heeded while waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_STREQ(err, "przerwano");
    ASSERT_EQ(p.calls.size(), 4u);
    EXPECT_EQ(p.calls.front(), (std::pair<int64_t, int64_t>{0, -1})) << "nothing has come";
    EXPECT_FALSE(file_exists("T:s.bin"));
}

TEST(HttpsGetFile, ASilentServerIsGivenUpAfterThirtySeconds)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"silent": 20}]})");
    peer.serve("www.test");
    static std::atomic<int64_t> offset{0};
    clock_set_now([] { return int64_t(std::time(nullptr)) + offset.load(); });
    // The clock jumps 31 seconds ahead, just past the limit of thirty, so the test does not have
    // to wait that long.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        offset = 31;
    });
    char err[128] = "";
    EXPECT_EQ(https_get_file("https://www.test/x", "T:silent.bin", nullptr, nullptr, err, sizeof err), 0);
    later.join();
    clock_set_now(nullptr);
    EXPECT_STREQ(err, "serwer nie odpowiada");
    EXPECT_FALSE(file_exists("T:silent.bin"));
}

// A link where the download goes (put into a shared drawer by someone else)
// is never written through: the file it leads to stays as it was.
TEST(HttpsGetFile, ALinkInTheFilesPlaceIsNotWrittenThrough)
{
    nettest::init_tls();
    testkit::write_file(host_path("T:own.key"), "secret");
    ASSERT_EQ(::symlink(host_path("T:own.key").c_str(), host_path("T:link.zip").c_str()), 0);
    https_peer peer(R"({"replies": [{"body": "downloaded"}]})");
    peer.serve("www.test");
    char err[128] = "";
    EXPECT_EQ(https_get_file("https://www.test/p", "T:link.zip", nullptr, nullptr, err, sizeof err), 0);
    // The message names the target as the caller wrote it, not the file behind the link.
    EXPECT_STREQ(err, "nie moge zapisac T:link.zip");
    EXPECT_EQ(file_text("T:own.key"), "secret");
    // symlink() fails when the name is already taken, so the link must be gone before the test can
    // run again.
    file_delete("T:link.zip");
    file_delete("T:own.key");
}
