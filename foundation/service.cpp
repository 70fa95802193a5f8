#include "foundation/service.h"

#include "platform/environment.h"

#include <array>
#include <cstring>

namespace {

constexpr int host_count = 5;
constexpr long host_max = 256;

struct host_entry {
    const char* fallback;
    const char* variable;
};

constexpr std::array<host_entry, host_count> hosts = {{
    {svc_web_client_host, "ZT_WEB_CLIENT_HOST"},
    {svc_media_host, "ZT_MEDIA_HOST"},
    {svc_media_host_fallback, "ZT_MEDIA_FALLBACK_HOST"},
    {svc_short_link_host, "ZT_SHORT_LINK_HOST"},
    {svc_main_web_host, "ZT_MAIN_WEB_HOST"},
}};

// Replacements set by svc_host_set; empty = none.
char chosen[host_count][host_max];
// Last value read from the environment, so the pointer handed out stays valid.
char from_env[host_count][host_max];

int index_of(svc_host_id id)
{
    int i = int(id);
    return i >= 0 && i < host_count ? i : 0;
}

} // namespace

const char* svc_host(svc_host_id id)
{
    int i = index_of(id);
    if (chosen[i][0])
        return chosen[i];
    int n = env_get(hosts[i].variable, from_env[i], host_max);
    if (n > 0 && n < host_max)
        return from_env[i];
    return hosts[i].fallback;
}

int svc_host_set(svc_host_id id, const char* host)
{
    int i = index_of(id);
    if (host && std::strlen(host) >= size_t(host_max))
        return 0;
    chosen[i][0] = 0;
    if (host)
        std::strcpy(chosen[i], host);
    return 1;
}
