/*
 * Checks two service settings, the root key and the web client port. A value set by call wins over
 * the environment variable, which wins over the built-in one, and an environment value that does
 * not parse falls back to the built-in. A change of the variable shows at the next call.
 */
#include "foundation/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ServiceKeys, RootKeyFromSettingEnvironmentOrBuiltIn)
{
    unsetenv("ZT_CERT_PUB");
    svc_cert_pub_set(nullptr);
    EXPECT_EQ(svc_cert_pub(), ZT_CERT_PUB);

    // Gives a0, a1 and so on to a9, repeated up to 64 digits; byte 31 is a1 because 31 % 10 is 1.
    std::string hex;
    for (int i = 0; i < 32; i++)
        hex += "a" + std::to_string(i % 10);
    setenv("ZT_CERT_PUB", hex.c_str(), 1);
    EXPECT_EQ(svc_cert_pub()[0], 0xa0);
    EXPECT_EQ(svc_cert_pub()[31], 0xa1);

    // A value that is not 64 hexadecimal digits is not a key.
    for (const char* bad : {"a0a1", "zz", ""}) {
        setenv("ZT_CERT_PUB", bad, 1);
        EXPECT_EQ(svc_cert_pub(), ZT_CERT_PUB) << bad;
    }
    // The right length, but the last byte is not hexadecimal.
    setenv("ZT_CERT_PUB", (hex.substr(0, 62) + "zz").c_str(), 1);
    EXPECT_EQ(svc_cert_pub(), ZT_CERT_PUB);

    unsigned char mine[32] = {7};
    svc_cert_pub_set(mine);
    EXPECT_EQ(svc_cert_pub()[0], 7);
    svc_cert_pub_set(nullptr);
    unsetenv("ZT_CERT_PUB");
    EXPECT_EQ(svc_cert_pub(), ZT_CERT_PUB);
}

TEST(ServiceKeys, WebClientPort)
{
    unsetenv("ZT_WEB_CLIENT_PORT");
    svc_web_client_port_set(0);
    EXPECT_EQ(svc_web_client_port(), 443);
    setenv("ZT_WEB_CLIENT_PORT", "8443", 1);
    EXPECT_EQ(svc_web_client_port(), 8443);
    for (const char* bad : {"0", "65536", "12x", "", "-5"}) {
        setenv("ZT_WEB_CLIENT_PORT", bad, 1);
        EXPECT_EQ(svc_web_client_port(), 443) << bad;
    }
    // 70000 is above 65535 and is refused with 0; setting port 0 succeeds and clears the set
    // value.
    EXPECT_EQ(svc_web_client_port_set(70000), 0);
    EXPECT_EQ(svc_web_client_port_set(5222), 1);
    EXPECT_EQ(svc_web_client_port(), 5222);
    EXPECT_EQ(svc_web_client_port_set(0), 1);
    unsetenv("ZT_WEB_CLIENT_PORT");
    EXPECT_EQ(svc_web_client_port(), 443);
}
