/*
 * Sends stanzas and matches iq requests with their answers. iq_async remembers a callback that
 * iq_answer or iq_expire later runs, while iq_sync polls the connection itself until frame_aside
 * catches the answer, putting other frames aside with link_defer. Stanzas sent here first settle
 * what is still unsaved, so that nothing leaves before the data it depends on. Receipts and acks
 * can instead be held, encoded, while a store batch is open, and are sent or dropped according to
 * whether it reached the disk. The wait and the queues are plain globals.
 */
#include "engine/iq.h"

#include "engine/link.h"
#include "engine/stanza_build.h"
#include "engine/stanza_log.h"
#include "engine/state.h"
#include "engine/store_batch.h"
#include "engine/store_chats.h"
#include "foundation/log.h"
#include "foundation/service.h"
#include "net/random.h"
#include "net/tls.h"
#include "platform/clock.h"
#include "wire/codec.h"
#include "wire/stanza_send.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

int vt_last = 0;
// Called after a receipt or ack was actually sent, at once or from the held queue; one that is
// merely queued does not trigger it.
void (*confirm_left_hook)(const char* tag, const char* id) = nullptr;

namespace {

struct iq_pending {
    char id[32];
    iq_callback callback;
    void* arg;
    // Send time in seconds, compared with iq_expiry to find requests that went unanswered.
    int64_t sent;
};

// Newest first.
std::list<iq_pending> iqp;

// The synchronous wait: the awaited id, the arena its answer is decoded
// into, and the answer once it came.
const char* iq_wait = nullptr;
wn_arena* iq_arena = nullptr;
wn_node* iq_got = nullptr;

// Empty until gen_id first runs, then fixed for the life of the process.
char id_prefix[12] = "";
uint64_t id_counter = 0;

// Largest dump of a stanza written to the log when sent.
constexpr size_t sent_dump_max = 260;
constexpr size_t error_dump_max = 300;

void log_sent(const wn_node* node)
{
    if (diag_on())
        log_stanza(">>", node, sent_dump_max);
}

// Gives the node an id when it has none; the id it carries.
const char* ensure_id(wn_arena* arena, wn_node* node)
{
    if (!wn_attr(node, "id")) {
        char id[32];
        gen_id(id);
        wn_set(arena, node, "id", id);
    }
    return wn_attr(node, "id");
}

} // namespace

void gen_id(char* buf)
{
    if (!id_prefix[0]) {
        unsigned char r[3];
        zt_random(r, sizeof r);
        // Random bytes 1, 2 and 3 give "258.3-" (1 * 256 + 2), so the ids run "258.3-1", "258.3-2"
        // and so on. The longest prefix, "65535.255-", fits its 12 bytes, and with a 20-digit
        // counter the id still fits the 32 bytes buf must have.
        std::snprintf(id_prefix, sizeof id_prefix, "%u.%u-", unsigned(r[0]) * 256 + r[1], unsigned(r[2]));
    }
    id_counter++;
    std::snprintf(buf, 32, "%s%llu", id_prefix, static_cast<unsigned long long>(id_counter));
}

namespace {

struct held_confirmation {
    std::vector<uint8_t> bytes;   // the stanza, encoded
    std::string tag, id;
};
bool holding = false;
std::vector<held_confirmation> held;
// Confirmations held at most; past this the batch commits and they leave.
constexpr size_t held_max = 2048;

bool confirms(const wn_node* node)
{
    return node->tag && (std::strcmp(node->tag, "receipt") == 0 || std::strcmp(node->tag, "ack") == 0);
}

void send_held(bool send)
{
    std::vector<held_confirmation> out;
    // The queue is emptied before anything is sent or dropped, so confirmations held from here on
    // start a new one.
    out.swap(held);
    if (!send) {
        if (!out.empty())
            zt_log("zapis nieudany - %d potwierdzen wstrzymanych", int(out.size()));
        // Dropped for good, not kept for later: an unconfirmed stanza is delivered again by the
        // service.
        return;
    }
    for (const held_confirmation& h : out)
        if (C.connected && ztc_send_bytes(&C, h.bytes.data(), long(h.bytes.size())) && confirm_left_hook)
            confirm_left_hook(h.tag.c_str(), h.id.c_str());
}

// Any other stanza may depend on what the open batch holds (keys made for
// it, values stored), or on a chat the GUI's commands made: that reaches the
// disk before it leaves, and the confirmations held so far go first.
void settle_before_send()
{
    if (store_batch_open())
        send_held(store_batch_commit() == 1);
    else
        db_chats_commit();
}

} // namespace

void confirm_hold()
{
    holding = true;
}

void confirm_release(bool send)
{
    // Cleared first, so that confirmations sent from now on go straight out instead of joining the
    // queue being released.
    holding = false;
    send_held(send);
}

int send_node(const wn_node* node)
{
    if (!C.connected || !node)
        return 0;
    log_sent(node);
    if (holding && confirms(node)) {
        long size = wn_encoded_size(node);
        if (size < 0)
            return 0;
        // Encoded now because callers free the node's arena as soon as send_node returns. The
        // result 1 then means queued, not sent.
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (wn_encode(node, bytes.data(), size) != size)
            return 0;
        const char* id = wn_attr(node, "id");
        held.push_back({std::move(bytes), node->tag, id ? id : ""});
        // holding stays on after this, so later confirmations fill the queue again.
        if (held.size() >= held_max)
            send_held(store_batch_commit() == 1);
        return 1;
    }
    settle_before_send();
    int sent = ztc_send(&C, node);
    if (sent && confirm_left_hook && confirms(node))
        confirm_left_hook(node->tag, wn_attr(node, "id") ? wn_attr(node, "id") : "");
    return sent;
}

void ack(const wn_node* stanza, const char* cls)
{
    wn_arena a{};
    wn_node* n = wn(&a, "ack", "class", cls, "id", wn_attr(stanza, "id"), "to", wn_attr(stanza, "from"),
                    "participant", wn_attr(stanza, "participant"), "recipient", wn_attr(stanza, "recipient"));
    const char* type = wn_attr(stanza, "type");
    // The stanza's type is repeated in the ack except for the class "message".
    if (n && std::strcmp(cls, "message") != 0 && type)
        wn_set(&a, n, "type", type);
    send_node(n);
    ar_free(&a);
}

int iq_async(wn_arena* arena, wn_node* node, iq_callback callback, void* arg)
{
    if (!node)
        return 0;
    const char* id = ensure_id(arena, node);
    if (!id || !C.connected)
        return 0;
    log_sent(node);
    settle_before_send();
    if (!ztc_send(&C, node))
        return 0;
    // Registered just after a successful send. When 0 is returned nothing was registered, the
    // callback will not run, and arg stays the caller's concern.
    iq_pending p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    p.callback = callback;
    p.arg = arg;
    p.sent = now_ts();
    iqp.push_front(p);
    return 1;
}

// Blocks for up to the given seconds. The answer is decoded into the caller's arena and is valid
// until that is freed. An error answer is returned too, so callers need iq_err to tell it from
// success; null means nothing was sent or nothing came.
wn_node* iq_sync(wn_arena* arena, wn_node* node, int seconds)
{
    if (!node)
        return nullptr;
    if (iq_wait) {
        // A second wait inside the first would hand the inner caller frames
        // that belong to the outer one.
        zt_log("iq: juz czekam na %s - pomijam %s", iq_wait, wn_attr(node, "xmlns") ? wn_attr(node, "xmlns") : "?");
        return nullptr;
    }
    int64_t start = clock_ms();
    const char* id = ensure_id(arena, node);
    if (!id || !C.connected)
        return nullptr;
    log_sent(node);
    settle_before_send();
    if (!ztc_send(&C, node))
        return nullptr;
    std::string awaited = id;
    iq_wait = awaited.c_str();
    iq_arena = arena;
    iq_got = nullptr;
    int idle_count = 0;
    int64_t idle_second = 0;
    while (clock_ms() - start <= int64_t(seconds) * 1000 && C.connected) {
        tls_wait(C.tls, 0, 200);
        // A poll that brings nothing does not end the wait; a lost connection does.
        if (!ztc_poll(&C, frame_aside, nullptr) && !C.connected)
            break;
        if (iq_got)
            break;
        zt_idle_guard(&idle_count, &idle_second);
    }
    wn_node* answer = iq_got;
    // Cleared before returning, whatever the outcome: a leftover iq_wait would make each later
    // iq_sync refuse to start.
    iq_wait = nullptr;
    iq_arena = nullptr;
    iq_got = nullptr;
    if (!answer) {
        const char* ns = wn_attr(node, "xmlns");
        zt_log("iq bez odpowiedzi (%s, %d s)", ns ? ns : "?", seconds);
        return nullptr;
    }
    const char* type = wn_attr(answer, "type");
    if (type && std::strcmp(type, "error") == 0) {
        log_stanza("iq blad:", answer, error_dump_max);
    }
    return answer;
}

// Null means the request was accepted. The text for an error may belong to the answer, so it must
// be used before the answer's arena is freed.
const char* iq_err(const wn_node* answer)
{
    if (!answer)
        return "brak odpowiedzi serwera";
    const char* type = wn_attr(answer, "type");
    if (!type || std::strcmp(type, "error") != 0)
        return nullptr;
    const char* text = wn_attr(wn_child(answer, "error"), "text");
    return text ? text : "serwer odrzucil";
}

void keepalive()
{
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "w:p", "type", "get", "to", user_server_addr());
    char id[32];
    gen_id(id);
    wn_set(&a, iq, "id", id);
    wn_add(&a, iq, wn(&a, "ping"));
    // Sent without a pending entry, so no one waits for the answer. last_ping moves on regardless,
    // which spaces the pings even when a send fails.
    send_node(iq);
    ar_free(&a);
    last_ping = now_ts();
}

void voice_tick_cb(long done, long total)
{
    if (total > 0) {
        int p = int(done * 100 / total);
        // Reports when the percentage enters a new step of five: after 20, values 21 to 24 are
        // silent and 25 is reported. It also passes p % 25 < 5, so the log gets roughly every
        // quarter.
        if (p / 5 != vt_last / 5) {
            vt_last = p;
            zt_progress(6, p, 100);
            if (p % 25 < 5)
                zt_log("notatka: dekodowanie %d%%", p);
        }
    } else if (vt_last < -4 || vt_last > 4) {
        vt_last = 0;
        zt_progress(6, 0, 100);
        zt_log("notatka: dekodowanie %d%%", 0);
    }
    // Decoding runs long, so the connection is served from inside it; frames that arrive are put
    // aside rather than handled here.
    if (C.connected) {
        ztc_poll(&C, frame_aside, nullptr);
        if (logged_in && C.connected && now_ts() - last_ping > 25)
            keepalive();
    }
}

int iq_answer(const wn_node* iq)
{
    const char* id = wn_attr(iq, "id");
    if (!id)
        return 0;
    for (auto it = iqp.begin(); it != iqp.end(); ++it) {
        if (std::strcmp(it->id, id) != 0)
            continue;
        // Copied and erased before the callback runs, because the callback may send new requests
        // and so change the list.
        iq_pending p = *it;
        iqp.erase(it);
        if (p.callback)
            p.callback(p.arg, iq);
        return 1;
    }
    return 0;
}

void iq_expire()
{
    int64_t now = now_ts();
    for (auto it = iqp.begin(); it != iqp.end();) {
        if (now - it->sent > iq_expiry) {
            iq_pending p = *it;
            it = iqp.erase(it);
            if (p.callback)
                p.callback(p.arg, nullptr);
            // A callback may have sent new iqs (at the head): start over.
            it = iqp.begin();
        } else {
            ++it;
        }
    }
}

int iq_pending_count()
{
    return int(iqp.size());
}

void iq_shift(int64_t delta)
{
    for (auto& p : iqp)
        p.sent += delta;
}

void frame_aside(void*, const uint8_t* plain, long length)
{
    if (iq_wait && !iq_got) {
        wn_node* n = wn_decode(iq_arena, plain, length);
        const char* id = wn_attr(n, "id");
        // Only the iq with the awaited id ends the wait. Another frame, or any that follows the
        // answer, is deferred in its raw form, so it is handled later and not lost.
        if (n && std::strcmp(n->tag, "iq") == 0 && id && std::strcmp(id, iq_wait) == 0) {
            iq_got = n;
            return;
        }
    }
    link_defer(plain, length);
}
