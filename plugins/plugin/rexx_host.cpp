// ARexx messages over local sockets: the platform's local-socket server
// accepts the launcher's connections, reads their command frames and writes
// the answers on a thread of its own; the port's pump hands the commands to
// the port on the main task, and ReplyMsg queues the answer, so the main task
// never waits on a script.
#include "plugins/plugin/rexx_host.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/ipc/local_server.h"
#include "platform/ipc/local_socket.h"
#include "platform/sockets.h"
#include "platform/wait.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Bounds per script connection: commands read and not yet answered, and
// answer bytes its script has not taken yet. A script over either is
// dropped; so is one past the number of connections served at once.
constexpr int unanswered_max = 32;
constexpr size_t answers_max = size_t(1) << 20;
constexpr size_t connections_max = 64;

// A message made here, with what its answer needs.
struct host_msg {
    RexxMsg msg;
    std::string line;
    local_conn_ptr conn;   // null for local messages
    rexx_reply_fn on_reply = nullptr;
    void* ud = nullptr;
};

struct server {
    MsgPort* port;
    local_server* sockets = nullptr;
    std::vector<std::unique_ptr<host_msg>> inbox;   // read, not yet at the port
};

std::mutex lock;
std::vector<std::unique_ptr<server>> servers;
std::map<Message*, std::unique_ptr<host_msg>> held;   // delivered, not yet answered
std::map<const local_conn*, int> unanswered;          // per connection

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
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
        {
            std::lock_guard<std::mutex> g(lock);
            if (auto it = unanswered.find(hm->conn.get()); it != unanswered.end()) it->second--;
        }
        const bool gone = local_conn_gone(hm->conn);
        if (!local_conn_send(hm->conn, rexx_frame_answer(rc, result)) && !gone)
            zt_log("ARexx: skrypt nie odbiera odpowiedzi - rozlaczony");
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

// Takes the complete frames of a connection (on the server's thread);
// false when it must be closed.
bool take_frames(void* ud, const local_conn_ptr& c, std::string& in)
{
    auto* s = static_cast<server*>(ud);
    size_t at = 0;
    bool ok = true;
    while (in.size() - at >= 5) {
        const uint32_t len = rexx_frame_u32(in.data() + at);
        if (len > rexx_frame_max) {
            ok = false;
            break;
        }
        if (in.size() - at < 5 + size_t(len)) break;
        auto hm = make_msg(in.substr(at + 5, len), (in[at + 4] & 1) != 0);
        hm->conn = c;
        at += 5 + size_t(len);
        std::lock_guard<std::mutex> g(lock);
        if (++unanswered[c.get()] > unanswered_max) {
            ok = false;
            break;
        }
        s->inbox.push_back(std::move(hm));
    }
    in.erase(0, at);
    if (at && s->port->mp_SigBit >= 0) wake_raise(1u << s->port->mp_SigBit);
    return ok;
}

void conn_gone(void*, const local_conn_ptr& c)
{
    std::lock_guard<std::mutex> g(lock);
    unanswered.erase(c.get());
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
    auto s = std::make_unique<server>();
    s->port = port;
    local_server_limits limits;
    limits.in_max = 5 + size_t(rexx_frame_max);
    limits.out_max = answers_max;
    limits.conns_max = connections_max;
    s->sockets = local_server_start(name, limits, take_frames, conn_gone, s.get());
    if (!s->sockets) return false;
    port->pump = pump_all;
    std::lock_guard<std::mutex> g(lock);
    servers.push_back(std::move(s));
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
    local_server_stop(s->sockets);
    s->sockets = nullptr;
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
