/*
 * Turns the password into one line of text and back: a marker, then hex digits for a 12-byte
 * nonce, the ciphertext and a 16-byte tag. Both directions get the 32-byte key through get_key,
 * but sealing alone may create its file. The key is wiped from the stack once the cipher context
 * is set up, and the context after its one use.
 */
#include "gui/prefs/password.h"

#include "crypto/aes_gcm.h"
#include "gui/prefs/data_drawer.h"
#include "net/random.h"
#include "platform/files.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The limit of 63 is the 64-byte password field less its NUL. The longest value thus takes 5 + 2 *
// (12 + 63 + 16) + 1 = 188 bytes with its NUL, which the 256-byte buffer in prefs_save holds.
constexpr size_t iv_len = 12, tag_len = 16, max_plain = 63;
// Goes into the tag without being stored, so sealing and opening must pass the same bytes.
constexpr uint8_t aad[] = {'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D'};

void wipe(void* p, size_t n)
{
    // Volatile keeps the compiler from dropping writes to memory that is about to go out of use.
    volatile auto* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; i++)
        b[i] = 0;
}

bool read_key(uint8_t key[32])
{
    file_ptr f = file_open_read(prefs_key_file);
    if (!f)
        return false;
    uint8_t extra;
    // The second read must find the end of the file: 31 and 33 bytes are both refused.
    bool ok = std::fread(key, 1, 32, f.get()) == 32 && std::fread(&extra, 1, 1, f.get()) == 0;
    if (!ok)
        wipe(key, 32);
    return ok;
}

// The key, made and stored on first use. A key file that exists but cannot
// be read as one is left alone: replacing it would make every password that
// it protects unreadable.
bool get_key(uint8_t key[32], bool create)
{
    if (read_key(key))
        return true;
    if (!create || file_exists(prefs_key_file))
        return false;
    std::string name(prefs_key_file);
    make_drawers(name.substr(0, name.find(':') + 1));
    std::string tmp = name + ".tmp";
    file_delete(tmp);
    zt_random(key, 32);
    {
        file_ptr f = file_open_write(tmp);
        // The key must reach the disk before it gets its final name, or a crash could leave
        // passwords sealed under a key that is gone.
        if (!f || std::fwrite(key, 1, 32, f.get()) != 32 || !file_sync(f.get())) {
            f.reset();
            file_delete(tmp);
            wipe(key, 32);
            return false;
        }
    }
    // Another copy of the program may have made its key meanwhile; its key
    // wins and this one is dropped.
    if (!file_rename(tmp, name)) {
        file_delete(tmp);
        return read_key(key);
    }
    return true;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int secret_protect(const char* plain, char* out, size_t size)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    size_t n = plain ? std::strlen(plain) : 0;
    if (n == 0)
        return 1;
    if (n > max_plain)
        n = max_plain;
    const size_t mark = std::strlen(prefs_secret_mark);
    if (size < mark + 2 * (iv_len + n + tag_len) + 1)
        return 0;
    uint8_t key[32];
    if (!get_key(key, true))
        return 0;
    gcm_ctx ctx;
    gcm_init(&ctx, key);
    wipe(key, sizeof key);
    std::array<uint8_t, iv_len + max_plain + tag_len> sealed{};
    // GCM needs a new nonce for each sealing under one key, so the same password gives a different
    // line at each save.
    zt_random(sealed.data(), iv_len);
    gcm_seal(&ctx, sealed.data(), reinterpret_cast<const uint8_t*>(plain), n, aad, sizeof aad, sealed.data() + iv_len);
    wipe(&ctx, sizeof ctx);
    std::memcpy(out, prefs_secret_mark, mark);
    char* p = out + mark;
    for (size_t i = 0; i < iv_len + n + tag_len; i++, p += 2)
        std::snprintf(p, 3, "%02x", sealed[i]);
    *p = 0;
    return 1;
}

int secret_reveal(const char* value, char* out, size_t size)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    if (!value)
        return 1;
    const size_t mark = std::strlen(prefs_secret_mark);
    if (std::strncmp(value, prefs_secret_mark, mark) != 0) {
        size_t n = std::strlen(value);
        if (n > size - 1)
            n = size - 1;
        std::memcpy(out, value, n);
        out[n] = 0;
        return 1;
    }
    const char* hex = value + mark;
    size_t digits = std::strlen(hex);
    // Blanks or a carriage return after the digits (a file edited by hand)
    // do not spoil the value.
    while (digits && (hex[digits - 1] == '\r' || hex[digits - 1] == ' '))
        digits--;
    // Two digits make a byte, so 56 to 182 digits are accepted, for a text of 0 to 63 bytes.
    if (digits % 2 || digits / 2 < iv_len + tag_len || digits / 2 > iv_len + max_plain + tag_len)
        return 0;
    std::array<uint8_t, iv_len + max_plain + tag_len> sealed{};
    for (size_t i = 0; i < digits / 2; i++) {
        int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        sealed[i] = uint8_t(hi << 4 | lo);
    }
    const size_t n = digits / 2 - iv_len - tag_len;
    if (n > size - 1)
        return 0;
    uint8_t key[32];
    // No key is made here, since a new one could not open an old value.
    if (!get_key(key, false))
        return 0;
    gcm_ctx ctx;
    gcm_init(&ctx, key);
    wipe(key, sizeof key);
    std::array<uint8_t, max_plain + tag_len> plain{};
    // A wrong key or a changed byte fails the tag check and leaves out empty.
    int ok = gcm_open(&ctx, sealed.data(), sealed.data() + iv_len, n + tag_len, aad, sizeof aad, plain.data());
    wipe(&ctx, sizeof ctx);
    if (ok) {
        std::memcpy(out, plain.data(), n);
        out[n] = 0;
    }
    wipe(plain.data(), plain.size());
    return ok;
}
