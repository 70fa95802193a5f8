// A server of local-socket connections (local_socket.h) on a thread of its
// own: it accepts the connections, reads what they send and writes what is
// queued for them, so that the program's main task never waits on a peer.
//
// Every connection has bounded queues: the bytes read and not yet taken,
// and the bytes waiting to be written. A peer that goes over either bound
// (one that sends without reading its answers, say) is dropped. The number
// of connections is bounded too; one over it is closed as it comes.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct local_conn;
struct local_server;
using local_conn_ptr = std::shared_ptr<local_conn>;

struct local_server_limits {
    size_t in_max = 0;    // bytes read and not yet taken
    size_t out_max = 0;   // bytes waiting to be written (one send always fits an empty queue)
    size_t conns_max = 0;
};

// Called on the server's thread with every connection's unread bytes; it
// takes what it can from the front of `in`. False drops the connection.
using local_read_fn = bool (*)(void* ud, const local_conn_ptr& conn, std::string& in);
// Called on the server's thread when a connection has ended (the peer went
// or was dropped); nothing more is read from it.
using local_gone_fn = void (*)(void* ud, const local_conn_ptr& conn);

// Serves a name of the private socket folder; null when it cannot be bound.
local_server* local_server_start(const std::string& name, const local_server_limits& limits, local_read_fn on_read,
                                 local_gone_fn on_gone, void* ud);
// Stops accepting and reading (the thread has ended when this returns),
// removes the name and frees the server. What is queued for a connection is
// written as far as it goes without waiting; connections still held stay
// open, and sends to them are written the same way.
void local_server_stop(local_server* server);

// Queues bytes for a connection and returns at once; they are written as
// the peer takes them. A connection over its output bound is dropped.
// False when the connection is dropped or gone.
bool local_conn_send(const local_conn_ptr& conn, std::string_view bytes);
// Ends a connection: nothing more is read from it or written to it.
void local_conn_drop(const local_conn_ptr& conn);
// Whether the connection has ended.
bool local_conn_gone(const local_conn_ptr& conn);
