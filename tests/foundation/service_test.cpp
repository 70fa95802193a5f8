/*
 * Checks where a host name comes from: a replacement set by call wins over the environment
 * variable, which wins over the built-in name. Each host has its own setting, so ZT_MEDIA_HOST
 * leaves the media fallback as it was.
 */
#include "foundation/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ServiceHosts, DefaultEnvironmentAndReplacement)
{
    unsetenv("ZT_MEDIA_HOST");
    svc_host_set(svc_host_id::media, nullptr);
    EXPECT_STREQ(svc_host(svc_host_id::media), svc_media_host);
    EXPECT_STREQ(svc_host(svc_host_id::web_client), svc_web_client_host);
    EXPECT_STREQ(svc_host(svc_host_id::short_link), svc_short_link_host);

    setenv("ZT_MEDIA_HOST", "127.0.0.1", 1);
    EXPECT_STREQ(svc_host(svc_host_id::media), "127.0.0.1");
    EXPECT_STREQ(svc_host(svc_host_id::media_fallback), svc_media_host_fallback);

    EXPECT_EQ(svc_host_set(svc_host_id::media, "localhost"), 1);
    EXPECT_STREQ(svc_host(svc_host_id::media), "localhost");
    // Too long a name is refused, and the replacement already set stays.
    EXPECT_EQ(svc_host_set(svc_host_id::media, std::string(300, 'h').c_str()), 0);
    EXPECT_STREQ(svc_host(svc_host_id::media), "localhost");

    EXPECT_EQ(svc_host_set(svc_host_id::media, ""), 1);
    EXPECT_STREQ(svc_host(svc_host_id::media), "127.0.0.1");
    unsetenv("ZT_MEDIA_HOST");
    EXPECT_STREQ(svc_host(svc_host_id::media), svc_media_host);
}
