// What the engine benchmarks share: a temporary tree holding every assign,
// the log and the test certificates, TLS trusting only their authority, and
// the output of a helper command.
#pragma once
#include <string>

namespace benchlink {

// Makes "/tmp/zt-bench-<tag>-XXXXXX" and places every assign below it, with
// its data drawer, the log (log.txt) and the test certificates (certs/);
// TLS is set to trust only the test authority and names resolve only where a
// benchmark redirects them. tls_init() is left to the caller. Returns the
// tree's path.
std::string make_root(const char* tag);

// What a shell command prints on its standard output.
std::string command_output(const std::string& command);

} // namespace benchlink
