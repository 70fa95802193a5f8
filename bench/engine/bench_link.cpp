#include "bench_link.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/paths.h"
#include "platform/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace benchlink {

std::string make_root(const char* tag)
{
    std::string tmpl = std::string("/tmp/zt-bench-") + tag + "-XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    path_set_root(root);
    std::filesystem::create_directories(root + "/progdir/Data");
    std::filesystem::create_directories(root + "/certs");
    std::filesystem::create_directories(root + "/nocerts");
    mem_init();
    // The log's name stays in use for the rest of the run.
    static std::string log_path;
    log_path = root + "/log.txt";
    zt_logpath = log_path.c_str();
    command_output("/usr/bin/python3 " ZT_SOURCE_DIR "/tests/peers/make_certs.py " + root + "/certs");
    setenv("SSL_CERT_FILE", (root + "/certs/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (root + "/nocerts").c_str(), 1);
    sock_redirect_only(true);
    return root;
}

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

} // namespace benchlink
