/*
 * Encodes a text as a QR code at level L in byte mode and returns its modules as characters.
 * qr_matrix picks the smallest version, data_bits packs the text into codewords, and
 * final_codewords adds error correction and interleaves the blocks. The matrix keeps a colour and
 * a reserved flag for each module. The fixed patterns must be drawn before the codewords are
 * placed, because place and apply_mask recognise data modules only by the missing flag. Eight
 * masks are then tried on the same matrix and the one with the lowest score is kept.
 */
#include "foundation/qr.h"

#include "foundation/mem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Level L, versions 1 to 40 (index 0 unused): error-correction blocks and
// error-correction codewords per block.
constexpr uint8_t NBLK[41] = {0,  1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,
                              4,  6,  6,  6,  6,  7,  8,  8,  9,  9,  10, 12, 12, 12,
                              13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};
constexpr uint8_t ECCW[41] = {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26,
                              30, 22, 24, 28, 30, 28, 28, 28, 28, 30, 30, 26, 28, 30,
                              30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

// The longest text that fits version 40 at level L in byte mode.
constexpr size_t max_text = 2953;

// Counts the modules left for codewords: those outside the finders, timing and format areas, less
// the alignment patterns from version 2 and the version blocks from 7. Version 1 gives 208 / 8 =
// 26; version 2 gives 359 / 8 = 44, with 7 bits left over.
int raw_codewords(int v)
{
    int r = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int a = v / 7 + 2;
        r -= (25 * a - 10) * a - 55;
        if (v >= 7)
            r -= 36;
    }
    return r / 8;
}

int data_codewords(int v)
{
    return raw_codewords(v) - NBLK[v] * ECCW[v];
}

// GF(256) with the field polynomial 0x11D.
uint8_t gf_mul(uint8_t a, uint8_t b)
{
    unsigned r = 0;
    for (int i = 7; i >= 0; i--) {
        // Doubles r and folds an overflowing bit 8 back with the polynomial, so r stays below 256.
        // Multiplying 0x80 by 2 gives 0x100 ^ 0x11D = 0x1D.
        r = (r << 1) ^ ((r >> 7) * 0x11D);
        r ^= ((b >> i) & 1u) * a;
    }
    return uint8_t(r);
}

// Coefficients of the product of (x - 2^i), i = 0..e-1, highest power first
// and the leading 1 left out.
std::vector<uint8_t> rs_generator(int e)
{
    std::vector<uint8_t> g(size_t(e), 0);
    // Starts as the constant 1; each round multiplies by (x - root). For e = 2 it goes from 0,1 to
    // 1,1 and then 3,2, which stands for x^2 + 3x + 2.
    g[size_t(e - 1)] = 1;
    uint8_t root = 1;
    for (int i = 0; i < e; i++) {
        for (int j = 0; j < e; j++) {
            g[size_t(j)] = gf_mul(g[size_t(j)], root);
            if (j + 1 < e)
                g[size_t(j)] ^= g[size_t(j + 1)];
        }
        root = gf_mul(root, 2);
    }
    return g;
}

// The remainder of data x^e divided by the generator.
std::vector<uint8_t> rs_remainder(const uint8_t* data, int n, const std::vector<uint8_t>& g)
{
    std::vector<uint8_t> r(g.size(), 0);
    for (int i = 0; i < n; i++) {
        // Long division with r as a shift register: the leading term picks the multiple of the
        // generator to subtract, and must be read before the shift drops it.
        uint8_t factor = data[i] ^ r[0];
        r.erase(r.begin());
        r.push_back(0);
        for (size_t j = 0; j < r.size(); j++)
            r[j] ^= gf_mul(g[j], factor);
    }
    return r;
}

// The square of modules, addressed column first. Coordinates are not checked, so callers clip
// them. Modules drawn with fixed are reserved; those drawn with set can still be masked.
class matrix {
public:
    explicit matrix(int n) : n_(n), mod_(size_t(n * n), 0), reserved_(size_t(n * n), 0) {}

    int size() const { return n_; }
    uint8_t get(int col, int row) const { return mod_[at(col, row)]; }
    bool reserved(int col, int row) const { return reserved_[at(col, row)]; }
    void set(int col, int row, bool dark) { mod_[at(col, row)] = dark; }
    void fixed(int col, int row, bool dark)
    {
        set(col, row, dark);
        reserved_[at(col, row)] = 1;
    }
    void flip(int col, int row) { mod_[at(col, row)] ^= 1; }

private:
    size_t at(int col, int row) const { return size_t(row) * size_t(n_) + size_t(col); }
    int n_;
    std::vector<uint8_t> mod_;
    std::vector<uint8_t> reserved_;
};

void draw_format(matrix& m, int mask)
{
    // Five data bits are followed by their ten-bit remainder, then XORed with a constant. Mask 0
    // gives data 8, remainder 0x3D6 and bits 0x77C4.
    int data = 8 + mask; // level L is 01
    int rem = data;
    for (int i = 0; i < 10; i++)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    int bits = ((data << 10) | rem) ^ 0x5412;
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    int n = m.size();
    for (int i = 0; i <= 5; i++)
        m.fixed(8, i, bit(i));
    // Bits 6 to 8 turn the corner and step over row and column 6, which belong to the timing
    // pattern.
    m.fixed(8, 7, bit(6));
    m.fixed(8, 8, bit(7));
    m.fixed(7, 8, bit(8));
    for (int i = 9; i < 15; i++)
        m.fixed(14 - i, 8, bit(i));
    for (int i = 0; i < 8; i++)
        m.fixed(n - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; i++)
        m.fixed(8, n - 15 + i, bit(i));
    // This module is dark for every mask and carries no format bit.
    m.fixed(8, n - 8, true);
}

void draw_function_patterns(matrix& m, int v)
{
    int n = m.size();
    // The timing lines run the full width; the finders drawn next overwrite their ends.
    for (int i = 0; i < n; i++) {
        m.fixed(6, i, i % 2 == 0);
        m.fixed(i, 6, i % 2 == 0);
    }
    const int centres[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
    for (auto& c : centres)
        for (int dy = -4; dy <= 4; dy++)
            for (int dx = -4; dx <= 4; dx++) {
                int x = c[0] + dx, y = c[1] + dy;
                if (x < 0 || x >= n || y < 0 || y >= n)
                    continue;
                // Square rings around the centre: distances 0, 1 and 3 are dark, 2 and 4 light.
                // Ring 4 is the separator, which partly falls outside the symbol and is clipped
                // above.
                int d = std::max(std::abs(dx), std::abs(dy));
                m.fixed(x, y, d != 2 && d != 4);
            }
    if (v >= 2) {
        int a = v / 7 + 2;
        // Centres are set back from the far edge in even steps, and the first stays at 6, so the
        // first gap may differ. Version 7 has a = 3, step 16 and centres 6, 22, 38.
        int step = (8 * v + 3 * a + 5) / (4 * a - 4) * 2;
        std::vector<int> pos(static_cast<size_t>(a));
        pos[0] = 6;
        for (int i = a - 1, p = n - 7; i >= 1; i--, p -= step)
            pos[size_t(i)] = p;
        for (int i = 0; i < a; i++)
            for (int j = 0; j < a; j++) {
                // These three corners would overwrite the finders.
                if ((i == 0 && j == 0) || (i == 0 && j == a - 1) || (i == a - 1 && j == 0))
                    continue;
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++)
                        m.fixed(pos[size_t(i)] + dx, pos[size_t(j)] + dy,
                                std::max(std::abs(dx), std::abs(dy)) != 1);
            }
    }
    // Mask 0 is provisional: the call reserves the format modules so that place leaves them out.
    draw_format(m, 0);
    if (v >= 7) {
        int rem = v;
        for (int i = 0; i < 12; i++)
            rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        long bits = long(v) << 12 | rem;
        for (int i = 0; i < 18; i++) {
            bool dark = (bits >> i) & 1;
            // Two copies, mirrored across the diagonal, beside the top right and bottom left
            // finders.
            int a = n - 11 + i % 3, b = i / 3;
            m.fixed(a, b, dark);
            m.fixed(b, a, dark);
        }
    }
}

// The data codewords: mode, count, text, terminator, padding.
std::vector<uint8_t> data_bits(const unsigned char* text, size_t len, int v, int d)
{
    std::vector<uint8_t> out(size_t(d), 0);
    size_t used = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--, used++)
            if ((value >> i) & 1)
                out[used / 8] |= uint8_t(0x80 >> (used % 8));
    };
    put(4, 4);
    // The count widens to 16 bits from version 10 on; the version search in qr_matrix reckons with
    // the same widths.
    put(uint32_t(len), v <= 9 ? 8 : 16);
    for (size_t i = 0; i < len; i++)
        put(text[i], 8);
    size_t capacity = size_t(d) * 8;
    // The terminator is up to four zero bits. The buffer is already zero, so only the position
    // moves, here and in the rounding to a whole byte.
    used += std::min<size_t>(4, capacity - used);
    used = (used + 7) / 8 * 8;
    // The XOR switches the pad between 0xEC and 0x11. An empty text in version 1 uses 2 of 19
    // codewords, so 17 pads follow.
    for (uint8_t pad = 0xEC; used < capacity; pad ^= 0xEC ^ 0x11, used += 8)
        out[used / 8] = pad;
    return out;
}

// Error correction per block and the interleaved final codewords.
std::vector<uint8_t> final_codewords(const std::vector<uint8_t>& data, int v)
{
    int c = raw_codewords(v), b = NBLK[v], e = ECCW[v];
    // The long blocks come last and hold one more data codeword. Version 10 has 346 codewords in 4
    // blocks, so s = 86 with 2 short blocks of 68 data codewords and 2 long ones of 69.
    int s = c / b, shorts = b - c % b;
    std::vector<uint8_t> g = rs_generator(e);
    std::vector<std::vector<uint8_t>> blocks;
    size_t k = 0;
    for (int i = 0; i < b; i++) {
        int n = s - e + (i < shorts ? 0 : 1);
        std::vector<uint8_t> blk(data.begin() + long(k), data.begin() + long(k) + n);
        k += size_t(n);
        std::vector<uint8_t> ecc = rs_remainder(blk.data(), n, g);
        if (i < shorts)
            blk.push_back(0); // the place of a long block's extra data codeword
        blk.insert(blk.end(), ecc.begin(), ecc.end());
        blocks.push_back(std::move(blk));
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(c));
    // Takes one codeword from each block in turn. All blocks are stored s + 1 long, and the test
    // leaves out the filler of the short ones.
    for (int i = 0; i <= s; i++)
        for (int j = 0; j < b; j++)
            if (i != s - e || j >= shorts)
                out.push_back(blocks[size_t(j)][size_t(i)]);
    return out;
}

void place(matrix& m, const std::vector<uint8_t>& codewords)
{
    int n = m.size();
    size_t bit = 0, total = codewords.size() * 8;
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is all timing pattern, so the column pairs to its left shift by one.
        if (right == 6)
            right = 5;
        bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < n; vert++)
            for (int j = 0; j < 2; j++) {
                int x = right - j, y = upward ? n - 1 - vert : vert;
                // Modules left after the last codeword stay light until masking.
                if (m.reserved(x, y) || bit >= total)
                    continue;
                m.set(x, y, (codewords[bit / 8] >> (7 - bit % 8)) & 1);
                bit++;
            }
    }
}

bool mask_bit(int mask, int i, int j)
{
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

void apply_mask(matrix& m, int mask)
{
    int n = m.size();
    // Flipping is its own inverse, so a second call with the same mask restores the matrix. Here i
    // is the row and j the column.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            if (!m.reserved(j, i) && mask_bit(mask, i, j))
                m.flip(j, i);
}

// Runs of five or more, 2 x 2 blocks of one colour, and the dark share; the
// standard's finder-like pattern rule is not scored.
long score(const matrix& m)
{
    int n = m.size();
    long total = 0;
    for (int pass = 0; pass < 2; pass++)
        for (int a = 0; a < n; a++) {
            int run = 0;
            uint8_t colour = 2;
            for (int b = 0; b <= n; b++) {
                // The value 2 past the edge matches no colour, so it closes the last run of the
                // line.
                uint8_t c = b < n ? (pass ? m.get(a, b) : m.get(b, a)) : 2;
                if (c == colour) {
                    run++;
                    continue;
                }
                if (run >= 5)
                    total += 3 + (run - 5);
                colour = c;
                run = 1;
            }
        }
    for (int y = 0; y + 1 < n; y++)
        for (int x = 0; x + 1 < n; x++) {
            uint8_t c = m.get(x, y);
            if (c == m.get(x + 1, y) && c == m.get(x, y + 1) && c == m.get(x + 1, y + 1))
                total += 3;
        }
    long dark = 0, t = long(n) * n;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            dark += m.get(x, y);
    // Ten points for each full 5 percent that the dark share lies away from half: 60 percent dark
    // adds 20.
    total += 10 * (std::labs(20 * dark - 10 * t) / t);
    return total;
}

} // namespace

// The result is a pool block for the caller to release with mem_free, holding rows of 1 and 0 with
// a dot between them. A text that is too long or a failed allocation gives NULL and leaves size
// unset.
char* qr_matrix(const char* text, int* size)
{
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    if (len > max_text)
        return nullptr;
    int v = 1;
    // Mode, count and text must fit. Version 1 offers 152 bits: 17 bytes need 148, while 18 need
    // 156 and move on to version 2.
    for (; v <= 40; v++)
        if (8L * data_codewords(v) >= 4 + 8L * long(len) + (v <= 9 ? 8 : 16))
            break;
    if (v > 40)
        return nullptr;

    int n = 17 + 4 * v;
    std::vector<uint8_t> data = data_bits(reinterpret_cast<const unsigned char*>(text), len, v, data_codewords(v));
    matrix m(n);
    draw_function_patterns(m, v);
    place(m, final_codewords(data, v));

    int best = 0;
    long best_score = 0;
    for (int k = 0; k < 8; k++) {
        apply_mask(m, k);
        // The format bits name the mask and count in the score, so they are redrawn for each
        // trial.
        draw_format(m, k);
        long s = score(m);
        apply_mask(m, k);
        // On a tie the lower mask number stays.
        if (k == 0 || s < best_score) {
            best = k;
            best_score = s;
        }
    }
    apply_mask(m, best);
    draw_format(m, best);

    // n rows of n characters, n - 1 dots and the NUL make exactly n * (n + 1) bytes, 462 for
    // version 1.
    auto* out = static_cast<char*>(mem_alloc(size_t(n) * size_t(n + 1)));
    if (!out)
        return nullptr;
    char* p = out;
    for (int y = 0; y < n; y++) {
        if (y)
            *p++ = '.';
        for (int x = 0; x < n; x++)
            *p++ = m.get(x, y) ? '1' : '0';
    }
    *p = 0;
    *size = n;
    return out;
}
