/*
 * Takes one message stanza from decryption to its answer. handle_message works out chat, sender
 * and ownership into a context, decrypts each "enc" child, strips padding and wrappers, takes any
 * sender key, and hands the inner message to handle_inner, which stores it or applies it to an
 * older one. Changed chats collect in the context's touched set and are synced to disk before any
 * answer goes out, because the answer lets the service forget the stanza. One failed child makes
 * the answer a retry receipt, whose fresh keys are rationed per sender device.
 */
#include "engine/incoming.h"

#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/message_content.h"
#include "engine/media/history_sync.h"
#include "engine/message_status.h"
#include "engine/outgoing/fanout.h"
#include "engine/message_updates.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "foundation/service.h"
#include "wire/jid.h"
#include "wire/sender_keys.h"
#include "wire/signal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

struct prekey_budget {
    // Time of the first request in the current window, in seconds.
    int64_t window_start;
    int used;
};
// One-time prekeys spent on retry receipts, per sender device.
std::map<std::string, prekey_budget> retry_budget;
constexpr size_t retry_budget_senders = 256;

// Whether another fresh prekey may be spent on this sender device now.
bool take_prekey_budget(const std::string& sender)
{
    int64_t now = now_ts();
    auto it = retry_budget.find(sender);
    if (it == retry_budget.end()) {
        if (retry_budget.size() >= retry_budget_senders) {
            // Forget the senders whose window has passed; a table full of
            // current ones refuses newcomers until a window passes.
            for (auto i = retry_budget.begin(); i != retry_budget.end();)
                i = now - i->second.window_start >= retry_prekeys_window ? retry_budget.erase(i) : std::next(i);
            if (retry_budget.size() >= retry_budget_senders)
                return false;
        }
        it = retry_budget.emplace(sender, prekey_budget{now, 0}).first;
    }
    // The window is fixed, not sliding: it starts with the first request and is replaced once
    // retry_prekeys_window has passed. Five retries from second 0 on use up the allowance; a sixth
    // at second 599 is refused, while one at second 600 opens a new window and counts as its
    // first.
    if (now - it->second.window_start >= retry_prekeys_window)
        it->second = {now, 0};
    if (it->second.used >= retry_prekeys_max)
        return false;
    it->second.used++;
    return true;
}

// Asks the sender to encrypt the message again. The receipt goes out in any case; the key bundle
// is added when the device's budget allows it and a prekey could be made.
void send_retry(const wn_node* st, const std::string& sender_device)
{
    wn_arena a{};
    const char* id = wn_attr(st, "id");
    wn_node* r = wn(&a, "receipt", "id", id, "to", wn_attr(st, "from"), "type", "retry", "participant",
                    wn_attr(st, "participant"), "recipient", wn_attr(st, "recipient"));
    wn_add(&a, r, wn(&a, "retry", "count", "1", "id", id, "t", wn_attr(st, "t"), "v", "1"));
    wn_add(&a, r, be_node(&a, "registration", dev.reg_id, 4));
    uint32_t pk_id = 0;
    uint8_t pk[32];
    if (take_prekey_budget(sender_device)) {
        if (sig_gen_prekeys(1, &pk_id, pk) == 1) {
            // The new prekey is saved before the receipt offers it: a message encrypted to it
            // could not be opened after a restart that lost the private half.
            save_dev();
            wn_node* keys = wn_add(&a, r, wn(&a, "keys"));
            uint8_t type = 0x05;
            wn_add(&a, keys, bytes_node(&a, "type", &type, 1));
            wn_add(&a, keys, bytes_node(&a, "identity", dev.ident_pub, 32));
            wn_node* key = wn_add(&a, keys, wn(&a, "key"));
            // The id field is 3 bytes wide, so the mask keeps the low 24 bits: 0x01000002 is sent
            // as 0x000002.
            wn_add(&a, key, be_node(&a, "id", pk_id & 0xFFFFFF, 3));
            wn_add(&a, key, bytes_node(&a, "value", pk, 32));
            wn_node* skey = wn_add(&a, keys, wn(&a, "skey"));
            wn_add(&a, skey, be_node(&a, "id", dev.spk_id & 0xFFFFFF, 3));
            wn_add(&a, skey, bytes_node(&a, "value", dev.spk_pub, 32));
            wn_add(&a, skey, bytes_node(&a, "signature", dev.spk_sig, 64));
            wn_add(&a, keys, bytes_node(&a, "device-identity", dev.identity, dev.identity_len));
        }
    } else {
        zt_log("retry bez nowego klucza: limit dla %s", sender_device.c_str());
    }
    send_node(r);
    ar_free(&a);
}

void send_delivery(const wn_node* st, bool own)
{
    wn_arena a{};
    wn_node* r = wn(&a, "receipt", "id", wn_attr(st, "id"), "to", wn_attr(st, "from"), "participant",
                    wn_attr(st, "participant"), "recipient", wn_attr(st, "recipient"));
    // The type is set just for the account's own messages, sent from another of its devices; a
    // receipt to someone else goes without one.
    if (own)
        wn_set(&a, r, "type", wn_is(wn_attr(st, "type"), "peer_msg") ? "peer_msg" : "sender");
    send_node(r);
    ar_free(&a);
}

// What one stanza works on.
struct context {
    // Borrowed from the caller of handle_message; its attributes are read throughout, so it must
    // outlive the context.
    const wn_node* st;
    std::string chat;
    std::string sender;          // chat key
    std::string sender_device;   // full JID
    // For a group stanza this is the group, not a person, and it names the group whose sender key
    // decrypts the message.
    std::string user;            // bare "from"
    bool own;
    int64_t t;
    std::set<std::string> touched;   // chats whose files changed
};

void new_message(context& c, const char* id, dm_rec* m)
{
    dm_set(m, dm_id, id);
    dm_seti(m, dm_time, long(c.t));
    dm_set(m, dm_own, c.own ? "1" : "0");
    dm_set(m, dm_from, c.own ? own_pn : c.sender.c_str());
    // The account's own messages get no name; the sender of any other is looked up by chat key.
    if (!c.own)
        dm_set(m, dm_name, person_name(c.sender.c_str()).c_str());
    dm_set(m, dm_status, c.own ? "2" : "1");
    dm_set(m, dm_addr, c.sender_device.c_str());
}

// An edit or revocation counts only when it comes from the message's author.
bool by_author(const context& c, const std::string& chat, const std::string& id, const char* what)
{
    if (msg_author(chat.c_str(), id.c_str(), c.sender.c_str(), c.own))
        return true;
    zt_log("%s %s od %s pominiete: nie autor", what, id.c_str(), c.sender_device.c_str());
    return false;
}

void apply_edit(context& c, const std::string& chat, const std::string& id, const uint8_t* msg, int64_t len)
{
    if (!by_author(c, chat, id, "edycja"))
        return;
    // A scratch record: parse_content fills it just to get the new text out of the edited message.
    // The stored message is changed by update_msg, and the record is freed whether or not parsing
    // worked.
    dm_rec* m = dm_new();
    if (!m)
        return;
    dm_set(m, dm_id, id.c_str());
    if (parse_content(chat.c_str(), msg, len, m)) {
        update_msg(chat.c_str(), id.c_str(), fn_edit, dm(m, dm_text));
        c.touched.insert(chat);
    }
    dm_free(m);
}

// Tries the special forms in turn (fields 12, 58 and 46), and each returns when it matches, so a
// change to an older message is not also stored as a new one. What remains is treated as ordinary
// content.
void handle_inner(context& c, const std::string& chat, const uint8_t* in, int64_t n)
{
    const char* msg_id = wn_attr(c.st, "id");
    const uint8_t* p;
    int64_t len;
    if (pb_len_field(in, n, 12, &p, &len)) {
        uint64_t type = 0;
        // A missing type must be told apart from type 0, which revokes a message. Without this
        // flag, a message with no type would be taken as a revocation, because the variable starts
        // at 0.
        bool typed = pb_varint_field(p, len, 2, &type);
        const uint8_t* key;
        int64_t key_len;
        std::string id;
        if (pb_len_field(p, len, 1, &key, &key_len))
            id = pb_text_field(key, key_len, 3, 63);
        if (!typed)
            return;
        const uint8_t* q;
        int64_t q_len;
        if (type == 0 && !id.empty()) {
            // Here id is the message being revoked, read from the key inside the field, not the id
            // of the stanza that carries the request.
            if (by_author(c, chat, id, "usuniecie")) {
                update_msg(chat.c_str(), id.c_str(), fn_revoke, nullptr);
                c.touched.insert(chat);
            }
        } else if (type == 14 && !id.empty() && pb_len_field(p, len, 14, &q, &q_len)) {
            apply_edit(c, chat, id, q, q_len);
        } else if (type == 5 && pb_len_field(p, len, 6, &q, &q_len)) {
            // The account's history comes from its own phone only.
            if (!c.own)
                zt_log("historia od %s pominieta: nie wlasne konto", c.sender_device.c_str());
            else
                history_sync(q, q_len, wn_attr(c.st, "id"));
        } else if (type == 3) {
            // The timer code gets the whole message, not just the contents of field 12.
            content_timer(chat.c_str(), in, n);
        }
        return;
    }
    // The other form of an edit, nested deeper: field 58, then 1, then 12, whose field 14 is the
    // new content and whose field 1 holds the key of the edited message. It ends in the same
    // apply_edit and thus the same author check.
    if (pb_len_field(in, n, 58, &p, &len)) {
        const uint8_t *m1, *pm, *edited, *key;
        int64_t m1_len, pm_len, edited_len, key_len;
        if (pb_len_field(p, len, 1, &m1, &m1_len) && pb_len_field(m1, m1_len, 12, &pm, &pm_len) &&
            pb_len_field(pm, pm_len, 14, &edited, &edited_len)) {
            std::string id;
            if (pb_len_field(pm, pm_len, 1, &key, &key_len))
                id = pb_text_field(key, key_len, 3, 63);
            if (!id.empty())
                apply_edit(c, chat, id, edited, edited_len);
        }
        return;
    }
    if (pb_len_field(in, n, 46, &p, &len)) {
        const uint8_t* key;
        int64_t key_len;
        std::string id;
        if (pb_len_field(p, len, 1, &key, &key_len))
            id = pb_text_field(key, key_len, 3, 63);
        std::string text = pb_text_field(p, len, 2, 39);
        // An empty id stops the change, but an empty text is still passed on. There is no author
        // check, since people react to messages written by others.
        if (!id.empty()) {
            reaction_rec r{c.own ? own_pn : c.sender.c_str(), text.c_str()};
            update_msg(chat.c_str(), id.c_str(), fn_react, &r);
            c.touched.insert(chat);
        }
        return;
    }
    dm_rec* m = dm_new();
    if (!m)
        return;
    new_message(c, msg_id, m);
    // Content that cannot be parsed leaves no record and does not mark the chat as touched, so
    // there is nothing to sync for it.
    if (parse_content(chat.c_str(), in, n, m)) {
        store_and_emit(chat.c_str(), m, 1);
        c.touched.insert(chat);
    }
    dm_free(m);
}

} // namespace

// The result points into data and is not a copy, so it lives as long as that buffer does. Each
// pass peels one layer: for a field 31 holding a field 37 holding a text, the first pass enters
// 31, the second enters 37, and the third finds no wrapper and stops. Data without a wrapper comes
// back as it is.
const uint8_t* unwrap(const uint8_t* data, int64_t length, int64_t* inner_length, char* destination,
                      size_t destination_size)
{
    const uint8_t* cur = data;
    int64_t cur_len = length;
    for (int pass = 0; pass < 5; pass++) {
        pb_iter it;
        pb_reader(&it, cur, cur_len);
        pb_field f{};
        bool peeled = false;
        // peeled is tested first, so the scan of a level ends as soon as a wrapper's content is
        // found and the next pass starts inside it.
        while (!peeled && pb_next(&it, &f) == 1) {
            if (f.wire != 2)
                continue;
            const uint8_t* p;
            int64_t n;
            if (f.number == 31) {
                // Field 31 differs from the other wrappers: its field 1 is the destination chat
                // and its message is in field 2, while the others hold the message in field 1.
                if (destination && destination_size && pb_len_field(f.data, f.length, 1, &p, &n))
                    std::snprintf(destination, destination_size, "%.*s", int(n), reinterpret_cast<const char*>(p));
                if (pb_len_field(f.data, f.length, 2, &p, &n)) {
                    cur = p;
                    cur_len = n;
                    peeled = true;
                }
            } else if (f.number == 37 || f.number == 40 || f.number == 53 || f.number == 55 || f.number == 59 ||
                       f.number == 74) {
                if (pb_len_field(f.data, f.length, 1, &p, &n)) {
                    cur = p;
                    cur_len = n;
                    peeled = true;
                }
            }
        }
        if (!peeled)
            break;
    }
    *inner_length = cur_len;
    return cur;
}

void handle_message(const wn_node* st)
{
    const char* from = wn_attr(st, "from");
    const char* id = wn_attr(st, "id");
    // A sender that decodes to an empty text leaves no one to answer: the
    // stanza is dropped instead of receipted to nobody.
    if (from && !*from) {
        zt_log("wiadomosc %s bez nadawcy pominieta", id ? id : "-");
        return;
    }
    if (!from || !id) {
        ack(st, st->tag);
        return;
    }
    context c{};
    c.st = st;
    const char* t = wn_attr(st, "t");
    c.t = t ? std::strtoll(t, nullptr, 10) : now_ts();
    std::string group_suffix = std::string("@") + svc_group_server;
    bool group = std::strstr(from, group_suffix.c_str()) || std::strstr(from, "@broadcast");
    c.user = jid_bare(from);

    const char* participant = wn_attr(st, "participant");
    const char* recipient = wn_attr(st, "recipient");
    // Records which phone number belongs to a "@lid" address, and ignores pairs whose first side
    // is not one. This runs before the chat keys are worked out below, so those can already use
    // the pairing.
    auto map_lid = [](const char* lid_side, const char* pn) {
        if (lid_side && pn && std::strstr(lid_side, "@lid"))
            db_lid_set(jid_bare(lid_side).c_str(), jid_bare(pn).c_str());
    };
    map_lid(from, wn_attr(st, "sender_pn"));
    if (participant)
        map_lid(participant, wn_attr(st, "participant_pn"));
    if (recipient)
        map_lid(recipient, wn_attr(st, "peer_recipient_pn"));

    std::string own_user = jid_user_part(own_pn), own_lid_user = jid_user_part(own_lid);
    if (!group) {
        c.sender_device = from;
        bool from_self = jid_user_part(c.user) == own_user || (own_lid[0] && jid_user_part(c.user) == own_lid_user);
        // A message the account sent from another device has the account itself as "from" and the
        // other person as "recipient". It belongs in the recipient's chat, not in a chat with
        // oneself.
        c.chat = chat_key_of(recipient && from_self ? recipient : from);
        c.sender = chat_key_of(from);
        // own_lid may be empty when it is not known; without the test of its first character an
        // empty address would count as the account's own.
        c.own = c.user == own_pn || (own_lid[0] && c.user == own_lid);
    } else {
        c.chat = c.user;
        // In a group the writer is the participant, and "from" is the group; "from" stands in when
        // no participant is given.
        c.sender_device = participant ? participant : from;
        c.sender = chat_key_of(c.sender_device.c_str());
        c.own = c.sender == own_pn || (own_lid[0] && c.sender == own_lid);
    }
    ws_note_device(c.sender_device.c_str());

    if (const char* notify = wn_attr(st, "notify")) {
        if (c.own) {
            // The account's own name is taken from a message just when none is set, so a name
            // already there is not overwritten.
            if (!dev.push_name[0]) {
                std::snprintf(dev.push_name, sizeof dev.push_name, "%s", notify);
                save_dev();
            }
        } else if (!c.sender.empty()) {
            db_name_set(c.sender.c_str(), notify, 1);
        }
    }

    // Both flags cover the whole stanza: a single child that fails to decrypt leads to a retry
    // receipt even if the others were read.
    bool seen_enc = false, failed = false;
    if (st->content_kind == WN_CHILDREN)
        for (int i = 0; i < st->child_count; i++) {
            const wn_node* e = st->children[i];
            if (!e || !wn_is(e->tag, "enc") || e->content_kind != WN_BYTES || !e->content)
                continue;
            seen_enc = true;
            const char* type = wn_attr(e, "type");
            if (!type)
                continue;
            uint8_t* plain = nullptr;
            uint64_t plain_len = 0;
            int ok;
            if (wn_is(type, "pkmsg") || wn_is(type, "msg"))
                ok = sig_decrypt(c.sender_device.c_str(), wn_is(type, "pkmsg") ? 1 : 0, e->content,
                                 uint64_t(e->content_len), &plain, &plain_len);
            else if (wn_is(type, "skmsg"))
                ok = sk_decrypt(c.user.c_str(), c.sender_device.c_str(), e->content, uint64_t(e->content_len),
                                &plain, &plain_len);
            else
                continue;
            if (!ok) {
                zt_log("odszyfrowanie nieudane: %s %s od %s", type, id, c.sender_device.c_str());
                failed = true;
                continue;
            }
            const char* v = wn_attr(e, "v");
            // Other versions than "3" end in padding whose last byte gives its length: 20 bytes
            // ending in 4 become 16. A value of 0, or one above the length, is left alone, because
            // subtracting more than the length would wrap the unsigned count.
            if (!wn_is(v, "3") && plain_len > 0) {
                uint8_t pad = plain[plain_len - 1];
                if (pad != 0 && pad <= plain_len)
                    plain_len -= pad;
            }
            char destination[80] = "";
            int64_t inner_len = 0;
            const uint8_t* inner = unwrap(plain, int64_t(plain_len), &inner_len, destination, sizeof destination);
            const uint8_t* skd;
            int64_t skd_len;
            // A message may bring the sender's key for a group, read here from the outer message
            // rather than the unwrapped one. Children are handled in stanza order, so a key taken
            // from one child is ready for an "skmsg" child after it. If the key names no group,
            // the stanza's own address is used.
            if (pb_len_field(plain, int64_t(plain_len), 2, &skd, &skd_len)) {
                const uint8_t* bytes;
                int64_t bytes_len;
                if (pb_len_field(skd, skd_len, 2, &bytes, &bytes_len)) {
                    std::string g = pb_text_field(skd, skd_len, 1, 79);
                    sk_process(g.empty() ? c.user.c_str() : g.c_str(), c.sender_device.c_str(), bytes,
                               uint64_t(bytes_len));
                }
            }
            std::string chat = c.chat;
            // The destination is believed just for the account's own messages; from anyone else it
            // is ignored, so a sender cannot choose the chat a message is filed under.
            if (destination[0] && c.own)
                chat = chat_key_of(destination);
            if (!chat.empty())
                handle_inner(c, chat, inner, inner_len);
            // inner and destination's source bytes lie inside this buffer, so it is freed after
            // handle_inner is done.
            mem_free(plain);
        }
    if (!seen_enc && wn_child(st, "unavailable"))
        zt_log("wiadomosc niedostepna %s", id);

    // What was stored is on disk for good before the service may drop it;
    // when it cannot be made so, the stanza stays unanswered and the service
    // delivers it again.
    for (const std::string& chat : c.touched)
        if (!db_msg_sync(chat.c_str())) {
            zt_log("zapis wiadomosci %s nieudany - bez potwierdzenia", id);
            return;
        }

    if (failed) {
        // The retry receipt asks for the message again and the ack settles this delivery; a stanza
        // read in full gets the delivery receipt instead.
        send_retry(st, c.sender_device);
        ack(st, st->tag);
    } else {
        send_delivery(st, c.own);
    }
}
