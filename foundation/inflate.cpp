/*
 * Decodes a DEFLATE stream block by block into a fixed buffer. inflate_blocks reads each block's
 * header and hands one shared bit_reader and output to the decoder for its type; fixed and dynamic
 * blocks differ only in where their Huffman tables come from and both end in codes. The output
 * doubles as the history that matches copy from, so it must stay contiguous across blocks.
 * Decoding stops at the final block, at a full output or at the first error.
 */
#include "foundation/inflate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Indexed by length symbol minus 257; the matching len_extra entry says how many further bits to
// add. Symbol 266 is index 9: base 13 with one extra bit, so a length of 13 or 14. The distance
// tables work the same way from symbol 0.
constexpr uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Code length lengths arrive in this order, so the ones least often used come last and a block can
// leave them out; those stay 0.
constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int max_bits = 15;

// A canonical Huffman code: counts per length, the symbols in canonical
// order, and a direct lookup on the next `Fast` bits (least significant bit
// first). A lookup entry is the code length in the low 4 bits and the symbol
// above; 0 means a longer code or no code at all, decided bit by bit.
template <int Fast, int Symbols>
struct huffman {
    uint16_t count[max_bits + 1];
    uint16_t symbol[Symbols];
    uint16_t fast[1 << Fast];
};

using lit_code = huffman<9, 288>;
using dist_code = huffman<7, 30>;
using clen_code = huffman<7, 19>;

// Builds the code from `n` code lengths. False for an over-subscribed code;
// incomplete codes are accepted (their missing codes decode as errors).
template <int Fast, int Symbols>
bool build(huffman<Fast, Symbols>& h, const uint8_t* lens, int n)
{
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; i++)
        h.count[lens[i]]++;
    // Symbols of length 0 have no code. Counting them would shift the first code of length 1 in
    // the loop below.
    h.count[0] = 0;
    int left = 1;
    for (int len = 1; len <= max_bits; len++) {
        // Codes still free at this length: each one left over doubles with another bit. Lengths 1,
        // 2, 2 leave 1, then 0; three codes of length 1 give 2 - 3 = -1 and are refused.
        left = (left << 1) - h.count[len];
        if (left < 0)
            return false;
    }
    uint16_t offs[max_bits + 2];
    uint32_t next[max_bits + 1];
    offs[1] = 0;
    uint32_t code = 0;
    for (int len = 1; len <= max_bits; len++) {
        offs[len + 1] = uint16_t(offs[len] + h.count[len]);
        code = (code + h.count[len - 1]) << 1;
        next[len] = code;
    }
    std::memset(h.fast, 0, sizeof h.fast);
    for (int sym = 0; sym < n; sym++) {
        int len = lens[sym];
        if (!len)
            continue;
        h.symbol[offs[len]++] = uint16_t(sym);
        uint32_t c = next[len]++;
        if (len > Fast)
            continue;
        // Huffman codes arrive top bit first, but the reader's next bit is its lowest, so the code
        // is reversed. It then fills every slot whose low bits match: 011 becomes 110, and slots
        // 6, 14, 22 and so on get the entry.
        uint32_t rev = 0;
        for (int i = 0; i < len; i++)
            rev |= ((c >> i) & 1) << (len - 1 - i);
        for (uint32_t k = rev; k < (1u << Fast); k += 1u << len)
            h.fast[k] = uint16_t(len | (sym << 4));
    }
    return true;
}

// Bits are taken least significant first. The reader never looks at a byte
// past the input; a read that needs bits the input does not have fails.
struct bit_reader {
    const uint8_t* in;
    size_t len;
    size_t pos;
    uint64_t buf;
    unsigned cnt;

    void refill()
    {
        if (len - pos >= 8) {
            uint64_t word;
            std::memcpy(&word, in + pos, 8);
            buf |= word << cnt; // little-endian host
            // Advances only by the whole bytes that fit: with cnt 10, 6 bytes are added and cnt
            // becomes 58. Bits of the next byte may already lie above cnt; the next refill ORs the
            // same values over them, which changes nothing.
            pos += (63 - cnt) >> 3;
            cnt |= 56;
            return;
        }
        while (cnt <= 56 && pos < len) {
            buf |= uint64_t(in[pos++]) << cnt;
            cnt += 8;
        }
    }

    bool take(unsigned n, uint32_t& v)
    {
        if (cnt < n) {
            refill();
            if (cnt < n)
                return false;
        }
        v = uint32_t(buf & ((uint64_t(1) << n) - 1));
        buf >>= n;
        cnt -= n;
        return true;
    }
};

// Next symbol of the code, -1 when the input ends inside it or the bits form
// no code of it.
template <int Fast, int Symbols>
inline int decode(bit_reader& br, const huffman<Fast, Symbols>& h)
{
    if (br.cnt < max_bits)
        br.refill();
    unsigned e = h.fast[br.buf & ((1u << Fast) - 1)];
    if (e) {
        unsigned l = e & 15;
        // Near the end of the input the missing bits read as zeros and can match an entry, so its
        // length is checked against the bits really there.
        if (l > br.cnt)
            return -1;
        br.buf >>= l;
        br.cnt -= l;
        return int(e >> 4);
    }
    // Walks the canonical code one length at a time: first is the lowest code of this length,
    // index the number of symbols with shorter codes. With lengths 1, 2, 2 the bits 1, 1 miss at
    // length 1, then give code 3, first 2, index 1, and so symbol[2].
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= max_bits && len <= br.cnt; len++) {
        code |= int((br.buf >> (len - 1)) & 1);
        int count = h.count[len];
        if (code - first < count) {
            br.buf >>= len;
            br.cnt -= len;
            return h.symbol[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

struct output {
    uint8_t* data;
    size_t cap;
    size_t n;
};

enum block_end { block_error = -1, block_done = 0, block_full = 1 };

block_end stored(bit_reader& br, output& o)
{
    // Drop the rest of the current byte; whole bytes in the bit buffer go
    // back to the input.
    br.pos -= br.cnt >> 3;
    br.buf = 0;
    br.cnt = 0;
    if (br.len - br.pos < 4)
        return block_error;
    size_t len = size_t(br.in[br.pos]) | size_t(br.in[br.pos + 1]) << 8;
    br.pos += 4; // the complement is not checked
    if (br.len - br.pos < len)
        return block_error;
    // The output may be cut, but the input must still hold the whole block, as checked above.
    size_t copy = std::min(len, o.cap - o.n);
    if (copy)
        std::memcpy(o.data + o.n, br.in + br.pos, copy);
    o.n += copy;
    br.pos += len;
    return o.n == o.cap ? block_full : block_done;
}

block_end codes(bit_reader& br, output& o, const lit_code& lit, const dist_code& dist)
{
    uint8_t* out = o.data;
    size_t n = o.n;
    const size_t cap = o.cap;
    block_end result = block_error;
    for (;;) {
        // 48 bits cover the longest match: 15 for the length code, 5 extra, 15 for the distance
        // code, 13 extra.
        if (br.cnt < 48)
            br.refill();
        int sym = decode(br, lit);
        if (sym < 256) {
            if (sym < 0)
                break;
            if (n == cap) {
                result = block_full;
                break;
            }
            out[n++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) {
            result = block_done;
            break;
        }
        sym -= 257;
        if (sym >= 29)
            break;
        uint32_t extra;
        if (!br.take(len_extra[sym], extra))
            break;
        size_t length = len_base[sym] + extra;
        int dsym = decode(br, dist);
        if (dsym < 0 || dsym >= 30)
            break;
        if (!br.take(dist_extra[dsym], extra))
            break;
        size_t d = dist_base[dsym] + extra;
        if (d > n)
            break;
        size_t copy = std::min(length, cap - n);
        uint8_t* to = out + n;
        const uint8_t* from = to - d;
        // A distance shorter than the copy overlaps its own output, so bytes must be copied in
        // ascending order to repeat: distance 2 and length 5 after "ab" append "ababa".
        if (d >= copy)
            std::memcpy(to, from, copy);
        else if (d == 1)
            std::memset(to, *from, copy);
        else
            for (size_t i = 0; i < copy; i++)
                to[i] = from[i];
        n += copy;
        if (n == cap) {
            result = block_full;
            break;
        }
    }
    o.n = n;
    return result;
}

const lit_code& fixed_lit()
{
    static const lit_code table = [] {
        uint8_t lens[288];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        lit_code h{};
        build(h, lens, 288);
        return h;
    }();
    return table;
}

const dist_code& fixed_dist()
{
    static const dist_code table = [] {
        uint8_t lens[30];
        // Only 30 of the 32 five-bit codes are assigned; the other two decode to -1.
        std::fill(lens, lens + 30, 5);
        dist_code h{};
        build(h, lens, 30);
        return h;
    }();
    return table;
}

block_end dynamic(bit_reader& br, output& o)
{
    uint32_t hlit, hdist, hclen;
    if (!br.take(5, hlit) || !br.take(5, hdist) || !br.take(4, hclen))
        return block_error;
    int nlen = int(hlit) + 257, ndist = int(hdist) + 1;
    if (nlen > 286 || ndist > 30)
        return block_error;
    uint8_t lens[286 + 30] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t v;
        if (!br.take(3, v))
            return block_error;
        lens[clen_order[i]] = uint8_t(v);
    }
    clen_code clen;
    if (!build(clen, lens, 19))
        return block_error;
    std::memset(lens, 0, 19);
    int total = nlen + ndist;
    // Literal and distance lengths form one sequence, so a repeat may run across the boundary
    // between them, but not past the total.
    for (int i = 0; i < total;) {
        int sym = decode(br, clen);
        if (sym < 0)
            return block_error;
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t rep;
        if (sym == 16) {
            if (i == 0 || !br.take(2, rep))
                return block_error;
            value = lens[i - 1];
            rep += 3;
        } else if (sym == 17) {
            if (!br.take(3, rep))
                return block_error;
            rep += 3;
        } else {
            if (!br.take(7, rep))
                return block_error;
            rep += 11;
        }
        if (i + int(rep) > total)
            return block_error;
        std::memset(lens + i, value, rep);
        i += int(rep);
    }
    // Left uninitialised: a successful build fills all that decode reads, so neither table may be
    // used after a failed one.
    lit_code lit;
    dist_code dist;
    if (!build(lit, lens, nlen) || !build(dist, lens + nlen, ndist))
        return block_error;
    return codes(br, o, lit, dist);
}

long inflate_blocks(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap)
{
    bit_reader br{in, in_len, 0, 0, 0};
    output o{out, out_cap, 0};
    for (;;) {
        uint32_t final, type;
        if (!br.take(1, final) || !br.take(2, type))
            return -1;
        block_end r;
        if (type == 0)
            r = stored(br, o);
        else if (type == 1)
            r = codes(br, o, fixed_lit(), fixed_dist());
        else if (type == 2)
            r = dynamic(br, o);
        else
            return -1;
        if (r == block_error)
            return -1;
        // A full output ends the call even before the final block, with the rest of the input
        // unread.
        if (o.n == o.cap || final)
            return long(o.n);
    }
}

} // namespace

long inflate_raw(const void* in, long in_len, void* out, long out_cap)
{
    if (in_len < 0 || out_cap < 0 || (!in && in_len) || (!out && out_cap))
        return -1;
    return inflate_blocks(static_cast<const uint8_t*>(in), size_t(in_len),
                          static_cast<uint8_t*>(out), size_t(out_cap));
}

long inflate_zlib(const void* in, long in_len, void* out, long out_cap)
{
    const auto* p = static_cast<const uint8_t*>(in);
    // The low four bits must name DEFLATE (8), and the two bytes, read as a big-endian number,
    // must divide by 31: 0x78 0x9C is 30876, or 31 x 996.
    if (!p || in_len < 2 || (p[0] & 15) != 8 || ((p[0] << 8) | p[1]) % 31 != 0)
        return -1;
    return inflate_raw(p + 2, in_len - 2, out, out_cap);
}
