/*
 * Keeps one batch of one-time prekeys on its way to the service. upload_prekeys first asks resume
 * for a batch still recorded under "pkpend" and has make_new generate keys only when there is none
 * to use; both fill the same id and key buffers. The record is written once keys exist and deleted
 * once the service accepts them, so a lost connection or a refusal leaves them to be offered
 * again.
 */
#include "engine/prekey_upload.h"

#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link_vocabulary.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/service.h"
#include "platform/clock.h"
#include "wire/signal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int batch_size = 10;
constexpr int upload_wait_seconds = 30;
// Prekey ids are 24-bit and wrap to 1.
constexpr uint32_t prekey_id_limit = 16777216;

// The unconfirmed batch of this device, read back from the stored prekeys;
// its size, or 0 when there is none (or it cannot be read back whole).
int resume(int count, std::vector<uint32_t>& ids, std::vector<uint8_t>& pubs)
{
    uint8_t rec[12];
    if (kv_get("dev", "pkpend", rec, sizeof rec) != 12)
        return 0;
    uint32_t first = be32(rec), n = be32(rec + 4), reg = be32(rec + 8);
    // The record must belong to the present registration, and a batch of more than count keys
    // would overrun the caller's buffers, so neither is resumed.
    if (reg != dev.reg_id || n == 0 || n > uint32_t(count))
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t id = first + i;
        // Ids run from 1 to 16777215: 16777216 becomes 16777216 - 16777215 = 1, leaving out 0.
        if (id >= prekey_id_limit)
            id -= prekey_id_limit - 1;
        ids[i] = id;
        if (!sig_prekey_pub(id, &pubs[size_t(i) * 32]))
            return 0;
    }
    zt_log("prekeys: ponownie wysylam %d niewyslanych", int(n));
    return int(n);
}

int make_new(int count, std::vector<uint32_t>& ids, std::vector<uint8_t>& pubs)
{
    int64_t started = clock_now();
    int made = 0;
    while (made < count) {
        // A count of 25 is made as 10, 10 and 5.
        int want = count - made < batch_size ? count - made : batch_size;
        int got = sig_gen_prekeys(want, &ids[size_t(made)], &pubs[size_t(made) * 32]);
        made += got > 0 ? got : 0;
        char stage[64];
        std::snprintf(stage, sizeof stage, "%.*s%d/%d", int(prefix_of(eng_text::keys).size()), prefix_of(eng_text::keys).data(),
                      made, count);
        zt_stage(stage);
        if (C.connected)
            ztc_poll(&C, frame_aside, nullptr);
        // A short batch or a lost connection ends the loop, yet the keys made so far are still
        // recorded below.
        if (got < want || !C.connected)
            break;
    }
    zt_stage("");
    save_dev();
    zt_log("prekeys: wygenerowano %d w %ld s", made, long(clock_now() - started));
    if (made > 0) {
        uint8_t rec[12];
        // Only the first id and the number are kept, so resume relies on the ids of a batch being
        // consecutive.
        put_be32(rec, ids[0]);
        put_be32(rec + 4, uint32_t(made));
        put_be32(rec + 8, dev.reg_id);
        kv_put("dev", "pkpend", rec, sizeof rec);
    }
    return made;
}

} // namespace

void upload_prekeys(int count)
{
    if (count <= 0)
        return;
    std::vector<uint32_t> ids(static_cast<size_t>(count));
    std::vector<uint8_t> pubs(static_cast<size_t>(count) * 32);
    int n = resume(count, ids, pubs);
    if (n == 0)
        n = make_new(count, ids, pubs);
    // Without a connection the keys stay in the pending record for a later call.
    if (n == 0 || !C.connected)
        return;

    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "encrypt", "type", "set", "to", user_server_addr());
    wn_add(&a, iq, be_node(&a, "registration", dev.reg_id, 4));
    uint8_t type = 0x05;
    wn_add(&a, iq, bytes_node(&a, "type", &type, 1));
    wn_add(&a, iq, bytes_node(&a, "identity", dev.ident_pub, 32));
    wn_node* list = wn_add(&a, iq, wn(&a, "list"));
    if (list)
        list->content_kind = WN_CHILDREN;   // an empty list is still a list
    for (int i = 0; i < n; i++) {
        wn_node* key = wn_add(&a, list, wn(&a, "key"));
        wn_add(&a, key, be_node(&a, "id", ids[size_t(i)], 3));
        wn_add(&a, key, bytes_node(&a, "value", &pubs[size_t(i) * 32], 32));
    }
    wn_node* skey = wn_add(&a, iq, wn(&a, "skey"));
    wn_add(&a, skey, be_node(&a, "id", dev.spk_id, 3));
    wn_add(&a, skey, bytes_node(&a, "value", dev.spk_pub, 32));
    wn_add(&a, skey, bytes_node(&a, "signature", dev.spk_sig, 64));

    wn_node* answer = iq_sync(&a, iq, upload_wait_seconds);
    if (answer) {
        if (const char* err = iq_err(answer)) {
            // The keys stay pending: the next upload offers the same ones.
            zt_log("prekeys: serwer odrzucil wysylke (%s)", err);
        } else {
            // The counter moves only on acceptance; on_success asks for 100 keys while it is 0 and
            // for 50 afterwards. The pending record goes last, so a stop in between repeats the
            // upload instead of forgetting the batch.
            dev.prekeys_uploaded += uint32_t(n);
            save_dev();
            kv_del("dev", "pkpend");
            zt_log("wyslano %d prekeys", n);
        }
    }
    ar_free(&a);
}
