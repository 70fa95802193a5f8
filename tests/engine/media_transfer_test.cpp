// Media transfer through the stand-ins: the service gives the media
// connection, the media host stand-in (tests/peers/media_peer.py) takes
// uploads and serves downloads. Files we upload are decrypted with
// python3-cryptography; files it encrypts are decrypted by us.
#include "crypto/sha256.h"
#include "engine/link.h"
#include "engine/media/history_sync.h"
#include "engine/media/media_conn.h"
#include "foundation/log.h"
#include "engine/media/upload.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/retries.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "media/audio/voice.h"
#include "media/picture/jpeg_encode.h"
#include "media/picture/photo.h"
#include "media_host.h"
#include "node_json.h"
#include "online.h"
#include "pb_fields.h"
#include "platform/sockets.h"
#include "testkit.h"
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using pbtest::bytes_of;
using pbtest::fields;

using peertest::hex;
using peertest::unhex;

// Drives the engine through uploads, downloads, photos, voice notes and history sync against local
// peers. A MediaTransfer test calls go_online first, which starts a media host over a new
// directory and makes the service peer name it. Commands enter through link_send and
// link_send_bin, and results are read from the engine's lines, from what the contact decrypted,
// and from the host's store and request log. Python makes or opens the encrypted bodies, so the
// engine's cryptography is not judged by itself. The plain TEST cases call single functions
// without any connection.
constexpr char contact[] = "48600100200@s.whatsapp.net";
// The token holds '+', '/' and '~', which percent_encode rewrites, so an upload only matches the
// host's raw copy if the token was encoded on the way.
constexpr char upload_auth[] = "tok+en/~1";

// The encryption oracle hands back raw bytes; the checks below want them as
// a byte vector.
std::vector<uint8_t> as_bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

using media_test::encrypt_file;
using media_test::media_host;

// Owns the media host and its directory. Both stay empty until go_online runs, so a test can
// choose first whether the service grants an upload token.
class MediaTransfer : public online::Engine {
protected:
    // Brings up both peers and then the engine. With with_auth false the service still answers the
    // media_conn query, but with an empty token.
    void go_online(bool with_auth = true)
    {
        // The process id separates test programs running at the same time, and the serial number
        // separates tests within one process.
        store = std::filesystem::temp_directory_path().string() + "/zt-media-" + std::to_string(getpid()) + "-" +
                std::to_string(++serial);
        std::filesystem::create_directories(store);
        host = std::make_unique<media_host>(online::cert_path("good.pem"), online::cert_path("good.key"), store,
                                            upload_auth);
        ASSERT_GT(host->port(), 0);
        // The engine keeps using the name cdn.test, as the URL in a sent message shows, while the
        // connection goes to the local port.
        sock_redirect("cdn.test", "127.0.0.1", uint16_t(host->port()));
        wn_arena a{};
        wn_node* reply = wn(&a, "iq", "id", "$id", "type", "result");
        wn_node* mc = wn_add(&a, reply, wn(&a, "media_conn", "auth", with_auth ? upload_auth : ""));
        wn_add(&a, mc, wn(&a, "host", "hostname", "cdn.test"));
        ASSERT_TRUE(peer->rule("iq", {{"xmlns", "w:m"}}, reply));
        // The reply tree lives in this arena, so the arena is released only after the rule call
        // has used it.
        ar_free(&a);
        ASSERT_TRUE(peer->ok("world user 48100200300@s.whatsapp.net 7"));
        ASSERT_TRUE(peer->ok(std::string("world user ") + contact + " 0"));
        store_paired_device();
        ASSERT_TRUE(start("online"));
        ASSERT_TRUE(answered("passive"));
        // Engine state outlives a fixture within the process. These resets keep an earlier test's
        // connection data and retries out of this one, and the clear drops the start-up lines so
        // that later counts start from nothing.
        ws_reset();
        retries_reset();
        media_conn_reset();
        harness::clear();
    }
    void TearDown() override
    {
        // The host is stopped before its directory is removed, so it cannot write there during the
        // removal. The error code keeps a failed removal from throwing.
        host.reset();
        std::error_code ec;
        if (!store.empty())
            std::filesystem::remove_all(store, ec);
        online::Engine::TearDown();
    }
    // What the contact decrypted of the message with this id.
    std::string delivered(const std::string& id)
    {
        // Engine and peer take turns: each round polls the engine, then waits briefly for one
        // event. Events about other messages are read and dropped, so ask for messages in the
        // order they were sent. After sixty rounds without a match the result is empty.
        for (int i = 0; i < 60; i++) {
            harness::poll();
            std::string e = peer->event(0.1);
            std::istringstream in(e);
            std::string word, device, mid, type, plain;
            in >> word >> device >> mid >> type >> plain;
            if (word == "got" && mid == id) {
                // The peer prints the plaintext as hex, which keeps binary content within one
                // whitespace-separated word.
                auto p = unhex(plain);
                return std::string(p.begin(), p.end());
            }
        }
        return "";
    }
    std::string last_id()
    {
        // The last MSG line wins, so this names the newest message, and it is empty if the engine
        // queued none. The lines stay in place for further checks.
        harness::poll();
        std::string id;
        for (auto& l : harness::with_word("MSG"))
            id = l[2];
        return id;
    }
    // The uploaded body at the direct path, decrypted by python3-cryptography
    // with the message's media key.
    std::string decrypt_upload(const std::string& direct, const std::string& key, const char* info)
    {
        // The direct path appended to the store directory is the uploaded file's place on disk.
        // The script checks the ten-byte MAC at the end before it decrypts, so a wrong tail yields
        // no plaintext.
        std::string out = testkit::python(R"(
import sys, hmac, hashlib
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
path, key, info = sys.stdin.read().split("\n")[:3]
body = open(path, "rb").read()
k = HKDF(algorithm=hashes.SHA256(), length=112, salt=None, info=info.encode()).derive(bytes.fromhex(key))
ct, mac = body[:-10], body[-10:]
assert hmac.new(k[48:80], k[:16] + ct, hashlib.sha256).digest()[:10] == mac
d = Cipher(algorithms.AES(k[16:48]), modes.CBC(k[:16])).decryptor()
u = padding.PKCS7(128).unpadder()
print((u.update(d.update(ct) + d.finalize()) + u.finalize()).hex(), end="")
)", store + direct + "\n" + hex(key.data(), key.size()) + "\n" + info + "\n");
        auto p = unhex(out);
        return std::string(p.begin(), p.end());
    }
    int requests(const std::string& method)
    {
        // Counts log lines that begin with the method and a space. A log that does not exist yet
        // gives 0, because the first getline fails.
        std::ifstream in(store + "/requests.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.rfind(method + " ", 0) == 0;
        return n;
    }
    std::string store;
    std::unique_ptr<media_host> host;
    static inline int serial = 0;
};

// Follows one document the whole way: the command, the message the contact decrypts, the body on
// the host, and a download through the sender's own record.
TEST_F(MediaTransfer, DocumentUploadIsDecryptedByTheReceiverAndTheOracle)
{
    go_online();
    std::string file(5000, '\0');
    // As 7 is odd, i * 7 + 3 runs through the 256 byte values before it repeats, so zeros, quotes
    // and line ends are among the content.
    for (size_t i = 0; i < file.size(); i++)
        file[i] = char(i * 7 + 3);
    link_send_bin(file.data(), long(file.size()), "PUT", contact, "notes.TXT", "opis", "", "");
    std::string id = last_id();
    // The engine's lines are gathered up front so that a missing id can be reported together with
    // what the engine said instead.
    std::string all;
    for (auto& l : harness::lines())
        all += l.joined() + "\n";
    ASSERT_FALSE(id.empty()) << all << online::log_text();
    // The outer field number gives the kind of message: 7 is a document here, 3 a picture and 8 a
    // voice note below. Numeric fields come back as decimal text.
    auto doc = fields(fields(delivered(id))[7]);
    EXPECT_EQ(doc[2], "application/octet-stream");
    EXPECT_EQ(doc[3], "notes.TXT");
    EXPECT_EQ(doc[8], "notes.TXT");
    EXPECT_EQ(doc[20], "opis");
    EXPECT_EQ(doc[5], std::to_string(file.size()));
    EXPECT_EQ(doc[1], "https://cdn.test" + doc[10] + "?ccb=9");
    // The info string takes part in the key derivation, so decryption succeeds only if the engine
    // used the string for this kind of media.
    EXPECT_EQ(decrypt_upload(doc[10], doc[7], "WhatsApp Document Keys"), file);
    auto info = harness::with_word("INFO");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back()[2], "Wysłano plik");

    // The message's own record downloads and decrypts it again.
    uint8_t* out = nullptr;
    std::string name = std::string(contact) + "_" + id;
    // Sending stored a media record under the chat and message id, and media_fetch works from
    // that. The buffer it returns belongs to the caller and goes back through mem_free.
    int64_t n = media_fetch(contact, id.c_str(), &out);
    ASSERT_EQ(n, int64_t(file.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), file);
    mem_free(out);
}

// Each case spoils one thing and leaves the rest valid, so that one particular check has to refuse
// it. The log texts at the end show that the intended checks were reached, which the common result
// of -1 cannot.
TEST_F(MediaTransfer, DownloadsAreCheckedAndPicturesCached)
{
    go_online();
    std::string plain = "obrazek w srodku " + std::string(3000, 'x');
    struct variant {
        const char* name;
        const char* path;
        int damage;   // 0 none, 1 MAC byte, 2 wrong enc hash, 3 wrong plain hash, 4 truncated, 5 gone, 6 missing
        bool ok;
    } cases[] = {
        {"good", "/v/t62/image/good", 0, true},          {"chunked", "/v/t62/chunked/pic", 0, true},
        {"flipped MAC", "/v/t62/image/mac", 1, false},   {"wrong hash", "/v/t62/image/hash", 2, false},
        {"wrong content", "/v/t62/image/plain", 3, false}, {"truncated", "/v/t62/image/cut", 4, false},
        {"gone", "/v/t62/image/gone", 5, false},         {"missing", "/v/t62/image/none", 6, false},
        {"CR LF in path", "/v/t62/image/x\r\nHost: evil", 0, false}, {"space in path", "/v/t62/image/a b", 0, false},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate id for each case keeps a picture cached by one from answering the fetch of
        // another.
        std::string id = "DL" + std::to_string(++i);
        std::string file = store + c.path;
        auto r = encrypt_file(plain, "WhatsApp Image Keys", file);
        (void)r;
        std::string body = testkit::read_file(file);
        // encrypt_file wrote the body; damage it as the case asks.
        if (c.damage == 1) {
            // The last byte belongs to the MAC tail, so the ciphertext itself stays intact.
            body.back() ^= 1;
            testkit::write_file(file, body);
        } else if (c.damage == 4) {
            // The 3,017 plaintext bytes pad to 3,024 and the MAC makes 3,034. Cutting 20 takes the
            // MAC and ten bytes of ciphertext, and the recorded hash no longer fits the 3,014
            // left.
            testkit::write_file(file, body.substr(0, body.size() - 20));
        } else if (c.damage == 5) {
            // The marker beside the file makes the host answer 410, while a removed file gives
            // 404; the log checks below look for both.
            testkit::write_file(file + ".gone", "");
        } else if (c.damage == 6) {
            std::filesystem::remove(file);
        }
        auto key = as_bytes(r[0]), enc_sha = as_bytes(r[1]), sha = as_bytes(r[2]);
        if (c.damage == 1) {
            // The hash names the damaged file, so the MAC is what fails.
            std::string damaged = testkit::read_file(file);
            sha256(damaged.data(), damaged.size(), enc_sha.data());
        }
        if (c.damage == 2)
            enc_sha[0] ^= 1;
        // Here the file hash and the MAC both hold, so decryption succeeds and only the comparison
        // with the plaintext's hash can refuse the result.
        if (c.damage == 3)
            sha[0] ^= 1;
        pb_buf img{};
        pb_init(&img);
        // Nothing is stored under /x, so a fetch that took its path from this URL instead of field
        // 11 would fail even in the good case.
        pb_str(&img, 1, "https://cdn.test/x");
        pb_bytes(&img, 4, sha.data(), 32);
        pb_bytes(&img, 8, key.data(), 32);
        pb_bytes(&img, 9, enc_sha.data(), 32);
        pb_str(&img, 11, c.path);
        // A stored record is one byte for the kind, equal to the message's outer field number,
        // followed by the media fields: 3 for this picture, 8 for the voice note further down.
        std::string rec = std::string(1, '\x03') + bytes_of(img);
        pb_free(&img);
        kv_put("media", (std::string(contact) + "_" + id).c_str(), rec.data(), long(rec.size()));
        // Taken before the first fetch, so that the two fetches together can be shown to cost one
        // request.
        int before = requests("GET");
        uint8_t* out = nullptr;
        int64_t n = media_fetch(contact, id.c_str(), &out);
        if (c.ok) {
            ASSERT_EQ(n, int64_t(plain.size()));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), plain);
            mem_free(out);
            // The second fetch reads the cache.
            n = media_fetch(contact, id.c_str(), &out);
            EXPECT_EQ(n, int64_t(plain.size()));
            mem_free(out);
            EXPECT_EQ(requests("GET"), before + 1);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(out, nullptr);
            // Anything below 1 counts as not cached, whether the store reports a missing entry as
            // 0 or as a negative size.
            long cached = kv_size("full", (std::string(contact) + "_" + id).c_str());
            EXPECT_LT(cached, 1);
        }
    }
    std::string log = online::log_text();
    // These texts tell the failures apart: MAC, status 410, status 404, file hash and content
    // hash.
    EXPECT_NE(log.find("media: zly MAC"), std::string::npos);
    EXPECT_NE(log.find("media: HTTP 410"), std::string::npos);
    EXPECT_NE(log.find("media: HTTP 404"), std::string::npos);
    EXPECT_NE(log.find("media: zly skrot pliku"), std::string::npos);
    EXPECT_NE(log.find("media: zly skrot tresci"), std::string::npos);
    // The two bad paths never reached the host.
    EXPECT_EQ(requests("GET"), 8);
}

// Checks the fields particular to voice notes and pictures, and that both bodies reach the host
// byte for byte as they were given.
TEST_F(MediaTransfer, VoiceNoteAndPictureUploads)
{
    go_online();
    std::string ogg = "OggS" + std::string(2000, 'v');
    // The waveform travels as hex: 128 letters 'a' become the 64 bytes of 0xAA expected in field
    // 19.
    std::string wave(128, 'a');
    link_send_bin(ogg.data(), long(ogg.size()), "PTT", contact, "0", wave.c_str());
    std::string id = last_id();
    auto audio = fields(fields(delivered(id))[8]);
    EXPECT_EQ(audio[2], "audio/ogg; codecs=opus");
    // The command gave a length of 0, and the message carries 1.
    EXPECT_EQ(audio[5], "1");
    EXPECT_EQ(audio[6], "1");
    EXPECT_EQ(audio[19], std::string(64, '\xAA'));
    EXPECT_EQ(decrypt_upload(audio[9], audio[7], "WhatsApp Audio Keys"), ogg);
    // The sender keeps a copy of the note in the "snd" table under the chat and message id.
    EXPECT_EQ(kv_size("snd", (std::string(contact) + "_" + id).c_str()), long(ogg.size()));

    // A small JPEG goes unchanged, with its size and a thumbnail.
    std::vector<uint8_t> rgb(200 * 100 * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i * 13);
    int64_t jlen = 0;
    uint8_t* jpeg = jpeg_encode(rgb.data(), 200, 100, 90, &jlen);
    ASSERT_NE(jpeg, nullptr);
    std::string jpg(reinterpret_cast<char*>(jpeg), size_t(jlen));
    mem_free(jpeg);
    link_send_bin(jpg.data(), long(jpg.size()), "PUT", contact, "a.jpg", "", "", "");
    std::string pid = last_id();
    auto pic = fields(fields(delivered(pid))[3]);
    EXPECT_EQ(pic[2], "image/jpeg");
    // Field 7 is the width and field 6 the height; the unequal sides would reveal a swap.
    EXPECT_EQ(pic[7], "200");
    EXPECT_EQ(pic[6], "100");
    EXPECT_EQ(decrypt_upload(pic[11], pic[8], "WhatsApp Image Keys"), jpg);
    int32_t tw = 0, th = 0;
    ASSERT_EQ(jpeg_size(reinterpret_cast<const uint8_t*>(pic[16].data()), int64_t(pic[16].size()), &tw, &th), 1);
    // The longer side shrinks from 200 to 96, and the shorter follows in proportion: 100 * 96 /
    // 200 = 48.
    EXPECT_EQ(tw, 96);
    EXPECT_EQ(th, 48);
}

// A camera photo made by PIL: gradients that show which way is up, saved as
// a JPEG with the Exif orientation given.
std::string camera_photo(const std::string& path, int w, int h, int orientation)
{
    // Red changes along the width, green along the height, and blue marks one corner, so a wrong
    // turn or a mirrored picture raises the colour difference. Tag 274 is the Exif orientation.
    // The script splits its input at white space, so the path must not contain any.
    testkit::python(R"(
import sys
from PIL import Image
path, w, h, o = sys.stdin.read().split()
w, h, o = int(w), int(h), int(o)
r = Image.linear_gradient("L").rotate(90).resize((w, h))
g = Image.linear_gradient("L").resize((w, h))
b = Image.new("L", (w, h), 60)
b.paste(220, (0, 0, w // 3, h // 3))
exif = Image.Exif()
exif[274] = o
Image.merge("RGB", (r, g, b)).save(path, "JPEG", quality=90, exif=exif.tobytes())
)", path + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(orientation));
    return testkit::read_file(path);
}

// PIL beside a picture we sent: the original turned upright by PIL and
// resized to the sent size; prints "W H ORIENTATION MEAN-DIFFERENCE".
std::string against_pil(const std::string& original, const std::string& sent)
{
    // Only the original is turned here; the sent picture is taken as its pixels lie. A file
    // without an orientation tag reports 1, which means upright. Neither path may contain white
    // space.
    return testkit::python(R"(
import sys
from PIL import Image, ImageOps, ImageChops, ImageStat
orig, sent = sys.stdin.read().split()
s = Image.open(sent)
up = ImageOps.exif_transpose(Image.open(orig)).convert("RGB").resize(s.size, Image.BOX)
d = ImageStat.Stat(ImageChops.difference(up, s.convert("RGB"))).mean
print(s.size[0], s.size[1], s.getexif().get(274, 1), round(sum(d) / 3, 1))
)", original + " " + sent);
}

// Photos that are re-encoded go out upright (the new file has no Exif block)
// and about 1,280 pixels on the long side, however large they were; a photo
// sent unchanged keeps its Exif block, and its thumbnail and size are
// upright.
TEST_F(MediaTransfer, PhotosGoOutUprightAtTheirSendingSize)
{
    go_online();
    testkit::temp_tree dir;
    // The sent sizes are the upright ones. For 3000x2000 with orientation 6 the sides swap to
    // 2000x3000, and scaling by 1280 / 3000 gives 853x1280. Orientation 3 is a half turn, so
    // 640x480 keeps its sides.
    const struct {
        int w, h, orientation;
        bool unchanged;
        int sent_w, sent_h;
    } cases[] = {
        {3000, 2000, 6, false, 853, 1280},   // a portrait camera photo
        {640, 480, 6, true, 480, 640},       // small: the file itself
        {640, 480, 3, true, 640, 480},       // upside down: turned, no swap
        {6000, 4000, 1, false, 1280, 853},   // 24 MP: decoded at a quarter
        {4000, 3000, 8, false, 960, 1280},   // 12 MP: decoded at half
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation);
        const std::string original = dir.path() + "/in.jpg";
        const std::string jpg = camera_photo(original, c.w, c.h, c.orientation);
        ASSERT_FALSE(jpg.empty()) << what;
        link_send_bin(jpg.data(), long(jpg.size()), "PUT", contact, "camera.jpg", "", "", "");
        auto pic = fields(fields(delivered(last_id()))[3]);
        EXPECT_EQ(pic[7], std::to_string(c.sent_w)) << what;
        EXPECT_EQ(pic[6], std::to_string(c.sent_h)) << what;
        const std::string sent = decrypt_upload(pic[11], pic[8], "WhatsApp Image Keys");
        EXPECT_EQ(sent == jpg, c.unchanged) << what;
        testkit::write_file(dir.path() + "/sent.jpg", sent);
        testkit::write_file(dir.path() + "/thumb.jpg", pic[16]);
        std::istringstream full(against_pil(original, dir.path() + "/sent.jpg"));
        int w = 0, h = 0, orientation = 0;
        // The high starting value makes the comparison fail if the script printed nothing, since a
        // failed read then leaves it at 99.
        double diff = 99;
        full >> w >> h >> orientation >> diff;
        // An unchanged file still has its stored width, while the message gives the upright one:
        // 640x480 with orientation 6 opens as 640 wide but is announced as 480.
        EXPECT_EQ(w, c.unchanged ? c.w : c.sent_w) << what;
        EXPECT_EQ(orientation, c.unchanged ? c.orientation : 1) << what;
        // An unchanged photo is already proven by the byte comparison. Measuring it here would set
        // its unturned pixels against an upright original.
        if (!c.unchanged) {
            EXPECT_LT(diff, 4.0) << what;
        }
        // The thumbnail is the upright picture.
        std::istringstream thumb(against_pil(original, dir.path() + "/thumb.jpg"));
        thumb >> w >> h >> orientation >> diff;
        // Comparing which side is longer shows that the thumbnail was turned as well, even for a
        // photo whose own file was not.
        EXPECT_EQ(w < h, c.sent_w < c.sent_h) << what << " thumbnail " << w << "x" << h;
        EXPECT_EQ(std::max(w, h), 96) << what;
        EXPECT_LT(diff, 6.0) << what << " thumbnail";
    }
}

// Uses a real Ogg note, since playing has to decode it, and takes it through both sources: the
// sender's own copy and a download from the host.
TEST_F(MediaTransfer, VoiceNoteSentFetchedAndPlayedAndOneReceived)
{
    go_online();
    // Two seconds of a 440 Hz tone, as the recorder would hand them over.
    std::vector<int16_t> pcm(32000);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(8000 * ((i / 18) % 2 ? 1 : -1));
    uint8_t* ogg = nullptr;
    uint8_t wave[64];
    int64_t len = voice_encode(pcm.data(), int64_t(pcm.size()), 16000, 5, &ogg, wave);
    ASSERT_GT(len, 0);
    std::string note(reinterpret_cast<char*>(ogg), size_t(len));
    mem_free(ogg);
    std::string wave_hex;
    for (uint8_t b : wave) {
        char h[3];
        // Two digits for each byte, with the leading zero kept, give the 128 characters that the
        // 64 waveform bytes need.
        std::snprintf(h, sizeof h, "%02x", b);
        wave_hex += h;
    }
    link_send_bin(note.data(), long(note.size()), "PTT", contact, "2", wave_hex.c_str());
    std::string id = last_id();
    ASSERT_FALSE(id.empty());
    harness::clear();
    link_send("GETFILE", contact, id.c_str());
    // An empty rate means 16000 Hz, as the PCM line below confirms.
    link_send("PLAY", contact, id.c_str(), "");
    harness::poll();
    auto file = harness::with_word("FILE");
    ASSERT_EQ(file.size(), 1u);
    // The file name takes only the first 12 characters of the message id.
    EXPECT_EQ(file[0][3], "ZT-" + id.substr(0, 12) + ".ogg");
    EXPECT_EQ(file[0].payload, note);
    auto played = harness::with_word("PCM");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0][3], "16000");
    // Playback gives one byte a sample, so two seconds at 16000 Hz make about 32,000 bytes. The
    // margin allows for a decoded length that differs slightly from the recorded one.
    EXPECT_NEAR(double(played[0].payload.size()), 32000, 2000);

    // A note from the contact, encrypted by python3-cryptography on the
    // media host, is downloaded and played at 8000 Hz.
    auto r = encrypt_file(note, "WhatsApp Audio Keys", store + "/v/t62/audio/in");
    auto key = as_bytes(r[0]), enc_sha = as_bytes(r[1]), sha = as_bytes(r[2]);
    pb_buf audio{};
    pb_init(&audio);
    // Voice notes number these fields differently from pictures: content hash 3, key 7, file hash
    // 8 and path 9, against 4, 8, 9 and 11.
    pb_bytes(&audio, 3, sha.data(), 32);
    pb_bytes(&audio, 7, key.data(), 32);
    pb_bytes(&audio, 8, enc_sha.data(), 32);
    pb_str(&audio, 9, "/v/t62/audio/in");
    std::string rec = std::string(1, '\x08') + bytes_of(audio);
    pb_free(&audio);
    kv_put("media", (std::string(contact) + "_IN-PTT").c_str(), rec.data(), long(rec.size()));
    harness::clear();
    link_send("PLAY", contact, "IN-PTT", "8000");
    link_send("GETFILE", contact, "NOTHING");
    harness::poll();
    played = harness::with_word("PCM");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0][3], "8000");
    // The same two seconds at half the rate give half the bytes.
    EXPECT_NEAR(double(played[0].payload.size()), 16000, 1000);
    auto err = harness::with_word("ERR");
    // One error line for two commands: it belongs to the unknown id, and the PLAY before it added
    // none.
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0][2], "Nie mogę pobrać pliku");
}

// Kept outside the test because the progress hook is a plain function pointer and cannot capture a
// local variable.
std::vector<std::string> progress;
void note_progress(int slot, long done, long total)
{
    progress.push_back(std::to_string(slot) + ":" + std::to_string(done) + "/" + std::to_string(total));
}

// Ties a buffer to its scope, so nested messages are freed as their block ends. An inner message
// has to be complete and added to its parent before that point. Pass it by reference, as a copy
// would free the same buffer again.
struct pb {
    pb_buf b{};
    pb() { pb_init(&b); }
    ~pb() { pb_free(&b); }
    std::string bytes() const { return bytes_of(b); }
};

// Builds a history chunk by hand, lets the engine fetch and read it, and checks the store. A
// second notification whose file is missing then shows that the receipt depends on the download.
TEST_F(MediaTransfer, HistorySyncFillsTheStoreAndIsConfirmedOnlyWhenRead)
{
    go_online();
    // A chunk: a LID chat named by its phone JID, a group, a broadcast list,
    // push names and a mapping.
    pb chunk;
    // Wraps each message from the inside out: key and content go into the info, that into a
    // wrapper, and the wrapper into the conversation. The phone JID in field 39 is written only
    // for a chat that is named by a LID.
    auto add_conv = [&](const char* jid, const char* phone, const char* name,
                        std::vector<std::pair<std::string, std::string>> msgs) {
        pb conv;
        pb_str(&conv.b, 1, jid);
        if (phone)
            pb_str(&conv.b, 39, phone);
        pb_str(&conv.b, 13, name);
        pb_varint(&conv.b, 12, 1790000000);
        for (auto& [id, kind] : msgs) {
            pb key, info, msg, wrap;
            pb_varint(&key.b, 2, 0);
            pb_str(&key.b, 3, id.c_str());
            pb_str(&key.b, 4, "48700100200@s.whatsapp.net");
            // "deleted" is a marker and not a text: it produces a protocol message in field 12,
            // which the store is later expected to show as a message of kind "deleted".
            if (kind == "deleted") {
                pb proto;
                pb_varint(&proto.b, 2, 0);
                pb_msg(&msg.b, 12, &proto.b);
            } else {
                pb_str(&msg.b, 1, kind.c_str());
            }
            pb_msg(&info.b, 1, &key.b);
            pb_msg(&info.b, 2, &msg.b);
            pb_varint(&info.b, 3, 1790000000);
            pb_varint(&info.b, 4, 3);
            pb_msg(&wrap.b, 1, &info.b);
            pb_msg(&conv.b, 2, &wrap.b);
        }
        pb_msg(&chunk.b, 2, &conv.b);
    };
    add_conv("77000100200@lid", "48600100200@s.whatsapp.net", "Ola", {{"H1", "pierwsza"}, {"H2", "deleted"}});
    add_conv("120363000000000007@g.us", nullptr, "Rodzina", {{"H3", "w grupie"}});
    add_conv("status@broadcast", nullptr, "Statusy", {{"H4", "status"}});
    {
        pb push;
        // The name is given for a LID, and the mapping to the phone number follows later in the
        // chunk. The engine still has to file the name under the phone JID.
        pb_str(&push.b, 1, "78000100200@lid");
        pb_str(&push.b, 2, "Basia");
        pb_msg(&chunk.b, 7, &push.b);
        pb map;
        pb_str(&map.b, 1, "48700100200@s.whatsapp.net");
        pb_str(&map.b, 2, "78000100200@lid");
        pb_msg(&chunk.b, 15, &map.b);
    }
    std::string raw = chunk.bytes();
    // Compression comes before encryption, so the engine has to decrypt first and inflate
    // afterwards.
    std::string packed_hex = testkit::python("import sys, zlib\nprint(zlib.compress(bytes.fromhex(sys.stdin.read().strip())).hex(), end='')",
                                             hex(raw.data(), raw.size()));
    auto packed = unhex(packed_hex);
    auto r = encrypt_file(std::string(packed.begin(), packed.end()), "WhatsApp History Keys", store + "/v/t62/hist/1");
    pb note;
    // The notification carries the media key in field 3, the file hash in field 4 and the path in
    // field 5. The temporary vectors live until the end of each call, long enough for the pointers
    // passed.
    pb_bytes(&note.b, 3, as_bytes(r[0]).data(), 32);
    pb_bytes(&note.b, 4, as_bytes(r[1]).data(), 32);
    pb_str(&note.b, 5, "/v/t62/hist/1");
    pb_varint(&note.b, 9, 100);
    progress.clear();
    zt_progress_fn = note_progress;
    std::string n = note.bytes();
    history_sync(reinterpret_cast<const uint8_t*>(n.data()), int64_t(n.size()), "HIST-1");
    // The hook is removed straight after the call, so later engine work does not add to the
    // recorded list.
    zt_progress_fn = nullptr;
    // Slot 2 counts conversations, and the total of 3 includes the broadcast list although it is
    // not stored. The first and the last are reported, but not the second.
    EXPECT_EQ(progress, (std::vector<std::string>{"1:100/100", "2:1/3", "2:3/3", "1:100/0"}));
    dm_rec* m = db_msg_get(contact, "H1");
    ASSERT_NE(m, nullptr) << online::log_text();
    EXPECT_STREQ(dm(m, dm_text), "pierwsza");
    // The chunk carried 3 in field 4 of the message info, and the stored record holds 2.
    EXPECT_EQ(dm_i(m, dm_status), 2);
    dm_free(m);
    m = db_msg_get(contact, "H2");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(dm(m, dm_kind), "deleted");
    dm_free(m);
    m = db_msg_get("120363000000000007@g.us", "H3");
    ASSERT_NE(m, nullptr);
    // In a group the sender comes from field 4 of the key, as the chat's own JID names only the
    // group.
    EXPECT_STREQ(dm(m, dm_from), "48700100200@s.whatsapp.net");
    dm_free(m);
    EXPECT_EQ(db_chat("status@broadcast", 0), nullptr);
    // This pair was learned from the conversation's field 39; the chunk's separate mapping
    // concerns a different LID.
    EXPECT_STREQ(db_pn_for("77000100200@lid"), contact);
    // The push name of a LID is kept under its phone JID.
    EXPECT_STREQ(db_name("48700100200@s.whatsapp.net"), "Basia");
    harness::poll();
    EXPECT_EQ(harness::with_word("RELOAD").size(), 1u);
    wn_arena a{};
    EXPECT_NE(sent(&a, "receipt", {{"id", "HIST-1"}, {"type", "hist_sync"}}), nullptr);

    // A chunk that cannot be downloaded is not confirmed.
    pb missing;
    // Key and hash are the valid ones from before, so the missing file is the only reason for
    // failure.
    pb_bytes(&missing.b, 3, as_bytes(r[0]).data(), 32);
    pb_bytes(&missing.b, 4, as_bytes(r[1]).data(), 32);
    pb_str(&missing.b, 5, "/v/t62/hist/none");
    std::string mn = missing.bytes();
    history_sync(reinterpret_cast<const uint8_t*>(mn.data()), int64_t(mn.size()), "HIST-2");
    // Absence can only be shown by waiting, so a passing test spends the full time limit here.
    EXPECT_EQ(peer->expect(&a, "receipt", {{"id", "HIST-2"}}, 1.0), nullptr);
    EXPECT_NE(online::log_text().find("historia: nie udalo sie pobrac"), std::string::npos);
    ar_free(&a);
}

// Calls the inflater directly with highly compressible data and then with bytes that are no zlib
// stream.
TEST(HistoryInflate, GrowsTheBufferAndStopsAtTheBound)
{
    // 200 KB of zeros compress far below a sixth: the first buffer is too
    // small and is doubled until the chunk fits.
    std::string zeros(200000, '\0');
    std::string packed_hex = testkit::python("import sys, zlib\nprint(zlib.compress(bytes(200000)).hex(), end='')");
    auto packed = unhex(packed_hex);
    uint8_t* out = nullptr;
    long n = history_inflate(packed.data(), long(packed.size()), &out);
    ASSERT_EQ(n, 200000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), zeros);
    mem_free(out);
    uint8_t junk[4] = {1, 2, 3, 4};
    EXPECT_EQ(history_inflate(junk, 4, &out), -1);
    // The pointer still held the freed buffer's address before the call, so a null here shows that
    // a failed call clears it.
    EXPECT_EQ(out, nullptr);
}

// An empty token must stop the upload before a message appears: the user gets one error line and
// no MSG line.
TEST_F(MediaTransfer, RefusedMediaConnectionGivesOneLineAndNoCopy)
{
    go_online(false);
    std::string file = "abc";
    link_send_bin(file.data(), long(file.size()), "PUT", contact, "x.zip", "", "", "");
    harness::poll();
    auto err = harness::with_word("ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0][2], "Serwer WhatsApp nie dał zgody na wysłanie pliku - spróbuj za chwilę");
    EXPECT_TRUE(harness::with_word("MSG").empty());
}

} // namespace

TEST(MediaUpload, AuthorisationEncodingAndThumbnailSizes)
{
    char out[400];
    percent_encode("", out, sizeof out);
    EXPECT_STREQ(out, "");
    // '/', '+' and '~' are escaped, while '-', '.' and '_' pass through with the letters.
    percent_encode("a/b+c~d-e.f_g", out, sizeof out);
    EXPECT_STREQ(out, "a%2Fb%2Bc%7Ed-e.f_g");
    struct {
        // The longer side is brought to 96 and the other follows: 480 * 96 / 640 = 72. For 1000x1
        // the short side would fall below one pixel and is held at 1, and 90x90 already fits, so
        // it is not enlarged.
        int w, h, tw, th;
    } cases[] = {{640, 480, 96, 72}, {50, 400, 12, 96}, {1000, 1, 96, 1}, {90, 90, 90, 90}};
    for (auto& c : cases) {
        std::vector<uint8_t> rgb(size_t(c.w) * size_t(c.h) * 3 + 1, 0x80);
        int64_t len = 0;
        uint8_t* j = make_thumb(rgb.data(), c.w, c.h, &len);
        ASSERT_NE(j, nullptr);
        int32_t w = 0, h = 0;
        EXPECT_EQ(jpeg_size(j, len, &w, &h), 1);
        EXPECT_EQ(w, c.tw);
        EXPECT_EQ(h, c.th);
        mem_free(j);
    }
}

TEST(MediaDownload, KeysPathsAndTheSmallestFiles)
{
    uint8_t key[32] = {}, sha[32], keys[112];
    std::memset(sha, 0xFB, sizeof sha);
    char path[700];
    // Two refusals, each with one fault: a key of 31 bytes, then a path without its leading slash.
    // Both return 0.
    EXPECT_EQ(media_req("/p", key, 31, sha, 32, "WhatsApp Image Keys", "image", path, sizeof path, keys), 0);
    EXPECT_EQ(media_req("p", key, 32, sha, 32, "WhatsApp Image Keys", "image", path, sizeof path, keys), 0);
    ASSERT_EQ(media_req("/p", key, 32, sha, 32, "WhatsApp Image Keys", "image", path, sizeof path, keys), 1);
    // 0xFB bytes encode as "+/v7" groups: URL-safe, padding kept.
    EXPECT_EQ(std::string(path), "/p&hash=-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s=&mms-type=image&__wa-mms=");
    uint8_t* out = nullptr;
    uint8_t ten[10] = {};
    // Nine bytes cannot hold the ten-byte MAC, and ten would leave no ciphertext. Both return -1
    // and leave the output null.
    EXPECT_EQ(media_decrypt(keys, ten, 9, &out), -1);
    EXPECT_EQ(media_decrypt(keys, ten, 10, &out), -1);
    EXPECT_EQ(out, nullptr);
}
