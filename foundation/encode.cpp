/*
 * Converts bytes to and from text and 32-bit numbers, keeping no state between calls. Each
 * function writes straight into the caller's buffer: the base64 pair and hex_dec take a bound for
 * it, while hex_enc and put_be32 rely on the caller for enough room. Both decoders map characters
 * through a helper that returns -1 for a foreign one, which b64_dec skips and hex_dec rejects.
 */
#include "foundation/encode.h"

#include <cstring>

namespace {

constexpr char b64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int b64_enc(const void* data, long len, char* out, long out_size)
{
    if (out_size <= 0)
        return 0;
    const auto* in = static_cast<const unsigned char*>(data);
    long n = 0;
    for (long i = 0; i < len; i += 3) {
        // A group goes in only if its four characters and the closing NUL fit: an out_size of 9
        // holds two groups, 8 just one.
        if (n + 4 >= out_size)
            break;
        long left = len - i;
        uint32_t v = uint32_t(in[i]) << 16;
        if (left > 1) v |= uint32_t(in[i + 1]) << 8;
        if (left > 2) v |= in[i + 2];
        out[n++] = b64_alphabet[(v >> 18) & 63];
        out[n++] = b64_alphabet[(v >> 12) & 63];
        out[n++] = left > 1 ? b64_alphabet[(v >> 6) & 63] : '=';
        out[n++] = left > 2 ? b64_alphabet[v & 63] : '=';
    }
    out[n] = 0;
    return int(n);
}

int b64_dec(const char* text, void* out, long max)
{
    auto* o = static_cast<unsigned char*>(out);
    uint32_t acc = 0;
    int bits = 0;
    long n = 0;
    for (const char* p = text; *p && *p != '='; p++) {
        int v = b64_value((unsigned char)*p);
        if (v < 0)
            continue;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n >= max)
                return -1;
            o[n++] = (unsigned char)(acc >> bits);
            // Keeps only the bits not yet written: 4, 2 or 0 of them. "TQ" gives 12 bits; the top
            // 8 become 0x4D and the last 4 are dropped when the text ends.
            acc &= (1u << bits) - 1;
        }
    }
    return int(n);
}

void hex_enc(const void* data, long len, char* out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* in = static_cast<const unsigned char*>(data);
    for (long i = 0; i < len; i++) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    out[len > 0 ? 2 * len : 0] = 0;
}

int hex_dec(const char* text, void* out, long max)
{
    auto* o = static_cast<unsigned char*>(out);
    size_t len = std::strlen(text);
    if (len < 2 || max <= 0)
        return 0;
    long n = 0;
    size_t i = 0;
    // The check above guarantees one pair and room for it, so the test sits at the bottom. A full
    // buffer ends the decoding with the count so far, not with -1 as in b64_dec.
    for (;;) {
        int hi = hex_value((unsigned char)text[i]);
        int lo = hex_value((unsigned char)text[i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        o[n++] = (unsigned char)(hi << 4 | lo);
        i += 2;
        if (len - i < 2 || n >= max)
            return int(n);
    }
}

uint32_t be32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void put_be32(void* p, uint32_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}
