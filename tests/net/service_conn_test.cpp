// The service connection against the local stand-in of the service
// (tests/peers/service_peer.py), whose TLS, Noise responder, certificate
// chain and frame sealing are python3-cryptography's and python3-xeddsa's.

#include "net/service_conn.h"

#include "crypto/x25519.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "peer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "service_stand_in.h"
#include "wire/codec.h"
#include "wire/stanza_send.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using peertest::hex;

// The i / 253 term moves the pattern by one every 253 bytes, so it does not simply repeat every
// 256 and a block put back at the wrong place shows up. With seed 1, bytes 0 and 1 are 7 and 38.
// Tests that compare several frames use different seeds to tell them apart.
bytes pattern_bytes(size_t n, unsigned seed)
{
    bytes out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = uint8_t((i * 31 + seed * 7 + i / 253) & 0xFF);
    return out;
}

// A fake clock that runs fast once the connection reaches the stage given:
// every reading is `step` seconds after the one before.
int64_t fast_base = 0;
int64_t fast_step = 0;
// While this is null, fast_stage does nothing and the real clock stays in force.
const char* fast_from = nullptr;
// Adds before it returns, so with a step of 2 the first reading is 1'800'000'002 and no two
// readings are equal.
int64_t fast_now() { return fast_base += fast_step; }
// Works as the connection's stage callback and compares the whole text. Once switched, the clock
// stays fast through the later stages, until clock_set_now(nullptr).
void fast_stage(const char* text)
{
    if (fast_from && std::strcmp(text, fast_from) == 0) {
        fast_base = 1'800'000'000;
        clock_set_now(fast_now);
    }
}

// A log line that is `before`, a number above 0, then `after`.
bool logged_with_seconds(const std::string& log, const std::string& before, const std::string& after)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(before);
        if (at == std::string::npos)
            continue;
        size_t digits = at + before.size(), end = digits;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            end++;
        // The rest of the line must equal `after` exactly, so asking for " s" does not accept a
        // line that goes on with a remark. Zero seconds or no digits at all count as no match, and
        // the search goes on with the next line.
        if (end > digits && std::stol(line.substr(digits, end - digits)) > 0 && line.substr(end) == after)
            return true;
    }
    return false;
}

// What collect gathers and how it should react. The test owns it and passes its address to
// ztc_poll as the user data.
struct received {
    std::vector<bytes> frames;
    ztc_conn* close_after = nullptr;   // the handler closes this connection
    ztc_conn* reply_on = nullptr;      // the handler answers every frame here
};

// The frame handler of these tests. It copies the bytes, so they can be compared after the poll,
// then replies, and closes last because a reply needs the connection still open.
void collect(void* ud, const uint8_t* plain, long length)
{
    auto* r = static_cast<received*>(ud);
    r->frames.emplace_back(plain, plain + length);
    if (r->reply_on) {
        wn_arena a{};
        // The reply carries the number of frames so far: the first frame is answered with n="1".
        wn_node* n = wn(&a, "ack", "n", std::to_string(r->frames.size()).c_str());
        ztc_send(r->reply_on, n);
        ar_free(&a);
    }
    if (r->close_after)
        ztc_close(r->close_after);
}

class ServiceConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init_tls();
        dir_create("T:data");
        kv_setdir("T:data");
        // A server key remembered by an earlier test would let the connection skip the certificate
        // chain, so every test starts without one.
        kv_del("dev", "noisesrv");
        const std::string& certs = nettest::cert_dir();
        peer = std::make_unique<peertest::service_stand_in>(certs + "/good.pem", certs + "/good.key");
        ASSERT_TRUE(peer->started()) << "the stand-in did not start";
        peer->serve();
        login = {};
        for (int i = 0; i < 32; i++)
            login.noise_priv[i] = uint8_t(i * 5 + 1);
        c25519_clamp(login.noise_priv);
        x25519_base(login.noise_pub, login.noise_priv);
        const char payload[] = "login payload bytes";
        std::memcpy(login.payload, payload, sizeof payload - 1);
        // The terminating zero is left out, which makes the payload 19 bytes long.
        login.payload_len = sizeof payload - 1;
    }

    void TearDown() override
    {
        // Runs also when the test has closed the connection itself or never opened it, so
        // ztc_close has to accept a connection that is already closed.
        ztc_close(&conn);
        clock_set_now(nullptr);
        zt_stage_fn = nullptr;
        fast_from = nullptr;
        svc_cert_pub_set(nullptr);
    }

    int connect(std::string* error = nullptr)
    {
        // The marker shows whether ztc_connect wrote a text at all.
        char text[200] = "untouched";
        int r = ztc_connect(&conn, &login, text, sizeof text);
        if (error)
            *error = text;
        return r;
    }

    // Connects and takes the stand-in's events up to the finished handshake.
    void connect_ok()
    {
        // A failed ASSERT returns from this helper only, and the calling test carries on after it.
        std::string error;
        ASSERT_EQ(connect(&error), 1) << error;
        ASSERT_NE(peer->next("login"), "timeout");
    }

    // Polls until `count` frames arrived, the connection ended or about two
    // seconds passed. The last result of ztc_poll.
    int poll_for(size_t count, received* r)
    {
        int result = 1;
        // 40 rounds of at most 50 ms make the two seconds. One poll may deliver several frames, so
        // r can end up with more than `count`. If it already holds enough, nothing is polled and
        // the result is 1.
        for (int i = 0; i < 40 && r->frames.size() < count; i++) {
            // A handler may have closed the connection, which leaves tls null.
            if (conn.tls)
                tls_wait(conn.tls, 0, 50);
            result = ztc_poll(&conn, collect, r);
            if (!result)
                break;
        }
        return result;
    }

    std::unique_ptr<peertest::service_stand_in> peer;
    // All zeros is the unconnected state; ztc_connect starts from it.
    ztc_conn conn{};
    ztc_login login{};
};

TEST_F(ServiceConn, HandshakeThenStanzasBothWays)
{
    std::string error;
    ASSERT_EQ(connect(&error), 1) << error;
    EXPECT_EQ(conn.connected, 1u);

    EXPECT_EQ(peer->event(), "connect 1");
    std::string request = peer->next("request");
    size_t key_at = request.find("Sec-WebSocket-Key: ");
    ASSERT_NE(key_at, std::string::npos) << request;
    // The name, colon and space take 19 characters. The key is 16 bytes in base64: 22 characters
    // and then "==", which the next two checks confirm.
    std::string key = request.substr(key_at + 19, 24);
    EXPECT_EQ(key.substr(22), "==");
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 22u) << key;
    // The key differs between connections, so the one just cut out is put into the expected text.
    // Everything else, the order of the headers included, must match exactly.
    EXPECT_EQ(request, "GET /ws/chat HTTP/1.1|Host: web.whatsapp.com|Upgrade: websocket|Connection: Upgrade|"
                       "Sec-WebSocket-Key: " + key + "|Sec-WebSocket-Version: 13|Origin: https://web.whatsapp.com|"
                       "Cache-Control: no-cache|Pragma: no-cache|User-Agent: Zeltrani");
    // The stand-in opened our login payload and our static key.
    EXPECT_EQ(peer->next("login"), hex(login.payload, login.payload_len) + " " + hex(login.noise_pub, 32));

    // The server key passed the full check and is remembered.
    uint8_t stored[40];
    // The buffer is larger than a key, so a result of 32 shows the stored length and not the
    // buffer's size.
    ASSERT_EQ(kv_get("dev", "noisesrv", stored, sizeof stored), 32);
    EXPECT_EQ(hex(stored, 32), hex(peer->server_key().data(), 32));

    // Client to server, counters advancing.
    wn_arena a{};
    for (int i = 0; i < 3; i++) {
        wn_node* iq = wn(&a, "iq", "id", std::to_string(100 + i).c_str(), "type", "get", "xmlns", "w:p");
        wn_add(&a, iq, wn(&a, "ping"));
        ASSERT_EQ(ztc_send(&conn, iq), 1);
        wn_arena b{};
        wn_node* got = peer->expect(&b, "iq", {{"id", std::to_string(100 + i).c_str()}, {"xmlns", "w:p"}});
        ASSERT_NE(got, nullptr) << i;
        EXPECT_NE(wn_child(got, "ping"), nullptr);
        ar_free(&b);
    }
    // Only the three stanzas count; the handshake messages leave this counter at 0.
    EXPECT_EQ(conn.send_counter, 3u);

    // Server to client: one stanza, then three in one burst, one spread over
    // two WebSocket frames, and one in a masked frame; a text frame between
    // them is skipped.
    wn_node* msg = wn(&a, "message", "id", "M1", "from", "123@s.whatsapp.net");
    wn_text(&a, msg, "hello");
    ASSERT_TRUE(peer->send_node(msg));
    bytes small = pattern_bytes(40, 1);
    ASSERT_TRUE(peer->ok("sendmany " + hex(small.data(), small.size()) + " 3"));
    ASSERT_TRUE(peer->ok("text not for us"));
    // Sealed, this is 70,016 bytes or 0x011180, so all three bytes of the frame length are in use.
    bytes big = pattern_bytes(70'000, 2);
    ASSERT_TRUE(peer->ok("sendfrag " + hex(big.data(), big.size())));
    bytes masked = pattern_bytes(300, 3);
    ASSERT_TRUE(peer->ok("sendmasked " + hex(masked.data(), masked.size())));

    received r;
    // One message, three small frames, the fragmented one and the masked one make six. The text
    // frame neither reaches the handler nor advances recv_counter.
    EXPECT_EQ(poll_for(6, &r), 1);
    ASSERT_EQ(r.frames.size(), 6u);
    wn_arena d{};
    wn_node* back = wn_decode(&d, r.frames[0].data(), long(r.frames[0].size()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->tag, "message");
    EXPECT_STREQ(wn_attr(back, "id"), "M1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->content), size_t(back->content_len)), "hello");
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(r.frames[size_t(i)], small) << i;
    EXPECT_EQ(r.frames[4], big);
    EXPECT_EQ(r.frames[5], masked);
    EXPECT_EQ(conn.recv_counter, 6u);
    EXPECT_EQ(conn.connected, 1u);

    // A handler may answer from inside the poll.
    received answering;
    answering.reply_on = &conn;
    ASSERT_TRUE(peer->send(small.data(), small.size()));
    // The reply goes out while ztc_poll is still running, so sending must not disturb the receive
    // state the poll is working on.
    EXPECT_EQ(poll_for(1, &answering), 1);
    EXPECT_NE(peer->expect(&d, "ack", {{"n", "1"}}), nullptr);

    ar_free(&d);
    ar_free(&a);
    // Waits a short while for one more event; "timeout" means that none was left over.
    EXPECT_EQ(peer->command("event 0.2"), "timeout") << "the stand-in saw something it did not expect";
}

TEST_F(ServiceConn, FailedConnectsGiveTheirTexts)
{
    struct failure {
        const char* key;
        const char* value;
        const char* error;
        const char* logged;
    } failures[] = {
        {"chain", "badinter", "Noise: certyfikat serwera niepoprawny", "noise: zly podpis certyfikatu posredniego"},
        {"chain", "badleaf", "Noise: certyfikat serwera niepoprawny", "noise: zly podpis certyfikatu\n"},
        {"chain", "leafkey", "Noise: certyfikat serwera niepoprawny", "noise: klucz serwera nie pasuje"},
        {"chain", "garbage", "Noise: certyfikat serwera niepoprawny", nullptr},
        {"hello", "static47", "Noise: zly ServerHello", nullptr},
        {"hello", "garbage", "Noise: zly ServerHello", nullptr},
        {"hello", "badstatic", "Noise: klucz serwera", nullptr},
        {"hello", "badpayload", "Noise: certyfikat", nullptr},
        {"status", "403 Forbidden", "WebSocket: HTTP/1.1 403 Forbidden\r\nServer: stand-in", nullptr},
        {"upgrade", "drop", "WebSocket: polaczenie zerwane", nullptr},
    };
    for (const failure& f : failures) {
        ASSERT_TRUE(peer->set(f.key, f.value)) << f.value;
        // The log keeps growing over the cases, so only what was written after this point is
        // searched.
        size_t log_before = nettest::log_text().size();
        std::string error;
        EXPECT_EQ(connect(&error), 0) << f.value;
        EXPECT_EQ(error, f.error) << f.value;
        if (f.logged) {
            EXPECT_NE(nettest::log_text().find(f.logged, log_before), std::string::npos) << f.value;
        }
        // Nothing is left open or held.
        EXPECT_EQ(conn.tls, nullptr);
        EXPECT_EQ(conn.raw, nullptr);
        EXPECT_EQ(conn.msg, nullptr);
        EXPECT_EQ(conn.connected, 0u);
        // -1 means that no key is stored: a failed handshake must not leave a server key that
        // later connections would accept without the chain.
        EXPECT_EQ(kv_size("dev", "noisesrv"), -1) << f.value;
        const std::string key = f.key;
        // The knob goes back to its working value, "101", "good" or "normal", so that the next
        // case fails for its own reason only.
        ASSERT_TRUE(peer->set(key, key == "status" ? "101" : key == "chain" ? "good" : "normal"));
    }
    // A root key other than the one that signed the chain.
    uint8_t other_root[32] = {9};
    svc_cert_pub_set(other_root);
    std::string error;
    EXPECT_EQ(connect(&error), 0);
    EXPECT_EQ(error, "Noise: certyfikat serwera niepoprawny");
    // The error text is cut to the caller's buffer.
    char tiny[6] = "xxxxx";
    // The wrong root key is still set, so the full text would be the one above. Six bytes hold
    // "Noise" and the terminating zero.
    EXPECT_EQ(ztc_connect(&conn, &login, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "Noise");
}

TEST_F(ServiceConn, SilentServerTimesOut)
{
    // The stages make the clock run fast, so the 15 and 20 second limits
    // pass in a moment.
    zt_stage_fn = fast_stage;
    // At two seconds a reading, about ten readings use up the longer limit.
    fast_step = 2;
    struct wait_case {
        const char* key;
        const char* stage;
        const char* error;
    } cases[] = {
        {"upgrade", "WebSocket...", "WebSocket: brak odpowiedzi"},
        {"hello", "Noise...", "Noise: brak ServerHello"},
    };
    for (const wait_case& w : cases) {
        ASSERT_TRUE(peer->set(w.key, "silent"));
        // The clock turns fast only at the stage under test, so the earlier stages keep their
        // normal time.
        fast_from = w.stage;
        std::string error;
        EXPECT_EQ(connect(&error), 0);
        EXPECT_EQ(error, w.error);
        clock_set_now(nullptr);
        ASSERT_TRUE(peer->set(w.key, "normal"));
    }
}

TEST_F(ServiceConn, SlowChecksAreLogged)
{
    // With three seconds between readings, any measured time comes out above 0, which is what
    // logged_with_seconds asks for.
    zt_stage_fn = fast_stage;
    fast_step = 3;
    fast_from = "Noise...";
    connect_ok();
    std::string log = nettest::log_text();
    EXPECT_TRUE(logged_with_seconds(log, "noise: weryfikacja certyfikatu ",
                                    " s (zapamietany - nastepnym razem od razu)"))
        << log;
    EXPECT_TRUE(logged_with_seconds(log, "noise: uzgadnianie trwalo ", " s (wolny procesor?)")) << log;
    ztc_close(&conn);

    // A failed slow check says so without the remark.
    kv_del("dev", "noisesrv");
    ASSERT_TRUE(peer->set("chain", "badinter"));
    EXPECT_EQ(connect(), 0);
    log = nettest::log_text();
    // The log still holds the line of the successful check, but that one ends in a remark, so only
    // the failed check's line matches.
    EXPECT_TRUE(logged_with_seconds(log, "noise: weryfikacja certyfikatu ", " s")) << log;
}

TEST_F(ServiceConn, StoredServerKeySkipsTheChain)
{
    // With the server's key remembered, a chain that could not even be
    // parsed does not matter.
    ASSERT_TRUE(kv_put("dev", "noisesrv", peer->server_key().data(), 32));
    ASSERT_TRUE(peer->set("chain", "garbage"));
    connect_ok();
    ztc_close(&conn);

    // A remembered key that is not the server's does not pass it.
    bytes other = pattern_bytes(32, 4);
    // The chain is still garbage here. A stored key that differs makes the connection fall back to
    // the full check, and that fails.
    ASSERT_TRUE(kv_put("dev", "noisesrv", other.data(), 32));
    std::string error;
    EXPECT_EQ(connect(&error), 0);
    EXPECT_EQ(error, "Noise: certyfikat serwera niepoprawny");

    // A new key that passes the full check replaces the remembered one.
    ASSERT_TRUE(peer->set("chain", "good"));
    connect_ok();
    uint8_t stored[32];
    ASSERT_EQ(kv_get("dev", "noisesrv", stored, sizeof stored), 32);
    EXPECT_EQ(hex(stored, 32), hex(peer->server_key().data(), 32));
}

TEST_F(ServiceConn, SentFramesCarryTheirLengthForms)
{
    connect_ok();
    // WebSocket payload = 3-byte length + sealed stanza (plaintext + 16).
    struct length_case {
        size_t plain;
        const char* header;
    } cases[] = {
        {106, "82fd"},                    // 125 bytes: in the second byte
        {107, "82fe007e"},                // 126: two bytes
        {281, "82fe012c"},                // 300
        {65'516, "82feffff"},             // 65,535
        {69'981, "82ff0000000000011170"}, // 70,000: eight bytes
    };
    for (const length_case& l : cases) {
        bytes plain = pattern_bytes(l.plain, unsigned(l.plain));
        ASSERT_EQ(ztc_send_bytes(&conn, plain.data(), long(plain.size())), 1);
        bytes got, header;
        ASSERT_TRUE(peer->frame(&got, &header)) << l.plain;
        EXPECT_EQ(hex(header.data(), header.size()), l.header) << l.plain;
        EXPECT_EQ(got, plain) << l.plain;
    }
}

TEST_F(ServiceConn, FramesBehindTheUpgradeReplyAreRead)
{
    // A ping in the same write as the upgrade reply is answered before the
    // handshake goes on.
    ASSERT_TRUE(peer->set("upgrade", "ping"));
    std::string error;
    ASSERT_EQ(connect(&error), 1) << error;
    // The pong must carry the ping's own payload, here the six bytes "behind".
    EXPECT_EQ(peer->next("pong"), hex("behind", 6));
    EXPECT_NE(peer->next("login"), "timeout");
}

TEST_F(ServiceConn, PingIsAnsweredWithItsFirst125Bytes)
{
    connect_ok();
    // WebSocket allows control frames at most 125 bytes of payload, so a ping of 200 cannot be
    // echoed whole.
    bytes ping = pattern_bytes(200, 5);
    ASSERT_TRUE(peer->ok("ping " + hex(ping.data(), ping.size())));
    received r;
    std::string pong = "timeout";
    for (int i = 0; i < 20 && pong == "timeout"; i++) {
        tls_wait(conn.tls, 0, 50);
        ASSERT_EQ(ztc_poll(&conn, collect, &r), 1);
        pong = peer->next("pong", 0.05);
    }
    EXPECT_EQ(pong, hex(ping.data(), 125));
    // Pings are dealt with inside the connection and never reach the handler.
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(conn.connected, 1u);
}

TEST_F(ServiceConn, CloseFrameOrEndOfStreamEndsTheConnection)
{
    for (const char* how : {"close", "drop"}) {
        connect_ok();
        bytes small = pattern_bytes(20, 6);
        ASSERT_TRUE(peer->send(small.data(), small.size()));
        ASSERT_TRUE(peer->ok(how));
        received r;
        int result = 1;
        // The data frame sent first may take a poll of its own, so the loop goes on until the
        // result is 0.
        for (int i = 0; i < 40 && result; i++) {
            tls_wait(conn.tls, 0, 50);
            result = ztc_poll(&conn, collect, &r);
        }
        EXPECT_EQ(result, 0) << how;
        EXPECT_EQ(conn.connected, 0u) << how;
        // The end is lasting: further polls and sends return 0 even though ztc_close has not been
        // called yet.
        EXPECT_EQ(ztc_poll(&conn, collect, &r), 0);
        EXPECT_EQ(ztc_send_bytes(&conn, small.data(), long(small.size())), 0);
        ztc_close(&conn);
    }
}

TEST_F(ServiceConn, FrameSplitOverReadsIsHandledWhenComplete)
{
    connect_ok();
    bytes plain = pattern_bytes(500, 7);
    // Cut inside the WebSocket header, inside the 3-byte frame length, and
    // inside the sealed stanza.
    for (int cut : {1, 5, 200}) {
        ASSERT_TRUE(peer->ok("send2 " + hex(plain.data(), plain.size()) + " " + std::to_string(cut)));
        received r;
        // Several polls over the incomplete frame must each return 1 and deliver nothing: missing
        // bytes are neither an error nor an end.
        for (int i = 0; i < 4; i++) {
            tls_wait(conn.tls, 0, 50);
            ASSERT_EQ(ztc_poll(&conn, collect, &r), 1) << cut;
        }
        EXPECT_TRUE(r.frames.empty()) << cut;
        ASSERT_TRUE(peer->ok("rest"));
        EXPECT_EQ(poll_for(1, &r), 1);
        ASSERT_EQ(r.frames.size(), 1u) << cut;
        EXPECT_EQ(r.frames[0], plain);
    }
}

TEST_F(ServiceConn, FramesThatDoNotOpenAreDroppedAndCounted)
{
    connect_ok();
    bytes first = pattern_bytes(50, 8), second = pattern_bytes(60, 9);
    // The first frame seals 50 bytes into 66 that do not open, and the second has only 10, fewer
    // than the 16 that sealing adds. The log names these sizes.
    ASSERT_TRUE(peer->ok("bad " + hex(first.data(), first.size())));
    ASSERT_TRUE(peer->ok("short"));
    ASSERT_TRUE(peer->send(second.data(), second.size()));
    received r;
    EXPECT_EQ(poll_for(1, &r), 1);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], second);
    // Dropped frames advance the counter too. The sender has counted them, so `second` is sealed
    // as the third frame and would not open if the receiver had stayed behind.
    EXPECT_EQ(conn.recv_counter, 3u);
    EXPECT_EQ(conn.connected, 1u);
    std::string log = nettest::log_text();
    EXPECT_NE(log.find("noise: blad odszyfrowania ramki 66\n"), std::string::npos) << log;
    EXPECT_NE(log.find("noise: blad odszyfrowania ramki 10\n"), std::string::npos) << log;
}

TEST_F(ServiceConn, OverlongWebSocketFramesEndTheConnection)
{
    // Only the header arrives: a frame announced longer than the limit ends
    // the connection at once instead of being waited for.
    struct announce {
        // 82 7f announces an eight-byte length. The limit is 0x400000, or 4 MiB. The first value
        // would be 0 if cut to 32 bits, and the last would be -1 if read as signed, so both catch
        // a comparison made in too narrow or signed a type.
        const char* raw;
    } cases[] = {
        {"827f0000010000000000"},   // 2^40 bytes
        {"827f0000000000400001"},   // the limit + 1
        {"827fffffffffffffffff"},   // 2^64 - 1
    };
    for (const announce& a : cases) {
        connect_ok();
        ASSERT_TRUE(peer->ok(std::string("raw ") + a.raw));
        received r;
        int result = 1;
        for (int i = 0; i < 40 && result; i++) {
            tls_wait(conn.tls, 0, 50);
            result = ztc_poll(&conn, collect, &r);
        }
        EXPECT_EQ(result, 0) << a.raw;
        EXPECT_EQ(conn.connected, 0u);
        ztc_close(&conn);
    }
    // A frame of a whole MiB is within the limit, and a burst of frames
    // larger than the receive buffer's bound arrives over several polls.
    connect_ok();
    bytes big = pattern_bytes(1 << 20, 10);
    ASSERT_TRUE(peer->send(big.data(), big.size()));
    received r;
    EXPECT_EQ(poll_for(1, &r), 1);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], big);
    // 60 frames of 90,000 bytes are 5.4 million bytes, more than the 4 MiB limit of a single
    // frame.
    bytes part = pattern_bytes(90'000, 11);
    ASSERT_TRUE(peer->ok("sendmany " + hex(part.data(), part.size()) + " 60"));
    received burst;
    // poll_for makes at most 40 polls, so 60 frames arrive only if a poll delivers all complete
    // frames it holds, not just one.
    EXPECT_EQ(poll_for(60, &burst), 1);
    ASSERT_EQ(burst.frames.size(), 60u);
    for (const bytes& f : burst.frames)
        ASSERT_EQ(f, part);
}

TEST_F(ServiceConn, HandlerThatClosesEndsThePoll)
{
    connect_ok();
    bytes small = pattern_bytes(30, 11);
    ASSERT_TRUE(peer->ok("sendmany " + hex(small.data(), small.size()) + " 3"));
    received r;
    r.close_after = &conn;
    // The handler closes the connection at the first of three frames. The poll must notice this on
    // return from the handler, deliver no more from the buffer and report 0.
    EXPECT_EQ(poll_for(1, &r), 0);
    EXPECT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(conn.connected, 0u);
    EXPECT_EQ(conn.tls, nullptr);
}

TEST_F(ServiceConn, StandInAnswersByRulesAndSendsNodesItEncodes)
{
    connect_ok();
    // An answer that echoes the request's id, used twice; a second rule for
    // another stanza stays in force.
    wn_arena a{};
    wn_node* result = wn(&a, "iq", "id", "$id", "type", "result", "from", "s.whatsapp.net");
    wn_node* count = wn_add(&a, result, wn(&a, "count", "value", "7"));
    // The content starts with a zero byte, so its length, 6, is given explicitly; it comes back
    // below as 00ff20726177.
    wn_bytes(&a, count, "\x00\xff raw", 6);
    // The last argument lets the rule answer twice. The third of the three requests below
    // therefore gets no reply, and the third frame to arrive is the answer to the presence.
    ASSERT_TRUE(peer->rule("iq", {{"xmlns", "encrypt"}, {"type", "get"}}, result, 2));
    ASSERT_TRUE(peer->rule("presence", {}, wn(&a, "ok")));

    received r;
    for (const char* id : {"q1", "q2", "q3"}) {
        wn_node* iq = wn(&a, "iq", "id", id, "xmlns", "encrypt", "type", "get", "to", "s.whatsapp.net");
        wn_add(&a, iq, wn(&a, "count"));
        ASSERT_EQ(ztc_send(&conn, iq), 1);
    }
    ASSERT_EQ(ztc_send(&conn, wn(&a, "presence", "type", "available")), 1);
    EXPECT_EQ(poll_for(3, &r), 1);
    ASSERT_EQ(r.frames.size(), 3u);
    wn_arena d{};
    for (size_t i = 0; i < 2; i++) {
        wn_node* n = wn_decode(&d, r.frames[i].data(), long(r.frames[i].size()));
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->tag, "iq");
        // Each answer carries the id of its own request, in the order the requests were sent.
        EXPECT_STREQ(wn_attr(n, "id"), i ? "q2" : "q1");
        EXPECT_STREQ(wn_attr(n, "type"), "result");
        wn_node* c = wn_child(n, "count");
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(wn_attr(c, "value"), "7");
        EXPECT_EQ(hex(c->content, size_t(c->content_len)), "00ff20726177");
    }
    wn_node* ok = wn_decode(&d, r.frames[2].data(), long(r.frames[2].size()));
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->tag, "ok");

    // A node given as JSON is encoded by the program's codec and sent.
    ASSERT_TRUE(peer->ok(R"(sendnode {"tag":"ib","attrs":[["from","s.whatsapp.net"]],"children":[{"tag":"offline","attrs":[["count","0"]]}]})"));
    received more;
    EXPECT_EQ(poll_for(1, &more), 1);
    ASSERT_EQ(more.frames.size(), 1u);
    wn_node* ib = wn_decode(&d, more.frames[0].data(), long(more.frames[0].size()));
    ASSERT_NE(ib, nullptr);
    EXPECT_STREQ(wn_attr(wn_child(ib, "offline"), "count"), "0");
    // An object without a tag is refused with an error.
    EXPECT_EQ(peer->command("sendnode {\"no\":1}"), "err not a node");
    ar_free(&d);
    ar_free(&a);
}

TEST(ServiceConnClosed, NothingIsSentOrReadBeforeConnecting)
{
    ztc_conn conn{};
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(ztc_send_bytes(&conn, data, 4), 0);
    wn_arena a{};
    EXPECT_EQ(ztc_send(&conn, wn(&a, "presence")), 0);
    ar_free(&a);
    // collect would dereference the null user data, so this also shows that the handler is not
    // called.
    EXPECT_EQ(ztc_poll(&conn, collect, nullptr), 0);
    ztc_close(&conn);
    EXPECT_EQ(conn.connected, 0u);
}

} // namespace
