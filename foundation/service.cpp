#include "foundation/service.h"

#include "foundation/encode.h"
#include "platform/environment.h"

#include <array>
#include <cstdlib>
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

unsigned char cert_pub_chosen[32];
bool cert_pub_is_chosen = false;
unsigned char cert_pub_env[32];
int port_chosen = 0;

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

const unsigned char* svc_cert_pub()
{
    if (cert_pub_is_chosen)
        return cert_pub_chosen;
    char text[80];
    int n = env_get("ZT_CERT_PUB", text, sizeof text);
    unsigned char key[32];
    if (n == 64 && hex_dec(text, key, sizeof key) == 32) {
        std::memcpy(cert_pub_env, key, sizeof key);
        return cert_pub_env;
    }
    return ZT_CERT_PUB;
}

void svc_cert_pub_set(const unsigned char* key)
{
    cert_pub_is_chosen = key != nullptr;
    if (key)
        std::memcpy(cert_pub_chosen, key, sizeof cert_pub_chosen);
}

int svc_web_client_port()
{
    if (port_chosen)
        return port_chosen;
    char text[16];
    int n = env_get("ZT_WEB_CLIENT_PORT", text, sizeof text);
    if (n > 0 && n < 6) {
        char* end = nullptr;
        long port = std::strtol(text, &end, 10);
        if (end && !*end && port >= 1 && port <= 65535)
            return int(port);
    }
    return svc_web_client_port_default;
}

int svc_web_client_port_set(int port)
{
    if (port < 0 || port > 65535)
        return 0;
    port_chosen = port;
    return 1;
}
