// The local-socket server's thread: one poll over the listening socket, a
// wake-up counter and every connection; it sleeps there until something
// happens, and never waits on one peer.
#include "platform/ipc/local_server.h"

#include "platform/ipc/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the server and its connections share; it lives while either does.
struct shared_state {
    std::mutex lock;        // guards every connection's `out`, `dropped` and `stopped`
    int wake_fd = -1;
    bool stopped = false;   // the thread has ended: sends are written at once
    ~shared_state()
    {
        if (wake_fd >= 0) ::close(wake_fd);
    }
};

void wake(shared_state& st)
{
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(st.wake_fd, &one, sizeof one);
}

} // namespace

struct local_conn {
    int fd;
    std::shared_ptr<shared_state> st;
    std::string in;          // the thread's own
    std::string out;         // under st->lock
    bool dropped = false;    // under st->lock: asked to end, or ended
    bool ended = false;      // the thread's own: taken off the poll
    size_t out_max;
    local_conn(int f, std::shared_ptr<shared_state> s, size_t max) : fd(f), st(std::move(s)), out_max(max) {}
    ~local_conn() { ::close(fd); }
    local_conn(const local_conn&) = delete;
    local_conn& operator=(const local_conn&) = delete;
};

struct local_server {
    std::string name;
    int listen_fd = -1;
    local_server_limits limits;
    local_read_fn on_read = nullptr;
    local_gone_fn on_gone = nullptr;
    void* ud = nullptr;
    std::shared_ptr<shared_state> st;
    std::atomic<bool> stop{false};
    std::vector<local_conn_ptr> conns;   // the thread's own until it ends
    std::thread thread;
};

namespace {

// Writes what is queued as far as the socket takes it without waiting.
// False when the connection failed. Called with the lock held.
bool flush(local_conn& c)
{
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        c.out.erase(0, size_t(n));
    }
    return true;
}

void end_conn(local_server& s, const local_conn_ptr& c)
{
    {
        std::lock_guard<std::mutex> g(s.st->lock);
        c->dropped = true;
        c->out.clear();
    }
    c->ended = true;
    ::shutdown(c->fd, SHUT_RDWR);
    s.on_gone(s.ud, c);
}

void take_new(local_server& s)
{
    for (;;) {
        // Nothing waiting, a peer of another user (closed already) or no
        // descriptor left: what still waits is taken next round.
        const int fd = ipc_accept(s.listen_fd);
        if (fd < 0) return;
        if (s.conns.size() >= s.limits.conns_max) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        s.conns.push_back(std::make_shared<local_conn>(fd, s.st, s.limits.out_max));
    }
}

// Reads what the connection has; false when it must end.
bool read_conn(local_server& s, const local_conn_ptr& c)
{
    char buf[16384];
    for (int rounds = 0; rounds < 16; rounds++) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        c->in.append(buf, size_t(n));
        if (!s.on_read(s.ud, c, c->in) || c->in.size() > s.limits.in_max) return false;
        if (size_t(n) < sizeof buf) return true;
    }
    return true;   // more next round, after the others had their turn
}

void serve(local_server* s)
{
    std::vector<pollfd> fds;
    while (!s->stop) {
        fds.clear();
        fds.push_back({s->st->wake_fd, POLLIN, 0});
        fds.push_back({s->listen_fd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(s->st->lock);
            for (const auto& c : s->conns)
                fds.push_back({c->fd, short(c->dropped ? 0 : POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            uint64_t v;
            [[maybe_unused]] auto n = ::read(s->st->wake_fd, &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) take_new(*s);
        // Connections taken now are not in fds; they are polled next round.
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled; i++) {
            const local_conn_ptr c = s->conns[i];
            bool ok = true;
            bool dropped;
            {
                std::lock_guard<std::mutex> g(s->st->lock);
                dropped = c->dropped;
                if (!dropped && (fds[i + 2].revents & POLLOUT)) ok = flush(*c);
            }
            if (dropped) ok = false;
            else if (ok && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) ok = read_conn(*s, c);
            if (!ok) end_conn(*s, c);
        }
        std::erase_if(s->conns, [](const local_conn_ptr& c) { return c->ended; });
    }
}

} // namespace

local_server* local_server_start(const std::string& name, const local_server_limits& limits, local_read_fn on_read,
                                 local_gone_fn on_gone, void* ud)
{
    auto st = std::make_shared<shared_state>();
    st->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (st->wake_fd < 0) return nullptr;
    const int fd = ipc_listen(name);
    if (fd < 0) return nullptr;
    auto s = std::make_unique<local_server>();
    s->name = name;
    s->listen_fd = fd;
    s->limits = limits;
    s->on_read = on_read;
    s->on_gone = on_gone;
    s->ud = ud;
    s->st = std::move(st);
    s->thread = std::thread(serve, s.get());
    return s.release();
}

void local_server_stop(local_server* server)
{
    if (!server) return;
    std::unique_ptr<local_server> s(server);
    s->stop = true;
    wake(*s->st);
    s->thread.join();
    ipc_unlisten(s->listen_fd, s->name);
    std::lock_guard<std::mutex> g(s->st->lock);
    s->st->stopped = true;
    for (const auto& c : s->conns)
        if (!c->dropped && !flush(*c)) c->dropped = true;
}

bool local_conn_send(const local_conn_ptr& conn, std::string_view bytes)
{
    if (!conn) return false;
    shared_state& st = *conn->st;
    std::lock_guard<std::mutex> g(st.lock);
    if (conn->dropped) return false;
    if (!conn->out.empty() && conn->out.size() + bytes.size() > conn->out_max) {
        conn->dropped = true;
        conn->out.clear();
        if (st.stopped) ::shutdown(conn->fd, SHUT_RDWR);
        else wake(st);
        return false;
    }
    conn->out.append(bytes);
    if (st.stopped) {
        // No thread writes any more: what does not fit now is lost.
        if (!flush(*conn) || !conn->out.empty()) {
            conn->dropped = true;
            conn->out.clear();
            ::shutdown(conn->fd, SHUT_RDWR);
            return false;
        }
        return true;
    }
    wake(st);
    return true;
}

void local_conn_drop(const local_conn_ptr& conn)
{
    if (!conn) return;
    shared_state& st = *conn->st;
    std::lock_guard<std::mutex> g(st.lock);
    if (conn->dropped) return;
    conn->dropped = true;
    conn->out.clear();
    if (st.stopped) ::shutdown(conn->fd, SHUT_RDWR);
    else wake(st);
}

bool local_conn_gone(const local_conn_ptr& conn)
{
    if (!conn) return true;
    std::lock_guard<std::mutex> g(conn->st->lock);
    return conn->dropped;
}
