// Pictures for the GUI against the stand-ins: the service gives the media
// connection and answers avatar queries, the media host serves the files,
// and the test plays the phone of a media retry with python3-cryptography.
#include "../media_host.h"
#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/media/media_retry.h"
#include "engine/pictures/avatars.h"
#include "engine/state.h"
#include "engine/store_messages.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "media/picture/jpeg_encode.h"
#include "net/fetcher.h"
#include "../online.h"
#include "platform/sockets.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The chat most helpers use by default. Store keys join it to the message id with an underscore,
// as in contact_P1, while the lines sent to the GUI join them with a slash, as in contact/P1.
constexpr char contact[] = "48600100200@s.whatsapp.net";
constexpr char group[] = "120363000000000009@g.us";

// A JPEG of w x h whose pixels come from `colour(x, y)` as 0xRRGGBB.
template <class F>
std::string jpeg(int w, int h, F colour)
{
    // Three bytes a pixel, rows without padding, so pixel (x, y) starts at (y * w + x) * 3. The
    // spare byte keeps the buffer from being empty when a side is zero.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3 + 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = colour(x, y);
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
        }
    int64_t len = 0;
    // The encoder hands over a buffer that the caller has to release, so the bytes are copied into
    // the string before mem_free.
    uint8_t* j = jpeg_encode(rgb.data(), w, h, 95, &len);
    std::string out(reinterpret_cast<char*>(j), size_t(len));
    mem_free(j);
    return out;
}

std::string plain_jpeg(int w, int h)
{
    // One flat colour survives JPEG compression almost unchanged, so tests can sample any point
    // and compare it with C0, 40, 20.
    return jpeg(w, h, [](int, int) { return 0xC04020u; });
}

class Pictures : public online::Engine {
protected:
    // Brings the engine to a logged-in state with a media host of its own. The order matters: the
    // host has to listen before its port can be redirected, and both the media_conn rule and the
    // paired device have to be in place before start, because the login may already use them.
    void go_online()
    {
        // The process id keeps parallel test runs apart and the serial keeps the tests of one run
        // apart, so that no test serves another's files or counts another's requests.
        store = std::filesystem::temp_directory_path().string() + "/zt-pictures-" + std::to_string(getpid()) + "-" +
                std::to_string(++serial);
        std::filesystem::create_directories(store);
        host = std::make_unique<media_test::media_host>(online::cert_path("good.pem"), online::cert_path("good.key"),
                                                        store, "auth");
        ASSERT_GT(host->port(), 0);
        sock_redirect("cdn.test", "127.0.0.1", uint16_t(host->port()));
        wn_arena a{};
        wn_node* reply = wn(&a, "iq", "id", "$id", "type", "result");
        wn_node* mc = wn_add(&a, reply, wn(&a, "media_conn", "auth", "auth"));
        wn_add(&a, mc, wn(&a, "host", "hostname", "cdn.test"));
        ASSERT_TRUE(peer->rule("iq", {{"xmlns", "w:m"}}, reply));
        ar_free(&a);
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
        // The media connection and the avatar queue live outside the fixture, so both are reset
        // here. Clearing the lines afterwards means that a test counts only answers to its own
        // commands.
        media_conn_reset();
        avatar_reset();
        harness::clear();
    }
    void TearDown() override
    {
        // The background fetcher lets a connection go after a minute idle.
        online::wall += 61;
        // Lets the fetcher see the moved clock and drop its idle connection while the media host
        // still exists.
        ah_poll();
        avatar_reset();
        host.reset();
        std::error_code ec;
        // The path is empty in tests that never went online, so there is nothing to delete. The
        // error code keeps a failed removal from throwing out of the teardown.
        if (!store.empty())
            std::filesystem::remove_all(store, ec);
        online::Engine::TearDown();
    }
    // An image message whose file lies (encrypted) at `path` on the media
    // host; returns the media key.
    std::string image_message(const std::string& id, const std::string& file, const std::string& path,
                              const char* chat = contact)
    {
        // encrypt_file leaves the encrypted file under the host's directory and returns three
        // strings, of which r[0] is the media key. The key goes into field 8, where the retry code
        // looks for it in a record of kind 3.
        auto r = media_test::encrypt_file(file, "WhatsApp Image Keys", store + path);
        pb_buf img{};
        pb_init(&img);
        pb_bytes(&img, 4, r[2].data(), 32);
        pb_bytes(&img, 8, r[0].data(), 32);
        pb_bytes(&img, 9, r[1].data(), 32);
        pb_str(&img, 11, path.c_str());
        // A media record is one byte for the kind, 3 for an image, followed by the protobuf
        // message. RetryKeyFieldByKindOfMedia builds its records the same way.
        std::string rec = std::string(1, '\x03') + std::string(reinterpret_cast<char*>(img.data), size_t(img.length));
        pb_free(&img);
        kv_put("media", (std::string(chat) + "_" + id).c_str(), rec.data(), long(rec.size()));
        return r[0];
    }
    // An image message's record alone, its file nowhere.
    void image_message_record(const std::string& id)
    {
        // The protobuf part is written by hand: 0x5A is field 11 with a length (11 * 8 + 2 = 90),
        // then length 2, then the path "/x". There is no key field, so this record only serves
        // tests that don't download.
        std::string rec = "\x03" + std::string("\x5a\x02/x", 4);
        kv_put("media", (std::string(contact) + "_" + id).c_str(), rec.data(), long(rec.size()));
    }
    void thumb(const std::string& id, const std::string& file)
    {
        // The thumbnail is stored as a bare JPEG under the same key as the media record, without a
        // kind byte.
        kv_put("thumb", (std::string(contact) + "_" + id).c_str(), file.data(), long(file.size()));
    }
    // Polls until a line with this word came, then a little longer; the
    // lines with that word.
    std::vector<harness::line> lines_of(const char* word)
    {
        // The first wait ends as soon as one line is there. The second runs its full 0.2 seconds
        // because its condition is never true, which gives a surplus line time to arrive, so that
        // a check for exactly one line means something.
        poll_until([&] { return !harness::with_word(word).empty(); }, 5);
        poll_until([] { return false; }, 0.2);
        return harness::with_word(word);
    }
    int gets()
    {
        // Counts downloads from the media host's log. A log that does not exist yet reads as no
        // lines and gives 0.
        std::ifstream in(store + "/requests.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.rfind("GET ", 0) == 0;
        return n;
    }
    std::string store;
    std::unique_ptr<media_test::media_host> host;
    static inline int serial = 0;
};

std::vector<std::string> head(const harness::line& l)
{
    // The text fields without the payload. In an IMG line they are the word, the kind, the key,
    // the requested size, the width, the height and the payload's length in bytes.
    return std::vector<std::string>(l.fields.begin(), l.fields.end());
}

std::vector<int> pixel(const harness::line& l, int x, int y)
{
    // Field 4 is the width of the picture as sent, which is also its row length. The casts to
    // uint8_t matter because a plain char may be signed and would turn 0xC0 into a negative
    // number.
    int w = std::stoi(l[4]);
    size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {uint8_t(l.payload[at]), uint8_t(l.payload[at + 1]), uint8_t(l.payload[at + 2])};
}

bool near(const std::vector<int>& a, const std::vector<int>& b)
{
    // JPEG compression and scaling shift colours slightly, so each channel may differ by up to 12
    // levels.
    for (size_t i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > 12)
            return false;
    return true;
}

TEST_F(Pictures, EveryRequestGetsOneLine)
{
    go_online();
    image_message("P1", plain_jpeg(400, 300), "/v/t62/image/p1");
    thumb("P1", plain_jpeg(100, 50));
    const std::string key = std::string(contact) + "/P1";

    // Downloaded: a box of 10 by 2,000 becomes 240 by 240.
    link_send("THUMB", contact, "P1", "10", "2000", "ffffff");
    auto img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u) << online::log_text();
    // The 400 by 300 photo fits a box of 240 as 240 by 180, and 240 * 180 * 3 = 129,600 bytes of
    // RGB.
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "thumb", key, "240", "240", "180", "129600"}));
    EXPECT_EQ(img[0].payload.size(), 129600u);
    // The corner takes the background colour sent with the command, here ffffff. It is compared
    // exactly because it does not come out of the JPEG.
    EXPECT_EQ(pixel(img[0], 0, 0), (std::vector<int>{255, 255, 255})) << "rounded corner";
    EXPECT_TRUE(near(pixel(img[0], 120, 90), {0xC0, 0x40, 0x20}));
    // The downloaded file now lies in the "full" store, which is what lets the requests below do
    // without the media host.
    EXPECT_GT(kv_size("full", (std::string(contact) + "_P1").c_str()), 0);
    EXPECT_EQ(gets(), 1);

    // Cached: no second download; a view is enlarged (less than threefold)
    // and has no rounded corners; a tiny box decodes at an eighth.
    struct {
        const char* kind;
        const char* w;
        const char* h;
        std::vector<std::string> want;
    } cached[] = {
        {"VIEW", "800", "600", {"IMG", "view", key, "800", "800", "600", "1440000"}},
        {"THUMB", "16", "16", {"IMG", "thumb", key, "16", "16", "12", "576"}},
        {"THUMB", "1601", "300", {"IMG", "thumb", key, "240", "240", "180", "129600"}},
    };
    // The 800 by 600 view is the photo doubled: 800 * 600 * 3 = 1,440,000 bytes. The box of 16
    // gives 16 by 12, or 576 bytes. A width of 1601 falls back to the box of 240, as the height of
    // 2000 did above.
    for (auto& c : cached) {
        harness::clear();
        link_send(c.kind, contact, "P1", c.w, c.h, "000000");
        img = lines_of("IMG");
        ASSERT_EQ(img.size(), 1u) << c.kind << c.w;
        EXPECT_EQ(head(img[0]), c.want);
    }
    // img still holds the last case of the table, a thumbnail, so its corner shows the 000000 sent
    // with that command.
    EXPECT_TRUE(near(pixel(img[0], 0, 0), {0, 0, 0}));
    harness::clear();
    link_send("VIEW", contact, "P1", "800", "600", "000000");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_TRUE(near(pixel(img[0], 0, 0), {0xC0, 0x40, 0x20})) << "a view keeps its corners";
    // Still the one download from the start of the test, after five requests for the same picture.
    EXPECT_EQ(gets(), 1);

    // Gone from the media host with a thumbnail: the thumbnail, enlarged at
    // most threefold; without one, zero sizes and requested size "0".
    image_message("P3", plain_jpeg(400, 300), "/v/t62/image/p3");
    // The empty .gone file next to the picture makes the media host answer 410 for that path,
    // which the log check at the end of the test relies on.
    testkit::write_file(store + "/v/t62/image/p3.gone", "");
    thumb("P3", plain_jpeg(100, 50));
    image_message("P4", plain_jpeg(400, 300), "/v/t62/image/p4");
    testkit::write_file(store + "/v/t62/image/p4.gone", "");
    harness::clear();
    link_send("THUMB", contact, "P3", "400", "400", "ffffff");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    // Filling the box of 400 would take a fourfold enlargement of the 100 by 50 thumbnail. It
    // stops at threefold: 300 by 150, or 135,000 bytes, while the requested size is still reported
    // as 400.
    EXPECT_EQ(head(img[0]),
              (std::vector<std::string>{"IMG", "thumb", std::string(contact) + "/P3", "400", "300", "150", "135000"}));
    harness::clear();
    link_send("VIEW", contact, "P4", "300", "300", "ffffff");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "view", std::string(contact) + "/P4", "0", "0", "0", "0"}));
    // Nothing known at all: the dispatcher answers with the width as sent.
    harness::clear();
    link_send("VIEW", contact, "NONE", "5000", "300", "ffffff");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "view", std::string(contact) + "/NONE", "5000", "0", "0", "0"}));
    std::string log = online::log_text();
    // The log has to tell the two reasons apart: the host refused P3, whereas for NONE there was
    // neither a picture nor a thumbnail to try.
    EXPECT_NE(log.find("obraz " + std::string(contact) + "/P3: HTTP 410"), std::string::npos);
    EXPECT_NE(log.find("obraz " + std::string(contact) + "/NONE: brak zdjecia i miniatury (online)"), std::string::npos);
}

TEST_F(Pictures, CachedPicturesOfOtherFormatsAndTurnedPhotos)
{
    go_online();
    // A PNG and a JPEG whose Exif block says "turn a quarter right", made by
    // Pillow and cached as downloaded pictures.
    std::string out = testkit::python(R"(
import io
from PIL import Image
b = io.BytesIO()
Image.new("RGB", (60, 30), (10, 200, 30)).save(b, "PNG")
print(b.getvalue().hex())
im = Image.new("RGB", (48, 24), (250, 10, 10))
for x in range(24, 48):
    for y in range(24):
        im.putpixel((x, y), (10, 10, 250))
exif = Image.Exif()
exif[0x0112] = 6
b = io.BytesIO()
im.save(b, "JPEG", quality=95, exif=exif.tobytes())
print(b.getvalue().hex())
)");
    std::istringstream in(out);
    std::string png_hex, turned_hex;
    in >> png_hex >> turned_hex;
    auto png = testkit::from_hex(png_hex), turned = testkit::from_hex(turned_hex);
    // Writing straight into the "full" store makes the engine take the pictures as already
    // downloaded. No media record exists for them, so nothing could be fetched either.
    kv_put("full", (std::string(contact) + "_PNG").c_str(), png.data(), long(png.size()));
    kv_put("full", (std::string(contact) + "_TURN").c_str(), turned.data(), long(turned.size()));
    link_send("THUMB", contact, "PNG", "120", "120", "ffffff");
    link_send("VIEW", contact, "TURN", "100", "100", "ffffff");
    auto img = lines_of("IMG");
    ASSERT_EQ(img.size(), 2u) << online::log_text();
    // The PNG of 60 by 30 doubles to fill the box of 120.
    EXPECT_EQ(img[0][4] + "x" + img[0][5], "120x60");
    EXPECT_TRUE(near(pixel(img[0], 60, 30), {10, 200, 30}));
    // Upright the photo stands 24 by 48, red above blue.
    EXPECT_EQ(img[1][4] + "x" + img[1][5], "50x100");
    EXPECT_TRUE(near(pixel(img[1], 25, 10), {250, 10, 10}));
    EXPECT_TRUE(near(pixel(img[1], 25, 90), {10, 10, 250}));
    EXPECT_EQ(gets(), 0) << "nothing was downloaded";
}

TEST_F(Pictures, OfflineTheThumbnailOrNothing)
{
    // Not logged in (the engine is pairing): no download is tried.
    harness::open_authenticated();
    // Guards the premise of the test: if the engine were logged in, the answers below could come
    // from a download attempt.
    ASSERT_EQ(logged_in, 0);
    image_message_record("OFF1");
    thumb("OFF1", plain_jpeg(100, 50));
    image_message_record("OFF2");
    link_send("VIEW", contact, "OFF1", "200", "200", "ffffff");
    link_send("THUMB", contact, "OFF2", "77", "20000", "ffffff");
    auto img = lines_of("IMG");
    ASSERT_EQ(img.size(), 2u);
    // The thumbnail of 100 by 50 doubles to 200 by 100, within the threefold limit, which makes
    // 60,000 bytes.
    EXPECT_EQ(head(img[0]),
              (std::vector<std::string>{"IMG", "view", std::string(contact) + "/OFF1", "200", "200", "100", "60000"}));
    EXPECT_TRUE(near(pixel(img[0], 0, 0), {0xC0, 0x40, 0x20})) << "a view keeps its corners";
    // With no thumbnail either, the line carries the width as sent, 77, and zeros. The height of
    // 20000 does not appear in it.
    EXPECT_EQ(head(img[1]), (std::vector<std::string>{"IMG", "thumb", std::string(contact) + "/OFF2", "77", "0", "0", "0"}));
    std::string log = online::log_text();
    EXPECT_NE(log.find("obraz " + std::string(contact) + "/OFF1: pokazuje tylko miniature"), std::string::npos);
    EXPECT_NE(log.find("obraz " + std::string(contact) + "/OFF2: brak zdjecia i miniatury (offline)"), std::string::npos);
}

// The phone's side of a media retry, by python3-cryptography: opens the
// request (checking the id inside and as additional data) and seals the
// answer with the given result and path.
struct phone_answer {
    // The id found inside the request, then the sealed answer and its nonce, all as raw bytes.
    std::string request_id, enc_p, enc_iv;
};
phone_answer play_phone(const std::string& media_key, const std::string& id, const std::string& enc_p,
                        const std::string& enc_iv, int result, const std::string& path)
{
    // Both directions use one AES-GCM key derived by HKDF from the media key, with the message id
    // as additional data, so a wrong key or id makes decrypt fail. The request must be 0x0A, a
    // length and the id. The answer is field 2 (0x12) with the path and field 3 (0x18) with the
    // result. The path's length is written as a single byte, so the path has to stay below 128
    // bytes. Inputs go in as lines of hex because ids and keys may hold any byte.
    std::string out = testkit::python(R"(
import sys, os
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, mid, p, iv, result, path = sys.stdin.read().split("\n")[:6]
k = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"WhatsApp Media Retry Notification").derive(bytes.fromhex(key))
g = AESGCM(k)
req = g.decrypt(bytes.fromhex(iv), bytes.fromhex(p), bytes.fromhex(mid))
assert req[0] == 0x0A and req[1] == len(req) - 2
pathb = bytes.fromhex(path)
answer = bytes([0x12, len(pathb)]) + pathb + bytes([0x18, int(result)])
niv = os.urandom(12)
print(req[2:].hex(), g.encrypt(niv, answer, bytes.fromhex(mid)).hex(), niv.hex())
)", testkit::to_hex(media_key.data(), media_key.size()) + "\n" + testkit::to_hex(id.data(), id.size()) + "\n" +
        testkit::to_hex(enc_p.data(), enc_p.size()) + "\n" + testkit::to_hex(enc_iv.data(), enc_iv.size()) + "\n" +
        std::to_string(result) + "\n" + testkit::to_hex(path.data(), path.size()) + "\n");
    std::istringstream in(out);
    std::string a, b, c;
    in >> a >> b >> c;
    auto unhex = [](const std::string& h) {
        auto v = testkit::from_hex(h);
        return std::string(v.begin(), v.end());
    };
    return {unhex(a), unhex(b), unhex(c)};
}

std::string child_bytes(const wn_node* n, const char* path)
{
    // A missing child gives an empty string, which the size check on the nonce then reports.
    const wn_node* c = wn_path(n, path);
    return c ? std::string(reinterpret_cast<const char*>(c->content), size_t(c->content_len)) : "";
}

TEST_F(Pictures, MediaRetryRoundTripWithThePhone)
{
    go_online();
    const std::string file = plain_jpeg(200, 100);
    std::string mkey = image_message("R1", file, "/v/t62/image/r1");
    // The encrypted file is kept aside under another name. It can later appear at a new path and
    // still match the key already stored in the message record.
    std::filesystem::rename(store + "/v/t62/image/r1", store + "/v/t62/image/r1-kept");
    testkit::write_file(store + "/v/t62/image/r1.gone", "");
    auto own = dm_new();
    dm_set(own, dm_id, "R1");
    dm_seti(own, dm_time, 1790000000);
    // Marking the message as our own is what makes the receipt say from_me "true" and leave out
    // the participant; the group message at the end shows the opposite case.
    dm_set(own, dm_own, "1");
    dm_set(own, dm_kind, "image");
    db_msg_put(contact, own);
    dm_free(own);

    link_send("VIEW", contact, "R1", "300", "300", "ffffff");
    auto img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0][4], "0");
    wn_arena a{};
    wn_node* r = sent(&a, "receipt", {{"type", "server-error"}, {"id", "R1"}});
    ASSERT_NE(r, nullptr) << online::log_text();
    // The request goes to the account's own number, because it is the user's phone that is asked
    // to upload the file again.
    EXPECT_STREQ(wn_attr(r, "to"), "48100200300@s.whatsapp.net");
    const wn_node* rmr = wn_child(r, "rmr");
    ASSERT_NE(rmr, nullptr);
    EXPECT_STREQ(wn_attr(rmr, "jid"), contact);
    EXPECT_STREQ(wn_attr(rmr, "from_me"), "true");
    EXPECT_EQ(wn_attr(rmr, "participant"), nullptr);
    std::string enc_p = child_bytes(r, "encrypt/enc_p"), enc_iv = child_bytes(r, "encrypt/enc_iv");
    // AES-GCM is used with a nonce of 12 bytes here, the same length play_phone makes for its
    // answer.
    ASSERT_EQ(enc_iv.size(), 12u);

    // A second failure asks no more.
    harness::clear();
    link_send("VIEW", contact, "R1", "300", "300", "ffffff");
    EXPECT_EQ(lines_of("IMG").size(), 1u);
    // The picture fails as before and still gets its IMG line, but a full second passes without
    // another receipt.
    EXPECT_EQ(peer->expect(&a, "receipt", {{"type", "server-error"}}, 1.0), nullptr);

    // The phone answers with a new path where the file now lies.
    std::filesystem::create_directories(store + "/v/t62/image/again");
    std::filesystem::rename(store + "/v/t62/image/r1-kept", store + "/v/t62/image/again/r1");
    // Result 1 is the success that carries a path; result 2 further down is the refusal. Both are
    // sealed from the same request, so they differ only in result and nonce.
    auto answer = play_phone(mkey, "R1", enc_p, enc_iv, 1, "/v/t62/image/again/r1");
    EXPECT_EQ(answer.request_id, "R1");
    // Sends the phone's answer the way the service delivers it: the ciphertext and nonce as
    // children of encrypt, and the chat in rmr. The message id is the id of the notification
    // itself.
    auto notify = [&](const std::string& p, const std::string& iv) {
        wn_arena b{};
        wn_node* n = wn(&b, "notification", "id", "R1", "type", "mediaretry", "from", "48100200300@s.whatsapp.net");
        wn_node* enc = wn_add(&b, n, wn(&b, "encrypt"));
        wn_node* np = wn_add(&b, enc, wn(&b, "enc_p"));
        wn_bytes(&b, np, p.data(), int64_t(p.size()));
        wn_node* ni = wn_add(&b, enc, wn(&b, "enc_iv"));
        wn_bytes(&b, ni, iv.data(), int64_t(iv.size()));
        wn_add(&b, n, wn(&b, "rmr", "jid", contact));
        ASSERT_TRUE(peer->send_node(n));
        ar_free(&b);
    };
    // A refusal keeps what is cached; a short IV is ignored silently.
    kv_put("full", (std::string(contact) + "_R1").c_str(), "x", 1);
    auto refused = play_phone(mkey, "R1", enc_p, enc_iv, 2, "/v/t62/image/again/r1");
    notify(refused.enc_p, refused.enc_iv);
    notify(answer.enc_p, answer.enc_iv.substr(0, 11));
    // Waiting for the logged refusal makes sure that notice was handled before the cache is looked
    // at; otherwise the check could pass simply by being early.
    poll_until([] { return online::log_text().find("telefon odmowil") != std::string::npos; });
    EXPECT_EQ(kv_size("full", (std::string(contact) + "_R1").c_str()), 1);
    harness::clear();
    notify(answer.enc_p, answer.enc_iv);
    auto again = lines_of("IMGRETRY");
    ASSERT_EQ(again.size(), 1u) << online::log_text();
    EXPECT_EQ(head(again[0]), (std::vector<std::string>{"IMGRETRY", contact, "R1"}));
    // An accepted answer removes the cached picture. Otherwise the next request would be served
    // from the cache and never try the new path.
    EXPECT_EQ(kv_size("full", (std::string(contact) + "_R1").c_str()), -1);
    std::string log = online::log_text();
    EXPECT_NE(log.find("media retry " + std::string(contact) + "_R1: nowa sciezka"), std::string::npos);
    // None of the notices may be logged as a wrong key, including the one whose IV was cut to 11
    // bytes.
    EXPECT_EQ(log.find("media retry " + std::string(contact) + "_R1: zly klucz"), std::string::npos);

    // The next request downloads from the new path.
    harness::clear();
    link_send("VIEW", contact, "R1", "300", "300", "ffffff");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    // The photo of 200 by 100 grows by half to fill the box of 300.
    EXPECT_EQ(img[0][4] + "x" + img[0][5], "300x150");
    // So does the file download.
    kv_del("full", (std::string(contact) + "_R1").c_str());
    uint8_t* got = nullptr;
    int64_t n = media_fetch(contact, "R1", &got);
    // A failed fetch may return a negative length; it is turned into an empty string, so the
    // comparison fails instead of asking for an enormous string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), size_t(n > 0 ? n : 0)), file);
    mem_free(got);

    // A group picture from another member names that member.
    image_message("G1", file, "/v/t62/image/g1", group);
    auto theirs = dm_new();
    dm_set(theirs, dm_id, "G1");
    dm_seti(theirs, dm_time, 1790000000);
    dm_set(theirs, dm_from, "48700100200@s.whatsapp.net");
    db_msg_put(group, theirs);
    dm_free(theirs);
    // Called directly, since only the content of the receipt matters here and no failed download
    // is needed to set it off.
    media_retry_send(group, "G1");
    r = sent(&a, "receipt", {{"type", "server-error"}, {"id", "G1"}});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(wn_attr(wn_child(r, "rmr"), "from_me"), "false");
    EXPECT_STREQ(wn_attr(wn_child(r, "rmr"), "participant"), "48700100200@s.whatsapp.net");
    ar_free(&a);
}

TEST_F(Pictures, RetryKeyFieldByKindOfMedia)
{
    std::string key(32, '\x07');
    struct {
        char media;
        int field;
        size_t len;
        // The first byte of the record decides which protobuf field holds the key: 8 for kind 3, 6
        // for 9, 7 for 7 and 8, and 4 for 26. The last two rows have to fail: a key in a field
        // that belongs to another kind, and a key one byte short of 32.
        int want;
    } cases[] = {{3, 8, 32, 1}, {9, 6, 32, 1}, {7, 7, 32, 1}, {8, 7, 32, 1},
                 {26, 4, 32, 1}, {26, 8, 32, 0}, {3, 8, 31, 0}};
    for (auto& c : cases) {
        pb_buf b{};
        pb_init(&b);
        pb_bytes(&b, c.field, key.data(), int64_t(c.len));
        std::string rec = std::string(1, c.media) + std::string(reinterpret_cast<char*>(b.data), size_t(b.length));
        pb_free(&b);
        // Every case overwrites the same record, so no result can come from an earlier row.
        kv_put("media", "c_i", rec.data(), long(rec.size()));
        gcm_ctx ctx;
        EXPECT_EQ(mr_gcm("c_i", &ctx), c.want) << int(c.media) << " field " << c.field;
    }
    kv_del("media", "c_i");
    gcm_ctx ctx;
    // With the record deleted, no key can be found and the result is 0 as well.
    EXPECT_EQ(mr_gcm("c_i", &ctx), 0);
}

TEST_F(Pictures, AvatarsAreFetchedOneByOneAndCached)
{
    go_online();
    // Blue, red and green columns: the centred square is the red middle.
    std::string a_jpg = jpeg(200, 100, [](int x, int) { return x < 50 ? 0x0000F0u : x < 150 ? 0xF00000u : 0x00F000u; });
    std::filesystem::create_directories(store + "/pp");
    testkit::write_file(store + "/pp/a.jpg", a_jpg);
    // Registers the service's answer for one JID. A url adds a picture child and a code adds an
    // error child; a null leaves that child out.
    auto answer = [&](const char* target, const char* type, const char* url, const char* code) {
        wn_arena b{};
        wn_node* reply = wn(&b, "iq", "id", "$id", "type", type);
        if (url)
            wn_add(&b, reply, wn(&b, "picture", "url", url));
        if (code)
            wn_add(&b, reply, wn(&b, "error", "code", code));
        EXPECT_TRUE(peer->rule("iq", {{"xmlns", "w:profile:picture"}, {"target", target}}, reply));
        ar_free(&b);
    };
    const std::string A = "48600000001@s.whatsapp.net", B = "48600000002@s.whatsapp.net",
                      C = "48600000003@s.whatsapp.net", D = "48600000004@s.whatsapp.net",
                      E = "48600000005@s.whatsapp.net";
    answer(A.c_str(), "result", "https://cdn.test/pp/a.jpg", nullptr);
    answer(B.c_str(), "error", nullptr, "404");
    answer(C.c_str(), "error", nullptr, "500");
    answer(D.c_str(), "result", "http://cdn.test/pp/a.jpg", nullptr);
    answer(E.c_str(), "result", "https://cdn.test/pp/a.jpg", nullptr);

    // Nothing is fetched in the first 20 seconds after the login.
    link_send("AVATAR", A.c_str(), "4", "ffffff");
    // Nothing is expected to come, so the test can only wait for a fixed time. The request has to
    // remain in the queue meanwhile.
    poll_until([] { return false; }, 0.3);
    EXPECT_TRUE(harness::with_word("IMG").empty()) << harness::with_word("IMG")[0].joined() << online::log_text();
    EXPECT_EQ(avatar_queued(), 1);
    auto busy = harness::with_word("BUSY");
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.back()[1], "1");
    // Moving the test clock on by 20 seconds ends the quiet time without a real wait.
    online::wall += 20;
    auto img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u) << online::log_text();
    // A requested size of 4 is answered as 40, and 40 * 40 * 3 = 4,800 bytes. The 64 asked for
    // further down is used as it is, while 300 also becomes 40.
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "avatar", A, "40", "40", "40", "4800"}));
    EXPECT_EQ(pixel(img[0], 0, 0), (std::vector<int>{255, 255, 255}));
    // These points lie near the left and right edges. Had the whole picture been squeezed in, they
    // would be blue and green.
    EXPECT_TRUE(near(pixel(img[0], 2, 20), {0xF0, 0, 0})) << "only the red middle is shown";
    EXPECT_TRUE(near(pixel(img[0], 37, 20), {0xF0, 0, 0}));
    EXPECT_EQ(kv_size("av", A.c_str()), long(a_jpg.size()));

    // Cached: answered inside the command, at the size asked.
    harness::clear();
    link_send("AVATAR", A.c_str(), "64", "000000");
    // A single poll instead of lines_of: an answer from the cache is ready at once and needs no
    // round trip.
    harness::poll();
    img = harness::with_word("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "avatar", A, "64", "64", "64", "12288"}));

    // A refusal with code 404 is kept a day; code 500 is not kept; a URL
    // that is not https is a refusal too.
    for (const std::string& j : {B, C, D}) {
        harness::clear();
        online::wall += 2;
        link_send("AVATAR", j.c_str(), "40", "ffffff");
        img = lines_of("IMG");
        ASSERT_EQ(img.size(), 1u) << j;
        EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "avatar", j, "40", "0", "0", "0"}));
    }
    EXPECT_EQ(kv_size("av", C.c_str()), -1);
    EXPECT_GT(kv_size("av", D.c_str()), 1);
    harness::clear();
    // B was refused after the first step of 2 seconds, and C and D added 4 more. With 86,393 on
    // top, the refusal is 86,397 seconds old, just under a day of 86,400. The 10 seconds added
    // later make it 86,407 and so expired.
    online::wall += 86399 - 6;
    link_send("AVATAR", B.c_str(), "40", "ffffff");
    EXPECT_EQ(harness::with_word("IMG").size(), 0u);
    harness::poll();
    ASSERT_EQ(harness::with_word("IMG").size(), 1u) << "still within the day";
    EXPECT_EQ(avatar_queued(), 0);
    online::wall += 10;
    harness::clear();
    link_send("AVATAR", B.c_str(), "40", "ffffff");
    EXPECT_EQ(avatar_queued(), 1) << "a day later it is fetched again";
    // Also waits for the fetch to finish, so that the queue is free for the next case.
    EXPECT_EQ(lines_of("IMG").size(), 1u);

    // A cache entry above 300,000 bytes is ignored and replaced.
    kv_put("av", E.c_str(), std::string(300001, 'j').data(), 300001);
    harness::clear();
    online::wall += 2;
    link_send("AVATAR", E.c_str(), "300", "ffffff");
    img = lines_of("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0][3], "40");
    EXPECT_EQ(kv_size("av", E.c_str()), long(a_jpg.size()));

    // A bogus JID is answered at once with the size as sent.
    harness::clear();
    link_send("AVATAR", "", "x1", "ffffff");
    harness::poll();
    img = harness::with_word("IMG");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(head(img[0]), (std::vector<std::string>{"IMG", "avatar", "", "x1", "0", "0", "0"}));
}

} // namespace
