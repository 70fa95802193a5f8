// Sending one stanza over the service connection: the node is encoded in
// the binary node format and handed to the connection, which seals it. The
// connection itself moves only encoded bytes, so the transport does not
// depend on the node codec.
#pragma once
#include "net/service_conn.h"
#include "wire/node.h"

// 1 when the stanza's whole frame was written; 0 when not connected, when
// the node cannot be encoded, or on any failure.
int ztc_send(ztc_conn* conn, const wn_node* node);
