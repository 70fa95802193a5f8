// Public ports on local sockets: the owner's thread accepts connections and
// passes on the signals they carry; another copy connects to find the port.
#include "platform/exec/ports.h"
#include "platform/ipc/local_socket.h"
#include "platform/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The signals another copy may raise here: CTRL-F (come to the front).
constexpr ULONG passed_signals = SIGBREAKF_CTRL_F;

struct listener {
    MsgPort* port;
    std::string name;
    int fd;
    std::atomic<bool> stop{false};
    std::thread thread;
    int stop_pipe[2] = {-1, -1};   // written to when the port goes

    ~listener()
    {
        for (int p : stop_pipe)
            if (p >= 0) ::close(p);
    }

    void run()
    {
        while (!stop) {
            // Asleep until another copy connects or the port goes.
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            const int n = stop_pipe[0] >= 0 ? 2 : 1;
            if (::poll(p, nfds_t(n), n == 2 ? -1 : 100) <= 0 || !(p[0].revents & POLLIN)) continue;
            const int c = ipc_accept(fd);
            if (c < 0) continue;
            // Each connection carries 4-byte signal words until it closes.
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 1000) <= 0) break;
                uint8_t b[4];
                if (::read(c, b, sizeof b) != static_cast<ssize_t>(sizeof b)) break;
                const ULONG bits = static_cast<ULONG>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<ULONG>(b[3]) << 24;
                if (bits & passed_signals) wake_raise(bits & passed_signals);
            }
            ::close(c);
        }
    }
};

std::mutex lock;
std::vector<std::unique_ptr<listener>> listeners;
std::vector<MsgPort*> local_public;

// The last port found in another copy under each name, with its task.
struct remote_port {
    MsgPort port;
    Task task;
    std::string name;
    ~remote_port()
    {
        if (task.remote >= 0) ::close(task.remote);
    }
};
std::map<std::string, std::unique_ptr<remote_port>> remotes;

} // namespace

void AddPort(MsgPort* port)
{
    if (!port) return;
    std::lock_guard<std::mutex> g(lock);
    local_public.push_back(port);
    if (!port->mp_Node.ln_Name) return;
    const int fd = ipc_listen(port->mp_Node.ln_Name);
    if (fd < 0) return;   // still public in this program; others cannot find it
    auto l = std::make_unique<listener>();
    l->port = port;
    l->name = port->mp_Node.ln_Name;
    l->fd = fd;
    if (::pipe2(l->stop_pipe, O_CLOEXEC) != 0)
        l->stop_pipe[0] = l->stop_pipe[1] = -1;
    listener* raw = l.get();
    l->thread = std::thread([raw] { raw->run(); });
    listeners.push_back(std::move(l));
}

void RemPort(MsgPort* port)
{
    std::unique_ptr<listener> gone;
    {
        std::lock_guard<std::mutex> g(lock);
        local_public.erase(std::remove(local_public.begin(), local_public.end(), port), local_public.end());
        auto it = std::find_if(listeners.begin(), listeners.end(), [&](const auto& l) { return l->port == port; });
        if (it == listeners.end()) return;
        gone = std::move(*it);
        listeners.erase(it);
    }
    gone->stop = true;
    if (gone->stop_pipe[1] >= 0) {
        const char c = 1;
        if (::write(gone->stop_pipe[1], &c, 1) < 0) {
            // The listener still ends within its poll's time.
        }
    }
    gone->thread.join();
    ipc_unlisten(gone->fd, gone->name);
}

MsgPort* FindPort(const char* name)
{
    if (!name) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    for (MsgPort* p : local_public)
        if (p->mp_Node.ln_Name && std::string(p->mp_Node.ln_Name) == name) return p;
    remotes.erase(name);
    const int fd = ipc_connect(name);
    if (fd < 0) return nullptr;
    auto r = std::make_unique<remote_port>();
    r->name = name;
    r->task.remote = fd;
    r->port.mp_Node.ln_Name = r->name.c_str();
    r->port.mp_Node.ln_Type = NT_MSGPORT;
    r->port.mp_SigTask = &r->task;
    MsgPort* p = &r->port;
    remotes[name] = std::move(r);
    return p;
}

void Forbid() {}
void Permit() {}
