/*
 * Checks how the updater reads a version file, compares versions, chooses its host and asks the
 * server. The parser and the comparison are tested on plain text, then upd_check runs the whole
 * path against a local HTTPS peer that plays back prepared replies. The host is state shared by
 * the tests: a set host goes before the ZT_UPDATE_HOST variable, which goes before the built-in
 * name. Tests that set a host therefore hold a guard that clears it, and the peer must be serving
 * a name before the check that should reach it.
 */
#include "plugins/update/update_check.h"

#include "foundation/mem.h"
#include "peer.h"
#include "plugins/update/update_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using nettest::https_peer;

namespace {

// Holds the fields as strings, so a table row can give the whole expected result in one brace
// list.
struct parsed {
    int ok;
    std::string version, url, notes;
};

// Parses by length, as the file's bytes come with a size. The fields are copied out even when the
// parse fails, because the refused rows expect all three to be empty and not half filled.
parsed parse(const std::string& file)
{
    upd_info info;
    std::memset(&info, 0x55, sizeof info);   // the parse must zero it
    parsed p;
    p.ok = upd_parse(file.data(), int64_t(file.size()), &info);
    p.version = info.version;
    p.url = info.url;
    p.notes = info.notes;
    return p;
}

// Clears the set host when the test's scope ends, also when an ASSERT leaves the test early, so
// the next test does not ask this one's server.
struct host_reset {
    ~host_reset() { upd_host_set(nullptr); }
};

} // namespace

TEST(UpdateParse, VersionFiles)
{
    const std::string def = std::string("https://") + upd_host_default + upd_package_path;
    // The fixed part has 15 characters, and 15 + 284 = 299, the longest address accepted; the row
    // that adds a "b" makes 300, and the line falls to the notes.
    const std::string long_url = "https://x.test/" + std::string(284, 'a');   // 299 characters
    struct row {
        const char* what;
        std::string file;
        parsed want;
    } rows[] = {
        {"lower-case v alone", "v1.34", {1, "1.34", def, ""}},
        {"upper-case V, CR LF", "V2.0\r\nhttps://a.test/p.zip\r\nFixes\r\nMore\r\n", {1, "2.0", "https://a.test/p.zip", "Fixes\r\nMore"}},
        {"leading blank lines and blanks", " \t\r\n\n1.34 \t\nhttp://a.test/x\n\n\nnotes  \n\n", {1, "1.34", "http://a.test/x", "notes"}},
        {"version then a word", "1.34 beta\n", {0, "", "", ""}},
        {"24 digits", "123456789012345678901234", {0, "", "", ""}},
        {"V and 23 characters", "V1234567890.234567890123", {1, "1234567890.234567890123", def, ""}},
        {"lone V", "V\n", {0, "", "", ""}},
        {"starts with a dot", ".1.34", {0, "", "", ""}},
        {"only blank lines", " \r\n\t\n", {0, "", "", ""}},
        {"blank lines before the version", "\n\n1.2", {1, "1.2", def, ""}},
        {"other scheme is a note", "1.34\nftp://a.test/p.zip\nline", {1, "1.34", def, "ftp://a.test/p.zip\nline"}},
        {"seven characters is a note", "1.34\nhttp://\nx", {1, "1.34", def, "http://\nx"}},
        {"eight characters is an address", "1.34\nhttp://a\nx", {1, "1.34", "http://a", "x"}},
        {"299-character address", "1.34\n" + long_url + "\nn", {1, "1.34", long_url, "n"}},
        {"300-character address is a note", "1.34\n" + long_url + "b", {1, "1.34", def, long_url + "b"}},
        {"empty line 2 then notes", "1.34\n\nnotes", {1, "1.34", def, "notes"}},
        {"CR only line ends", "1.34\rhttps://a.test/p\rA\rB", {1, "1.34", "https://a.test/p", "A\rB"}},
        {"address with trailing blanks", "1.34\nhttps://a.test/p \t\nN", {1, "1.34", "https://a.test/p", "N"}},
        {"one line break then end", "1.34\r\n", {1, "1.34", def, ""}},
    };
    for (const row& r : rows) {
        parsed p = parse(r.file);
        EXPECT_EQ(p.ok, r.want.ok) << r.what;
        EXPECT_EQ(p.version, r.want.version) << r.what;
        EXPECT_EQ(p.url, r.want.url) << r.what;
        EXPECT_EQ(p.notes, r.want.notes) << r.what;
    }
    upd_info info;
    // A null text is refused even with a length, and a good text is refused with length 0.
    EXPECT_EQ(upd_parse(nullptr, 5, &info), 0);
    EXPECT_EQ(upd_parse("1.2", 0, &info), 0);
}

TEST(UpdateParse, NotesAreCutAt599BytesAndTrimmed)
{
    std::string notes;
    for (int i = 0; notes.size() < 700; i++)
        notes += "line " + std::to_string(i) + "\n";
    parsed p = parse("1.34\n" + notes);
    ASSERT_EQ(p.ok, 1);
    // The cut comes first and the trimming second, so the notes may end up shorter than 599 bytes.
    std::string want = notes.substr(0, 599);
    while (!want.empty() && (want.back() == '\n' || want.back() == ' '))
        want.pop_back();
    EXPECT_EQ(p.notes, want);
    EXPECT_LE(p.notes.size(), 599u);

    // 598 letters and three line ends make 601 bytes; the cut at 599 leaves one line end, and
    // trimming that gives 598.
    p = parse("1.34\n" + std::string(598, 'x') + "\n\n\n");
    EXPECT_EQ(p.notes, std::string(598, 'x'));
}

TEST(UpdateCompare, DottedVersions)
{
    // Parts compare as numbers, not as text: 1.9 is below 1.33 since 9 < 33, and 0.1 equals 0.01.
    // Missing parts count as 0, so 1.33.0 equals 1.33. A part without digits ends what counts,
    // which makes 1..2 equal to 1..3.
    struct row {
        const char *a, *b;
        int want;
    } rows[] = {
        {"1.33", "1.33", 0},   {"1.34", "1.33", 1},   {"1.9", "1.33", -1},  {"1.4", "1.33", -1},
        {"2", "1.33", 1},      {"1.33.1", "1.33", 1}, {"1.33.0", "1.33", 0}, {"1.33", "1.33.1", -1},
        {"", "", 0},           {"", "0.0", 0},        {"1..2", "1..3", 0},   {"1.x", "1.y", 0},
        {"10.0", "9.99", 1},   {"0.1", "0.01", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(upd_cmp(r.a, r.b), r.want) << r.a << " vs " << r.b;
}

TEST(UpdateServer, HostIsASetting)
{
    host_reset reset;
    // The variable is removed first, so the surroundings the tests run in cannot decide the
    // result.
    unsetenv("ZT_UPDATE_HOST");
    EXPECT_STREQ(upd_host(), upd_host_default);
    setenv("ZT_UPDATE_HOST", "env.test", 1);
    EXPECT_STREQ(upd_host(), "env.test");
    EXPECT_EQ(upd_host_set("h2.test"), 1);
    // The set host wins although the variable still holds env.test, and both addresses built below
    // follow it.
    EXPECT_STREQ(upd_host(), "h2.test");
    EXPECT_STREQ(upd_default_package_url(), (std::string("https://h2.test") + upd_package_path).c_str());
    EXPECT_STREQ(upd_browser_url(), (std::string("https://h2.test") + upd_browser_path).c_str());
    // Nothing that would change the address made from it.
    const std::string too_long(256, 'a');
    for (const char* bad : {"a.test/x", "a.test?x", "a@b.test", "a b", too_long.c_str()}) {
        EXPECT_EQ(upd_host_set(bad), 0) << bad;
        // A refused name changes nothing: the host set before stays in force.
        EXPECT_STREQ(upd_host(), "h2.test");
    }
    // An empty name is accepted as "no set host", unlike the bad ones, and the variable counts
    // again. It is read at each call, as the next steps show.
    upd_host_set("");
    EXPECT_STREQ(upd_host(), "env.test");
    unsetenv("ZT_UPDATE_HOST");
    EXPECT_STREQ(upd_host(), upd_host_default);
}

// The check against the HTTPS stand-in: one server answers the requests in
// order.
TEST(UpdateCheck, AgainstTheStandIn)
{
    host_reset reset;
    nettest::init_tls();
    // Replies are matched to the rows below by position only, so a row added there needs its reply
    // at the same place here.
    https_peer peer(R"({"replies": [
        {"body": "1.34\nhttps://h1.test/pkg.zip\nNew things"},
        {"body": "V1.33\r\n"},
        {"body": "1.33.1"},
        {"body": "1.34 beta"},
        {"status": 404, "reason": "Not Found", "body": "no"},
        {"body": ""},
        {"status": 500, "reason": "Oops"}
    ]})");
    peer.serve("h1.test");
    ASSERT_EQ(upd_host_set("h1.test"), 1);

    // A result of 0 has two meanings, told apart by the message: empty means the server has
    // nothing newer, as for V1.33 against 1.33, and a text means the check failed. An empty body
    // counts as a failure even with status 200.
    struct row {
        int want;
        const char* msg;
        const char* version;
        const char* url = nullptr;
    } rows[] = {
        {1, "", "1.34", "https://h1.test/pkg.zip"},
        {0, "", "1.33"},
        {1, "", "1.33.1"},
        {0, "zly plik wersji", ""},
        {0, "serwer: blad 404", ""},
        {0, "serwer: blad 200", ""},
        {0, "serwer: blad 500", ""},
    };
    for (const row& r : rows) {
        upd_info info{};
        // The old text shows that a check without an error empties the message and does not just
        // leave it alone.
        char msg[128] = "stale";
        const long before = mem_used();
        EXPECT_EQ(upd_check("1.33", &info, msg, sizeof msg), r.want) << r.version;
        EXPECT_STREQ(msg, r.msg);
        EXPECT_STREQ(info.version, r.version);
        if (r.url) {
            EXPECT_STREQ(info.url, r.url);
        }
        EXPECT_EQ(mem_used(), before) << "the reply body is freed";
    }
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 7u);
    // The peer's record has "|" where the request's lines end; rfind from position 0 tests that
    // the record starts with the text.
    EXPECT_EQ(reqs[0].head.rfind(std::string("GET ") + upd_version_path + " HTTP/1.1|", 0), 0u) << reqs[0].head;
    EXPECT_NE(reqs[0].head.find("|Host: h1.test|"), std::string::npos) << reqs[0].head;

}

TEST(UpdateCheck, NoAnswerAndUntrustedServer)
{
    host_reset reset;
    nettest::init_tls();
    upd_info info{};
    char msg[128];
    // A host that resolves nowhere.
    ASSERT_EQ(upd_host_set("h5.test"), 1);
    EXPECT_EQ(upd_check("1.33", &info, msg, sizeof msg), 0);
    // A name that does not resolve and a refused certificate give the same message, so the user
    // cannot tell them apart by it.
    EXPECT_STREQ(msg, "serwer nie odpowiada");

    // A server whose certificate is for another name never gets the request.
    https_peer peer(R"({"replies": [{"body": "9.0"}]})", "wrong");
    peer.serve("h4.test");
    ASSERT_EQ(upd_host_set("h4.test"), 1);
    EXPECT_EQ(upd_check("1.33", &info, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "serwer nie odpowiada");
    EXPECT_TRUE(peer.requests().empty());

    // Without a message buffer the result alone is given.
    EXPECT_EQ(upd_check("1.33", &info, nullptr, 0), 0);
}
