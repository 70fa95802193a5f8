// Starting programs with posix_spawn.
#include "platform/programs/programs.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace {

std::string opener = "xdg-open";
std::mutex lock;
std::vector<pid_t> children;

// Starts argv; the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return -1;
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

} // namespace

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
