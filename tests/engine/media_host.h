// The media host stand-in (tests/peers/media_peer.py) as a co-process of a
// test, and files encrypted for it as the service encrypts media, with
// python3-cryptography.
#pragma once
#include "testkit.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace media_test {

// Runs a Python media host as a child process for the life of one object, and prepares encrypted
// files for such a host to serve. The constructor passes certificate, key, store directory and
// upload token as arguments, then blocks until the child reports its port. The pipe to the child's
// standard input keeps it running, and the destructor closes that pipe and reaps the child. A port
// of 0 means that the host did not start. encrypt_file needs no host object; a test points it at a
// path under the host's store.
class media_host {
public:
    media_host(const std::string& cert, const std::string& key, const std::string& store, const char* auth)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must drop its copy of in[1]: while it held a write end itself, its
            // standard input could never reach end of file.
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/tests/peers/media_peer.py", cert.c_str(), key.c_str(),
                  store.c_str(), auth, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        // Once the parent's copy is closed, fgets returns at end of file if the child dies before
        // it reports a port, instead of blocking.
        close(out[1]);
        // A program that the test starts later must not inherit the write end, or closing to_
        // would no longer end the host's input.
        fcntl(in[1], F_SETFD, FD_CLOEXEC);
        to_ = in[1];
        FILE* from = fdopen(out[0], "r");
        char line[64] = {};
        // The number is read after a five-character prefix. The zeroed buffer makes a shorter line
        // parse as 0.
        if (from && std::fgets(line, sizeof line, from))
            port_ = std::atoi(line + 5);
        if (from)
            std::fclose(from);
    }
    ~media_host()
    {
        // Closing comes before waiting, as the child gets no other signal to stop.
        if (to_ >= 0)
            close(to_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    media_host(const media_host&) = delete;
    media_host& operator=(const media_host&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int port_ = 0;
};

// Encrypts `plain` under a new media key and writes the body (ciphertext
// and MAC tail) to `path`; returns {media key, SHA-256 of the body,
// SHA-256 of the plaintext}, each as raw bytes.
inline std::vector<std::string> encrypt_file(const std::string& plain, const std::string& info,
                                             const std::string& path)
{
    // The 112 derived bytes are cut as 16 for the IV, 32 for the cipher key and 32 for the MAC
    // key, with the last 32 unused. The ten-byte MAC covers the IV and the ciphertext.
    std::string out = testkit::python(R"(
import sys, os, hashlib, hmac
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
plain_hex, info, path = sys.stdin.read().split("\n")[:3]
plain = bytes.fromhex(plain_hex)
key = os.urandom(32)
k = HKDF(algorithm=hashes.SHA256(), length=112, salt=None, info=info.encode()).derive(key)
p = padding.PKCS7(128).padder()
data = p.update(plain) + p.finalize()
enc = Cipher(algorithms.AES(k[16:48]), modes.CBC(k[:16])).encryptor()
ct = enc.update(data) + enc.finalize()
body = ct + hmac.new(k[48:80], k[:16] + ct, hashlib.sha256).digest()[:10]
os.makedirs(os.path.dirname(path), exist_ok=True)
open(path, "wb").write(body)
print(key.hex(), hashlib.sha256(body).hexdigest(), hashlib.sha256(plain).hexdigest())
)", testkit::to_hex(plain.data(), plain.size()) + "\n" + info + "\n" + path + "\n");
    std::istringstream in(out);
    std::vector<std::string> r(3);
    for (auto& s : r) {
        std::string h;
        in >> h;
        auto b = testkit::from_hex(h);
        s.assign(b.begin(), b.end());
    }
    return r;
}

} // namespace media_test
