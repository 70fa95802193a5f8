/*
 * Runs tables of cases through the three JID text functions: jid_parse splits text into a jid_rec,
 * jid_str prints a record back, and jid_user reduces text to user and server without agent or
 * device. The tables are independent of each other, and the text form they share is
 * user.agent:device@server, where agent and device are optional. Return values are checked along
 * with the output: 1 or 0 from parsing, and the length without the NUL from the two printers.
 */
#include "wire/jid.h"

#include "foundation/service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string user_jid(const std::string& user)
{
    return user + "@" + svc_user_server;
}

} // namespace

TEST(Jid, Parse)
{
    struct {
        std::string text;
        int ok;
        // Null stands for 63 ones, which is what the record keeps of the 70-digit user; the loop
        // fills that in.
        const char* user;
        std::string server;
        int device, agent;
    } cases[] = {
        {user_jid("123.45:6"), 1, "123", svc_user_server, 6, 45},
        {user_jid("123:6"), 1, "123", svc_user_server, 6, 0},
        {user_jid("48600100200"), 1, "48600100200", svc_user_server, 0, 0},
        {"a.b@example.org", 1, "a.b", "example.org", 0, 0},
        {std::string("a.b@") + svc_group_server, 1, "a.b", svc_group_server, 0, 0},
        {"x:2@lid", 1, "x", "lid", 2, 0},
        {"x.3:2@lid", 1, "x", "lid", 2, 3},
        {"@lid", 1, "", "lid", 0, 0},
        {"1234-5678@g.us", 1, "1234-5678", "g.us", 0, 0},
        {"status@broadcast", 1, "status", "broadcast", 0, 0},
        {"u@a@b", 1, "u", "a@b", 0, 0},   // the first "@" splits
        {"no-at-sign", 0, "", "", 0, 0},
        {"", 0, "", "", 0, 0},
        // Texts cut to what the record holds.
        {std::string(70, '1') + "@lid", 1, nullptr, "lid", 0, 0},
        {"u@" + std::string(30, 's'), 1, "u", std::string(23, 's'), 0, 0},
    };
    for (auto& c : cases) {
        jid_rec j;
        // The filler shows up in fields that parsing fails to set; failed cases must still leave
        // empty strings and zeros.
        std::memset(&j, 0x55, sizeof j);
        EXPECT_EQ(jid_parse(c.text.c_str(), &j), c.ok) << c.text;
        EXPECT_STREQ(j.user, c.user ? c.user : std::string(63, '1').c_str()) << c.text;
        EXPECT_EQ(j.server, c.server) << c.text;
        EXPECT_EQ(j.device, c.device) << c.text;
        EXPECT_EQ(j.agent, c.agent) << c.text;
    }
    jid_rec j;
    std::memset(&j, 0x55, sizeof j);
    EXPECT_EQ(jid_parse(nullptr, &j), 0);
    EXPECT_EQ(j.user[0], 0);
    EXPECT_EQ(j.device, 0);
}

TEST(Jid, Print)
{
    struct {
        const char* user;
        const char* server;
        int device, agent;
        std::string want;
    } cases[] = {
        {"123", "lid", 3, 0, "123:3@lid"},
        {"123", "lid", 0, 5, "123@lid"},   // an agent without a device is not printed
        {"123", svc_user_server, 6, 45, user_jid("123.45:6")},
        {"123", svc_user_server, 0, 0, user_jid("123")},
        {"", svc_group_server, 4, 2, svc_group_server},
    };
    for (auto& c : cases) {
        jid_rec j{};
        std::strcpy(j.user, c.user);
        std::strcpy(j.server, c.server);
        j.device = c.device;
        j.agent = c.agent;
        char buf[100];
        // With an empty user only the server is printed, without "@", even when device and agent
        // are set.
        EXPECT_EQ(jid_str(&j, buf, sizeof buf), int(c.want.size()));
        EXPECT_EQ(std::string(buf), c.want);
    }
    // A short buffer is cut; the count is the full length.
    jid_rec j{};
    std::strcpy(j.user, "123456");
    std::strcpy(j.server, "lid");
    // The text is 123456@lid, ten characters; five bytes leave room for four of them and the NUL.
    char small[5];
    EXPECT_EQ(jid_str(&j, small, sizeof small), 10);
    EXPECT_STREQ(small, "1234");
}

TEST(Jid, BareUser)
{
    // Text without "@" passes through unchanged although jid_parse rejects it, and an empty user
    // loses its "@" too.
    struct { std::string text, want; } cases[] = {
        {"123:7@lid", "123@lid"},
        {"@lid", "lid"},
        {"no-at-sign", "no-at-sign"},
        {user_jid("123.45:6"), user_jid("123")},
        {user_jid("123"), user_jid("123")},
        {"a.b:1@example.org", "a.b@example.org"},
    };
    for (auto& c : cases) {
        char buf[100];
        EXPECT_EQ(jid_user(c.text.c_str(), buf, sizeof buf), int(c.want.size())) << c.text;
        EXPECT_EQ(std::string(buf), c.want) << c.text;
    }
}
