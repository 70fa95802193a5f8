// Outgoing messages end to end: the engine sends to contacts and groups
// through the stand-in of the service, whose simulated devices (python3-
// axolotl, an independent Signal library) decrypt every copy, strip the
// padding and report the plaintext; reactions, edits, deletions, forwards,
// retry receipts and refused group messages; and the small shared steps.
#include "engine/link.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/retries.h"
#include "engine/outgoing/sent_store.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/protobuf.h"
#include "node_json.h"
#include "online.h"
#include "pb_fields.h"
#include "store_fixture.h"
#include "testkit.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

using pbtest::bytes_of;
using pbtest::fields;

using peertest::hex;
using peertest::unhex;

constexpr char own_phone[] = "48100200300@s.whatsapp.net";
constexpr char contact[] = "48600100200@s.whatsapp.net";
constexpr char contact3[] = "48600100200:3@s.whatsapp.net";
constexpr char member[] = "48700100200@s.whatsapp.net";
constexpr char member2[] = "48700100200:2@s.whatsapp.net";
constexpr char stranger[] = "48900100200@s.whatsapp.net";
constexpr char group[] = "120363000000000002@g.us";

std::string text_proto(const std::string& text)
{
    pb_buf b{};
    pb_init(&b);
    pb_str(&b, 1, text.c_str());
    std::string s = bytes_of(b);
    pb_free(&b);
    return s;
}

bool is_msg_id(const std::string& id)
{
    return id.size() == 22 && id.rfind("3EB0", 0) == 0 &&
           std::all_of(id.begin() + 4, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

struct delivery {
    std::string type, plain, count;
};

class Outgoing : public online::Engine {
protected:
    void SetUp() override
    {
        online::Engine::SetUp();
        ws_reset();
        retries_reset();
    }
    void go_online(const char* lid = "")
    {
        ASSERT_TRUE(peer->set("lid", lid));
        ASSERT_TRUE(world("user " + std::string(own_phone) + " 0,7"));
        ASSERT_TRUE(world("user " + std::string(contact) + " 0,3"));
        ASSERT_TRUE(world("user " + std::string(member) + " 0,2"));
        ASSERT_TRUE(world("user " + std::string(stranger) + " 0"));
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
        pump();
        evs.clear();
        harness::clear();
        // A signed device identity, as pairing leaves it.
        dev.identity_len = 3;
        std::memcpy(dev.identity, "\x0a\x01x", 3);
    }
    bool world(const std::string& args) { return peer->ok("world " + args); }
    // Takes the stand-in's events until `done` holds, or without `done`
    // until nothing has happened for a third of a second.
    void pump(const std::function<bool()>& done = nullptr, double seconds = 5)
    {
        int quiet = 0;
        for (int i = 0; i < int(seconds * 20); i++) {
            harness::poll();
            std::string e = peer->event(0.05);
            if (e == "timeout" || e.empty()) {
                if ((done && done()) || (!done && ++quiet >= 7))
                    return;
                continue;
            }
            quiet = 0;
            evs.push_back(e);
            if (done && done())
                return;
        }
    }
    // What each device decrypted of the message, by device.
    std::map<std::string, delivery> got(const std::string& id, size_t devices)
    {
        auto collect = [&] {
            std::map<std::string, delivery> out;
            for (auto& e : evs) {
                // "got DEVICE ID TYPE PLAINHEX [count=N]"
                std::istringstream in(e);
                std::string word, device, mid, type, plain, count;
                in >> word >> device >> mid >> type >> plain >> count;
                if (word != "got" || mid != id)
                    continue;
                auto p = unhex(plain);
                delivery d{type, std::string(p.begin(), p.end()), count.rfind("count=", 0) == 0 ? count.substr(6) : ""};
                out[device + (type == "skmsg" ? "/sk" : "")] = d;
            }
            return out;
        };
        pump([&] { return collect().size() >= devices; });
        return collect();
    }
    int count_events(const std::string& prefix)
    {
        return int(std::count_if(evs.begin(), evs.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // The message stanzas the engine sent with this id, decoded.
    std::vector<wn_node*> stanzas(wn_arena* a, const std::string& id)
    {
        std::vector<wn_node*> out;
        for (auto& e : evs) {
            if (e.rfind("frame ", 0) != 0)
                continue;
            auto plain = unhex(e.substr(6, e.find(' ', 6) - 6));
            wn_node* n = wn_decode(a, plain.data(), long(plain.size()));
            if (n && std::string(n->tag) == "message" && wn_attr(n, "id") && id == wn_attr(n, "id"))
                out.push_back(n);
        }
        return out;
    }
    // The id of the newest own message in the chat (from its MSG line).
    std::string last_id(const char* chat)
    {
        std::string id;
        for (auto& l : harness::with_word("MSG"))
            if (l[1] == chat)
                id = l[2];
        return id;
    }
    std::string send_text(const char* chat, const std::string& text, const char* quoted = "")
    {
        link_send("SEND", chat, text.c_str(), quoted);
        harness::poll();
        return last_id(chat);
    }
    long status_of(const char* chat, const std::string& id)
    {
        dm_rec* m = db_msg_get(chat, id.c_str());
        long s = m ? dm_i(m, dm_status) : -99;
        dm_free(m);
        return s;
    }
    // Stores a message of someone else in the chat.
    void store_foreign(const char* chat, const char* id, const char* text, const char* from_device)
    {
        dm_rec* m = dm_new();
        dm_set(m, dm_id, id);
        dm_seti(m, dm_time, long(now_ts()));
        dm_set(m, dm_from, contact);
        dm_set(m, dm_name, "Ola");
        dm_set(m, dm_kind, "text");
        dm_set(m, dm_text, text);
        dm_set(m, dm_addr, from_device);
        db_msg_put(chat, m);
        dm_free(m);
    }
    std::vector<std::string> evs;
};

TEST_F(Outgoing, OneToOneReachesEveryDeviceAndTheOwnOthersGetTheWrapper)
{
    go_online();
    std::string id = send_text(contact, "Cześć :)");
    ASSERT_TRUE(is_msg_id(id)) << id;
    // The own copy was reported before the network work: MSG, then CHAT.
    auto lines = harness::lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], "MSG");
    EXPECT_EQ(lines[0][4], "1");
    EXPECT_EQ(lines[0][8], "0");
    EXPECT_EQ(lines[1][0], "CHAT");
    auto d = got(id, 3);
    ASSERT_EQ(d.size(), 3u) << online::log_text();
    std::string emoji_text = fields(d[contact].plain)[1];
    EXPECT_EQ(d[contact].type, "pkmsg");
    EXPECT_EQ(d[contact].plain, text_proto(emoji_text));
    EXPECT_EQ(d[contact3].plain, d[contact].plain);
    EXPECT_EQ(emoji_text.rfind("Cześć ", 0), 0u);
    // The own phone gets the device-sent wrapper {31: {1: to, 2: message}}.
    auto dsm = fields(fields(d[own_phone].plain)[31]);
    EXPECT_EQ(dsm[1], contact);
    EXPECT_EQ(dsm[2], d[contact].plain);
    wn_arena a{};
    auto st = stanzas(&a, id);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_STREQ(wn_attr(st[0], "type"), "text");
    EXPECT_STREQ(wn_attr(st[0], "to"), contact);
    EXPECT_NE(wn_child(st[0], "device-identity"), nullptr);
    ar_free(&a);
    // The server's ack marks it sent; the plaintext is kept for retries.
    pump([&] { return status_of(contact, id) == 1; });
    EXPECT_EQ(status_of(contact, id), 1);
    std::string chat, proto;
    ASSERT_TRUE(ws_read_sent(id.c_str(), &chat, &proto));
    EXPECT_EQ(chat, contact);
    EXPECT_EQ(proto, d[contact].plain);

    // A second message within 600 seconds asks for no device list and
    // continues the sessions.
    int usyncs = count_events("usync devices");
    EXPECT_EQ(usyncs, 2);
    std::string id2 = send_text(contact, "drugi");
    auto d2 = got(id2, 3);
    ASSERT_EQ(d2.size(), 3u);
    EXPECT_EQ(count_events("usync devices"), usyncs);
    EXPECT_EQ(count_events("keys"), 1);
    // After 600 seconds the lists are asked for again.
    online::wall += 601;
    std::string id3 = send_text(contact, "trzeci");
    EXPECT_EQ(got(id3, 3).size(), 3u);
    EXPECT_EQ(count_events("usync devices"), usyncs + 2);
}

TEST_F(Outgoing, QuotesAndDisappearingTimerGoIntoTheContext)
{
    go_online();
    store_foreign(contact, "Q1", "pytanie", "48600100200:3@s.whatsapp.net");
    db_chat(contact, 1)->timer = 604800;
    std::string id = send_text(contact, "odpowiedź", "Q1");
    auto d = got(id, 1);
    auto ext = fields(fields(d[contact].plain)[6]);
    EXPECT_EQ(ext[1], "odpowiedź");
    auto ctx = fields(ext[17]);
    EXPECT_EQ(ctx[1], "Q1");
    EXPECT_EQ(ctx[2], contact);
    EXPECT_EQ(fields(ctx[3])[1], "pytanie");
    EXPECT_EQ(ctx[25], "604800");
    dm_rec* m = db_msg_get(contact, id.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(dm(m, dm_qid), "Q1");
    EXPECT_STREQ(dm(m, dm_qfrom), "Ola");
    EXPECT_STREQ(dm(m, dm_qtext), "pytanie");
    dm_free(m);
    // Without a quote the timer alone makes an extended text.
    std::string id2 = send_text(contact, "bez cytatu");
    auto e = fields(fields(got(id2, 1)[contact].plain)[6]);
    EXPECT_EQ(fields(e[17])[25], "604800");
}

TEST_F(Outgoing, GroupSendHandsOutTheSenderKeyOnceAndEveryMemberReadsIt)
{
    go_online();
    ASSERT_TRUE(world("group " + std::string(group) + " " + contact + "," + member + "," + own_phone));
    std::string id = send_text(group, "do grupy");
    // Five other devices get the sender key; all of them read the message.
    auto d = got(id, 10);
    ASSERT_EQ(d.size(), 10u) << online::log_text();
    std::string proto = text_proto(fields(d[contact + std::string("/sk")].plain)[1]);
    for (const char* dv : {contact, contact3, member, member2, own_phone}) {
        EXPECT_EQ(d[dv + std::string("/sk")].plain, proto) << dv;
        auto skdm = fields(fields(d[dv].plain)[2]);
        EXPECT_EQ(skdm[1], group) << dv;
        EXPECT_FALSE(skdm[2].empty());
    }
    wn_arena a{};
    auto st = stanzas(&a, id);
    ASSERT_EQ(st.size(), 1u);
    // The participant hash over the sorted device list, computed by Python.
    std::string devices = std::string(contact) + "\n" + contact3 + "\n" + member + "\n" + member2 + "\n" + own_phone +
                          "\n48100200300:7@s.whatsapp.net\n";
    std::string expected = testkit::python(R"(
import sys, hashlib, base64, re
out = ""
for d in sorted(sys.stdin.read().split()):
    user, server = d.split("@")
    u, _, dev = user.partition(":")
    out += "%s.0:%s@%s" % (u, dev or "0", server)
print("2:" + base64.b64encode(hashlib.sha256(out.encode()).digest()[:6]).decode().split("=")[0], end="")
)", devices);
    EXPECT_EQ(wn_attr(st[0], "phash"), expected);
    ar_free(&a);
    EXPECT_EQ(count_events("groupquery"), 1);

    // The next message needs no sender-key copies and no group query.
    evs.clear();
    std::string id2 = send_text(group, "jeszcze raz");
    auto d2 = got(id2, 5);
    EXPECT_EQ(d2.size(), 5u);
    EXPECT_EQ(count_events("message " + id2 + " " + group + " 0"), 1);
    EXPECT_EQ(count_events("groupquery"), 0);
}

TEST_F(Outgoing, LidFirstThenThePhoneNumber)
{
    go_online("99000100200@lid");
    // The contact's LID is known and has devices: the message goes there.
    constexpr char lid[] = "77000100200@lid";
    ASSERT_TRUE(world(std::string("user ") + lid + " 0"));
    ASSERT_TRUE(world("user 99000100200@lid 0,7"));
    ASSERT_TRUE(world(std::string("lid ") + contact + " " + lid));
    db_lid_set(lid, contact);
    std::string id = send_text(contact, "przez LID");
    auto d = got(id, 2);
    EXPECT_EQ(d[lid].plain, text_proto("przez LID")) << online::log_text();
    wn_arena a{};
    auto st = stanzas(&a, id);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_STREQ(wn_attr(st[0], "to"), lid);
    EXPECT_STREQ(wn_attr(st[0], "peer_recipient_pn"), contact);
    EXPECT_EQ(count_events("usync lid"), 1);

    // Another contact whose LID has nothing to encrypt for: the second
    // attempt addresses the phone number.
    constexpr char lid2[] = "78000100200@lid";
    db_lid_set(lid2, member);
    std::string id2 = send_text(member, "po numerze");
    auto d2 = got(id2, 2);
    EXPECT_EQ(d2[member].plain, text_proto("po numerze")) << online::log_text();
    auto st2 = stanzas(&a, id2);
    ASSERT_FALSE(st2.empty());
    EXPECT_STREQ(wn_attr(st2.back(), "to"), member);
    EXPECT_EQ(wn_attr(st2.back(), "peer_recipient_pn"), nullptr);
    EXPECT_NE(online::log_text().find("probuje po numerze"), std::string::npos);
    ar_free(&a);
}

TEST_F(Outgoing, ReactionsEditsDeletionsAndForwards)
{
    go_online();
    std::string id = send_text(contact, "oryginał");
    got(id, 3);
    // A reaction carries the message's key, the emoji and the time.
    link_send("REACT", contact, id.c_str(), "pray");
    std::string rid;
    auto find_new = [&](const std::string& known) {
        std::string out;
        for (auto& e : evs)
            if (e.rfind("message ", 0) == 0) {
                std::string mid = e.substr(8, e.find(' ', 8) - 8);
                if (mid != known)
                    out = mid;
            }
        return out;
    };
    pump([&] { return !(rid = find_new(id)).empty() && got(rid, 1).size() >= 1; });
    auto react = fields(fields(got(rid, 1)[contact].plain)[46]);
    auto key = fields(react[1]);
    EXPECT_EQ(key[1], contact);
    EXPECT_EQ(key[2], "1");
    EXPECT_EQ(key[3], id);
    EXPECT_EQ(react[2], "\xF0\x9F\x99\x8F");
    EXPECT_EQ(react[4], std::to_string(now_ts() * 1000));
    dm_rec* m = db_msg_get(contact, id.c_str());
    EXPECT_NE(std::string(dm(m, dm_react)).find("\xF0\x9F\x99\x8F"), std::string::npos);
    dm_free(m);

    // An edit of the own message.
    evs.clear();
    link_send("EDIT", contact, id.c_str(), "poprawiony");
    std::string eid;
    pump([&] { return !(eid = find_new(id)).empty() && !got(eid, 1).empty(); });
    auto pm = fields(fields(fields(fields(got(eid, 1)[contact].plain)[58])[1])[12]);
    EXPECT_EQ(fields(pm[1])[3], id);
    EXPECT_EQ(pm[2], "14");
    EXPECT_EQ(fields(pm[14])[1], "poprawiony");
    m = db_msg_get(contact, id.c_str());
    EXPECT_STREQ(dm(m, dm_text), "poprawiony");
    EXPECT_STREQ(dm(m, dm_edited), "1");
    dm_free(m);

    // Someone else's message is neither edited nor revoked for everybody:
    // it is only hidden here.
    store_foreign(contact, "F1", "cudza", contact3);
    evs.clear();
    link_send("EDIT", contact, "F1", "zmieniona");
    link_send("DEL", contact, "F1", "all");
    pump();
    EXPECT_EQ(count_events("message "), 0);
    m = db_msg_get(contact, "F1");
    EXPECT_STREQ(dm(m, dm_text), "cudza");
    EXPECT_STREQ(dm(m, dm_kind), "hidden");
    dm_free(m);
    auto del = harness::with_word("DELMSG");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0][2], "F1");

    // Deleting the own message for everybody revokes it.
    link_send("DEL", contact, id.c_str(), "all");
    std::string did;
    pump([&] { return !(did = find_new(id)).empty() && !got(did, 1).empty(); });
    auto revoke = fields(fields(got(did, 1)[contact].plain)[12]);
    EXPECT_EQ(fields(revoke[1])[3], id);
    EXPECT_EQ(revoke[2], "0");
    m = db_msg_get(contact, id.c_str());
    EXPECT_STREQ(dm(m, dm_kind), "deleted");
    dm_free(m);

    // A text forwarded to another chat carries the forwarding context.
    store_foreign(contact, "F2", "do przekazania", contact3);
    evs.clear();
    link_send("FWD", contact, "F2", stranger);
    harness::poll();
    std::string fid = last_id(stranger);
    auto fw = fields(fields(got(fid, 1)[stranger].plain)[6]);
    EXPECT_EQ(fw[1], "do przekazania");
    EXPECT_EQ(fields(fw[17])[21], "1");
    EXPECT_EQ(fields(fw[17])[22], "1");
    pump([&] { return !harness::with_word("INFO").empty(); });
    EXPECT_EQ(harness::with_word("INFO").back()[2], "Przekazano");
}

TEST_F(Outgoing, ForwardedPictureKeepsItsMediaAndTakesANewContext)
{
    go_online();
    store_foreign(contact, "P1", "", contact3);
    dm_rec* m = db_msg_get(contact, "P1");
    dm_set(m, dm_kind, "image");
    db_msg_put(contact, m);
    dm_free(m);
    pb_buf img{}, old_ctx{};
    pb_init(&img);
    pb_init(&old_ctx);
    pb_str(&img, 1, "https://media.example/x");
    pb_str(&img, 2, "image/jpeg");
    pb_varint(&old_ctx, 21, 7);
    pb_msg(&img, 17, &old_ctx);
    pb_str(&img, 11, "/v/t62/x");
    std::string rec = std::string(1, '\x03') + bytes_of(img);
    ASSERT_EQ(kv_put("media", (std::string(contact) + "_P1").c_str(), rec.data(), long(rec.size())), 1);
    ASSERT_EQ(kv_put("thumb", (std::string(contact) + "_P1").c_str(), "JPEG", 4), 1);
    link_send("FWD", contact, "P1", stranger);
    harness::poll();
    std::string fid = last_id(stranger);
    auto d = got(fid, 1);
    auto pic = fields(fields(d[stranger].plain)[3]);
    EXPECT_EQ(pic[1], "https://media.example/x");
    EXPECT_EQ(pic[11], "/v/t62/x");
    EXPECT_EQ(fields(pic[17])[21], "1");
    EXPECT_EQ(fields(pic[17])[22], "1");
    wn_arena a{};
    auto st = stanzas(&a, fid);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_STREQ(wn_attr(st[0], "type"), "media");
    wn_node* enc = wn_child(wn_child(wn_child(st[0], "participants"), "to"), "enc");
    EXPECT_STREQ(wn_attr(enc, "mediatype"), "image");
    ar_free(&a);
    char thumb[8] = {};
    EXPECT_EQ(kv_get("thumb", (std::string(stranger) + "_" + fid).c_str(), thumb, sizeof thumb), 4);
    pb_free(&img);
    pb_free(&old_ctx);
}

TEST_F(Outgoing, RefusedCommands)
{
    go_online();
    store_foreign(contact, "S1", "", contact3);
    struct {
        std::vector<const char*> cmd;
        const char* text;
    } cases[] = {
        {{"SEND", "status@broadcast", "hej", ""}, "To są statusy znajomych - tu nie można pisać (odpowiedz w czacie z tą osobą)"},
        {{"FWD", "status@broadcast", "X", contact}, "To są statusy znajomych - tu nie można pisać (odpowiedz w czacie z tą osobą)"},
        {{"REACT", "status@broadcast", "X", "like"}, "To są statusy znajomych - tu nie można pisać (odpowiedz w czacie z tą osobą)"},
        {{"FWD", contact, "NOPE", stranger}, "Nie mogę przekazać tej wiadomości"},
        {{"FWD", contact, "S1", "x@broadcast"}, "Nie mogę przekazać tej wiadomości"},
        {{"FWD", contact, "S1", stranger}, "Tej wiadomości nie da się przekazać"},
    };
    for (auto& c : cases) {
        harness::clear();
        link_sendv({c.cmd[0], c.cmd[1], c.cmd[2], c.cmd[3]}, nullptr, 0);
        harness::poll();
        auto err = harness::with_word("ERR");
        ASSERT_EQ(err.size(), 1u) << c.cmd[0];
        EXPECT_EQ(err[0][2], c.text);
    }
    pump();
    EXPECT_EQ(count_events("message "), 0);
}

TEST_F(Outgoing, RetriesAreAnsweredForTheRightDevicesAndBounded)
{
    go_online();
    std::string id = send_text(contact, "ponów");
    got(id, 3);
    evs.clear();
    // A counted retry of the contact's device is answered over a new session.
    ASSERT_TRUE(peer->ok("retry " + std::string(contact3) + " - " + id + " 4 -"));
    auto d = got(id, 1);
    ASSERT_EQ(d.count(contact3), 1u) << online::log_text();
    EXPECT_EQ(d[contact3].type, "pkmsg");
    EXPECT_EQ(d[contact3].count, "4");
    EXPECT_EQ(d[contact3].plain, text_proto("ponów"));
    wn_arena a{};
    auto st = stanzas(&a, id);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_STREQ(wn_attr(st[0], "device_fanout"), "false");
    EXPECT_EQ(count_events("keys " + std::string(contact3)), 1);
    // Count 5 is only logged; a device of another account is refused.
    evs.clear();
    ASSERT_TRUE(peer->ok("retry " + std::string(contact3) + " - " + id + " 5 -"));
    ASSERT_TRUE(peer->ok("retry " + std::string(member2) + " - " + id + " 1 -"));
    ASSERT_TRUE(peer->ok("retry " + std::string(contact3) + " - NOT-SENT 1 -"));
    pump();
    EXPECT_EQ(count_events("message "), 0);
    EXPECT_NE(online::log_text().find("retry " + id + ": za duzo prob"), std::string::npos);
    EXPECT_NE(online::log_text().find("nie wiem czyje urzadzenie"), std::string::npos);

    // Receipts without a count are bounded too: the contact's main device
    // is answered four times, and from its own keys without a key request.
    evs.clear();
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(peer->ok("retry " + std::string(contact) + " - " + id + " - keys"));
    pump();
    EXPECT_EQ(count_events("message " + id), retry_answers_max);
    EXPECT_EQ(count_events("got " + std::string(contact) + " " + id), retry_answers_max);
    EXPECT_EQ(count_events("keys"), 0);

    // The own phone gets the device-sent wrapper.
    evs.clear();
    ASSERT_TRUE(peer->ok("retry " + std::string(own_phone) + " - " + id + " 1 -"));
    auto own = got(id, 1);
    EXPECT_EQ(fields(fields(own[own_phone].plain)[31])[1], contact);
    ar_free(&a);
}

TEST_F(Outgoing, GroupRetriesOnlyForMembersAndBoundedResends)
{
    go_online();
    ASSERT_TRUE(world("group " + std::string(group) + " " + contact + "," + own_phone));
    std::string id = send_text(group, "w grupie");
    got(id, 6);
    evs.clear();
    // A member's device gets the message with the sender key; a stranger's
    // device gets nothing.
    ASSERT_TRUE(peer->ok("retry " + std::string(group) + " " + contact3 + " " + id + " 1 -"));
    ASSERT_TRUE(peer->ok("retry " + std::string(group) + " " + stranger + " " + id + " 1 -"));
    auto d = got(id, 1);
    pump();
    ASSERT_EQ(d.count(contact3), 1u) << online::log_text();
    auto f = fields(d[contact3].plain);
    EXPECT_EQ(f[1], "w grupie");
    EXPECT_EQ(fields(f[2])[1], group);
    EXPECT_EQ(count_events("message " + id), 1);

    // The server refuses a group message three times: it is sent again
    // under the same id, a bounded number of times.
    evs.clear();
    ASSERT_TRUE(world("refuse 3"));
    std::string id2 = send_text(group, "odrzucona");
    pump([&] { return count_events("message " + id2) >= 2; });
    pump();
    EXPECT_EQ(count_events("message " + id2), 2) << online::log_text();
    EXPECT_EQ(count_events("groupquery"), 1);
    // The resend handed the sender key out again (the deliveries were
    // forgotten) and every device read the message.
    EXPECT_EQ(count_events("got " + std::string(contact3) + " " + id2 + " skmsg"), 2);
    ASSERT_TRUE(world("refuse 0"));
}

TEST_F(Outgoing, MessageThatMissesADeviceShowsTheFailure)
{
    go_online();
    ASSERT_TRUE(world("drop " + std::string(contact3)));
    std::string id = send_text(contact, "częściowo");
    auto d = got(id, 2);
    EXPECT_EQ(d.count(contact), 1u);
    EXPECT_EQ(d.count(contact3), 0u);
    pump([&] { return !harness::with_word("ACK").empty(); });
    pump();
    EXPECT_EQ(status_of(contact, id), -1);
    // The keys of the missing device were asked for twice.
    EXPECT_EQ(count_events("keys " + std::string(contact3)), 1);
    EXPECT_NE(online::log_text().find("nie dotarlo do urzadzen: " + std::string(contact3)), std::string::npos);
}

TEST_F(Outgoing, SendingOfflineStoresTheCopyAsFailed)
{
    store_paired_device();
    ASSERT_TRUE(peer->set("accept", "refuse"));
    harness::open_authenticated();
    ASSERT_FALSE(C.connected);
    link_send("SEND", contact, "nikt nie słucha", "");
    harness::poll();
    std::string id = last_id(contact);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(status_of(contact, id), -1);
}

} // namespace

// The shared steps, without a connection.
class SentStore : public store_test::Store {};

TEST_F(SentStore, IdsKeysRecordsLinesAndOwnJids)
{
    std::snprintf(own_pn, sizeof own_pn, "%s", own_phone);
    std::snprintf(own_lid, sizeof own_lid, "%s", "99000100200@lid");
    char a[msg_id_size], b[msg_id_size];
    gen_msg_id(a);
    gen_msg_id(b);
    EXPECT_TRUE(is_msg_id(a)) << a;
    EXPECT_STRNE(a, b);

    // A chat JID of 80 bytes or more is not kept; 79 is.
    std::string long_jid(76, '1');
    ws_store_sent("L1", (long_jid + "@g.us").c_str(), "\x0a\x01x", 3);
    ws_store_sent("L2", (long_jid.substr(0, 74) + "@g.us").c_str(), "\x0a\x01x", 3);
    std::string chat, proto;
    EXPECT_FALSE(ws_read_sent("L1", &chat, &proto));
    ASSERT_TRUE(ws_read_sent("L2", &chat, &proto));
    EXPECT_EQ(chat.size(), 79u);
    EXPECT_EQ(proto, "\x0a\x01x");
    // Malformed records are ignored.
    for (std::string bad : {std::string("\x05"), std::string("\x03" "abc"), std::string("\x50") + std::string(90, 'a')}) {
        kv_put("sent", "B", bad.data(), long(bad.size()));
        EXPECT_FALSE(ws_read_sent("B", &chat, &proto));
    }

    char t1[] = "a\n\nb", t2[] = "a\nb";
    char* out[4];
    ASSERT_EQ(split_lines(t1, out, 4), 2);
    EXPECT_STREQ(out[1], "b");
    ASSERT_EQ(split_lines(t2, out, 1), 1);
    EXPECT_STREQ(out[0], "a");

    EXPECT_EQ(is_me("48100200300:3@s.whatsapp.net"), 1);
    EXPECT_EQ(is_me("99000100200:2@lid"), 1);
    db_lid_set("55000100200@lid", own_phone);
    EXPECT_EQ(is_me("55000100200:4@lid"), 1);
    EXPECT_EQ(is_me(contact), 0);

    // The key of a group message from someone else names the participant
    // without its device.
    dm_rec* m = dm_new();
    dm_set(m, dm_id, "K1");
    dm_set(m, dm_addr, member2);
    pb_buf k{};
    pb_init(&k);
    msg_key(&k, group, m);
    auto f = fields(bytes_of(k));
    EXPECT_EQ(f[4], member);
    EXPECT_EQ(f[2], "0");
    pb_free(&k);
    pb_init(&k);
    msg_key(&k, contact, m);
    EXPECT_EQ(fields(bytes_of(k)).count(4), 0u);
    pb_free(&k);
    dm_free(m);
}

TEST(FanOut, PaddingAndTheParticipantHashOfOneDevice)
{
    for (int i = 0; i < 64; i++) {
        std::string p = pad("abc", 3);
        int n = uint8_t(p.back());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 15);
        ASSERT_EQ(p.size(), 3u + size_t(n));
        EXPECT_EQ(p.substr(3), std::string(size_t(n), char(n)));
    }
    std::string expected = testkit::python(R"(
import hashlib, base64
d = hashlib.sha256(b"48123.0:5@s.whatsapp.net").digest()[:6]
print("2:" + base64.b64encode(d).decode(), end=""))");
    EXPECT_EQ(participant_hash({"48123:5@s.whatsapp.net"}), expected);
}
