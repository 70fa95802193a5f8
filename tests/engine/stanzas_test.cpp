// The stanza dispatcher's table: each stanza the service may send, handed to
// the dispatcher of an engine that is online with the stand-in, and the
// lines, the answering stanza and the connection state it must produce.
#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/stanzas.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "node_json.h"
#include "online.h"
#include "store_fixture.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using online::wall;
using strings = std::vector<std::string>;

constexpr char chat[] = "48600100200@s.whatsapp.net";
constexpr char group[] = "120363000000000001@g.us";
// A sentinel that cannot be mistaken for a delay: 0 is taken, because a stream restart is expected
// to reconnect at once.
constexpr int64_t no_retry = -1;

// One case of the table. The queued lines must agree in number and order, but a line passes as
// soon as it begins with the expected text, so the fields after that text are not checked. A null
// answer means that the sent stanzas are not looked at, not that none may be sent.
struct row {
    const char* what;
    std::string stanza;        // JSON; NOW and OLD stand for now and 61 s ago
    strings lines;             // the lines queued, each by its beginning (fields joined by TABs)
    const char* answer;        // the tag of a stanza the engine sends back, or nullptr
    // The answer must carry these attributes with these values; further attributes on it are
    // ignored.
    std::vector<std::pair<const char*, const char*>> answer_attrs;
    const char* state;         // the state afterwards (nullptr: not checked)
    int64_t retry;             // reconnect time minus now afterwards, or no_retry
    // Copied to eng_call_mode before the stanza is handled. It stands last so that a row can leave
    // it out and get 2; the rows for modes 1 and 0 give it.
    int call_mode = 2;
};

// Joins the text without escaping, so tags and values must hold no quotes or backslashes. attrs is
// the inside of the array, for example ["id","p1"],["type","get"], and children is a
// comma-separated run of finished nodes. With no children the key is left out altogether.
std::string node(const std::string& tag, const std::string& attrs, const std::string& children = "")
{
    return "{\"tag\":\"" + tag + "\",\"attrs\":[" + attrs + "]" +
           (children.empty() ? "" : ",\"children\":[" + children + "]") + "}";
}

// The search starts again from the beginning after each replacement. The new text must therefore
// not contain the old one, and the old one must not be empty, or the loop would not end. Digits
// put in place of NOW and OLD keep to this.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at; (at = s.find(from)) != std::string::npos;)
        s.replace(at, from.size(), to);
    return s;
}

// Keeps one engine usable over a table in which some rows log it out or end its connection, and
// fills the store with the chats and messages that the stanzas name.
class Stanzas : public online::Engine {
protected:
    // A failed ASSERT returns from this method alone, so the caller has to ask HasFatalFailure()
    // before it goes on.
    void ensure_online()
    {
        if (eng_online())
            return;
        // A row that logs the device out can leave no stored pairing, and the login below needs
        // one.
        if (dev_file("device").empty())
            store_paired_device();
        // The table's loop sets reconnect_at to 0 after its checks, so a reconnect has to be
        // scheduled here. Making it due now spares the test the row's own delay, such as the 60 s
        // after "replaced".
        reconnect_at = now_ts();
        ASSERT_TRUE(poll_until([] { return eng_online() == 1 && std::string(st_name) == "online"; }))
            << online::log_text();
    }
    // Own messages M1..M5 and M7 in the chat, then one from the other side.
    void fill_store()
    {
        // The receipts in the table report on the user's own messages, so these carry dm_own; T1
        // below lacks it and is the one that "read on another device" names.
        for (const char* id : {"M1", "M2", "M3", "M4", "M5", "M7"}) {
            auto m = store_test::msg(id, 1'700'000'000, {{dm_own, "1"}, {dm_kind, "text"}, {dm_text, "hej"}});
            db_msg_put(chat, m.get());
        }
        auto last = store_test::msg("T1", 1'700'000'100, {{dm_kind, "text"}, {dm_text, "czesc"}});
        db_msg_put(chat, last.get());
        db_chat(chat, 1)->unread = 3;
        // M7 is the message that both "ack" rows answer, accepted with status 1 and refused with
        // -1, so it is entered as sent on top of being stored.
        db_sent("M7", chat);
        db_chat(group, 1)->is_group = 1;
        // The typing row's participant is 48700100200:4, with a device number. The name is stored
        // without one, so finding "Ola" shows that the device part was dropped.
        db_name_set("48700100200@s.whatsapp.net", "Ola", 1);
    }
};

// Runs the rows in order on one engine and one store, and some rows build on earlier ones. M1 goes
// to status 2, then 4, and the "read" that follows queues no line because 3 would be a step back,
// though it is still acknowledged. Moving or removing a row can therefore change what a later one
// has to expect.
TEST_F(Stanzas, EachStanzaGivesItsLinesAnswerAndState)
{
    const std::string from_srv = R"(["from","s.whatsapp.net"])";
    const std::string from_chat = std::string(R"(["from",")") + chat + "\"]";
    const std::string offer_attrs = std::string(R"(["call-id","C1"],["call-creator",")") + chat + "\"]";
    // Near misses stand beside the plain cases. Login times of 1599999999 and of the largest
    // 64-bit number give no TIME line, while the current time does. An offer rings if it is recent
    // and the mode is 2; one 61 s old or in mode 1 leaves just the message and the chat line, and
    // mode 0 leaves the acknowledgement without lines.
    const row rows[] = {
        {"ping", node("iq", R"(["id","p1"],["type","get"],)" + from_srv, node("ping", "")), {}, "iq",
         {{"type", "result"}, {"id", "p1"}}, "online", no_retry},
        {"login with an early clock", node("success", R"(["t","1599999999"])"), {"STATE\tonline"}, "presence",
         {{"type", "available"}}, "online", no_retry},
        {"login with a clock past any real one", node("success", R"(["t","9223372036854775807"])"),
         {"STATE\tonline"}, "presence", {{"type", "available"}}, "online", no_retry},
        {"login", node("success", R"(["t","NOW"])"), {"TIME\tNOW", "STATE\tonline"}, "iq", {{"xmlns", "encrypt"}},
         "online", no_retry},
        {"refused login, device ended", node("failure", R"(["reason","401"])"),
         {"ERR\tlogout\t<failure", "STATE\tloggedout"}, nullptr, {}, "loggedout", 3},
        {"refused login, old client", node("failure", R"(["reason","405"])"),
         {"ERR\tstate\tWersja klienta WhatsApp za stara - zaktualizuj Zeltrani"}, nullptr, {}, nullptr, 3},
        {"refused login, other", node("failure", R"(["reason","500"])"), {}, nullptr, {}, nullptr, 3},
        {"stream restart", node("stream:error", R"(["code","515"])"), {}, nullptr, {}, nullptr, 0},
        {"stream error 401", node("stream:error", R"(["code","401"])"),
         {"ERR\tlogout\tstream:error 401", "STATE\tloggedout"}, nullptr, {}, "loggedout", 2},
        {"device removed", node("stream:error", "", node("conflict", R"(["type","device_removed"])")),
         {"ERR\tlogout\tdevice_removed", "STATE\tloggedout"}, nullptr, {}, "loggedout", 2},
        {"replaced", node("stream:error", "", node("conflict", R"(["type","replaced"])")), {"STATE\toffline"},
         nullptr, {}, "offline", 60},
        {"other stream error", node("stream:error", R"(["code","503"])"), {}, nullptr, {}, nullptr, 3},
        {"end of stream", node("xmlstreamend", ""), {}, nullptr, {}, nullptr, 2},
        {"delivered", node("receipt", R"(["id","M1"],)" + from_chat), {std::string("ACK\t") + chat + "\tM1\t2"},
         "ack", {{"class", "receipt"}, {"id", "M1"}, {"to", chat}}, nullptr, no_retry},
        {"read with a list", node("receipt", R"(["id","M2"],["type","read"],)" + from_chat,
                                  node("list", "", node("item", R"(["id","M3"])") + "," +
                                                       node("item", R"(["id","M4"])") + "," +
                                                       node("item", R"(["id","M5"])"))),
         {std::string("ACK\t") + chat + "\tM2\t3", std::string("ACK\t") + chat + "\tM3\t3",
          std::string("ACK\t") + chat + "\tM4\t3", std::string("ACK\t") + chat + "\tM5\t3"},
         "ack", {{"class", "receipt"}, {"type", "read"}}, nullptr, no_retry},
        {"played", node("receipt", R"(["id","M1"],["type","played"],)" + from_chat),
         {std::string("ACK\t") + chat + "\tM1\t4"}, nullptr, {}, nullptr, no_retry},
        {"read after played", node("receipt", R"(["id","M1"],["type","read"],)" + from_chat), {}, "ack",
         {{"id", "M1"}}, nullptr, no_retry},
        {"unknown receipt", node("receipt", R"(["id","M2"],["type","server-error"],)" + from_chat), {}, "ack",
         {{"type", "server-error"}}, nullptr, no_retry},
        {"read on another device", node("receipt", R"(["id","T1"],["type","read-self"],)" + from_chat),
         {std::string("CHAT\t") + chat}, nullptr, {}, nullptr, no_retry},
        {"message accepted", node("ack", R"(["id","M7"],["class","message"],)" + from_chat),
         {std::string("ACK\t") + chat + "\tM7\t1"}, nullptr, {}, nullptr, no_retry},
        {"message refused", node("ack", R"(["id","M7"],["class","message"],["error","479"],)" + from_chat),
         {std::string("ACK\t") + chat + "\tM7\t-1"}, nullptr, {}, nullptr, no_retry},
        {"group subject", node("notification", std::string(R"(["id","n1"],["type","w:gp2"],["from",")") + group + "\"]",
                               node("subject", R"(["subject","Klub"])")),
         {std::string("CHAT\t") + group + "\tKlub\t1"}, "ack", {{"class", "notification"}, {"type", "w:gp2"}},
         nullptr, no_retry},
        {"few prekeys", node("notification", R"(["id","n2"],["type","encrypt"],)" + from_srv,
                             node("count", R"(["value","5"])")),
         {}, "iq", {{"xmlns", "encrypt"}, {"type", "set"}}, nullptr, no_retry},
        {"away", node("presence", R"(["type","unavailable"],["last","deny"],)" + from_chat),
         {std::string("PRES\t") + chat + "\t0\t0"}, nullptr, {}, nullptr, no_retry},
        {"present", node("presence", R"(["from","48600100200:2@s.whatsapp.net"],["last","1700000000"])"),
         {std::string("PRES\t") + chat + "\t1\t1700000000"}, nullptr, {}, nullptr, no_retry},
        {"typing in a group",
         node("chatstate", std::string(R"(["from",")") + group + R"("],["participant","48700100200:4@s.whatsapp.net"])",
              node("composing", "")),
         {std::string("TYPING\t") + group + "\tOla\t1\t0"}, nullptr, {}, nullptr, no_retry},
        {"recording", node("chatstate", from_chat, node("composing", R"(["media","audio"])")),
         {std::string("TYPING\t") + chat + "\t\t1\t1"}, nullptr, {}, nullptr, no_retry},
        {"call rings", node("call", R"(["id","c1"],["t","NOW"],)" + from_chat, node("offer", offer_attrs)),
         {std::string("MSG\t") + chat + "\tcall-C1\tNOW\t0\t\t\tsystem\t0\tPołączenie głosowe - odbierz na telefonie",
          std::string("CHAT\t") + chat, std::string("CALL\tring\t") + chat + "\tC1\t" + chat + "\t0"},
         "ack", {{"class", "call"}, {"id", "c1"}}, nullptr, no_retry},
        {"old video call", node("call", R"(["id","c2"],["t","OLD"],)" + from_chat,
                                node("offer", R"(["call-id","C2"])", node("video", ""))),
         {std::string("MSG\t") + chat + "\tcall-C2\tOLD\t0\t\t\tsystem\t0\tPołączenie wideo - odbierz na telefonie",
          std::string("CHAT\t") + chat},
         nullptr, {}, nullptr, no_retry},
        {"call without ringing", node("call", R"(["id","c3"],["t","NOW"],)" + from_chat, node("offer", R"(["call-id","C3"])")),
         {std::string("MSG\t") + chat + "\tcall-C3", std::string("CHAT\t") + chat}, nullptr, {}, nullptr, no_retry, 1},
        {"calls off", node("call", R"(["id","c4"],["t","NOW"],)" + from_chat, node("offer", R"(["call-id","C4"])")),
         {}, "ack", {{"class", "call"}, {"id", "c4"}}, nullptr, no_retry, 0},
        {"call ends", node("call", R"(["id","c5"],)" + from_chat, node("terminate", R"(["call-id","C1"])")),
         {"CALL\tend\tC1\tterminate"}, nullptr, {}, nullptr, no_retry},
        {"unknown stanza", node("whatever", from_chat), {}, nullptr, {}, "online", no_retry},
    };

    // The pairing has to be on disk before the engine starts, since the engine is to log in with
    // it.
    store_paired_device();
    ASSERT_TRUE(start("online"));
    fill_store();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ensure_online();
        // Without a connection the remaining rows would fail for a reason that has nothing to do
        // with them.
        if (HasFatalFailure())
            return;
        // Drops the lines of the login just made, such as its STATE line, which would upset the
        // count below.
        harness::clear();
        eng_call_mode = r.call_mode;
        // Taken once per row, so that the stanza and the expected lines carry the same digits even
        // if the second changes in between.
        std::string now = std::to_string(now_ts()), old = std::to_string(now_ts() - 61);
        std::string json = replaced(replaced(r.stanza, "NOW", now), "OLD", old);
        wn_arena a{};
        wn_node* st = peertest::node_from_json(&a, json);
        ASSERT_NE(st, nullptr) << json;
        // The buffer has exactly the computed size, and the next check holds the encoder to it, so
        // a wrong size shows up here and not as a puzzling dispatcher failure.
        std::vector<uint8_t> frame(size_t(wn_encoded_size(st)));
        ASSERT_EQ(wn_encode(st, frame.data(), long(frame.size())), long(frame.size()));
        // The frame goes straight to the dispatcher instead of coming from the peer. Answers still
        // leave over the live connection, which is why they are read from the peer further down.
        handle_frame(nullptr, frame.data(), long(frame.size()));
        if (r.state) {
            EXPECT_EQ(std::string(st_name), r.state);
        }
        if (r.retry == no_retry) {
            // Zero means that no reconnect is scheduled.
            EXPECT_EQ(reconnect_at, 0);
        } else {
            // For example, a refused login has retry 3 and must leave reconnect_at three seconds
            // from now; the stream restart has 0 and is due at once.
            EXPECT_EQ(reconnect_at, now_ts() + r.retry);
        }
        reconnect_at = 0;   // the next row reconnects when it needs to
        // Hands the queued lines over to the harness; before this they cannot be seen there.
        harness::poll();
        strings got;
        for (auto& l : harness::lines())
            if (l[0] != "BUSY")
                got.push_back(l.joined());
        // This has to be fatal, because the loop below uses the index of a received line to reach
        // into r.lines.
        ASSERT_EQ(got.size(), r.lines.size()) << ::testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); i++) {
            std::string want = replaced(replaced(r.lines[i], "NOW", now), "OLD", old);
            // Compares no more than the length of the expected text. "call without ringing", for
            // instance, stops after the message id and leaves the time and wording open.
            EXPECT_EQ(got[i].substr(0, want.size()), want);
        }
        if (r.answer) {
            std::vector<std::pair<const char*, const char*>> attrs = r.answer_attrs;
            wn_node* n = nullptr;
            // Stanzas of earlier rows and logins come first.
            for (int i = 0; i < 100 && !n; i++) {
                std::vector<uint8_t> plain;
                // The peer has no further frame, so n stays null and the check below reports the
                // missing answer.
                if (!peer->frame(&plain))
                    break;
                // Decoded into the row's arena, so n stays valid until ar_free.
                wn_node* got_node = wn_decode(&a, plain.data(), long(plain.size()));
                bool match = got_node && std::string(got_node->tag) == r.answer;
                // The tag alone would not do, since logins and other rows send "iq" and "ack"
                // stanzas too. The presence of an attribute is tested before its value is turned
                // into a string, which a null pointer would not allow.
                for (auto& [k, v] : attrs)
                    match = match && wn_attr(got_node, k) && std::string(wn_attr(got_node, k)) == v;
                if (match)
                    n = got_node;
            }
            EXPECT_NE(n, nullptr) << "no " << r.answer << " sent";
        }
        // The parsed stanza and the decoded answers live in this arena, so it is released after
        // the last look at n.
        ar_free(&a);
    }
    // The mode is a global, and the last rows may have left it at another value for the tests that
    // follow.
    eng_call_mode = 2;
}

// Sends one stanza with a credential in two places, as an attribute called auth and as the content
// of a node called auth, and then searches the log for either.
TEST_F(Stanzas, DiagnosticLogHidesCredentials)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    // The search for the credentials proves something only while stanzas are being logged, so this
    // is settled first.
    ASSERT_GT(diag_until, now_ts()) << "every stanza is logged for a while after login";
    // Set for this one stanza and removed right after it, because the environment is shared by the
    // whole test process.
    setenv("ZT_DEBUG", "1", 1);
    std::string json = node("iq", R"(["id","m1"],["type","result"],["from","s.whatsapp.net"])",
                            node("media_conn", R"(["auth","SeCrEtToKeN1"],["ttl","300"])",
                                 node("host", R"(["hostname","media.example"])")) +
                                "," + node("auth", "") );
    wn_arena a{};
    wn_node* st = peertest::node_from_json(&a, json);
    ASSERT_NE(st, nullptr);
    // The second child is the empty auth node from the JSON; its content is added here. This has
    // to come before the frame is sized and encoded.
    wn_text(&a, st->children[1], "SeCrEtToKeN2");
    std::vector<uint8_t> frame(size_t(wn_encoded_size(st)));
    ASSERT_EQ(wn_encode(st, frame.data(), long(frame.size())), long(frame.size()));
    handle_frame(nullptr, frame.data(), long(frame.size()));
    unsetenv("ZT_DEBUG");
    ar_free(&a);
    std::string log = online::log_text();
    // Shows that the stanza did reach the log. Without it, the next check would also pass on an
    // empty log.
    EXPECT_NE(log.find("media.example"), std::string::npos) << "the stanza was logged";
    // The common beginning of both values, so one search covers the attribute and the content.
    EXPECT_EQ(log.find("SeCrEtToKeN"), std::string::npos);
    EXPECT_NE(log.find("***"), std::string::npos);
}

} // namespace
