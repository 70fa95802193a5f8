#include "plugins/update/update_server.h"

#include "platform/environment.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr long host_max = 256;

char chosen[host_max];     // set by upd_host_set; "" = none
char from_env[host_max];   // last value read from the environment
char package_url[host_max + 64];
char browser_url[host_max + 64];

// A host name must not carry a path, a query, user data or blanks into the
// addresses made from it.
bool host_acceptable(const char* host)
{
    return std::strlen(host) < size_t(host_max) && !std::strpbrk(host, " \t\r\n/?#@\\");
}

} // namespace

const char* upd_host()
{
    if (chosen[0])
        return chosen;
    int n = env_get("ZT_UPDATE_HOST", from_env, host_max);
    if (n > 0 && n < host_max && host_acceptable(from_env))
        return from_env;
    return upd_host_default;
}

int upd_host_set(const char* host)
{
    if (!host || !*host) {
        chosen[0] = 0;
        return 1;
    }
    if (!host_acceptable(host))
        return 0;
    std::snprintf(chosen, sizeof chosen, "%s", host);
    return 1;
}

const char* upd_default_package_url()
{
    std::snprintf(package_url, sizeof package_url, "https://%s%s", upd_host(), upd_package_path);
    return package_url;
}

const char* upd_browser_url()
{
    std::snprintf(browser_url, sizeof browser_url, "https://%s%s", upd_host(), upd_browser_path);
    return browser_url;
}
