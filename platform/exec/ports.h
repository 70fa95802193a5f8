// Message ports and signals. A port owns one signal bit of the program's wait
// (platform/wait.h): putting a message on it raises the bit, so the main
// loop's wait ends. Signal bits are allocated from the top (31) down; bits 12
// and 15 are the break signals CTRL-C and CTRL-F.
#pragma once
#include "platform/amiga/types.h"

#include <deque>

constexpr ULONG SIGBREAKF_CTRL_C = 1u << 12;
constexpr ULONG SIGBREAKF_CTRL_D = 1u << 13;
constexpr ULONG SIGBREAKF_CTRL_E = 1u << 14;
constexpr ULONG SIGBREAKF_CTRL_F = 1u << 15;

// A task: this program, or the program behind another copy's public port.
struct Task {
    Node tc_Node;
    int remote = -1;   // the connection to another copy, -1 for this program
};

struct MsgPort {
    Node mp_Node;
    UBYTE mp_Flags = 0;
    BYTE mp_SigBit = -1;
    Task* mp_SigTask = nullptr;
    std::deque<Message*> queue;   // messages waiting, oldest first
    // Called by GetMsg before it looks at the queue: ports fed by the display
    // collect its pending events there.
    void (*pump)() = nullptr;
};

// -1 asks for any free bit; returns the bit number or -1.
BYTE AllocSignal(BYTE bit);
void FreeSignal(BYTE bit);
// This program's task.
Task* FindTask(const char* name);
// Raises signal bits of a task: of this program (safe from other threads and
// handlers), or of another copy through its public port's connection (which
// passes CTRL-F only).
void Signal(Task* task, ULONG signals);
// Returns the bits raised so far and changes those of `mask` to `value`.
ULONG SetSignal(ULONG value, ULONG mask);
// Sleeps until a bit of `mask` is raised; returns (and clears) those raised.
ULONG Wait(ULONG mask);

MsgPort* CreateMsgPort();
void DeleteMsgPort(MsgPort* port);
void PutMsg(MsgPort* port, Message* msg);
Message* GetMsg(MsgPort* port);
// Hands a message back: to its reply port, or, when it has none, to the one
// who made it (messages of the platform free themselves).
void ReplyMsg(Message* msg);
// Messages made by the platform carry this as their length; ReplyMsg gives
// them to `platform_msg_free`.
constexpr UWORD platform_msg_length = 0xFFFF;
using platform_msg_free = void (*)(Message*);
void platform_msg_set_free(Message* msg, platform_msg_free fn);

// Public ports: a port with a name added here is found by other copies of
// the program run by the same user (a local socket, platform/ipc); FindPort
// finds this program's own public ports first. A port found in another copy
// only carries signals to its task. Forbid and Permit have nothing to stop
// here: the lookup and the signal are one connection.
void AddPort(MsgPort* port);
void RemPort(MsgPort* port);
MsgPort* FindPort(const char* name);
void Forbid();
void Permit();

// Ctrl-C and termination of the process raise SIGBREAKF_CTRL_C.
void install_break_signals();
