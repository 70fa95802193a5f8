// Signal sessions against python3-axolotl, a port of the original Signal
// library: sessions started on either side, the ratchet with messages out of
// order, duplicates, damaged messages and the one-time prekeys; then the
// session file's own rules (kept states, limits, migration, failed stores).
#include "axolotl_peer.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/paths.h"
#include "testkit.h"
#include "wire/signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::to_hex;

namespace {

const char* const them = "4812345@s.whatsapp.net";   // the peer device, as we name it

struct decrypted {
    int ok;
    std::string text;
};

class SignalSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = std::string("PROGDIR:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(host_path(name));
        kv_setdir(name.c_str());
        dev_new(&dev_);
        sig_dev = &dev_;
    }
    void TearDown() override { sig_dev = nullptr; }

    // Our bundle with one of our one-time prekeys, for the peer to start from.
    std::string our_bundle(uint32_t pk_id, const uint8_t pk[32], const char* addr = "us", uint32_t spk_id = 0)
    {
        if (!spk_id)
            spk_id = dev_.spk_id;
        return std::string("{\"op\": \"start\", \"addr\": \"") + addr + "\", \"reg\": " + std::to_string(dev_.reg_id) +
               ", \"ident\": \"" + to_hex(dev_.ident_pub, 32) + "\", \"spk_id\": " + std::to_string(spk_id) +
               ", \"spk\": \"" + to_hex(dev_.spk_pub, 32) + "\", \"sig\": \"" + to_hex(dev_.spk_sig, 64) +
               "\", \"pk_id\": " + std::to_string(pk_id) + ", \"pk\": \"" + to_hex(pk, 32) + "\"}";
    }

    // The peer encrypts a text for us; returns its type and bytes.
    std::pair<std::string, std::vector<unsigned char>> peer_encrypt(const std::string& text, const char* addr = "us")
    {
        std::string a = peer_.call(std::string("{\"op\": \"encrypt\", \"addr\": \"") + addr + "\", \"data\": \"" +
                                   to_hex(text.data(), text.size()) + "\"}");
        EXPECT_EQ(json_get(a, "error"), "");
        return {json_get(a, "type"), from_hex(json_get(a, "data"))};
    }

    // The peer decrypts a message of ours; "!" and the error when it refuses.
    std::string peer_decrypt(int prekey_flag, const std::vector<unsigned char>& msg, const char* addr = "us")
    {
        std::string a = peer_.call(std::string("{\"op\": \"decrypt\", \"addr\": \"") + addr + "\", \"type\": \"" +
                                   (prekey_flag ? "pkmsg" : "msg") + "\", \"data\": \"" +
                                   to_hex(msg.data(), msg.size()) + "\"}");
        if (!json_get(a, "error").empty())
            return "!" + json_get(a, "error");
        auto plain = from_hex(json_get(a, "data"));
        return std::string(plain.begin(), plain.end());
    }

    decrypted decrypt(const std::vector<unsigned char>& msg, int prekey_flag, const char* jid = them)
    {
        uint8_t* plain = nullptr;
        uint64_t len = 0;
        int ok = sig_decrypt(jid, prekey_flag, msg.data(), msg.size(), &plain, &len);
        decrypted d{ok, ok ? std::string(reinterpret_cast<char*>(plain), len) : ""};
        if (!ok) {
            EXPECT_EQ(plain, nullptr);
        }
        mem_free(plain);
        return d;
    }

    // Encrypts for the device; the flag in `prekey_flag`.
    std::vector<unsigned char> encrypt(const std::string& text, int* prekey_flag, const char* jid = them)
    {
        uint8_t* out = nullptr;
        uint64_t len = 0;
        if (!sig_encrypt(jid, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, &len, prekey_flag))
            return {};
        std::vector<unsigned char> v(out, out + len);
        mem_free(out);
        return v;
    }

    std::string session_file(const char* jid = them)
    {
        char path[300];
        kv_path("sess", jid, path, sizeof path);
        return testkit::read_file(host_path(path));
    }

    // Starts a session with the peer's bundle; the peer's prekey is used
    // unless `with_prekey` is false.
    int start_from_peer(const char* jid = them, bool with_prekey = true)
    {
        std::string b = peer_.call("{\"op\": \"bundle\"}");
        auto ident = from_hex(json_get(b, "ident")), spk = from_hex(json_get(b, "spk")),
             sig = from_hex(json_get(b, "sig")), pk = from_hex(json_get(b, "pk"));
        return sig_init_session(jid, uint32_t(std::stoul(json_get(b, "reg"))), ident.data(),
                                uint32_t(std::stoul(json_get(b, "spk_id"))), spk.data(), sig.data(),
                                with_prekey ? std::stol(json_get(b, "pk_id")) : -1, with_prekey ? pk.data() : nullptr);
    }

    dev_rec dev_;
    axolotl_peer peer_;
};

// Reads the whisper counter out of a message of ours (the inner message of a
// PreKeyWhisperMessage).
uint64_t counter_of(const std::vector<unsigned char>& msg, int prekey_flag)
{
    std::vector<unsigned char> w = msg;
    if (prekey_flag) {
        // Field 4 of the outer protobuf, found by a schema-less walk.
        size_t p = 1;
        while (p < w.size()) {
            unsigned key = w[p++];
            uint64_t len = 0;
            int shift = 0;
            if ((key & 7) == 0) {
                while (w[p] & 0x80)
                    p++;
                p++;
                continue;
            }
            do {
                len |= uint64_t(w[p] & 0x7F) << shift;
                shift += 7;
            } while (w[p++] & 0x80);
            if ((key >> 3) == 4) {
                w = std::vector<unsigned char>(msg.begin() + long(p), msg.begin() + long(p + len));
                break;
            }
            p += len;
        }
    }
    // Inner: 0x33, field 1 (35 bytes), field 2 the counter.
    EXPECT_EQ(w[36], 0x10);
    uint64_t v = 0;
    int shift = 0;
    size_t p = 37;
    do {
        v |= uint64_t(w[p] & 0x7F) << shift;
        shift += 7;
    } while (w[p++] & 0x80);
    return v;
}

} // namespace

TEST_F(SignalSession, PeerStartsFromOurBundle)
{
    uint32_t ids[2];
    uint8_t pubs[64];
    ASSERT_EQ(sig_gen_prekeys(2, ids, pubs), 2);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    ASSERT_EQ(json_get(peer_.call(our_bundle(ids[0], pubs)), "error"), "");

    auto first = peer_encrypt("hello from the peer");
    ASSERT_EQ(first.first, "pkmsg");
    auto second = peer_encrypt("second, same setup");
    EXPECT_EQ(second.first, "pkmsg");
    EXPECT_EQ(decrypt(first.second, 0).ok, 0) << "a PreKeyWhisperMessage is not a WhisperMessage";
    decrypted d = decrypt(first.second, 1);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "hello from the peer");
    EXPECT_TRUE(sig_has_session(them));
    uint8_t pub[32];
    EXPECT_EQ(sig_prekey_pub(ids[0], pub), 0) << "a used one-time prekey is deleted";
    EXPECT_EQ(sig_prekey_pub(ids[1], pub), 1);
    EXPECT_EQ(std::memcmp(pub, pubs + 32, 32), 0);
    // The second message belongs to the session already made and touches
    // no prekey.
    d = decrypt(second.second, 1);
    EXPECT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "second, same setup");
    EXPECT_EQ(sig_prekey_pub(ids[1], pub), 1);

    // Our answer is a plain WhisperMessage.
    int flag = -1;
    auto answer = encrypt("hello back", &flag);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(peer_decrypt(flag, answer), "hello back");

    // A ratchet ping-pong with messages out of order on both sides.
    for (int round = 0; round < 4; round++) {
        std::vector<std::vector<unsigned char>> batch;
        for (int i = 0; i < 4; i++) {
            auto m = peer_encrypt("p" + std::to_string(round) + "." + std::to_string(i));
            EXPECT_EQ(m.first, "msg");
            batch.push_back(m.second);
        }
        for (int i : {3, 0, 2, 1}) {
            d = decrypt(batch[size_t(i)], 0);
            ASSERT_EQ(d.ok, 1) << round << " " << i;
            EXPECT_EQ(d.text, "p" + std::to_string(round) + "." + std::to_string(i));
        }
        EXPECT_EQ(decrypt(batch[2], 0).ok, 0) << "a duplicate fails";
        std::vector<std::vector<unsigned char>> ours;
        for (int i = 0; i < 3; i++) {
            ours.push_back(encrypt("u" + std::to_string(round) + "." + std::to_string(i), &flag));
            EXPECT_EQ(flag, 0);
        }
        for (int i : {1, 2, 0})
            EXPECT_EQ(peer_decrypt(0, ours[size_t(i)]), "u" + std::to_string(round) + "." + std::to_string(i));
    }

    // A damaged message fails without moving the chain on.
    auto m = peer_encrypt("intact");
    auto bad = m.second;
    bad[bad.size() / 2] ^= 0x01;
    std::string before = session_file();
    EXPECT_EQ(decrypt(bad, 0).ok, 0);
    EXPECT_EQ(session_file(), before);
    d = decrypt(m.second, 0);
    EXPECT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "intact");
}

TEST_F(SignalSession, WeStartFromThePeersBundle)
{
    ASSERT_EQ(start_from_peer(), 1);
    int flag = -1;
    auto first = encrypt("first", &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counter_of(first, 1), 0u);
    auto second = encrypt("second", &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counter_of(second, 1), 1u);
    EXPECT_EQ(peer_decrypt(1, first), "first");
    EXPECT_EQ(json_get(peer_.call("{\"op\": \"has_prekey\", \"id\": 31}"), "has"), "false");
    EXPECT_EQ(peer_decrypt(1, second), "second");

    // Once the peer has answered, our messages go out plain.
    auto reply = peer_encrypt("reply");
    EXPECT_EQ(reply.first, "msg");
    decrypted d = decrypt(reply.second, 0);
    EXPECT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "reply");
    auto third = encrypt("third", &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(peer_decrypt(0, third), "third");

    // Without a one-time prekey, under another name on our side.
    const char* other = "4812345:3@s.whatsapp.net";
    ASSERT_EQ(start_from_peer(other, false), 1);
    auto plain = encrypt("no one-time prekey", &flag, other);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(peer_decrypt(1, plain, "us3"), "no one-time prekey");

    // An empty message pads to one block.
    auto empty = encrypt("", &flag);
    EXPECT_EQ(peer_decrypt(flag, empty), "");
}

TEST_F(SignalSession, WrongSignedPrekeySignature)
{
    ASSERT_EQ(start_from_peer(), 1);
    std::string before = session_file();
    std::string b = peer_.call("{\"op\": \"bundle\"}");
    auto ident = from_hex(json_get(b, "ident")), spk = from_hex(json_get(b, "spk")), sig = from_hex(json_get(b, "sig"));
    sig[5] ^= 0x40;
    std::string log = host_path("T:signal.log");
    zt_logpath = log.c_str();
    EXPECT_EQ(sig_init_session(them, 5, ident.data(), 7, spk.data(), sig.data(), -1, nullptr), 0);
    zt_logpath = nullptr;
    EXPECT_EQ(session_file(), before);
    EXPECT_NE(testkit::read_file(log).find(std::string("signal: zly podpis signed prekey ") + them),
              std::string::npos);
}

TEST_F(SignalSession, KeptStatesAndMissingPrekeys)
{
    uint32_t ids[2];
    uint8_t pubs[64];
    ASSERT_EQ(sig_gen_prekeys(2, ids, pubs), 2);
    peer_.call(our_bundle(ids[0], pubs));
    auto old_setup = peer_encrypt("old session");
    ASSERT_EQ(decrypt(old_setup.second, 1).ok, 1);
    auto late = peer_encrypt("late, from the old session");

    // The peer starts again: a new state in front, the old one kept.
    peer_.call(our_bundle(ids[1], pubs + 32));
    auto fresh = peer_encrypt("new session");
    ASSERT_EQ(fresh.first, "pkmsg");
    ASSERT_EQ(decrypt(fresh.second, 1).ok, 1);
    sig_sess_rec rec;
    std::string file = session_file();
    ASSERT_EQ(file.size(), sizeof rec);
    std::memcpy(&rec, file.data(), sizeof rec);
    uint8_t new_base[32];
    std::memcpy(new_base, rec.states[0].session_base, 32);
    EXPECT_TRUE(rec.states[1].in_use);

    // Only the previous state can open the late message: it moves to the front.
    decrypted d = decrypt(late.second, 1);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "late, from the old session");
    file = session_file();
    std::memcpy(&rec, file.data(), sizeof rec);
    EXPECT_EQ(std::memcmp(rec.states[1].session_base, new_base, 32), 0);
    EXPECT_NE(std::memcmp(rec.states[0].session_base, new_base, 32), 0);

    // A new setup that names a prekey we do not have; one that names a
    // signed prekey id we do not know is logged and uses ours.
    std::string log = host_path("T:prekey.log");
    zt_logpath = log.c_str();
    uint32_t spare;
    uint8_t spare_pub[32];
    ASSERT_EQ(sig_gen_prekeys(1, &spare, spare_pub), 1);
    peer_.call(our_bundle(spare, spare_pub, "us", 9));
    auto unknown_spk = peer_encrypt("signed prekey 9");
    d = decrypt(unknown_spk.second, 1);
    EXPECT_EQ(d.ok, 1);
    EXPECT_EQ(d.text, "signed prekey 9");
    EXPECT_NE(testkit::read_file(log).find("signal: nieznany signed prekey 9"), std::string::npos);
    peer_.call(our_bundle(999, pubs + 32));
    auto missing = peer_encrypt("needs prekey 999");
    std::string before = session_file();
    EXPECT_EQ(decrypt(missing.second, 1).ok, 0);
    zt_logpath = nullptr;
    EXPECT_EQ(session_file(), before);
    EXPECT_NE(testkit::read_file(log).find("signal: brak prekey 999"), std::string::npos);
}

TEST_F(SignalSession, ChainJumpLimits)
{
    uint32_t id;
    uint8_t pub[32];
    ASSERT_EQ(sig_gen_prekeys(1, &id, pub), 1);
    peer_.call(our_bundle(id, pub));
    ASSERT_EQ(decrypt(peer_encrypt("setup").second, 1).ok, 1);
    // Counters 1 to 2002 of the same chain.
    // (The peer has not heard from us: every message still carries the setup.)
    std::vector<std::vector<unsigned char>> msgs(2003);
    for (int i = 1; i <= 2002; i++) {
        auto m = peer_encrypt(std::to_string(i));
        ASSERT_EQ(m.first, "pkmsg");
        msgs[size_t(i)] = m.second;
    }
    EXPECT_EQ(decrypt(msgs[2002], 1).ok, 0) << "2,001 ahead";
    decrypted d = decrypt(msgs[2001], 1);
    EXPECT_EQ(d.ok, 1) << "2,000 ahead";
    EXPECT_EQ(d.text, "2001");
    EXPECT_EQ(decrypt(msgs[1976], 1).ok, 0) << "older than the 24 kept keys";
    for (int i = 1977; i <= 2000; i++)
        EXPECT_EQ(decrypt(msgs[size_t(i)], 1).text, std::to_string(i));
    EXPECT_EQ(decrypt(msgs[2002], 1).ok, 1);
    EXPECT_EQ(decrypt(msgs[2000], 1).ok, 0) << "a used skipped key is gone";
}

TEST_F(SignalSession, FailedStoresFailTheOperation)
{
    ASSERT_EQ(start_from_peer(), 1);
    // A folder in the place of the file the store writes its new value to
    // makes the write fail.
    char path[300];
    kv_path("sess", them, path, sizeof path);
    std::string blocker = host_path(path) + "+tmp";
    std::filesystem::create_directories(blocker + "/x");
    std::string before = session_file();
    int flag = -1;
    EXPECT_TRUE(encrypt("not stored", &flag).empty());
    EXPECT_EQ(session_file(), before);
    std::filesystem::remove_all(blocker);
    auto first = encrypt("stored", &flag);
    EXPECT_EQ(counter_of(first, flag), 0u) << "the failed message used no counter";
    EXPECT_EQ(peer_decrypt(flag, first), "stored");

    // The same on receiving: the message stays decryptable.
    auto reply = peer_encrypt("reply");
    std::filesystem::create_directories(blocker + "/x");
    EXPECT_EQ(decrypt(reply.second, 0).ok, 0);
    std::filesystem::remove_all(blocker);
    EXPECT_EQ(decrypt(reply.second, 0).text, "reply");

    // And on setting up.
    std::filesystem::create_directories(blocker + "/x");
    before = session_file();
    EXPECT_EQ(start_from_peer(), 0);
    EXPECT_EQ(session_file(), before);
    std::filesystem::remove_all(blocker);
}

TEST_F(SignalSession, PrekeyIdsAndFiles)
{
    dev_.next_prekey_id = 16777214;
    uint32_t ids[3];
    uint8_t pubs[96];
    ASSERT_EQ(sig_gen_prekeys(3, ids, pubs), 3);
    EXPECT_EQ(ids[0], 16777214u);
    EXPECT_EQ(ids[1], 16777215u);
    EXPECT_EQ(ids[2], 1u);
    EXPECT_EQ(dev_.next_prekey_id, 2u);
    uint8_t pub[32];
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(sig_prekey_pub(ids[i], pub), 1);
        EXPECT_EQ(std::memcmp(pub, pubs + 32 * i, 32), 0);
    }
    // The file: the clamped private key and its public key.
    uint8_t pair[64];
    ASSERT_EQ(kv_get("pk", "16777215", pair, 64), 64);
    EXPECT_EQ(std::memcmp(pair + 32, pubs + 32, 32), 0);
    EXPECT_EQ(pair[0] & 7, 0);
    EXPECT_EQ(sig_prekey_pub(12345, pub), 0);
    kv_put("pk", "5", pair, 63);
    EXPECT_EQ(sig_prekey_pub(5, pub), 0);
}

TEST_F(SignalSession, DamagedFilesAndMigration)
{
    ASSERT_EQ(start_from_peer(), 1);
    std::string good = session_file();
    EXPECT_EQ(good.size(), 19684u);
    EXPECT_EQ(good.substr(0, 4), "2STZ");

    const char* lid = "123456789:3@lid";
    const char* other = "999@s.whatsapp.net";
    EXPECT_EQ(sig_migrate_session(them, lid), 1);
    EXPECT_TRUE(sig_has_session(lid));
    EXPECT_TRUE(sig_has_session(them)) << "the source stays";
    // A target in use is not overwritten.
    ASSERT_EQ(start_from_peer(other), 1);
    std::string other_file = session_file(other);
    EXPECT_EQ(sig_migrate_session(lid, other), 0);
    EXPECT_EQ(session_file(other), other_file);
    EXPECT_EQ(sig_migrate_session("nobody@s.whatsapp.net", lid), 0);

    // One byte short, or without the magic: no session.
    kv_put("sess", them, good.data(), long(good.size() - 1));
    EXPECT_FALSE(sig_has_session(them));
    int flag;
    EXPECT_TRUE(encrypt("x", &flag).empty());
    std::string wrong = good;
    wrong[0] = 'X';
    kv_put("sess", them, wrong.data(), long(wrong.size()));
    EXPECT_FALSE(sig_has_session(them));
    sig_delete_session(lid);
    EXPECT_FALSE(sig_has_session(lid));
    EXPECT_EQ(kv_size("sess", lid), -1);
}
