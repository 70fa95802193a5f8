/*
 * Builds the address and the byte-holding nodes that senders put into their stanzas.
 */
#include "engine/stanza_build.h"

#include "foundation/service.h"

#include <string>

const char* user_server_addr()
{
    // Static, so the returned pointer stays valid.
    static const std::string addr = std::string("@") + svc_user_server;
    return addr.c_str();
}

wn_node* bytes_node(wn_arena* arena, const char* tag, const void* data, int64_t len)
{
    wn_node* n = wn(arena, tag);
    wn_bytes(arena, n, data, len);
    return n;
}

wn_node* be_node(wn_arena* arena, const char* tag, uint32_t value, int n)
{
    uint8_t b[4];
    // Fills from the end: 0x010203 with n 3 gives 01 02 03.
    for (int i = n - 1; i >= 0; i--) {
        b[i] = uint8_t(value);
        value >>= 8;
    }
    return bytes_node(arena, tag, b, n);
}
