// Pairing against the stand-in playing the service and the phone: the QR
// line is drawn as an image and read back with zbarimg as a phone camera
// would; the phone's account data is signed by python3-xeddsa, and the
// device's countersignature is checked there too.
#include "engine/connection.h"
#include "engine/link.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "online.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using online::wall;
using strings = std::vector<std::string>;

class Pairing : public online::Engine {
protected:
    // What a phone camera reads from the matrix of a QR line.
    std::string scan(const harness::line& qr)
    {
        // The number is shared by all tests of the process and raised before use: the first image
        // is qr1.png, the next qr2.png.
        static int serial = 0;
        std::string png = tree.path() + "/qr" + std::to_string(++serial) + ".png";
        // The third word of the QR line goes in on stdin: rows parted by dots, with '1' for a dark
        // module. Each module becomes 6 x 6 pixels and 4 light modules surround the code, the
        // quiet zone a reader needs to find it. A matrix of 21 rows gives (21 + 8) * 6 = 174
        // pixels a side.
        testkit::python("import sys\n"
                        "from PIL import Image\n"
                        "rows = sys.stdin.read().strip().split('.')\n"
                        "n, s, q = len(rows), 6, 4\n"
                        "img = Image.new('L', ((n + 2 * q) * s, (n + 2 * q) * s), 255)\n"
                        "for y, r in enumerate(rows):\n"
                        "    for x, c in enumerate(r):\n"
                        "        if c == '1':\n"
                        "            img.paste(0, ((x + q) * s, (y + q) * s, (x + q + 1) * s, (y + q + 1) * s))\n"
                        "img.save('" + png + "')\n",
                        qr[2]);
        // Errors are discarded, so a code that cannot be read gives an empty string and shows up
        // in the caller's comparison.
        std::string text = testkit::run("zbarimg --raw -q " + png + " 2>/dev/null");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // The text of the code shown now, as the engine makes it.
    static std::string current_text()
    {
        char text[600];
        // refs must already hold an entry at qr_idx, so call this only after start("qr") has
        // brought the references in.
        dev_qr_text(&dev, refs[qr_idx].c_str(), text, sizeof text);
        return text;
    }
    testkit::temp_tree tree;
};

TEST_F(Pairing, ThePhoneScansTheCodeAndTheDeviceLogsIn)
{
    // Set before start(), and with a device number, so that own_lid below can be seen to lose its
    // ":7".
    ASSERT_TRUE(peer->set("phonelid", "777000111:7@lid"));
    ASSERT_TRUE(start("qr"));
    auto qr = harness::with_word("QR");
    ASSERT_EQ(qr.size(), 1u);
    std::string text = scan(qr[0]);
    ASSERT_EQ(text, current_text()) << "zbarimg read something else";
    // rfind with position 0 is a prefix test: it can match only at the start of the text. What
    // follows the reference is left open.
    EXPECT_EQ(text.rfind("https://wa.me/settings/linked_devices#stand-in-ref-0-", 0), 0u) << text;

    harness::clear();
    ASSERT_TRUE(peer->ok("scan " + text));
    ASSERT_TRUE(poll_until([] { return dev.jid[0] != 0; })) << online::log_text();
    EXPECT_EQ(await("signed"), "ok") << online::log_text();
    // The stand-in restarts the stream (515) and the device logs in anew.
    ASSERT_TRUE(poll_until([] { return eng_online() == 1; })) << online::log_text();
    EXPECT_EQ(await("hello"), "login");
    EXPECT_EQ(states(), (strings{"connecting", "connecting", "online"}));
    // dev.jid keeps the device number ":7"; own_pn and own_lid name the account and go without it.
    EXPECT_STREQ(dev.jid, "48100200300:7@s.whatsapp.net");
    EXPECT_STREQ(own_pn, "48100200300@s.whatsapp.net");
    EXPECT_STREQ(own_lid, "777000111@lid");
    EXPECT_EQ(pairing, 0);
    EXPECT_GT(dev.identity_len, 64u + 32u);
    EXPECT_EQ(dev_file("device.bak"), dev_file("device"));
    EXPECT_NE(online::log_text().find("sparowano jako 48100200300:7@s.whatsapp.net"), std::string::npos);
}

struct refusal {
    const char* mode;     // what the phone gets wrong
    const char* logged;   // the log line it gives
    bool gives_up;        // the half-made device is dropped and pairing starts over
};

TEST_F(Pairing, BadAccountDataIsRefusedBeforeTheDeviceSigns)
{
    const refusal cases[] = {
        {"badsig", "parowanie: zly podpis konta", true},
        {"shorthmac", "parowanie: zly HMAC (31 B)", true},
        {"longkey", "parowanie: brak podpisu konta", true},
        {"bigdetails", "parowanie: podpisana tozsamosc nie miesci sie", true},
        {"badhmac", "parowanie: zly HMAC", false},
        {"type1plain", "parowanie: zly HMAC", false},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.mode);
        // gtest prepares the fixture once per test, so each row renews it by hand; otherwise a row
        // would start from the pairing state the previous one left.
        TearDown();
        SetUp();
        ASSERT_TRUE(start("qr"));
        // Taken after start() and before the scan, so that the rows that keep the code can show
        // the file is unchanged.
        std::string before = dev_file("device");
        harness::clear();
        ASSERT_TRUE(peer->ok("scan " + current_text() + " " + c.mode));
        // Waiting for the log line first means the refusal has been reached before the checks
        // below look for an answer that must not come.
        ASSERT_TRUE(poll_until([&] { return online::log_text().find(c.logged) != std::string::npos; }));
        harness::poll();
        // A missing answer can only be shown by waiting for it, here with a limit of 0.3.
        EXPECT_EQ(await("signed", 0.3), "timeout") << "the device answered";
        EXPECT_STREQ(dev.jid, "");
        if (c.gives_up) {
            EXPECT_EQ(states(), (strings{"loggedout"}));
            EXPECT_EQ(pairing, 0);
            EXPECT_EQ(C.connected, 0u);
            EXPECT_TRUE(dev_file("device").empty());
            // An exact comparison: it holds only while now_ts() still returns the time from which
            // the engine set reconnect_at.
            EXPECT_EQ(reconnect_at, now_ts() + 1);
        } else {
            EXPECT_TRUE(states().empty());
            EXPECT_EQ(pairing, 1) << "the code stays until its time is up";
            EXPECT_EQ(dev_file("device"), before);
        }
    }
}

TEST_F(Pairing, AccountOfTypeOneSignsWithItsPrefix)
{
    ASSERT_TRUE(start("qr"));
    // The counterpart of the "type1plain" row above: with "type1" the same kind of scan is
    // accepted, and the countersignature must check out as well.
    ASSERT_TRUE(peer->ok("scan " + current_text() + " type1"));
    ASSERT_TRUE(poll_until([] { return dev.jid[0] != 0; })) << online::log_text();
    EXPECT_EQ(await("signed"), "ok") << online::log_text();
    ASSERT_TRUE(poll_until([] { return eng_online() == 1; }));
}

TEST_F(Pairing, ACodeShownAgainIsLoggedOnce)
{
    // Measured before start(), so the part of the log cut out below covers both the first showing
    // and the repeat.
    const size_t before = online::log_text().size();
    ASSERT_TRUE(start("qr"));
    harness::clear();
    show_qr();   // as for a GUI that logs in again or asks for the code
    ASSERT_TRUE(poll_until([] { return !harness::with_word("QR").empty(); })) << "the code is shown again";
    const std::string log = online::log_text().substr(before);
    size_t lines = 0;
    // Counts every occurrence by searching on from one past the last hit. Two showings must leave
    // one line: none would mean the first was not logged, two that the repeat was.
    for (size_t at = log.find("kod QR 1 z "); at != std::string::npos; at = log.find("kod QR 1 z ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(Pairing, TheServerRenewsThePairingSecret)
{
    const char* refresh = R"({"tag":"notification","attrs":[["id","n1"],["type","companion_reg_refresh"],)"
                          R"(["from","s.whatsapp.net"]],"children":[{"tag":"companion_reg_refresh","attrs":[]}]})";
    ASSERT_TRUE(start("qr"));
    int64_t due = qr_next;
    // Copied with an explicit length, because the secret is raw bytes and may contain zeros.
    std::string secret(reinterpret_cast<const char*>(dev.pair_secret), 32);
    harness::clear();
    // Time moves on so that a deadline worked out afresh would come out later than due.
    wall += 30;
    ASSERT_TRUE(peer->ok(std::string("sendnode ") + refresh));
    ASSERT_TRUE(poll_until([] { return !harness::with_word("QR").empty(); }));
    EXPECT_NE(std::string(reinterpret_cast<const char*>(dev.pair_secret), 32), secret);
    EXPECT_EQ(qr_next, due) << "the code's time is not extended";
    // The secret occupies bytes 272 to 303 of the device file; a change to the layout before it
    // must be followed here and below.
    EXPECT_EQ(dev_file("device").substr(272, 32), std::string(reinterpret_cast<const char*>(dev.pair_secret), 32));
    EXPECT_EQ(scan(harness::with_word("QR")[0]), current_text());

    // Not pairing: the secret changes and is saved, no code is shown.
    pairing = 0;
    // The first refresh has already changed the secret, so the second is compared with the present
    // one.
    secret.assign(reinterpret_cast<const char*>(dev.pair_secret), 32);
    harness::clear();
    ASSERT_TRUE(peer->ok(std::string("sendnode ") + refresh));
    // No QR line will come to wait for, so the poll watches the secret itself.
    ASSERT_TRUE(poll_until([&] { return std::memcmp(dev.pair_secret, secret.data(), 32) != 0; }));
    EXPECT_TRUE(harness::with_word("QR").empty());
    EXPECT_EQ(dev_file("device").substr(272, 32), std::string(reinterpret_cast<const char*>(dev.pair_secret), 32));
}

TEST_F(Pairing, EightReferencesAtMostAndOnlyThoseWithBytes)
{
    ASSERT_TRUE(peer->set("refs", "10"));
    ASSERT_TRUE(start("qr"));
    EXPECT_EQ(nrefs, 8);
    // The first ref holds a child node instead of bytes and must be skipped; the second holds the
    // hex 72 65 66 31, which is "ref1".
    const char* mixed = R"({"tag":"iq","attrs":[["id","pd-2"],["type","set"],["from","s.whatsapp.net"]],)"
                        R"("children":[{"tag":"pair-device","attrs":[],"children":[)"
                        R"({"tag":"ref","attrs":[],"children":[{"tag":"x","attrs":[]}]},)"
                        R"({"tag":"ref","attrs":[],"bytes":"72656631"}]}]})";
    ASSERT_TRUE(peer->ok(std::string("sendnode ") + mixed));
    // The count falls from 8 to 1, so a new pair-device replaces the old references and does not
    // add to them.
    ASSERT_TRUE(poll_until([] { return nrefs == 1; }));
    EXPECT_EQ(refs[0], "ref1");
    wn_arena a{};
    // The request must still be answered, although one of its references was unusable. EXPECT,
    // unlike ASSERT, carries on after a failure, so the arena is freed either way.
    EXPECT_NE(sent(&a, "iq", {{"type", "result"}, {"id", "pd-2"}}), nullptr);
    ar_free(&a);
}

} // namespace
