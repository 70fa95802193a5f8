/*
 * Checks inflate_zlib and inflate_raw from three sides: streams made by zlib must decode to their
 * input, cut streams must give -1, and streams written bit by bit reach cases a normal compressor
 * does not produce. The decoders return the number of bytes written, or -1 on bad data, and a full
 * output buffer returns its capacity. zlib_deflate and the two sample makers supply the compressed
 * inputs, bit_writer builds the odd ones, and run places a stream in a tight heap block before
 * decoding it.
 */
#include "foundation/inflate.h"

#include "testkit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Compresses with zlib itself: wrapped (window bits 15) or raw (-15).
bytes zlib_deflate(const bytes& data, int level, int strategy, bool raw)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy), Z_OK);
    // deflateBound covers the worst case for input given in one go, so the single Z_FINISH call
    // below can end the stream. With less room deflate would return Z_OK and leave it unfinished.
    bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trimmed to the bytes really produced: the truncation test counts its prefixes and the
    // trailer back from this size, so slack at the end would shift both.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bytes sample_text(size_t n)
{
    static const char* words[] = {"wiadomosc ", "the ", "quick ", "brown ", "fox ", "jumps ",
                                  "over ", "lazy ", "dog\n", "zeltrani ", "chat ", "42 "};
    // A fixed seed gives the same text on every run. The few repeated words give the compressor
    // plenty of matches, and the final resize may cut the last word short.
    std::mt19937 rng(7);
    bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

bytes sample_random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto& b : out)
        b = (unsigned char)(rng() & 0xFF);
    return out;
}

// Runs the decoder on a heap copy of exactly the input's size, so a read past
// its end is caught by the address sanitizer.
long run(bool zlib, const unsigned char* in, size_t len, unsigned char* out, long cap)
{
    // Length 0 still allocates one byte, so the decoder gets a real pointer together with a length
    // of 0.
    auto exact = std::make_unique<unsigned char[]>(len ? len : 1);
    if (len)
        memcpy(exact.get(), in, len);
    return zlib ? inflate_zlib(exact.get(), long(len), out, cap) : inflate_raw(exact.get(), long(len), out, cap);
}

// Writes DEFLATE bit streams by hand: fields least significant bit first,
// Huffman codes most significant bit first.
struct bit_writer {
    bytes out;
    // Bits written so far, not bytes. A new zero byte is appended whenever this is a multiple of
    // 8, so out.back() is the byte being filled.
    int used = 0;
    // Takes the low n bits of v, lowest first. For example bits(1, 1) then bits(1, 2), the header
    // of a final fixed block, sets bits 0 and 1 of the first byte and gives 0x03.
    void bits(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++) {
            if (used % 8 == 0)
                out.push_back(0);
            out.back() |= (unsigned char)(((v >> i) & 1) << (used % 8));
            used++;
        }
    }
    // Sends the bits one at a time from the top, since bits() alone would reverse them: code(1, 5)
    // writes 0, 0, 0, 0, 1.
    void code(uint32_t c, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits((c >> i) & 1, 1);
    }
    // Fixed literal/length code of one symbol.
    void fixed(int sym)
    {
        // Four ranges with their own base and width: 'a' (97) becomes 0x91 in 8 bits, the end code
        // 256 becomes 0 in 7 bits, and 285 becomes 0xC5 in 8 bits.
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
};

} // namespace

TEST(Inflate, MatchesZlibAcrossLevelsStrategiesAndWrappers)
{
    // Covers empty and one-byte inputs. The 70,000 and 100,000 byte ones exceed both the 32K
    // window and the 65,535 bytes a stored block can hold, so level 0 must split them.
    std::vector<bytes> inputs = {{}, bytes(1, 'x'), sample_text(70000), sample_random(5000, 1),
                                 bytes(100000, 0xAA)};
    // Mixed: text with random stretches gives stored, fixed and dynamic blocks.
    bytes mixed = sample_text(20000);
    bytes noise = sample_random(3000, 2);
    mixed.insert(mixed.begin() + 5000, noise.begin(), noise.end());
    inputs.push_back(mixed);
    int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    for (const bytes& in : inputs)
        for (int level = 0; level <= 9; level++)
            for (int strategy : strategies)
                for (bool raw : {false, true}) {
                    bytes z = zlib_deflate(in, level, strategy, raw);
                    // The 16 spare bytes let a decoder that writes too much show it as a wrong
                    // count, rather than being stopped at the right one by the capacity.
                    bytes out(in.size() + 16);
                    long n = raw ? inflate_raw(z.data(), long(z.size()), out.data(), long(out.size()))
                                 : inflate_zlib(z.data(), long(z.size()), out.data(), long(out.size()));
                    ASSERT_EQ(n, long(in.size())) << "size " << in.size() << " level " << level
                                                  << " strategy " << strategy << " raw " << raw;
                    out.resize(size_t(n));
                    ASSERT_EQ(out, in) << "level " << level << " strategy " << strategy;
                }
}

TEST(Inflate, ShortOutputReturnsItsCapacityAndRetrySucceeds)
{
    for (const bytes& in : {sample_text(30000), sample_random(3000, 3), bytes(5000, 'z')})
        for (int level : {0, 1, 6, 9}) {
            bytes z = zlib_deflate(in, level, Z_DEFAULT_STRATEGY, false);
            // One byte short of the whole. The result equals the capacity, so a caller takes that
            // value as "perhaps more to come" and tries again with a larger buffer.
            long cap = long(in.size()) - 1;
            // Allocated at exactly the capacity, so a write past it is caught by the address
            // sanitizer.
            auto out = std::make_unique<unsigned char[]>(size_t(cap));
            ASSERT_EQ(inflate_zlib(z.data(), long(z.size()), out.get(), cap), cap) << level;
            EXPECT_EQ(memcmp(out.get(), in.data(), size_t(cap)), 0);
            bytes full(in.size());
            EXPECT_EQ(inflate_zlib(z.data(), long(z.size()), full.data(), long(full.size())), long(in.size()));
            EXPECT_EQ(full, in);
        }
}

TEST(Inflate, EveryTruncationEndsWithAnError)
{
    std::vector<std::pair<bytes, int>> streams = {
        {sample_text(3000), 6}, {sample_text(3000), 0}, {sample_random(600, 4), 9},
        {sample_text(2000), 1}, {bytes(2000, 'q'), 9}, {{}, 6}};
    for (auto& [in, level] : streams)
        for (bool raw : {false, true}) {
            bytes z = zlib_deflate(in, level, Z_DEFAULT_STRATEGY, raw);
            // The room beyond the data matters: a full buffer returns its capacity even for a cut
            // stream, which would hide the -1 expected here.
            bytes out(in.size() + 64);
            // The Adler-32 trailer is not read: only the deflate data counts.
            size_t data_end = raw ? z.size() : z.size() - 4;
            // Raw streams must fail at every prefix. For wrapped ones the last four values of k
            // cut only into the trailer, and those must still decode in full.
            for (size_t k = 0; k < z.size(); k++) {
                long n = run(!raw, z.data(), k, out.data(), long(out.size()));
                if (k < data_end)
                    ASSERT_EQ(n, -1) << "prefix " << k << " of " << z.size() << " level " << level;
                else
                    ASSERT_EQ(n, long(in.size())) << "prefix " << k;
            }
        }
}

TEST(Inflate, HandMadeStreams)
{
    bit_writer empty_fixed; // final fixed block holding only the end code
    empty_fixed.bits(1, 1); empty_fixed.bits(1, 2); empty_fixed.fixed(256);

    bit_writer run258; // 'a', then length 258 at distance 1
    run258.bits(1, 1); run258.bits(1, 2);
    // Symbol 285 is length 258 with no extra bits, and distance code 0 is distance 1. The copy
    // overlaps its own output, so each byte must be written before it is read again: 1 + 258 = 259
    // bytes.
    run258.fixed('a'); run258.fixed(285); run258.code(0, 5); run258.fixed(256);

    bit_writer far; // a distance reaching before the output's start
    far.bits(1, 1); far.bits(1, 2);
    // Symbol 257 is length 3 and distance code 1 is distance 2, but only one byte has been
    // written.
    far.fixed('a'); far.fixed(257); far.code(1, 5); far.fixed(256);

    bit_writer dist30; // distance code 30 is not defined by the fixed code
    dist30.bits(1, 1); dist30.bits(1, 2);
    dist30.fixed('a'); dist30.fixed(257); dist30.code(30, 5); dist30.fixed(256);

    bit_writer len286; // length symbol 286 exists in the fixed code but means nothing
    len286.bits(1, 1); len286.bits(1, 2);
    len286.fixed('a'); len286.fixed(286); len286.code(0, 5); len286.fixed(256);

    bit_writer first16; // dynamic block whose first code-length symbol repeats nothing
    first16.bits(1, 1); first16.bits(2, 2);
    // The three counts are stored less 257, 1 and 4, so zeros mean 257 literal/length codes, 1
    // distance code and 4 code-length codes, the last given in the order 16, 17, 18, 0.
    first16.bits(0, 5); first16.bits(0, 5); first16.bits(0, 4);
    first16.bits(1, 3); first16.bits(0, 3); first16.bits(0, 3); first16.bits(1, 3); // 16:1 17:0 18:0 0:1
    // Symbols 0 and 16 both have length 1. Codes are handed out in symbol order, so 0 gets '0' and
    // 16 gets '1'.
    first16.code(1, 1); // symbol 16
    first16.bits(0, 2);
    first16.bits(0, 32);

    bit_writer incomplete; // code-length code with one code '0'; the bit '1' means nothing
    incomplete.bits(1, 1); incomplete.bits(2, 2);
    incomplete.bits(0, 5); incomplete.bits(0, 5); incomplete.bits(0, 4);
    incomplete.bits(0, 3); incomplete.bits(0, 3); incomplete.bits(0, 3); incomplete.bits(1, 3);
    incomplete.code(0, 1); incomplete.code(1, 1);
    incomplete.bits(0, 32);

    bit_writer oversubscribed; // three code-length codes of length 1
    oversubscribed.bits(1, 1); oversubscribed.bits(2, 2);
    oversubscribed.bits(0, 5); oversubscribed.bits(0, 5); oversubscribed.bits(0, 4);
    // Only two codes of one bit can exist, so a third cannot be assigned and the table itself is
    // refused.
    oversubscribed.bits(1, 3); oversubscribed.bits(1, 3); oversubscribed.bits(1, 3); oversubscribed.bits(0, 3);
    oversubscribed.bits(0, 32);

    bit_writer type3;
    type3.bits(1, 1); type3.bits(3, 2); type3.bits(0, 16);

    // 0x01 marks a final stored block, followed by the length 3, low byte first. Its true
    // complement would be 0xFFFC, yet 0x3412 is accepted.
    bytes stored_any_complement = {0x01, 0x03, 0x00, 0x12, 0x34, 'a', 'b', 'c'};
    bytes stored_too_long = {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c'};
    // The first block's header byte is 0x00, not final, so decoding must go on after "hi" to the
    // block holding "!".
    bytes two_blocks = {0x00, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0x01, 0x01, 0x00, 0xFE, 0xFF, '!'};

    // The two bad zlib headers each break one rule: 0x789D is one more than 0x789C (31 * 996),
    // while 0x7918 is 31 * 1000 but its low nibble names method 9.
    struct {
        const char* what;
        bool zlib;
        bytes in;
        long result;
        std::string out;
    } cases[] = {
        {"empty final fixed block", false, empty_fixed.out, 0, ""},
        {"distance 1, length 258", false, run258.out, 259, std::string(259, 'a')},
        {"distance too far", false, far.out, -1, ""},
        {"distance code 30", false, dist30.out, -1, ""},
        {"length symbol 286", false, len286.out, -1, ""},
        {"first code-length symbol 16", false, first16.out, -1, ""},
        {"incomplete code meets an undefined code", false, incomplete.out, -1, ""},
        {"over-subscribed code-length code", false, oversubscribed.out, -1, ""},
        {"block type 3", false, type3.out, -1, ""},
        {"stored block, complement not checked", false, stored_any_complement, 3, "abc"},
        {"stored block longer than the input", false, stored_too_long, -1, ""},
        {"stored then stored", false, two_blocks, 3, "hi!"},
        {"empty input", false, {}, -1, ""},
        {"zlib header alone", true, {0x78, 0x9C}, -1, ""},
        {"zlib empty stream", true, {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, ""},
        {"zlib damaged trailer", true, {0x78, 0x9C, 0x4B, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, 1, "a"},
        {"zlib without trailer", true, {0x78, 0x9C, 0x4B, 0x04, 0x00}, 1, "a"},
        {"zlib header sum not a multiple of 31", true, {0x78, 0x9D, 0x03, 0x00}, -1, ""},
        {"zlib method not 8", true, {0x79, 0x18, 0x03, 0x00}, -1, ""},
        {"zlib one byte", true, {0x78}, -1, ""},
    };
    for (auto& c : cases) {
        // Larger than the longest expected result, 259 bytes, so no case can end merely because
        // the buffer is full.
        unsigned char out[512];
        long n = run(c.zlib, c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(n, c.result) << c.what;
        if (n > 0) {
            EXPECT_EQ(std::string((char*)out, size_t(n)), c.out) << c.what;
        }
    }
}

TEST(Inflate, ZeroCapacityAndFullOutputEndEarly)
{
    bytes in = sample_text(1000);
    bytes z = zlib_deflate(in, 6, Z_DEFAULT_STRATEGY, false);
    // Capacity 0 counts as full from the start, so the result is 0 rather than -1 and the null
    // output is acceptable.
    EXPECT_EQ(inflate_zlib(z.data(), long(z.size()), nullptr, 0), 0);
    // A cut stream whose output fills before the cut reports a full buffer.
    bytes out(100);
    EXPECT_EQ(run(true, z.data(), z.size() / 2, out.data(), 100), 100);
    EXPECT_EQ(memcmp(out.data(), in.data(), 100), 0);
}
