#include "platform/paths.h"

#include "platform/amiga/utility.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root_override;
bool root_checked = false;

// The folder that holds T: and RAM: when no root is given, chosen once and
// checked again at every use.
std::mutex temp_lock;
std::string temp_chosen;
bool temp_places_set = false;
std::string runtime_place; // stands in for $XDG_RUNTIME_DIR when set by tests
std::string tmp_place;     // stands in for $TMPDIR when set by tests

const std::string& root()
{
    if (!root_checked) {
        root_checked = true;
        if (const char* r = std::getenv("ZELTRANI_ROOT"); r && *r)
            root_override = r;
    }
    return root_override;
}

std::string temp_folder(const char* sub);

// The user's own folder for settings. Without HOME the account's home folder
// is used; never a shared folder, where another user could have prepared a
// folder to read the settings and the stored password from.
std::string home_config()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/zeltrani";
    if (const char* h = std::getenv("HOME"); h && *h == '/')
        return std::string(h) + "/.config/zeltrani";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return std::string(pw->pw_dir) + "/.config/zeltrani";
    return temp_folder("config");
}

std::string env_or(const char* name, const std::string& set, bool use_set)
{
    if (use_set)
        return set;
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A folder only this user can enter: made here 0700, or found as a real
// folder (not a link) owned by the user that no one else may enter or write.
// A folder that fails this is never used: another user could have put a
// program or a link there.
bool private_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

bool private_temp(const std::string& base)
{
    return private_folder(base) && private_folder(base + "/t") && private_folder(base + "/ram");
}

// The host folder holding T: ("t") and RAM: ("ram"): "zeltrani" in the
// user's runtime folder, else "zeltrani-UID" in the temporary folder. When
// that one cannot be trusted, a fresh private folder with a unique name
// takes its place. Empty when not even that can be made.
std::string temp_base()
{
    std::lock_guard<std::mutex> guard(temp_lock);
    if (!temp_chosen.empty() && private_temp(temp_chosen))
        return temp_chosen;
    const std::string runtime = env_or("XDG_RUNTIME_DIR", runtime_place, temp_places_set);
    std::string tmp = env_or("TMPDIR", tmp_place, temp_places_set);
    if (tmp.empty() || tmp[0] != '/')
        tmp = "/tmp";
    struct stat st {};
    std::string want;
    if (!runtime.empty() && runtime[0] == '/' && ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & 022) == 0)
        want = runtime + "/zeltrani";
    else
        want = tmp + "/zeltrani-" + std::to_string(::getuid());
    if (private_temp(want)) {
        temp_chosen = want;
        return temp_chosen;
    }
    std::string fresh = tmp + "/zeltrani-" + std::to_string(::getuid()) + "-XXXXXX";
    if (!::mkdtemp(fresh.data()) || !private_temp(fresh)) {
        temp_chosen.clear();
        return {};
    }
    temp_chosen = fresh;
    return temp_chosen;
}

// A folder of the given root tree, made when missing.
std::string root_folder(const std::string& r, const char* sub)
{
    std::string path = r + "/" + sub;
    ::mkdir(r.c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
    return path;
}

std::string temp_folder(const char* sub)
{
    std::string base = temp_base();
    // Without a trustworthy folder the name leads nowhere that exists.
    return base.empty() ? std::string("/nonexistent/zeltrani/") + sub : base + "/" + sub;
}

// Host folder for one assign, without a trailing slash; empty when unknown.
std::string assign_folder(std::string_view assign)
{
    const std::string& r = root();
    if (assign == "PROGDIR")
        return r.empty() ? path_progdir() : r + "/progdir";
    if (assign == "ENV")
        return r.empty() ? home_config() + "/env" : r + "/env";
    if (assign == "ENVARC")
        return r.empty() ? home_config() + "/envarc" : r + "/envarc";
    if (assign == "T")
        return r.empty() ? temp_folder("t") : root_folder(r, "t");
    if (assign == "RAM")
        return r.empty() ? temp_folder("ram") : root_folder(r, "ram");
    return {};
}

} // namespace

std::string path_progdir()
{
    std::array<char, 4096> buf{};
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf.data(), size_t(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

void path_set_temp_places(std::string_view runtime_dir, std::string_view tmp_dir)
{
    std::lock_guard<std::mutex> guard(temp_lock);
    temp_places_set = true;
    runtime_place = std::string(runtime_dir);
    tmp_place = std::string(tmp_dir);
    temp_chosen.clear();
}

bool path_temp_places(std::string& runtime_dir, std::string& tmp_dir)
{
    std::lock_guard<std::mutex> guard(temp_lock);
    runtime_dir = runtime_place;
    tmp_dir = tmp_place;
    return temp_places_set;
}

void path_reset_temp_places()
{
    std::lock_guard<std::mutex> guard(temp_lock);
    temp_places_set = false;
    runtime_place.clear();
    tmp_place.clear();
    temp_chosen.clear();
}

std::string path_root()
{
    return root();
}

void path_set_root(std::string_view r)
{
    root_checked = true;
    root_override = std::string(r);
}

std::string host_path(std::string_view name)
{
    auto colon = name.find(':');
    if (colon == std::string_view::npos || name.find('/') < colon)
        return std::string(name);
    std::string_view assign = name.substr(0, colon);
    static constexpr std::string_view known[] = {"PROGDIR", "ENVARC", "ENV", "T", "RAM"};
    for (auto k : known) {
        if (same_nocase(assign, k)) {
            std::string out = assign_folder(k);
            std::string_view rest = name.substr(colon + 1);
            if (!rest.empty()) {
                out += '/';
                out += rest;
            }
            return out;
        }
    }
    return std::string(name);
}

std::string path_ports_folder()
{
    const char* r = std::getenv("ZELTRANI_ROOT");
    return r && *r ? std::string(r) + "/ports" : std::string();
}
