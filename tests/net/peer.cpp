/*
 * Starts and stops the scripted HTTPS server for the transport tests and prepares TLS for them.
 * The constructor writes the script to a folder, runs the server as a child process and reads its
 * port from a pipe; serve() then redirects a name to that port. The server logs its requests to a
 * file, which requests() reads back.
 */
#include "peer.h"

#include "foundation/log.h"
#include "net/tls.h"
#include "platform/sockets.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace nettest {

namespace {

// zt_logpath points into this string, so it is set once and not changed afterwards.
std::string log_path;

testkit::temp_tree& scratch()
{
    static auto* tree = new testkit::temp_tree();   // lives until the program ends
    return *tree;
}

} // namespace

const std::string& cert_dir()
{
    return testkit::cert_dir();
}

void init_tls()
{
    setenv("SSL_CERT_FILE", (cert_dir() + "/ca.pem").c_str(), 1);
    // An empty certificate folder keeps the system's authorities out, and both variables are set
    // before tls_init().
    std::filesystem::create_directories(scratch().path() + "/nocerts");
    setenv("SSL_CERT_DIR", (scratch().path() + "/nocerts").c_str(), 1);
    sock_redirect_only(true);
    if (log_path.empty()) {
        log_path = scratch().path() + "/log.txt";
        zt_logpath = log_path.c_str();
    }
    ASSERT_EQ(tls_init(), 1);
}

std::string log_text()
{
    return testkit::read_file(log_path);
}

https_peer::https_peer(const std::string& script, const std::string& cert)
{
    static int serial = 0;
    dir_ = scratch().path() + "/peer" + std::to_string(++serial);
    std::filesystem::create_directories(dir_);
    testkit::write_file(dir_ + "/script.json", script);
    int out[2];
    if (pipe(out) != 0)
        return;
    std::string crt = cert_dir() + "/" + cert + ".pem", key = cert_dir() + "/" + cert + ".key";
    std::string scr = dir_ + "/script.json", log = dir_ + "/requests.log";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/tests/peers/https_peer.py", crt.c_str(), key.c_str(),
              scr.c_str(), log.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    // With this copy open, fgets would never see the end of the pipe if the child died.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = "";
    // The port follows the first five characters of the line.
    if (f && fgets(line, sizeof line, f))
        port_ = uint16_t(std::atoi(line + 5));
    if (f)
        fclose(f);
    EXPECT_NE(port_, 0) << "the test server did not start";
}

https_peer::~https_peer()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child so that no zombie stays.
        waitpid(pid_, nullptr, 0);
    }
}

void https_peer::serve(const char* host) const
{
    sock_redirect(host, "127.0.0.1", port_);
}

std::vector<request> https_peer::requests() const
{
    std::vector<request> out;
    std::istringstream in(testkit::read_file(dir_ + "/requests.log"));
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        // Lines without two tabs are skipped.
        if (a == std::string::npos || b == std::string::npos)
            continue;
        out.push_back({std::atoi(line.c_str()), std::atol(line.c_str() + a + 1), line.substr(b + 1)});
    }
    return out;
}

std::string pattern(int64_t start, int64_t end)
{
    std::string s;
    s.reserve(size_t(end - start));
    // The i / 251 term breaks the 256-byte cycle: byte 0 is 0, but byte 256 is 1.
    for (int64_t i = start; i < end; i++)
        s += char((i * 7 + i / 251) % 256);
    return s;
}

} // namespace nettest
