/*
 * Carries a pairing from the server's reference list to a stored identity. pair_device fills the
 * reference list and shows the first code, companion_refresh replaces the secret in
 * dev.pair_secret, and pair_success uses that secret to check what the phone sent back. In
 * pair_success the order matters: the HMAC first, then the account's signature, then this device's
 * own signature, and only after these is anything written to dev, saved and answered. Failures
 * handled by give_up drop the device, while the other early returns leave dev as it was.
 */
#include "engine/pairing.h"

#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "crypto/xeddsa.h"
#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/protobuf.h"
#include "foundation/service.h"
#include "net/random.h"
#include "platform/clock.h"
#include "wire/jid.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Seconds added to the current time for diag_until when a pairing starts: 600 is ten minutes.
constexpr int64_t pairing_diag_seconds = 600;

// Accepts a null node, so the result of wn_child can be passed in without a test of its own.
bool has_bytes(const wn_node* n)
{
    return n && n->content_kind == WN_BYTES && n->content;
}

// A length-delimited field of a message; false when absent or of another type.
bool field_bytes(const void* data, int64_t len, int number, pb_field* f)
{
    return pb_find(data, len, number, f) == 1 && f->wire == 2;
}

// An absent field and one of another wire type both read as 0, so a caller cannot tell them from a
// real zero.
uint64_t field_varint(const void* data, int64_t len, int number)
{
    pb_field f{};
    if (pb_find(data, len, number, &f) == 1 && f.wire == 0)
        return f.value;
    return 0;
}

// The pairing cannot go on with this device: it is forgotten with what it
// made, and the next connection starts again with a new one.
void give_up(const char* why)
{
    drop_dev(why);
    eng_close();
    set_state("loggedout");
    reconnect_at = now_ts() + 1;
}

} // namespace

// The iq must have a first child, which is read without a test. The answer repeats the iq's id and
// is sent before the references are read.
void pair_device(const wn_node* iq)
{
    wn_arena a{};
    send_node(wn(&a, "iq", "type", "result", "to", user_server_addr(), "id", wn_attr(iq, "id")));
    ar_free(&a);

    // Every slot is emptied, so a list shorter than the last one leaves no old references behind.
    for (auto& r : refs)
        r.clear();
    nrefs = 0;
    const wn_node* pd = iq->children[0];
    // A child that is no "ref" or has no bytes takes no slot, so the stored references stay
    // contiguous; those beyond refs_max are dropped.
    if (pd->content_kind == WN_CHILDREN)
        for (int i = 0; i < pd->child_count && nrefs < refs_max; i++) {
            const wn_node* c = pd->children[i];
            if (c && std::strcmp(c->tag, "ref") == 0 && has_bytes(c))
                refs[nrefs++].assign(reinterpret_cast<const char*>(c->content), size_t(c->content_len));
        }
    // The index returns to 0 together with the new list, because an old index could lie past the
    // end of a shorter one.
    qr_idx = 0;
    pairing = 1;
    diag_until = now_ts() + pairing_diag_seconds;
    zt_log("parowanie: %d kodow QR od serwera", nrefs);
    show_qr();
}

void pair_success(const wn_node* iq)
{
    zt_log("parowanie: telefon zeskanowal kod (pair-success)");
    const wn_node* ps = iq->children[0];
    const wn_node* di = wn_child(ps, "device-identity");
    const wn_node* device = wn_child(ps, "device");
    if (!has_bytes(di) || !device) {
        zt_log("parowanie: brak device-identity/device");
        return;
    }
    pb_field signed_id{}, mac{};
    if (!field_bytes(di->content, di->content_len, 1, &signed_id) ||
        !field_bytes(di->content, di->content_len, 2, &mac)) {
        zt_log("parowanie: zle device-identity");
        return;
    }
    // ct_equal below reads 32 bytes from mac.data, so the length has to be settled first.
    if (mac.length != 32) {
        zt_log("parowanie: zly HMAC (%ld B)", long(mac.length));
        give_up("zly HMAC przy parowaniu");
        return;
    }
    uint64_t account_type = field_varint(di->content, di->content_len, 3);

    bytes input;
    // For account type 1 the HMAC covers two prefix bytes and then the signed data. Any other
    // type, also an absent field read as 0, covers the signed data alone.
    if (account_type == 1)
        input = {0x06, 0x05};
    input.insert(input.end(), signed_id.data, signed_id.data + signed_id.length);
    uint8_t expected[32];
    hmac_sha256(dev.pair_secret, 32, input.data(), input.size(), expected);
    // The result is kept in a variable so that the computed HMAC is wiped on both paths before the
    // branch.
    int same = ct_equal(expected, mac.data, 32);
    wipe(expected, sizeof expected);
    if (!same) {
        zt_log("parowanie: zly HMAC");
        return;
    }

    pb_field details{}, key{}, sig{};
    const uint8_t* sd = signed_id.data;
    int64_t sl = signed_id.length;
    if (!field_bytes(sd, sl, 1, &details) || !field_bytes(sd, sl, 2, &key) || !field_bytes(sd, sl, 3, &sig)) {
        zt_log("parowanie: brak podpisu konta");
        return;
    }
    // xeddsa_verify is given no lengths for the key and the signature, so both must have their
    // exact size here.
    if (key.length != 32 || sig.length != 64) {
        zt_log("parowanie: brak podpisu konta");
        give_up("zly klucz podpisu konta przy parowaniu");
        return;
    }
    uint64_t key_index = field_varint(details.data, details.length, 3);
    // Becomes the second prefix byte of the account's message: 06 05 when field 5 is 1, otherwise
    // 06 00.
    uint8_t p = field_varint(details.data, details.length, 5) == 1 ? 5 : 0;

    // The account's signature is checked before this device signs, stores
    // or answers anything.
    bytes msg = {0x06, p};
    // The signed message is the prefix, the details and this device's public identity key, so a
    // signature made for another device's key does not verify here.
    msg.insert(msg.end(), details.data, details.data + details.length);
    msg.insert(msg.end(), dev.ident_pub, dev.ident_pub + 32);
    int64_t started = clock_now();
    int valid = xeddsa_verify(key.data, msg.data(), msg.size(), sig.data);
    long took = long(clock_now() - started);
    if (took >= 2)
        zt_log("parowanie: weryfikacja podpisu konta %ld s", took);
    if (!valid) {
        zt_log("parowanie: zly podpis konta");
        give_up("zly podpis konta przy parowaniu");
        return;
    }

    // The buffer is reused for this device's signature: the second byte becomes 1 and the account
    // key is appended. With details of 10 bytes, 2 + 10 + 32 = 44 bytes were verified and 76 are
    // signed.
    msg[1] = 0x01;
    msg.insert(msg.end(), key.data, key.data + 32);
    uint8_t random[64], device_sig[64];
    zt_random(random, sizeof random);
    started = clock_now();
    xeddsa_sign(device_sig, dev.ident_priv, msg.data(), msg.size(), random);
    wipe(random, sizeof random);
    took = long(clock_now() - started);
    if (took >= 2)
        zt_log("parowanie: podpis urzadzenia %ld s", took);

    pb_buf full{}, reply{};
    pb_bytes(&full, 1, details.data, details.length);
    pb_bytes(&full, 2, key.data, key.length);
    pb_bytes(&full, 3, sig.data, sig.length);
    pb_bytes(&full, 4, device_sig, 64);
    // The reply leaves out field 2, the account key, which only the stored copy holds.
    pb_bytes(&reply, 1, details.data, details.length);
    pb_bytes(&reply, 3, sig.data, sig.length);
    pb_bytes(&reply, 4, device_sig, 64);
    // Checked before the copy into the fixed array dev.identity; up to here dev has not been
    // changed by this method.
    if (full.error || reply.error || full.length > int64_t(sizeof dev.identity)) {
        zt_log("parowanie: podpisana tozsamosc nie miesci sie (%ld B)", long(full.length));
        pb_free(&full);
        pb_free(&reply);
        give_up("podpisana tozsamosc za duza przy parowaniu");
        return;
    }
    std::memcpy(dev.identity, full.data, size_t(full.length));
    dev.identity_len = uint32_t(full.length);
    std::snprintf(dev.jid, sizeof dev.jid, "%s", wn_attr(device, "jid") ? wn_attr(device, "jid") : "");
    std::snprintf(dev.lid, sizeof dev.lid, "%s", wn_attr(device, "lid") ? wn_attr(device, "lid") : "");
    // Identity and JIDs are saved before the answer leaves, so a stop right after sending does not
    // lose them.
    save_dev();

    wn_arena a{};
    wn_node* answer = wn(&a, "iq", "type", "result", "to", user_server_addr(), "id", wn_attr(iq, "id"));
    wn_node* sign = wn_add(&a, answer, wn(&a, "pair-device-sign"));
    char index[24];
    std::snprintf(index, sizeof index, "%llu", static_cast<unsigned long long>(key_index));
    wn_node* out_id = wn_add(&a, sign, wn(&a, "device-identity", "key-index", index));
    wn_bytes(&a, out_id, reply.data, reply.length);
    send_node(answer);
    ar_free(&a);
    // Freed only after send_node, so it does not matter whether the node copied the reply's bytes
    // or points at them.
    pb_free(&full);
    pb_free(&reply);

    jid_user(dev.jid, own_pn, sizeof own_pn);
    jid_user(dev.lid, own_lid, sizeof own_lid);
    // The link is stored only when both names are known; a missing attribute left an empty string
    // above.
    if (own_pn[0] && own_lid[0])
        db_lid_set(own_lid, own_pn);
    clear_signal_state();
    save_dev();
    zt_log("sparowano jako %s", dev.jid);
    // From here on companion_refresh still changes the secret but no longer shows a code.
    pairing = 0;
    set_state("connecting");
}

void companion_refresh(const wn_node* n)
{
    if (!wn_child(n, "companion_reg_refresh") && !wn_child(n, "pair-device-rotate-qr")) {
        zt_log("parowanie: nieznane companion_reg_refresh");
        return;
    }
    // pair_success keys its HMAC with this secret, so an answer based on the previous one fails
    // the check after this line.
    zt_random(dev.pair_secret, sizeof dev.pair_secret);
    save_dev();
    zt_log("parowanie: serwer zmienil sekret parowania - nowy kod QR");
    if (pairing) {
        // The time in qr_next is put back after the redraw, so a new secret does not shift the
        // moment already set.
        int64_t keep = qr_next;
        show_qr();
        qr_next = keep;
    }
}
