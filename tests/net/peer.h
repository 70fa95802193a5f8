// What the transport tests share: the test certificate authority, TLS set up
// to trust it alone, and a scriptable HTTPS server on loopback
// (tests/peers/https_peer.py).
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nettest {

// Folder holding ca.pem and the server certificates, made once per run.
const std::string& cert_dir();
// tls_init() trusting only the test authority; names resolve only where a
// test redirects them.
void init_tls();

struct request {
    int conn;                // connection number at the server, from 1
    long body_len;
    std::string head;        // the request head, line ends written as "|"
};

class https_peer {
public:
    // script: the JSON object the server follows; cert: "good", "wrong" or
    // "self".
    explicit https_peer(const std::string& script, const std::string& cert = "good");
    ~https_peer();
    https_peer(const https_peer&) = delete;
    https_peer& operator=(const https_peer&) = delete;

    uint16_t port() const { return port_; }
    // Sends host to this server.
    void serve(const char* host) const;
    std::vector<request> requests() const;

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string dir_;
};

// The server's body pattern for bytes start to end.
std::string pattern(int64_t start, int64_t end);
// The log file of the test, and its text so far.
std::string log_text();

} // namespace nettest
