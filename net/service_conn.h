// The connection to the service: TLS to the web-client host, a WebSocket on
// "/ws/chat", and inside its binary messages a stream of frames, each a 3-byte
// big-endian length and that many bytes. The first frames carry a Noise XX
// handshake (Noise_XX_25519_AESGCM_SHA256) in which the device proves its key
// and sends its login payload and the server proves itself with a certificate
// chain; every later frame is one AES-256-GCM sealed stanza.
//
// This layer moves sealed frames: ztc_send_bytes() takes a stanza already
// encoded (flag byte and node), and ztc_poll() hands out opened plaintexts.
// Encoding nodes is the caller's (wire/stanza_send.h), so the transport does
// not depend on the node codec.
#pragma once
#include "crypto/aes_gcm.h"
#include "net/tls.h"
#include "net/ztc_login.h"

#include <cstdint>

// The prologue sent once, in front of the first frame.
inline constexpr uint8_t ZT_HDR[4] = {0x57, 0x41, 0x06, 0x03};

// Largest WebSocket payload accepted from the server. A frame announcing more
// ends the connection: nothing that long is buffered. The receive buffer for
// raw WebSocket bytes never grows past one such frame with its header.
inline constexpr int64_t ztc_frame_max = int64_t(4) << 20;

struct ztc_conn {
    tls_conn* tls;          // NULL when closed
    uint8_t* raw;           // bytes read from TLS, not yet parsed as WebSocket frames
    int64_t raw_len;
    int64_t raw_cap;
    uint8_t* msg;           // payloads of binary and continuation frames: the frame stream
    int64_t msg_len;
    int64_t msg_cap;
    gcm_ctx send_cipher;
    gcm_ctx recv_cipher;
    uint32_t send_counter;
    uint32_t recv_counter;
    uint32_t connected;     // 1 after a successful handshake
};

// Called once per opened frame with its plaintext, which is valid only during
// the call. The handler may send or close the connection.
using ztc_handler = void (*)(void* ud, const uint8_t* plain, long length);

// Opens the connection in one blocking call: 1 connected, 0 with a Polish
// reason in error (cut to size) and everything closed.
int ztc_connect(ztc_conn* conn, const ztc_login* login, char* error, int size);
// Seals one encoded stanza and sends it as one frame: 1 when the whole
// WebSocket frame was written, 0 when not connected or on any failure.
int ztc_send_bytes(ztc_conn* conn, const uint8_t* plain, long length);
// Reads what has arrived and hands out every complete frame in order; never
// blocks. 1 while the connection stays up, 0 when it has died (connected
// cleared), the handler closed it, or memory failed.
int ztc_poll(ztc_conn* conn, ztc_handler handler, void* ud);
// The part of ztc_poll after reading: parses the WebSocket frames already in
// the raw buffer and hands out every complete frame of the stream. Same
// results as ztc_poll; with no TLS connection pings go unanswered (the fuzz
// targets feed the buffer this way).
int ztc_take(ztc_conn* conn, ztc_handler handler, void* ud);
// Closes TLS and frees both buffers; the connected flag is cleared.
void ztc_close(ztc_conn* conn);
