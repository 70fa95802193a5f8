/*
 * Builds the surroundings an engine benchmark runs in and brings the engine online inside them.
 * The steps depend on each other: make_root() lays out the tree and its certificates,
 * start_service() loads a certificate from that tree, and log_in() stores a paired device below it
 * before driving the link. Much of what they set belongs to the whole process, such as the path
 * root, the log name, the environment and the store's directory, so a later benchmark replaces the
 * settings of an earlier one. Removing the tree is left to the caller.
 */
#include "bench_link.h"

#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/state.h"
#include "engine/wiring.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/tls.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "tests/engine/engine_reset.h"
#include "wire/device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

namespace benchlink {

std::string make_root(const char* tag)
{
    std::string tmpl = std::string("/tmp/zt-bench-") + tag + "-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs the string's own writable buffer.
    std::string root = mkdtemp(tmpl.data());
    path_set_root(root);
    std::filesystem::create_directories(root + "/progdir/Data");
    std::filesystem::create_directories(root + "/certs");
    std::filesystem::create_directories(root + "/nocerts");
    mem_init();
    wire_engine_hooks();
    // The log's name stays in use for the rest of the run.
    static std::string log_path;
    log_path = root + "/log.txt";
    // Only a pointer is kept, and assigning to log_path can move its text, so the pointer is taken
    // afresh after each assignment.
    zt_logpath = log_path.c_str();
    // TLS reads its trusted authority once per process, so every benchmark
    // of a run uses the certificates made for the first one (kept in memory:
    // a benchmark may remove its tree when it ends).
    static std::vector<std::pair<std::string, std::string>> certs;
    if (certs.empty()) {
        // Returns only after the script has ended, so its files are complete when the directory is
        // read below.
        command_output("/usr/bin/python3 " ZT_SOURCE_DIR "/tests/peers/make_certs.py " + root + "/certs");
        for (const auto& e : std::filesystem::directory_iterator(root + "/certs")) {
            std::ifstream in(e.path(), std::ios::binary);
            certs.emplace_back(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
        }
    } else {
        for (const auto& [name, bytes] : certs)
            std::ofstream(root + "/certs/" + name, std::ios::binary) << bytes;
    }
    setenv("SSL_CERT_FILE", (root + "/certs/ca.pem").c_str(), 1);
    // An empty directory stands in for the system's certificate directory, so no other authority
    // is picked up from there.
    setenv("SSL_CERT_DIR", (root + "/nocerts").c_str(), 1);
    sock_redirect_only(true);
    return root;
}

// Reads until the command closes its output. A command that cannot be started gives an empty
// string and its exit status is dropped, so callers have to judge by the text.
std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

std::unique_ptr<peertest::service_stand_in> start_service(const std::string& root, const char** why)
{
    if (tls_init() != 1) {
        *why = "TLS could not start";
        return nullptr;
    }
    auto peer = std::make_unique<peertest::service_stand_in>(root + "/certs/good.pem", root + "/certs/good.key");
    if (!peer->started() || !peer->set("service", "on")) {
        *why = "the stand-in did not start";
        return nullptr;
    }
    peer->serve();
    return peer;
}

void store_paired_device(const char* drawer)
{
    dir_create(drawer);
    // The store must point at the drawer before the record is written, or it would land in the
    // directory used before.
    kv_setdir(drawer);
    dev_rec paired;
    dev_new(&paired);
    std::snprintf(paired.jid, sizeof paired.jid, "%s", "48100200300:7@s.whatsapp.net");
    kv_put("dev", "device", &paired, sizeof paired);
}

bool log_in(line_handler on_line, int seconds)
{
    engine_reset();   // an earlier benchmark of this run may have used the link
    store_paired_device("PROGDIR:Data");
    eng_set_dir("PROGDIR:Data");
    link_set_password("bench");
    char err[160];
    link_open("", 0, err, sizeof err);
    uint8_t mac[32];
    // Keyed with the same "bench" that was set as the link's password above; 5 and 10 are the
    // lengths of the two texts.
    hmac_sha256("bench", 5, "standalone", 10, mac);
    link_send("AUTH", hex(mac, 32).c_str(), "utf8", "bench", "pl");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        link_poll(on_line);
        if (std::strcmp(st_name, "online") == 0)
            return true;
        link_wait(0, 20);
    }
    return false;
}

std::string hex(const void* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<const unsigned char*>(p)[i];
        // High half first: 0x3f becomes "3f".
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

long peak_kib()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives this in KiB. It is a high-water mark that never falls, so a difference between
    // two readings shows only growth beyond the earlier peak.
    return ru.ru_maxrss;
}

} // namespace benchlink
