// TLS client connections over the platform's sockets, and the waits the
// program sleeps in: on one connection, or on several connections at once,
// together with wake-up bits (platform/wait.h).
//
// Failures are reported as NULL or negative results with a Polish reason
// written into the caller's buffer. Certificates are always verified against
// the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and
// the host name.
#pragma once
#include <cstdint>
#include <memory>

struct ssl_st;

struct tls_conn {
    int64_t socket;     // socket descriptor
    ssl_st* ssl;        // OpenSSL connection
    int32_t state;      // 0 TCP connect under way, 1 TLS handshake, 2 ready
    int64_t started;    // seconds when a step-by-step connection began (0 blocking)
    int32_t eof;        // the peer ended the stream
    int32_t err;        // the last hard socket error, 0 none
};

int tls_init();                 // 1 ready; 0 with tls_why() set
int tls_ok();                   // 1 when the TLS context exists
int tls_why();                  // 0 none, 1 no sockets, 5 no TLS context
const char* tls_version();      // "<library version> (wbudowany)", "" before tls_init
void tls_cleanup();

// Opens a ready connection, blocking until the handshake is done.
tls_conn* tls_connect(const char* host, int port, char* error, int size);
// Starts a connection that tls_step() advances without blocking.
tls_conn* tls_start(const char* host, int port, char* error, int size);
// The same for a host whose address (host byte order) was looked up already.
tls_conn* tls_start_at(const char* host, uint32_t ip, int port, char* error, int size);
int tls_step(tls_conn* c);      // 1 ready, 0 not yet, -1 failed or too slow
int tls_ready(const tls_conn* c);

// Bytes read (> 0); -2 nothing to read yet; 0 the peer ended the connection;
// -1 the connection failed (reset, error).
int tls_read(tls_conn* c, void* buf, int len);
// Writes all of data: len, 0 for len <= 0, -1 on failure or when the peer
// accepts nothing for too long.
int64_t tls_write(tls_conn* c, const void* data, int64_t len);
void tls_close(tls_conn* c);
int tls_fd(const tls_conn* c);
int tls_pending(const tls_conn* c);

// Sleeps until the connection is readable, a bit of mask is raised or ms
// pass; returns the bits raised (cleared), 0 otherwise. Returns 0 at once
// when the connection holds decrypted data not yet read.
uint32_t tls_wait(tls_conn* c, uint32_t mask, long ms);
// The same over count connections (NULL entries allowed): connections still
// connecting wait for writability, the others for data.
uint32_t tls_wait_many(tls_conn* const* list, int count, uint32_t mask, long ms);

// Owns a connection and closes it.
struct tls_closer {
    void operator()(tls_conn* c) const { tls_close(c); }
};
using tls_ptr = std::unique_ptr<tls_conn, tls_closer>;
