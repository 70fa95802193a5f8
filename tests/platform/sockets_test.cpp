#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

TEST(Sockets, NamesAreRedirectedByTheEnvironmentAndByTests)
{
    // Read at the first look-up of the program, and again after the
    // redirections are cleared.
    setenv("ZELTRANI_REDIRECT", "a.test=8443,b.test=10.0.0.5:99,broken,c.test=x,d.test=1.2.3:4,=5", 1);
    sock_redirect_clear();
    uint32_t ip = 0;
    ASSERT_TRUE(sock_lookup("a.test", &ip));
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(sock_port("a.test", 443), 8443);
    ASSERT_TRUE(sock_lookup("b.test", &ip));
    EXPECT_EQ(ip, 0x0A000005u);
    EXPECT_EQ(sock_port("b.test", 443), 99);
    EXPECT_EQ(sock_port("c.test", 443), 443) << "not redirected";
    EXPECT_EQ(sock_port("d.test", 443), 443) << "not redirected";

    // Dotted addresses need no look-up; with redirections only, nothing else
    // resolves.
    ASSERT_TRUE(sock_lookup("127.0.0.1", &ip));
    EXPECT_EQ(ip, 0x7F000001u);
    sock_redirect_only(true);
    EXPECT_FALSE(sock_lookup("c.test", &ip));
    EXPECT_FALSE(sock_lookup("127.0.0.1", &ip));
    sock_redirect("c.test", "", 9000);
    ASSERT_TRUE(sock_lookup("c.test", &ip));
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(sock_port("c.test", 443), 9000);
    sock_redirect("a.test", "127.0.0.2", 1);    // a second redirection replaces the first
    ASSERT_TRUE(sock_lookup("a.test", &ip));
    EXPECT_EQ(ip, 0x7F000002u);
    EXPECT_EQ(sock_port("a.test", 443), 1);
    unsetenv("ZELTRANI_REDIRECT");
    sock_redirect_clear();
    EXPECT_FALSE(sock_lookup("a.test", &ip));
    sock_redirect_only(false);
}

// A lookup without waiting answers as sock_lookup does; while a slow name
// server is stood in for, the answer comes only once it has spoken.
TEST(Sockets, LookupsWithoutWaiting)
{
    sock_redirect_only(true);
    sock_redirect("near.test", "127.0.0.3", 9000);
    const struct { const char* host; int found; uint32_t ip; } cases[] = {
        {"near.test", 1, 0x7F000003u}, {"far.test", -1, 0}, {"", -1, 0}};
    for (const auto& c : cases) {
        sock_lookup_job* job = sock_lookup_begin(c.host);
        ASSERT_NE(job, nullptr);
        uint32_t ip = 0;
        EXPECT_EQ(sock_lookup_poll(job, &ip), c.found) << c.host;
        EXPECT_EQ(ip, c.ip) << c.host;
        sock_lookup_end(job);
    }

    static std::atomic<bool> speak{false};
    sock_set_lookup_delay([](const char*) {
        while (!speak)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    sock_lookup_job* job = sock_lookup_begin("near.test");
    uint32_t ip = 0;
    EXPECT_EQ(sock_lookup_poll(job, &ip), 0);
    speak = true;
    int found = 0;
    for (int i = 0; i < 1000 && (found = sock_lookup_poll(job, &ip)) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(ip, 0x7F000003u);
    sock_lookup_end(job);
    // A job let go while its lookup still runs.
    speak = false;
    sock_lookup_end(sock_lookup_begin("far.test"));
    speak = true;
    sock_set_lookup_delay(nullptr);
    sock_redirect_clear();
    sock_redirect_only(false);
}
