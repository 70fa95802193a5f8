/*
 * Checks how the password is stored: sealed with a key from its own file, behind a mark that tells
 * it from plain text. Each test saves or writes a settings file, then looks at its PASSWORD line
 * or loads it back into pr. When sealing or opening fails, the password ends up empty, in the file
 * or in pr.
 */
#include "prefs_fixture.h"

#include "gui/prefs/password.h"

#include <string>

namespace {

// Returns the value of the PASSWORD line. The search includes the line feed before the key, so the
// line must not be the first in the file; the 10 skipped characters are that line feed, the eight
// letters and "=". A missing line and an empty value both give an empty string.
std::string password_line(const std::string& file)
{
    size_t at = file.find("\nPASSWORD=");
    if (at == std::string::npos)
        return {};
    at += 10;
    return file.substr(at, file.find('\n', at) - at);
}

} // namespace

TEST_F(PrefsTest, ThePasswordIsStoredOnlyInItsProtectedForm)
{
    prefs_set_text(pr.host, sizeof pr.host, "WhatsApp");
    prefs_set_text(pr.password, sizeof pr.password, "correct horse");
    prefs_save();
    for (const char* f : {"/env/Zeltrani.prefs", "/envarc/Zeltrani.prefs"}) {
        std::string file = get(f);
        EXPECT_EQ(file.find("correct horse"), std::string::npos) << f;
        // rfind with position 0 looks only at the start, so this asks that the value begins with
        // the mark.
        EXPECT_EQ(password_line(file).rfind(prefs_secret_mark, 0), 0u) << f;
    }
    EXPECT_EQ(mode("/envarc/Zeltrani.key"), 0600);
    // Each save seals afresh.
    std::string first = password_line(get("/env/Zeltrani.prefs"));
    prefs_save();
    EXPECT_NE(password_line(get("/env/Zeltrani.prefs")), first);

    pr = prefs_defaults();
    ASSERT_EQ(prefs_load(), 1);
    EXPECT_STREQ(pr.password, "correct horse");
}

// Fixes the stored layout from outside: hexadecimal digits holding a 12-byte nonce, then the
// ciphertext with its 16-byte tag, with "PASSWORD" as the associated data. The 12 bytes of this
// password make 12 + 12 + 16 = 40 bytes, or 80 digits. Key, input and result cross the pipe as
// hexadecimal, so no byte is changed on the way.
TEST_F(PrefsTest, TheProtectedFormOpensWithAnOutsideAesGcm)
{
    prefs_set_text(pr.password, sizeof pr.password, "p\xC3\xB3\xC5\x82 = pass");
    prefs_save();
    std::string sealed = password_line(get("/env/Zeltrani.prefs")).substr(std::string(prefs_secret_mark).size());
    std::string key = testkit::to_hex(get("/envarc/Zeltrani.key").data(), 32);
    std::string out = testkit::python(
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "key, sealed = sys.stdin.read().split()\n"
        "b = bytes.fromhex(sealed)\n"
        "sys.stdout.write(AESGCM(bytes.fromhex(key)).decrypt(b[:12], b[12:], b'PASSWORD').hex())\n",
        key + " " + sealed);
    EXPECT_EQ(out, testkit::to_hex("p\xC3\xB3\xC5\x82 = pass", 12));
}

TEST_F(PrefsTest, APlainPasswordOfAnOlderFileIsReadAndThenProtected)
{
    // Without the mark the value is taken as it stands; the next save writes it sealed.
    put("/env/Zeltrani.prefs", "HOST=h\nPASSWORD=old plain\n");
    prefs_load();
    EXPECT_STREQ(pr.password, "old plain");
    prefs_save();
    EXPECT_EQ(get("/env/Zeltrani.prefs").find("old plain"), std::string::npos);
    pr = prefs_defaults();
    prefs_load();
    EXPECT_STREQ(pr.password, "old plain");
}

TEST_F(PrefsTest, AProtectedPasswordThatCannotBeOpenedIsLeftEmpty)
{
    prefs_set_text(pr.password, sizeof pr.password, "secret");
    prefs_save();
    std::string file = get("/env/Zeltrani.prefs");
    std::string line = password_line(file);

    // One changed digit: the tag no longer matches.
    std::string bad = line;
    // The choice makes sure the digit really changes, whatever it was.
    bad.back() = bad.back() == '0' ? '1' : '0';
    std::string changed = file;
    changed.replace(changed.find(line), line.size(), bad);
    put("/env/Zeltrani.prefs", changed);
    // A value already in memory must be emptied by the failed load, not kept.
    prefs_set_text(pr.password, sizeof pr.password, "before");
    prefs_load();
    EXPECT_STREQ(pr.password, "");

    // Digits that are no hexadecimal, or too few of them.
    for (std::string v : {std::string(prefs_secret_mark) + "zz", std::string(prefs_secret_mark) + "00",
                          std::string(prefs_secret_mark)}) {
        put("/env/Zeltrani.prefs", "PASSWORD=" + v + "\n");
        prefs_load();
        EXPECT_STREQ(pr.password, "") << v;
    }

    // The key is gone: the value stays unreadable, and no new key is made
    // by reading.
    put("/env/Zeltrani.prefs", file);
    unlink(host("/envarc/Zeltrani.key").c_str());
    prefs_load();
    EXPECT_STREQ(pr.password, "");
    EXPECT_EQ(mode("/envarc/Zeltrani.key"), -1);
}

TEST_F(PrefsTest, AKeyFileOfTheWrongSizeIsNotReplaced)
{
    put("/envarc/Zeltrani.key", "short");
    prefs_set_text(pr.password, sizeof pr.password, "secret");
    prefs_save();
    EXPECT_EQ(get("/envarc/Zeltrani.key"), "short");
    // No protected form could be made: the password is left out rather
    // than written in the clear.
    EXPECT_EQ(password_line(get("/env/Zeltrani.prefs")), "");
}

TEST_F(PrefsTest, TheLongestPasswordFitsAndAnEmptyOneNeedsNoKey)
{
    // With an empty password there is nothing to seal, so the save must not make a key file.
    prefs_save();
    EXPECT_EQ(mode("/envarc/Zeltrani.key"), -1);
    EXPECT_EQ(password_line(get("/env/Zeltrani.prefs")), "");
    // The field holds 64 bytes, so 63 of the 100 letters are kept, and these must come back whole
    // from the longer sealed form.
    prefs_set_text(pr.password, sizeof pr.password, std::string(100, 'q').c_str());
    prefs_save();
    pr = prefs_defaults();
    prefs_load();
    EXPECT_EQ(std::string(pr.password), std::string(63, 'q'));
}
