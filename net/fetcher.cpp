#include "net/fetcher.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "net/http_parse.h"
#include "net/tls.h"
#include "platform/clock.h"
#include "platform/sockets.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct ah_job {
    ah_job* next;
    char* path;
    ah_callback callback;
    void* ud;
    int32_t tries;
};

struct ah_slot {
    char host[80];
    sock_lookup_job* lookup;   // the host's address being looked up, in state 0
    tls_conn* tls;
    uint32_t state;         // 0 none, 1 setting up, 2 idle, 3 reply being read
    ah_job* queue;
    ah_job* current;
    char* buf;
    int64_t len, cap;
    int64_t head;           // offset of the body, -1 until the head is parsed
    int64_t content_length; // -1 unknown
    int32_t status;
    int32_t chunked;
    int32_t close;
    int64_t last;           // seconds of the last start, request or data
    http_chunks chunks;     // the chunked body scanned so far
    int64_t scanned;
};

ah_slot conns[4];

constexpr int64_t MAX_BUFFER = HTTP_MAX_MEMORY_REPLY + 65536;

void free_job(ah_job* j)
{
    if (j) {
        mem_free(j->path);
        mem_free(j);
    }
}

// Closes the slot's connection and lets its receive buffer go.
void close_conn(ah_slot& s)
{
    sock_lookup_end(s.lookup);
    s.lookup = nullptr;
    tls_close(s.tls);
    s.tls = nullptr;
    s.state = 0;
    mem_free(s.buf);
    s.buf = nullptr;
    s.len = s.cap = 0;
}

// Takes the current job off the slot, then hands its result over. The slot
// must not be touched after this: the callback may queue new jobs and even
// give the slot to another host.
void deliver(ah_slot& s, int status, char* body, int64_t len)
{
    ah_job* j = s.current;
    s.current = nullptr;
    s.len = 0;
    j->callback(j->ud, status, body, len);
    free_job(j);
}

// A failed job: retried once on a new connection after a soft failure;
// after a hard or a second failure it ends with status 0. A failure leaves
// later jobs as they are: they are served in the background like any other.
void conn_fail(ah_slot& s, bool hard)
{
    uint32_t state = s.state;
    int64_t buffered = s.len;
    close_conn(s);
    ah_job* j = s.current;
    if (!j)
        return;
    if (hard)
        j->tries = 9;
    if (j->tries == 0) {
        j->tries++;
        s.current = nullptr;
        j->next = s.queue;
        s.queue = j;
        return;
    }
    zt_log("ahttp: %s - blad polaczenia w tle (stan %u, %ld B)", s.host, state, long(buffered));
    deliver(s, 0, nullptr, 0);
}

// A reply that can never be used (too large, broken framing): the job ends
// with status 0, and the connection with it.
void reply_unusable(ah_slot& s)
{
    zt_log("ahttp: %s - zla odpowiedz", s.host);
    close_conn(s);
    deliver(s, 0, nullptr, 0);
}

bool send_request(ah_slot& s)
{
    char req[1024];
    int n = std::snprintf(req, sizeof req,
                          "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/5.0 (Zeltrani)\r\nAccept: */*\r\n"
                          "Origin: https://%s\r\nConnection: keep-alive\r\n\r\n",
                          s.current->path, s.host, svc_host(svc_host_id::web_client));
    if (n <= 0 || n >= int(sizeof req))
        return false;
    s.len = 0;
    s.head = -1;
    s.content_length = -1;
    s.status = 0;
    s.chunked = 0;
    s.close = 0;
    s.chunks = http_chunks();
    s.scanned = 0;
    return tls_write(s.tls, req, n) == n;
}

enum class room { ok, no_memory, too_large };

// Room for at least 8 KiB more, or what is left below the largest buffer.
// A full buffer of the largest size holds more than any usable reply.
room make_room(ah_slot& s)
{
    if (s.cap - s.len >= 8192)
        return room::ok;
    if (s.cap >= MAX_BUFFER)
        return s.len < s.cap ? room::ok : room::too_large;
    int64_t cap = s.cap ? s.cap * 2 : 32768;
    if (cap > MAX_BUFFER)
        cap = MAX_BUFFER;
    char* bigger = static_cast<char*>(mem_alloc(size_t(cap) + 1));
    if (!bigger)
        return room::no_memory;
    if (s.len)
        std::memcpy(bigger, s.buf, size_t(s.len));
    mem_free(s.buf);
    s.buf = bigger;
    s.cap = cap;
    return room::ok;
}

char* copy_body(const char* data, int64_t len)
{
    char* out = static_cast<char*>(mem_alloc(size_t(len) + 1));
    if (out && len)
        std::memcpy(out, data, size_t(len));
    return out;
}

// 1 complete, 0 not yet, -1 unusable.
int reply_complete(ah_slot& s)
{
    if (s.head < 0) {
        long end = http_head_end(s.buf, long(s.len));
        if (end < 0)
            return 0;
        s.head = end;
        std::string_view h(s.buf, size_t(end));
        s.status = http_status(h);
        if (s.status == 0)
            return -1;   // no status number: no HTTP reply at all
        s.content_length = http_content_length(h, HTTP_MAX_MEMORY_REPLY);
        s.chunked = http_is_chunked(h);
        s.close = http_header_has(h, "connection", "close");
        if (s.status == 204 || s.status == 304 || (s.status >= 100 && s.status < 200)) {
            s.content_length = 0;
            s.chunked = 0;
        }
        if (s.content_length == -2)
            return -1;
    }
    int64_t body = s.len - s.head;
    if (s.chunked) {
        if (http_chunks_feed(&s.chunks, s.buf + s.head + s.scanned, long(body - s.scanned), nullptr,
                             HTTP_MAX_MEMORY_REPLY) < 0)
            return -1;
        s.scanned = body;
        return http_chunks_done(s.chunks) ? 1 : 0;
    }
    if (body > HTTP_MAX_MEMORY_REPLY)
        return -1;
    return s.content_length >= 0 && body >= s.content_length ? 1 : 0;
}

void deliver_reply(ah_slot& s, bool ended)
{
    int64_t len = 0;
    char* body = nullptr;
    const char* data = s.buf + s.head;
    int status = s.status;
    if (s.chunked) {
        http_chunks st;
        body = static_cast<char*>(mem_alloc(size_t(s.chunks.total) + 1));
        if (body)
            len = http_chunks_feed(&st, data, long(s.len - s.head), body, HTTP_MAX_MEMORY_REPLY);
    } else {
        len = s.content_length >= 0 ? s.content_length : s.len - s.head;
        body = copy_body(data, len);
    }
    if (!body) {
        len = 0;
        status = 0;
    }
    if (s.close || ended)
        close_conn(s);
    else
        s.state = 2;
    deliver(s, status, body, len);
}

void read_reply(ah_slot& s, int64_t now)
{
    int got = -2;
    for (;;) {
        room r = make_room(s);
        if (r == room::too_large) {
            reply_unusable(s);
            return;
        }
        if (r == room::no_memory) {
            conn_fail(s, false);
            return;
        }
        got = tls_read(s.tls, s.buf + s.len, int(s.cap - s.len));
        if (got <= 0)
            break;
        s.len += got;
        s.last = now;
    }
    int done = reply_complete(s);
    if (done < 0) {
        reply_unusable(s);
        return;
    }
    if (done) {
        deliver_reply(s, got != -2);
        return;
    }
    if (got != -2) {
        // The connection ended. Only a clean end may end a body whose length
        // was never announced.
        if (got == 0 && s.head >= 0 && !s.chunked && s.content_length < 0) {
            deliver_reply(s, true);
            return;
        }
        conn_fail(s, false);
        return;
    }
    if (s.head < 0 && s.len > 16000) {
        conn_fail(s, false);
        return;
    }
    if (now - s.last > 30) {
        zt_log("ahttp: %s - czas minal", s.host);
        conn_fail(s, true);
    }
}

void poll_slot(ah_slot& s)
{
    int64_t now = clock_now();
    if (s.state == 2 && !s.queue && !s.current && now - s.last > 60) {
        close_conn(s);
        return;
    }
    if (!s.current) {
        if (!s.queue)
            return;
        s.current = s.queue;
        s.queue = s.queue->next;
        s.current->next = nullptr;
    }
    if (s.state == 0) {
        // The address is looked up on a thread of its own: a slow name
        // server holds this job only, never the main loop.
        if (!s.lookup) {
            s.lookup = sock_lookup_begin(s.host);
            s.last = now;
        }
        uint32_t ip = 0;
        const int found = sock_lookup_poll(s.lookup, &ip);
        if (found == 0) {
            if (now - s.last > 30) {
                zt_log("ahttp: %s - czas minal", s.host);
                conn_fail(s, true);
            }
            return;
        }
        sock_lookup_end(s.lookup);
        s.lookup = nullptr;
        if (found < 0) {
            zt_log("ahttp: Nie znaleziono %s (DNS)", s.host);
            conn_fail(s, true);
            return;
        }
        char text[96] = "";
        s.tls = tls_start_at(s.host, ip, 443, text, sizeof text);
        if (!s.tls) {
            zt_log("ahttp: %s", text);
            conn_fail(s, true);
            return;
        }
        s.state = 1;
        s.last = now;
    }
    if (s.state == 1) {
        int r = tls_step(s.tls);
        if (r < 0) {
            zt_log("ahttp: %s - TLS w tle nie wyszedl", s.host);
            conn_fail(s, true);
            return;
        }
        if (r == 0)
            return;
        s.state = 2;
    }
    if (s.state == 2) {
        if (!send_request(s)) {
            conn_fail(s, false);
            return;
        }
        s.state = 3;
        s.last = now;
    }
    read_reply(s, now);
}

} // namespace

int ah_get(const char* host, const char* path, ah_callback callback, void* ud)
{
    if (!callback || !http_text_ok(host, false) || !http_text_ok(path, false) || std::strlen(host) > 79)
        return 0;
    ah_slot* slot = nullptr;
    for (auto& s : conns)
        if (s.host[0] && std::strcmp(s.host, host) == 0) {
            slot = &s;
            break;
        }
    if (!slot)
        for (auto& s : conns)
            if (!s.host[0]) {
                slot = &s;
                break;
            }
    if (!slot) {
        for (auto& s : conns)
            if (!s.current && !s.queue && (!slot || s.last < slot->last))
                slot = &s;
        if (!slot)
            return 0;
        close_conn(*slot);
        *slot = ah_slot{};
    }
    auto* j = static_cast<ah_job*>(mem_alloc(sizeof(ah_job)));
    char* p = mem_strdup(path);
    if (!j || !p) {
        mem_free(j);
        mem_free(p);
        return 0;
    }
    std::snprintf(slot->host, sizeof slot->host, "%s", host);
    j->path = p;
    j->callback = callback;
    j->ud = ud;
    ah_job** tail = &slot->queue;
    while (*tail)
        tail = &(*tail)->next;
    *tail = j;
    return 1;
}

void ah_poll()
{
    for (int pass = 0; pass < 4; pass++)
        for (auto& s : conns)
            if (s.host[0])
                poll_slot(s);
}

int ah_tls(tls_conn** list, int max)
{
    int n = 0;
    for (auto& s : conns)
        if (n < max && s.tls && (s.state == 1 || s.state == 3))
            list[n++] = s.tls;
    return n;
}

int ah_count()
{
    int n = 0;
    for (auto& s : conns) {
        if (s.current)
            n++;
        for (ah_job* j = s.queue; j; j = j->next)
            n++;
    }
    return n;
}

int ah_busy()
{
    for (auto& s : conns)
        if (s.current || s.queue)
            return 1;
    return 0;
}
