// Message ports on the program's wake-up bits.
#include "platform/exec/ports.h"
#include "platform/dos/process.h"
#include "platform/wait.h"

#include <sys/socket.h>

#include <csignal>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex lock;
// The four break bits count as taken from the start, so AllocSignal does not give them to a port.
uint32_t bits_taken = SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F;
std::map<Message*, platform_msg_free>& free_fns()
{
    static std::map<Message*, platform_msg_free> m;
    return m;
}

extern "C" void on_break(int) { wake_raise(SIGBREAKF_CTRL_C); }

} // namespace

BYTE AllocSignal(BYTE bit)
{
    std::lock_guard<std::mutex> g(lock);
    if (bit >= 0) {
        if (bit > 31 || (bits_taken & (1u << bit))) return -1;
        bits_taken |= 1u << bit;
        // Drops a raise left by the bit's former owner, which would end the new owner's first wait
        // at once.
        wake_take(1u << bit);
        return bit;
    }
    // Only bits 31 down to 16 are searched; a lower bit must be asked for by its number.
    for (int b = 31; b >= 16; --b)
        if (!(bits_taken & (1u << b))) {
            bits_taken |= 1u << b;
            wake_take(1u << b);
            return static_cast<BYTE>(b);
        }
    return -1;
}

void FreeSignal(BYTE bit)
{
    if (bit < 0 || bit > 31) return;
    std::lock_guard<std::mutex> g(lock);
    bits_taken &= ~(1u << bit);
}

Task* FindTask(const char*) { return &this_process()->pr_Task; }

void Signal(Task* task, ULONG signals)
{
    if (task && task->remote >= 0) {
        // Lowest byte first whatever the host's byte order: CTRL-F, 0x8000, goes out as 00 80 00
        // 00, and the listener at the other end puts it together the same way.
        const uint8_t b[4] = {static_cast<uint8_t>(signals), static_cast<uint8_t>(signals >> 8),
                              static_cast<uint8_t>(signals >> 16), static_cast<uint8_t>(signals >> 24)};
        // Without MSG_NOSIGNAL, a connection closed at the other end would raise SIGPIPE here.
        [[maybe_unused]] auto n = ::send(task->remote, b, sizeof b, MSG_NOSIGNAL);
        return;
    }
    wake_raise(signals);
}

ULONG SetSignal(ULONG value, ULONG mask)
{
    // The bits can only be taken, so all are taken and the kept ones raised again.
    const ULONG now = wake_take(~0u);
    // With 0x3000 raised, mask 0x1000 and value 0 leave 0x2000 raised and return 0x3000. A mask of
    // 0 only reads.
    const ULONG after = (now & ~mask) | (value & mask);
    if (after) wake_raise(after);
    return now;
}

ULONG Wait(ULONG mask)
{
    for (;;) {
        uint32_t raised = 0;
        // Each sleep is limited to 60 seconds; when nothing was raised the loop sleeps again, so
        // the result is never 0.
        wait_sockets({}, mask, 60000, &raised);
        if (raised) return raised;
    }
}

MsgPort* CreateMsgPort()
{
    const BYTE bit = AllocSignal(-1);
    if (bit < 0) return nullptr;
    auto port = std::make_unique<MsgPort>();
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_SigBit = bit;
    port->mp_SigTask = FindTask(nullptr);
    return port.release();
}

void DeleteMsgPort(MsgPort* port)
{
    if (!port) return;
    FreeSignal(port->mp_SigBit);
    std::unique_ptr<MsgPort> gone(port);
}

void PutMsg(MsgPort* port, Message* msg)
{
    if (!port || !msg) return;
    msg->mn_Node.ln_Type = NT_MESSAGE;
    // Queued before the bit is raised, so that the woken reader finds the message.
    port->queue.push_back(msg);
    if (port->mp_SigBit >= 0) wake_raise(1u << port->mp_SigBit);
}

Message* GetMsg(MsgPort* port)
{
    if (!port) return nullptr;
    if (port->pump) port->pump();
    if (port->queue.empty()) return nullptr;
    Message* m = port->queue.front();
    port->queue.pop_front();
    return m;
}

void platform_msg_set_free(Message* msg, platform_msg_free fn)
{
    msg->mn_Length = platform_msg_length;
    free_fns()[msg] = fn;
}

void ReplyMsg(Message* msg)
{
    if (!msg) return;
    if (msg->mn_ReplyPort) {
        PutMsg(msg->mn_ReplyPort, msg);
        return;
    }
    if (msg->mn_Length == platform_msg_length) {
        auto& fns = free_fns();
        auto it = fns.find(msg);
        if (it != fns.end()) {
            platform_msg_free fn = it->second;
            // Erased before the call: fn may free the message, and a new one at the same address
            // could then register itself.
            fns.erase(it);
            fn(msg);
        }
    }
}

void install_break_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
