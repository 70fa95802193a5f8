/*
 * Turns packed RGB rows, three bytes a pixel, into a complete JPEG in a buffer that grows as
 * needed. jpeg_encode scales the quantisation tables, derives the reciprocals and Huffman codes
 * from them and the fixed tables, writes the headers, then feeds 16 x 16 pixel units through
 * colour conversion, transform, quantisation and entropy coding. All stages share E, so the tables
 * must be ready before the headers and the first block. Header bytes go straight through put,
 * while coded data passes through a bit accumulator that must be flushed before the end marker. A
 * failed allocation sets a sticky error that is acted on once, at the end.
 */
#include "media/picture/jpeg_encode.h"

#include "foundation/mem.h"
#include "media/picture/jpeg_tables.h"

#include <bit>
#include <cstring>

// A baseline JFIF writer: three components, 4:2:0, the Annex K example
// quantisation tables scaled by quality and the Annex K Huffman tables. Its
// working state is static and reset by every call, so it is not re-entrant.

namespace {

// Indexed by symbol, with the code right-aligned in its low bits. A size of 0 marks a symbol that
// the table doesn't contain.
struct huff_code {
    uint16_t code[256];
    uint8_t size[256];
};

struct encoder {
    uint8_t* out;
    int64_t count;
    int64_t capacity;
    int error;
    // Only the low nacc bits are still waiting; the bits above them have already been written and
    // are left in place.
    uint64_t acc;
    int nacc;
    uint8_t quant[2][64];   // natural order: luminance, chrominance
    // For each table, zig-zag order: 2^32 / (8 q) + 1, which turns the
    // division of quantisation into a multiplication with the same result
    // for every numerator the transform can produce (below 2^21).
    uint64_t recip[2][64];
    huff_code dc_luma, dc_chroma, ac_luma, ac_chroma;
};

encoder E;

void put(int byte)
{
    // Once an allocation has failed every later byte is dropped, so callers needn't check after
    // each write.
    if (E.error)
        return;
    if (E.count >= E.capacity) {
        int64_t bigger = E.capacity * 2;
        auto* grown = static_cast<uint8_t*>(mem_alloc(size_t(bigger)));
        if (!grown) {
            E.error = 1;
            return;
        }
        // The old buffer is released only after its bytes are copied, so on a failed allocation
        // E.out still points to a valid block for jpeg_encode to free.
        std::memcpy(grown, E.out, size_t(E.count));
        mem_free(E.out);
        E.out = grown;
        E.capacity = bigger;
    }
    E.out[E.count++] = uint8_t(byte);
}

void put16(int v)
{
    put(v >> 8);
    put(v & 255);
}

// Appends the low n bits of v; 0xFF bytes are followed by a stuffed zero.
inline void bits(uint32_t v, int n)
{
    // The mask lets callers pass negative values, whose high one bits would otherwise corrupt the
    // bits already waiting. Fewer than 32 bits wait on entry and n is at most 16, so the
    // accumulator can't overflow.
    E.acc = (E.acc << n) | (v & ((uint32_t(1) << n) - 1));
    E.nacc += n;
    if (E.nacc < 32)
        return;
    while (E.nacc >= 8) {
        int byte = int((E.acc >> (E.nacc - 8)) & 255);
        E.nacc -= 8;
        // Room for two bytes covers the worst case of a 0xFF and its stuffed zero without a second
        // check. Otherwise put grows the buffer or, after an error, discards the byte.
        if (E.count + 2 <= E.capacity && !E.error) {
            E.out[E.count++] = uint8_t(byte);
            if (byte == 0xFF)
                E.out[E.count++] = 0;
            continue;
        }
        put(byte);
        if (byte == 0xFF)
            put(0);
    }
}

// Writes out every whole byte still waiting.
void flush_bits()
{
    // Up to 7 bits can remain afterwards, since a partial byte is not written here.
    while (E.nacc >= 8) {
        int byte = int((E.acc >> (E.nacc - 8)) & 255);
        E.nacc -= 8;
        put(byte);
        if (byte == 0xFF)
            put(0);
    }
}

void build_codes(huff_code* h, const uint8_t* counts, const uint8_t* values)
{
    std::memset(h, 0, sizeof *h);
    int code = 0, k = 0;
    // Codes of one length are consecutive, and moving to the next length appends a zero bit. With
    // two codes of length 2, they are 00 and 01; the counter is then 2 and doubles to 4, so the
    // first code of length 3 is 100.
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < counts[len - 1]; i++, k++) {
            h->code[values[k]] = uint16_t(code++);
            h->size[values[k]] = uint8_t(len);
        }
        code <<= 1;
    }
}

void dht(int class_id, const uint8_t* counts, const uint8_t* values)
{
    int n = 0;
    for (int i = 0; i < 16; i++)
        n += counts[i];
    put(0xFF);
    put(0xC4);
    // The length counts itself (2), the class byte (1), the 16 counts and the n values.
    put16(19 + n);
    put(class_id);
    for (int i = 0; i < 16; i++)
        put(counts[i]);
    for (int i = 0; i < n; i++)
        put(values[i]);
}

// The accurate integer forward transform (Loeffler-Ligtenberg-Moschytz,
// 13-bit constants); the coefficients come out scaled by 8.
void fdct(int32_t* d)
{
    constexpr int32_t F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373,
                      F1_175 = 9633, F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819,
                      F2_562 = 20995, F3_072 = 25172;
    // One pass over 8 values `stride` apart; `shift` descales the odd and
    // rotated outputs, `even` the outputs 0 and 4.
    auto pass = [&](int32_t* p, int stride, bool rows) {
        int32_t t0 = p[0] + p[7 * stride], t7 = p[0] - p[7 * stride];
        int32_t t1 = p[stride] + p[6 * stride], t6 = p[stride] - p[6 * stride];
        int32_t t2 = p[2 * stride] + p[5 * stride], t5 = p[2 * stride] - p[5 * stride];
        int32_t t3 = p[3 * stride] + p[4 * stride], t4 = p[3 * stride] - p[4 * stride];
        int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        // The row pass keeps two extra fraction bits, so it removes 11 of the 13 constant bits;
        // the column pass removes 13 + 2 = 15. Outputs 0 and 4 have no constant factor, hence the
        // plain * 4 and the rounded >> 2.
        int shift = rows ? 11 : 15;
        int32_t round = int32_t(1) << (shift - 1);
        if (rows) {
            p[0] = (t10 + t11) * 4;
            p[4 * stride] = (t10 - t11) * 4;
        } else {
            p[0] = (t10 + t11 + 2) >> 2;
            p[4 * stride] = (t10 - t11 + 2) >> 2;
        }
        int32_t z1 = (t12 + t13) * F0_541;
        p[2 * stride] = (z1 + t13 * F0_765 + round) >> shift;
        p[6 * stride] = (z1 - t12 * F1_847 + round) >> shift;
        // The sums z1 to z4 must be taken before t4 to t7 are scaled in place below.
        z1 = t4 + t7;
        int32_t z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
        int32_t z5 = (z3 + z4) * F1_175;
        t4 *= F0_298;
        t5 *= F2_053;
        t6 *= F3_072;
        t7 *= F1_501;
        z1 *= -F0_899;
        z2 *= -F2_562;
        z3 = z3 * -F1_961 + z5;
        z4 = z4 * -F0_390 + z5;
        p[7 * stride] = (t4 + z1 + z3 + round) >> shift;
        p[5 * stride] = (t5 + z2 + z4 + round) >> shift;
        p[3 * stride] = (t6 + z2 + z3 + round) >> shift;
        p[1 * stride] = (t7 + z1 + z4 + round) >> shift;
    };
    // Rows must come first, because the column pass takes out the factor of 4 that they leave in.
    for (int r = 0; r < 8; r++)
        pass(d + 8 * r, 1, true);
    for (int c = 0; c < 8; c++)
        pass(d + c, 8, false);
}

// The size category of v and the bits that follow it.
inline void value_bits(int v, int* size, uint32_t* code)
{
    *size = int(std::bit_width(unsigned(v < 0 ? -v : v)));
    *code = uint32_t(v < 0 ? v - 1 : v);
}

// Transforms, quantises and codes one block of samples.
void block(const uint8_t* samples, int table, const huff_code* dc, const huff_code* ac, int* pred)
{
    int32_t d[64];
    // Centres the samples on zero, giving -128 to 127.
    for (int i = 0; i < 64; i++)
        d[i] = int32_t(samples[i]) - 128;
    fdct(d);
    const uint8_t* q = E.quant[table];
    const uint64_t* recip = E.recip[table];
    int zz[64];
    for (int k = 0; k < 64; k++) {
        // c >= 0: (c + 4q) / 8q; c < 0: -((4q - c) / 8q).
        int32_t c = d[jpeg_tab::zigzag[k]];
        // Half the divisor 8q is added to the magnitude, so both signs round to nearest alike.
        // With q = 16 and c = 100, n is 164 and 164 / 128 gives 1; c = -100 gives the same n and
        // then -1.
        uint32_t half = 4u * q[jpeg_tab::zigzag[k]];
        uint64_t n = c >= 0 ? uint64_t(uint32_t(c) + half) : uint64_t(half - uint32_t(c));
        int v = int((n * recip[k]) >> 32);
        zz[k] = c >= 0 ? v : -v;
    }
    // DC is coded as the difference from the previous block of the same component, so blocks must
    // be coded in scan order.
    int diff = zz[0] - *pred;
    *pred = zz[0];
    int size;
    uint32_t code;
    // Negative values are sent as v - 1 cut to size bits: 5 gives size 3 and 101, -5 gives size 3
    // and 010.
    value_bits(diff, &size, &code);
    bits(dc->code[size], dc->size[size]);
    if (size)
        bits(code, size);
    // Finds the last non-zero AC coefficient; 0 means there is none, and the end-of-block code
    // alone follows the DC part.
    int last = 63;
    while (last > 0 && zz[last] == 0)
        last--;
    if (last == 0) {
        bits(ac->code[0x00], ac->size[0x00]);
        return;
    }
    int run = 0;
    for (int k = 1; k <= last; k++) {
        if (!zz[k]) {
            run++;
            continue;
        }
        // A symbol has four bits for the run, so each full 16 zeros takes a code of its own. A run
        // of 35 gives two of them, then a run of 3; with a size 2 value the symbol is 0x32.
        while (run >= 16) {
            bits(ac->code[0xF0], ac->size[0xF0]);
            run -= 16;
        }
        value_bits(zz[k], &size, &code);
        int sym = (run << 4) | size;
        bits(ac->code[sym], ac->size[sym]);
        bits(code, size);
        run = 0;
    }
    // A block whose last coefficient is non-zero is already full, and an end-of-block code there
    // would be read as part of the next block.
    if (last != 63)
        bits(ac->code[0x00], ac->size[0x00]);
}

void scale_table(uint8_t* out, const uint8_t* base, int quality)
{
    // s is a percentage: quality 50 keeps the base table, 75 gives 50 and 10 gives 500. Quality 0
    // or less acts like 1.
    int s;
    if (quality <= 0)
        s = 5000;
    else if (quality > 100)
        s = 0;
    else if (quality < 50)
        s = 5000 / quality;
    else
        s = 200 - 2 * quality;
    for (int i = 0; i < 64; i++) {
        int t = base[i] * s;
        // Entries stay within 1 to 255: a zero would divide by zero in the reciprocals, and from
        // 25550 on the rounded result would be 256 and wrap in a byte. At quality 75 a base of 16
        // becomes 850 / 100 = 8.
        out[i] = uint8_t(t <= 49 ? 1 : t > 25549 ? 255 : (t + 50) / 100);
    }
}

void write_headers(int width, int height)
{
    static constexpr uint8_t app0[] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                       0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    put(0xFF);
    put(0xD8);
    for (uint8_t b : app0)
        put(b);
    put(0xFF);
    put(0xDB);
    // 0x84 is 132: 2 length bytes and two tables of 1 + 64 bytes.
    put16(0x84);
    for (int t = 0; t < 2; t++) {
        put(t);
        for (int k = 0; k < 64; k++)
            put(E.quant[t][jpeg_tab::zigzag[k]]);
    }
    static constexpr uint8_t sof_components[] = {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    put(0xFF);
    put(0xC0);
    put16(0x11);
    put(8);
    put16(height);
    put16(width);
    for (uint8_t b : sof_components)
        put(b);
    dht(0x00, jpeg_tab::dc_luma_counts, jpeg_tab::dc_values);
    dht(0x10, jpeg_tab::ac_luma_counts, jpeg_tab::ac_luma_values);
    dht(0x01, jpeg_tab::dc_chroma_counts, jpeg_tab::dc_values);
    dht(0x11, jpeg_tab::ac_chroma_counts, jpeg_tab::ac_chroma_values);
    static constexpr uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                                      0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    for (uint8_t b : sos)
        put(b);
}

inline uint8_t clamp255(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Colour conversion of one 16 x 16 MCU at (mx, my) and its six blocks.
void encode_mcu(const uint8_t* rgb, int width, int height, int mx, int my, int pred[3])
{
    uint8_t y[4][64];
    uint8_t cb[64], cr[64];
    // Column offsets of the MCU, the last column repeated past the edge.
    int64_t col[16];
    for (int px = 0; px < 16; px++)
        col[px] = int64_t(mx + px < width ? mx + px : width - 1) * 3;
    // The weights add up to 65536, so white stays 255 and no clamp is needed.
    auto luma = [](const uint8_t* p) {
        return uint8_t((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
    };
    // Each 2 x 2 group of pixels: four luminance samples and one chroma pair.
    for (int py = 0; py < 16; py += 2) {
        // Rows below the picture repeat the last one, as the columns do.
        int sy0 = my + py < height ? my + py : height - 1;
        int sy1 = my + py + 1 < height ? my + py + 1 : height - 1;
        const uint8_t* row0 = rgb + int64_t(sy0) * width * 3;
        const uint8_t* row1 = rgb + int64_t(sy1) * width * 3;
        uint8_t* y0 = y[(py >> 3) * 2] + (py & 7) * 8;
        for (int px = 0; px < 16; px += 2) {
            const uint8_t *a = row0 + col[px], *b = row0 + col[px + 1];
            const uint8_t *c = row1 + col[px], *d = row1 + col[px + 1];
            // Selects the 8 x 8 block, then the place within it: px = 12, py = 10 lands in block
            // 3, row 2, column 4.
            uint8_t* yo = y0 + (px >> 3) * 64 + (px & 7);
            yo[0] = luma(a);
            yo[1] = luma(b);
            yo[8] = luma(c);
            yo[9] = luma(d);
            int32_t r = a[0] + b[0] + c[0] + d[0];
            int32_t g = a[1] + b[1] + c[1] + d[1];
            int32_t bl = a[2] + b[2] + c[2] + d[2];
            int i = (py >> 1) * 8 + (px >> 1);
            // The sums hold four pixels, so / 4 averages them. The offset is 128 * 65536 + 32767:
            // grey gives 128, and pure blue reaches exactly 255 in cb.
            cb[i] = clamp255(((32768 * bl - 21709 * g - 11059 * r) / 4 + 8421375) >> 16);
            cr[i] = clamp255(((32768 * r - 27439 * g - 5329 * bl) / 4 + 8421375) >> 16);
        }
    }
    // The four luminance blocks share one DC predictor, and each chroma component has its own.
    for (int i = 0; i < 4; i++)
        block(y[i], 0, &E.dc_luma, &E.ac_luma, &pred[0]);
    block(cb, 1, &E.dc_chroma, &E.ac_chroma, &pred[1]);
    block(cr, 1, &E.dc_chroma, &E.ac_chroma, &pred[2]);
}

} // namespace

// Returns NULL for a size outside 1 to 65535, which the 16-bit header fields couldn't hold, for a
// null picture or when memory runs out. On success the caller owns the buffer; out_len is written
// only then.
uint8_t* jpeg_encode(const uint8_t* rgb, int32_t width, int32_t height, int quality, int64_t* out_len)
{
    if (width < 1 || width > 65535 || height < 1 || height > 65535 || !rgb)
        return nullptr;
    std::memset(&E, 0, sizeof E);
    // A first guess of a quarter byte per pixel plus 4096; put doubles it when it proves too
    // small.
    E.capacity = ((int64_t(width) * height) >> 2) + 4096;
    E.out = static_cast<uint8_t*>(mem_alloc(size_t(E.capacity)));
    if (!E.out)
        return nullptr;
    scale_table(E.quant[0], jpeg_tab::quant_luma, quality);
    scale_table(E.quant[1], jpeg_tab::quant_chroma, quality);
    // Needs the scaled tables from just above. Reciprocals are stored in zig-zag order to match
    // the loop in block.
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 64; k++)
            E.recip[t][k] = (uint64_t(1) << 32) / (8u * E.quant[t][jpeg_tab::zigzag[k]]) + 1;
    build_codes(&E.dc_luma, jpeg_tab::dc_luma_counts, jpeg_tab::dc_values);
    build_codes(&E.dc_chroma, jpeg_tab::dc_chroma_counts, jpeg_tab::dc_values);
    build_codes(&E.ac_luma, jpeg_tab::ac_luma_counts, jpeg_tab::ac_luma_values);
    build_codes(&E.ac_chroma, jpeg_tab::ac_chroma_counts, jpeg_tab::ac_chroma_values);
    write_headers(width, height);
    int pred[3] = {0, 0, 0};
    for (int my = 0; my < height && !E.error; my += 16)
        for (int mx = 0; mx < width; mx += 16)
            encode_mcu(rgb, width, height, mx, my, pred);
    // Up to 31 bits may be waiting, so whole bytes go first to leave 8 - nacc between 1 and 7. The
    // last byte is then filled with ones: 3 waiting bits get 5 more.
    flush_bits();
    if (E.nacc > 0)
        bits(0x7F, 8 - E.nacc);
    flush_bits();
    put(0xFF);
    put(0xD9);
    if (E.error) {
        mem_free(E.out);
        E.out = nullptr;
        return nullptr;
    }
    uint8_t* result = E.out;
    *out_len = E.count;
    E.out = nullptr;
    return result;
}
