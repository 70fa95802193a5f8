// CAVLC residual blocks: the coeff_token, level, total_zeros and run_before
// codes, decoded into coefficient levels in scan order.
#include "media/h264/h264_cavlc.h"

#include "media/h264/h264_tables.h"

#include <vector>

h264_vlc vt[5][70];
int nvt[5];
int vlc_ready;

namespace {

// The coeff_token tables in two levels, small enough to stay in the cache.
// Entries are (length << 8) | symbol, 0 where no code matches. The first
// level is indexed by the next 8 bits; where longer codes begin, its entry
// is TOK_SUB | n and second-level table n is indexed by the 8 bits after.
enum : uint16_t { TOK_SUB = 0x8000, TOK_SUBS = 16 };
uint16_t tok1[5][256];
uint16_t tok2[5][TOK_SUBS][256];

// Builds both levels of table t from its codes.
void fill_token(int t)
{
    // The direct index over 16 bits, from which the two levels are cut.
    std::vector<uint16_t> full(1 << 16);
    for (int i = 0; i < nvt[t]; i++) {
        const h264_vlc& e = vt[t][i];
        int shift = 16 - e.len;
        for (int k = 0; k < (1 << shift); k++)
            full[(e.code << shift) | k] = static_cast<uint16_t>((e.len << 8) | e.sym);
    }
    int subs = 0;
    for (int p = 0; p < 256; p++) {
        const uint16_t* row = full.data() + (p << 8);
        bool same = true;
        for (int k = 1; k < 256; k++)
            same = same && row[k] == row[0];
        if (same && (row[0] >> 8) <= 8) {
            tok1[t][p] = row[0];
            continue;
        }
        // The standard tables need far fewer second-level tables than there
        // is room for.
        if (subs == TOK_SUBS)
            continue;
        for (int k = 0; k < 256; k++)
            tok2[t][subs][k] = row[k];
        tok1[t][p] = static_cast<uint16_t>(TOK_SUB | subs++);
    }
}

void add(int t, int code, int len, int sym)
{
    vt[t][nvt[t]++] = {static_cast<uint16_t>(code), static_cast<uint8_t>(len), static_cast<uint8_t>(sym)};
}

// Direct index of the total_zeros (9-bit look-ahead) and run_before rows:
// (length << 4) | value, 0 where no code matches.
uint8_t tz_fast[15][1 << 9], tzc_fast[3][1 << 9], rb_fast[7][1 << 11];
// Look-ahead of each run_before row: its longest code.
constexpr int rb_width[7] = {3, 3, 3, 3, 3, 3, 11};

void fill_small(uint8_t* fast, const uint8_t* len, const uint8_t* bits, int n, int width)
{
    // Backwards, so that the first matching code of the row wins.
    for (int i = n - 1; i >= 0; i--) {
        if (!len[i])
            continue;
        int shift = width - len[i];
        for (int k = 0; k < (1 << shift); k++)
            fast[(bits[i] << shift) | k] = static_cast<uint8_t>((len[i] << 4) | i);
    }
}

// Reads one code of a small table row; its value or -1.
int small_get(h264_bits* b, const uint8_t* fast, int width)
{
    uint8_t e = fast[br_peek(b, width)];
    if (!e)
        return -1;
    b->pos += e >> 4;
    return e & 15;
}

} // namespace

void h264_vlc_init()
{
    if (vlc_ready)
        return;
    for (int t = 0; t < 3; t++)
        for (int s = 0; s < 68; s++)
            if (h264_coeff_token_len[t][s])
                add(t, h264_coeff_token_bits[t][s], h264_coeff_token_len[t][s], s);
    for (int s = 0; s < 20; s++)
        if (h264_cdl[s])
            add(4, h264_cdb[s], h264_cdl[s], s);
    for (int r = 0; r < 15; r++)
        fill_small(tz_fast[r], h264_tz_len[r], h264_tz_bits[r], 16, 9);
    for (int r = 0; r < 3; r++)
        fill_small(tzc_fast[r], h264_tzc_len[r], h264_tzc_bits[r], 4, 9);
    for (int r = 0; r < 7; r++)
        fill_small(rb_fast[r], h264_rb_len[r], h264_rb_bits[r], 15, rb_width[r]);
    for (int t = 0; t < 5; t++)
        fill_token(t);
    vlc_ready = 1;
}

int vlc_get(h264_bits* b, const h264_vlc* table, int count)
{
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        code = (code << 1) | br_bit(b);
        for (int i = 0; i < count; i++)
            if (table[i].len == len && table[i].code == code)
                return table[i].sym;
    }
    return -1;
}

namespace {

// The coeff_token through the tables; same result as vlc_get.
int token(h264_bits* b, int t)
{
    uint32_t look = br_peek(b, 16);
    uint16_t e = tok1[t][look >> 8];
    if (e & TOK_SUB)
        e = tok2[t][e & ~TOK_SUB][look & 255];
    if (!e)
        return -1;
    b->pos += e >> 8;
    return e & 0xff;
}

} // namespace

int cavlc_block(h264_bits* b, int32_t* coeff_level, uint8_t* coeff_pos, int max_coeff, int nc)
{
    int total, t1;
    if (nc >= 8) {
        uint32_t v = br_bits(b, 6);
        if (v == 3) {
            total = 0;
            t1 = 0;
        } else {
            t1 = static_cast<int>(v & 3);
            total = static_cast<int>(v >> 2) + 1;
            if (t1 > total)
                return -1;
        }
    } else {
        int sym = token(b, nc < 0 ? 4 : nc < 2 ? 0 : nc < 4 ? 1 : 2);
        if (sym < 0)
            return -1;
        total = sym >> 2;
        t1 = sym & 3;
    }
    if (total > max_coeff)
        return -1;
    if (total == 0)
        return 0;

    int32_t level[16];
    int suffix_len = (total > 10 && t1 < 3) ? 1 : 0;
    // The trailing ones' sign bits in one read.
    uint32_t signs = br_bits(b, t1);
    for (int i = 0; i < t1; i++)
        level[i] = 1 - 2 * static_cast<int32_t>((signs >> (t1 - 1 - i)) & 1);
    for (int i = t1; i < total; i++) {
        // level_prefix: the leading zeros of a look-ahead (zeros past the
        // end of the data make it too long).
        uint32_t look = br_peek(b, 32);
        int prefix = look ? __builtin_clz(look) : 32;
        if (prefix > 24)
            return -1;
        b->pos += prefix + 1;
        int size = (prefix == 14 && suffix_len == 0) ? 4 : prefix >= 15 ? prefix - 3 : suffix_len;
        int32_t code = (prefix < 15 ? prefix : 15) << suffix_len;
        if (size > 0)
            code += static_cast<int32_t>(br_bits(b, size));
        if (prefix >= 15 && suffix_len == 0)
            code += 15;
        if (prefix >= 16)
            code += (1 << (prefix - 3)) - 4096;
        if (i == t1 && t1 < 3)
            code += 2;
        level[i] = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
        if (suffix_len == 0)
            suffix_len = 1;
        int32_t mag = level[i] < 0 ? -level[i] : level[i];
        if (mag > (3 << (suffix_len - 1)) && suffix_len < 6)
            suffix_len++;
    }

    int zeros = 0;
    if (total < max_coeff) {
        if (max_coeff == 4)
            zeros = small_get(b, tzc_fast[total - 1], 9);
        else
            zeros = small_get(b, tz_fast[total - 1], 9);
        if (zeros < 0 || total + zeros > max_coeff)
            return -1;
    }
    int run[16];
    int left = zeros;
    for (int i = 0; i < total - 1; i++) {
        run[i] = 0;
        if (left > 0) {
            int row = (left < 7 ? left : 7) - 1;
            int r = small_get(b, rb_fast[row], rb_width[row]);
            if (r < 0 || r > left)
                return -1;
            run[i] = r;
            left -= r;
        }
    }
    run[total - 1] = left;
    int pos = -1;
    for (int i = total - 1; i >= 0; i--) {
        pos += run[i] + 1;
        if (pos >= max_coeff)
            return -1;
        coeff_pos[i] = static_cast<uint8_t>(pos);
        coeff_level[i] = level[i];
    }
    return total;
}
