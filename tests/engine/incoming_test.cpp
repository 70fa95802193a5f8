// Incoming messages end to end: contacts and a group whose messages are
// encrypted by python3-axolotl (an independent Signal library) and delivered
// by the stand-in of the service; the engine decrypts, stores, reports and
// receipts them.
#include "engine/incoming.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "node_json.h"
#include "online.h"
#include "platform/file_trace.h"
#include "platform/paths.h"
#include "store_fixture.h"
#include "wire/axolotl_peer.h"
#include "wire/codec.h"
#include "wire/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;
using peertest::hex;

// These addresses only need to differ from each other. The contact is the usual sender, the member
// is a second author in the group, and the g.us address names the chat that group stanzas come
// from.
constexpr char contact[] = "48600100200@s.whatsapp.net";
constexpr char member[] = "48700100200@s.whatsapp.net";
constexpr char group[] = "120363000000000001@g.us";

// Cuts one value out of a peer reply by text search, not by parsing. The reply must have one space
// after the colon, and a quoted value ends at the next quote with no regard for escapes, which is
// enough for hex and short words.
std::string field(const std::string& json, const std::string& name)
{
    size_t at = json.find("\"" + name + "\": ");
    if (at == std::string::npos)
        return "";
    // Steps over the two quotes, the colon and the space: for "type" that is 4 + 4 = 8 characters,
    // so `at` lands on the first character of the value.
    at += name.size() + 4;
    if (json[at] == '"')
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    // A value without quotes, such as a number, ends before the next comma or closing brace.
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// A Message protobuf written with the writer, as bytes.
struct message {
    // Starts zeroed as an empty buffer and is freed by the destructor, so keep a message as a
    // local and pass it by address. What has to outlive it is taken with bytes(), which returns a
    // copy.
    pb_buf b{};
    ~message() { pb_free(&b); }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(b.data), size_t(b.length)); }
};

std::string text_message(const std::string& text)
{
    // A plain text message is field 1 alone. The copy made by bytes() is returned, as the buffer
    // goes away with `m`.
    message m;
    pb_str(&m.b, 1, text.c_str());
    return m.bytes();
}

// Signal padding: n bytes of value n.
std::string padded(std::string plain, int n = 3)
{
    // "ok" with the default n becomes 6f 6b 03 03 03. The count must fit one byte, since it is
    // also the value written.
    plain.append(size_t(n), char(n));
    return plain;
}

// Fixture for an engine that is online with a paired device. One Signal peer plays the senders:
// start_session gives it a session for an address, encrypt uses that session, deliver wraps the
// result in a message stanza, and got_line or line_of then look for what the engine reported. The
// helpers that use ASSERT return void because gtest demands it.
class Incoming : public online::Engine {
protected:
    void go_online()
    {
        // The order matters: the paired device has to be stored before the engine starts, and the
        // "passive" request must be answered before a test delivers anything. The session with the
        // contact is ready on return; other senders need their own start_session.
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
        start_session(contact);
    }
    // A sender device starts a session from the device's published keys.
    void start_session(const char* addr)
    {
        // Generates one fresh one-time prekey per session, then hands the peer what a sender would
        // fetch from the service: registration id, identity key, signed prekey with its signature,
        // and that one-time prekey. The peer answers an empty object when it accepts them.
        uint32_t pk_id;
        uint8_t pk[32];
        ASSERT_EQ(sig_gen_prekeys(1, &pk_id, pk), 1);
        std::string req = "{\"op\":\"start\",\"addr\":\"" + std::string(addr) +
                          "\",\"reg\":" + std::to_string(dev.reg_id) + ",\"ident\":\"" + hex(dev.ident_pub, 32) +
                          "\",\"spk_id\":" + std::to_string(dev.spk_id) + ",\"spk\":\"" + hex(dev.spk_pub, 32) +
                          "\",\"sig\":\"" + hex(dev.spk_sig, 64) + "\",\"pk_id\":" + std::to_string(pk_id) +
                          ",\"pk\":\"" + hex(pk, 32) + "\"}";
        ASSERT_EQ(contact_peer.call(req), "{}");
    }
    // The contact encrypts a plaintext: {type, hex}.
    std::pair<std::string, std::string> encrypt(const std::string& plain, const char* addr = contact)
    {
        // The address picks the session, so start_session must have run for it. The type comes
        // back as "pkmsg" while the device has not yet answered in that session, and as "msg"
        // afterwards; the data stays in hex, as deliver expects it.
        std::string out = contact_peer.call("{\"op\":\"encrypt\",\"addr\":\"" + std::string(addr) +
                                            "\",\"data\":\"" + hex(plain.data(), plain.size()) + "\"}");
        return {field(out, "type"), field(out, "data")};
    }
    // The stand-in delivers a message stanza with these enc children.
    void deliver(const std::string& attrs, const std::vector<std::pair<std::string, std::string>>& encs)
    {
        // Each pair is a type and its hex ciphertext, and the enc children keep the order of the
        // vector. That order counts when one child brings the key that the next one needs.
        std::string children;
        for (auto& [type, data] : encs)
            children += std::string(children.empty() ? "" : ",") + R"({"tag":"enc","attrs":[["v","2"],["type",")" +
                        type + R"("]],"bytes":")" + data + "\"}";
        // `attrs` goes between the brackets as it stands, so it must already be a comma-separated
        // list of JSON pairs.
        ASSERT_TRUE(peer->ok(R"(sendnode {"tag":"message","attrs":[)" + attrs + R"(],"children":[)" + children + "]}"));
    }
    std::string attrs(const char* id, const char* from = contact, const char* extra = "")
    {
        // `extra` is appended right after the last pair and so has to begin with a comma, as in
        // ,["notify","Ola"]. The time is the current one.
        return std::string(R"(["from",")") + from + R"("],["id",")" + id + R"("],["t",")" +
               std::to_string(now_ts()) + R"("],["type","text"])" + extra;
    }
    bool got_line(const std::string& word, const std::string& id)
    {
        // Field 2 of the line is the message id. The search covers every line recorded since the
        // last harness::clear(), so a test that expects a second report of the same id must clear
        // first, or the old line satisfies it at once.
        return poll_until([&] {
            for (auto& l : harness::with_word(word))
                if (l[2] == id)
                    return true;
            return false;
        });
    }
    harness::line line_of(const std::string& word, const std::string& id)
    {
        // Returns the oldest match, or an empty line when there is none. After a repeated report
        // of one id this is the earlier line, unless the records were cleared in between.
        for (auto& l : harness::with_word(word))
            if (l[2] == id)
                return l;
        return {};
    }
    // Holds the sending side of the sessions and sender keys, told apart by address, so a single
    // peer can be the contact, the member and the own phone.
    axolotl_peer contact_peer;
};

// Follows one message through the reported line, the receipt, the stored record and the unread
// count, then continues the same session after a reply, so that both Signal message types are
// decrypted.
TEST_F(Incoming, OneToOneMessagesAreDecryptedStoredReportedAndReceipted)
{
    go_online();
    auto [type, data] = encrypt(padded(text_message("Cześć, tu Ola")));
    // The first message of a session carries the prekey material, because the contact has had no
    // answer yet.
    ASSERT_EQ(type, "pkmsg");
    deliver(attrs("IN1", contact, R"(,["notify","Ola"])"), {{type, data}});
    ASSERT_TRUE(got_line("MSG", "IN1")) << online::log_text();
    // As checked here, field 1 is the chat, 4 tells whether the message is the account's own, 5 is
    // the sender, 6 the notified name, 7 the kind and 9 the text. In a one-to-one chat the chat
    // and the sender are the same address.
    auto l = line_of("MSG", "IN1");
    EXPECT_EQ(l[1], contact);
    EXPECT_EQ(l[4], "0");
    EXPECT_EQ(l[5], contact);
    EXPECT_EQ(l[6], "Ola");
    EXPECT_EQ(l[7], "text");
    EXPECT_EQ(l[8], "1");
    EXPECT_EQ(l[9], "Cześć, tu Ola");
    wn_arena a{};
    wn_node* r = sent(&a, "receipt", {{"id", "IN1"}, {"to", contact}});
    ASSERT_NE(r, nullptr);
    // Other receipts in these tests carry a type, "retry" or "sender"; an ordinary incoming
    // message gets none.
    EXPECT_EQ(wn_attr(r, "type"), nullptr) << "a plain delivery receipt";
    ar_free(&a);
    dm_rec* stored = db_msg_get(contact, "IN1");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(dm(stored, dm_text), "Cześć, tu Ola");
    EXPECT_STREQ(dm(stored, dm_addr), contact);
    dm_free(stored);
    EXPECT_EQ(db_chat(contact, 0)->unread, 1);

    // The device answers; from then on the contact sends plain "msg"s.
    uint8_t* out = nullptr;
    uint64_t out_len = 0;
    int prekey = -1;
    std::string reply = padded(text_message("ok"));
    // The engine's session exists because IN1 set it up, so the device can answer without any key
    // exchange of its own. Once the contact has decrypted this answer, it stops sending the prekey
    // form.
    ASSERT_EQ(sig_encrypt(contact, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), &out, &out_len,
                          &prekey), 1);
    std::string back = contact_peer.call("{\"op\":\"decrypt\",\"addr\":\"" + std::string(contact) +
                                         "\",\"type\":\"msg\",\"data\":\"" + hex(out, out_len) + "\"}");
    mem_free(out);
    // The peer leaves the padding in place, so the comparison is with the padded bytes:
    // 6f6b030303, not 6f6b.
    ASSERT_EQ(field(back, "data"), hex(reply.data(), reply.size()));
    // One byte of padding, the value 1, where IN1 had three: the length must be read from the last
    // byte and not assumed.
    auto second = encrypt(padded(text_message("Drugi"), 1));
    ASSERT_EQ(second.first, "msg");
    deliver(attrs("IN2"), {second});
    ASSERT_TRUE(got_line("MSG", "IN2"));
    EXPECT_EQ(line_of("MSG", "IN2")[9], "Drugi");
}

// A group text is readable only with the sender's key, so the stanza carries two enc children:
// first the key distribution in a one-to-one message, then the text encrypted with that key.
TEST_F(Incoming, GroupMessagesWithASenderKey)
{
    go_online();
    std::string dist = field(contact_peer.call(std::string(R"({"op":"sk_create","group":")") + group +
                                               R"(","sender":")" + member + "\"}"),
                             "data");
    ASSERT_FALSE(dist.empty());
    // The distribution travels in a one-to-one Signal message from the member.
    message skdm;
    // The distribution message holds the group in field 1 and the raw key bytes in field 2, and
    // itself sits in field 2 of the outer message. The peer gives the key in hex, hence unhex.
    pb_str(&skdm.b, 1, group);
    std::vector<uint8_t> dist_bytes = peertest::unhex(dist);
    pb_bytes(&skdm.b, 2, dist_bytes.data(), int64_t(dist_bytes.size()));
    message outer;
    pb_msg(&outer.b, 2, &skdm.b);
    // The member's session is the contact's (one Signal peer plays both).
    auto [type, data] = encrypt(padded(outer.bytes()));
    // Builds the padded text twice, taking the pointer from one and the size from the other. The
    // contents are equal, and both temporaries live until the end of the full expression.
    std::string sk = field(contact_peer.call(std::string(R"({"op":"sk_encrypt","group":")") + group +
                                             R"(","sender":")" + member + R"(","data":")" +
                                             hex(padded(text_message("Do grupy")).data(), 
                                                 padded(text_message("Do grupy")).size()) + "\"}"),
                           "data");
    ASSERT_FALSE(sk.empty());
    // The engine takes the author from the participant attribute. The peer files its sender key
    // under the member, yet the line and the receipt are expected to name the contact, whose
    // session carried the distribution.
    std::string extra = std::string(R"(,["participant",")") + contact + R"("])";
    deliver(attrs("G1", group, extra.c_str()), {{type, data}, {"skmsg", sk}});
    ASSERT_TRUE(got_line("MSG", "G1")) << online::log_text();
    auto l = line_of("MSG", "G1");
    EXPECT_EQ(l[1], group);
    EXPECT_EQ(l[5], contact);
    EXPECT_EQ(l[9], "Do grupy");
    wn_arena a{};
    EXPECT_NE(sent(&a, "receipt", {{"id", "G1"}, {"to", group}, {"participant", contact}}), nullptr);
    ar_free(&a);
}

// One stanza holds a good and a broken enc child. The good one must still be reported, while the
// broken one brings a retry receipt with keys for a new session.
TEST_F(Incoming, UndecryptableMessageAsksForARetryWithFreshKeys)
{
    go_online();
    auto good = encrypt(padded(text_message("dobra")));
    // The hex escape ends before "g", which is no hex digit, so this is one byte 0x33 and 33
    // characters of text: 34 bytes.
    std::string junk = hex("\x33garbage-that-is-no-signal-message", 34);
    deliver(attrs("BAD1"), {good, {"msg", junk}});
    ASSERT_TRUE(got_line("MSG", "BAD1"));
    wn_arena a{};
    wn_node* r = sent(&a, "receipt", {{"id", "BAD1"}, {"type", "retry"}});
    ASSERT_NE(r, nullptr);
    wn_node* retry = wn_child(r, "retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_STREQ(wn_attr(retry, "count"), "1");
    EXPECT_STREQ(wn_attr(retry, "id"), "BAD1");
    wn_node* reg = wn_child(r, "registration");
    ASSERT_NE(reg, nullptr);
    // The registration id is sent as four bytes, highest first. The next line rebuilds it from the
    // lower two, so an id of 0x1234 arrives as 00 00 12 34.
    ASSERT_EQ(reg->content_len, 4);
    EXPECT_EQ(uint32_t(reg->content[2]) << 8 | reg->content[3], dev.reg_id);
    wn_node* keys = wn_child(r, "keys");
    ASSERT_NE(keys, nullptr);
    // The receipt has to offer a complete key set; the loop names the child that is missing when
    // the check fails.
    for (const char* tag : {"type", "identity", "key", "skey", "device-identity"})
        EXPECT_NE(wn_child(keys, tag), nullptr) << tag;
    EXPECT_EQ(wn_child(keys, "identity")->content_len, 32);
    // The retry receipt does not replace the acknowledgement of the stanza; both have to leave.
    EXPECT_NE(sent(&a, "ack", {{"id", "BAD1"}, {"class", "message"}}), nullptr);
    ar_free(&a);

    // Each further failure of the same sender costs a prekey only up to the
    // limit of its window.
    uint32_t next = dev.next_prekey_id;
    // With a limit of 5 this delivers seven failures, BAD2 to BAD8. The wait below looks for BAD8
    // by name, so a change of the limit needs a change there too.
    for (int i = 0; i < retry_prekeys_max + 2; i++) {
        std::string id = "BAD" + std::to_string(i + 2);
        deliver(attrs(id.c_str()), {{"msg", junk}});
    }
    ASSERT_TRUE(poll_until([&] { return online::log_text().find("BAD8 od") != std::string::npos; }));
    // BAD1 already took one prekey of this sender's window before `next` was read. With a limit of
    // 5, four of the seven further failures get a fresh key and the rest are retried without one,
    // which the log line confirms.
    EXPECT_EQ(dev.next_prekey_id, next + uint32_t(retry_prekeys_max - 1));
    EXPECT_NE(online::log_text().find("retry bez nowego klucza: limit dla"), std::string::npos);
}

// A protocol message or reaction about message `id`.
std::string about(const char* id, int field, int type, const std::string& edited_text, const std::string& emoji = "")
{
    // The key names its target by the message id alone, in field 3, without an author. Outer field
    // 46 is a reaction with the emoji in field 2; outer field 12 is a protocol message with its
    // type there. Type 14 is an edit and carries the new message in field 14, type 0 a revocation.
    // Arguments that do not belong to the chosen form are ignored.
    message key, inner, out;
    pb_str(&key.b, 3, id);
    pb_msg(&inner.b, 1, &key.b);
    if (field == 46) {
        pb_str(&inner.b, 2, emoji.c_str());
    } else {
        pb_varint(&inner.b, 2, uint64_t(type));
        if (type == 14) {
            message edited;
            pb_str(&edited.b, 1, edited_text.c_str());
            pb_msg(&inner.b, 14, &edited.b);
        }
    }
    pb_msg(&out.b, field, &inner.b);
    return out.bytes();
}

// Only the author may edit or revoke a message, while any member may react to it. One message, E1,
// goes through all of this, and each accepted change is reported as a new MSG line under E1, not
// under the id of the stanza that brought the change.
TEST_F(Incoming, EditsReactionsAndRevocationsByTheirAuthors)
{
    go_online();
    // go_online covers only the contact. The member needs a session too, as its sender key travels
    // in a one-to-one message of its own.
    start_session(member);
    const std::string thumbs = "\xF0\x9F\x91\x8D";
    // Each member hands out its sender key with its first group message.
    std::vector<std::string> introduced;
    auto group_send = [&](const char* sender, const char* id, const std::string& plain) {
        std::vector<std::pair<std::string, std::string>> encs;
        // A sender's key is created and sent once, ahead of its first group text. Later calls
        // reuse it and deliver the skmsg alone.
        if (std::find(introduced.begin(), introduced.end(), sender) == introduced.end()) {
            introduced.push_back(sender);
            std::string dist = field(contact_peer.call(std::string(R"({"op":"sk_create","group":")") + group +
                                                       R"(","sender":")" + sender + "\"}"),
                                     "data");
            message skdm, outer;
            pb_str(&skdm.b, 1, group);
            std::vector<uint8_t> d = peertest::unhex(dist);
            pb_bytes(&skdm.b, 2, d.data(), int64_t(d.size()));
            pb_msg(&outer.b, 2, &skdm.b);
            encs.push_back(encrypt(padded(outer.bytes()), sender));
        }
        // Kept in a variable because its data and size are both needed in the request below.
        std::string p = padded(plain);
        encs.push_back({"skmsg", field(contact_peer.call(std::string(R"({"op":"sk_encrypt","group":")") + group +
                                                         R"(","sender":")" + sender + R"(","data":")" +
                                                         hex(p.data(), p.size()) + "\"}"),
                                       "data")});
        std::string extra = std::string(R"(,["participant",")") + sender + R"("])";
        deliver(attrs(id, group, extra.c_str()), encs);
    };
    // Reads one slot of a stored group message, with "?" for a record that is not found, so that
    // it differs from an empty slot. The text is copied before the record is freed.
    auto stored = [](const char* slot_id, int slot) {
        dm_rec* m = db_msg_get(group, slot_id);
        std::string out = m ? dm(m, slot) : "?";
        dm_free(m);
        return out;
    };

    group_send(contact, "E1", text_message("pierwsza wersja"));
    ASSERT_TRUE(got_line("MSG", "E1")) << online::log_text();
    // The edit is reported as E1 again. Without clearing, got_line would be satisfied by the first
    // version's line.
    harness::clear();
    group_send(contact, "E2", about("E1", 12, 14, "poprawiona"));
    ASSERT_TRUE(got_line("MSG", "E1"));
    auto l = line_of("MSG", "E1");
    EXPECT_EQ(l[9], "poprawiona");
    EXPECT_EQ(l[18], "1") << "marked edited";
    harness::clear();

    // Another member's edit and revocation change nothing.
    group_send(member, "E3", about("E1", 12, 14, "obca"));
    group_send(member, "E4", about("E1", 12, 0, ""));
    // A refused change produces no line to wait for, so the log is watched instead. The message is
    // for E4, the later of the two, so the edit in E3 has been delivered before it.
    ASSERT_TRUE(poll_until([] { return online::log_text().find("usuniecie E1 od") != std::string::npos; }));
    EXPECT_TRUE(harness::with_word("MSG").empty());
    EXPECT_EQ(stored("E1", dm_text), "poprawiona");
    EXPECT_EQ(stored("E1", dm_kind), "text");
    EXPECT_NE(online::log_text().find("edycja E1 od 48700100200@s.whatsapp.net pominiete: nie autor"),
              std::string::npos);

    // Reactions of two members with the same emoji; then the author revokes
    // and the reactions stay.
    group_send(member, "E5", about("E1", 46, 0, "", thumbs));
    group_send(contact, "E6", about("E1", 46, 0, "", thumbs));
    // From here the lines are counted instead of cleared: two reactions, then the revocation as
    // the third and the withdrawn reaction as the fourth.
    ASSERT_TRUE(poll_until([&] { return harness::with_word("MSG").size() == 2; }));
    // Field 17 is the emoji followed by how many members chose it. A single reaction shows the
    // bare emoji, as the last check of this test expects.
    EXPECT_EQ(harness::with_word("MSG")[1][17], thumbs + "2");
    group_send(contact, "E7", about("E1", 12, 0, ""));
    ASSERT_TRUE(poll_until([&] { return harness::with_word("MSG").size() == 3; }));
    // The revocation empties the text and changes the kind but must leave the reactions alone.
    l = harness::with_word("MSG")[2];
    EXPECT_EQ(l[7], "deleted");
    EXPECT_EQ(l[9], "");
    EXPECT_EQ(l[17], thumbs + "2");
    // A reaction with an empty text takes the member's back.
    group_send(member, "E8", about("E1", 46, 0, "", ""));
    ASSERT_TRUE(poll_until([&] { return harness::with_word("MSG").size() == 4; }));
    EXPECT_EQ(harness::with_word("MSG")[3][17], thumbs);
}

// A message written on the account's phone reaches this device with the own address as sender. The
// chat therefore has to come from the wrapper inside, not from the stanza's "from".
TEST_F(Incoming, MessageSentFromTheOwnPhoneGoesToItsChat)
{
    go_online();
    const char* phone = "48100200300:2@s.whatsapp.net";
    start_session(phone);
    message sent_msg, wrapper;
    // Outer field 31 is the wrapper: field 1 names the chat, field 2 holds the message itself.
    // Serialized bytes serve for field 2, because a nested message and a byte string are encoded
    // alike in protobuf.
    pb_str(&wrapper.b, 1, contact);
    std::string inner = text_message("wyslane z telefonu");
    pb_bytes(&wrapper.b, 2, inner.data(), int64_t(inner.size()));
    pb_msg(&sent_msg.b, 31, &wrapper.b);
    deliver(attrs("OWN1", phone, R"(,["recipient","48600100200@s.whatsapp.net"])"),
            {encrypt(padded(sent_msg.bytes()), phone)});
    ASSERT_TRUE(got_line("MSG", "OWN1")) << online::log_text();
    auto l = line_of("MSG", "OWN1");
    EXPECT_EQ(l[1], contact);
    EXPECT_EQ(l[4], "1");
    // The sender is reported without the device part: ":2" is gone. Field 4 is "1" for an own
    // message, and the receipt has the type "sender".
    EXPECT_EQ(l[5], "48100200300@s.whatsapp.net");
    EXPECT_EQ(l[8], "2");
    EXPECT_EQ(l[9], "wyslane z telefonu");
    wn_arena a{};
    EXPECT_NE(sent(&a, "receipt", {{"id", "OWN1"}, {"type", "sender"}}), nullptr);
    ar_free(&a);
}

// A history notice is protocol type 5 with its details in field 6. This one comes from the
// contact, not from the own account, so the engine must log that it was skipped.
TEST_F(Incoming, HistoryOnlyFromTheOwnAccountAndUnavailableMessages)
{
    go_online();
    message proto, outer, note;
    pb_str(&note.b, 1, "https://media.example/history");
    pb_varint(&proto.b, 2, 5);
    pb_msg(&proto.b, 6, &note.b);
    pb_msg(&outer.b, 12, &proto.b);
    deliver(attrs("H1"), {encrypt(padded(outer.bytes()))});
    ASSERT_TRUE(poll_until([] {
        return online::log_text().find("historia od 48600100200@s.whatsapp.net pominieta") != std::string::npos;
    }));
    // A stanza whose content the service could not hand over is logged and
    // still receipted.
    ASSERT_TRUE(peer->ok(R"(sendnode {"tag":"message","attrs":[["from","48600100200@s.whatsapp.net"],["id","U1"],)"
                         R"(["type","text"]],"children":[{"tag":"unavailable","attrs":[]}]})"));
    ASSERT_TRUE(poll_until([] { return online::log_text().find("wiadomosc niedostepna U1") != std::string::npos; }));
    wn_arena a{};
    EXPECT_NE(sent(&a, "receipt", {{"id", "U1"}}), nullptr);
    ar_free(&a);
}

// A burst of one-to-one and group messages (a chat new to the store among
// them) with the power cut after each sync the engine made: on what the cut
// left, every message whose receipt had left by then is stored exactly
// once, its chat is in the index, and every stored line reads whole.
TEST_F(Incoming, BurstKeepsEveryReceiptedMessageThroughAPowerCut)
{
    go_online();
    // Puts the contact's chat in the store before tracing starts. The group is left as the chat
    // that first appears during the burst.
    deliver(attrs("P0"), {encrypt(padded(text_message("pierwsza")))});
    ASSERT_TRUE(got_line("MSG", "P0"));
    const std::string dist = field(contact_peer.call(std::string(R"({"op":"sk_create","group":")") + group +
                                                     R"(","sender":")" + contact + "\"}"),
                                   "data");
    ASSERT_FALSE(dist.empty());
    message skdm, outer;
    pb_str(&skdm.b, 1, group);
    std::vector<uint8_t> dist_bytes = peertest::unhex(dist);
    pb_bytes(&skdm.b, 2, dist_bytes.data(), int64_t(dist_bytes.size()));
    pb_msg(&outer.b, 2, &skdm.b);
    auto group_text = [&](const std::string& text) {
        std::string plain = padded(text_message(text));
        return field(contact_peer.call(std::string(R"({"op":"sk_encrypt","group":")") + group + R"(","sender":")" +
                                       contact + R"(","data":")" + hex(plain.data(), plain.size()) + "\"}"),
                     "data");
    };

    // Static because the hook below captures nothing. It has to be emptied by hand, since a static
    // keeps its contents when the test is repeated in one process.
    static std::vector<std::pair<std::string, size_t>> left;   // receipt id, syncs before it left
    left.clear();
    // Notes how many syncs had been made when each receipt left. That number is what the receipt
    // may rely on: later syncs cannot vouch for it.
    confirm_left_hook = [](const char* tag, const char* id) {
        if (std::string(tag) == "receipt")
            left.emplace_back(id, file_trace_syncs());
    };
    const std::string live = kv_dir();
    // Started after P0, so the trace and the sync count cover the burst only.
    file_trace_start(host_path(live));
    std::vector<std::pair<std::string, std::string>> sent_ids;   // chat, id
    const std::string in_group = std::string(R"(,["participant",")") + contact + R"("])";
    // Every fourth message goes to the group: P4, P8, P12 and P16, the first of them with the key
    // distribution, and the other twelve to the contact. The loop does not poll, so the stanzas
    // are sent before the engine is given a turn.
    for (int i = 1; i <= 16; i++) {
        std::string id = "P" + std::to_string(i);
        if (i % 4 == 0) {
            std::vector<std::pair<std::string, std::string>> encs;
            if (i == 4)
                encs.push_back(encrypt(padded(outer.bytes())));
            encs.emplace_back("skmsg", group_text("grupa " + id));
            deliver(attrs(id.c_str(), group, in_group.c_str()), encs);
            sent_ids.emplace_back(group, id);
        } else {
            deliver(attrs(id.c_str()), {encrypt(padded(text_message("wiadomosc " + id)))});
            sent_ids.emplace_back(contact, id);
        }
    }
    ASSERT_TRUE(poll_until([&] { return left.size() >= sent_ids.size(); })) << online::log_text();
    // The hook is global and would go on recording in later tests.
    confirm_left_hook = nullptr;
    const size_t syncs = file_trace_syncs();
    // Without a sync there would be no cut to examine and the checks below would pass without
    // testing anything. The upper bound for 16 messages is 64.
    ASSERT_GT(syncs, 0u);
    // One sync per file and folder per burst, not per message.
    EXPECT_LT(syncs, 4 * sent_ids.size());

    store_test::after_every_cut(live, syncs, [&](size_t k, const std::string& cut) {
        for (const auto& [chat, id] : sent_ids) {
            // A receipt that left after 3 syncs binds the cuts from k = 3 on. At k = 2 it had not
            // left yet, so the message may still be missing there.
            bool receipted = std::any_of(left.begin(), left.end(),
                                         [&](const auto& l) { return l.first == id && l.second <= k; });
            int found = store_test::stored_copies(chat, id);
            // Holds for unreceipted messages as well: they may be stored or lost, but not stored
            // twice.
            EXPECT_LE(found, 1) << id;
            if (receipted) {
                EXPECT_EQ(found, 1) << id << " was receipted";
                EXPECT_NE(db_chat(chat.c_str(), 0), nullptr) << chat;
            }
        }
        store_test::expect_whole_message_lines(cut);
    });
}

TEST_F(Incoming, MessageThatCannotReachTheDiskIsNotReceipted)
{
    go_online();
    // The chat's message file cannot be written: a folder stands in its way.
    char path[300];
    // Asks the store for the path of the chat's message file, then makes a folder of that name, so
    // that opening it for writing fails.
    kv_path("m", contact, path, sizeof path);
    std::filesystem::create_directories(host_path(path));
    deliver(attrs("D1"), {encrypt(padded(text_message("nie do zapisania")))});
    ASSERT_TRUE(poll_until([] { return online::log_text().find("zapis wiadomosci D1 nieudany") != std::string::npos; }));
    // The service keeps it and delivers it again later.
    std::vector<uint8_t> plain;
    // Reads what the engine sent until no further frame comes. The failure was logged before this,
    // and a receipt for D1 among the frames fails the test.
    while (peer->frame(&plain, nullptr, 0.5)) {
        wn_arena a{};
        wn_node* n = wn_decode(&a, plain.data(), long(plain.size()));
        // The attribute is tested for null before a std::string is made from it, as a node without
        // an id is possible.
        EXPECT_FALSE(n && std::string(n->tag) == "receipt" && wn_attr(n, "id") && std::string(wn_attr(n, "id")) == "D1");
        ar_free(&a);
    }
}

// An unavailable message with a sender is receipted, as U1 shows. With an empty "from" there is
// nobody to answer, so neither a receipt nor an ack may leave.
TEST_F(Incoming, MessageWithoutASenderIsDroppedUnanswered)
{
    go_online();
    ASSERT_TRUE(peer->ok(R"(sendnode {"tag":"message","attrs":[["from",""],["id","E1"],)"
                         R"(["type","text"]],"children":[{"tag":"unavailable","attrs":[]}]})"));
    ASSERT_TRUE(poll_until([] { return online::log_text().find("wiadomosc E1 bez nadawcy pominieta") != std::string::npos; }));
    std::vector<uint8_t> plain;
    while (peer->frame(&plain, nullptr, 0.5)) {
        wn_arena a{};
        wn_node* n = wn_decode(&a, plain.data(), long(plain.size()));
        const bool answer = n && (std::string(n->tag) == "receipt" || std::string(n->tag) == "ack") &&
                            wn_attr(n, "id") && std::string(wn_attr(n, "id")) == "E1";
        EXPECT_FALSE(answer) << "answered " << (n ? n->tag : "?");
        ar_free(&a);
    }
}

// Calls unwrap directly, without going online. The wrappers are built from the inside out: 37 and
// 53 hold the inner message in field 1, while 31 has the destination in field 1 and the message in
// field 2.
TEST_F(Incoming, UnwrapPeelsAtMostFiveWrappers)
{
    // 37 inside 53 inside 31: three passes.
    message m37, m53, m31, outer;
    std::string text = text_message("srodek");
    pb_bytes(&m37.b, 1, text.data(), int64_t(text.size()));
    message l37;
    pb_msg(&l37.b, 37, &m37.b);
    pb_msg(&m53.b, 1, &l37.b);
    message l53;
    pb_msg(&l53.b, 53, &m53.b);
    pb_str(&m31.b, 1, contact);
    pb_msg(&m31.b, 2, &l53.b);
    pb_msg(&outer.b, 31, &m31.b);
    std::string data = outer.bytes();
    char dest[80] = "";
    int64_t n = 0;
    // Peels 31, then 53, then 37, and gives back the text message byte for byte. The destination
    // found in the 31 layer is copied to `dest`.
    const uint8_t* in = unwrap(reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()), &n, dest, sizeof dest);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), size_t(n)), text);
    EXPECT_STREQ(dest, contact);

    // Six wrappers: the sixth stays.
    std::string cur = text;
    // Each round puts the bytes so far into field 1 of a wrapper 40. bytes() copies them out
    // before the round's buffers are freed.
    for (int i = 0; i < 6; i++) {
        message w, l;
        pb_bytes(&w.b, 1, cur.data(), int64_t(cur.size()));
        pb_msg(&l.b, 40, &w.b);
        cur = l.bytes();
    }
    in = unwrap(reinterpret_cast<const uint8_t*>(cur.data()), int64_t(cur.size()), &n, nullptr, 0);
    // Five layers come off from the outside, so the innermost wrapper is left around the text. It
    // is built here by hand for the comparison.
    message last;
    pb_bytes(&last.b, 1, text.data(), int64_t(text.size()));
    message wrapped;
    pb_msg(&wrapped.b, 40, &last.b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), size_t(n)), wrapped.bytes());
}

} // namespace
