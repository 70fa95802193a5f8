// Media transfer through the media host stand-in (tests/peers/media_peer.py):
// a 20 MB video downloaded, checked and decrypted, and a 20 MB file
// encrypted and uploaded, in MB/s beside the raw TLS download of a file of
// the same size from the same host; and the growth of the peak memory over
// each step (the file should be held at most twice).
#include "bench_link.h"
#include "crypto/hmac.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/media/upload.h"
#include "engine/state.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/protobuf.h"
#include "net/https.h"
#include "net/random.h"
#include "net/tls.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "service_stand_in.h"
#include "wire/device.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using benchlink::command_output;
using benchlink::hex;
using benchlink::peak_kib;

constexpr int64_t size_mb = 20;
// 20 << 20 is 20,971,520 bytes, so the MB in the reported rates are units of 1,048,576 bytes.
constexpr int64_t file_size = size_mb << 20;

// Turns pairs of hex digits into bytes, "0aff" into 10 and 255. A single digit left at the end is
// ignored, and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> unhex_of(const std::string& t)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < t.size(); i += 2)
        out.push_back(uint8_t(std::stoi(t.substr(i, 2), nullptr, 16)));
    return out;
}

void ignore_line(proto_line*, const unsigned char*, long) {}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_MediaTransfer(benchmark::State& state)
{
    const std::string root = benchlink::make_root("media");
    std::filesystem::create_directories(root + "/store/v/t62/video");
    // The video, encrypted by python3-cryptography, and a plain file of the
    // same size for the raw rate.
    std::string keys = command_output(
        "/usr/bin/python3 -c \"\nimport os, hashlib, hmac\nfrom cryptography.hazmat.primitives import hashes, padding\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "from cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
        "plain = os.urandom(" + std::to_string(file_size) + ")\n"
        "open('" + root + "/store/v/t62/video/raw', 'wb').write(plain)\n"
        "key = os.urandom(32)\n"
        "k = HKDF(algorithm=hashes.SHA256(), length=112, salt=None, info=b'WhatsApp Video Keys').derive(key)\n"
        "p = padding.PKCS7(128).padder()\n"
        "e = Cipher(algorithms.AES(k[16:48]), modes.CBC(k[:16])).encryptor()\n"
        "ct = e.update(p.update(plain) + p.finalize()) + e.finalize()\n"
        "body = ct + hmac.new(k[48:80], k[:16] + ct, hashlib.sha256).digest()[:10]\n"
        "open('" + root + "/store/v/t62/video/enc', 'wb').write(body)\n"
        "print(key.hex(), hashlib.sha256(body).hexdigest(), hashlib.sha256(plain).hexdigest())\n\"");
    std::istringstream kin(keys);
    std::string key_hex, enc_hex, sha_hex;
    kin >> key_hex >> enc_hex >> sha_hex;
    // The plain file's hash is the last word printed, so a full 64 digits here also show that the
    // script got to its end.
    if (sha_hex.size() != 64) {
        state.SkipWithError("the video could not be made");
        return;
    }

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    pid_t host = fork();
    if (host == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The host must not keep the write end of its own input, or it would never see that input
        // close.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/tests/peers/media_peer.py", (root + "/certs/good.pem").c_str(),
              (root + "/certs/good.key").c_str(), (root + "/store").c_str(), "bench-auth", static_cast<char*>(nullptr));
        // Reached only if execl() fails; _exit() leaves without running the parent's exit handlers
        // in the forked copy.
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, the read below ends instead of hanging if
    // the host dies before printing its line.
    close(out[1]);
    // Later children must not hold the host's input open: closing it ends
    // the host.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    char line[64] = {};
    FILE* from = fdopen(out[0], "r");
    if (!from || !std::fgets(line, sizeof line, from)) {
        state.SkipWithError("the media host did not start");
        return;
    }
    std::fclose(from);
    // The port is the number after the first five characters of the host's line.
    sock_redirect("cdn.test", "127.0.0.1", uint16_t(std::atoi(line + 5)));

    const char* why = "";
    auto peer = benchlink::start_service(root, &why);
    if (!peer) {
        state.SkipWithError(why);
        return;
    }
    wn_arena a{};
    wn_node* reply = wn(&a, "iq", "id", "$id", "type", "result");
    wn_node* mc = wn_add(&a, reply, wn(&a, "media_conn", "auth", "bench-auth"));
    // Uses the name redirected to the local port above, and the auth word beside it is the one the
    // media host was started with.
    wn_add(&a, mc, wn(&a, "host", "hostname", "cdn.test"));
    // Set before the login, so the answer is in place when the engine asks for its media
    // connection.
    peer->rule("iq", {{"xmlns", "w:m"}}, reply);
    ar_free(&a);

    if (!benchlink::log_in(ignore_line, 20) || !media_conn_ok()) {
        state.SkipWithError("no media connection");
        return;
    }
    diag_until = 0;
    auto key = unhex_of(key_hex), enc = unhex_of(enc_hex), sha = unhex_of(sha_hex);
    pb_buf video{};
    pb_init(&video);
    pb_bytes(&video, 3, sha.data(), 32);
    pb_bytes(&video, 6, key.data(), 32);
    pb_bytes(&video, 11, enc.data(), 32);
    pb_str(&video, 13, "/v/t62/video/enc");
    // The record is one byte of value 9 followed by the protobuf bytes. The length is given
    // explicitly because the hashes and the key may contain zero bytes.
    std::string rec = std::string(1, '\x09') + std::string(reinterpret_cast<char*>(video.data), size_t(video.length));
    pb_free(&video);
    // Has to follow log_in(), which points the store at its drawer. The key joins the chat and the
    // message id that media_fetch() is given below.
    kv_put("media", "48600100200@s.whatsapp.net_VID", rec.data(), long(rec.size()));
    // Allocated and filled before the loop, so this buffer counts neither in the upload's time nor
    // in its memory growth.
    std::vector<uint8_t> upload_file(static_cast<size_t>(file_size));
    zt_random(upload_file.data(), upload_file.size());

    double raw_s = 0, down_s = 0, up_s = 0;
    long raw_growth = 0, down_growth = 0, up_growth = 0;
    bool ok = true;
    for (auto _ : state) {
        long p0 = peak_kib();
        auto t = std::chrono::steady_clock::now();
        char* body = nullptr;
        int64_t body_len = 0;
        // Each step runs only while ok still holds, so after one failure the later transfers are
        // not attempted and the error is reported after the loop.
        ok = ok && https_req("GET", "cdn.test", "/v/t62/video/raw&x", nullptr, 0, nullptr, &body, &body_len) == 200 &&
             body_len == file_size;
        raw_s = seconds_since(t);
        mem_free(body);
        // Growth is counted from the peak so far, so the order of the steps affects it: if this
        // one lifts the peak from 100 to 120 MiB, a following step that reaches 115 shows 0.
        raw_growth = peak_kib() - p0;

        p0 = peak_kib();
        t = std::chrono::steady_clock::now();
        uint8_t* plain = nullptr;
        // The result must equal the plain size exactly, so a short file or an error value fails
        // the run.
        ok = ok && media_fetch("48600100200@s.whatsapp.net", "VID", &plain) == file_size;
        // The time is taken before the buffer is freed, which keeps the release out of the rate.
        down_s = seconds_since(t);
        mem_free(plain);
        down_growth = peak_kib() - p0;

        p0 = peak_kib();
        t = std::chrono::steady_clock::now();
        pb_buf proto{};
        pb_init(&proto);
        ok = ok && upload(upload_file.data(), file_size, "WhatsApp Document Keys", "document", &proto, {4, 5, 7, 9, 10},
                          "application/octet-stream") == 1;
        up_s = seconds_since(t);
        pb_free(&proto);
        up_growth = peak_kib() - p0;
    }
    if (!ok)
        state.SkipWithError("a transfer failed");
    // Size over seconds, so 20 in half a second gives 40; a step that was never timed shows 0
    // instead of dividing by zero.
    state.counters["raw_tls_MBps"] = raw_s > 0 ? size_mb / raw_s : 0;
    state.counters["download_decrypt_MBps"] = down_s > 0 ? size_mb / down_s : 0;
    state.counters["upload_MBps"] = up_s > 0 ? size_mb / up_s : 0;
    state.counters["raw_peak_growth_MiB"] = double(raw_growth) / 1024;
    state.counters["download_peak_growth_MiB"] = double(down_growth) / 1024;
    state.counters["upload_peak_growth_MiB"] = double(up_growth) / 1024;
    link_close();
    ztc_close(&C);
    // The close has to come before the wait: the host ends when its input closes, and waiting
    // first would block for good.
    close(in[1]);
    waitpid(host, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace

// Wall-clock time is used because the transfers largely wait on sockets and on other processes,
// which this process's CPU time would not show.
BENCHMARK(BM_MediaTransfer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
