/*
 * Keeps one device identity and one connection alive through the shared engine state. eng_connect
 * loads the device record, falls back to the backup or makes a new device, and then connects;
 * conn_open and conn_tick both go through it. conn_tick must be called repeatedly: it reads
 * frames, notices a lost connection, renews pairing codes and retries when reconnect_at is due.
 * Warnings about a lost login wait in held_warnings until conn_after_auth delivers them.
 */
#include "engine/connection.h"

#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/stanzas.h"
#include "engine/state.h"
#include "engine/store_batch.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/qr.h"
#include "crypto/ct.h"
#include "wire/jid.h"
#include "wire/signal.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long dev_size = long(sizeof(dev_rec));
constexpr const char* signal_kinds[] = {"sess", "pk", "sk", "skd", "sent"};

// Set when the engine closes the connection itself.
int closed_here = 0;
// "ERR" "logout" texts that wait for an authenticated GUI.
std::vector<std::string> held_warnings;
// Fingerprint of the code last written to the log: showing the same code
// again (for a GUI that logs in, or asks for it) adds no second line.
size_t qr_logged = 0;

// Reads a stored record into dev: 1 when it is whole and holds keys.
int load_record(const char* name)
{
    unsigned char buf[sizeof(dev_rec) + 1];
    long n = kv_get("dev", name, buf, sizeof buf);
    // Only a result of exactly the record's size is accepted, so a record of any other length
    // counts as unusable and the caller tries the next source.
    if (n != dev_size)
        return 0;
    dev_rec r;
    std::memcpy(&r, buf, sizeof r);
    wipe(buf, sizeof buf);
    if (r.reg_id == 0) {
        wipe(&r, sizeof r);
        return 0;
    }
    // `dev` is overwritten only after both checks have passed, so a failed load leaves it as it
    // was.
    dev = r;
    wipe(&r, sizeof r);
    return 1;
}

} // namespace

int clear_signal_state()
{
    int n = 0;
    for (const char* kind : signal_kinds)
        n += kv_clear(kind);
    zt_log("wyczyszczono stan Signal (%d plikow)", n);
    return n;
}

namespace {

// Keeps the bytes of a record that could not be used under another name, so
// that a damaged or half-read file can still be looked at or restored.
void set_aside(const char* name)
{
    // A negative size means there is no such record, so there is nothing to keep.
    long size = kv_size("dev", name);
    if (size < 0)
        return;
    // The extra byte also gives an empty record a buffer that is not empty.
    std::vector<unsigned char> bytes(size_t(size) + 1);
    long n = kv_get("dev", name, bytes.data(), long(bytes.size()));
    std::string aside = std::string(name) + ".damaged";
    if (n >= 0 && kv_put("dev", aside.c_str(), bytes.data(), n))
        zt_log("odlozono %s (%ld B) jako %s", name, n, aside.c_str());
    wipe(bytes.data(), bytes.size());
}

// Reached when neither the record nor its backup could be loaded. If both are absent this is a
// first start or follows a logout; if either exists the keys are damaged, and the user is warned
// that the login is gone.
void make_device()
{
    long dsize = kv_size("dev", "device"), bsize = kv_size("dev", "device.bak");
    long rsize = kv_size("dev", "device.removed");
    if (dsize < 0 && bsize < 0) {
        zt_log("nowe urzadzenie (brak kluczy%s)", rsize >= 0 ? ", bylo wylogowanie" : "");
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "uszkodzone klucze (device %ld B, bak %ld B, oczekiwane %ld B)", dsize,
                      bsize, dev_size);
        zt_log("NOWE URZADZENIE: %s", text);
        // The damaged bytes must be copied before save_dev below writes the new keys over
        // "device".
        set_aside("device");
        set_aside("device.bak");
        warn_logout(text);
    }
    zt_stage(pl_of(eng_text::device_keys));
    // Sessions and prekeys made with the old keys are of no use to the new identity, so they go
    // before it is created.
    clear_signal_state();
    dev_new(&dev);
    save_dev();
}

void take_own_jids()
{
    jid_user(dev.jid, own_pn, sizeof own_pn);
    // Emptied first because a device may have no LID; the one of an earlier device would otherwise
    // stay and still be taken for the user.
    own_lid[0] = 0;
    if (dev.lid[0])
        jid_user(dev.lid, own_lid, sizeof own_lid);
}

} // namespace

int eng_connect(char* reason, int size)
{
    if (!load_record("device")) {
        if (load_record("device.bak")) {
            // Copies the unusable main record away before the backup is written in its place.
            set_aside("device");
            zt_log("klucze urzadzenia z kopii zapasowej");
            kv_put("dev", "device", &dev, dev_size);
        } else {
            make_device();
        }
    }
    sig_dev = &dev;
    take_own_jids();

    ztc_login login{};
    int ok = dev_hello(&dev, &login);
    // A new connection starts without a login, even if the one before it had one.
    logged_in = 0;
    if (ok) {
        ok = ztc_connect(&C, &login, reason, size);
    } else if (reason && size > 0) {
        std::snprintf(reason, size_t(size), "%s", "nie mozna zbudowac danych logowania");
    }
    wipe(&login, sizeof login);
    if (ok) {
        eng_err[0] = 0;
        zt_stage("");
        // Starts the keepalive interval of conn_tick at the moment of connecting.
        last_ping = now_ts();
        set_state(dev_paired(&dev) ? "connecting" : "loggedout");
        return 1;
    }
    std::snprintf(eng_err, sizeof eng_err, "%s", reason ? reason : "");
    zt_log("polaczenie: %s", eng_err);
    zt_stage("");
    return 0;
}

void save_dev()
{
    kv_put("dev", "device", &dev, dev_size);
    // An unpaired device never replaces the backup, so the backup holds only keys that had a JID
    // when saved.
    if (dev.jid[0])
        kv_put("dev", "device.bak", &dev, dev_size);
}

void drop_dev(const char* reason)
{
    zt_log("WYLOGOWANIE: %s", reason);
    warn_logout(reason);
    // The copy has to be made before the wipe. A device without keys is not copied, so it cannot
    // replace the keys kept from an earlier logout.
    if (dev.reg_id)
        kv_put("dev", "device.removed", &dev, dev_size);
    wipe(&dev, sizeof dev);
    // With both records deleted, the next eng_connect finds neither and makes a new device.
    kv_del("dev", "device");
    kv_del("dev", "device.bak");
    clear_signal_state();
    own_pn[0] = own_lid[0] = 0;
}

void show_qr()
{
    if (qr_idx >= nrefs || qr_idx < 0)
        return;
    char text[600];
    dev_qr_text(&dev, refs[qr_idx].c_str(), text, sizeof text);
    int modules = 0;
    char* matrix = qr_matrix(text, &modules);
    if (matrix) {
        set_state("qr");
        const size_t shown = std::hash<std::string_view>{}(text);
        if (shown != qr_logged) {
            zt_log("kod QR %d z %d (modulow %d, tekst %d znakow)", qr_idx + 1, nrefs, modules, int(std::strlen(text)));
            qr_logged = shown;
        }
        if (ui_ready) {
            char n[16];
            std::snprintf(n, sizeof n, "%d", modules);
            reply(reply_word::qr, n, matrix);
        }
        mem_free(matrix);
    }
    wipe(text, sizeof text);
    // Planned even when no matrix could be made, so the next code still gets its turn. The first
    // code stays for 60 seconds and later ones for 20: three codes last 60 + 20 + 20 = 100
    // seconds. Showing a code again restarts its time.
    qr_next = now_ts() + (qr_idx == 0 ? 60 : 20);
}

int eng_online()
{
    return logged_in && C.connected;
}

void eng_close()
{
    ztc_close(&C);
    // Lets conn_tick tell this close from a loss when a frame handler calls it during ztc_poll. No
    // retry is planned here; a caller that wants one sets reconnect_at.
    closed_here = 1;
    // A login and a pairing live only as long as their connection.
    logged_in = 0;
    pairing = 0;
    qr_next = 0;
}

void conn_open(char* errbuf, int errsize)
{
    if (C.connected)
        return;
    char reason[160] = "";
    if (!eng_connect(reason, sizeof reason)) {
        reconnect_at = now_ts() + 10;
        set_state("offline");
        if (errbuf && errsize > 0)
            std::snprintf(errbuf, size_t(errsize), "%s", reason);
    }
}

void conn_tick(int64_t wall)
{
    if (C.connected) {
        closed_here = 0;
        // Every frame that is ready is handled in one store batch: what they
        // store reaches the disk together, then their receipts and acks go.
        store_batch_begin();
        // The hold must be in place before the first frame is handled. confirm_release comes after
        // the batch has ended and is told whether it ended with 1.
        confirm_hold();
        ztc_poll(&C, handle_frame, nullptr);
        confirm_release(store_batch_end() == 1);
        // A stanza may have moved the server offset.
        int64_t t = wall + srv_off;
        if (!C.connected && !closed_here) {
            zt_log("polaczenie zerwane");
            ztc_close(&C);
            logged_in = 0;
            pairing = 0;
            set_state(dev_paired(&dev) ? "offline" : "loggedout");
            reconnect_at = t + 3;
        } else if (C.connected) {
            if (logged_in && t - last_ping > 25)
                keepalive();
            if (pairing && qr_next && t >= qr_next) {
                qr_idx++;
                if (qr_idx < nrefs) {
                    show_qr();
                } else {
                    // The last code has run out. Closing and connecting again a second later
                    // starts pairing afresh.
                    eng_close();
                    set_state("loggedout");
                    reconnect_at = t + 1;
                }
            }
        }
    }
    // Computed again because the frames handled above may have changed srv_off.
    int64_t t = wall + srv_off;
    if (!C.connected && reconnect_at && t >= reconnect_at) {
        // Zero means that no attempt is planned. It is cleared before the attempt, so success
        // leaves nothing pending, and a failure plans the next one 15 seconds later.
        reconnect_at = 0;
        char reason[160] = "";
        if (!eng_connect(reason, sizeof reason)) {
            zt_log("polaczenie: %s", reason);
            reconnect_at = t + 15;
            set_state("offline");
        }
    }
}

void conn_after_auth()
{
    if (pairing)
        show_qr();
    for (const std::string& w : held_warnings)
        reply(reply_word::err, "logout", tc(w.c_str()));
    held_warnings.clear();
}

// The held list copies the text, as make_device passes a local buffer. tc is applied only on
// delivery, and a null text is held as an empty one.
void warn_logout(const char* text)
{
    if (ui_ready)
        reply(reply_word::err, "logout", tc(text));
    else
        held_warnings.emplace_back(text ? text : "");
}
