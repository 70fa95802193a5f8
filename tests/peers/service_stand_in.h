// Drives the local stand-in of the service (tests/peers/service_peer.py) from
// a test: it starts the server, points the web-client host and the root key
// at it, passes commands and reads its events, and sends and expects stanzas
// as node trees (encoded and decoded with the program's node codec).
#pragma once
#include "node_json.h"
#include "wire/arena.h"
#include "wire/node.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace peertest {

class service_stand_in {
public:
    // cert and key: PEM files of a server certificate for the web-client
    // host that the test's TLS set-up trusts.
    service_stand_in(const std::string& cert, const std::string& key);
    ~service_stand_in();
    service_stand_in(const service_stand_in&) = delete;
    service_stand_in& operator=(const service_stand_in&) = delete;

    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    const std::vector<uint8_t>& root_key() const { return root_; }
    const std::vector<uint8_t>& server_key() const { return server_; }
    // Sends the web-client host to this server and makes its root key the
    // one certificates are checked against.
    void serve() const;

    // One command line; its one-line answer ("" when the server is gone).
    std::string command(const std::string& line);
    bool ok(const std::string& line) { return command(line) == "ok"; }
    bool set(const std::string& key, const std::string& value) { return ok("set " + key + " " + value); }
    // Seals a plaintext (flag byte and node) and sends it as one frame.
    bool send(const void* plain, size_t length);
    bool send_node(const wn_node* node);
    // From now on the stand-in answers every client stanza with this tag and
    // these attribute values by itself (as many times, 0: always), with the
    // reply node; a reply attribute whose value is "$name" takes the
    // stanza's attribute "name" ("$id" echoes the id). Tag and attribute
    // texts are plain words (they are written into JSON as they stand).
    bool rule(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attrs,
              const wn_node* reply, int times = 0);
    // The next event line, or "timeout".
    std::string event(double seconds = 5);
    // The next event of this kind (its first word), skipping others; the
    // rest of the line, or "timeout".
    std::string next(const std::string& kind, double seconds = 5);
    // The next stanza frame from the client: plaintext and the WebSocket
    // header it came in (without the mask key). False on timeout.
    bool frame(std::vector<uint8_t>* plain, std::vector<uint8_t>* header = nullptr, double seconds = 5);
    // The next stanza from the client decoded into arena; NULL on timeout or
    // when it does not have this tag and these attributes.
    wn_node* expect(wn_arena* arena, const char* tag,
                    std::initializer_list<std::pair<const char*, const char*>> attrs = {}, double seconds = 5);

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    uint16_t port_ = 0;
    std::vector<uint8_t> root_, server_;
};

} // namespace peertest
