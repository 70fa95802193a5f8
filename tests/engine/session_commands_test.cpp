// The commands that speak to the service about the session (typing,
// presence, call rejection) and the read receipts of READ, checked on the
// stanzas the stand-in of the service receives.
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "online.h"
#include "store_fixture.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

class SessionCommands : public online::Engine {
protected:
    // The device record has to be stored before start for the engine to log in instead of pairing.
    // Waiting for the passive query to be answered puts the end of the login before the first
    // command of the test.
    void go_online()
    {
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
    }
    // The tag of the only child, "" when there is not exactly one.
    static std::string only_child(const wn_node* n)
    {
        // Accepts a null node too, so a stanza that never came shows up as a failed comparison
        // with "" and not as a crash.
        return n && n->content_kind == WN_CHILDREN && n->child_count == 1 ? n->children[0]->tag : "";
    }
};

TEST_F(SessionCommands, TypingPresenceAndCallRejection)
{
    go_online();
    wn_arena a{};
    link_send("TYPING", "48600100200@s.whatsapp.net", "1");
    wn_node* n = sent(&a, "chatstate", {{"to", "48600100200@s.whatsapp.net"}});
    EXPECT_EQ(only_child(n), "composing");
    link_send("TYPING", "48600100200@s.whatsapp.net", "0");
    EXPECT_EQ(only_child(sent(&a, "chatstate")), "paused");

    link_send("PRES", "48600100200@s.whatsapp.net");
    EXPECT_NE(sent(&a, "presence", {{"type", "subscribe"}, {"to", "48600100200@s.whatsapp.net"}}), nullptr);

    link_send("CALLREJECT", "CALL42", "48600100200@s.whatsapp.net");
    // The rejection names our own number as the sender, while the caller is both the addressee and
    // the call's creator.
    n = sent(&a, "call", {{"from", "48100200300@s.whatsapp.net"}, {"to", "48600100200@s.whatsapp.net"}});
    ASSERT_NE(n, nullptr);
    wn_node* reject = wn_child(n, "reject");
    ASSERT_NE(reject, nullptr);
    EXPECT_STREQ(wn_attr(reject, "call-id"), "CALL42");
    EXPECT_STREQ(wn_attr(reject, "call-creator"), "48600100200@s.whatsapp.net");
    EXPECT_STREQ(wn_attr(reject, "count"), "0");
    ar_free(&a);
    EXPECT_NE(online::log_text().find("odrzucono polaczenie CALL42"), std::string::npos);
}

TEST_F(SessionCommands, PresenceNeedsAPushName)
{
    store_paired_device();
    dev_rec r;
    ASSERT_EQ(kv_get("dev", "device", &r, sizeof r), long(sizeof r));
    // A zero first byte makes the name an empty string. The record is changed before start, so the
    // whole session runs without a push name.
    r.push_name[0] = 0;
    kv_put("dev", "device", &r, sizeof r);
    ASSERT_TRUE(start("online"));
    link_send("PRES", "48600100200@s.whatsapp.net");
    link_send("TYPING", "48600100200@s.whatsapp.net", "1");
    // Every stanza up to the typing notice: no presence among them.
    strings tags;
    // PRES was sent before TYPING, so a presence stanza would arrive ahead of the chatstate that
    // ends the loop. The limit of ten frames stops the loop if no chatstate comes, and
    // tags.empty() is tested first because back() needs an element.
    for (int i = 0; i < 10 && (tags.empty() || tags.back() != "chatstate"); i++) {
        std::vector<uint8_t> plain;
        ASSERT_TRUE(peer->frame(&plain));
        wn_arena a{};
        wn_node* n = wn_decode(&a, plain.data(), long(plain.size()));
        tags.push_back(n ? n->tag : "?");
        ar_free(&a);
    }
    // Without this check the count of zero below could pass merely because the loop gave up early.
    EXPECT_EQ(tags.back(), "chatstate");
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "presence"), 0);
}

TEST_F(SessionCommands, IdsShareAPrefixAndCount)
{
    char a[32], b[32];
    gen_id(a);
    gen_id(b);
    std::string sa = a, sb = b;
    size_t dash = sa.find('-');
    ASSERT_NE(dash, std::string::npos);
    // Everything up to and including the dash is shared by both ids; the decimal number after it
    // goes up by exactly one.
    EXPECT_EQ(sa.substr(0, dash + 1), sb.substr(0, dash + 1));
    EXPECT_EQ(std::stoull(sb.substr(dash + 1)), std::stoull(sa.substr(dash + 1)) + 1);
}

TEST_F(SessionCommands, ErrorTextsOfAnswers)
{
    wn_arena a{};
    wn_node* plain = wn(&a, "iq", "type", "result");
    wn_node* bare = wn(&a, "iq", "type", "error");
    wn_add(&a, bare, wn(&a, "error", "code", "500"));
    wn_node* texted = wn(&a, "iq", "type", "error");
    wn_add(&a, texted, wn(&a, "error", "code", "404", "text", "item-not-found"));
    EXPECT_EQ(iq_err(plain), nullptr);
    // An answer without a type counts as no error, just like a result. Only a type of error, or no
    // answer at all, gives a text, and an error without a text of its own gets a general one.
    EXPECT_EQ(iq_err(wn(&a, "iq")), nullptr);
    EXPECT_STREQ(iq_err(bare), "serwer odrzucil");
    EXPECT_STREQ(iq_err(texted), "item-not-found");
    EXPECT_STREQ(iq_err(nullptr), "brak odpowiedzi serwera");
    ar_free(&a);
}

// Text fields of one message as they go into the store: own is "1" for our messages and "" for
// those of others, and addr is the sender's address, which may include a device number.
struct stored {
    const char* id;
    const char* own;
    const char* kind;
    const char* addr;
};

// Stores messages oldest first and sets the chat's unread count.
void fill_chat(const char* jid, std::initializer_list<stored> msgs, int unread)
{
    db_chat_rec* c = db_chat(jid, 1);
    ASSERT_NE(c, nullptr);
    // Each message is one second newer than the one before, so the order of the list is also the
    // order of age.
    long t = 1'700'000'000;
    for (const stored& s : msgs) {
        auto m = store_test::msg(s.id, t++, {{dm_own, s.own}, {dm_kind, s.kind}, {dm_addr, s.addr}});
        db_msg_put(jid, m.get());
    }
    // Set after the messages are stored, so that the test's number stands whatever storing them
    // did to the count.
    c->unread = unread;
}

TEST_F(SessionCommands, ReadSendsReceiptsForTheNewestMessagesOfOthers)
{
    go_online();
    const char* chat = "48600100200@s.whatsapp.net";
    const char* group = "120363000000000001@g.us";
    // Two unread messages mean two receipts. Counting back from the newest, A4 and A3 are passed
    // over without using up that number, so the receipts go to A2 and A1.
    fill_chat(chat,
              {{"A1", "", "text", "48600100200:3@s.whatsapp.net"},
               {"A2", "", "text", ""},
               {"A3", "1", "text", ""},
               {"A4", "", "system", ""}},
              2);
    fill_chat(group,
              {{"G1", "", "text", "48700100200:1@s.whatsapp.net"},
               {"G2", "1", "text", ""},
               {"G3", "", "image", "48700100300@s.whatsapp.net"}},
              0);
    // Drops earlier lines, so the two CHAT lines counted at the end come from the two READ
    // commands.
    harness::clear();
    link_send("READ", chat);
    wn_arena a{};
    // Newest first, the own message and the system note skipped.
    wn_node* r = sent(&a, "receipt", {{"type", "read"}});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(wn_attr(r, "id"), "A2");
    // A2 was stored without a sender address, so its receipt goes to the chat itself.
    EXPECT_STREQ(wn_attr(r, "to"), chat);
    EXPECT_EQ(wn_attr(r, "t"), std::to_string(now_ts()));
    r = sent(&a, "receipt", {{"type", "read"}});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(wn_attr(r, "id"), "A1");
    // A1 was stored with the address 48600100200:3; the device part ":3" has to be gone from the
    // receipt.
    EXPECT_STREQ(wn_attr(r, "to"), "48600100200@s.whatsapp.net") << "the sender's address without its device";

    // No unread messages still sends one receipt: in a group, to the group
    // with the sender as participant.
    link_send("READ", group);
    r = sent(&a, "receipt", {{"type", "read"}});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(wn_attr(r, "id"), "G3");
    EXPECT_STREQ(wn_attr(r, "to"), group);
    EXPECT_STREQ(wn_attr(r, "participant"), "48700100300@s.whatsapp.net");
    ar_free(&a);
    harness::poll();
    auto lines = harness::with_word("CHAT");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(db_chat(chat, 0)->unread, 0);
}

} // namespace
