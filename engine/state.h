// Engine-wide state shared by the link, the dispatcher and the connection.
#pragma once
#include "net/service_conn.h"
#include "wire/device.h"

#include <cstdint>
#include <string>

extern int64_t srv_off;        // server clock minus local clock, seconds
extern int logged_in;          // the service accepted the login
extern int pairing;            // QR pairing in progress
extern int64_t reconnect_at;   // when the tick connects again (0 = not planned)
extern int64_t last_ping;      // when the last keepalive ping was sent
extern int64_t login_ts;       // when the login succeeded
extern int64_t diag_until;     // every stanza is logged until this time
extern char st_name[16];       // last state word
extern char eng_err[160];      // reason of the last failed connection attempt
extern char own_pn[72];        // own phone JID without agent and device
extern char own_lid[72];

extern ztc_conn C;             // the service connection
extern dev_rec dev;            // this device's identity

// Pairing references from the service, the one shown and when the next is due.
inline constexpr int refs_max = 8;
extern std::string refs[refs_max];
extern int nrefs;
extern int qr_idx;
extern int64_t qr_next;        // 0 = none

// Local Unix seconds plus the server offset: the clock of every engine timer.
int64_t now_ts();
// Takes a new server offset and moves every running timer by the change, so
// intervals measured on now_ts() keep their length.
void set_srv_off(int64_t off);
// The own push name; empty until a device record provides one.
const char* own_push_name();
// Stores the state word and, when the GUI has authenticated, reports it.
void set_state(const char* word);
// Queues the "STATE" line: the state word, the own number and push name.
void report_state();
