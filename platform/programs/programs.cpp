// Starting programs with posix_spawn.
#include "platform/programs/programs.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace {

std::string opener = "xdg-open";
std::mutex lock;
std::vector<pid_t> children;

// True when no one but the user and root can change what `path` names: every
// folder on the way (links included) belongs to one of them, and no one else
// may write in it unless it is sticky (as /tmp is: others cannot remove or
// rename what is not theirs there). With `last_file`, the path itself must be
// a plain file of theirs that no one else may write.
bool chain_trusted(const std::string& path, bool last_file)
{
    const uid_t me = ::getuid();
    size_t end = 0;
    do {
        end = path.find('/', end + 1);
        const std::string part = end == std::string::npos ? path : path.substr(0, end);
        const bool last = end == std::string::npos;
        struct stat st;
        if (::lstat(part.empty() ? "/" : part.c_str(), &st) != 0) return false;
        if (st.st_uid != me && st.st_uid != 0) return false;
        if (S_ISLNK(st.st_mode)) continue;
        if (last && last_file) {
            if (!S_ISREG(st.st_mode) || (st.st_mode & 022)) return false;
        } else if (S_ISDIR(st.st_mode) && (st.st_mode & 022) && !(st.st_mode & S_ISVTX)) {
            return false;
        }
    } while (end != std::string::npos);
    return true;
}

// Starts argv; the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return -1;
    if (argv[0].find('/') != std::string::npos && !program_trusted(argv[0])) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts in its own process group, so a Ctrl-C in the
    // terminal reaches this program only.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // A program named with a path is taken as it is; a bare name is looked up in PATH.
    const int r = argv[0].find('/') != std::string::npos
                      ? posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ)
                      : posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return r == 0 ? pid : -1;
}

bool start_async(const std::vector<std::string>& argv)
{
    programs_reap();
    const pid_t pid = spawn(argv);
    if (pid < 0) return false;
    std::lock_guard<std::mutex> g(lock);
    children.push_back(pid);
    return true;
}

bool same_word(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// True when every quoted word of the line is closed.
bool quotes_balanced(std::string_view line)
{
    bool in = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (in && line[i] == '*' && i + 1 < line.size())
            ++i;
        else if (line[i] == '"')
            in = !in;
    }
    return !in;
}

// What a script asks for: wait this long, then start this program.
struct script_plan {
    long wait_seconds = 0;
    std::vector<std::string> argv;
};

constexpr size_t max_script_size = 16 * 1024;
constexpr long max_wait_seconds = 24 * 60 * 60;

// Reads and checks a script made of "Wait N" lines and one final
// "Run >NIL: <NIL: program args..." line. Anything else refuses the whole
// script, so nothing runs from a script that is only partly understood.
bool read_script(const std::string& name, script_plan& plan)
{
    const std::string path = host_path(name);
    if (!program_trusted(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text(max_script_size + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > max_script_size) return false;
    std::istringstream lines(text);
    std::string line;
    bool ran = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos || !quotes_balanced(line)) return false;
        const std::vector<std::string> w = split_command_line(line);
        if (w.empty()) continue;
        if (ran) return false;   // the Run line ends the script
        if (same_word(w[0], "Wait")) {
            if (w.size() != 2 || w[1].empty() || w[1].size() > 6 ||
                !std::all_of(w[1].begin(), w[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            plan.wait_seconds += std::stol(w[1]);
            if (plan.wait_seconds > max_wait_seconds) return false;
        } else if (same_word(w[0], "Run")) {
            // Both redirections to NIL:, in either order, then the program.
            if (w.size() < 4) return false;
            const bool nil_out = same_word(w[1], ">NIL:") || same_word(w[2], ">NIL:");
            const bool nil_in = same_word(w[1], "<NIL:") || same_word(w[2], "<NIL:");
            if (!nil_out || !nil_in) return false;
            plan.argv.assign(w.begin() + 3, w.end());
            const std::string prog = host_path(plan.argv[0]);
            struct stat st;
            if (prog.empty() || prog[0] != '/' || ::stat(prog.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                ::access(prog.c_str(), X_OK) != 0)
                return false;
            if (!program_trusted(prog)) return false;
            plan.argv[0] = prog;
            ran = true;
        } else {
            return false;
        }
    }
    return ran;
}

// Carries out "Execute <script>": the script is read and checked here, then
// one helper process of its own session waits and becomes the program. The
// helper only sleeps and execs; nothing in it needs a lock or memory.
LONG execute_script(const std::vector<std::string>& argv, bool async)
{
    if (argv.size() != 2) return -1;
    script_plan plan;
    if (!read_script(argv[1], plan)) return -1;
    std::vector<char*> args;
    for (const auto& a : plan.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return -1;
    const timespec wait{plan.wait_seconds, 0};
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        timespec left = wait;
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(null_fd);
    if (pid < 0) return -1;
    if (async) {
        std::lock_guard<std::mutex> g(lock);
        children.push_back(pid);
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool program_trusted(const std::string& path)
{
    if (path.empty()) return false;
    std::string full = path;
    if (full[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return false;
        full = std::string(cwd) + "/" + full;
        std::free(cwd);
    }
    if (!chain_trusted(full, true)) return false;
    // The folders the links lead through count as well.
    char* real = ::realpath(full.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved = real;
    std::free(real);
    return chain_trusted(resolved, true);
}

std::vector<std::string> split_command_line(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '*' && i + 1 < line.size()) {
                    const char n = line[++i];
                    w += n == 'N' || n == 'n' ? '\n' : n == 'E' || n == 'e' ? '\x1b' : n;
                } else {
                    w += line[i];
                }
            }
            ++i;   // the closing quote
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        words.push_back(w);
    }
    return words;
}

LONG SystemTagList(const char* command, const TagItem* tags)
{
    if (!command) return -1;
    std::vector<std::string> argv = split_command_line(command);
    if (argv.empty()) return -1;
    if (same_word(argv[0], "Execute")) return execute_script(argv, GetTagData(SYS_Asynch, 0, tags) != 0);
    if (argv[0].find(':') != std::string::npos) argv[0] = host_path(argv[0]);
    if (GetTagData(SYS_Asynch, 0, tags)) return start_async(argv) ? 0 : -1;
    const pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_program(const std::vector<std::string>& argv)
{
    if (argv.empty()) return false;
    std::vector<std::string> a = argv;
    if (a[0].find(':') != std::string::npos) a[0] = host_path(a[0]);
    return start_async(a);
}

bool open_file_host(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    // A name that could be read as an option is made a path.
    const std::string arg = path[0] == '-' ? "./" + path : path;
    std::string prog;
    {
        std::lock_guard<std::mutex> g(lock);
        prog = opener;
    }
    return start_async({prog, arg});
}

bool open_url_host(const std::string& url)
{
    std::string scheme;
    for (char c : url.substr(0, url.find(':')))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((scheme != "http" && scheme != "https") || url.compare(scheme.size(), 3, "://") != 0) return false;
    // Blanks and control characters do not belong in an address.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }))
        return false;
    std::string prog;
    {
        std::lock_guard<std::mutex> g(lock);
        prog = opener;
    }
    return start_async({prog, url});
}

void programs_reap()
{
    std::lock_guard<std::mutex> g(lock);
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                   children.end());
}

void programs_set_opener(const std::string& program)
{
    std::lock_guard<std::mutex> g(lock);
    opener = program.empty() ? "xdg-open" : program;
}
