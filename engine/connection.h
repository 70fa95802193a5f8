// The engine's one connection to the service for one device identity:
// loading, restoring or making the device record, connecting with the login
// or registration payload, dropping the device at a logout, the state lines,
// the pairing codes and their renewal, and the connection steps of the tick.
#pragma once
#include <cstdint>

// 1 when connected; 0 with the reason in the buffer.
int eng_connect(char* reason, int size);
// Deletes the Signal state that belongs to a device (sessions, prekeys,
// sender keys, sent copies) and logs the count; returns it.
int clear_signal_state();
// Writes the device record, and its backup once the device is paired.
void save_dev();
// Forgets the device and the Signal state made with it.
void drop_dev(const char* reason);
// Shows the current pairing code and plans the next one.
void show_qr();
// 1 when logged in and connected.
int eng_online();
// Closes the connection on the engine's own decision (a refusal, a logout,
// the end of pairing): the tick does not take it for a lost connection. The
// login and any pairing end with it.
void eng_close();

// link_open's step: connects when not connected; on failure plans a retry
// 10 seconds later and reports "offline".
void conn_open(char* errbuf, int errsize);
// The tick's connection steps, with the wall clock read once by the tick:
// read the connection, notice its loss, keepalive, QR renewal, reconnect.
void conn_tick(int64_t wall);
// After the GUI authenticated: the current pairing code again, and the
// warnings that waited for a GUI to read them.
void conn_after_auth();
// A warning for the GUI ("ERR" "logout" text): queued now when the GUI has
// authenticated, else held until it does.
void warn_logout(const char* text);
