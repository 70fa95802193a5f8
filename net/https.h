// One-shot HTTPS requests and file downloads. Each opens its own connection
// to port 443, asks the server to close it afterwards, and blocks the caller
// until it is done.
#pragma once
#include <cstdint>

// Sends one request (body NULL: none) and reads the whole reply. Returns the
// HTTP status, or 0 when no complete reply arrived (a failed connection or
// write, a reply cut short or too large, no memory, or 120 seconds passed).
// On success *reply is a new pool block holding the body and a NUL, and
// *reply_len the body's length; on failure they are NULL and 0.
int https_req(const char* method, const char* host, const char* path, const void* body, int64_t body_len,
              const char* content_type, char** reply, int64_t* reply_len);

// Progress of a download: bytes written so far and the expected total (-1
// when unknown); called after each piece written and after each wait of
// about 300 ms for a silent server. A non-zero return aborts the download.
using https_progress = int (*)(void* ud, int64_t done, int64_t total);

// Downloads url into the file `path`, following redirects and resuming a
// dropped transfer. 1 when the file is complete; 0 with a Polish text in
// error, and then no partial file is left behind.
int https_get_file(const char* url, const char* path, https_progress progress, void* ud, char* error, int size);
