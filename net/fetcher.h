// The background fetcher: small GET requests served over up to four
// keep-alive HTTPS connections (one per host), advanced a step at a time
// from the main loop without blocking it (a host's address is looked up on
// a thread of its own, so a slow name server never holds the loop either).
// A job whose connection fails is tried once more on a new one, then ends
// with status 0; a failure never changes how later jobs are served.
#pragma once
#include <cstdint>

struct tls_conn;

// Receives a finished job: the HTTP status (0 when the request failed), the
// body in a new pool block the callback must free (NULL when there is none)
// and its length.
using ah_callback = void (*)(void* ud, int status, char* data, int64_t len);

// Queues a GET of path on host (port 443). 1 when queued; 0 when every slot
// is busy with other hosts, the host or path is unusable, or memory failed
// (the callback is then never called).
int ah_get(const char* host, const char* path, ah_callback callback, void* ud);
// Advances every connection; calls the callbacks of finished jobs.
void ah_poll();
// The connections waiting to be set up or for a reply, at most max, for the
// main loop's wait.
int ah_tls(tls_conn** list, int max);
int ah_count();     // jobs being served or queued
int ah_busy();      // 1 when any job is being served or queued
