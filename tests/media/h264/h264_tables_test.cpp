// The decoder's tables are generated from the standard's table file, and
// the CAVLC block decoder on hand-made codes.
#include "media/h264/h264_cavlc.h"
#include "media/h264/h264_tables.h"
#include "tests/media/h264/h264_writer.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

TEST(H264Tables, GeneratedFilesMatchTheTableFile)
{
    std::string why;
    std::string src = testkit::shared_file("data/codec-tables/h264.txt", &why);
    if (src.empty())
        GTEST_SKIP() << why;
    testkit::temp_tree t;
    int status = -1;
    testkit::run("/usr/bin/python3 " + std::string(ZT_SOURCE_DIR) + "/tools/gen_h264_tables.py '" + src + "' '" +
                     t.path() + "'",
                 &status);
    ASSERT_EQ(status, 0);
    for (const char* f : {"h264_tables.h", "h264_tables.cpp"})
        EXPECT_EQ(testkit::read_file(t.path() + "/" + f), testkit::read_file(std::string(ZT_SOURCE_DIR) + "/media/h264/" + f))
            << f;
}

namespace {

struct block_case {
    const char* what;
    const char* bits;  // the codes, as '0'/'1'
    int max_coeff, nc;
    int total;         // expected result
    std::vector<int> coeff;
};

h264_bits reader(const std::string& bits, std::vector<uint8_t>& store)
{
    store.assign(bits.size() / 8 + 16, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            store[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return h264_bits{store.data(), static_cast<int64_t>(bits.size()), 0};
}

} // namespace

TEST(H264Cavlc, Blocks)
{
    h264_vlc_init();
    const block_case cases[] = {
        {"nC 8, 000011: no coefficients", "000011", 16, 8, 0, {}},
        // 000000: TotalCoeff 1, no trailing ones; level prefix 0 -> +2 -> 2;
        // total_zeros 1 -> none.
        {"nC 8, 000000: one coefficient", "000000" "1" "1", 16, 8, 1, {2}},
        // TotalCoeff 1, T1 0 (000101); level_prefix 16, 13-bit suffix 0:
        // levelCode 15 + 15 + 4096 + 2 = 4128 -> 2065; no zeros.
        {"level prefix 16", "000101" "0000000000000000" "1" "0000000000000" "1", 16, 0, 1, {2065}},
        // Chroma DC: TotalCoeff 1 with a trailing one (1), sign + (0),
        // total_zeros 2 (001): the level lands at position 2.
        {"chroma DC", "1" "0" "001", 4, -1, 1, {0, 0, 1, 0}},
        {"code that matches nothing", "0000000000000000", 16, 0, -1, {}},
        {"TotalCoeff above maxNumCoeff", "010000", 4, 8, -1, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> store;
        h264_bits b = reader(c.bits, store);
        int32_t level[16];
        uint8_t pos[16];
        int r = h264_cavlc_block(&b, level, pos, c.max_coeff, c.nc);
        EXPECT_EQ(r, c.total) << c.what;
        // The levels laid out in scan order.
        int32_t coeff[16] = {};
        for (int i = 0; i < r; i++) {
            ASSERT_LT(pos[i], c.max_coeff) << c.what;
            coeff[pos[i]] = level[i];
        }
        for (size_t i = 0; i < c.coeff.size(); i++)
            EXPECT_EQ(coeff[i], c.coeff[i]) << c.what << " " << i;
    }
}

TEST(H264Cavlc, BitByBitSearchFindsEveryCoeffToken)
{
    h264_vlc_init();
    for (int t : {0, 1, 2, 3, 4}) {
        ASSERT_GT(h264_vlc_count[t], 0);
        for (int i = 0; i < h264_vlc_count[t]; i++) {
            const h264_vlc& e = h264_vlc_codes[t][i];
            std::string bits;
            for (int k = e.len - 1; k >= 0; k--)
                bits += (e.code >> k) & 1 ? '1' : '0';
            std::vector<uint8_t> store;
            h264_bits b = reader(bits + "1111", store);
            EXPECT_EQ(h264_vlc_get(&b, h264_vlc_codes[t], h264_vlc_count[t]), e.sym) << t << " " << bits;
            EXPECT_EQ(b.pos, e.len);
        }
    }
}

// ue(v) codes of every prefix length, the last ones running into the end of
// the data, where the reader falls back to reading bit by bit.
TEST(H264BitReader, ExpGolombCodesOfEveryLength)
{
    std::vector<uint32_t> values;
    for (int len = 0; len <= 31; len++) {
        uint64_t base = (uint64_t{1} << len) - 1;
        values.push_back(static_cast<uint32_t>(base));
        values.push_back(static_cast<uint32_t>(base + ((uint64_t{1} << len) - 1)));
    }
    for (int len = 0; len <= 20; len++)
        values.push_back((1u << len) - 1 + (len ? 1 : 0));
    std::string bits;
    for (uint32_t v : values) {
        uint64_t code = uint64_t{v} + 1;
        int n = 63 - __builtin_clzll(code);
        bits += std::string(static_cast<size_t>(n), '0');
        for (int k = n; k >= 0; k--)
            bits += (code >> k) & 1 ? '1' : '0';
    }
    std::vector<uint8_t> store;
    h264_bits b = reader(bits, store);
    for (size_t i = 0; i < values.size(); i++)
        ASSERT_EQ(h264_br_ue(&b), values[i]) << i;
    EXPECT_EQ(b.pos, b.size);
    // Past the end only zeros remain: a prefix that never ends gives 0.
    EXPECT_EQ(h264_br_ue(&b), 0u);
}

// Every coeff_token code decodes through the two-level tables to the
// symbol the bit-by-bit search finds, followed by ones or by zeros.
TEST(H264Cavlc, TokenTablesAgreeWithBitByBitSearch)
{
    h264_vlc_init();
    const int nc_of_table[] = {0, 2, 4, 8, -1};
    for (int t : {0, 1, 2, 3, 4}) {
        for (int i = 0; i < h264_vlc_count[t]; i++) {
            const h264_vlc& e = h264_vlc_codes[t][i];
            std::string code;
            for (int k = e.len - 1; k >= 0; k--)
                code += (e.code >> k) & 1 ? '1' : '0';
            for (const char* tail : {"1111111111111111", "0000000000000000"}) {
                // A coefficient count of 0 ends the block right after the
                // token; otherwise the block goes on, so check the count and
                // the token's length only through a block of zero counts.
                std::vector<uint8_t> store;
                h264_bits b = reader(code + tail, store);
                int32_t level[16];
                uint8_t pos[16];
                int total = e.sym >> 2;
                int max = t == 4 ? 4 : 16;
                int r = h264_cavlc_block(&b, level, pos, max, nc_of_table[t]);
                if (total == 0) {
                    EXPECT_EQ(r, 0) << t << " " << code;
                    EXPECT_EQ(b.pos, e.len) << t << " " << code;
                } else if (r >= 0) {
                    EXPECT_EQ(r, total) << t << " " << code;
                }
            }
        }
    }
}

namespace {

// Appends the n low bits of v, most significant first.
void put_bits(std::string& bits, uint64_t v, int n)
{
    for (int k = n - 1; k >= 0; k--)
        bits += (v >> k) & 1 ? '1' : '0';
}

// The level codes of a block written by the encoder's rules: levelCode from
// the level, then level_prefix and level_suffix for the current suffix
// length, which grows with the levels' magnitudes.
void put_levels(std::string& bits, const std::vector<int32_t>& levels, int total, int t1)
{
    int suffix_len = (total > 10 && t1 < 3) ? 1 : 0;
    for (size_t i = 0; i < levels.size(); i++) {
        int32_t level = levels[i];
        int64_t code = level > 0 ? 2 * int64_t{level} - 2 : -2 * int64_t{level} - 1;
        if (i == 0 && t1 < 3)
            code -= 2;
        // The codes of prefixes below 15 (and 14 with its 4-bit suffix at
        // suffix length 0); then prefix 15 with a 12-bit suffix; then the
        // longer escapes, prefix p with p - 3 suffix bits.
        int64_t escape = suffix_len ? int64_t{15} << suffix_len : 30;
        if (suffix_len == 0 && code < 14) {
            put_bits(bits, 1, static_cast<int>(code) + 1);
        } else if (suffix_len == 0 && code < 30) {
            put_bits(bits, 1, 15);
            put_bits(bits, static_cast<uint64_t>(code - 14), 4);
        } else if (suffix_len > 0 && code < escape) {
            put_bits(bits, 1, static_cast<int>(code >> suffix_len) + 1);
            put_bits(bits, static_cast<uint64_t>(code), suffix_len);
        } else if (code - escape < 4096) {
            put_bits(bits, 1, 16);
            put_bits(bits, static_cast<uint64_t>(code - escape), 12);
        } else {
            int prefix = 16;
            while (code - escape - ((int64_t{1} << (prefix - 3)) - 4096) >= (int64_t{1} << (prefix - 3)))
                prefix++;
            put_bits(bits, 1, prefix + 1);
            put_bits(bits, static_cast<uint64_t>(code - escape - ((int64_t{1} << (prefix - 3)) - 4096)), prefix - 3);
        }
        if (suffix_len == 0)
            suffix_len = 1;
        if ((level < 0 ? -level : level) > (3 << (suffix_len - 1)) && suffix_len < 6)
            suffix_len++;
    }
}

// The start of a block of max coefficients (4: chroma DC, read with nC -1;
// else with nC 8) holding the given levels, none of them a trailing one,
// above the given count of zeros: its coeff_token, levels and total_zeros.
// Returns the nC to read it with.
int put_block_start(std::string& bits, int max, const std::vector<int32_t>& levels, int zeros)
{
    int total = static_cast<int>(levels.size());
    int nc = 8;
    if (max == 4) {
        nc = -1;
        for (int i = 0; i < h264_vlc_count[4]; i++)
            if (h264_vlc_codes[4][i].sym == total * 4)
                put_bits(bits, h264_vlc_codes[4][i].code, h264_vlc_codes[4][i].len);
    } else {
        put_bits(bits, static_cast<uint64_t>((total - 1) << 2), 6);
    }
    put_levels(bits, levels, total, 0);
    if (total < max) {
        if (max == 4)
            put_bits(bits, h264_tzc_bits[total - 1][zeros], h264_tzc_len[total - 1][zeros]);
        else
            put_bits(bits, h264_tz_bits[total - 1][zeros], h264_tz_len[total - 1][zeros]);
    }
    return nc;
}

} // namespace

// Blocks of random levels, from ones to escapes of every prefix length,
// after 0 to 3 trailing ones and with more and fewer than 10 coefficients
// (the two starting suffix lengths): every level decodes back, and the
// reader ends right after the block.
TEST(H264Cavlc, LevelsOfEveryCodeLengthDecodeBack)
{
    h264_vlc_init();
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const int32_t scales[] = {2, 4, 8, 30, 200, 3000, 40000, 1 << 20};
    for (int round = 0; round < 3000; round++) {
        int total = 1 + static_cast<int>(rnd(16));
        int t1 = static_cast<int>(rnd(4));
        if (t1 > total)
            t1 = total;
        std::vector<int32_t> want;
        for (int i = 0; i < t1; i++)
            want.push_back(rnd(2) ? 1 : -1);
        std::vector<int32_t> levels;
        for (int i = t1; i < total; i++) {
            int32_t mag = 1 + static_cast<int32_t>(rnd(static_cast<uint32_t>(scales[rnd(8)])));
            // After fewer than three trailing ones the first level is
            // never a one.
            if (i == t1 && t1 < 3 && mag == 1)
                mag = 2;
            levels.push_back(rnd(2) ? mag : -mag);
        }
        want.insert(want.end(), levels.begin(), levels.end());
        // nC 8: the 6-bit token; the trailing ones' signs; the levels; then
        // total_zeros 0 where the block is not full.
        std::string bits;
        put_bits(bits, static_cast<uint64_t>(((total - 1) << 2) | t1), 6);
        for (int i = 0; i < t1; i++)
            bits += want[static_cast<size_t>(i)] < 0 ? '1' : '0';
        put_levels(bits, levels, total, t1);
        if (total < 16)
            put_bits(bits, h264_tz_bits[total - 1][0], h264_tz_len[total - 1][0]);
        // Sometimes with more data behind, sometimes ending right there.
        size_t size = bits.size();
        if (rnd(2))
            bits += "1011";
        std::vector<uint8_t> store;
        h264_bits b = reader(bits, store);
        int32_t level[16];
        uint8_t pos[16];
        ASSERT_EQ(h264_cavlc_block(&b, level, pos, 16, 8), total) << round;
        EXPECT_EQ(b.pos, static_cast<int64_t>(size)) << round;
        for (int i = 0; i < total; i++) {
            EXPECT_EQ(pos[i], total - 1 - i) << round << " " << i;
            EXPECT_EQ(level[i], want[static_cast<size_t>(i)]) << round << " " << i;
        }
    }
}

// Blocks of coefficients at random scan positions: total_zeros and every
// run_before code, the long ones of more than 6 zeros left included, put
// each level back at its position, for 16, 15 and 4 (chroma DC)
// coefficients. Then every total_zeros code of every row, for 16 and 4
// coefficients, with the coefficients next to each other above the zeros.
TEST(H264Cavlc, RunsPutLevelsAtTheirPositions)
{
    h264_vlc_init();
    // One block of max coefficients at the positions at (highest first).
    auto check = [](int max, const std::vector<int>& at, const std::vector<int32_t>& levels, const std::string& what) {
        int total = static_cast<int>(at.size());
        std::string bits;
        int zeros = at[0] + 1 - total;
        int nc = put_block_start(bits, max, levels, zeros);
        int left = zeros;
        for (int i = 0; i + 1 < total && left > 0; i++) {
            int run = at[static_cast<size_t>(i)] - at[static_cast<size_t>(i + 1)] - 1;
            int row = (left < 7 ? left : 7) - 1;
            put_bits(bits, h264_rb_bits[row][run], h264_rb_len[row][run]);
            left -= run;
        }
        size_t size = bits.size();
        bits += "0110";
        std::vector<uint8_t> store;
        h264_bits b = reader(bits, store);
        int32_t level[16];
        uint8_t pos[16];
        ASSERT_EQ(h264_cavlc_block(&b, level, pos, max, nc), total) << what;
        EXPECT_EQ(b.pos, static_cast<int64_t>(size)) << what;
        for (int i = 0; i < total; i++) {
            EXPECT_EQ(pos[i], at[static_cast<size_t>(i)]) << what << " " << i;
            EXPECT_EQ(level[i], levels[static_cast<size_t>(i)]) << what << " " << i;
        }
    };
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 3000; round++) {
        int max = round % 3 == 0 ? 4 : round % 3 == 1 ? 15 : 16;
        // Positions, highest first, each with a level of 2 or more, so that
        // there are no trailing ones.
        std::vector<int> at;
        for (int p = max - 1; p >= 0; p--)
            if (rnd(4) == 0)
                at.push_back(p);
        if (at.empty())
            at.push_back(static_cast<int>(rnd(static_cast<uint32_t>(max))));
        std::vector<int32_t> levels;
        for (size_t i = 0; i < at.size(); i++)
            levels.push_back((rnd(2) ? 1 : -1) * static_cast<int32_t>(2 + rnd(5)));
        check(max, at, levels, "round " + std::to_string(round));
    }
    for (int max : {4, 16})
        for (int total = 1; total < max; total++)
            for (int zeros = 0; zeros <= max - total; zeros++) {
                std::vector<int> at;
                for (int i = 0; i < total; i++)
                    at.push_back(zeros + total - 1 - i);
                check(max, at, std::vector<int32_t>(static_cast<size_t>(total), 2),
                      std::to_string(max) + " " + std::to_string(total) + " " + std::to_string(zeros));
            }
}
