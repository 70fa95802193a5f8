/*
 * Measures a node, encodes it into a temporary buffer of exactly that size, then sends it.
 */
#include "wire/stanza_send.h"

#include "foundation/mem.h"
#include "wire/codec.h"

int ztc_send(ztc_conn* conn, const wn_node* node)
{
    if (!conn->connected)
        return 0;
    long size = wn_encoded_size(node);
    if (size < 0)
        return 0;
    auto* plain = static_cast<uint8_t*>(mem_alloc(size_t(size)));
    if (!plain)
        return 0;
    // A length mismatch skips the send, yet the buffer is still freed.
    int ok = wn_encode(node, plain, size) == size && ztc_send_bytes(conn, plain, size);
    mem_free(plain);
    return ok;
}
