// The encryption fan-out. Sections, in order (search for the name):
//   twin_of             file-local helpers: records, usync queries, LID
//                       checks, partial sends, wrapping
//   participant_hash    device lists and their cache (dev_cached,
//                       get_devices), sender keys held (skd_has), padding
//   bundle_from_node    prekey bundles: fetch_bundles
//   group_members       a group's members
//   ws_partial          partial sends and the device cache's invalidation
//   send_impl           one message: encrypted per device or by sender key,
//                       the stanza built and sent; ws_send_message
#include "engine/outgoing/fanout.h"

#include "crypto/sha256.h"
#include "engine/iq.h"
#include "engine/outgoing/sent_store.h"
#include "engine/stanza_build.h"
#include "engine/stanza_log.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "net/random.h"
#include "wire/jid.h"
#include "wire/sender_keys.h"
#include "wire/signal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Encrypts a message protobuf and sends it as one stanza. send_impl settles the address,
// get_devices turns accounts into device JIDs, fetch_bundles opens missing sessions and enc_node
// encrypts per device; a group message is instead encrypted once with a sender key, which is first
// given to devices not yet listed in the group's "skd" record. Device lists are cached in devc,
// where fetched 0 makes the next lookup ask again, and member lists in "grp" records. An LID
// attempt that can encrypt for no recipient device returns -2, and the caller must then repeat it
// with lid_flag 0.
struct devc_rec {
    std::string jid;       // bare JID of the account
    std::string devices;   // device JIDs, each followed by a line feed
    int64_t fetched = 0;   // 0: stale
};

std::deque<devc_rec> devc;   // newest first
std::vector<std::string> lid_checked;
size_t nlid_checked = 0;
// Ids of messages that went out although some recipient devices could not be served, oldest first.
std::deque<std::string> partial_ids;

constexpr size_t lid_checked_max = 64;
// Caps the devices of one message, and for a one-to-one chat the recipient's and the user's own
// devices together.
constexpr size_t devices_max = 512;
// Tested before a device is added, so a list can end one line beyond this.
constexpr size_t device_text_max = 1948;
constexpr long record_read_max = 16383;
// Growing stops at this size, below the reading limit. A line of 100 bytes added at 16283 gives
// 16383, which read_record can still return whole.
constexpr size_t record_write_max = 16284;
constexpr int members_max = 1023;
constexpr int lid_wait = 10;
constexpr int usync_wait = 20;
constexpr int group_wait = 20;
constexpr int keys_wait = 25;
constexpr size_t keys_dump_max = 1600;

// Maps a bare LID to its phone JID and a phone JID to its LID, so that cache entries under either
// address can be found. Empty when the pair is not known.
std::string twin_of(const std::string& b)
{
    const char* t = std::strstr(b.c_str(), "@lid") ? db_pn_for(b.c_str()) : db_lid_for(b.c_str());
    return t ? t : "";
}

// Empty lines are skipped and the last line needs no line feed: "a", an empty line and "b" give
// two entries. Lines beyond max are dropped.
std::vector<std::string> lines_of(const std::string& text, size_t max)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size() && out.size() < max) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// A missing record and a failed read both come back empty, so callers treat them alike, as nothing
// stored.
std::string read_record(const char* kind, const char* name)
{
    std::string buf(size_t(record_read_max), '\0');
    long n = kv_get(kind, name, buf.data(), record_read_max);
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
}

// Builds the frame shared by the LID and device queries. The caller supplies what is asked and
// then adds its users to the node returned through list before sending.
wn_node* usync_iq(wn_arena* a, wn_node** list, wn_node* query)
{
    char sid[40];
    gen_id(sid);
    wn_node* iq = wn(a, "iq", "xmlns", "usync", "type", "get", "to", user_server_addr());
    wn_node* us = wn_add(a, iq, wn(a, "usync", "sid", sid, "mode", "query", "last", "true", "index", "0",
                                   "context", "message"));
    wn_add(a, us, query);
    *list = wn_add(a, us, wn(a, "list"));
    return iq;
}

// Verifies the stored LID of a phone JID once per run.
void check_lid(const std::string& phone)
{
    // The phone is noted before the query is sent, so an unanswered query is not repeated for the
    // next message. Once 64 are noted, a new phone takes slot 0 and the one displaced there can be
    // asked about again.
    if (std::find(lid_checked.begin(), lid_checked.end(), phone) != lid_checked.end())
        return;
    if (lid_checked.size() < lid_checked_max)
        lid_checked.push_back(phone);
    else
        lid_checked[0] = phone;
    nlid_checked = lid_checked.size();
    wn_arena a{};
    wn_node* query = wn(&a, "query");
    wn_add(&a, query, wn(&a, "lid"));
    wn_node* list;
    wn_node* iq = usync_iq(&a, &list, query);
    wn_add(&a, list, wn(&a, "user", "jid", phone.c_str()));
    wn_node* answer = iq_sync(&a, iq, lid_wait);
    wn_node* l = wn_path(answer, "usync/list");
    if (l && l->content_kind == WN_CHILDREN)
        for (int i = 0; i < l->child_count; i++) {
            const char* val = wn_attr(wn_child(l->children[i], "lid"), "val");
            if (!val || !std::strstr(val, "@lid"))
                continue;
            // The stored pair is replaced when the server names a different LID. The cached device
            // lists are then made stale, because they may still name devices of the former one.
            std::string fresh = jid_bare(val);
            const char* old = db_lid_for(phone.c_str());
            if (old && fresh == old)
                continue;
            zt_log("LID numeru %s: %s -> %s (konto zalozone od nowa?)", phone.c_str(), old ? old : "-", fresh.c_str());
            db_lid_set(fresh.c_str(), phone.c_str());
            ws_invalidate_devices(phone.c_str());
        }
    ar_free(&a);
}

void mark_partial(const char* id)
{
    if (std::find(partial_ids.begin(), partial_ids.end(), id) != partial_ids.end())
        return;
    // The oldest id makes room for the new one, so ws_partial answers for recent messages and
    // returns 0 for those pushed out.
    if (partial_ids.size() >= partial_ids_max)
        partial_ids.pop_front();
    partial_ids.emplace_back(id);
}

// Protobuf of a device-sent wrapper or a sender-key distribution.
std::string wrapped(int outer, const char* first, const void* inner, int64_t length)
{
    pb_buf in{}, out{};
    pb_init(&in);
    pb_init(&out);
    pb_str(&in, 1, first);
    pb_bytes(&in, 2, inner, length);
    pb_msg(&out, outer, &in);
    std::string s(reinterpret_cast<const char*>(out.data), size_t(out.length));
    pb_free(&in);
    pb_free(&out);
    return s;
}

// Gives the phone-number address of the same device: device 3 of an LID account becomes device 3
// of the phone account. Empty when either JID cannot be parsed or the phone is unknown.
std::string device_under_phone(const std::string& lid_device)
{
    jid_rec j;
    if (!jid_parse(lid_device.c_str(), &j))
        return "";
    const char* pn = db_pn_for(jid_bare(lid_device.c_str()).c_str());
    if (!pn)
        return "";
    jid_rec p;
    if (!jid_parse(pn, &p))
        return "";
    p.device = j.device;
    p.agent = 0;
    char out[96];
    jid_str(&p, out, sizeof out);
    return out;
}

} // namespace

// Sorting makes the hash independent of the order in which the devices were listed; the parameter
// is a copy, so the caller's order is kept.
std::string participant_hash(std::vector<std::string> devices)
{
    std::sort(devices.begin(), devices.end());
    std::string all;
    for (auto& d : devices) {
        jid_rec j;
        jid_parse(d.c_str(), &j);
        char one[128];
        std::snprintf(one, sizeof one, "%s.%d:%d@%s", j.user, j.agent, j.device, j.server);
        all += one;
    }
    uint8_t digest[32];
    sha256(all.data(), all.size(), digest);
    char text[16];
    // Six bytes become eight base64 characters, so the result is "2:" followed by those eight.
    b64_enc(digest, 6, text, sizeof text);
    std::string out = std::string("2:") + text;
    return out.substr(0, out.find('='));
}

// A list counts as cached while it is younger than devc_ttl and has not been marked stale. The JID
// is compared as text, so it must be bare, as the entries are.
int dev_cached(const char* jid)
{
    int64_t now = now_ts();
    for (auto& e : devc)
        if (e.jid == jid && e.fetched && now - e.fetched < devc_ttl)
            return 1;
    return 0;
}

// True for this very device under either of its addresses, not for the user's other devices.
// send_impl uses it to avoid encrypting a message to itself.
int is_own_device(const char* jid)
{
    return jid && ((dev.jid[0] && std::strcmp(jid, dev.jid) == 0) || (dev.lid[0] && std::strcmp(jid, dev.lid) == 0));
}

int skd_has(const char* group, const char* device)
{
    std::string rec = read_record("skd", group);
    std::string d = device;
    size_t pos = 0;
    while ((pos = rec.find(d, pos)) != std::string::npos) {
        // A match counts when it fills a whole line; otherwise a device whose JID ends or begins
        // like a longer one would be taken for it.
        bool start = pos == 0 || rec[pos - 1] == '\n';
        size_t end = pos + d.size();
        if (start && (end == rec.size() || rec[end] == '\n'))
            return 1;
        pos++;
    }
    return 0;
}

std::string pad(const void* protobuf, int64_t length)
{
    uint8_t r;
    zt_random(&r, 1);
    // The low four bits give the length, with 0 replaced by 15 so that there is always some
    // padding. The added bytes hold their own count: a random 0x23 appends three bytes of value 3,
    // from which the receiver knows how many to remove.
    int n = r & 15;
    if (n == 0)
        n = 15;
    std::string out(static_cast<const char*>(protobuf), size_t(length));
    out.append(size_t(n), char(n));
    return out;
}

// Pads and encrypts for one device, returning null when that fails. A "pkmsg" opens a new session
// with the receiver, a "msg" continues one.
wn_node* enc_node(wn_arena* a, const char* device, const void* plain, int64_t length, const char* media_type,
                  int* prekey)
{
    std::string padded = pad(plain, length);
    uint8_t* out = nullptr;
    uint64_t out_len = 0;
    int pk = 0;
    if (!sig_encrypt(device, reinterpret_cast<const uint8_t*>(padded.data()), padded.size(), &out, &out_len, &pk))
        return nullptr;
    wn_node* e = wn(a, "enc", "v", "2", "type", pk ? "pkmsg" : "msg", "mediatype", media_type);
    wn_bytes(a, e, out, int64_t(out_len));
    mem_free(out);
    // Set but never cleared here, so that after a loop over many devices the flag tells whether at
    // least one of them got a pkmsg.
    if (pk && prekey)
        *prekey = 1;
    return e;
}

// Returns the devices of the given accounts as lines. One query covers the accounts that are not
// cached, and the answer is then assembled from the cache in the order of the input. JIDs must be
// bare to match their entries.
std::string get_devices(const std::vector<std::string>& jids, int skip_hosted)
{
    if (jids.empty())
        return "";
    wn_arena a{};
    wn_node* query = wn(&a, "query");
    wn_add(&a, query, wn(&a, "devices", "version", "2"));
    wn_node* list;
    wn_node* iq = usync_iq(&a, &list, query);
    int asked = 0;
    for (auto& j : jids)
        if (!dev_cached(j.c_str())) {
            wn_add(&a, list, wn(&a, "user", "jid", j.c_str()));
            asked++;
        }
    if (asked) {
        wn_node* answer = iq_sync(&a, iq, usync_wait);
        wn_node* l = wn_path(answer, "usync/list");
        int64_t now = now_ts();
        if (l && l->content_kind == WN_CHILDREN)
            for (int i = 0; i < l->child_count; i++) {
                const wn_node* u = l->children[i];
                jid_rec j;
                const char* uj = wn_attr(u, "jid");
                wn_node* dl = wn_path(u, "devices/device-list");
                if (!uj || !jid_parse(uj, &j) || !dl)
                    continue;
                std::string text;
                if (dl->content_kind == WN_CHILDREN)
                    for (int k = 0; k < dl->child_count && text.size() < device_text_max; k++) {
                        const wn_node* d = dl->children[k];
                        if (!wn_is(d->tag, "device"))
                            continue;
                        if (skip_hosted && wn_is(wn_attr(d, "is_hosted"), "true"))
                            continue;
                        // Copies the account's JID and changes the device number, so the devices
                        // stay under the address form, LID or phone, that the answer used for the
                        // account.
                        jid_rec dj = j;
                        dj.device = int32_t(wn_attr_l(d, "id", 0));
                        dj.agent = 0;
                        char s[96];
                        jid_str(&dj, s, sizeof s);
                        text += std::string(s) + "\n";
                    }
                std::string b = jid_bare(uj);
                auto it = std::find_if(devc.begin(), devc.end(), [&](const devc_rec& e) { return e.jid == b; });
                if (it == devc.end()) {
                    devc.push_front(devc_rec{b, "", 0});
                    it = devc.begin();
                }
                it->devices = text;
                it->fetched = now;
            }
    }
    ar_free(&a);
    std::string out;
    for (auto& j : jids) {
        auto it = std::find_if(devc.begin(), devc.end(), [&](const devc_rec& e) { return e.jid == j; });
        // An account without a valid list, for example after a timeout, is represented by its own
        // JID, so that the message still goes to its main device. A valid but empty list
        // contributes nothing.
        if (it != devc.end() && dev_cached(j.c_str()))
            out += it->devices;
        else
            out += j + "\n";
    }
    return out;
}

int bundle_from_node(const char* device, const wn_node* node)
{
    // The key fields may sit in a "keys" child or directly in the node, and the registration id is
    // looked for in both places.
    const wn_node* keys = wn_child(node, "keys") ? wn_child(node, "keys") : node;
    const wn_node* reg = wn_child(node, "registration");
    if (!reg || reg->content_kind != WN_BYTES || reg->content_len != 4)
        reg = wn_child(keys, "registration");
    const wn_node* ident = wn_child(keys, "identity");
    // Sizes are checked before the contents are read, since the code below takes 4, 32, 3 and 64
    // bytes without further tests.
    if (!reg || reg->content_kind != WN_BYTES || reg->content_len != 4 || !ident ||
        ident->content_kind != WN_BYTES || ident->content_len != 32)
        return 0;
    const wn_node* skey = wn_child(keys, "skey");
    const wn_node* sid = wn_child(skey, "id");
    const wn_node* sval = wn_child(skey, "value");
    const wn_node* ssig = wn_child(skey, "signature");
    auto sized = [](const wn_node* n, int64_t len) {
        return n && n->content_kind == WN_BYTES && n->content_len == len;
    };
    if (!sized(sid, 3) || !sized(sval, 32) || !sized(ssig, 64))
        return 0;
    const wn_node* key = wn_child(keys, "key");
    const wn_node* kid = wn_child(key, "id");
    const wn_node* kval = wn_child(key, "value");
    // The one-time key is optional: without a well-formed one, -1 and null tell sig_init_session
    // to do without it.
    int64_t pk_id = -1;
    const uint8_t* pk = nullptr;
    if (sized(kval, 32) && sized(kid, 3)) {
        pk_id = int64_t(kid->content[0]) << 16 | int64_t(kid->content[1]) << 8 | kid->content[2];
        pk = kval->content;
    }
    // Key ids are three bytes, most significant first: 01 02 03 gives 0x010203, which is 66051.
    uint32_t spk_id = uint32_t(sid->content[0]) << 16 | uint32_t(sid->content[1]) << 8 | sid->content[2];
    return sig_init_session(device, be32(reg->content), ident->content, spk_id, sval->content, ssig->content, pk_id,
                            pk);
}

// Asks for the keys of several devices in one query and opens a session with each one answered
// properly. Failures are logged and not returned; they show later, when enc_node fails for the
// device.
void fetch_bundles(const std::vector<std::string>& devices)
{
    if (devices.empty())
        return;
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "encrypt", "type", "get", "to", user_server_addr());
    wn_node* key = wn_add(&a, iq, wn(&a, "key"));
    for (auto& d : devices)
        wn_add(&a, key, wn(&a, "user", "jid", d.c_str(), "reason", "identity"));
    wn_node* answer = iq_sync(&a, iq, keys_wait);
    if (!answer) {
        ar_free(&a);
        return;
    }
    std::string d(keys_dump_max + 1, '\0');
    stanza_dump(answer, d.data(), d.size(), keys_dump_max);
    d.resize(std::strlen(d.c_str()));
    // Line breaks are replaced so that the dump stays one line in the log.
    std::replace(d.begin(), d.end(), '\r', ' ');
    std::replace(d.begin(), d.end(), '\n', ' ');
    zt_log("klucze: %s", d.c_str());
    wn_node* list = wn_child(answer, "list");
    if (!list)
        zt_log("klucze: odpowiedz bez <list>");
    if (list && list->content_kind == WN_CHILDREN)
        for (int i = 0; i < list->child_count; i++) {
            const wn_node* u = list->children[i];
            const char* jid = wn_attr(u, "jid");
            if (!wn_is(u->tag, "user") || !jid)
                continue;
            if (wn_child(u, "error")) {
                zt_log("klucze: blad dla %s", jid);
                continue;
            }
            // A session is opened just for devices that were asked about, so an answer naming
            // another device cannot replace that device's session.
            if (std::find(devices.begin(), devices.end(), jid) == devices.end()) {
                zt_log("klucze: odpowiedz dla %s, o ktory nie pytalem", jid);
                continue;
            }
            if (!bundle_from_node(jid, u))
                zt_log("brak kluczy dla %s", jid);
        }
    ar_free(&a);
}

// Reads the members from the "grp" record and asks the server when that is empty. A first line
// "#lid" marks a group addressed by LID; it is stripped from the result and reported through lid.
std::vector<std::string> group_members(const char* group, int* lid)
{
    std::string rec = read_record("grp", group);
    if (rec.empty()) {
        wn_arena a{};
        wn_node* iq = wn(&a, "iq", "xmlns", "w:g2", "type", "get", "to", group);
        wn_add(&a, iq, wn(&a, "query", "request", "interactive"));
        wn_node* g = wn_child(iq_sync(&a, iq, group_wait), "group");
        if (g) {
            if (wn_is(wn_attr(g, "addressing_mode"), "lid"))
                rec = "#lid\n";
            if (g->content_kind == WN_CHILDREN)
                for (int i = 0; i < g->child_count && rec.size() < record_write_max; i++) {
                    const wn_node* p = g->children[i];
                    const char* jid = wn_attr(p, "jid");
                    // The record is split at line feeds, so a JID containing one would turn into
                    // two members.
                    if (!wn_is(p->tag, "participant") || !jid || std::strchr(jid, '\n'))
                        continue;
                    rec += std::string(jid) + "\n";
                    std::string b = jid_bare(jid);
                    // The answer pairs an LID member with a phone number. Storing the pair here
                    // lets later lookups translate between the two without another query.
                    if (const char* pn = wn_attr(p, "phone_number"); pn && std::strstr(b.c_str(), "@lid"))
                        db_lid_set(b.c_str(), jid_bare(pn).c_str());
                }
            if (const char* subject = wn_attr(g, "subject"))
                db_name_set(group, subject, 2);
        }
        bool members = !rec.empty() && rec != "#lid\n";
        if (!rec.empty())
            kv_put("grp", group, rec.data(), long(rec.size()));
        zt_log("grupa %s: %s, adresowanie %s", group, members ? "lista czlonkow" : "brak czlonkow",
               rec.rfind("#lid", 0) == 0 ? "LID" : "numery");
        ar_free(&a);
    }
    std::vector<std::string> lines = lines_of(rec, members_max);
    *lid = 0;
    if (!lines.empty() && lines[0] == "#lid") {
        *lid = 1;
        lines.erase(lines.begin());
    }
    return lines;
}

int ws_partial(const char* id)
{
    return id && std::find(partial_ids.begin(), partial_ids.end(), id) != partial_ids.end();
}

void ws_reset()
{
    devc.clear();
    lid_checked.clear();
    nlid_checked = 0;
    partial_ids.clear();
}

// Called with a device's JID: if the cached list for its account, under either address, does not
// name it, the list is marked stale and the next send fetches it again.
void ws_note_device(const char* device)
{
    if (!device || !std::strchr(device, '@'))
        return;
    std::string b = jid_bare(device), twin = twin_of(b);
    int64_t now = now_ts();
    for (auto& e : devc) {
        if (!e.fetched || (e.jid != b && (twin.empty() || e.jid != twin)))
            continue;
        // Lists younger than 120 seconds are left alone, so a device that the server does not
        // report cannot cause a new query with every message.
        if (now - e.fetched >= 120 && e.devices.find(std::string(device) + "\n") == std::string::npos &&
            !(e.devices.rfind(device, 0) == 0)) {
            zt_log("nowe urzadzenie %s - odswiezam liste urzadzen", device);
            e.fetched = 0;
        }
    }
}

// Marks the lists under both the phone and the LID address, because a send may use either. The
// entries stay in place and are refilled by the next query.
void ws_invalidate_devices(const char* jid)
{
    if (!jid)
        return;
    std::string twin = twin_of(jid);
    for (auto& e : devc)
        if (e.jid == jid || (!twin.empty() && e.jid == twin))
            e.fetched = 0;
}

void ws_invalidate_all_devices()
{
    for (auto& e : devc)
        e.fetched = 0;
}

// Returns a positive value when the stanza was sent, 0 on failure, and -2 when the LID attempt
// could encrypt for no recipient device. lid_flag 1 allows that attempt; groups never use it.
int send_impl(const char* chat, const void* protobuf, int64_t length, const char* id, const char* type,
              const char* media_type, int lid_flag)
{
    if (!C.connected)
        return 0;
    // The address under which this device's sender key is kept. The distribution and the group
    // encryption below must use the same one, or receivers would hold a key that does not fit the
    // message.
    const char* own = dev.lid[0] ? dev.lid : dev.jid;
    wn_arena a{};
    wn_node* msg = nullptr;
    wn_node* parts = nullptr;
    std::string to = chat, own_addr, target;
    bool lid_mode = false;
    bool group = is_group(chat);

    if (lid_flag && !group && own_lid[0]) {
        std::string b = jid_bare(chat);
        if (std::strstr(b.c_str(), "@lid")) {
            target = b;
        } else if (const char* known = db_lid_for(b.c_str())) {
            (void)known;
            // The stored LID is verified first and then read again, because the check may have
            // replaced it. A phone without a stored LID is not looked up here and is addressed by
            // its number.
            check_lid(b);
            if (const char* l = db_lid_for(b.c_str()); l && std::strstr(l, "@lid"))
                target = l;
        }
        if (!target.empty()) {
            to = target;
            msg = wn(&a, "message", "id", id, "type", type, "to", to.c_str());
            const char* pn = std::strstr(b.c_str(), "@lid") ? db_pn_for(target.c_str()) : b.c_str();
            if (pn)
                wn_set(&a, msg, "peer_recipient_pn", pn);
            zt_log("wysylanie %s w trybie LID: %s -> %s", id, chat, target.c_str());
            lid_mode = true;
            own_addr = own_lid;
        }
    }
    if (!msg) {
        msg = wn(&a, "message", "id", id, "type", type, "to", chat);
        own_addr = own_pn;
    }
    parts = wn_add(&a, msg, wn(&a, "participants"));
    // Marked as a list of children at once, since a group message whose devices all have the
    // sender key adds nothing to it.
    parts->content_kind = WN_CHILDREN;

    int prekey = 0;
    bool sent = false;
    int ndev = 0;
    std::vector<std::string> failed;

    if (!group) {
        bool self = is_me(to.c_str());
        std::vector<std::string> rec_devs, own_devs;
        if (self) {
            zt_log("wysylanie %s do siebie (czat ze soba)", id);
            rec_devs = lines_of(get_devices({to}, 0), devices_max);
        } else {
            rec_devs = lines_of(get_devices({to}, 0), devices_max);
            own_devs = lines_of(get_devices({own_addr}, 0), devices_max);
        }
        if (rec_devs.empty()) {
            zt_log("brak urzadzen rozmowcy %s - wysylam na glowne urzadzenie", to.c_str());
            rec_devs.push_back(to);
        }
        // The recipient's devices have priority: with 510 of them and 5 of the user's own, the own
        // list is cut to 2 to keep the total at 512.
        if (rec_devs.size() + own_devs.size() > devices_max)
            own_devs.resize(devices_max - std::min(devices_max, rec_devs.size()));
        std::vector<std::pair<std::string, bool>> all;   // device, from the own part
        for (auto& d : rec_devs)
            all.emplace_back(d, false);
        for (auto& d : own_devs)
            all.emplace_back(d, true);
        // A session made under the phone address is moved to the LID address instead of being
        // opened anew. This has to come before the list of missing sessions is built, or keys
        // would be fetched for these devices needlessly.
        if (lid_mode)
            for (auto& [d, mine] : all)
                if (std::strstr(d.c_str(), "@lid") && !is_own_device(d.c_str()) && !sig_has_session(d.c_str())) {
                    std::string phone = device_under_phone(d);
                    if (!phone.empty() && sig_migrate_session(phone.c_str(), d.c_str()))
                        zt_log("sesja %s przeniesiona pod %s", phone.c_str(), d.c_str());
                }
        std::vector<std::string> need;
        for (auto& [d, mine] : all)
            if (!is_own_device(d.c_str()) && !sig_has_session(d.c_str()))
                need.push_back(d);
        fetch_bundles(need);
        // The user's other devices get the message wrapped together with its destination, so that
        // they can file it under the right chat as one sent by the user.
        std::string dsm = wrapped(31, to.c_str(), protobuf, length);
        // Recipient devices that fail are given one more chance with keys
        // fetched anew before the message goes to the others without them.
        for (int pass = 0; pass < 2; pass++) {
            std::vector<std::pair<std::string, bool>> again;
            for (auto& [d, from_own] : all) {
                if (is_own_device(d.c_str()))
                    continue;
                bool claimed = is_me(d.c_str());
                bool own_dev = from_own || claimed;
                if (pass == 0 && from_own && !claimed)
                    zt_log("moje urzadzenie spoza mapy: %s", d.c_str());
                const std::string& plain = own_dev ? dsm : std::string();
                wn_node* e = own_dev ? enc_node(&a, d.c_str(), plain.data(), int64_t(plain.size()), media_type, &prekey)
                                     : enc_node(&a, d.c_str(), protobuf, length, media_type, &prekey);
                if (!e) {
                    if (pass == 0)
                        zt_log("nie moge zaszyfrowac dla %s", d.c_str());
                    // The user's own devices are not tried a second time and do not count as
                    // missed; just recipient devices can make a message partial.
                    if (!own_dev)
                        again.emplace_back(d, from_own);
                    continue;
                }
                wn_node* t = wn_add(&a, parts, wn(&a, "to", "jid", d.c_str()));
                wn_add(&a, t, e);
                ndev++;
                // A copy for the user's own devices is not a delivery, except in the chat with
                // oneself, where there are no others.
                if (!own_dev || self)
                    sent = true;
            }
            if (again.empty() || pass == 1) {
                for (auto& [d, m] : again)
                    failed.push_back(d);
                break;
            }
            std::vector<std::string> retry;
            for (auto& [d, m] : again)
                retry.push_back(d);
            fetch_bundles(retry);
            // The second pass handles just the devices that failed. Those already in the stanza
            // would otherwise be encrypted for and listed twice.
            all = again;
        }
        // Clearing the flag marks the LID attempt as successful. If it stays set, the end of the
        // function returns -2.
        if (sent)
            lid_mode = false;
    } else {
        int lid_group = 0;
        std::vector<std::string> members = group_members(chat, &lid_group);
        if (lid_group)
            wn_set(&a, msg, "addressing_mode", "lid");
        bool me_in = false;
        for (auto& m : members) {
            std::string b = jid_bare(m.c_str());
            if (b == own_pn || (own_lid[0] && b == own_lid))
                me_in = true;
        }
        // The user is added when the member list lacks them, so that their other devices also
        // receive the sender key and can read the message.
        if (!me_in)
            members.push_back(own_lid[0] ? own_lid : own_pn);
        std::vector<std::string> devices = lines_of(get_devices(members, 1), devices_max);
        uint8_t skdm[128];
        uint64_t skdm_len = 0;
        std::string dist;
        if (sk_own_skdm(chat, own, skdm, &skdm_len))
            dist = wrapped(2, chat, skdm, int64_t(skdm_len));
        // The devices already served, read once for the whole list.
        std::string skd = read_record("skd", chat);
        std::vector<std::string> served_before = lines_of(skd, size_t(-1));
        std::sort(served_before.begin(), served_before.end());
        auto served_already = [&](const std::string& d) {
            return std::binary_search(served_before.begin(), served_before.end(), d);
        };
        // Sessions are needed just for handing over the sender key. A device that was served
        // before can read the message without one, so no keys are fetched for it.
        std::vector<std::string> need;
        for (auto& d : devices)
            if (!is_own_device(d.c_str()) && !served_already(d) && !sig_has_session(d.c_str()))
                need.push_back(d);
        fetch_bundles(need);
        std::vector<std::string> served;
        if (!dist.empty())
            for (auto& d : devices) {
                if (is_own_device(d.c_str()) || served_already(d))
                    continue;
                wn_node* e = enc_node(&a, d.c_str(), dist.data(), int64_t(dist.size()), media_type, &prekey);
                // A device that fails is not added to the served list, so the next message to the
                // group tries to give it the key again.
                if (!e) {
                    zt_log("nie moge zaszyfrowac dla %s", d.c_str());
                    if (!is_me(d.c_str()))
                        failed.push_back(d);
                    continue;
                }
                wn_node* t = wn_add(&a, parts, wn(&a, "to", "jid", d.c_str()));
                wn_add(&a, t, e);
                served.push_back(d);
                ndev++;
            }
        if (!served.empty()) {
            for (auto& d : served)
                if (skd.size() < record_write_max)
                    skd += d + "\n";
            kv_put("skd", chat, skd.data(), long(skd.size()));
        }
        std::string padded = pad(protobuf, length);
        uint8_t* ct = nullptr;
        uint64_t ct_len = 0;
        // The text is encrypted once for the whole group and added directly to the message, beside
        // the participants list, which carries just the sender keys.
        if (sk_encrypt(chat, own, reinterpret_cast<const uint8_t*>(padded.data()), padded.size(), &ct, &ct_len)) {
            wn_node* e = wn(&a, "enc", "v", "2", "type", "skmsg", "mediatype", media_type);
            wn_bytes(&a, e, ct, int64_t(ct_len));
            mem_free(ct);
            wn_add(&a, msg, e);
            sent = true;
            lid_mode = false;
        }
        // Computed over the complete device list, not just the devices that were given a key in
        // this stanza.
        wn_set(&a, msg, "phash", participant_hash(devices).c_str());
    }

    // A pkmsg starts a session, and its receiver needs this device's signed identity to accept it;
    // stanzas with none leave it out.
    if (prekey && dev.identity_len)
        wn_add(&a, msg, bytes_node(&a, "device-identity", dev.identity, dev.identity_len));
    int result = 0;
    // Nothing has been sent at this point, so the caller can repeat the message by phone number.
    // With the connection gone a repeat would be useless, and the last branch returns 0 instead.
    if (lid_mode && C.connected) {
        zt_log("tryb LID: brak szyfrowania dla %s - probuje po numerze", target.c_str());
        result = -2;
    } else if (sent && (result = send_node(msg)) > 0) {
        zt_log("wyslano %s do %s (urzadzen: %d%s)", id, to.c_str(), ndev, prekey ? ", nowa sesja" : "");
        if (!failed.empty()) {
            std::string names;
            for (auto& f : failed)
                names += (names.empty() ? "" : " ") + f;
            zt_log("wysylanie %s: nie dotarlo do urzadzen: %s", id, names.c_str());
            // Noted after the stanza went out, so a message that failed altogether is not listed
            // as partial.
            mark_partial(id);
        }
    } else {
        zt_log("wysylanie %s do %s NIE wyszlo (urzadzen: %d, polaczenie %s)", id, to.c_str(), ndev,
               C.connected ? "jest" : "brak");
        // Resets a negative value from send_node, which a caller could otherwise take for the -2
        // that asks for a second attempt.
        result = 0;
    }
    ar_free(&a);
    return result;
}

// The complete send for callers that need just success or failure: it makes the LID attempt,
// repeats by phone number on -2, and reduces the result to 1 or 0.
int ws_send_message(const char* chat, const void* protobuf, int64_t length, const char* id, const char* type,
                    const char* media_type)
{
    int r = send_impl(chat, protobuf, length, id, type, media_type, 1);
    if (r == -2)
        r = send_impl(chat, protobuf, length, id, type, media_type, 0);
    return r > 0 ? 1 : 0;
}
