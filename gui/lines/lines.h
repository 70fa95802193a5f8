// The GUI's handler of the engine's reply lines: it answers the hello,
// follows the connection state, keeps the chat model up to date, gives the
// notifications for new messages, shows the engine's notices and errors, and
// marks in `dirty` what must be redrawn. Also the small senders of the
// commands that follow from the lines.
#pragma once
#include <cstdint>

#include "foundation/proto.h"

struct chat_rec;
struct msg_rec;

// Redraw bits.
constexpr uint32_t dirty_list = 0x01;
constexpr uint32_t dirty_rail = 0x02;
constexpr uint32_t dirty_messages = 0x04;
constexpr uint32_t dirty_header = 0x08;
constexpr uint32_t dirty_conv = 0x10;
constexpr uint32_t dirty_all = 0x20;
constexpr uint32_t dirty_title = 0x40;

extern char my_jid[64];          // the user's own JID
extern char* qr_rows;            // pairing code rows of "1"/"0" joined by "."
extern int32_t qr_n;             // modules per side, 0 = no usable code
extern char logout_why[200];     // the engine's text of the last logout
extern int32_t chats_bulk;       // a requested chat list is arriving
extern int32_t busy_n;           // the engine's pending background jobs
extern int32_t busy_max;         // size of the current batch of jobs

// Handles one reply line; fields and payload are valid only during the call.
void on_line(proto_line* line, const unsigned char* payload, long length);

// Marks chat c read with the engine (READ) and zeroes its unread count.
void send_read(chat_rec* c);
// Asks for the next older page of the open chat's history.
void request_history();
// Loads the status chat's history afresh.
void status_load();
// Asks for message m's thumbnail fitted into w x h on theme slot `slot`.
void want_thumb(msg_rec* m, int32_t w, int32_t h, int32_t slot);
