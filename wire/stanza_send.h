// Sending one stanza over the service connection: the node is encoded in
// the binary node format and handed to the connection, which seals it.
// Kept apart from the connection itself so the transport does not depend on
// the node codec; whoever sends nodes links both.
#pragma once
#include "foundation/mem.h"
#include "net/service_conn.h"
#include "wire/codec.h"

// 1 when the stanza's whole frame was written; 0 when not connected, when
// the node cannot be encoded, or on any failure.
inline int ztc_send(ztc_conn* conn, const wn_node* node)
{
    if (!conn->connected)
        return 0;
    long size = wn_encoded_size(node);
    if (size < 0)
        return 0;
    auto* plain = static_cast<uint8_t*>(mem_alloc(size_t(size)));
    if (!plain)
        return 0;
    int ok = wn_encode(node, plain, size) == size && ztc_send_bytes(conn, plain, size);
    mem_free(plain);
    return ok;
}
