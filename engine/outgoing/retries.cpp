/*
 * Answers two kinds of failure report about a message already sent, both from the plaintext kept
 * by ws_store_sent. ws_retry checks that the asking device belongs to the chat, drops its session,
 * loads keys for a new one and sends that device a single stanza under the same id.
 * ws_group_resend drops the remembered group state and passes the whole message through send_impl
 * again. Both are limited by counts that counter keeps in memory, and both give up when
 * ws_read_sent finds no record.
 */
#include "engine/outgoing/retries.h"

#include "engine/iq.h"
#include "engine/message_status.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/sent_store.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/protobuf.h"
#include "wire/jid.h"
#include "wire/sender_keys.h"
#include "wire/signal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace {

// Answers given per message and device, oldest first.
std::deque<std::pair<std::string, int>> answers;
constexpr size_t answers_kept = 512;
// Resends per refused group message, oldest first.
std::deque<std::pair<std::string, int>> resends;
constexpr size_t resends_kept = 64;
// Id of the latest refusal handled, so a repeat straight after it is ignored.
char last[40];

// Gives an empty string both for a JID that is not a LID and for a LID whose phone number is
// unknown.
std::string pn_of(const std::string& b)
{
    if (!std::strstr(b.c_str(), "@lid"))
        return "";
    const char* p = db_pn_for(b.c_str());
    return p ? p : "";
}

// The same account under its phone JID or its LID.
bool same_account(const std::string& b1, const std::string& b2)
{
    std::string p1 = pn_of(b1), p2 = pn_of(b2);
    // The empty checks stop two LIDs with unknown numbers from counting as one account. If b1 is a
    // LID mapped to number N, it matches when b2 is N itself or a LID also mapped to N.
    return b1 == b2 || (!p1.empty() && p1 == b2) || (!p2.empty() && p2 == b1) || (!p1.empty() && p1 == p2);
}

// Finds the key by linear search or adds it at zero, and returns a reference for the caller to
// increment. With keep at 64, a 65th key pushes out the oldest one, whose count starts from zero
// if it comes back.
int& counter(std::deque<std::pair<std::string, int>>& list, const std::string& key, size_t keep)
{
    for (auto& e : list)
        if (e.first == key)
            return e.second;
    if (list.size() >= keep)
        list.pop_front();
    list.emplace_back(key, 0);
    return list.back().second;
}

} // namespace

void retries_reset()
{
    answers.clear();
    resends.clear();
    // Without this, the id handled last would still be ignored after a reset.
    last[0] = 0;
}

void ws_retry(const wn_node* r)
{
    const char* id = wn_attr(r, "id");
    const char* device = wn_attr(r, "participant") ? wn_attr(r, "participant") : wn_attr(r, "from");
    if (!id || !device)
        return;
    std::string chat, proto;
    if (!ws_read_sent(id, &chat, &proto))
        return;
    int mine = is_me(device);
    bool group = is_group(chat.c_str());
    if (!mine) {
        std::string b1 = jid_bare(device);
        bool belongs = false;
        if (group) {
            // Only a device of one of the group's members is sent the group's
            // message and sender key.
            int lid = 0;
            // The receipt may name the device by LID while the member list holds phone JIDs, or
            // the reverse, so plain string equality would miss members.
            for (auto& m : group_members(chat.c_str(), &lid))
                belongs = belongs || same_account(b1, jid_bare(m.c_str()));
        } else {
            belongs = same_account(b1, jid_bare(chat.c_str()));
        }
        if (!belongs) {
            zt_log("retry %s od %s: nie wiem czyje urzadzenie - pomijam (czat %s)", id, device, chat.c_str());
            return;
        }
    }
    const wn_node* rc = wn_child(r, "retry");
    const char* count = wn_attr(rc, "count");
    int& given = counter(answers, std::string(id) + "|" + device, answers_kept);
    long asked = count ? wn_attr_l(rc, "count", 0) : 0;
    // Both numbers are tested because a receipt may carry no count, which is read as 0 here. A
    // count of 4 still passes and 5 does not; after four answers sent, `given` stops the next one
    // whatever the receipt says.
    if (asked > retry_answers_max || given >= retry_answers_max) {
        zt_log("retry %s: za duzo prob", id);
        return;
    }
    zt_log("retry %s od %s: %s", id, device, mine ? "moje urzadzenie (DSM)" : "odbiorca");
    // Comes after the checks so that a rejected receipt leaves the session alone. The new session
    // is built from the keys in the receipt when it has them, otherwise from a fetched bundle.
    sig_delete_session(device);
    if (wn_child(r, "keys"))
        bundle_from_node(device, r);
    else
        fetch_bundles({device});

    pb_buf plain{};
    pb_init(&plain);
    // The group case is tested before the own-device case, so an own device asking about a group
    // message also gets the sender key. It is appended as field 2 behind the stored bytes, which
    // works because protobuf fields can simply be concatenated.
    if (group) {
        uint8_t skdm[128];
        uint64_t skdm_len = 0;
        pb_raw(&plain, proto.data(), int64_t(proto.size()));
        if (sk_own_skdm(chat.c_str(), dev.lid[0] ? dev.lid : dev.jid, skdm, &skdm_len)) {
            pb_buf d{};
            pb_init(&d);
            pb_str(&d, 1, chat.c_str());
            pb_bytes(&d, 2, skdm, int64_t(skdm_len));
            pb_msg(&plain, 2, &d);
            pb_free(&d);
        }
    } else if (mine) {
        // An own device gets the message wrapped in field 31 together with the chat's JID, which
        // tells it the conversation the message belongs to.
        pb_buf w{};
        pb_init(&w);
        pb_str(&w, 1, chat.c_str());
        pb_bytes(&w, 2, proto.data(), int64_t(proto.size()));
        pb_msg(&plain, 31, &w);
        pb_free(&w);
    } else {
        pb_raw(&plain, proto.data(), int64_t(proto.size()));
    }
    wn_arena a{};
    int prekey = 0;
    wn_node* e = enc_node(&a, device, plain.data, plain.length, nullptr, &prekey);
    pb_free(&plain);
    if (!e) {
        ar_free(&a);
        return;
    }
    // Counted only once encryption has worked, so a failed attempt does not use up an answer.
    given++;
    char now[24];
    std::snprintf(now, sizeof now, "%" PRId64, now_ts());
    const char* t = wn_attr(rc, "t");
    wn_node* m = wn(&a, "message", "to", wn_attr(r, "from"), "type", "text", "id", id, "participant",
                    wn_attr(r, "participant"), "recipient", wn_attr(r, "recipient"), "t", t ? t : now);
    if (!group)
        wn_set(&a, m, "device_fanout", "false");
    if (count)
        wn_set(&a, e, "count", count);
    wn_add(&a, m, e);
    if (prekey && dev.identity_len)
        wn_add(&a, m, bytes_node(&a, "device-identity", dev.identity, dev.identity_len));
    send_node(m);
    zt_log("ponowiono %s dla %s", id, device);
    ar_free(&a);
}

void ws_group_resend(const char* id)
{
    if (!id || std::strcmp(id, last) == 0)
        return;
    std::snprintf(last, sizeof last, "%s", id);
    std::string chat, proto;
    if (!ws_read_sent(id, &chat, &proto) || !is_group(chat.c_str()))
        return;
    int& done = counter(resends, id, resends_kept);
    if (done >= group_resends_max) {
        zt_log("grupa %s: serwer dalej odrzuca %s - nie wysylam ponownie", chat.c_str(), id);
        return;
    }
    // Counted before sending, so a failed send uses up a resend too.
    done++;
    // These go before send_impl runs, so that it works from a freshly fetched member list and
    // hands the sender key out again instead of repeating the state that was refused.
    kv_del("grp", chat.c_str());
    kv_del("skd", chat.c_str());
    ws_invalidate_all_devices();
    const char* media = nullptr;
    pb_iter it;
    pb_field f;
    pb_reader(&it, proto.data(), int64_t(proto.size()));
    // The stored record has no media type, so it is derived from the top-level field numbers:
    // field 3 gives "image" and a stanza of type "media", while a message with none of these
    // fields goes out as "text".
    while (pb_next(&it, &f) == 1) {
        switch (f.number) {
        case 3: media = "image"; break;
        case 9: media = "video"; break;
        case 7: media = "document"; break;
        case 8: media = "audio"; break;
        case 26: media = "sticker"; break;
        default: break;
        }
    }
    zt_log("grupa %s: serwer odrzucil %s - odswiezam czlonkow i klucze, wysylam ponownie", chat.c_str(), id);
    int r = send_impl(chat.c_str(), proto.data(), int64_t(proto.size()), id, media ? "media" : "text", media, 1);
    if (r == -2)
        r = send_impl(chat.c_str(), proto.data(), int64_t(proto.size()), id, media ? "media" : "text", media, 0);
    // local_new stores status 0; it becomes 1 here only when a stanza really went out.
    if (r > 0)
        set_status(chat.c_str(), id, 1);
}
