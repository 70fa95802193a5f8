// zeltrani-rx: runs a REXX script the way the RX command does, with the
// Regina interpreter, and gives it the host environment ZELTRANI (and
// ZELTRANI.1 .. ZELTRANI.9): `ADDRESS ZELTRANI 'command'` sends the command
// to the program's ARexx port and waits for its answer, which sets RC and,
// for a command that succeeded with a result, RESULT (else RESULT is dropped).
//
// usage: zeltrani-rx [-o LOGFILE] [-d FOLDER] [-t SECONDS] SCRIPT [ARGUMENT...]
// The arguments after the script are joined with blanks into the one
// argument string the script receives. -o sends the script's output to a
// new log file (replacing an older one); -d runs it in that folder; -t ends
// it (with every program it started) when it runs longer. The script runs
// in a process of its own whose output is kept to the first 4 MiB.
#define INCL_RXSHV
#define INCL_RXSUBCOM
#include <rexxsaa.h>

#include "platform/ipc/local_socket.h"
#include "platform/programs/supervise.h"
#include "platform/sockets.h"
#include "plugins/plugin/rexx_frames.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int port_names = 10;
// The most output of one run that is kept.
constexpr size_t log_max = size_t(4) << 20;
std::array<int, port_names> conns = [] {
    std::array<int, port_names> a{};
    a.fill(-1);
    return a;
}();

std::string port_name(int n) { return n == 0 ? std::string("ZELTRANI") : "ZELTRANI." + std::to_string(n); }

bool send_all(int fd, const std::string& data)
{
    for (size_t done = 0; done < data.size();) {
        const long n = sock_send(fd, data.data() + done, static_cast<long>(data.size() - done));
        if (n < 0 && sock_soft(sock_errno())) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool recv_all(int fd, char* buf, size_t len)
{
    for (size_t done = 0; done < len;) {
        const long n = sock_recv(fd, buf + done, static_cast<long>(len - done));
        if (n < 0 && sock_soft(sock_errno())) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int32_t le32(const char* p) { return static_cast<int32_t>(rexx_frame_u32(p)); }

// Sets (or drops) a variable of the running script.
void set_var(const char* name, const std::string* value)
{
    SHVBLOCK b{};
    MAKERXSTRING(b.shvname, const_cast<char*>(name), std::strlen(name));
    if (value) {
        MAKERXSTRING(b.shvvalue, const_cast<char*>(value->data()), value->size());
        b.shvvaluelen = value->size();
        b.shvcode = RXSHV_SET;
    } else {
        b.shvcode = RXSHV_DROPV;
    }
    RexxVariablePool(&b);
}

void put_rc(PRXSTRING ret, long rc)
{
    // Regina hands in a buffer of RXAUTOBUFLEN bytes.
    ret->strlength = static_cast<unsigned long>(std::snprintf(ret->strptr, RXAUTOBUFLEN, "%ld", rc));
}

// Sends one command to port n and waits for the answer.
APIRET command(int n, PRXSTRING cmd, PUSHORT flags, PRXSTRING ret)
{
    if (conns[n] < 0) conns[n] = ipc_connect(port_name(n));
    const std::string line(cmd->strptr ? cmd->strptr : "", cmd->strlength);
    char head[8];
    if (conns[n] < 0 || !send_all(conns[n], rexx_frame_command(line, true)) || !recv_all(conns[n], head, sizeof head)) {
        // No program behind the port: the command fails.
        if (conns[n] >= 0) sock_close(conns[n]);
        conns[n] = -1;
        set_var("RESULT", nullptr);
        *flags = RXSUBCOM_FAILURE;
        put_rc(ret, -1);
        return 0;
    }
    const int32_t rc = le32(head);
    const int32_t len = le32(head + 4);
    std::string result;
    if (len > 0) {
        result.resize(static_cast<size_t>(len));
        if (!recv_all(conns[n], result.data(), result.size())) result.clear();
    }
    set_var("RESULT", rc == 0 && len >= 0 ? &result : nullptr);
    *flags = rc == 0 ? RXSUBCOM_OK : RXSUBCOM_ERROR;
    put_rc(ret, rc);
    return 0;
}

template <int N>
APIRET APIENTRY handler(PRXSTRING cmd, PUSHORT flags, PRXSTRING ret)
{
    return command(N, cmd, flags, ret);
}

template <int... N>
void register_all(std::integer_sequence<int, N...>)
{
    (RexxRegisterSubcomExe(port_name(N).c_str(), handler<N>, nullptr), ...);
}

int usage()
{
    std::fprintf(stderr, "usage: zeltrani-rx [-o LOGFILE] [-d FOLDER] [-t SECONDS] SCRIPT [ARGUMENT...]\n");
    return 20;
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    const char* log = nullptr;
    const char* folder = nullptr;
    long seconds = 0;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (!std::strcmp(argv[i], "-o")) log = argv[i + 1];
        else if (!std::strcmp(argv[i], "-d")) folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "-t")) seconds = std::atol(argv[i + 1]);
        else return usage();
    }
    if (i >= argc) return usage();
    supervise_limits limits;
    limits.log = log;
    limits.log_max = log_max;
    limits.seconds = seconds > 0 ? seconds : 0;
    limits.folder = folder;
    // The interpreter looks for a bare name elsewhere: it names a script in
    // the current folder.
    std::string script = argv[i++];
    if (script.find('/') == std::string::npos) script = "./" + script;
    std::string argument;
    for (; i < argc; i++) {
        if (!argument.empty()) argument += ' ';
        argument += argv[i];
    }
    const int rc = supervise(
        [&] {
            register_all(std::make_integer_sequence<int, port_names>{});
            RXSTRING arg;
            MAKERXSTRING(arg, argument.data(), argument.size());
            RXSTRING result;
            MAKERXSTRING(result, nullptr, 0);
            short script_rc = 0;
            const long started =
                RexxStart(1, &arg, script.c_str(), nullptr, nullptr, RXCOMMAND, nullptr, &script_rc, &result);
            if (result.strptr) RexxFreeMemory(result.strptr);
            for (int fd : conns)
                if (fd >= 0) sock_close(fd);
            std::fflush(stdout);
            if (started != 0) return started < 0 ? static_cast<int>(-started) : 20;
            return int(script_rc);
        },
        limits);
    return rc < 0 ? 20 : rc;
}
