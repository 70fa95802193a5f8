#include "platform/paths.h"

#include "platform/amiga/utility.h"

#include <array>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string root_override;
bool root_checked = false;

const std::string& root()
{
    if (!root_checked) {
        root_checked = true;
        if (const char* r = std::getenv("ZELTRANI_ROOT"); r && *r)
            root_override = r;
    }
    return root_override;
}

std::string home_config()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/zeltrani";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/zeltrani";
    return "/tmp/zeltrani-config";
}

std::string temp_base()
{
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    return base + "/zeltrani-" + std::to_string(getuid());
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
        return r.empty() ? temp_base() + "/t" : r + "/t";
    if (assign == "RAM")
        return r.empty() ? temp_base() + "/ram" : r + "/ram";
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
