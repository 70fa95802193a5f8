// The program's ARexx port "ZELTRANI" (or "ZELTRANI.1" .. ".9" when the name
// is taken): every command line scripts send arrives here. VERSION, PORT,
// PANEL and HTTPGET are answered here; every other word goes to the GUI's
// handler (gui_hooks.h). Return codes: 0 done, 5 not possible now, 10 error,
// 20 the program is shutting down; a result string only with 0 and only
// when the sender asked for one.
#pragma once
#include <cstdint>

struct RexxMsg;

int plug_port_open();
void plug_port_close();
// The port's signal bit as a mask for the main loop's wait; 0 without port.
uint32_t plug_sigmask();
// The port's name while it is open, else "".
const char* plug_port_name();
// Takes and handles every message waiting at the port.
void plug_handle();
// Answers one message (nothing for NULL).
void plug_reply(RexxMsg* msg, int rc, const char* result);
// Handles one message already taken from the port (what plug_handle does
// for each).
void plug_handle_msg(RexxMsg* msg);
// The completion of an HTTPGET: called by the background fetcher.
void hget_done(void* request, int status, char* data, int64_t len);

// HTTPGET's arguments: the address split into host (at most 99 characters)
// and path, and the file name (at most 255 characters). False when they do
// not make a request.
struct hget_args {
    char host[100];
    char path[1024];
    char file[256];
};
bool hget_parse(char* rest, hget_args* out);
// Whether HTTPGET may write this file: it must lie inside the program's
// temporary drawer (T:), also after links are followed.
bool hget_target_ok(const char* file);
