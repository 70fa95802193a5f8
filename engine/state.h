// Engine-wide state shared by the link, the dispatcher and the connection.
#pragma once
#include <cstdint>

extern int64_t srv_off;        // server clock minus local clock, seconds
extern int logged_in;          // the service accepted the login
extern int pairing;            // QR pairing in progress
extern int64_t reconnect_at;   // when the tick connects again (0 = not planned)
extern char st_name[16];       // last state word
extern char eng_err[160];      // reason of the last failed connection attempt
extern char own_pn[72];        // own phone JID without agent and device
extern char own_lid[72];

// Local Unix seconds plus the server offset: the clock of every engine timer.
int64_t now_ts();
// The own push name; empty until a device record provides one.
const char* own_push_name();
// Stores the state word and, when the GUI has authenticated, reports it.
void set_state(const char* word);
