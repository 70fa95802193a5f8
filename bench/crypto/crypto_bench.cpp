// The program's cryptography beside OpenSSL's libcrypto for the same
// operations: each "ours" row is followed by its "openssl" row.
#include "crypto/aes_cbc.h"
#include "crypto/aes_gcm.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "crypto/xeddsa.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

// Builds a repeatable test buffer: byte i is seed + 31·i, cut to eight bits, so the same length
// and seed give the same bytes and both rows of a pair work on equal input. With seed 1 it starts
// 1, 32, 63, and at i = 9 the sum 280 wraps to 24.
std::vector<uint8_t> filled(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(seed + i * 31);
    return v;
}

void sha256_ours(benchmark::State& st)
{
    // The buffer is built before the loop, because only the body of the state loop is timed.
    auto data = filled(size_t(st.range(0)), 1);
    uint8_t d[32];
    for (auto _ : st) {
        sha256(data.data(), data.size(), d);
        // Makes the compiler treat the digest as used; without it the hashing could be removed as
        // dead work.
        benchmark::DoNotOptimize(d);
    }
    // Turns the row into a throughput: 1000 iterations over 1024 bytes count as 1,024,000 bytes.
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void sha256_openssl(benchmark::State& st)
{
    auto data = filled(size_t(st.range(0)), 1);
    uint8_t d[32];
    unsigned n = 0;
    for (auto _ : st) {
        // The one-shot call starts, feeds and finishes a digest in each iteration, the same span
        // of work as sha256() above. OpenSSL writes the digest's length to n, which is not used
        // further.
        EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// Key and message have fixed sizes and no byte count is set, so this row gives time per call and
// no throughput.
void hmac_ours(benchmark::State& st)
{
    auto key = filled(32, 2), data = filled(64, 3);
    uint8_t mac[32];
    for (auto _ : st) {
        hmac_sha256(key.data(), 32, data.data(), 64, mac);
        benchmark::DoNotOptimize(mac);
    }
}

void gcm_seal_ours(benchmark::State& st)
{
    auto key = filled(32, 4), iv = filled(12, 5), data = filled(size_t(st.range(0)), 6);
    // Sixteen bytes beyond the data hold the authentication tag, so 1024 bytes of input need 1040
    // of output.
    std::vector<uint8_t> out(data.size() + 16);
    gcm_ctx ctx;
    // The key is set up once outside the loop, which leaves that cost out of the result. The
    // OpenSSL row must keep the same split for the two to stay comparable.
    gcm_init(&ctx, key.data());
    for (auto _ : st) {
        // One IV serves all iterations, so each does identical work. Code that seals real messages
        // needs a new IV for each message under the same key, as GCM loses its protection when one
        // repeats.
        gcm_seal(&ctx, iv.data(), data.data(), data.size(), nullptr, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void gcm_seal_openssl(benchmark::State& st)
{
    auto key = filled(32, 4), iv = filled(12, 5), data = filled(size_t(st.range(0)), 6);
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Sets cipher and key with no IV yet, the counterpart of gcm_init() in the row above.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    for (auto _ : st) {
        int len = 0;
        // Null cipher and key keep those already set; the IV alone starts a new message. It is
        // needed in each pass because the final call below ended the previous message.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(data.size()));
        // GCM has no padding, so this adds no bytes, but it completes the tag and has to run
        // before the tag is read.
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        // Places the tag straight after the ciphertext, at offset 1024 for a 1024-byte input.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + data.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void gcm_open_ours(benchmark::State& st)
{
    auto key = filled(32, 4), iv = filled(12, 5), data = filled(size_t(st.range(0)), 6);
    std::vector<uint8_t> sealed(data.size() + 16), out(data.size());
    gcm_ctx ctx;
    gcm_init(&ctx, key.data());
    // Sealing happens once, ahead of the loop, so that opening alone is timed.
    gcm_seal(&ctx, iv.data(), data.data(), data.size(), nullptr, 0, sealed.data());
    for (auto _ : st) {
        // The length passed is that of ciphertext and tag together, data.size() + 16.
        int ok = gcm_open(&ctx, iv.data(), sealed.data(), sealed.size(), nullptr, 0, out.data());
        benchmark::DoNotOptimize(ok);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void gcm_open_openssl(benchmark::State& st)
{
    auto key = filled(32, 4), iv = filled(12, 5), data = filled(size_t(st.range(0)), 6);
    std::vector<uint8_t> sealed(data.size() + 16), out(data.size());
    gcm_ctx ours;
    gcm_init(&ours, key.data());
    // OpenSSL opens what the program's own gcm_seal() produced, so this row relies on its layout:
    // ciphertext first, then the 16-byte tag.
    gcm_seal(&ours, iv.data(), data.data(), data.size(), nullptr, 0, sealed.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    for (auto _ : st) {
        int len = 0;
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), int(data.size()));
        // The expected tag must be in the context before the final call, since that call does the
        // comparison and reports a mismatch through its result.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + data.size());
        int ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &len);
        benchmark::DoNotOptimize(ok);
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void cbc_decrypt_ours(benchmark::State& st)
{
    auto key = filled(32, 7), iv = filled(16, 8), data = filled(size_t(st.range(0)), 9);
    // Leaves room for a full block of padding: CBC input that already fills whole blocks still
    // grows by one, from 1024 to 1040 bytes.
    std::vector<uint8_t> ct(data.size() + 16), out(data.size() + 16);
    int64_t n = cbc_encrypt(key.data(), iv.data(), data.data(), data.size(), ct.data());
    for (auto _ : st) {
        // Takes the length that cbc_encrypt() returned, not the size of the buffer.
        int64_t r = cbc_decrypt(key.data(), iv.data(), ct.data(), uint64_t(n), out.data());
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void cbc_decrypt_openssl(benchmark::State& st)
{
    auto key = filled(32, 7), iv = filled(16, 8), data = filled(size_t(st.range(0)), 9);
    // The output has a second spare block because OpenSSL may need room for the input length plus
    // one block while decrypting: 1040 + 16 = 1056 bytes for 1024 of data.
    std::vector<uint8_t> ct(data.size() + 16), out(data.size() + 32);
    int64_t n = cbc_encrypt(key.data(), iv.data(), data.data(), data.size(), ct.data());
    for (auto _ : st) {
        // Context and key setup stay inside the loop here, unlike in the GCM rows, because
        // cbc_decrypt() also takes the raw key on each call.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, fin = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
        EVP_DecryptUpdate(ctx, out.data(), &len, ct.data(), int(n));
        EVP_DecryptFinal_ex(ctx, out.data() + len, &fin);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void x25519_ours(benchmark::State& st)
{
    auto priv = filled(32, 10), peer = filled(32, 11);
    uint8_t out[32];
    for (auto _ : st) {
        x25519(out, priv.data(), peer.data());
        benchmark::DoNotOptimize(out);
    }
}

void x25519_openssl(benchmark::State& st)
{
    auto priv = filled(32, 10), peer = filled(32, 11);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
    EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
    // Keys, context and peer are prepared once, so the loop times the derivation alone.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, pub);
    uint8_t out[32];
    for (auto _ : st) {
        // The length is both input and output, the buffer's room going in and the secret's size
        // coming out, hence the reset in each pass.
        size_t n = 32;
        EVP_PKEY_derive(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    EVP_PKEY_free(key);
}

void sign_ours(benchmark::State& st)
{
    auto priv = filled(32, 12), msg = filled(100, 13), rnd = filled(64, 14);
    // Clamps the key in place before the loop, so the cost is not part of the signing time.
    c25519_clamp(priv.data());
    uint8_t sig[64];
    for (auto _ : st) {
        xeddsa_sign(sig, priv.data(), msg.data(), msg.size(), rnd.data());
        benchmark::DoNotOptimize(sig);
    }
}

void verify_ours(benchmark::State& st)
{
    auto priv = filled(32, 12), msg = filled(100, 13), rnd = filled(64, 14);
    c25519_clamp(priv.data());
    uint8_t sig[64], pub[32];
    // The public key comes from the same clamped private key that signs below; a key from other
    // bytes would make verification fail.
    x25519_base(pub, priv.data());
    xeddsa_sign(sig, priv.data(), msg.data(), msg.size(), rnd.data());
    for (auto _ : st) {
        int ok = xeddsa_verify(pub, msg.data(), msg.size(), sig);
        benchmark::DoNotOptimize(ok);
    }
}

// OpenSSL has no signature on Montgomery keys; Ed25519 is the same group
// arithmetic and the nearest measure.
EVP_PKEY* ed25519_key()
{
    // Ed25519 takes these 32 bytes as its seed and derives the public half from them, so the one
    // key object can both sign and verify. The caller owns it and must free it.
    auto seed = filled(32, 12);
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
}

void sign_openssl(benchmark::State& st)
{
    auto msg = filled(100, 13);
    EVP_PKEY* key = ed25519_key();
    uint8_t sig[64];
    for (auto _ : st) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t n = 64;
        // The digest argument is null because Ed25519 fixes its own hash; OpenSSL rejects a digest
        // named here.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(md, sig, &n, msg.data(), msg.size());
        EVP_MD_CTX_free(md);
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_free(key);
}

void verify_openssl(benchmark::State& st)
{
    auto msg = filled(100, 13);
    EVP_PKEY* key = ed25519_key();
    uint8_t sig[64];
    size_t n = 64;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, sig, &n, msg.data(), msg.size());
    // This context served only the signature made before the loop; the variable is then reused for
    // a new context in each verification.
    EVP_MD_CTX_free(md);
    for (auto _ : st) {
        md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
        int ok = EVP_DigestVerify(md, sig, 64, msg.data(), msg.size());
        EVP_MD_CTX_free(md);
        benchmark::DoNotOptimize(ok);
    }
    EVP_PKEY_free(key);
}

} // namespace

// Each Arg is an input size in bytes, read back through st.range(0). Rows come out in the order of
// registration, which keeps the two of a pair next to each other.
BENCHMARK(sha256_ours)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(sha256_openssl)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(hmac_ours);
BENCHMARK(gcm_seal_ours)->Arg(1024)->Arg(65536);
BENCHMARK(gcm_seal_openssl)->Arg(1024)->Arg(65536);
BENCHMARK(gcm_open_ours)->Arg(1024)->Arg(65536);
BENCHMARK(gcm_open_openssl)->Arg(1024)->Arg(65536);
BENCHMARK(cbc_decrypt_ours)->Arg(1024)->Arg(65536);
BENCHMARK(cbc_decrypt_openssl)->Arg(1024)->Arg(65536);
BENCHMARK(x25519_ours);
BENCHMARK(x25519_openssl);
BENCHMARK(sign_ours);
BENCHMARK(sign_openssl);
BENCHMARK(verify_ours);
BENCHMARK(verify_openssl);

// Expands to a main() that reads the library's command-line flags and runs the benchmarks
// registered above.
BENCHMARK_MAIN();
