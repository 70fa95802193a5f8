// The engine going online against the stand-in of the service: connecting
// with a fresh or a paired identity, the state lines, reconnect delays, the
// pairing codes' renewal, keepalive, iq expiry, frames set aside during a
// waiting iq, prekey upload, a damaged device file and logging out.
#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/prekey_upload.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "online.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using online::wall;
using strings = std::vector<std::string>;

// Adds nothing to online::Engine; the name groups the tests, and GoogleTest builds and tears down
// a new fixture for each TEST_F.
class Connection : public online::Engine {};

TEST_F(Connection, FreshIdentityRegistersAndShowsTheFirstCode)
{
    ASSERT_TRUE(start("qr")) << online::log_text();
    EXPECT_EQ(await("hello"), "registration");
    EXPECT_EQ(states(), (strings{"loggedout", "qr"}));
    auto qr = harness::with_word("QR");
    ASSERT_EQ(qr.size(), 1u);
    int modules = std::stoi(qr[0][1]);
    // 21 modules a side is the smallest QR code. The picture is sent as rows of that many
    // characters with one separator between rows, so 21 would give 21 * 21 + 20 = 461 characters.
    EXPECT_GE(modules, 21);
    EXPECT_EQ(qr[0][2].size(), size_t(modules * modules + modules - 1));
    EXPECT_EQ(dev_file("device").size(), sizeof(dev_rec));
    EXPECT_TRUE(dev_file("device.bak").empty()) << "no backup before the device is paired";
    EXPECT_NE(online::log_text().find("nowe urzadzenie (brak kluczy)"), std::string::npos);
    EXPECT_EQ(pairing, 1);
    // Three references give three codes, which the rotation test below uses up as indexes 0, 1 and
    // 2.
    EXPECT_EQ(nrefs, 3);
}

TEST_F(Connection, PairedIdentityLogsInAndGoesOnline)
{
    store_paired_device();
    ASSERT_TRUE(peer->set("lid", "777000111:7@lid"));
    ASSERT_TRUE(peer->set("t", "1800003600"));
    ASSERT_TRUE(start("online")) << online::log_text();
    EXPECT_EQ(await("hello"), "login");
    EXPECT_EQ(states(), (strings{"connecting", "online"}));
    // The server's clock is an hour ahead: the offset is learnt and kept.
    EXPECT_EQ(srv_off, 3600);
    auto time = harness::with_word("TIME");
    // One TIME line goes out when the client authenticates, before the server's clock is known;
    // the second follows the login and carries the corrected time.
    ASSERT_EQ(time.size(), 2u);
    EXPECT_EQ(time[1][1], "1800003600");
    EXPECT_EQ(dev_file("srvoff").size(), 8u);
    // The account's own addresses drop the device number: dev.lid keeps "777000111:7@lid" while
    // own_lid is "777000111@lid".
    EXPECT_STREQ(own_pn, "48100200300@s.whatsapp.net");
    EXPECT_STREQ(own_lid, "777000111@lid");
    EXPECT_STREQ(dev.lid, "777000111:7@lid");
    EXPECT_EQ(dev_file("device.bak").size(), sizeof(dev_rec));
    EXPECT_EQ(await("answered"), "count");
    EXPECT_EQ(await("answered"), "passive");
    wn_arena a{};
    EXPECT_NE(sent(&a, "presence", {{"type", "available"}, {"name", "Ala"}}), nullptr);
    ar_free(&a);
    EXPECT_EQ(eng_online(), 1);
}

TEST_F(Connection, KeepaliveAfterTwentyFiveSecondsEvenWhenTheOffsetMoved)
{
    store_paired_device();
    // The server's clock is a day behind: timers stamped before the login
    // must not wait a day.
    ASSERT_TRUE(peer->set("t", "1799913600"));
    ASSERT_TRUE(start("online"));
    ASSERT_EQ(srv_off, -86400);
    // Waits until the exchanges that follow a login are over, so that the next answer await sees
    // can only belong to the keepalive.
    ASSERT_TRUE(answered("passive"));
    // The ping needs more than 25 seconds of silence: at 25 nothing is sent and the await runs
    // into its half-second limit, at 26 the ping goes out. The same steps again show that the
    // count restarts after a ping.
    tick(25);
    EXPECT_EQ(await("answered", 0.5), "timeout") << "no ping at 25 s";
    tick(1);
    EXPECT_EQ(await("answered"), "ping");
    tick(25);
    EXPECT_EQ(await("answered", 0.5), "timeout");
    tick(1);
    EXPECT_EQ(await("answered"), "ping");
}

TEST_F(Connection, ReconnectDelaysAfterRefusalsAndALostConnection)
{
    ASSERT_TRUE(peer->set("accept", "refuse"));
    harness::open_authenticated();
    EXPECT_EQ(std::string(st_name), "offline");
    EXPECT_NE(eng_err[0], 0);
    // The delays are measured from here: the first retry is due at t0 + 10, and when it fails the
    // next is due at t0 + 25.
    int64_t t0 = wall;
    EXPECT_EQ(reconnect_at, t0 + 10);
    tick(9);
    EXPECT_EQ(reconnect_at, t0 + 10) << "no attempt before 10 s";
    tick(1);
    EXPECT_EQ(reconnect_at, t0 + 10 + 15) << "a failed retry waits 15 s";
    EXPECT_EQ(std::string(st_name), "offline");
    // Set before the clock reaches t0 + 25, so that this attempt is the one that succeeds.
    ASSERT_TRUE(peer->set("accept", "normal"));
    tick(14);
    EXPECT_EQ(C.connected, 0u);
    tick(1);
    EXPECT_EQ(C.connected, 1u);
    ASSERT_TRUE(poll_until([] { return std::string(st_name) == "qr"; }));
    // Two failed attempts leave a single "offline" line: a state that has not changed is not
    // reported again.
    EXPECT_EQ(states(), (strings{"offline", "loggedout", "qr"}));

    // The stand-in drops the connection: the engine notices, reports an
    // unpaired device logged out, and tries again 3 seconds later.
    harness::clear();
    ASSERT_TRUE(peer->ok("drop"));
    ASSERT_TRUE(poll_until([] { return C.connected == 0; }));
    EXPECT_EQ(reconnect_at, wall + 3);
    EXPECT_EQ(pairing, 0);
    EXPECT_EQ(states(), (strings{"loggedout"}));
    EXPECT_NE(online::log_text().find("polaczenie zerwane"), std::string::npos);
    tick(2);
    EXPECT_EQ(C.connected, 0u);
    tick(1);
    EXPECT_EQ(C.connected, 1u);
}

TEST_F(Connection, LostConnectionOfAPairedDeviceIsOffline)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    harness::clear();
    ASSERT_TRUE(peer->ok("drop"));
    ASSERT_TRUE(poll_until([] { return C.connected == 0; }));
    // A paired device keeps its identity through a lost connection, so it reports offline where an
    // unpaired one reports loggedout.
    EXPECT_EQ(states(), (strings{"offline"}));
    EXPECT_EQ(logged_in, 0);
}

TEST_F(Connection, StreamErrorsFromTheServiceCloseAndPlanTheRetry)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    // Reading the first connection's number here makes the next await("connect") return that of
    // the restart.
    EXPECT_EQ(await("connect"), "1");
    harness::clear();
    // A stream restart connects again at once and logs in anew.
    ASSERT_TRUE(peer->ok("streamerror 515"));
    // The reconnect can follow so quickly that no poll sees the closed connection, so the state
    // "connecting" is accepted as well. Without this wait the next one could succeed at once on
    // the old session, which still counts as online.
    ASSERT_TRUE(poll_until([] { return C.connected == 0 || std::string(st_name) == "connecting"; }));
    ASSERT_TRUE(poll_until([] { return eng_online() == 1; }));
    EXPECT_EQ(await("connect"), "2");
    EXPECT_EQ(states(), (strings{"connecting", "online"}));
    // Another client took the session over: offline for a minute.
    harness::clear();
    ASSERT_TRUE(peer->ok("streamerror - replaced"));
    ASSERT_TRUE(poll_until([] { return C.connected == 0; }));
    EXPECT_EQ(states(), (strings{"offline"}));
    EXPECT_EQ(reconnect_at, now_ts() + 60);
    // 59 seconds bring no attempt; the sixtieth does.
    tick(59);
    EXPECT_EQ(C.connected, 0u);
    tick(1);
    EXPECT_EQ(C.connected, 1u);
}

TEST_F(Connection, PairingCodesRotateThenPairingEnds)
{
    ASSERT_TRUE(start("qr"));
    int64_t t0 = wall;
    // With t0 as zero, the first code is shown until 60, the second until 80 and the third until
    // 100, when pairing ends; the new connection follows at 101.
    EXPECT_EQ(qr_next, t0 + 60);
    auto codes = [] { return harness::with_word("QR").size(); };
    // Drops the first code's line, so codes() counts only those that come later.
    harness::clear();
    tick(59);
    EXPECT_EQ(codes(), 0u) << "the first code stays 60 s";
    tick(1);
    EXPECT_EQ(codes(), 1u);
    EXPECT_EQ(qr_idx, 1);
    tick(19);
    EXPECT_EQ(codes(), 1u) << "later codes stay 20 s";
    tick(1);
    EXPECT_EQ(codes(), 2u);
    EXPECT_EQ(qr_idx, 2);
    harness::clear();
    tick(20);
    // No code is left: pairing stops and a new connection follows a second
    // later, bringing new references.
    EXPECT_EQ(pairing, 0);
    EXPECT_EQ(C.connected, 0u);
    EXPECT_EQ(states(), (strings{"loggedout"}));
    EXPECT_EQ(reconnect_at, wall + 1);
    ASSERT_EQ(await("connect"), "1");
    tick(1);
    EXPECT_EQ(await("connect"), "2");
    ASSERT_TRUE(poll_until([] { return std::string(st_name) == "qr"; }));
    // The new connection starts again at the first of its own references.
    EXPECT_EQ(qr_idx, 0);
}

TEST_F(Connection, PairAskedAgainShowsTheCodeOrConnects)
{
    ASSERT_TRUE(start("qr"));
    harness::clear();
    // While a code is on display, PAIR sends the current one again and leaves the connection
    // alone.
    link_send("PAIR");
    harness::poll();
    EXPECT_EQ(harness::with_word("QR").size(), 1u);
    // A phone number with PAIR asks for pairing without a QR code, which is answered with an
    // error.
    link_send("PAIR", "+48 600 100 200");
    harness::poll();
    auto err = harness::with_word("ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].fields, (strings{"ERR", "pair", "W tej wersji parowanie tylko kodem QR"}));

    // Refusing connections keeps the engine from coming back while the test waits for the drop.
    ASSERT_TRUE(peer->set("accept", "refuse"));
    ASSERT_TRUE(peer->ok("drop"));
    ASSERT_TRUE(poll_until([] { return C.connected == 0; }));
    ASSERT_TRUE(peer->set("accept", "normal"));
    // Without a connection PAIR moves the retry to the present moment instead of leaving the usual
    // delay. The time is already changed when link_send returns; the attempt itself is made by the
    // poll.
    link_send("PAIR");
    EXPECT_EQ(reconnect_at, wall);
    harness::poll();
    EXPECT_EQ(C.connected, 1u);
}

// Completion callback for iq_async. A null answer means that the request expired. arg points to
// the test's string, which has to live until the callback has run.
void remember(void* arg, const wn_node* answer)
{
    *static_cast<std::string*>(arg) = answer ? "answer" : "none";
}

TEST_F(Connection, AsynchronousIqExpiresAfterTwentySeconds)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    std::string got;
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "stand-in:silent", "type", "get", "to", "@s.whatsapp.net");
    ASSERT_EQ(iq_async(&a, iq, remember, &got), 1);
    // The request's arena is released as soon as iq_async returns, so waiting for the answer must
    // not depend on the node.
    ar_free(&a);
    EXPECT_EQ(iq_pending_count(), 1);
    // Expiry needs more than 20 seconds: at 20 the request is still pending, at 21 the callback
    // gets a null answer and the entry is removed.
    tick(20);
    EXPECT_EQ(got, "") << "20 seconds is not yet too late";
    tick(1);
    EXPECT_EQ(got, "none");
    EXPECT_EQ(iq_pending_count(), 0);
}

TEST_F(Connection, StanzasDuringAWaitingIqAreHandledAtTheNextTick)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    ASSERT_TRUE(answered("passive"));
    harness::clear();
    // A presence is on its way when the iq is sent; the answer comes after.
    ASSERT_TRUE(peer->ok(R"(sendnode {"tag":"presence","attrs":[["from","48600100200@s.whatsapp.net"],["last","1700000000"]]})"));
    wn_arena reply{};
    ASSERT_TRUE(peer->rule("iq", {{"xmlns", "stand-in:echo"}},
                           wn(&reply, "iq", "id", "$id", "type", "result", "from", "s.whatsapp.net")));
    ar_free(&reply);
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "stand-in:echo", "type", "get", "to", "@s.whatsapp.net", "id", "my-id-1");
    wn_node* answer = iq_sync(&a, iq, 5);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(wn_attr(answer, "id"), "my-id-1") << "an id the node had is kept";
    EXPECT_EQ(iq_err(answer), nullptr);
    ar_free(&a);
    // iq_sync met the presence while looking for its answer and set it aside. It must not be
    // handled inside the wait, so no PRES line appears before the next poll.
    EXPECT_EQ(link_deferred(), 1);
    EXPECT_TRUE(harness::with_word("PRES").empty());
    harness::poll();
    EXPECT_EQ(link_deferred(), 0);
    auto pres = harness::with_word("PRES");
    ASSERT_EQ(pres.size(), 1u);
    EXPECT_EQ(pres[0].fields, (strings{"PRES", "48600100200@s.whatsapp.net", "1", "1700000000"}));
}

TEST_F(Connection, WaitingIqWithoutAnswerGivesUp)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    online::fast_ms = true;
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "stand-in:silent", "type", "get", "to", "@s.whatsapp.net");
    EXPECT_EQ(iq_sync(&a, iq, 15), nullptr);
    // iq_err returns null for a good answer and a text for a failure; a null answer counts as no
    // reply from the server.
    EXPECT_STREQ(iq_err(nullptr), "brak odpowiedzi serwera");
    ar_free(&a);
    EXPECT_NE(online::log_text().find("iq bez odpowiedzi (stand-in:silent, 15 s)"), std::string::npos);
}

// One outcome of an upload. Confirmed, the whole batch is counted and its record removed; refused,
// the count stays at 0 and the record stays for another try.
struct upload_case {
    const char* answer;        // the stand-in's answer to the upload
    uint32_t uploaded;         // the device's count afterwards
    bool pending;              // the batch is still remembered as unconfirmed
};

TEST_F(Connection, PrekeyUploadCountsOnlyAConfirmedUpload)
{
    // The refused case has to come last, because the steps after the loop go on with the batch it
    // leaves behind.
    for (const upload_case& c : {upload_case{"ok", 100, false}, upload_case{"error", 0, true}}) {
        SCOPED_TRACE(c.answer);
        // Gives each row a new engine within one test. The first TearDown ends what GoogleTest set
        // up, and GoogleTest's own TearDown ends the last SetUp.
        TearDown();
        SetUp();
        store_paired_device();
        ASSERT_TRUE(peer->set("prekeys", "9"));
        ASSERT_TRUE(peer->set("upload", c.answer));
        ASSERT_TRUE(start("online")) << online::log_text();
        EXPECT_EQ(await("upload", 10), "100");
        EXPECT_EQ(dev.prekeys_uploaded, c.uploaded);
        // The ids 1 to 100 are used up once the keys are made, whether or not the upload is
        // confirmed.
        EXPECT_EQ(dev.next_prekey_id, 101u);
        EXPECT_EQ(dev_file("pkpend").size(), c.pending ? 12u : 0u);
        dev_rec stored;
        // The stored record must agree with the one in memory, or a restart would bring back
        // another count.
        ASSERT_EQ(kv_get("dev", "device", &stored, sizeof stored), long(sizeof stored));
        EXPECT_EQ(stored.prekeys_uploaded, c.uploaded);
    }
    // The refused batch is offered again, not a new one.
    ASSERT_TRUE(peer->set("upload", "ok"));
    upload_prekeys(100);
    EXPECT_EQ(await("upload"), "100");
    EXPECT_EQ(dev.next_prekey_id, 101u);
    EXPECT_EQ(dev.prekeys_uploaded, 100u);
    EXPECT_TRUE(dev_file("pkpend").empty());
    EXPECT_NE(online::log_text().find("prekeys: ponownie wysylam 100 niewyslanych"), std::string::npos);
}

// The ids of the keys in an upload stanza.
std::vector<uint32_t> upload_ids(const wn_node* iq)
{
    std::vector<uint32_t> ids;
    wn_node* list = wn_child(iq, "list");
    // A stanza without a list gives an empty result.
    for (int i = 0; list && i < list->child_count; i++) {
        wn_node* id = wn_child(list->children[i], "id");
        // An id is three bytes, highest first: 00 00 64 is 100. An entry with an id of another
        // length is passed over.
        if (id && id->content_len == 3)
            ids.push_back(uint32_t(id->content[0]) << 16 | uint32_t(id->content[1]) << 8 | id->content[2]);
    }
    return ids;
}

TEST_F(Connection, UnconfirmedUploadIsOfferedAgainWithWrappedIds)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    ASSERT_TRUE(answered("passive"));
    // 16777215 is 0xFFFFFF, the largest id three bytes can hold. The next one wraps to 1 and not
    // to 0, so two keys get the ids 16777215 and 1 and the counter ends at 2.
    dev.next_prekey_id = 16777215;
    ASSERT_TRUE(peer->set("upload", "silent"));
    online::fast_ms = true;
    upload_prekeys(2);
    // The switch is on only around the upload that nobody answers; the next one gets its answer.
    online::fast_ms = false;
    wn_arena a{};
    wn_node* iq = sent(&a, "iq", {{"xmlns", "encrypt"}, {"type", "set"}});
    ASSERT_NE(iq, nullptr);
    EXPECT_EQ(upload_ids(iq), (std::vector<uint32_t>{16777215, 1}));
    EXPECT_EQ(dev.prekeys_uploaded, 0u);
    EXPECT_EQ(dev_file("pkpend").size(), 12u);

    ASSERT_TRUE(peer->set("upload", "ok"));
    upload_prekeys(2);
    iq = sent(&a, "iq", {{"xmlns", "encrypt"}, {"type", "set"}});
    ASSERT_NE(iq, nullptr);
    EXPECT_EQ(upload_ids(iq), (std::vector<uint32_t>{16777215, 1})) << "the same keys again";
    EXPECT_EQ(dev.next_prekey_id, 2u);
    EXPECT_EQ(dev.prekeys_uploaded, 2u);
    EXPECT_TRUE(dev_file("pkpend").empty());

    // A pending batch of another device is not this one's: new keys are made.
    uint8_t other[12] = {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0x3F, 0xFF};
    // The last four bytes are the registration id, highest byte first, here 0x3FFF. Should this
    // device have drawn that very number, 0x3FFE is used, since the batch has to belong to someone
    // else.
    if (dev.reg_id == 0x3FFF)
        other[11] = 0xFE;
    ASSERT_EQ(kv_put("dev", "pkpend", other, sizeof other), 1);
    upload_prekeys(1);
    iq = sent(&a, "iq", {{"xmlns", "encrypt"}, {"type", "set"}});
    ASSERT_NE(iq, nullptr);
    // The id 2 is the device's own next one, so nothing was taken from the foreign record.
    EXPECT_EQ(upload_ids(iq), (std::vector<uint32_t>{2}));
    ar_free(&a);
}

TEST_F(Connection, ShortDeviceFileIsReplacedByItsBackupAndSetAside)
{
    store_paired_device();
    std::string good = dev_file("device");
    ASSERT_EQ(kv_put("dev", "device.bak", good.data(), long(good.size())), 1);
    // One byte short of the record's size, so the length alone gives the damage away; the backup
    // written before is whole.
    ASSERT_EQ(kv_put("dev", "device", good.data(), long(good.size()) - 1), 1);
    ASSERT_TRUE(start("online"));
    EXPECT_EQ(dev_file("device"), dev_file("device.bak"));
    // The public identity key lies at offset 96 of the record. Had the engine made a new identity,
    // these 32 bytes would differ.
    EXPECT_EQ(std::memcmp(dev.ident_pub, good.data() + 96, 32), 0) << "no new keys";
    EXPECT_EQ(dev_file("device.damaged"), good.substr(0, good.size() - 1));
    EXPECT_TRUE(harness::with_word("ERR").empty());
    EXPECT_NE(online::log_text().find("klucze urzadzenia z kopii zapasowej"), std::string::npos);
}

TEST_F(Connection, DamagedDeviceFileIsSetAsideAndReportedAfterAuthentication)
{
    store_paired_device();
    std::string damaged = dev_file("device");
    std::memset(damaged.data() + 260, 0, 4);   // registration id 0
    ASSERT_EQ(kv_put("dev", "device", damaged.data(), long(damaged.size())), 1);
    // A session that belongs to the old keys; it has to go together with them.
    ASSERT_EQ(kv_put("sess", "48600100200.0", "state", 5), 1);
    ASSERT_TRUE(start("qr"));
    strings words;
    for (auto& l : harness::lines())
        words.push_back(l[0]);
    // Guards the range below, which takes the first four lines.
    ASSERT_GE(words.size(), 4u);
    // The ERR line is not among these four: the damage is reported only after the client has been
    // greeted, accepted and told the state.
    EXPECT_EQ(strings(words.begin(), words.begin() + 4), (strings{"HI", "OK", "TIME", "STATE"}));
    auto err = harness::with_word("ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].fields,
              (strings{"ERR", "logout", "uszkodzone klucze (device 1116 B, bak -1 B, oczekiwane 1116 B)"}));
    EXPECT_EQ(dev_file("device.damaged"), damaged);
    // 0 is the value that marked the record as damaged, so the new identity must have another.
    EXPECT_NE(dev.reg_id, 0u);
    EXPECT_EQ(kv_size("sess", "48600100200.0"), -1) << "the Signal state of the old keys is gone";
    EXPECT_EQ(await("hello"), "registration");
}

TEST_F(Connection, LogoutRemovesTheDeviceAndStartsPairingAgain)
{
    store_paired_device();
    ASSERT_TRUE(start("online"));
    harness::clear();
    link_send("LOGOUT");
    // The service is told of the logout, and answers, before the local results are checked.
    EXPECT_TRUE(answered("logout"));
    harness::poll();
    EXPECT_EQ(states(), (strings{"loggedout"}));
    auto err = harness::with_word("ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].fields, (strings{"ERR", "logout", "wylogowanie z menu"}));
    EXPECT_TRUE(dev_file("device").empty());
    EXPECT_TRUE(dev_file("device.bak").empty());
    // The record is kept whole under another name, while device and its backup are gone, so the
    // next start cannot take it for a paired identity.
    EXPECT_EQ(dev_file("device.removed").size(), sizeof(dev_rec));
    EXPECT_EQ(C.connected, 0u);
    EXPECT_EQ(logged_in, 0);
    EXPECT_EQ(reconnect_at, wall + 1);
    tick(1);
    EXPECT_EQ(await("hello"), "registration");
    // The log tells this start from a first one, whose line ends after "brak kluczy".
    EXPECT_NE(online::log_text().find("nowe urzadzenie (brak kluczy, bylo wylogowanie)"), std::string::npos);
}

} // namespace
