// The device record, the login and registration payloads (read back with
// protoc's schema-less decoder), the build hash (against Python's hashlib),
// the signed prekey's signature (against python3-xeddsa) and the pairing text.
#include "foundation/encode.h"
#include "foundation/kv.h"
#include "foundation/service.h"
#include "platform/paths.h"
#include "testkit.h"
#include "wire/device.h"
#include "wire/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

using testkit::to_hex;

namespace {

// Writes the payload to a file and lets protoc read it from standard input. The length is passed
// to the string because the payload holds zero bytes. protoc knows no schema here, so the text has
// field numbers instead of names.
std::string payload_text(const ztc_login& login)
{
    testkit::temp_tree t;
    std::string in = t.path() + "/payload.bin";
    testkit::write_file(in, std::string(reinterpret_cast<const char*>(login.payload), login.payload_len));
    int status = -1;
    std::string out = testkit::run("protoc --decode_raw < " + in, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Bytes as protoc prints them: printable ASCII as itself, quotes and the
// backslash escaped, other bytes as three octal digits.
std::string cescape(const uint8_t* data, size_t len)
{
    // Three digits are used even for small bytes, so a digit that follows cannot be taken for part
    // of the escape: 0x00 is \000 and 0xD2 is \322. The buffer needs five bytes for the backslash,
    // the digits and the end.
    std::string s;
    char buf[8];
    for (size_t i = 0; i < len; i++) {
        uint8_t c = data[i];
        if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\t')
            s += "\\t";
        else if (c == '"' || c == '\'' || c == '\\')
            s += std::string("\\") + char(c);
        else if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else {
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            s += buf;
        }
    }
    return s;
}

// A record with fixed keys, so that protoc's output is known in advance (a
// leading zero byte keeps protoc from reading a key as a nested message).
void fixed_record(dev_rec* d)
{
    // dev_new fills the rest of the record first. Afterwards the public keys no longer belong to
    // the private ones and the signature does not verify, so the record is only fit for looking at
    // payload bytes. reg_id is still random, and a test that prints it must set it.
    dev_new(d);
    for (int i = 0; i < 32; i++) {
        d->ident_pub[i] = uint8_t(i * 37 + 11);
        d->spk_pub[i] = uint8_t(i * 91 + 5);
    }
    for (int i = 0; i < 64; i++)
        d->spk_sig[i] = uint8_t(i * 13 + 200);
    d->ident_pub[0] = d->spk_pub[0] = d->spk_sig[0] = 0;
}

} // namespace

TEST(Device, NewRecordHoldsFreshKeysAndCounters)
{
    dev_rec d;
    // Filling the record with 0xAA first shows that dev_new sets the fields itself. On zeroed
    // memory a forgotten counter or push_name would pass.
    std::memset(&d, 0xAA, sizeof d);
    dev_new(&d);
    EXPECT_GE(d.reg_id, 1u);
    EXPECT_LE(d.reg_id, 16383u);
    EXPECT_EQ(d.spk_id, 1u);
    EXPECT_EQ(d.next_prekey_id, 1u);
    EXPECT_EQ(d.prekeys_uploaded, 0u);
    EXPECT_EQ(dev_paired(&d), 0);
    EXPECT_EQ(d.identity_len, 0u);
    for (char c : d.push_name)
        ASSERT_EQ(c, 0);
    // Clamped private keys; three different pairs.
    for (const uint8_t* k : {d.noise_priv, d.ident_priv, d.spk_priv}) {
        // Curve25519 private keys have the low three bits of the first byte clear, and in the last
        // byte the top bit clear and the next one set. The mask 0xC0 picks those two, and 0x40 is
        // what must be left.
        EXPECT_EQ(k[0] & 7, 0);
        EXPECT_EQ(k[31] & 0xC0, 0x40);
    }
    EXPECT_NE(std::memcmp(d.noise_pub, d.ident_pub, 32), 0);
    EXPECT_NE(std::memcmp(d.ident_pub, d.spk_pub, 32), 0);

    // A second record must differ from the first, which keys derived from something constant would
    // not.
    dev_rec e;
    dev_new(&e);
    EXPECT_NE(std::memcmp(d.ident_pub, e.ident_pub, 32), 0);
    EXPECT_NE(std::memcmp(d.pair_secret, e.pair_secret, 32), 0);

    // The public keys belong to the private ones and the signed prekey's
    // signature verifies, by an independent implementation.
    std::ostringstream in;
    // One line a record, with seven hex fields in the order in which the script unpacks them.
    for (const dev_rec* r : {&d, &e})
        in << to_hex(r->noise_priv, 32) << " " << to_hex(r->noise_pub, 32) << " " << to_hex(r->ident_priv, 32) << " "
           << to_hex(r->ident_pub, 32) << " " << to_hex(r->spk_priv, 32) << " " << to_hex(r->spk_pub, 32) << " "
           << to_hex(r->spk_sig, 64) << "\n";
    // The top bit of the signature's last byte carries the sign of the Ed25519 key. The script
    // takes it out, uses it to turn the Curve25519 identity key into an Ed25519 key and verifies
    // the rest. The signed message is the signed prekey's public key with a 0x05 in front, 33
    // bytes. Each record should print "1 1": keys match, signature verifies.
    std::string out = testkit::python(R"(
import sys, xeddsa
for line in sys.stdin:
    npriv, npub, ipriv, ipub, spriv, spub, sig = [bytes.fromhex(x) for x in line.split()]
    keys = all(xeddsa.priv_to_curve25519_pub(p) == q for p, q in ((npriv, npub), (ipriv, ipub), (spriv, spub)))
    unsigned = sig[:63] + bytes([sig[63] & 0x7f])
    ed = xeddsa.curve25519_pub_to_ed25519_pub(ipub, sig[63] >> 7 == 1)
    print(int(keys), int(xeddsa.ed25519_verify(unsigned, ed, b"\x05" + spub)))
)",
                                      in.str());
    EXPECT_EQ(out, "1 1\n1 1\n");
}

TEST(Device, RecordRoundTripsThroughTheStore)
{
    // The directory must exist before the store is pointed at it. host_path turns the PROGDIR:
    // name into one that the C++ library can open.
    std::filesystem::create_directories(host_path("PROGDIR:device-store"));
    kv_setdir("PROGDIR:device-store");
    dev_rec d;
    dev_new(&d);
    std::strcpy(d.jid, "48123456789:7@s.whatsapp.net");
    std::strcpy(d.lid, "123456789012345:7@lid");
    std::strcpy(d.push_name, "Ala");
    d.identity_len = 600;
    for (int i = 0; i < 600; i++)
        d.identity[i] = uint8_t(i * 7);
    d.prekeys_uploaded = 812;
    // The record is stored as raw memory, so its size is part of the file format: a field added or
    // moved changes the 1116 and makes existing files unreadable.
    ASSERT_EQ(kv_put("dev", "device", &d, sizeof d), 1);
    EXPECT_EQ(kv_size("dev", "device"), 1116);

    dev_rec back;
    ASSERT_EQ(kv_get("dev", "device", &back, sizeof back), 1116);
    EXPECT_EQ(std::memcmp(&d, &back, sizeof d), 0);
    EXPECT_EQ(dev_paired(&back), 1);

    // The file is the little-endian memory image at the fixed offsets.
    char path[300];
    kv_path("dev", "device", path, sizeof path);
    std::string file = testkit::read_file(host_path(path));
    ASSERT_EQ(file.size(), 1116u);
    // Puts the number together byte by byte, so the test reads little-endian on any host. The
    // casts to uint8_t keep a char above 0x7F from spreading its sign into the upper bytes.
    auto u32 = [&](size_t off) {
        return uint32_t(uint8_t(file[off])) | uint32_t(uint8_t(file[off + 1])) << 8 |
               uint32_t(uint8_t(file[off + 2])) << 16 | uint32_t(uint8_t(file[off + 3])) << 24;
    };
    EXPECT_EQ(u32(256), 1u);
    EXPECT_EQ(u32(260), d.reg_id);
    EXPECT_EQ(u32(264), 1u);
    EXPECT_EQ(u32(268), 812u);
    // identity_len is the last field: 1112 + 4 = 1116, the size of the file.
    EXPECT_EQ(u32(1112), 600u);
    // The address has 28 characters, and the 29th byte checks its end in the file.
    EXPECT_EQ(file.substr(304, 29), std::string("48123456789:7@s.whatsapp.net") + '\0');
    EXPECT_EQ(file.substr(432, 4), std::string("Ala") + '\0');
    EXPECT_EQ(to_hex(file.data() + 96, 32), to_hex(d.ident_pub, 32));
}

TEST(Device, RegistrationPayload)
{
    dev_rec d;
    fixed_record(&d);
    // 1234 is 0x04D2, which goes out as four bytes with the highest first and shows below as
    // \000\000\004\322. The jid is still empty, and that makes dev_hello write a registration
    // instead of a login.
    d.reg_id = 1234;
    ztc_login login;
    std::memset(&login, 0xEE, sizeof login);
    ASSERT_EQ(dev_hello(&d, &login), 1);
    EXPECT_EQ(std::memcmp(login.noise_priv, d.noise_priv, 32), 0);
    EXPECT_EQ(std::memcmp(login.noise_pub, d.noise_pub, 32), 0);
    ASSERT_GT(login.payload_len, 0u);
    ASSERT_LT(login.payload_len, 2048u);

    // The build hash of the version text, by Python's hashlib.
    std::string hash = testkit::python("import hashlib; print(hashlib.md5(b'2.3000.1052556849').hexdigest())");
    // The first 32 characters leave out the newline that print adds. The 16 raw bytes are what
    // field 7 of block 19 must hold.
    auto h = testkit::from_hex(hash.substr(0, 32));
    ASSERT_EQ(h.size(), 16u);
    // The whole text is compared, so an extra field, a missing one or another order fails. Fields
    // with the value 0 are listed too: they have to be written, not left out as defaults.
    EXPECT_EQ(payload_text(login), "3: 0\n"
                                   "5 {\n  1: 14\n  2 {\n    1: 2\n    2: 3000\n    3: 1052556849\n  }\n"
                                   "  3: \"000\"\n  4: \"000\"\n  5: \"0.1\"\n  6: \"\"\n  7: \"Desktop\"\n"
                                   "  8: \"0.1\"\n  10: 0\n  11: \"en\"\n  12: \"US\"\n}\n"
                                   "6 {\n  4: 0\n}\n"
                                   "12: 1\n13: 1\n"
                                   "19 {\n"
                                   "  1: \"\\000\\000\\004\\322\"\n"
                                   "  2: \"\\005\"\n"
                                   "  3: \"" + cescape(d.ident_pub, 32) + "\"\n"
                                   "  4: \"\\000\\000\\001\"\n"
                                   "  5: \"" + cescape(d.spk_pub, 32) + "\"\n"
                                   "  6: \"" + cescape(d.spk_sig, 64) + "\"\n"
                                   "  7: \"" + cescape(h.data(), 16) + "\"\n"
                                   "  8 {\n    1: \"Zeltrani (Amiga)\"\n    2 {\n      1: 0\n      2: 1\n      3: 0\n    }\n"
                                   "    3: 7\n    4: 0\n"
                                   "    5 {\n      3: 10240\n      4: 1\n      8: 1\n      10: 1\n      14: 1\n"
                                   "      15: 1\n      19: 30\n    }\n  }\n"
                                   "}\n"
                                   "33: 0\n");
}

TEST(Device, LoginPayloadOfAPairedDevice)
{
    dev_rec d;
    fixed_record(&d);
    // With a jid in the record dev_hello writes a login: the user part becomes the number in field
    // 1 and the device after the colon goes to field 18.
    std::strcpy(d.jid, "100:7@s.whatsapp.net");
    ztc_login login;
    ASSERT_EQ(dev_hello(&d, &login), 1);
    std::string text = payload_text(login);
    // rfind with position 0 matches only at the start, so this checks a prefix. The tail is
    // compared from field 13 on, which skips the fields in between; block 19, which carries the
    // keys at registration, must be absent.
    EXPECT_EQ(text.rfind("1: 100\n3: 1\n", 0), 0u) << text;
    auto tail = text.substr(text.find("13: 1\n"));
    EXPECT_EQ(tail, "13: 1\n18: 7\n24: 1\n33: 1\n41: 1\n") << text;
    EXPECT_EQ(text.find("19 {"), std::string::npos);

    // A phone number longer than 32 bits still goes out whole.
    std::strcpy(d.jid, "4915123456789@s.whatsapp.net");
    ASSERT_EQ(dev_hello(&d, &login), 1);
    text = payload_text(login);
    EXPECT_EQ(text.rfind("1: 4915123456789\n3: 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n18: 0\n"), std::string::npos);
}

TEST(Device, BuildHashIsMd5OfAnyLength)
{
    // RFC 1321's own examples.
    const std::pair<const char*, const char*> rfc[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    uint8_t out[16];
    for (auto& [text, digest] : rfc) {
        md5(text, std::strlen(text), out);
        // The expected digest goes through from_hex and to_hex as well, so both sides are spelled
        // alike.
        EXPECT_EQ(to_hex(out, 16), testkit::to_hex(testkit::from_hex(digest).data(), 16)) << text;
    }
    // Every length across the one- and two-block tails, against hashlib.
    std::string data, expected_in;
    // The bytes run through zeros and newlines, so md5 must go by the length it is given, and the
    // script reads standard input as raw bytes. MD5 adds at least nine bytes of padding: a rest of
    // 55 bytes still ends in one block, 56 needs a second.
    for (int i = 0; i < 300; i++)
        data += char(i * 31 + 7);
    std::string theirs = testkit::python(R"(
import hashlib, sys
d = sys.stdin.buffer.read()
for n in range(len(d) + 1):
    print(hashlib.md5(d[:n]).hexdigest())
)",
                                         data);
    std::istringstream lines(theirs);
    // Python prints 301 lines, for the lengths 0 to 300, and n has to keep step with them. A
    // missing line stops the test instead of comparing against an old one.
    for (size_t n = 0; n <= data.size(); n++) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        md5(data.data(), n, out);
        ASSERT_EQ(to_hex(out, 16), line) << n;
    }
}

TEST(Device, PairingText)
{
    dev_rec d;
    dev_new(&d);
    char noise[48], ident[48], secret[48];
    // 32 bytes make 44 characters of base64 with the padding, so 48 leaves room for the end. The
    // code "2@AbC+/=" holds characters that URLs often escape, and it has to appear unchanged.
    b64_enc(d.noise_pub, 32, noise, sizeof noise);
    b64_enc(d.ident_pub, 32, ident, sizeof ident);
    b64_enc(d.pair_secret, 32, secret, sizeof secret);
    std::string want = std::string("https://") + svc_host(svc_host_id::short_link) + "/settings/linked_devices#" +
                       "2@AbC+/=," + noise + "," + ident + "," + secret + ",9";
    EXPECT_EQ(std::strlen(noise), 44u);
    char buf[400];
    dev_qr_text(&d, "2@AbC+/=", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), want);

    // Cut to the buffer, NUL-terminated.
    std::memset(buf, 'x', sizeof buf);
    dev_qr_text(&d, "2@AbC+/=", buf, 20);
    EXPECT_EQ(std::string(buf), want.substr(0, 19));

    // The host follows its setting.
    ASSERT_EQ(svc_host_set(svc_host_id::short_link, "link.example"), 1);
    dev_qr_text(&d, "r", buf, sizeof buf);
    // The expected start is 46 characters long and ends with the code "r", right after the "#".
    EXPECT_EQ(std::string(buf).substr(0, 46), "https://link.example/settings/linked_devices#r");
    svc_host_set(svc_host_id::short_link, nullptr);
}
