// CAVLC residual blocks: the coeff_token, level, total_zeros and run_before
// codes, decoded into coefficient levels in scan order.
#include "media/h264/h264_cavlc.h"

#include "media/h264/h264_tables.h"

h264_vlc h264_vlc_codes[5][70];
int h264_vlc_count[5];
int h264_vlc_ready;

namespace {

// The coeff_token tables in two levels, small enough to stay in the cache.
// Entries are (length << 8) | symbol, 0 where no code matches. The first
// level is indexed by the next 8 bits; where longer codes begin, its entry
// is TOK_SUB | n and second-level table n is indexed by the 8 bits after.
enum : uint16_t { TOK_SUB = 0x8000, TOK_SUBS = 16 };
uint16_t tok1[5][256];
uint16_t tok2[5][TOK_SUBS][256];

// Builds both levels of table t from its codes, which are free of
// prefixes: a code of up to 8 bits fills its span of the first level, a
// longer one its span of the second-level table under its first 8 bits.
void fill_token(int t)
{
    int subs = 0;
    for (int i = 0; i < h264_vlc_count[t]; i++) {
        const h264_vlc& e = h264_vlc_codes[t][i];
        const uint16_t entry = static_cast<uint16_t>((e.len << 8) | e.sym);
        if (e.len <= 8) {
            int shift = 8 - e.len;
            for (int k = 0; k < (1 << shift); k++)
                tok1[t][(e.code << shift) | k] = entry;
            continue;
        }
        uint16_t& first = tok1[t][e.code >> (e.len - 8)];
        if (!(first & TOK_SUB)) {
            // The standard tables need far fewer second-level tables than
            // there is room for.
            if (subs == TOK_SUBS)
                continue;
            first = static_cast<uint16_t>(TOK_SUB | subs++);
        }
        int shift = 16 - e.len;
        for (int k = 0; k < (1 << shift); k++)
            tok2[t][first & ~TOK_SUB][((e.code << shift) | k) & 255] = entry;
    }
}

void add(int t, int code, int len, int sym)
{
    h264_vlc_codes[t][h264_vlc_count[t]++] = {static_cast<uint16_t>(code), static_cast<uint8_t>(len),
                                              static_cast<uint8_t>(sym)};
}

// The total_zeros rows, each a direct index over as many bits as its
// longest code, packed one after another (the chroma DC rows after the
// others): tz_row[r] holds the row's start << 4 | its width. And the
// run_before codes up to 3 bits long by the zeros left, 1 to 16 (all but
// the longer codes of the row of more than 6, 000 then a run of zeros up to
// a one). Entries are (length << 4) | value, 0 where no code matches.
enum { TZ_ROWS = 18, TZ_SIZE = 1052 };
uint16_t tz_row[TZ_ROWS];
uint8_t tz_fast[TZ_SIZE], rb_fast[17][1 << 3];

// Levels whose code fits in the next 8 bits, by suffix length (rows 0-6)
// and, for the first level after fewer than three trailing ones, by suffix
// length 0 or 1 (rows LEVEL_FIRST + 0 and + 1): the level in bits 0-7, the
// code's length in bits 8-11 and the next suffix length in bits 12-15; 0
// where the code is longer.
enum { LEVEL_FIRST = 7, LEVEL_ROWS = 9 };
uint16_t level_tab[LEVEL_ROWS][256];

void fill_levels()
{
    for (int row = 0; row < LEVEL_ROWS; row++) {
        int suffix_len = row >= LEVEL_FIRST ? row - LEVEL_FIRST : row;
        bool first = row >= LEVEL_FIRST;
        for (int look = 0; look < 256; look++) {
            int prefix = look ? __builtin_clz(static_cast<uint32_t>(look)) - 24 : 8;
            int len = prefix + 1 + suffix_len;
            // Longer codes, and the prefixes of 14 and more whose suffixes
            // differ, go the slow way.
            if (prefix >= 14 || len > 8)
                continue;
            int32_t code = (prefix << suffix_len) + ((look >> (8 - len)) & ((1 << suffix_len) - 1));
            if (first)
                code += 2;
            int32_t level = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
            int next = suffix_len == 0 ? 1 : suffix_len;
            int32_t mag = level < 0 ? -level : level;
            if (mag > (3 << (next - 1)) && next < 6)
                next++;
            // Codes of 8 bits give levels up to 64 in size.
            if (level < -128 || level > 127)
                continue;
            level_tab[row][look] = static_cast<uint16_t>(static_cast<uint8_t>(level) | len << 8 | next << 12);
        }
    }
}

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

} // namespace

void h264_vlc_init()
{
    if (h264_vlc_ready)
        return;
    for (int t = 0; t < 4; t++)
        for (int s = 0; s < 68; s++)
            if (h264_coeff_token_len[t][s])
                add(t, h264_coeff_token_bits[t][s], h264_coeff_token_len[t][s], s);
    for (int s = 0; s < 20; s++)
        if (h264_cdl[s])
            add(4, h264_cdb[s], h264_cdl[s], s);
    int tz_at = 0;
    for (int r = 0; r < TZ_ROWS; r++) {
        const uint8_t* len = r < 15 ? h264_tz_len[r] : h264_tzc_len[r - 15];
        const uint8_t* bits = r < 15 ? h264_tz_bits[r] : h264_tzc_bits[r - 15];
        int n = r < 15 ? 16 : 4;
        int width = 0;
        for (int i = 0; i < n; i++)
            width = len[i] > width ? len[i] : width;
        if (tz_at + (1 << width) > TZ_SIZE)
            break;  // never: the rows are fixed and TZ_SIZE is their sum
        fill_small(tz_fast + tz_at, len, bits, n, width);
        tz_row[r] = static_cast<uint16_t>(tz_at << 4 | width);
        tz_at += 1 << width;
    }
    for (int left = 1; left <= 16; left++) {
        int r = (left < 7 ? left : 7) - 1;
        fill_small(rb_fast[left], h264_rb_len[r], h264_rb_bits[r], r == 6 ? 7 : 15, 3);
    }
    for (int t = 0; t < 5; t++)
        fill_token(t);
    fill_levels();
    h264_vlc_ready = 1;
}

int h264_vlc_get(h264_bits* b, const h264_vlc* table, int count)
{
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        code = (code << 1) | h264_br_bit(b);
        for (int i = 0; i < count; i++)
            if (table[i].len == len && table[i].code == code)
                return table[i].sym;
    }
    return -1;
}

namespace {

// The block's bits in a 64-bit window, most significant first: n of them
// are valid (the bits below them are the data's next bits or zeros), and
// next is the bit position of the first byte not yet loaded. Bits at or past
// the data's size read as zero, as through h264_br_peek; no byte past the size is
// ever loaded.
struct window {
    const uint8_t* data;
    int64_t size;
    int64_t next;
    uint64_t cache;
    int n;

    // Eight bytes from bit position at (a multiple of 8), zeros past the size.
    uint64_t load(int64_t at) const
    {
        if (at + 64 <= size) [[likely]] {
            uint64_t v;
            __builtin_memcpy(&v, data + (at >> 3), 8);
            return __builtin_bswap64(v);
        }
        uint64_t v = 0;
        for (int i = 0; i < 64; i += 8, at += 8) {
            uint64_t byte = 0;
            if (at < size) {
                byte = data[at >> 3];
                if (size - at < 8)
                    byte &= 0xffu << (8 - (size - at));
            }
            v |= byte << (56 - i);
        }
        return v;
    }
    // At least 56 valid bits afterwards.
    void refill()
    {
        cache |= load(next) >> n;
        int bytes = (63 - n) >> 3;
        next += bytes * 8;
        n += bytes * 8;
    }
    // At least k (up to 56) valid bits afterwards.
    void need(int k)
    {
        if (n < k)
            refill();
    }
    uint32_t peek(int k) const { return static_cast<uint32_t>(cache >> (64 - k)); }
    void skip(int k)
    {
        cache <<= k;
        n -= k;
    }
    uint32_t get(int k)
    {
        uint32_t v = peek(k);
        skip(k);
        return v;
    }
    int64_t pos() const { return next - n; }
};

window open_window(const h264_bits* b)
{
    // Positions before the data (none in practice) start at its first bit.
    int64_t pos = b->pos < 0 ? 0 : b->pos;
    // One load: the byte that holds the position and seven more, of which
    // the first seven count as loaded (at least 49 valid bits).
    int64_t at = pos & ~int64_t{7};
    int skip = static_cast<int>(pos & 7);
    window w{b->data, b->size, at + 56, 0, 56 - skip};
    w.cache = w.load(at) << skip;
    return w;
}

// Reads one code of a small table row; its value or -1.
int small_get(window& w, const uint8_t* fast, int width)
{
    uint8_t e = fast[w.peek(width)];
    if (!e)
        return -1;
    w.skip(e >> 4);
    return e & 15;
}

// The coeff_token through the tables; same result as h264_vlc_get.
int token(window& w, int t)
{
    uint32_t look = w.peek(16);
    uint16_t e = tok1[t][look >> 8];
    if (e & TOK_SUB)
        e = tok2[t][e & ~TOK_SUB][look & 255];
    if (!e)
        return -1;
    w.skip(e >> 8);
    return e & 0xff;
}

// One level whose code does not fit the level table: its level_prefix,
// suffix and the adjustment of the first level after fewer than three
// trailing ones. Returns false for a prefix too long for any level.
bool level_slow(window& w, int suffix_len, bool first, int32_t* level)
{
    w.refill();
    int prefix = w.cache ? __builtin_clzll(w.cache) : 64;
    if (prefix > 24)
        return false;
    w.skip(prefix + 1);
    int size = (prefix == 14 && suffix_len == 0) ? 4 : prefix >= 15 ? prefix - 3 : suffix_len;
    int32_t code = (prefix < 15 ? prefix : 15) << suffix_len;
    if (size > 0)
        code += static_cast<int32_t>(w.get(size));
    if (prefix >= 15 && suffix_len == 0)
        code += 15;
    if (prefix >= 16)
        code += (1 << (prefix - 3)) - 4096;
    if (first)
        code += 2;
    *level = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
    return true;
}

// The suffix length after a level.
int next_suffix_len(int suffix_len, int32_t level)
{
    if (suffix_len == 0)
        suffix_len = 1;
    int32_t mag = level < 0 ? -level : level;
    if (mag > (3 << (suffix_len - 1)) && suffix_len < 6)
        suffix_len++;
    return suffix_len;
}

} // namespace

int h264_cavlc_block(h264_bits* b, int32_t* coeff_level, uint8_t* coeff_pos, int max_coeff, int nc)
{
    // The coeff_token table by nC: -1 (chroma DC), 0-1, 2-3, 4-7, 8 and up.
    static constexpr uint8_t table_of_nc[18] = {4, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    window w = open_window(b);
    int sym = token(w, table_of_nc[nc < -1 ? 0 : nc > 16 ? 17 : nc + 1]);
    int total = sym >> 2;
    if (total > max_coeff || total <= 0) {
        b->pos = w.pos();
        return sym < 0 || total ? -1 : 0;
    }
    int t1 = sym & 3;

    // The trailing ones' sign bits, first to last from the window's top;
    // all three written, those past the count are overwritten or unused.
    for (int i = 0; i < 3; i++)
        coeff_level[i] = 1 - 2 * static_cast<int32_t>((w.cache >> (63 - i)) & 1);
    w.skip(t1);
    int suffix_len = (total > 10 && t1 < 3) ? 1 : 0;
    // The table row for the suffix length; the first level after fewer
    // than three trailing ones has rows of its own.
    int row = t1 < 3 ? LEVEL_FIRST + suffix_len : suffix_len;
    for (int i = t1; i < total; i++) {
        w.need(8);
        uint32_t e = level_tab[row][w.peek(8)];
        int32_t lv;
        if (e) [[likely]] {
            w.skip(static_cast<int>(e >> 8 & 15));
            lv = static_cast<int8_t>(e & 0xff);
            suffix_len = static_cast<int>(e >> 12);
        } else {
            if (!level_slow(w, suffix_len, row >= LEVEL_FIRST, &lv)) {
                b->pos = w.pos();
                return -1;
            }
            suffix_len = next_suffix_len(suffix_len, lv);
        }
        row = suffix_len;
        coeff_level[i] = lv;
    }

    // total_zeros (up to 9 bits) and every run_before of the block fit in
    // the 56 bits of one refill: up to 14 runs of 3 bits, or, where more
    // than 6 zeros allow a longer code, at most 9 coefficients and so 8
    // runs, one of up to 11 bits.
    w.refill();
    int zeros = 0;
    if (total < max_coeff) {
        // Chroma DC rows follow the others.
        int tz = tz_row[total - 1 + (max_coeff == 4 ? 15 : 0)];
        zeros = small_get(w, tz_fast + (tz >> 4), tz & 15);
        if (zeros < 0 || total + zeros > max_coeff) {
            b->pos = w.pos();
            return -1;
        }
    }
    // Scan positions from the last coefficient down: each run_before is the
    // number of zeros below the coefficient, until none are left.
    int p = total + zeros - 1;
    int left = zeros;
    int i = 0;
    for (; i < total - 1 && left > 0; i++) {
        int r;
        // The rows' codes of up to 3 bits never run past the zeros left.
        if (uint8_t e = rb_fast[left][w.peek(3)]) [[likely]] {
            w.skip(e >> 4);
            r = e & 15;
        } else {
            // More than 6 zeros left, code 0001 (run 7) to 00000000001
            // (run 14).
            int z = __builtin_clzll(w.cache | 1);
            r = z + 4;
            if (z > 10 || r > left) {
                b->pos = w.pos();
                return -1;
            }
            w.skip(z + 1);
        }
        coeff_pos[i] = static_cast<uint8_t>(p);
        p -= r + 1;
        left -= r;
    }
    // The rest lie next to each other, down from p.
#if H264_SSE2
    // All sixteen entries at once, keeping the first i.
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i run = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(p + i)), iota);
    const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(i)), iota);
    __m128i* out = reinterpret_cast<__m128i*>(coeff_pos);
    const __m128i old = _mm_loadu_si128(out);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, run)));
#else
    for (; i < total; i++)
        coeff_pos[i] = static_cast<uint8_t>(p--);
#endif
    b->pos = w.pos();
    return total;
}
