#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Sockets, NamesAreRedirectedByTheEnvironmentAndByTests)
{
    // Read at the first look-up of the program.
    setenv("ZELTRANI_REDIRECT", "a.test=8443,b.test=10.0.0.5:99,broken,c.test=x,d.test=1.2.3:4,=5", 1);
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
    sock_redirect_clear();
    EXPECT_FALSE(sock_lookup("a.test", &ip));
    sock_redirect_only(false);
}
