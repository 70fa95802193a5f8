// Sender keys against python3-axolotl: our distribution and group messages
// open at the peer, the peer's at ours, out of order and within the limits;
// damaged messages fail the signature; then the file's own rules.
#include "axolotl_peer.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "platform/paths.h"
#include "testkit.h"
#include "wire/sender_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using testkit::from_hex;
using testkit::to_hex;

namespace {

const char* const group = "120363012345678901@g.us";
const char* const me = "4811111:2@s.whatsapp.net";
const char* const peer_jid = "4822222:5@s.whatsapp.net";

using bytes = std::vector<unsigned char>;

// Joins the code under test to a python peer that plays the other group member. Helpers turn
// failures into values a test can compare: "!" from peer and decrypt, an empty vector from
// encrypt. file and record read the stored state directly, so a test can show that a refused
// operation wrote nothing.
class SenderKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A directory named after the running test keeps its records apart from those of other
        // tests.
        std::string name = std::string("PROGDIR:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(host_path(name));
        kv_setdir(name.c_str());
    }

    std::string peer(const std::string& op, const std::string& sender, const bytes& data = {})
    {
        // Strings go into the JSON unescaped, so op and sender must hold no quotes or backslashes;
        // data travels as hex both ways.
        std::string a = peer_.call("{\"op\": \"" + op + "\", \"group\": \"" + group + "\", \"sender\": \"" + sender +
                                   "\", \"data\": \"" + to_hex(data.data(), data.size()) + "\"}");
        // Hex never starts with "!", so an error cannot be mistaken for data; an operation that
        // returns no data gives "" on success.
        if (!json_get(a, "error").empty())
            return "!" + json_get(a, "error");
        return json_get(a, "data");
    }

    bytes own_skdm()
    {
        // The largest message fits exactly: 1 leading byte, two varint fields of up to 6, 34 for
        // the chain key and 35 for the signing key make 82.
        uint8_t out[82];
        uint64_t len = 0;
        EXPECT_EQ(sk_own_skdm(group, me, out, &len), 1);
        return bytes(out, out + len);
    }

    bytes encrypt(const std::string& text)
    {
        uint8_t* out = nullptr;
        uint64_t len = 0;
        // An empty result means failure: even an empty text encrypts to a message with a
        // signature, so success is never empty.
        if (!sk_encrypt(group, me, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, &len))
            return {};
        bytes v(out, out + len);
        mem_free(out);
        return v;
    }

    // Decrypts a message of the peer; "!" when it fails.
    std::string decrypt(const bytes& msg, const char* sender = peer_jid)
    {
        uint8_t* plain = nullptr;
        uint64_t len = 0;
        if (!sk_decrypt(group, sender, msg.data(), msg.size(), &plain, &len))
            return "!";
        std::string s(reinterpret_cast<char*>(plain), len);
        mem_free(plain);
        return s;
    }

    std::string file(const char* sender)
    {
        char path[300];
        kv_path("sk", (std::string(group) + "|" + sender).c_str(), path, sizeof path);
        return testkit::read_file(host_path(path));
    }

    // The file is read as a plain image of sk_rec, so its size must match exactly; otherwise the
    // test fails and a zeroed record comes back.
    sk_rec record(const char* sender)
    {
        sk_rec r{};
        std::string f = file(sender);
        EXPECT_EQ(f.size(), sizeof r);
        if (f.size() == sizeof r)
            std::memcpy(&r, f.data(), sizeof r);
        return r;
    }

    axolotl_peer peer_;
};

bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// A distribution message of our own making.
bytes skdm(uint32_t id, uint32_t iteration, const uint8_t* chain, int chain_len, const uint8_t sign[32])
{
    uint8_t key[33];
    key[0] = 0x05;
    std::memcpy(key + 1, sign, 32);
    pb_buf b;
    pb_init(&b);
    pb_varint(&b, 1, id);
    pb_varint(&b, 2, iteration);
    pb_bytes(&b, 3, chain, chain_len);
    pb_bytes(&b, 4, key, 33);
    bytes out(1 + size_t(b.length));
    out[0] = 0x33;
    std::memcpy(out.data() + 1, b.data, size_t(b.length));
    pb_free(&b);
    return out;
}

} // namespace

TEST_F(SenderKeys, OursOpenAtThePeer)
{
    bytes first = own_skdm();
    EXPECT_LE(first.size(), 82u);
    sk_rec r = record(me);
    EXPECT_EQ(r.magic, sk_magic);
    EXPECT_TRUE(r.states[0].in_use && r.states[0].has_priv);
    EXPECT_LT(r.states[0].key_id, 0x80000000u);
    EXPECT_EQ(r.states[0].iteration, 0u);
    EXPECT_EQ(own_skdm(), first) << "the same key while it lasts";
    ASSERT_EQ(peer("sk_process", "me", first), "");

    bytes m0 = encrypt("to the group");
    EXPECT_EQ(peer("sk_decrypt", "me", m0), to_hex("to the group", 12));
    // The distribution message now carries the next iteration and chain key.
    bytes next = own_skdm();
    EXPECT_NE(next, first);
    // The message ends with the 35-byte signing key field (tag, length, 33 bytes); the 32 bytes
    // before it are the chain key.
    std::string chain_hex = to_hex(first.data() + first.size() - 35 - 32, 32);
    // One step of the chain is HMAC-SHA256 keyed with the old chain key over the byte 0x02. print
    // ends its line, hence the newline added below.
    std::string stepped = testkit::python(
        "import hmac, hashlib\nprint(hmac.new(bytes.fromhex(input()), b'\\x02', hashlib.sha256).hexdigest())", chain_hex);
    EXPECT_EQ(to_hex(next.data() + next.size() - 35 - 32, 32) + "\n", stepped);
    EXPECT_EQ(record(me).states[0].iteration, 1u);

    // Several more, taken by the peer out of order; an empty one too.
    std::vector<bytes> later;
    for (int i = 0; i < 5; i++)
        later.push_back(encrypt("m" + std::to_string(i)));
    // Taking m4 first makes the peer keep the keys of m0 to m3 for later.
    for (int i : {4, 1, 3, 0, 2})
        EXPECT_EQ(peer("sk_decrypt", "me", later[size_t(i)]), to_hex(("m" + std::to_string(i)).data(), 2)) << i;
    EXPECT_EQ(peer("sk_decrypt", "me", encrypt("")), "");

    // After a reset the next message needs a new distribution message.
    uint32_t old_id = record(me).states[0].key_id;
    sk_reset_own(group, me);
    EXPECT_EQ(kv_size("sk", (std::string(group) + "|" + me).c_str()), -1);
    bytes renewed = own_skdm();
    EXPECT_NE(record(me).states[0].key_id, old_id);
    bytes m = encrypt("after reset");
    // The peer knows only the old key id here. renewed was taken before m was encrypted, so it
    // still covers m once processed.
    EXPECT_EQ(peer("sk_decrypt", "me", m).substr(0, 1), "!");
    ASSERT_EQ(peer("sk_process", "me", renewed), "");
    EXPECT_EQ(peer("sk_decrypt", "me", m), to_hex("after reset", 11));
}

TEST_F(SenderKeys, ThePeersOpenHere)
{
    // The peer's chain stands at iteration 2 when it distributes it.
    peer("sk_create", "peer");
    // A distribution message carries the current chain key only, and the chain cannot be stepped
    // back, so these two can never be opened here.
    peer("sk_encrypt", "peer", text_bytes("never seen 0"));
    peer("sk_encrypt", "peer", text_bytes("never seen 1"));
    bytes dist = from_hex(peer("sk_create", "peer"));
    ASSERT_EQ(sk_process(group, peer_jid, dist.data(), dist.size()), 1);
    std::vector<bytes> m(7);
    for (int i = 2; i <= 6; i++)
        m[size_t(i)] = from_hex(peer("sk_encrypt", "peer", text_bytes("it" + std::to_string(i))));

    // Opening 5 first stores the keys of 2, 3 and 4. Each key serves once, so 5 fails the second
    // time while 2 still opens.
    EXPECT_EQ(decrypt(m[5]), "it5");
    EXPECT_EQ(decrypt(m[3]), "it3");
    EXPECT_EQ(decrypt(m[4]), "it4");
    EXPECT_EQ(decrypt(m[5]), "!") << "a duplicate fails";
    EXPECT_EQ(decrypt(m[2]), "it2");

    // One changed byte anywhere before the signature: the signature fails,
    // is logged, and nothing changes.
    std::string log = host_path("T:sk.log");
    // zt_logpath points into the string log, so it is cleared below before that string goes out of
    // scope.
    zt_logpath = log.c_str();
    std::string before = file(peer_jid);
    // The signature is the last 64 bytes, which makes size - 65 the last byte it covers.
    for (size_t pos : {size_t(0), size_t(3), m[6].size() / 2, m[6].size() - 65}) {
        bytes bad = m[6];
        bad[pos] ^= 0x10;
        EXPECT_EQ(decrypt(bad), "!") << pos;
    }
    bytes bad_sig = m[6];
    bad_sig.back() ^= 0x01;
    EXPECT_EQ(decrypt(bad_sig), "!");
    zt_logpath = nullptr;
    // An unchanged record means that no key was spent on the damaged copies, so the intact message
    // still opens.
    EXPECT_EQ(file(peer_jid), before);
    EXPECT_NE(testkit::read_file(log).find("signal: zly podpis wiadomosci grupowej"), std::string::npos);
    EXPECT_EQ(decrypt(m[6]), "it6");
}

TEST_F(SenderKeys, JumpLimitAndSkippedKeys)
{
    bytes dist = from_hex(peer("sk_create", "peer"));
    ASSERT_EQ(sk_process(group, peer_jid, dist.data(), dist.size()), 1);
    std::vector<bytes> m;
    for (int i = 0; i <= 2001; i++)
        m.push_back(from_hex(peer("sk_encrypt", "peer", text_bytes(std::to_string(i)))));
    // The limit is 2,000 steps: message 2001 is refused and leaves the chain at 0, then message
    // 2000 is just within reach.
    EXPECT_EQ(decrypt(m[2001]), "!") << "2,001 ahead";
    EXPECT_EQ(decrypt(m[2000]), "2000");
    // Opening 2000 passes over 0 to 1999, of which the last 24 are kept: 1976 to 1999. The chain
    // then stands at 2001, so message 2001 opens without a jump.
    EXPECT_EQ(record(peer_jid).states[0].skipped_count, 24u);
    EXPECT_EQ(decrypt(m[1975]), "!") << "older than the 24 kept keys";
    EXPECT_EQ(decrypt(m[1976]), "1976");
    EXPECT_EQ(decrypt(m[2001]), "2001");
}

TEST_F(SenderKeys, DistributionMessages)
{
    uint8_t chain[32], sign[32];
    for (int i = 0; i < 32; i++)
        chain[i] = uint8_t(i), sign[i] = uint8_t(100 + i);
    bytes at5 = skdm(77, 5, chain, 32, sign);
    ASSERT_EQ(sk_process(group, peer_jid, at5.data(), at5.size()), 1);
    std::string stored = file(peer_jid);

    // A known id: a higher iteration changes nothing, a lower one resets.
    bytes at9 = skdm(77, 9, chain, 32, sign);
    EXPECT_EQ(sk_process(group, peer_jid, at9.data(), at9.size()), 1);
    EXPECT_EQ(file(peer_jid), stored);
    bytes at3 = skdm(77, 3, chain, 32, sign);
    EXPECT_EQ(sk_process(group, peer_jid, at3.data(), at3.size()), 1);
    stored = file(peer_jid);
    sk_rec r = record(peer_jid);
    EXPECT_EQ(r.states[0].iteration, 3u);
    EXPECT_FALSE(r.states[1].in_use);

    // Malformed: a 31-byte chain key, a missing signing key, too short.
    bytes short_chain = skdm(78, 0, chain, 31, sign);
    EXPECT_EQ(sk_process(group, peer_jid, short_chain.data(), short_chain.size()), 0);
    // Field 1 holds 1, then comes the header of field 3 with length 32 and the chain key; field 4,
    // the signing key, is absent.
    bytes no_sign{0x33, 0x08, 0x01, 0x1A, 0x20};
    no_sign.insert(no_sign.end(), chain, chain + 32);
    EXPECT_EQ(sk_process(group, peer_jid, no_sign.data(), no_sign.size()), 0);
    EXPECT_EQ(sk_process(group, peer_jid, at5.data(), 1), 0);
    EXPECT_EQ(file(peer_jid), stored);

    // Three ids are kept; a fourth drops the oldest.
    for (uint32_t id : {80u, 81u, 82u}) {
        bytes d = skdm(id, 0, chain, 32, sign);
        ASSERT_EQ(sk_process(group, peer_jid, d.data(), d.size()), 1);
    }
    // The newest id comes first: 77, 80, 81, 82 arrived in that order, so 77 is the one dropped.
    r = record(peer_jid);
    EXPECT_EQ(r.states[0].key_id, 82u);
    EXPECT_EQ(r.states[1].key_id, 81u);
    EXPECT_EQ(r.states[2].key_id, 80u);

    // A damaged file counts as empty.
    std::string f = file(peer_jid);
    kv_put("sk", (std::string(group) + "|" + peer_jid).c_str(), f.data(), long(f.size() - 1));
    bytes msg(100, 0x33);
    EXPECT_EQ(decrypt(msg), "!");
}

TEST_F(SenderKeys, FailedStoresFailTheOperation)
{
    bytes first = own_skdm();
    ASSERT_EQ(peer("sk_process", "me", first), "");
    char path[300];
    kv_path("sk", (std::string(group) + "|" + me).c_str(), path, sizeof path);
    // A non-empty directory on the temporary file's name makes every store of this record fail
    // until it is removed.
    std::string blocker = host_path(path) + "+tmp";
    std::filesystem::create_directories(blocker + "/x");
    std::string before = file(me);
    // Nothing may be sent if the step of the chain was not stored: the next message would use the
    // same key again.
    EXPECT_TRUE(encrypt("not stored").empty());
    EXPECT_EQ(file(me), before);
    std::filesystem::remove_all(blocker);
    bytes m = encrypt("stored");
    EXPECT_EQ(peer("sk_decrypt", "me", m), to_hex("stored", 6));

    // No own key yet and none can be stored: no distribution message.
    const char* other_group = "120363099999999999@g.us";
    kv_path("sk", (std::string(other_group) + "|" + me).c_str(), path, sizeof path);
    blocker = host_path(path) + "+tmp";
    std::filesystem::create_directories(blocker + "/x");
    uint8_t out[82];
    uint64_t len = 0;
    EXPECT_EQ(sk_own_skdm(other_group, me, out, &len), 0);
    std::filesystem::remove_all(blocker);

    // Receiving: the message stays decryptable.
    bytes dist = from_hex(peer("sk_create", "peer"));
    ASSERT_EQ(sk_process(group, peer_jid, dist.data(), dist.size()), 1);
    bytes theirs = from_hex(peer("sk_encrypt", "peer", text_bytes("theirs")));
    kv_path("sk", (std::string(group) + "|" + peer_jid).c_str(), path, sizeof path);
    blocker = host_path(path) + "+tmp";
    std::filesystem::create_directories(blocker + "/x");
    // The plaintext is withheld when the used key cannot be stored as spent; the old record stays,
    // so a second try succeeds.
    EXPECT_EQ(decrypt(theirs), "!");
    std::filesystem::remove_all(blocker);
    EXPECT_EQ(decrypt(theirs), "theirs");
}
