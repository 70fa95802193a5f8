// The ARexx host's side of the program's port on this system: ARexx messages
// (RexxMsg) with their argument strings, and the delivery of command lines
// that scripts send through the launcher (the RX command, plugins/launcher)
// over a local socket.
//
// A port is a local socket named like the port ("ZELTRANI") in the user's
// private socket folder; only processes of the same user get through (the
// peer's credentials are checked on every connection). One connection
// carries commands one after another (rexx_frames.h); each waits for its
// answer. Reading and writing happen on a thread of their own and answers
// are queued, so no script can hold the program; a script that leaves too
// many commands unanswered or too many answers unread is disconnected.
#pragma once
#include "platform/amiga/types.h"
#include "platform/exec/ports.h"
#include "plugins/plugin/rexx_frames.h"

#include <cstdint>
#include <string>

// Action words and flags of a RexxMsg.
constexpr LONG RXCOMM = 0x01000000;
constexpr LONG RXFF_RESULT = 0x00020000;
// A message coming back to its sender has this node type.
constexpr UBYTE NT_REPLYMSG = 7;

struct RexxMsg {
    Message rm_Node;
    APTR rm_TaskBlock = nullptr;
    APTR rm_LibBase = nullptr;
    LONG rm_Action = 0;
    LONG rm_Result1 = 0;
    intptr_t rm_Result2 = 0;   // a result string made by CreateArgstring, or 0
    STRPTR rm_Args[16] = {};
};

// Argument strings of the ARexx library: a copy of `len` bytes with a NUL.
STRPTR CreateArgstring(const char* text, ULONG len);
void DeleteArgstring(STRPTR arg);

// Whether a port of this name is served already (by this user).
bool rexx_host_name_taken(const std::string& name);
// Serves `port` under its name: connections are accepted and read on a
// thread of their own; each command arrives at the port as a RexxMsg (its
// signal bit raised), and ReplyMsg sends its answer back. False when the
// name could not be bound (the port then only takes local messages).
bool rexx_host_serve(MsgPort* port, const std::string& name);
// Stops serving the port: its socket is removed and no more commands are
// read; commands read but not yet taken are put on the port's queue. Each
// connection closes once every message that came through it is answered, so
// messages the program still holds stay valid and their answers still go
// out.
void rexx_host_stop(MsgPort* port);
// A message carrying `line` as a script would send it, for the program's own
// use and for tests; freed by ReplyMsg, whose answer goes to `on_reply`.
using rexx_reply_fn = void (*)(void* ud, LONG rc, const char* result);
RexxMsg* rexx_local_msg(const std::string& line, bool want_result, rexx_reply_fn on_reply, void* ud);
