// What the engine benchmarks share: a temporary tree holding every assign,
// the log and the test certificates, TLS trusting only their authority, the
// engine logged in with a paired device, the output of a helper command, hex
// text and the process's peak memory.
#pragma once
#include "engine/link.h"
#include "service_stand_in.h"

#include <memory>

#include <cstddef>
#include <string>

namespace benchlink {

// Makes "/tmp/zt-bench-<tag>-XXXXXX" and places every assign below it, with
// its data drawer, the log (log.txt) and the test certificates (certs/);
// TLS is set to trust only the test authority and names resolve only where a
// benchmark redirects them. tls_init() is left to the caller. Returns the
// tree's path.
std::string make_root(const char* tag);

// Starts TLS and the service's stand-in on the tree's certificates, acting
// as the service and serving; NULL, with the reason in `why`, when either
// cannot start.
std::unique_ptr<peertest::service_stand_in> start_service(const std::string& root, const char** why);

// Points the key-value store at `drawer` (made when missing) and stores a
// device the phone has linked there.
void store_paired_device(const char* drawer);

// Stores a paired device in the data drawer, opens the link, authenticates
// and polls (lines go to on_line) until the engine is online or `seconds`
// have passed; false when it did not come online.
bool log_in(line_handler on_line, int seconds);

// What a shell command prints on its standard output.
std::string command_output(const std::string& command);

// Lower-case hex text of n bytes.
std::string hex(const void* p, size_t n);

// The process's peak resident memory in KiB.
long peak_kib();

} // namespace benchlink
