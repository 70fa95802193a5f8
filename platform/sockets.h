// TCP sockets and host name lookup of the platform. Sockets are IPv4 stream
// sockets; sends never raise SIGPIPE. Error numbers are the host's (errno),
// judged through sock_soft() and sock_in_progress().
//
// Name lookup goes through sock_lookup() alone, so tests and the local
// stand-in service can send a host name elsewhere: sock_redirect() maps a
// name to an address and port (the program always dials 443), and the
// environment variable ZELTRANI_REDIRECT does the same for a whole run:
// "name=port" or "name=address:port" entries separated by commas. With
// sock_redirect_only(true) names without a redirection do not resolve at all,
// so a test can never reach the outside network by mistake.
#pragma once
#include <cstdint>
#include <string_view>

// Resolves `host` (a name or a dotted address) to an IPv4 address in host
// byte order. False when it does not resolve.
bool sock_lookup(const char* host, uint32_t* ip);
// The same lookup without waiting for the name server: it runs on a thread
// of its own (redirections, addresses and refusals are answered at once).
// sock_lookup_poll gives 1 when resolved (*ip set), 0 while it runs, -1 when
// the name does not resolve. Every job is let go with sock_lookup_end; a
// lookup still running then ends on its own.
struct sock_lookup_job;
sock_lookup_job* sock_lookup_begin(const char* host);
int sock_lookup_poll(sock_lookup_job* job, uint32_t* ip);
void sock_lookup_end(sock_lookup_job* job);
// Tests: while set, every lookup begun goes to its thread and calls this
// there first, as a slow name server would make it wait; nullptr removes it.
void sock_set_lookup_delay(void (*delay)(const char* host));
// The port to dial for `port` on `host`: the redirected one, if any.
uint16_t sock_port(const char* host, uint16_t port);
void sock_redirect(std::string_view host, std::string_view address, uint16_t port);
// Forgets every redirection; the environment's are read again at the next
// look-up.
void sock_redirect_clear();
void sock_redirect_only(bool on);

int sock_tcp();                                 // new stream socket or -1
bool sock_nonblocking(int fd);
// 0 when connected at once; otherwise -1 with the error in sock_errno().
int sock_connect(int fd, uint32_t ip, uint16_t port);
// The pending error of a socket (SO_ERROR) into *err; false when unreadable.
bool sock_error(int fd, int* err);
void sock_nodelay(int fd);
long sock_recv(int fd, void* buf, long len);    // as recv(); -1 sets sock_errno()
long sock_send(int fd, const void* buf, long len);
void sock_close(int fd);
int sock_errno();
// The operation may be retried: no error, would block, interrupted.
bool sock_soft(int err);
// A non-blocking connect is under way.
bool sock_in_progress(int err);
