// ARexx messages over local sockets: a thread per served port accepts the
// launcher's connections and reads their command frames; the port's pump
// hands the commands to the port on the main task, and ReplyMsg writes the
// answer back.
#include "plugins/plugin/rexx_host.h"

#include "foundation/mem.h"
#include "platform/ipc/local_socket.h"
#include "platform/sockets.h"
#include "platform/wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One script's connection; closed when the last holder lets it go.
struct connection {
    int fd;
    std::string in;   // bytes read and not yet taken as a frame
    explicit connection(int f) : fd(f) {}
    ~connection() { sock_close(fd); }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

// A message made here, with what its answer needs.
struct host_msg {
    RexxMsg msg;
    std::string line;
    std::shared_ptr<connection> conn;   // null for local messages
    rexx_reply_fn on_reply = nullptr;
    void* ud = nullptr;
};

struct server {
    MsgPort* port;
    std::string name;
    int listen_fd;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<std::shared_ptr<connection>> conns;   // the thread's own
    std::vector<std::unique_ptr<host_msg>> inbox;     // read, not yet at the port
};

std::mutex lock;
std::vector<std::unique_ptr<server>> servers;
std::map<Message*, std::unique_ptr<host_msg>> held;   // delivered, not yet answered

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool send_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const long n = sock_send(fd, data.data() + done, static_cast<long>(data.size() - done));
        if (n < 0 && sock_soft(sock_errno())) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Answers a message made here, then frees it.
void answer_and_free(Message* m)
{
    std::unique_ptr<host_msg> hm;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = held.find(m);
        if (it == held.end()) return;
        hm = std::move(it->second);
        held.erase(it);
    }
    const LONG rc = hm->msg.rm_Result1;
    auto* result = reinterpret_cast<STRPTR>(hm->msg.rm_Result2);
    if (hm->conn) {
        if (hm->conn->fd >= 0) send_all(hm->conn->fd, rexx_frame_answer(rc, result));
    } else if (hm->on_reply) {
        hm->on_reply(hm->ud, rc, result);
    }
    DeleteArgstring(result);
}

// Makes the message for a command line and keeps it until it is answered.
RexxMsg* deliver(std::unique_ptr<host_msg> hm)
{
    RexxMsg* m = &hm->msg;
    m->rm_Args[0] = hm->line.data();
    platform_msg_set_free(&m->rm_Node, answer_and_free);
    std::lock_guard<std::mutex> g(lock);
    held[&m->rm_Node] = std::move(hm);
    return m;
}

std::unique_ptr<host_msg> make_msg(const std::string& line, bool want_result)
{
    auto hm = std::make_unique<host_msg>();
    hm->line = line;
    hm->msg.rm_Action = RXCOMM | (want_result ? RXFF_RESULT : 0);
    return hm;
}

// Moves commands read by the threads to their ports (on the main task).
void pump_all()
{
    std::vector<std::pair<MsgPort*, std::unique_ptr<host_msg>>> ready;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& s : servers) {
            for (auto& hm : s->inbox) ready.emplace_back(s->port, std::move(hm));
            s->inbox.clear();
        }
    }
    for (auto& [port, hm] : ready) {
        RexxMsg* m = deliver(std::move(hm));
        port->queue.push_back(&m->rm_Node);
        m->rm_Node.mn_Node.ln_Type = NT_MESSAGE;
    }
}

// Takes the complete frames of a connection; false when it must be closed.
bool take_frames(server& s, const std::shared_ptr<connection>& c)
{
    while (c->in.size() >= 5) {
        const uint32_t len = rexx_frame_u32(c->in.data());
        if (len > rexx_frame_max) return false;
        if (c->in.size() < 5 + size_t(len)) break;
        auto hm = make_msg(c->in.substr(5, len), (c->in[4] & 1) != 0);
        hm->conn = c;
        c->in.erase(0, 5 + size_t(len));
        {
            std::lock_guard<std::mutex> g(lock);
            s.inbox.push_back(std::move(hm));
        }
        if (s.port->mp_SigBit >= 0) wake_raise(1u << s.port->mp_SigBit);
    }
    return true;
}

void serve(server* s)
{
    while (!s->stop) {
        std::vector<pollfd> fds;
        fds.push_back({s->listen_fd, POLLIN, 0});
        for (const auto& c : s->conns) fds.push_back({c->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            // A peer of another user is refused by the accept itself.
            const int fd = ipc_accept(s->listen_fd);
            if (fd >= 0) s->conns.push_back(std::make_shared<connection>(fd));
        }
        std::vector<std::shared_ptr<connection>> gone;
        for (size_t i = 1; i < fds.size(); i++) {
            if (!fds[i].revents) continue;
            const auto& c = s->conns[i - 1];
            char buf[4096];
            const long n = sock_recv(c->fd, buf, sizeof buf);
            if (n < 0 && sock_soft(sock_errno())) continue;
            if (n > 0) c->in.append(buf, size_t(n));
            if (n <= 0 || !take_frames(*s, c)) gone.push_back(c);
        }
        for (const auto& c : gone) {
            ::shutdown(c->fd, SHUT_RDWR);
            s->conns.erase(std::find(s->conns.begin(), s->conns.end(), c));
        }
    }
}

} // namespace

STRPTR CreateArgstring(const char* text, ULONG len)
{
    char* p = static_cast<char*>(mem_alloc(size_t(len) + 1));
    if (p && len) std::memcpy(p, text, len);
    return p;
}

void DeleteArgstring(STRPTR arg) { mem_free(arg); }

uint32_t rexx_frame_u32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

std::string rexx_frame_command(const std::string& line, bool want_result)
{
    std::string f;
    put32(f, static_cast<uint32_t>(line.size()));
    f += static_cast<char>(want_result ? 1 : 0);
    return f + line;
}

std::string rexx_frame_answer(int32_t rc, const char* result)
{
    std::string f;
    put32(f, static_cast<uint32_t>(rc));
    if (!result) {
        put32(f, 0xFFFFFFFFu);
        return f;
    }
    const size_t n = std::strlen(result);
    put32(f, static_cast<uint32_t>(n));
    return f + result;
}

bool rexx_host_name_taken(const std::string& name)
{
    const int fd = ipc_connect(name);
    if (fd < 0) return false;
    sock_close(fd);
    return true;
}

bool rexx_host_serve(MsgPort* port, const std::string& name)
{
    const int fd = ipc_listen(name);
    if (fd < 0) return false;
    auto s = std::make_unique<server>();
    s->port = port;
    s->name = name;
    s->listen_fd = fd;
    server* raw = s.get();
    port->pump = pump_all;
    {
        std::lock_guard<std::mutex> g(lock);
        servers.push_back(std::move(s));
    }
    raw->thread = std::thread(serve, raw);
    return true;
}

void rexx_host_stop(MsgPort* port)
{
    server* s = nullptr;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& x : servers)
            if (x->port == port) s = x.get();
    }
    if (!s) return;
    s->stop = true;
    s->thread.join();
    ipc_unlisten(s->listen_fd, s->name);
    pump_all();
    port->pump = nullptr;
    std::lock_guard<std::mutex> g(lock);
    servers.erase(std::find_if(servers.begin(), servers.end(), [&](const auto& x) { return x.get() == s; }));
}

RexxMsg* rexx_local_msg(const std::string& line, bool want_result, rexx_reply_fn on_reply, void* ud)
{
    auto hm = make_msg(line, want_result);
    hm->on_reply = on_reply;
    hm->ud = ud;
    return deliver(std::move(hm));
}
