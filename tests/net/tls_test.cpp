/*
 * Tests the TLS client against peers whose behaviour is written as JSON: blocking and step-by-step
 * connects, reads, writes, and waits that sleep on sockets and wake-up bits together. A typical
 * test starts the TLS stack with init_tls, ties a peer to a test host name with serve and connects
 * to port 443 of that name. The clock and the wake-up bits are shared by the whole process. Tests
 * that change the clock therefore hold a clock_jump, and a bit once raised has to be taken again,
 * or it would end a later wait at once.
 */
#include "net/tls.h"
#include "peer.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using nettest::https_peer;

namespace {

// A clock that jumps ahead when a test says so.
std::atomic<int64_t> clock_offset{0};
int64_t offset_clock() { return int64_t(std::time(nullptr)) + clock_offset.load(); }

// The destructor gives back the real clock even when a failed ASSERT leaves the test early.
struct clock_jump {
    clock_jump() { clock_set_now(offset_clock); }
    ~clock_jump()
    {
        clock_set_now(nullptr);
        clock_offset = 0;
    }
};

// Uses the steady clock, which clock_set_now does not touch, so real time can be measured while a
// fake clock is in force.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Reads until `want` bytes arrived or the connection ends.
std::string read_all(tls_conn* c, size_t want = SIZE_MAX, int* end = nullptr)
{
    std::string got;
    char buf[4096];
    // 200 rounds with waits of 100 ms bound the whole read to about 20 seconds. A single read
    // takes up to 4096 bytes, so the result can be longer than `want`.
    for (int rounds = 0; rounds < 200 && got.size() < want; rounds++) {
        int n = tls_read(c, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, size_t(n));
            continue;
        }
        // -2 means no data yet, so the loop waits and tries again. Any other result ends the
        // reading and goes to *end: 0 for a clean end, -1 for a failure. When `want` is reached
        // first, *end is left alone.
        if (n != -2) {
            if (end)
                *end = n;
            break;
        }
        tls_wait(c, 0, 100);
    }
    return got;
}

const char* request = "GET /x HTTP/1.1\r\nHost: good.test\r\n\r\n";

} // namespace

TEST(Tls, NothingWorksBeforeStartUp)
{
    // An earlier test in the same process may have started the stack, so it is shut down first.
    tls_cleanup();
    EXPECT_EQ(tls_ok(), 0);
    char err[128];
    EXPECT_EQ(tls_connect("good.test", 443, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Brak stosu TCP/IP (bsdsocket.library)");
    EXPECT_EQ(tls_start("good.test", 443, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Brak TCP/IP albo AmiSSL");

    nettest::init_tls();
    EXPECT_EQ(tls_ok(), 1);
    EXPECT_EQ(tls_why(), 0);
    std::string version = tls_version();
    // rfind with position 0 looks only at the start of the string, which makes this a prefix
    // check.
    EXPECT_EQ(version.rfind("OpenSSL 3", 0), 0u) << version;
    EXPECT_TRUE(version.ends_with(" (wbudowany)")) << version;
}

TEST(Tls, ReadsARequestsReplyThenTheCleanEnd)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"body": "hello there"}]})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(tls_ready(c.get()), 1);
    EXPECT_EQ(tls_ready(nullptr), 0);
    char buf[16];
    EXPECT_EQ(tls_read(c.get(), buf, sizeof buf), -2);   // nothing sent yet
    EXPECT_EQ(tls_write(c.get(), "", 0), 0);
    EXPECT_EQ(tls_write(c.get(), request, int64_t(std::strlen(request))), int64_t(std::strlen(request)));
    // 99 is no result of tls_read, so a read that never came to an end would show.
    int end = 99;
    std::string reply = read_all(c.get(), SIZE_MAX, &end);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nhello there")) << reply;
    EXPECT_EQ(end, 0);   // the server closed the connection: a clean end
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].head, "GET /x HTTP/1.1|Host: good.test");
}

TEST(Tls, AResetIsAFailureNotAnEnd)
{
    nettest::init_tls();
    // The peer announces 5000 bytes, sends 100 and resets the connection, so a reader that took
    // the reset for an end would pass off a cut body as whole.
    https_peer peer(R"({"replies": [{"body_size": 5000, "send": 100, "drop": "reset"}]})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    ASSERT_GT(tls_write(c.get(), request, int64_t(std::strlen(request))), 0);
    int end = 99;
    read_all(c.get(), SIZE_MAX, &end);
    EXPECT_EQ(end, -1);
    // Writing to the dead connection fails, and raises no SIGPIPE.
    EXPECT_EQ(tls_write(c.get(), request, int64_t(std::strlen(request))), -1);
}

TEST(Tls, CertificatesThatDoNotProveTheHostFail)
{
    nettest::init_tls();
    for (const char* cert : {"wrong", "self"}) {
        https_peer peer(R"({"replies": []})", cert);
        peer.serve("good.test");
        char err[128] = "";
        tls_conn* c = tls_connect("good.test", 443, err, sizeof err);
        EXPECT_EQ(c, nullptr) << cert;
        // Normally c is null here; the close is for a connect that succeeded against expectation.
        tls_close(c);
        EXPECT_TRUE(std::string(err).starts_with("Blad TLS z good.test (1, errno 0, proba ")) << cert << ": " << err;

        // The background way fails the same.
        c = tls_start("good.test", 443, err, sizeof err);
        // tls_start succeeds because the certificate has not been checked yet; the failure comes
        // out of a later tls_step.
        ASSERT_NE(c, nullptr) << err;
        int r = 0;
        // A step returns 0 while the handshake is under way, 1 when ready and -1 on failure. 100
        // rounds of 50 ms bound the loop to five seconds.
        for (int i = 0; i < 100 && r == 0; i++) {
            tls_wait_many(&c, 1, 0, 50);
            r = tls_step(c);
        }
        EXPECT_EQ(r, -1) << cert;
        tls_close(c);
    }
}

TEST(Tls, FailuresBeforeTheHandshakeSayWhere)
{
    nettest::init_tls();
    char err[128] = "";
    EXPECT_EQ(tls_connect("nosuch.test", 443, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Nie znaleziono nosuch.test (DNS)");
    EXPECT_EQ(tls_start("nosuch.test", 443, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Nie znaleziono nosuch.test (DNS)");

    // A port nobody listens on.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname tells which. After the close
    // nobody listens there, and a connect is refused.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    sock_redirect("closed.test", "127.0.0.1", ntohs(sa.sin_port));
    EXPECT_EQ(tls_connect("closed.test", 443, err, sizeof err), nullptr);
    EXPECT_TRUE(std::string(err).starts_with("Nie moge polaczyc z closed.test (")) << err;
    // 111 is ECONNREFUSED on Linux.
    EXPECT_TRUE(std::string(err).ends_with("111)")) << err;   // refused
}

TEST(Tls, AHandshakeThatNeverEndsRunsOutOfTime)
{
    nettest::init_tls();
    https_peer peer(R"({"mode": "tcp_silent"})");
    peer.serve("good.test");
    // Held for its destructor only: the clock it installs is replaced just below.
    clock_jump jump;
    // Every reading of the clock is 50 s later than the one before, so the
    // handshake's deadline has passed at its first look.
    static std::atomic<int64_t> calls{0};
    // The lambda becomes a plain function pointer and so cannot capture, which is why the counter
    // is static. Successive readings are 0, 50 and 100 seconds ahead.
    clock_set_now([] { return int64_t(std::time(nullptr)) + 50 * calls++; });
    auto t0 = std::chrono::steady_clock::now();
    char err[128] = "";
    EXPECT_EQ(tls_connect("good.test", 443, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "Blad TLS z good.test (2, errno 0, proba 0)");
    EXPECT_LT(elapsed_ms(t0), 5000);
}

TEST(Tls, StepByStepConnectionsGetReadyOrGiveUpAfterThirtySeconds)
{
    nettest::init_tls();
    https_peer peer(R"({"replies": [{"body": "stepped"}]})");
    peer.serve("h1.test");
    clock_jump jump;
    char err[128] = "";
    tls_ptr c(tls_start("h1.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(c->state, 0);
    int r = 0;
    for (int i = 0; i < 200 && r == 0; i++) {
        // Empty places in the list are allowed and skipped.
        tls_conn* list[3] = {nullptr, c.get(), nullptr};
        tls_wait_many(list, 3, 0, 50);
        r = tls_step(c.get());
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(tls_ready(c.get()), 1);
    // Stepping a connection that is already ready changes nothing and returns 1 again.
    EXPECT_EQ(tls_step(c.get()), 1);
    const char* req = "GET /s HTTP/1.1\r\nHost: h1.test\r\n\r\n";
    ASSERT_EQ(tls_write(c.get(), req, int64_t(std::strlen(req))), int64_t(std::strlen(req)));
    EXPECT_TRUE(read_all(c.get()).ends_with("stepped"));

    tls_ptr slow(tls_start("h1.test", 443, err, sizeof err));
    ASSERT_TRUE(slow) << err;
    // The connection started at offset 0, so 31 seconds put it just past its limit, and the very
    // next step gives up.
    clock_offset = 31;
    EXPECT_EQ(tls_step(slow.get()), -1);
}

TEST(Tls, WaitsEndAtOnceWhenDataIsAlreadyDecrypted)
{
    nettest::init_tls();
    https_peer peer(R"({"mode": "no_read", "greeting": "hello world"})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(tls_wait(c.get(), 0, 5000), 0u);   // the greeting arrives
    char one = 0;
    int n = -2;
    // The wait above may have been ended by TLS records that carry no data for the reader, so -2
    // is still possible and the read is repeated.
    for (int i = 0; i < 50 && n == -2; i++)
        if ((n = tls_read(c.get(), &one, 1)) == -2)
            tls_wait(c.get(), 0, 100);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(one, 'h');
    // The greeting has 11 bytes and one was read. The other ten are already decrypted inside the
    // TLS library, where a wait that looked only at the socket would miss them.
    EXPECT_EQ(tls_pending(c.get()), 10);

    // The socket has nothing more, yet both waits return at once.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_wait(c.get(), 1u << 12, 3000), 0u);
    tls_conn* list[2] = {nullptr, c.get()};
    EXPECT_EQ(tls_wait_many(list, 2, 1u << 12, 3000), 0u);
    EXPECT_LT(elapsed_ms(t0), 1000);
}

TEST(Tls, ARaisedWakeUpBitEndsTheWaitAndIsReturned)
{
    nettest::init_tls();
    // The server's session tickets come before its greeting: once the
    // greeting is read, the socket has nothing more to say.
    https_peer peer(R"({"mode": "no_read", "greeting": "!"})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    ASSERT_EQ(read_all(c.get(), 1), "!");
    ASSERT_EQ(tls_pending(c.get()), 0);
    const uint32_t ctrl_c = 1u << 12, other = 1u << 20;

    auto t0 = std::chrono::steady_clock::now();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake_raise(other);    // not in the mask: the wait sleeps on
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake_raise(ctrl_c);
    });
    uint32_t got = tls_wait(c.get(), ctrl_c | (1u << 13), 5000);
    raiser.join();
    EXPECT_EQ(got, ctrl_c);
    // The bit outside the mask is raised after about 100 ms and the awaited one after about 200,
    // so a wait of 150 ms or more shows that the first did not end it.
    EXPECT_GE(elapsed_ms(t0), 150);
    EXPECT_LT(elapsed_ms(t0), 3000);
    EXPECT_EQ(wake_take(ctrl_c), 0u);     // taken by the wait
    EXPECT_EQ(wake_take(other), other);   // still raised for whoever waits on it

    // Raised before the call: returned at once, by either wait.
    wake_raise(ctrl_c);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_wait(c.get(), ctrl_c, 5000), ctrl_c);
    wake_raise(ctrl_c);
    tls_conn* list[1] = {c.get()};
    EXPECT_EQ(tls_wait_many(list, 1, ctrl_c, 5000), ctrl_c);
    EXPECT_LT(elapsed_ms(t0), 1000);

    // Nothing to wait for: a time of 0 polls once.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_wait(c.get(), ctrl_c, 0), 0u);
    EXPECT_LT(elapsed_ms(t0), 1000);
}

TEST(Tls, WaitingWithoutConnectionsSleepsOnTheBitsAlone)
{
    nettest::init_tls();
    tls_conn* none[3] = {nullptr, nullptr, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_wait_many(none, 3, 1u << 5, 150), 0u);
    // 10 ms below the time asked for, to leave room for rounding.
    EXPECT_GE(elapsed_ms(t0), 140);
    EXPECT_LT(elapsed_ms(t0), 3000);
    EXPECT_EQ(tls_wait(nullptr, 0, 50), 0u);

    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake_raise(1u << 5);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_wait_many(none, 3, 1u << 5, 5000), 1u << 5);
    raiser.join();
    EXPECT_LT(elapsed_ms(t0), 3000);
}

TEST(Tls, DescriptorsAboveSixtyThreeWork)
{
    nettest::init_tls();
    std::vector<int> filler;
    // A new descriptor gets the lowest free number, so 100 open files push the connection's socket
    // above 63.
    for (int i = 0; i < 100; i++)
        filler.push_back(open("/dev/null", O_RDONLY));
    https_peer peer(R"({"mode": "no_read", "greeting": "late"})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    EXPECT_GT(tls_fd(c.get()), 63);
    auto t0 = std::chrono::steady_clock::now();
    tls_conn* list[1] = {c.get()};
    EXPECT_EQ(tls_wait_many(list, 1, 1u << 3, 5000), 0u);
    EXPECT_LT(elapsed_ms(t0), 3000);   // woken by the data, not the time-out
    EXPECT_EQ(read_all(c.get(), 4), "late");
    for (int fd : filler)
        close(fd);
}

TEST(Tls, AWriteToAPeerThatTakesNothingGivesUp)
{
    nettest::init_tls();
    https_peer peer(R"({"mode": "no_read"})");
    peer.serve("good.test");
    char err[128] = "";
    tls_ptr c(tls_connect("good.test", 443, err, sizeof err));
    ASSERT_TRUE(c) << err;
    clock_jump jump;
    // Each reading of the clock is 40 s after the one before: the first
    // time the socket is full, the peer has taken nothing for too long.
    static std::atomic<int64_t> calls{0};
    clock_set_now([] { return int64_t(std::time(nullptr)) + 40 * calls++; });
    // 32 MiB is meant to exceed what the socket buffers take, so the write has to stop and wait
    // for a peer that never reads.
    std::string big(32 << 20, 'x');
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tls_write(c.get(), big.data(), int64_t(big.size())), -1);
    // The limit runs out on the fake clock, so in real time the write gives up quickly.
    EXPECT_LT(elapsed_ms(t0), 10000);
}
