/*
 * Runs the Python peer as a child process and talks to it over two pipes, one line out and one
 * line back. The constructor reads a first line with the port and two keys; if anything fails, the
 * port stays 0 and started() is false, so tests check that before serve(). Sending, rules and
 * events all go through command(), which keeps questions and answers in step. Waiting is layered:
 * expect() uses frame(), which uses next(), which asks for events one at a time.
 */
#include "service_stand_in.h"

#include "foundation/mem.h"
#include "foundation/service.h"
#include "platform/sockets.h"
#include "wire/codec.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace peertest {

namespace {

// Gives "" for a missing stream, for end of file and for a blank line alike; callers cannot tell
// these apart.
std::string read_line(FILE* f)
{
    if (!f)
        return "";
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, f);
    std::string out = n > 0 ? std::string(line, size_t(n)) : std::string();
    // getline may have allocated the buffer even when it read nothing, so it is freed in both
    // cases.
    free(line);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

service_stand_in::service_stand_in(const std::string& cert, const std::string& key)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The child's standard input and output become the pipe ends. The original descriptors are
        // then closed, so that the child holds no extra copy that would keep a pipe open.
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/tests/peers/service_peer.py", cert.c_str(), key.c_str(),
              ZT_NODE_TOOL, static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
        // stdio buffers copied from the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end out[1], or read_line would never see end of
    // file once the child is gone.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    std::istringstream first(read_line(from_));
    std::string word, root, server;
    int port = 0;
    // The line is three pairs of label and value; the labels land in word and are not checked.
    // Each key must be 64 hex digits, that is 32 bytes.
    first >> word >> port >> word >> root >> word >> server;
    if (port > 0 && root.size() == 64 && server.size() == 64) {
        port_ = uint16_t(port);
        root_ = unhex(root);
        server_ = unhex(server);
    }
}

service_stand_in::~service_stand_in()
{
    if (to_)
        fclose(to_);
    if (from_)
        fclose(from_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child so that no zombie process is left behind.
        waitpid(pid_, nullptr, 0);
    }
}

void service_stand_in::serve() const
{
    sock_redirect(svc_host(svc_host_id::web_client), "127.0.0.1", port_);
    svc_cert_pub_set(root_.data());
}

std::string service_stand_in::command(const std::string& line)
{
    if (!to_)
        return "";
    std::fputs((line + "\n").c_str(), to_);
    // Without the flush the line could stay in the stdio buffer while read_line waits for its
    // answer.
    std::fflush(to_);
    return read_line(from_);
}

bool service_stand_in::send(const void* plain, size_t length)
{
    // Empty data is sent as "-", so that the command still has an argument.
    return ok("send " + (length ? hex(plain, length) : std::string("-")));
}

bool service_stand_in::send_node(const wn_node* node)
{
    long size = wn_encoded_size(node);
    if (size < 0)
        return false;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    return wn_encode(node, buf.data(), size) == size && send(buf.data(), buf.size());
}

// Tag "iq", attribute type "get" and times 2 give: rule
// {"tag":"iq","attrs":{"type":"get"},"reply":{...},"times":2}. Here attrs is an object, not the
// list of pairs used inside the reply node.
bool service_stand_in::rule(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attrs,
                            const wn_node* reply, int times)
{
    std::string json = "{\"tag\":\"" + std::string(tag) + "\",\"attrs\":{";
    bool first = true;
    for (const auto& [key, value] : attrs) {
        json += std::string(first ? "" : ",") + "\"" + key + "\":\"" + value + "\"";
        first = false;
    }
    json += "},\"reply\":" + node_to_json(reply);
    if (times > 0)
        json += ",\"times\":" + std::to_string(times);
    return ok("rule " + json + "}");
}

std::string service_stand_in::event(double seconds)
{
    return command("event " + std::to_string(seconds));
}

// Events of other kinds are dropped for good. The time is given anew to each request, so skipped
// events can lengthen the whole wait. An empty answer counts as a timeout, which ends the loop
// when the peer is gone.
std::string service_stand_in::next(const std::string& kind, double seconds)
{
    for (;;) {
        std::string e = event(seconds);
        if (e == "timeout" || e.empty())
            return "timeout";
        if (e == kind)
            return "";
        // The space is part of the comparison, so that kind "frame" does not match a longer word
        // that begins with it.
        if (e.compare(0, kind.size() + 1, kind + " ") == 0)
            return e.substr(kind.size() + 1);
    }
}

bool service_stand_in::frame(std::vector<uint8_t>* plain, std::vector<uint8_t>* header, double seconds)
{
    std::string rest = next("frame", seconds);
    if (rest == "timeout")
        return false;
    // The rest is the plaintext in hex, then a space and the header in hex. Without a space the
    // whole rest is plaintext and the header comes out empty.
    size_t space = rest.find(' ');
    *plain = unhex(rest.substr(0, space));
    if (header)
        *header = space == std::string::npos ? std::vector<uint8_t>() : unhex(rest.substr(space + 1));
    return true;
}

// Takes the next frame whatever it holds: a stanza that does not match is used up, not kept for a
// later call. Attributes beyond those listed do not matter.
wn_node* service_stand_in::expect(wn_arena* arena, const char* tag,
                                  std::initializer_list<std::pair<const char*, const char*>> attrs, double seconds)
{
    std::vector<uint8_t> plain;
    if (!frame(&plain, nullptr, seconds))
        return nullptr;
    wn_node* node = wn_decode(arena, plain.data(), long(plain.size()));
    if (!node || std::strcmp(node->tag, tag) != 0)
        return nullptr;
    for (const auto& [key, value] : attrs) {
        const char* have = wn_attr(node, key);
        if (!have || std::strcmp(have, value) != 0)
            return nullptr;
    }
    return node;
}

} // namespace peertest
