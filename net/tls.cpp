// RAND_set_rand_method installs our generator; OpenSSL 3 keeps it as a
// deprecated call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net/tls.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/random.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/wait.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool sockets_open = false;   // the socket layer is up (between init and cleanup)
SSL_CTX* ctx = nullptr;
// Reason code of the last tls_init(): reset to 0 on entry and set to 5 when no context could be
// made. tls_connect() prints it in its error text.
int why = 0;
char version[48] = "";
// Built by socket_bio() on first use and shared by the connections after that; tls_cleanup()
// leaves it allocated for a later tls_init().
BIO_METHOD* bio_method = nullptr;
int handshakes = 0;          // successful blocking handshakes, for the trace

// One resolved name. Entries carry no age: an address stays in use until its slot is overwritten.
struct dns_entry {
    char host[64];
    uint32_t ip;
};
dns_entry dns_cache[8];
int dns_used = 0;

// A peer that takes no data for this long makes tls_write give up.
constexpr int64_t WRITE_STALL_SECONDS = 30;

int64_t secs_now() { return clock_now(); }

// Logs a step only until three blocking handshakes have succeeded. Connections driven by
// tls_step() neither log here nor count.
void trace(const char* step)
{
    if (handshakes < 3)
        zt_log("tls: %s", step);
}

// The socket BIO: OpenSSL reads and writes through the platform's sockets.
// The connection record is the BIO's data; it notes the end of the stream and
// hard socket errors so that reads can tell a clean end from a failure.
int bio_create(BIO* b)
{
    // OpenSSL refuses reads and writes on a BIO whose init flag is not set.
    BIO_set_init(b, 1);
    return 1;
}

int bio_read(BIO* b, char* buf, int len)
{
    // A retry flag left from the previous call would make SSL_get_error() report a hard failure as
    // "want read".
    BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    auto* c = static_cast<tls_conn*>(BIO_get_data(b));
    long n = sock_recv(int(c->socket), buf, len);
    if (n == 0)
        c->eof = 1;
    else if (n < 0) {
        int e = sock_errno();
        // The retry flag is what SSL_get_error() turns into SSL_ERROR_WANT_READ; a hard error is
        // kept in the record instead, where it outlives this call.
        if (sock_soft(e))
            BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        else
            c->err = e;
    }
    return int(n);
}

int bio_write(BIO* b, const char* buf, int len)
{
    BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    auto* c = static_cast<tls_conn*>(BIO_get_data(b));
    long n = sock_send(int(c->socket), buf, len);
    if (n < 0) {
        int e = sock_errno();
        if (sock_soft(e))
            BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
        else
            c->err = e;
    }
    return int(n);
}

long bio_ctrl(BIO* b, int cmd, long, void*)
{
    // OpenSSL flushes during the handshake and takes 0 as a failure. Nothing is buffered here, so
    // there is nothing to do but report success.
    if (cmd == BIO_CTRL_FLUSH)
        return 1;
    // OpenSSL asks this after a read that brought nothing. The answer, with
    // SSL_OP_IGNORE_UNEXPECTED_EOF from tls_init(), lets a bare end of stream count as a normal
    // close.
    if (cmd == BIO_CTRL_EOF)
        return static_cast<tls_conn*>(BIO_get_data(b))->eof;
    return 0;
}

// Leaves the socket open: the descriptor belongs to the tls_conn, and tls_close() closes it after
// SSL_free() has released this BIO.
int bio_destroy(BIO*) { return 1; }

BIO_METHOD* socket_bio()
{
    if (!bio_method) {
        bio_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bsdsocket");
        if (!bio_method)
            return nullptr;
        BIO_meth_set_create(bio_method, bio_create);
        BIO_meth_set_read(bio_method, bio_read);
        BIO_meth_set_write(bio_method, bio_write);
        BIO_meth_set_ctrl(bio_method, bio_ctrl);
        BIO_meth_set_destroy(bio_method, bio_destroy);
    }
    return bio_method;
}

// 1 when the socket is ready (or the wait failed, after a short pause, so the
// caller tries again), 0 on time-out.
int sock_wait(int fd, bool for_write, long ms)
{
    wait_socket s{fd, for_write};
    uint32_t raised = 0;
    int r = wait_sockets({&s, 1}, 0, ms, &raised);
    if (r > 0)
        return 1;
    if (r == 0)
        return 0;
    clock_sleep_ticks(2);
    return 1;
}

// Sleeps on the wake-up bits alone, for when there is no socket to watch. If the wait itself
// fails, wake_take() still collects bits already raised, so none is lost to the caller.
uint32_t wait_sig_timeout(uint32_t mask, long ms)
{
    uint32_t raised = 0;
    if (wait_sockets({}, mask, ms, &raised) < 0)
        raised |= wake_take(mask);
    return raised;
}

// Takes over fd: when the record cannot be allocated the socket is closed here, so callers only
// have to return.
tls_conn* new_conn(int fd)
{
    auto* c = static_cast<tls_conn*>(mem_alloc(sizeof(tls_conn)));
    if (!c) {
        sock_close(fd);
        return nullptr;
    }
    c->socket = fd;
    return c;
}

// SSL object with the server name for SNI and the certificate check, and the
// socket BIO attached. False when OpenSSL refuses.
bool attach_ssl(tls_conn* c, const char* host, bool tracing)
{
    ERR_clear_error();
    if (tracing)
        trace("SSL_new");
    c->ssl = SSL_new(ctx);
    if (!c->ssl)
        return false;
    if (tracing)
        trace("SSL_set_tlsext_host_name");
    // The first call sends the name so that the server can pick its certificate; the second makes
    // verification compare that name. Without it, a valid certificate issued for a different host
    // would pass.
    if (SSL_set_tlsext_host_name(c->ssl, host) != 1 || SSL_set1_host(c->ssl, host) != 1)
        return false;
    if (tracing)
        trace("SSL_set_fd");
    BIO* bio = BIO_new(socket_bio());
    if (!bio)
        return false;
    // The callbacks fetch the record from here, so it must be set before any TLS traffic.
    // SSL_set_bio() then takes over the single reference, and SSL_free() releases the BIO.
    BIO_set_data(bio, c);
    SSL_set_bio(c->ssl, bio, bio);
    return true;
}

// Looks host up, through the step-by-step connections' cache when asked.
bool lookup(const char* host, uint32_t* ip, bool cached)
{
    if (cached)
        for (int i = 0; i < dns_used; i++)
            if (std::strcmp(dns_cache[i].host, host) == 0) {
                *ip = dns_cache[i].ip;
                return true;
            }
    if (!sock_lookup(host, ip))
        return false;
    if (cached) {
        // Once eight names are stored, each new one replaces slot 0: a ninth and then a tenth host
        // both land there, while slots 1 to 7 keep their entries.
        int slot = dns_used < 8 ? dns_used++ : 0;
        std::snprintf(dns_cache[slot].host, sizeof dns_cache[slot].host, "%s", host);
        dns_cache[slot].ip = *ip;
    }
    return true;
}

} // namespace

// May be called again: an existing context is kept, and one freed by tls_cleanup() is made anew.
// The generator is seeded and installed before the context is created, because OpenSSL already
// draws random bytes while creating it.
int tls_init()
{
    why = 0;
    sockets_open = true;
    std::snprintf(version, sizeof version, "%s (wbudowany)", OpenSSL_version(OPENSSL_VERSION));
    aros_seed();
    RAND_set_rand_method(rnd_method());
    if (!ctx) {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) {
            why = 5;
            return 0;
        }
        // A stream that simply ends is the end of the reply: HTTP's own
        // framing tells whether anything is missing.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // With no callback OpenSSL's own verdict stands: a chain that fails verification ends the
        // handshake.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(ctx);
    }
    return 1;
}

int tls_ok() { return ctx ? 1 : 0; }
int tls_why() { return why; }
const char* tls_version() { return version; }

// OpenSSL counts references to the context, so connections still open keep it alive until their
// own tls_close().
void tls_cleanup()
{
    if (ctx)
        SSL_CTX_free(ctx);
    ctx = nullptr;
    sockets_open = false;
}

tls_conn* tls_connect(const char* host, int port, char* error, int size)
{
    if (!sockets_open) {
        std::snprintf(error, size_t(size), "Brak stosu TCP/IP (bsdsocket.library)");
        return nullptr;
    }
    if (!ctx) {
        std::snprintf(error, size_t(size), "Brak AmiSSL 5 (potrzebny do WhatsApp, powod %d)", why);
        return nullptr;
    }
    zt_stage("DNS...");
    uint32_t ip = 0;
    // Bypasses the cache, so every blocking connection resolves the name afresh.
    if (!lookup(host, &ip, false)) {
        std::snprintf(error, size_t(size), "Nie znaleziono %s (DNS)", host);
        return nullptr;
    }
    zt_stage("TCP...");
    trace("socket");
    int fd = sock_tcp();
    if (fd < 0) {
        std::snprintf(error, size_t(size), "socket()");
        return nullptr;
    }
    trace("ioctl");
    // Must come before the connect: that call then returns at once with "in progress", and the
    // wait below can limit it to 20 seconds.
    sock_nonblocking(fd);
    trace("connect");
    if (sock_connect(fd, ip, sock_port(host, uint16_t(port))) != 0) {
        int e = sock_errno();
        if (!sock_in_progress(e)) {
            sock_close(fd);
            std::snprintf(error, size_t(size), "Nie moge polaczyc z %s (%d)", host, e);
            return nullptr;
        }
        trace("connect w toku - czekam");
        if (!sock_wait(fd, true, 20000)) {
            sock_close(fd);
            std::snprintf(error, size_t(size), "Nie moge polaczyc z %s (czas minal)", host);
            return nullptr;
        }
        trace("getsockopt");
        int soerr = 0;
        // A socket becomes writable when the connect fails as well as when it succeeds; only the
        // pending socket error tells the two apart.
        if (!sock_error(fd, &soerr) || soerr != 0) {
            sock_close(fd);
            std::snprintf(error, size_t(size), "Nie moge polaczyc z %s (%ld)", host, long(soerr));
            return nullptr;
        }
    }
    trace("setsockopt");
    sock_nodelay(fd);
    tls_conn* c = new_conn(fd);
    if (!c)
        return nullptr;
    // TCP is already up and the handshake runs to its end below, so the record skips states 0 and
    // 1. The caller receives it only after success.
    c->state = 2;
    if (!attach_ssl(c, host, true)) {
        tls_close(c);
        std::snprintf(error, size_t(size), "Blad TLS");
        return nullptr;
    }
    zt_stage("TLS...");
    // Checked only between attempts, and one wait may take 30 seconds: a wait begun 39 seconds in
    // can end near 69, so the call may outlast the 40 seconds.
    int64_t deadline = secs_now() + 40;
    long attempts = 0;
    trace("SSL_connect");
    int code = 0;
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, where a leftover entry would
        // turn a plain "want read" into a fatal error.
        ERR_clear_error();
        int r = SSL_connect(c->ssl);
        if (r == 1) {
            trace("SSL_connect ok");
            handshakes++;
            return c;
        }
        code = SSL_get_error(c->ssl, r);
        int wait_code = code;
        // A system-call failure with neither an error nor an end of stream recorded by the BIO is
        // treated as "nothing yet" and waits for data.
        if (code == SSL_ERROR_SYSCALL && r < 0 && !c->err && !c->eof)
            wait_code = SSL_ERROR_WANT_READ;
        if (wait_code != SSL_ERROR_WANT_READ && wait_code != SSL_ERROR_WANT_WRITE)
            break;
        if (secs_now() > deadline)
            break;
        if (!sock_wait(fd, wait_code == SSL_ERROR_WANT_WRITE, 30000))
            break;
        attempts++;
    }
    // Copied first, because tls_close() frees the record.
    int e = c->err;
    tls_close(c);
    std::snprintf(error, size_t(size), "Blad TLS z %s (%d, errno %d, proba %ld)", host, code, e, attempts);
    return nullptr;
}

tls_conn* tls_start(const char* host, int port, char* error, int size)
{
    if (!sockets_open || !ctx) {
        std::snprintf(error, size_t(size), "Brak TCP/IP albo AmiSSL");
        return nullptr;
    }
    uint32_t ip = 0;
    if (!lookup(host, &ip, true)) {
        std::snprintf(error, size_t(size), "Nie znaleziono %s (DNS)", host);
        return nullptr;
    }
    return tls_start_at(host, ip, port, error, size);
}

// A connect that completes at once also starts in state 0; the first tls_step() finds the socket
// writable and moves on. The caller owns the result and ends it with tls_close().
tls_conn* tls_start_at(const char* host, uint32_t ip, int port, char* error, int size)
{
    if (!sockets_open || !ctx) {
        std::snprintf(error, size_t(size), "Brak TCP/IP albo AmiSSL");
        return nullptr;
    }
    int fd = sock_tcp();
    if (fd < 0) {
        std::snprintf(error, size_t(size), "socket()");
        return nullptr;
    }
    sock_nonblocking(fd);
    if (sock_connect(fd, ip, sock_port(host, uint16_t(port))) != 0 && !sock_in_progress(sock_errno())) {
        sock_close(fd);
        std::snprintf(error, size_t(size), "Nie moge polaczyc z %s", host);
        return nullptr;
    }
    tls_conn* c = new_conn(fd);
    if (!c)
        return nullptr;
    c->started = secs_now();
    c->state = 0;
    if (!attach_ssl(c, host, false)) {
        tls_close(c);
        return nullptr;
    }
    return c;
}

// Advances by as much as is possible without waiting. A ready connection is answered before the
// time check, so the 30 seconds cover TCP and TLS together but never an established connection. On
// -1 the record is not freed; the caller still has to close it.
int tls_step(tls_conn* c)
{
    if (c->state == 2)
        return 1;
    if (secs_now() - c->started > 30)
        return -1;
    if (c->state == 0) {
        wait_socket s{int(c->socket), true};
        uint32_t raised = 0;
        // A wait of 0 ms only polls. A failed poll also counts as "not yet", and the time limit
        // above ends it if it persists.
        if (wait_sockets({&s, 1}, 0, 0, &raised) <= 0)
            return 0;
        int soerr = 0;
        if (!sock_error(int(c->socket), &soerr) || soerr != 0)
            return -1;
        sock_nodelay(int(c->socket));
        // Goes straight on to the handshake in the same call.
        c->state = 1;
    }
    ERR_clear_error();
    int r = SSL_connect(c->ssl);
    if (r == 1) {
        c->state = 2;
        return 1;
    }
    int code = SSL_get_error(c->ssl, r);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return 0;
    if (code == SSL_ERROR_SYSCALL && r < 0 && !c->err && !c->eof)
        return 0;
    return -1;
}

int tls_ready(const tls_conn* c)
{
    return c && c->state == 2 ? 1 : 0;
}

int tls_read(tls_conn* c, void* buf, int len)
{
    ERR_clear_error();
    int r = SSL_read(c->ssl, buf, len);
    if (r > 0)
        return r;
    switch (SSL_get_error(c->ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return -2;
    // The peer's close notice or, through the option set in tls_init(), a stream that simply
    // ended.
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        // The stream ended without an error: a clean end. A reset or any
        // other socket error is a failure, not an end.
        if (c->err)
            return -1;
        if (c->eof)
            return 0;
        return r < 0 ? -2 : 0;
    default:
        return -1;
    }
}

int64_t tls_write(tls_conn* c, const void* data, int64_t len)
{
    if (len <= 0)
        return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    int64_t done = 0;
    int soft_retries = 0;
    int64_t progress = secs_now();
    while (done < len) {
        // SSL_write() takes an int length. A call that must be retried has to repeat the same data
        // and length; this holds because done moves only after success, so p + done and piece come
        // out the same.
        int piece = len - done > INT_MAX / 2 ? INT_MAX / 2 : int(len - done);
        ERR_clear_error();
        int r = SSL_write(c->ssl, p + done, piece);
        if (r > 0) {
            done += r;
            progress = secs_now();
            continue;
        }
        int code = SSL_get_error(c->ssl, r);
        bool want_read = code == SSL_ERROR_WANT_READ;
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        } else if (code == SSL_ERROR_SYSCALL && r < 0 && !c->err && !c->eof) {
            // Counted over the whole call and not reset by progress: the 200th such failure gives
            // up.
            if (++soft_retries >= 200)
                return -1;
        } else
            return -1;
        // A peer that accepts nothing for too long is given up on.
        int64_t left = progress + WRITE_STALL_SECONDS - secs_now();
        // The limit runs from the last accepted piece, not from the start. With progress at second
        // 100 and the clock at 127, left is 3 and the wait below lasts at most 3000 ms; at 130 the
        // write fails.
        if (left <= 0)
            return -1;
        // TLS may need to read before it can go on writing, so the direction follows what OpenSSL
        // asked for.
        sock_wait(int(c->socket), !want_read, left < 5 ? long(left) * 1000 : 5000);
    }
    return len;
}

void tls_close(tls_conn* c)
{
    if (!c)
        return;
    if (c->ssl) {
        ERR_clear_error();
        // The close notice is sent only over a finished handshake and a working socket, and the
        // peer's answer is not awaited. The order matters: shutdown writes through the BIO, which
        // needs both the socket and the record, so these go last.
        if (SSL_is_init_finished(c->ssl) && !c->err)
            SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        ERR_clear_error();
    }
    sock_close(int(c->socket));
    mem_free(c);
}

int tls_fd(const tls_conn* c) { return int(c->socket); }

// Bytes already decrypted inside OpenSSL. The socket does not show them as readable, so waiting on
// it alone could sleep while data is at hand.
int tls_pending(const tls_conn* c)
{
    return c && c->ssl ? SSL_pending(c->ssl) : 0;
}

uint32_t tls_wait(tls_conn* c, uint32_t mask, long ms)
{
    if (c && c->ssl && SSL_pending(c->ssl) > 0)
        return 0;
    if (c && sockets_open) {
        wait_socket s{int(c->socket), false};
        uint32_t raised = 0;
        if (wait_sockets({&s, 1}, mask, ms, &raised) >= 0)
            return raised;
        return raised | wake_take(mask);
    }
    return wait_sig_timeout(mask, ms);
}

// Returns 0 without sleeping as soon as one ready connection holds decrypted data, so a 0 result
// means the caller should try its connections, not that time ran out.
uint32_t tls_wait_many(tls_conn* const* list, int count, uint32_t mask, long ms)
{
    if (!sockets_open)
        return wait_sig_timeout(mask, ms);
    std::vector<wait_socket> socks;
    for (int i = 0; i < count; i++) {
        tls_conn* c = list[i];
        if (!c)
            continue;
        if (c->state == 2 && c->ssl && SSL_pending(c->ssl) > 0)
            return 0;
        socks.push_back({int(c->socket), c->state == 0});
    }
    // With every entry NULL there is no socket to watch, but the wake-up bits and the time limit
    // still apply.
    if (socks.empty())
        return wait_sig_timeout(mask, ms);
    uint32_t raised = 0;
    if (wait_sockets(socks, mask, ms, &raised) >= 0)
        return raised;
    return raised | wake_take(mask);
}
