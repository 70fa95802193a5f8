#include "engine/link.h"

#include "engine/chars.h"
#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/iq.h"
#include "engine/pictures/avatars.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "engine/store_batch.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "media/video/player.h"
#include "net/fetcher.h"
#include "net/tls.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

int eng_started = 0;
int link_on = 0;
int ui_ready = 0;
char data_dir[200] = "PROGDIR:Zeltrani-Data";
const unsigned char* put_data = nullptr;
long put_len = 0;

namespace {

// One queued reply line: the escaped, TAB-joined fields and a payload copy.
struct q_entry {
    char* line;
    unsigned char* payload;
    long len;
};

// One service frame set aside while a call waited for its own answer.
struct defer_entry {
    unsigned char* frame;
    long len;
};

std::deque<q_entry> queue;
std::deque<defer_entry> deferred;
frame_handler on_frame = nullptr;

constexpr int ring_size = 24;
char* ring[ring_size] = {};
int ring_idx = 0;

int last_busy = -1;
int64_t last_flush = 0;

// Opens the key-value store and the chat store in the data drawer and takes
// the stored server time offset (8 bytes, else none).
void start_engine()
{
    db_init(data_dir);
    eng_started = 1;
    unsigned char off[sizeof srv_off + 1];
    if (kv_get("dev", "srvoff", off, sizeof off) == long(sizeof srv_off))
        std::memcpy(&srv_off, off, sizeof srv_off);
    else
        srv_off = 0;
}

void free_entry(q_entry& e)
{
    mem_free(e.line);
    mem_free(e.payload);
    e.line = nullptr;
    e.payload = nullptr;
}

void drop_queue()
{
    for (auto& e : queue)
        free_entry(e);
    queue.clear();
}

// Background work the GUI shows as busy.
int pending_jobs()
{
    return ah_count() + avatar_inflight() + avatar_queued();
}

void hand_deferred()
{
    // Frames set aside while these are handled join the end of the same list.
    while (!deferred.empty()) {
        defer_entry d = deferred.front();
        deferred.pop_front();
        if (on_frame)
            on_frame(nullptr, d.frame, d.len);
        mem_free(d.frame);
    }
}

} // namespace

int net_init()
{
    return tls_init();
}

void net_cleanup()
{
    link_close();
    tls_cleanup();
}

void eng_set_dir(const char* path)
{
    std::snprintf(data_dir, sizeof data_dir, "%s", path ? path : "");
}

int link_open(const char* /*host*/, int /*port*/, char* errbuf, int errsize)
{
    if (errbuf && errsize > 0)
        errbuf[0] = 0;
    if (!eng_started)
        start_engine();
    link_on = 1;
    ui_ready = 0;
    // A GUI that opens the link again starts from nothing: it hears the
    // pending-work count anew once it has authenticated.
    last_busy = -1;
    conn_open(errbuf, errsize);
    reply_fields<hi_fields> f(reply_word::hi);
    f[hi_fields::version] = "1";
    f[hi_fields::challenge] = "standalone";
    f[hi_fields::name] = "Zeltrani-Standalone";
    f.queue();
    return 1;
}

void link_close()
{
    if (eng_started) {
        db_chats_commit();
        db_flush();
    }
    if (C.connected)
        eng_close();
    link_on = 0;
    drop_queue();
    // Converted texts live only as long as the link that handed them out.
    for (auto& t : ring) {
        mem_free(t);
        t = nullptr;
    }
}

int link_up()
{
    return link_on;
}

int link_sendv(std::initializer_list<const char*> args, const void* data, long len)
{
    const char* argv[24] = {};
    int argc = 0;
    for (const char* a : args) {
        if (!a || argc == 24)
            break;
        argv[argc++] = a;
    }
    if (argc == 0)
        return 1;
    put_data = static_cast<const unsigned char*>(data);
    put_len = data ? len : 0;
    // The chats index is written once for all the commands of a pass of the
    // GUI's loop, before their replies reach it (link_poll).
    db_chats_hold();
    eng_cmd(argc, argv);
    put_data = nullptr;
    put_len = 0;
    return 1;
}

namespace {

// Queues the line with `payload` (a pool block, or NULL) as its binary
// part, which the queue takes over: freed with the line, or at once when
// the line cannot be made.
void queue_line(std::initializer_list<const char*> fields, unsigned char* payload, long len, bool bin)
{
    char lenbuf[24] = "";
    size_t size = 32;
    int n = 0;
    for (const char* f : fields) {
        if (!f)
            break;
        size += 2 * std::strlen(f) + 2;
        n++;
    }
    if (bin) {
        if (len < 0 || !payload)
            len = 0;
        std::snprintf(lenbuf, sizeof lenbuf, "%ld", len);
        size += std::strlen(lenbuf) + 2;
    }
    auto* line = n ? static_cast<char*>(mem_alloc(size)) : nullptr;
    if (!line) {
        mem_free(payload);
        return;
    }
    int pos = 0, i = 0;
    for (const char* f : fields) {
        if (i == n)
            break;
        pos = proto_add(line, pos, int(size), f, i == 0);
        i++;
    }
    if (bin)
        pos = proto_add(line, pos, int(size), lenbuf, 0);
    if (pos < 0) {
        mem_free(line);
        mem_free(payload);
        return;
    }
    queue.push_back({line, payload, bin ? len : 0});
}

} // namespace

void q_block(std::initializer_list<const char*> fields, void* block, long len)
{
    queue_line(fields, static_cast<unsigned char*>(block), len, true);
}

void q_fields(std::initializer_list<const char*> fields, const void* data, long len, bool bin)
{
    unsigned char* copy = nullptr;
    if (bin && len > 0) {
        copy = static_cast<unsigned char*>(mem_copy(data, size_t(len)));
        // A line announcing bytes that never come would break the GUI.
        if (!copy)
            return;
    }
    queue_line(fields, copy, len, bin);
}

const char* tc(const char* text)
{
    ring_idx = (ring_idx + 1) % ring_size;
    mem_free(ring[ring_idx]);
    ring[ring_idx] = to_client(text);
    return ring[ring_idx] ? ring[ring_idx] : "";
}

void link_defer(const unsigned char* frame, long len)
{
    if (len < 0)
        return;
    auto* copy = static_cast<unsigned char*>(mem_alloc(size_t(len)));
    if (!copy)
        return;
    if (len)
        std::memcpy(copy, frame, size_t(len));
    deferred.push_back({copy, len});
}

void link_set_frame_handler(frame_handler fn)
{
    on_frame = fn;
}

frame_handler link_get_frame_handler()
{
    return on_frame;
}

int link_deferred()
{
    return int(deferred.size());
}

void link_shift(int64_t delta)
{
    if (last_flush)
        last_flush += delta;
}

int link_queued()
{
    return int(queue.size());
}

uint32_t link_wait(uint32_t signal_mask, long ms)
{
    // Nothing the commands changed waits in memory while the loop sleeps.
    if (eng_started)
        db_chats_commit();
    if (!queue.empty() || !deferred.empty())
        ms = 0;
    if (vid_active() && ms > vid_wait_ms())
        ms = vid_wait_ms();
    // The service connection, and the background fetcher's sockets that are
    // connecting or awaiting a reply (one per host slot).
    tls_conn* list[6] = {};
    int n = 0;
    if (C.connected && C.tls)
        list[n++] = C.tls;
    n += ah_tls(list + n, 5);
    return tls_wait_many(list, n, signal_mask, ms);
}

int link_poll(line_handler on_line)
{
    int64_t now = clock_now();
    // What the commands since the last pass changed is on the disk before
    // anything else happens and before any of their replies is handed over.
    if (eng_started)
        db_chats_commit();
    if (!link_on)
        return 0;
    if (!deferred.empty()) {
        // As for frames read now (conn_tick): stored together, then confirmed.
        store_batch_begin();
        confirm_hold();
        hand_deferred();
        confirm_release(store_batch_end() == 1);
    }
    conn_tick(now);
    int64_t t = now + srv_off;
    avatar_tick();
    ah_poll();
    vid_step();
    iq_expire();
    int busy = pending_jobs();
    if (busy != last_busy && ui_ready) {
        char n[16];
        std::snprintf(n, sizeof n, "%d", busy);
        reply(reply_word::busy, n);
        last_busy = busy;
    }
    if (t - last_flush > 10) {
        db_flush();
        last_flush = t;
    }
    while (!queue.empty()) {
        q_entry e = queue.front();
        queue.pop_front();
        // A command the handler gave while lines were handed over.
        db_chats_commit();
        proto_line pl{};
        proto_split(e.line, &pl);
        if (on_line)
            on_line(&pl, e.payload, e.len);
        free_entry(e);
        if (!link_on)
            return 0;
    }
    return 1;
}
