/*
 * Checks the token dictionaries the codec writes strings with: their sizes at compile time, that
 * no entry is null, empty or repeated, that selected positions hold the expected strings, and that
 * the tables match the generator's output. A token on the wire is just a position, so an entry
 * that moves changes what the encoder and the decoder mean by it.
 */
#include "wire/tokens.h"

#include "foundation/service.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

// The decoder indexes tok1 with any tag byte below 236, and tok2 with the tag minus 236 and a full
// byte, so these sizes keep its lookups in bounds.
static_assert(sizeof tok1 / sizeof tok1[0] == 236);
static_assert(sizeof tok2 / sizeof tok2[0] == 4);
static_assert(sizeof tok2[0] / sizeof tok2[0][0] == 256);

TEST(Tokens, EveryEntryUsedAndUnique)
{
    std::map<std::string, std::string> seen;
    auto check = [&](const char* s, const std::string& where) {
        ASSERT_NE(s, nullptr) << where;
        EXPECT_NE(s[0], 0) << where;
        // emplace keeps the first place of a repeated string, so the message can name both; the
        // encoder would never emit the later token.
        auto [it, fresh] = seen.emplace(s, where);
        EXPECT_TRUE(fresh) << s << " at " << where << " and " << it->second;
    };
    // Entry 0 is left out because tag byte 0 means no value.
    for (int i = 1; i < 236; i++)
        check(tok1[i], "tok1[" + std::to_string(i) + "]");
    for (int d = 0; d < 4; d++)
        for (int i = 0; i < 256; i++)
            check(tok2[d][i], "tok2[" + std::to_string(d) + "][" + std::to_string(i) + "]");
    EXPECT_EQ(seen.size(), 235u + 4 * 256u);
}

TEST(Tokens, PlacesOfTheServiceValues)
{
    // Spot checks at both ends of each dictionary and at the entries that
    // hold the service's own names.
    EXPECT_STREQ(tok1[1], "xmlstreamstart");
    EXPECT_STREQ(tok1[3], svc_user_server);
    EXPECT_STREQ(tok1[28], svc_group_server);
    EXPECT_STREQ(tok1[45], "0");
    EXPECT_STREQ(tok1[134], svc_media_host_fallback);
    EXPECT_STREQ(tok1[139], svc_media_host);
    EXPECT_STREQ(tok1[235], "screen_height");
    EXPECT_STREQ(tok2[0][0], "read-self");
    EXPECT_STREQ(tok2[0][200], svc_otp_copy_url);
    EXPECT_STREQ(tok2[0][255], "mute_v2");
    EXPECT_STREQ(tok2[1][15], svc_otp_code_url);
    EXPECT_STREQ(tok2[1][255], "u_aud_limit_sil_restarts_test1");
    EXPECT_STREQ(tok2[2][62], svc_api_key);
    EXPECT_STREQ(tok2[3][0], "1724");
    EXPECT_STREQ(tok2[3][255], "1961");

    EXPECT_EQ(std::string(svc_otp_copy_url), std::string("https://") + svc_main_web_host + "/otp/copy/");
    EXPECT_EQ(std::string(svc_otp_code_url), std::string("https://") + svc_main_web_host + "/otp/code");
    ASSERT_EQ(std::strlen(svc_api_key), 39u);
    for (const char* p = svc_api_key; *p; p++)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p))) << svc_api_key;
}

TEST(Tokens, GeneratedFromThePublishedText)
{
    // The tables are generated from the service's published dictionaries,
    // which live next to the checkout when it is at hand.
    std::string source = ZT_SOURCE_DIR;
    std::string why;
    if (testkit::shared_file("", &why).empty())
        GTEST_SKIP() << why;
    int status = -1;
    std::string made = testkit::run("/usr/bin/python3 " + source + "/tools/gen_tokens.py", &status);
    ASSERT_EQ(status, 0);
    // Compared byte for byte, so a hand edit of tokens.cpp alone fails here.
    EXPECT_EQ(made, testkit::read_file(source + "/wire/tokens.cpp"));
}
