#include "gui/prefs/data_drawer.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <string>

namespace {

std::string env(const char* name)
{
    char buf[1024];
    return env_get(name, buf, sizeof buf) > 0 && buf[0] ? std::string(buf) : std::string();
}

// True when a file can be made in the drawer (it is removed again).
bool writable(const std::string& drawer)
{
    std::string probe = drawer + "/.zeltrani-probe";
    file_delete(probe);
    bool ok = static_cast<bool>(file_open_write(probe));
    file_delete(probe);
    return ok;
}

} // namespace

bool make_drawers(std::string_view name)
{
    std::string path = host_path(name);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return false;
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        dir_create(path.substr(0, i));
    return dir_create(path);
}

std::string data_drawer()
{
    // The program's folder itself may not exist yet (a fresh root given by
    // ZELTRANI_ROOT): it is made with its parents before the user's own data
    // folder is considered.
    const std::string own = "PROGDIR:Zeltrani-Data";
    if (make_drawers(own) && writable(host_path(own)))
        return own;
    std::string base = env("XDG_DATA_HOME");
    // The base directory specification asks to ignore a relative path.
    if (base.empty() || base[0] != '/') {
        std::string home = env("HOME");
        if (home.empty() || home[0] != '/')
            return {};
        base = home + "/.local/share";
    }
    std::string drawer = base + "/zeltrani";
    return make_drawers(drawer) ? drawer : std::string();
}
