/*
 * Turns host names into IPv4 addresses and wraps the host's socket calls. A name is tried against
 * a table of redirections first, then as a dotted address, and only then with the name server. The
 * waiting lookup and the begin, poll and end form follow the same order. The table is
 * process-wide, filled from the environment on first use and by calls. It is read on the calling
 * thread; a lookup's own thread works on copies and shares just its answer with the job.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct redirect {
    std::string host;
    uint32_t ip;
    uint16_t port;
};

std::vector<redirect> redirects;
bool redirects_read = false;
bool only_redirects = false;

// Leaves *ip alone when the text is not an address. The copy is there because inet_pton needs a
// terminated string, which a string_view does not promise.
bool parse_ipv4(std::string_view text, uint32_t* ip)
{
    std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1)
        return false;
    *ip = ntohl(a.s_addr);
    return true;
}

// One entry per name: a later redirection replaces the earlier one.
void add_redirect(std::string_view host, uint32_t ip, uint16_t port)
{
    for (auto& r : redirects)
        if (r.host == host) {
            r.ip = ip;
            r.port = port;
            return;
        }
    redirects.push_back({std::string(host), ip, port});
}

// ZELTRANI_REDIRECT: "name=port" or "name=address:port", comma-separated.
void read_environment()
{
    if (redirects_read)
        return;
    // Set before the variable is looked at, so its absence is remembered too.
    redirects_read = true;
    const char* env = std::getenv("ZELTRANI_REDIRECT");
    if (!env)
        return;
    std::string_view all(env);
    // "mail=8443" gives host "mail", address 0x7F000001 and port 8443. A malformed entry is
    // skipped and the ones after it still count.
    while (!all.empty()) {
        size_t comma = all.find(',');
        std::string_view item = all.substr(0, comma);
        all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        std::string_view host = item.substr(0, eq), target = item.substr(eq + 1);
        uint32_t ip = 0x7F000001;
        size_t colon = target.rfind(':');
        if (colon != std::string_view::npos) {
            if (!parse_ipv4(target.substr(0, colon), &ip))
                continue;
            target = target.substr(colon + 1);
        }
        char* end = nullptr;
        std::string port_text(target);
        long port = std::strtol(port_text.c_str(), &end, 10);
        // Trailing text such as "80x" is refused, and the range is checked before narrowing, where
        // 65536 would turn into 0.
        if (port_text.empty() || *end || port <= 0 || port > 65535)
            continue;
        add_redirect(host, ip, uint16_t(port));
    }
}

// What a name server says of a name (the host's own lookup, which may wait).
bool ask_name_server(const char* host, uint32_t* ip)
{
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid. Just the first
    // result is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    *ip = ntohl(sin->sin_addr.s_addr);
    freeaddrinfo(res);
    return true;
}

std::atomic<void (*)(const char*)> lookup_delay{nullptr};

// A lookup's answer, shared by its job and its thread.
struct lookup_answer {
    std::mutex lock;
    int state = 0;   // 0 running, 1 resolved, -1 not
    uint32_t ip = 0;
};

// The pointer goes into the vector, so it holds only until the table is next changed.
const redirect* find_redirect(const char* host)
{
    read_environment();
    std::string_view name(host ? host : "");
    for (const auto& r : redirects)
        if (r.host == name)
            return &r;
    return nullptr;
}

} // namespace

bool sock_lookup(const char* host, uint32_t* ip)
{
    // Comes before the only_redirects test, so redirected names still resolve in that mode.
    if (const redirect* r = find_redirect(host)) {
        *ip = r->ip;
        return true;
    }
    if (only_redirects || !host || !*host)
        return false;
    if (parse_ipv4(host, ip))
        return true;
    return ask_name_server(host, ip);
}

struct sock_lookup_job {
    // Shared with the thread, so the job can be deleted while the lookup runs and the thread still
    // has somewhere to write.
    std::shared_ptr<lookup_answer> answer = std::make_shared<lookup_answer>();
};

// Returns null when no thread can be started; sock_lookup_poll reports that as -1.
sock_lookup_job* sock_lookup_begin(const char* host)
{
    auto job = std::make_unique<sock_lookup_job>();
    // What is known here is answered at once; only the name server is
    // asked on the thread.
    int known = 0;
    uint32_t known_ip = 0;
    if (const redirect* r = find_redirect(host)) {
        known = 1;
        known_ip = r->ip;
    } else if (only_redirects || !host || !*host) {
        known = -1;
    } else if (parse_ipv4(host, &known_ip)) {
        known = 1;
    }
    // Loaded once, so the pointer tested is the one called. With a delay set, even known answers
    // take the thread.
    auto delay = lookup_delay.load();
    if (known && !delay) {
        job->answer->state = known;
        job->answer->ip = known_ip;
        return job.release();
    }
    try {
        // The name is copied because the caller's string may be gone before the thread reads it.
        std::thread([answer = job->answer, name = std::string(host ? host : ""), known, known_ip, delay] {
            if (delay)
                delay(name.c_str());
            uint32_t ip = known_ip;
            const bool ok = known ? known > 0 : ask_name_server(name.c_str(), &ip);
            // Taken only after the name server has answered, so a poll never waits for the
            // network. Address and state change together under it.
            std::lock_guard<std::mutex> g(answer->lock);
            answer->ip = ip;
            answer->state = ok ? 1 : -1;
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return job.release();
}

// *ip is written only when the result is 1.
int sock_lookup_poll(sock_lookup_job* job, uint32_t* ip)
{
    if (!job)
        return -1;
    std::lock_guard<std::mutex> g(job->answer->lock);
    if (job->answer->state > 0)
        *ip = job->answer->ip;
    return job->answer->state;
}

void sock_lookup_end(sock_lookup_job* job)
{
    std::unique_ptr<sock_lookup_job> gone(job);
}

void sock_set_lookup_delay(void (*delay)(const char* host))
{
    lookup_delay = delay;
}

uint16_t sock_port(const char* host, uint16_t port)
{
    // With "mail" redirected to 8443, asking for 443 gives 8443; a name without an entry keeps its
    // port.
    const redirect* r = find_redirect(host);
    return r ? r->port : port;
}

void sock_redirect(std::string_view host, std::string_view address, uint16_t port)
{
    // Read first, so that a later reading of the environment cannot replace the entry added here.
    read_environment();
    uint32_t ip = 0x7F000001;
    if (!address.empty())
        parse_ipv4(address, &ip);
    add_redirect(host, ip, port);
}

void sock_redirect_clear()
{
    redirects.clear();
    // Those of the environment come back at the next look-up.
    redirects_read = false;
}

void sock_redirect_only(bool on) { only_redirects = on; }

int sock_tcp()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool sock_nonblocking(int fd)
{
    // The present flags are fetched so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int sock_connect(int fd, uint32_t ip, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

// Reading SO_ERROR also clears it, so a caller must keep the value. The result tells whether the
// query worked, not whether the socket is well.
bool sock_error(int fd, int* err)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0)
        return false;
    *err = value;
    return true;
}

void sock_nodelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

long sock_recv(int fd, void* buf, long len)
{
    return long(::recv(fd, buf, size_t(len), 0));
}

long sock_send(int fd, const void* buf, long len)
{
    return long(::send(fd, buf, size_t(len), MSG_NOSIGNAL));
}

void sock_close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Ask straight after the failed call and on the same thread, as other calls may change errno.
int sock_errno() { return errno; }

bool sock_soft(int err)
{
    return err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool sock_in_progress(int err)
{
    // EALREADY is what a repeated connect gives while the first is still going.
    return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EALREADY;
}
