// AAC-LC decoder in fixed point. Spectra are 64-bit values with 4 fractional
// bits in the unit of the standard's dequantised value, so the filterbank's
// output in the same format is the 16-bit sample times 16. TNS works in Q14,
// windows and filterbank factors in Q15; only the noise-substitution level is
// computed in floating point.
#include "media/audio/aac.h"

#include "foundation/mem.h"
#include "media/audio/aac_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace aac_tables;

namespace {

// The window sequences of a channel's frame.
enum window_sequence { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };
// Book numbers above 11 have no Huffman tree here: they mark a band whose lines are made from
// noise or from the left channel. Number 12 is refused in the section data.
constexpr int NOISE_HCB = 13, INTENSITY_HCB2 = 14, INTENSITY_HCB = 15;

// Largest absolute value of each spectral codebook.
constexpr int lav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
// 2^(k/4) in Q14.
constexpr int64_t mant[4] = {16384, 19484, 23170, 27554};
// Dequantised and derived spectral values stay within this magnitude.
constexpr int64_t spec_cap = (int64_t(1) << 30) - 1;
// TNS filter outputs are held below this, so a filter from a damaged stream
// cannot overflow its 64-bit sums.
constexpr int64_t tns_cap = (int64_t(1) << 34) - 1;
constexpr int max_code_bits = 24;

// Bit reversal of 9-bit indexes for the 512-point FFT; shifted right by 3
// it is the reversal of 6-bit indexes for the 64-point one.
constexpr auto rev9 = [] {
    // Index 1 becomes 256 for nine bits; shifted right by 3 that is 32, the reversal of 1 in six
    // bits.
    std::array<uint16_t, 512> r{};
    for (int i = 0; i < 512; i++) {
        int v = 0;
        for (int b = 0; b < 9; b++)
            v |= ((i >> b) & 1) << (8 - b);
        r[size_t(i)] = uint16_t(v);
    }
    return r;
}();

// Quantised values of the channel being decoded, shared by every decoder.
int32_t quant[1024];

// Reads never fail. Parsers read on through zero bits and ask over() at certain points, which
// keeps the single reads simple but makes those checks essential.
struct bit_reader {
    const unsigned char* data;
    long size;   // in bits
    long pos;    // in bits; may run past size, reading zero bits
    bool over() const { return pos > size; }
    long left() const { return size - pos; }
};

// Reads n bits (n <= 32), most significant first; bits past the end read 0.
uint32_t gbn(bit_reader& b, int n)
{
    if (n <= 0)
        return 0;
    long p = b.pos;
    b.pos += n;
    // The fast path gathers the bytes that hold the field and drops the bits behind it. With pos 5
    // and n 6 it takes bytes 0 and 1 and drops 5 bits. Even 32 unaligned bits span only five
    // bytes, which fit in acc.
    if (p >= 0 && p + n <= b.size) {
        long first = p >> 3, last = (p + n - 1) >> 3;
        uint64_t acc = 0;
        for (long i = first; i <= last; i++)
            acc = (acc << 8) | b.data[i];
        int drop = int((last + 1) * 8 - (p + n));
        return uint32_t((acc >> drop) & ((uint64_t(1) << n) - 1));
    }
    // Near or past the end the field is built bit by bit, so that no byte outside the data is
    // touched.
    uint32_t v = 0;
    for (int i = 0; i < n; i++, p++) {
        uint32_t bit = 0;
        if (p >= 0 && p < b.size)
            bit = (b.data[p >> 3] >> (7 - (p & 7))) & 1;
        v = (v << 1) | bit;
    }
    return v;
}

inline int get1(bit_reader& b)
{
    long p = b.pos++;
    if (p < 0 || p >= b.size)
        return 0;
    return (b.data[p >> 3] >> (7 - (p & 7))) & 1;
}

// A Huffman tree: pairs of entries, node 0 first; the pair of a node holds
// the entries for the next bit 0 and 1. Above 0: the next node; below 0: the
// one's complement of the symbol; 0: no such code.
int16_t* build_tree(int count, const uint8_t* lengths, const uint64_t* codes64, const uint16_t* codes16)
{
    // The entries are not cleared here: the build relies on mem_alloc giving zeroed memory,
    // because 0 stands for a free slot.
    int nodes = 2 * count;
    auto* tree = static_cast<int16_t*>(mem_alloc(sizeof(int16_t) * 2 * size_t(nodes)));
    if (!tree)
        return nullptr;
    // Node 0 is the root, so new nodes are numbered from 1 and an entry of 0 can never be mistaken
    // for a link.
    int used = 1;
    for (int sym = 0; sym < count; sym++) {
        int len = lengths[sym];
        if (len == 0)
            continue;
        uint64_t code = codes64 ? codes64[sym] : codes16[sym];
        int node = 0;
        for (int i = len - 1; i >= 0; i--) {
            int bit = int((code >> i) & 1);
            int16_t& e = tree[node * 2 + bit];
            if (i == 0) {
                // The slot of a code's last bit must be free; otherwise two codes are equal or
                // this one is the beginning of a longer one.
                if (e != 0) {
                    mem_free(tree);
                    return nullptr;
                }
                // The complement keeps symbol 0 apart from a free slot: 0 is stored as -1, 5 as
                // -6.
                e = int16_t(~sym);
            } else if (e == 0) {
                if (used >= nodes) {
                    mem_free(tree);
                    return nullptr;
                }
                e = int16_t(used);
                node = used++;
            } else if (e < 0) {
                // A leaf in the middle of the path means that a shorter code is a prefix of this
                // one, so the set cannot be decoded.
                mem_free(tree);
                return nullptr;
            } else {
                node = e;
            }
        }
    }
    return tree;
}

// The next symbol, or -1 for a code that is not in the tree or is too long.
int huff(bit_reader& b, const int16_t* tree)
{
    int node = 0;
    for (int depth = 0; depth < max_code_bits; depth++) {
        // Past the end of the data this follows the zero branch, and the depth limit bounds the
        // walk in any case.
        int e = tree[node * 2 + get1(b)];
        if (e < 0)
            return ~e;
        if (e == 0)
            return -1;
        node = e;
    }
    return -1;
}

int16_t clamp16(int64_t v)
{
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

} // namespace

// The overlap and the previous window shape carry over from frame to frame and belong to this
// channel alone. The other fields describe the frame in hand.
struct aac_chan {
    // ICS information of the current frame.
    int window_sequence, window_shape, max_sfb;
    // The lengths in group_len add up to num_windows; the windows of a group share codebooks and
    // scale factors.
    int num_window_groups, group_len[8], num_windows, num_swb, tns_max;
    const int16_t* swb;
    // Section codebook and scale factor / intensity position / noise energy.
    uint8_t book[8][64];
    int32_t sf[8][64];
    // TNS data per window.
    int tns_present;
    uint8_t tns_nfilt[8], tns_res[8];
    uint8_t tns_len[8][4], tns_order[8][4], tns_dir[8][4];
    int16_t tns_coef[8][4][12];
    // A long frame fills all 1024 lines; a short one holds eight spectra of 128, window w starting
    // at w * 128.
    int64_t spec[1024];
    int64_t overlap[1024];
    int prev_shape, prev_sequence;
};

// The work buffers serve both channels, so channels are synthesised one after the other and time
// must be used up before the next synth call overwrites it.
struct aac_dec {
    int sfi, rate, channels;
    aac_chan ch[2];
    // Filled only for a pair with common window information, one flag per group and band.
    uint16_t ms[8][64];
    int64_t time[1024];       // time output of the last synthesised channel
    int64_t frame[2048];      // windowed output of one frame before overlap-add
    int64_t dct[1024];        // one inverse transform's output
    int64_t fre[512], fim[512];
    // The generator's state runs on through bands, channels and frames, so successive noise bands
    // differ.
    uint32_t noise;
    int16_t* tree[12];        // 0: scale factors, 1..11: spectral codebooks
};

namespace {

// Reads the ICS information into ch; 0 when refused.
bool ics_info(bit_reader& b, aac_chan& ch, int sfi)
{
    gbn(b, 1);   // reserved
    ch.window_sequence = int(gbn(b, 2));
    ch.window_shape = int(gbn(b, 1));
    if (ch.window_sequence == EIGHT_SHORT) {
        ch.max_sfb = int(gbn(b, 4));
        int grouping = int(gbn(b, 7));
        ch.num_windows = 8;
        ch.num_swb = aac_nswb_short[sfi];
        ch.swb = aac_swb_short[sfi];
        ch.tns_max = aac_tns_max_short[sfi];
        ch.num_window_groups = 1;
        ch.group_len[0] = 1;
        // Each bit, highest first, tells whether the next window joins the current group. The
        // pattern 1110111 gives two groups of four windows.
        for (int i = 6; i >= 0; i--) {
            if (grouping & (1 << i)) {
                ch.group_len[ch.num_window_groups - 1]++;
            } else {
                ch.group_len[ch.num_window_groups] = 1;
                ch.num_window_groups++;
            }
        }
    } else {
        ch.max_sfb = int(gbn(b, 6));
        if (gbn(b, 1))   // main-profile prediction
            return false;
        ch.num_windows = 1;
        ch.num_swb = aac_nswb_long[sfi];
        ch.swb = aac_swb_long[sfi];
        ch.tns_max = aac_tns_max_long[sfi];
        ch.num_window_groups = 1;
        ch.group_len[0] = 1;
    }
    // Later code reads swb[i + 1] for bands below max_sfb, so a larger count than the table has
    // must be refused here.
    return ch.max_sfb <= ch.num_swb && !b.over();
}

// Lets the second channel of a pair use the window information read once for both. The overlap and
// previous shape stay untouched, since they are the channel's own history.
void copy_ics_info(aac_chan& to, const aac_chan& from)
{
    to.window_sequence = from.window_sequence;
    to.window_shape = from.window_shape;
    to.max_sfb = from.max_sfb;
    to.num_window_groups = from.num_window_groups;
    std::memcpy(to.group_len, from.group_len, sizeof to.group_len);
    to.num_windows = from.num_windows;
    to.num_swb = from.num_swb;
    to.tns_max = from.tns_max;
    to.swb = from.swb;
}

// Computes |q|^(4/3) * 2^((sf - 100) / 4) in fixed point. The quarter steps come from mant, where
// sf & 3 suffices because 100 is a multiple of 4, and the whole steps from the shift. For sf 106
// that is mant[2] and one doubling, together 2^1.5.
int64_t dequant(int q, int sf)
{
    if (q == 0)
        return 0;
    // Escape values reach 8191 and a pulse may add to that, so the index is held at 8191.
    int a = std::min(q < 0 ? -q : q, 8191);
    int64_t v = mant[sf & 3] * aac_pow43[a];
    int e = ((sf - 100) >> 2) - 18;
    if (e >= 0) {
        e = std::min(e, 30);
        // The limit is compared before shifting, so the left shift cannot overflow.
        v = v > (spec_cap >> e) ? spec_cap : v << e;
    } else {
        v >>= std::min(-e, 62);
    }
    v = std::min(v, spec_cap);
    return q < 0 ? -v : v;
}

// Fills one band of one window with noise at the given energy.
void noise_band(aac_dec* dec, int64_t* line, int width, int energy)
{
    // Draws raw noise first and measures it, then scales the band so that the root of its summed
    // squares is 2^(energy / 4), with 16 accounting for the four fractional bits. Energy 8 gives
    // 4, stored as 64.
    double sum = 0;
    for (int k = 0; k < width; k++) {
        dec->noise = dec->noise * 1664525u + 1013904223u;
        int v = int16_t(dec->noise >> 16);
        line[k] = v;
        sum += double(v) * v;
    }
    if (sum <= 0) {
        // No noise to scale: leave the band silent rather than divide by zero.
        for (int k = 0; k < width; k++)
            line[k] = 0;
        return;
    }
    // The energy comes from the stream; hold it where the scale stays finite.
    double scale = 16.0 * std::pow(2.0, std::clamp(energy, -1000, 1000) * 0.25) / std::sqrt(sum);
    for (int k = 0; k < width; k++) {
        double v = double(line[k]) * scale;
        // The clamp comes before the conversion, because a double outside the range of int64_t has
        // no defined integer value.
        v = std::clamp(v, -double(spec_cap), double(spec_cap));
        line[k] = int64_t(v);
    }
}

// Reads one codeword of a spectral book and its sign and escape bits;
// false when the code is not in the tree or an escape is too long.
bool spectral_word(bit_reader& b, const int16_t* tree, int cb, int* v)
{
    int sym = huff(b, tree);
    if (sym < 0)
        return false;
    // Books 1 to 4 pack four base-3 digits into a symbol. In books 1 and 2 the digits carry the
    // sign, so symbol 40, digits 1 1 1 1, is four zeros. Books 3 and 4 hold magnitudes, and each
    // nonzero one is followed by a sign bit.
    if (cb <= 4) {
        int off = cb <= 2 ? 1 : 0;
        v[0] = sym / 27 - off;
        v[1] = sym / 9 % 3 - off;
        v[2] = sym / 3 % 3 - off;
        v[3] = sym % 3 - off;
        if (cb >= 3)
            for (int i = 0; i < 4; i++)
                if (v[i] && get1(b))
                    v[i] = -v[i];
        return true;
    }
    // Two base-9 digits, already signed: symbol 40 is the pair 0, 0.
    if (cb <= 6) {
        v[0] = sym / 9 - 4;
        v[1] = sym % 9 - 4;
        return true;
    }
    // The remaining books hold pairs of magnitudes in base lav + 1, which is 17 for book 11. Both
    // sign bits come before any escape bits, so the two loops cannot be merged.
    int mod = lav[cb] + 1;
    v[0] = sym / mod;
    v[1] = sym % mod;
    for (int i = 0; i < 2; i++)
        if (v[i] && get1(b))
            v[i] = -v[i];
    if (cb == 11) {
        for (int i = 0; i < 2; i++) {
            if (v[i] != 16 && v[i] != -16)
                continue;
            // A magnitude of 16 announces an escape: the count of one bits sets the width of the
            // rest. Two ones give n = 6 and a value from 64 to 127. At most eight ones are
            // allowed, so the largest value is 8191, the last index that dequant uses.
            int ones = 0;
            while (get1(b)) {
                if (++ones > 8)
                    return false;
            }
            int n = ones + 4;
            int mag = (1 << n) + int(gbn(b, n));
            v[i] = v[i] < 0 ? -mag : mag;
        }
    }
    return true;
}

// Reads one channel stream into ch and dequantises its spectrum; false when
// the stream is refused or broken.
bool decode_ics(aac_dec* dec, bit_reader& b, aac_chan& ch, bool common)
{
    // The parts are read strictly in stream order, and each depends on earlier ones: the sections
    // need max_sfb, the scale factors need the sections, the spectrum needs both. With common set,
    // the caller has already filled the window information of ch.
    int global_gain = int(gbn(b, 8));
    if (!common && !ics_info(b, ch, dec->sfi))
        return false;
    bool is_short = ch.window_sequence == EIGHT_SHORT;

    // Section data.
    int sect_bits = is_short ? 3 : 5;
    // A length field of all ones means that more follows. In a long frame 31 then 4 makes 35
    // bands; in a short one 7, 7, 1 makes 15.
    uint32_t esc = (1u << sect_bits) - 1;
    for (int g = 0; g < ch.num_window_groups; g++) {
        int k = 0;
        while (k < ch.max_sfb) {
            int cb = int(gbn(b, 4));
            if (cb == 12)
                return false;
            int len = 0;
            uint32_t incr;
            while ((incr = gbn(b, sect_bits)) == esc) {
                len += int(esc);
                if (b.over() || len > 64)
                    return false;
            }
            len += int(incr);
            // Keeps the section inside the bands in use. A section of length 0 makes no progress,
            // but the over() test ends a run of them once the data is used up.
            if (b.over() || k + len > ch.max_sfb)
                return false;
            for (int i = k; i < k + len; i++)
                ch.book[g][i] = uint8_t(cb);
            k += len;
        }
        // Bands above max_sfb count as empty, so no book from an earlier frame survives; stereo
        // may look at them when the channels' band counts differ.
        for (int i = ch.max_sfb; i < 64; i++)
            ch.book[g][i] = 0;
    }

    // Scale factors, intensity positions and noise energies.
    int sf = global_gain, is_pos = 0, noise = global_gain - 90;
    bool noise_first = true;
    for (int g = 0; g < ch.num_window_groups; g++) {
        for (int i = 0; i < ch.max_sfb; i++) {
            int cb = ch.book[g][i];
            if (cb == 0) {
                ch.sf[g][i] = 0;
            } else if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) {
                is_pos += huff(b, dec->tree[0]) - 60;
                ch.sf[g][i] = is_pos;
            } else if (cb == NOISE_HCB) {
                // The first noise band of a channel has a plain 9-bit value instead of a Huffman
                // code, offset by 256 so that it can go either way.
                if (noise_first) {
                    noise += int(gbn(b, 9)) - 256;
                    noise_first = false;
                } else {
                    noise += huff(b, dec->tree[0]) - 60;
                }
                ch.sf[g][i] = noise;
            } else {
                sf += huff(b, dec->tree[0]) - 60;
                // This range also keeps the shifts in dequant within bounds.
                if (sf < 0 || sf > 255)
                    return false;
                ch.sf[g][i] = sf;
            }
        }
    }
    if (b.over())
        return false;

    // Pulse data.
    int npulse = 0, pulse_pos[4] = {}, pulse_amp[4] = {};
    if (gbn(b, 1)) {
        if (is_short)
            return false;
        // The pulses are only noted here, because the quantised lines they change are read further
        // on. Each position is an offset from the one before, starting at the lower edge of band
        // start.
        npulse = int(gbn(b, 2)) + 1;
        int start = int(gbn(b, 6));
        if (start >= ch.num_swb)
            return false;
        int off = ch.swb[start];
        for (int i = 0; i < npulse; i++) {
            off += int(gbn(b, 5));
            pulse_pos[i] = off;
            pulse_amp[i] = int(gbn(b, 4));
        }
    }

    // TNS data.
    ch.tns_present = int(gbn(b, 1));
    // Without TNS the filter fields keep old contents, which is harmless as synth checks
    // tns_present before using them.
    if (ch.tns_present) {
        for (int w = 0; w < ch.num_windows; w++) {
            int nf = int(gbn(b, is_short ? 1 : 2));
            ch.tns_nfilt[w] = uint8_t(nf);
            if (!nf)
                continue;
            int res = int(gbn(b, 1));
            ch.tns_res[w] = uint8_t(res);
            for (int f = 0; f < nf; f++) {
                // The length is kept even for a filter of order 0, since apply_tns still moves
                // down by it to find the next filter's range.
                ch.tns_len[w][f] = uint8_t(gbn(b, is_short ? 4 : 6));
                int order = int(gbn(b, is_short ? 3 : 5));
                // The coefficient array has room for 12 entries per filter.
                if (order > (is_short ? 7 : 12))
                    return false;
                ch.tns_order[w][f] = uint8_t(order);
                if (!order)
                    continue;
                ch.tns_dir[w][f] = uint8_t(gbn(b, 1));
                int compress = int(gbn(b, 1));
                const int16_t* table = compress ? (res ? aac_tns_1_4 : aac_tns_1_3)
                                                : (res ? aac_tns_0_4 : aac_tns_0_3);
                // The width matches the chosen table: 4 bits at the finer resolution, 3 at the
                // coarser, and one fewer when compressed.
                int nbits = res + 3 - compress;
                for (int i = 0; i < order; i++)
                    ch.tns_coef[w][f][i] = table[gbn(b, nbits)];
            }
        }
    }

    // Gain control belongs to another profile.
    if (gbn(b, 1))
        return false;
    if (b.over())
        return false;

    // Spectral data, stored window by window.
    std::memset(quant, 0, sizeof quant);
    int win = 0;
    // The stream runs by group, band, then window, while quant is laid out by window; win is the
    // number of windows in the groups already passed.
    for (int g = 0; g < ch.num_window_groups; g++) {
        for (int i = 0; i < ch.max_sfb; i++) {
            int cb = ch.book[g][i];
            if (cb == 0 || cb > 11)
                continue;
            int dim = cb <= 4 ? 4 : 2;
            const int16_t* tree = dec->tree[cb];
            for (int w = 0; w < ch.group_len[g]; w++) {
                int32_t* q = quant + (win + w) * 128;
                for (int k = ch.swb[i]; k < ch.swb[i + 1]; k += dim) {
                    int v[4];
                    if (!spectral_word(b, tree, cb, v))
                        return false;
                    for (int j = 0; j < dim; j++)
                        q[k + j] = v[j];
                }
                // Checking once per band and window is enough, since reads past the end give zeros
                // and the loops are bounded.
                if (b.over())
                    return false;
            }
        }
        win += ch.group_len[g];
    }
    for (int i = 0; i < npulse; i++) {
        if (pulse_pos[i] >= 1024)
            continue;
        int32_t& q = quant[pulse_pos[i]];
        // A pulse enlarges the magnitude; a line at zero goes negative, so amplitude 3 makes it
        // -3.
        q = q > 0 ? q + pulse_amp[i] : q - pulse_amp[i];
    }

    // Dequantisation and noise substitution.
    std::memset(ch.spec, 0, sizeof ch.spec);
    win = 0;
    for (int g = 0; g < ch.num_window_groups; g++) {
        for (int i = 0; i < ch.max_sfb; i++) {
            int cb = ch.book[g][i];
            int lo = ch.swb[i], hi = ch.swb[i + 1];
            for (int w = 0; w < ch.group_len[g]; w++) {
                int base = (win + w) * 128;
                // Empty and intensity bands get nothing here and stay zero; stereo fills the
                // intensity ones from the left channel.
                if (cb >= 1 && cb <= 11) {
                    for (int k = lo; k < hi; k++)
                        ch.spec[base + k] = dequant(quant[base + k], ch.sf[g][i]);
                } else if (cb == NOISE_HCB) {
                    noise_band(dec, ch.spec + base + lo, hi - lo, ch.sf[g][i]);
                }
            }
        }
        win += ch.group_len[g];
    }
    return true;
}

// Temporal noise shaping: the all-pole filters of each window over their
// band ranges, in Q14.
void apply_tns(aac_chan& ch)
{
    // Filter ranges count down from the top band of the frame, yet lines are only filtered below
    // this limit.
    int limit = std::min(ch.tns_max, ch.max_sfb);
    for (int w = 0; w < ch.num_windows; w++) {
        int64_t* x = ch.spec + w * 128;
        int bottom = ch.num_swb;
        for (int f = 0; f < ch.tns_nfilt[w]; f++) {
            int top = bottom;
            // Each filter starts where the previous one ended. With 49 bands and lengths 20 and 10
            // they cover bands 29 to 48 and 19 to 28.
            bottom = std::max(top - ch.tns_len[w][f], 0);
            int order = ch.tns_order[w][f];
            if (!order)
                continue;
            // Reflection coefficients to direct-form filter coefficients.
            int64_t a[13] = {16384}, t[13];
            // Raises the order one step at a time. The new values go through t because a[m - i] is
            // still needed in its old form; for order 2 the result is a[1] = k1 + k1 * k2 and a[2]
            // = k2.
            for (int m = 1; m <= order; m++) {
                int64_t k = ch.tns_coef[w][f][m - 1];
                for (int i = 1; i < m; i++)
                    t[i] = a[i] + ((k * a[m - i] + 8192) >> 14);
                for (int i = 1; i < m; i++)
                    a[i] = t[i];
                a[m] = k;
            }
            int start = ch.swb[std::min(bottom, limit)];
            int end = ch.swb[std::min(top, limit)];
            int size = end - start;
            if (size <= 0)
                continue;
            // The direction decides which end is filtered first. Either way x[pos - i * inc] is a
            // line this filter has already replaced, which makes it recursive, so the lines cannot
            // be handled in another order.
            int inc = ch.tns_dir[w][f] ? -1 : 1;
            int pos = ch.tns_dir[w][f] ? end - 1 : start;
            for (int m = 0; m < size; m++, pos += inc) {
                int64_t acc = 0;
                // The first lines have fewer predecessors inside the range, so they use fewer
                // coefficients.
                for (int i = 1; i <= std::min(m, order); i++)
                    acc += a[i] * x[pos - i * inc];
                x[pos] = std::clamp(x[pos] - ((acc + 8192) >> 14), -tns_cap, tns_cap);
            }
        }
    }
}

// The DCT-IV of m = 1024 or 128 lines into out, by way of an m/2-point
// complex FFT between two rotations, scaled by 1/m (the inverse MDCT's 2/N),
// so that the transform's output is in the unit of its input.
void imdct_half(aac_dec* dec, const int64_t* in, int m, int64_t* out)
{
    int n = m / 2;
    const int16_t* rc = m == 1024 ? aac_rot_c_long : aac_rot_c_short;
    const int16_t* rs = m == 1024 ? aac_rot_s_long : aac_rot_s_short;
    int64_t* re = dec->fre;
    int64_t* im = dec->fim;

    // The input is shifted down until its peak is below 2^23, and the shift s is undone at the
    // end. A silent spectrum keeps s at 0.
    int64_t peak = 0;
    for (int k = 0; k < m; k++)
        peak = std::max(peak, in[k] < 0 ? -in[k] : in[k]);
    int s = 0;
    while ((peak >> s) >= (int64_t(1) << 23))
        s++;

    int rev_shift = n == 512 ? 0 : 3;
    for (int p = 0; p < n; p++) {
        int64_t a = in[2 * p] >> s, b = in[m - 1 - 2 * p] >> s;
        int64_t c = rc[p], sn = rs[p];
        int r = rev9[size_t(p)] >> rev_shift;
        re[r] = (a * c + b * sn + 16384) >> 15;
        im[r] = (b * c - a * sn + 16384) >> 15;
    }

    // Radix-2 FFT; every butterfly output is halved.
    int stride = 512;
    for (int size = 2; size <= n; size *= 2) {
        int half = size / 2;
        // One factor table serves both sizes: stride falls from 256 at size 2 to 1 at size 512,
        // and stops at 8 for the 64-point transform.
        stride /= 2;
        for (int j = 0; j < half; j++) {
            int64_t c = aac_fft_c[j * stride], sn = aac_fft_s[j * stride];
            for (int at = j; at < n; at += size) {
                int64_t br = re[at + half], bi = im[at + half];
                int64_t tr, ti;
                // The factor for j = 0 is 1, so the multiplication and its rounding are left out.
                if (j == 0) {
                    tr = br;
                    ti = bi;
                } else {
                    tr = (br * c + bi * sn + 16384) >> 15;
                    ti = (bi * c - br * sn + 16384) >> 15;
                }
                int64_t ar = re[at], ai = im[at];
                re[at] = (ar + tr) >> 1;
                im[at] = (ai + ti) >> 1;
                re[at + half] = (ar - tr) >> 1;
                im[at + half] = (ai - ti) >> 1;
            }
        }
    }

    // The second rotation uses the same factors, then real parts fill the even places from the
    // front and negated imaginary parts the odd places from the back.
    for (int q = 0; q < n; q++) {
        int64_t c = rc[q], sn = rs[q];
        int64_t wr = (re[q] * c + im[q] * sn + 16384) >> 15;
        int64_t wi = (im[q] * c - re[q] * sn + 16384) >> 15;
        out[2 * q] = wr;
        out[m - 1 - 2 * q] = -wi;
    }
    // The halvings in the FFT amount to 1/n, which is 2/m, so one more halving is due. It is
    // merged with undoing s: multiply by 2^(s - 1), or halve when s is 0.
    if (s > 0) {
        int64_t mul = int64_t(1) << (s - 1);
        for (int k = 0; k < m; k++)
            out[k] *= mul;
    } else {
        for (int k = 0; k < m; k++)
            out[k] >>= 1;
    }
}

// Sample n (0 .. 2m-1) of the inverse MDCT of m lines, from the DCT-IV u.
inline int64_t imdct_at(const int64_t* u, int m, int n)
{
    // The 2m outputs are m values repeated with mirroring and sign changes, so they are looked up,
    // not stored. For m = 1024, n = 0 reads u[512], n = 512 reads -u[1023], and n = 1535 and 1536
    // both read -u[0].
    int h = m / 2;
    if (n < h)
        return u[n + h];
    if (n < 3 * h)
        return -u[3 * h - 1 - n];
    return -u[n - 3 * h];
}

inline int64_t win_mul(int64_t v, int w)
{
    return (v * w) >> 15;
}

// Inverse transform, windowing and overlap-add of one channel into dec->time.
void synth(aac_dec* dec, aac_chan& ch)
{
    // TNS runs here, after stereo has combined the channels, because its filters apply to the
    // final left and right spectra.
    if (ch.tns_present)
        apply_tns(ch);
    // The rising half takes the previous frame's shape and the falling half the current one, so
    // that the two halves that overlap belong to the same window shape.
    const int16_t* long_prev = ch.prev_shape ? aac_kbd_long : aac_sin_long;
    const int16_t* long_cur = ch.window_shape ? aac_kbd_long : aac_sin_long;
    const int16_t* short_prev = ch.prev_shape ? aac_kbd_short : aac_sin_short;
    const int16_t* short_cur = ch.window_shape ? aac_kbd_short : aac_sin_short;
    int64_t* y = dec->frame;
    int64_t* u = dec->dct;

    if (ch.window_sequence == EIGHT_SHORT) {
        // The short windows cover only samples 448 to 1599 and are added onto each other, so the
        // buffer has to start at zero.
        std::memset(y, 0, sizeof dec->frame);
        for (int w = 0; w < 8; w++) {
            imdct_half(dec, ch.spec + w * 128, 128, u);
            const int16_t* rise = w == 0 ? short_prev : short_cur;
            // Windows of 256 samples begin every 128, so neighbours overlap by half; the last one
            // starts at 1344. Only the first rise meets the previous frame and uses its shape.
            int64_t* o = y + 448 + 128 * w;
            for (int n = 0; n < 128; n++)
                o[n] += win_mul(imdct_at(u, 128, n), rise[n]);
            for (int n = 128; n < 256; n++)
                o[n] += win_mul(imdct_at(u, 128, n), short_cur[255 - n]);
        }
    } else {
        imdct_half(dec, ch.spec, 1024, u);
        for (int n = 0; n < 1024; n++) {
            int64_t v = imdct_at(u, 1024, n);
            // After short windows the rise must match a short fall: silent up to 448, a short
            // slope up to 576, then unchanged.
            if (ch.window_sequence != LONG_STOP)
                y[n] = win_mul(v, long_prev[n]);
            else if (n < 448)
                y[n] = 0;
            else if (n < 576)
                y[n] = win_mul(v, short_prev[n - 448]);
            else
                y[n] = v;
        }
        for (int n = 1024; n < 2048; n++) {
            int64_t v = imdct_at(u, 1024, n);
            // The mirror image, before short windows: unchanged up to 1472, a short fall up to
            // 1600, then silent.
            if (ch.window_sequence != LONG_START)
                y[n] = win_mul(v, long_cur[2047 - n]);
            else if (n < 1472)
                y[n] = v;
            else if (n < 1600)
                y[n] = win_mul(v, short_cur[1599 - n]);
            else
                y[n] = 0;
        }
    }
    // The first half completes the previous frame's tail and the second half waits for the next
    // frame, so this must run exactly once per channel and frame.
    for (int n = 0; n < 1024; n++) {
        dec->time[n] = y[n] + ch.overlap[n];
        ch.overlap[n] = y[1024 + n];
    }
    ch.prev_shape = ch.window_shape;
    ch.prev_sequence = ch.window_sequence;
}

// right = left x 2^(-position/4), signed, for an intensity band.
int64_t intensity(int64_t left, int position, int sign)
{
    if (left == 0)
        return 0;
    // Splits the exponent into quarter and whole steps, rounding down. Position 5 gives e = -5, so
    // mant[3] and a shift of -2: 2^(0.75 - 2) = 2^-1.25.
    int e = -position;
    int64_t v = (left < 0 ? -left : left) * mant[e & 3];
    int sh = e >> 2;
    if (sh >= 0)
        v = sh > 16 ? spec_cap : std::min((v << sh) >> 14, spec_cap);
    else
        v = (v >> std::min(-sh, 63)) >> 14;
    if (left < 0)
        sign = -sign;
    return sign < 0 ? -v : v;
}

// M/S and intensity stereo of a channel pair.
void stereo(aac_dec* dec, int ms_present)
{
    aac_chan& l = dec->ch[0];
    aac_chan& r = dec->ch[1];
    // With different window counts the lines of the two channels do not correspond, so nothing is
    // combined.
    if (l.num_windows != r.num_windows)
        return;
    int win = 0;
    for (int g = 0; g < r.num_window_groups; g++) {
        for (int i = 0; i < r.max_sfb; i++) {
            int bl = l.book[g][i], br = r.book[g][i];
            bool ms = ms_present && dec->ms[g][i];
            bool is = br == INTENSITY_HCB || br == INTENSITY_HCB2;
            // Noise bands are left out of M/S even when flagged, as a sum and difference of
            // unrelated noise has no meaning.
            if (!is && !(ms && bl <= 12 && br <= 12))
                continue;
            // Book 15 keeps the left channel's sign and book 14 inverts it; in an intensity band
            // the M/S flag reverses that choice.
            int sign = br == INTENSITY_HCB ? 1 : -1;
            if (ms)
                sign = -sign;
            for (int w = 0; w < r.group_len[g]; w++) {
                int base = (win + w) * 128;
                for (int k = r.swb[i]; k < r.swb[i + 1]; k++) {
                    int64_t& a = l.spec[base + k];
                    int64_t& b = r.spec[base + k];
                    if (is) {
                        b = intensity(a, r.sf[g][i], sign);
                    } else {
                        // Both values are copied first, because a and b are references to the
                        // lines being overwritten. Mid 10 and side 3 become 13 and 7.
                        int64_t m = a, s = b;
                        a = m + s;
                        b = m - s;
                    }
                }
            }
        }
        win += r.group_len[g];
    }
}

// Adding 8 before dropping the four fractional bits rounds to the nearest sample: 24, which is
// 1.5, becomes 2.
void write_out(const aac_dec* dec, int16_t* out)
{
    for (int n = 0; n < 1024; n++)
        out[n] = clamp16((dec->time[n] + 8) >> 4);
}

} // namespace

// Accepts AAC-LC with one or two channels and a sampling rate given by index. The bytes 12 10 in
// hexadecimal, for example, read as type 2, index 4, two channels.
aac_dec* aac_open(const unsigned char* config, long length)
{
    if (!config || length <= 1)
        return nullptr;
    bit_reader b{config, length * 8, 0};
    int type = int(gbn(b, 5));
    if (type == 31)
        type = 32 + int(gbn(b, 6));
    int sfi = int(gbn(b, 4));
    if (sfi == 15)
        return nullptr;
    int channels = int(gbn(b, 4));
    // These types wrap a core stream: the extension's rate is skipped, with 24 more bits if it is
    // written out, and the type that follows is the core's. The rate stays that of the core.
    if (type == 5 || type == 29) {
        if (gbn(b, 4) == 15)
            gbn(b, 24);
        type = int(gbn(b, 5));
    }
    if (type != 2 || sfi > 12 || (channels != 1 && channels != 2))
        return nullptr;

    // The overlap and previous shape are not set here, so the first frame depends on mem_alloc
    // returning zeroed memory.
    auto* dec = static_cast<aac_dec*>(mem_alloc(sizeof(aac_dec)));
    if (!dec)
        return nullptr;
    dec->sfi = sfi;
    dec->rate = rates[sfi];
    dec->channels = channels;
    // A fixed start value makes the same stream decode to the same samples every time.
    dec->noise = 0x1F2E3D4C;
    dec->tree[0] = build_tree(121, aac_sf_bits, aac_sf_code, nullptr);
    for (int i = 1; i < 12; i++)
        dec->tree[i] = build_tree(aac_books[i].count, aac_books[i].lengths, nullptr, aac_books[i].codes);
    // Checked only after all trees were attempted, so each pointer is set when aac_close frees
    // them.
    for (int i = 0; i < 12; i++) {
        if (!dec->tree[i]) {
            aac_close(dec);
            return nullptr;
        }
    }
    return dec;
}

// Writes 1024 mono samples to out and returns 1024, or returns -1 for bad arguments or a broken
// frame. Only the first channel element is heard; later ones are still decoded so that the reader
// reaches what follows.
int aac_decode(aac_dec* dec, const unsigned char* frame, long length, int16_t* out)
{
    if (!dec || !out || (!frame && length > 0) || length < 0)
        return -1;
    bit_reader b{frame, length * 8, 0};
    int singles = 0;
    bool decoded = false, ended = false;
    while (b.left() >= 3) {
        int id = int(gbn(b, 3));
        bool stop = false;
        switch (id) {
        case 0:   // single channel
        case 3: { // low-frequency effects
            gbn(b, 4);
            // The first single element uses channel 0 and later ones channel 1, whose overlap is
            // then kept apart from the first.
            aac_chan& ch = dec->ch[singles++ == 0 ? 0 : 1];
            if (!decode_ics(dec, b, ch, false))
                return -1;
            synth(dec, ch);
            if (!decoded)
                write_out(dec, out);
            decoded = true;
            break;
        }
        case 1: { // channel pair
            gbn(b, 4);
            bool common = gbn(b, 1);
            int ms_present = 0;
            if (common) {
                if (!ics_info(b, dec->ch[0], dec->sfi))
                    return -1;
                copy_ics_info(dec->ch[1], dec->ch[0]);
                ms_present = int(gbn(b, 2));
                if (ms_present == 3)
                    return -1;
                aac_chan& l = dec->ch[0];
                // Mode 1 sends one flag for each group and band, mode 2 switches all of them on,
                // and mode 0 clears them.
                for (int g = 0; g < l.num_window_groups; g++)
                    for (int i = 0; i < l.max_sfb; i++)
                        dec->ms[g][i] = ms_present == 1 ? uint16_t(gbn(b, 1)) : uint16_t(ms_present == 2);
            }
            // Both spectra must be complete before stereo mixes them, and synthesis follows only
            // then. A failure in either returns before the overlap of this pair changes.
            if (!decode_ics(dec, b, dec->ch[0], common) || !decode_ics(dec, b, dec->ch[1], common))
                return -1;
            stereo(dec, ms_present);
            synth(dec, dec->ch[0]);
            if (!decoded)
                write_out(dec, out);
            synth(dec, dec->ch[1]);
            // The left samples went to out before the second synth call reused dec->time.
            // Averaging them with the right gives mono: 100 and 51 become 75.
            if (!decoded)
                for (int n = 0; n < 1024; n++)
                    out[n] = clamp16((int64_t(out[n]) + ((dec->time[n] + 8) >> 4)) >> 1);
            decoded = true;
            break;
        }
        case 4: { // data stream
            gbn(b, 4);
            bool align = gbn(b, 1);
            long count = long(gbn(b, 8));
            // A count of 255 is extended by another byte: 255 then 10 skips 265 bytes.
            if (count == 255)
                count += long(gbn(b, 8));
            if (align)
                b.pos = (b.pos + 7) & ~7L;
            b.pos += count * 8;
            break;
        }
        case 6: { // fill
            long count = long(gbn(b, 4));
            // The extension byte overlaps the first count by one: 15 then 10 skips 24 bytes, and
            // whatever the element carries goes unread.
            if (count == 15)
                count += long(gbn(b, 8)) - 1;
            b.pos += count * 8;
            break;
        }
        case 7:
            ended = true;
            stop = true;
            break;
        // The length of these elements is not worked out here, so nothing after them can be
        // located; audio decoded before them still counts.
        default:  // coupling channel, program configuration
            stop = true;
            break;
        }
        if (stop || b.over())
            break;
    }
    // A frame that reaches its end mark without any channel element is valid and gives silence;
    // one that just stops is an error.
    if (!decoded) {
        if (!ended)
            return -1;
        std::memset(out, 0, 1024 * sizeof(int16_t));
    }
    return 1024;
}

int aac_rate(const aac_dec* dec)
{
    return dec ? dec->rate : 0;
}

// Gives the channel count from the configuration; the output of aac_decode is mono either way.
int aac_channels(const aac_dec* dec)
{
    return dec ? dec->channels : 0;
}

void aac_close(aac_dec* dec)
{
    // Accepts null, and aac_open also calls it on a decoder with some trees missing.
    if (!dec)
        return;
    for (int16_t* t : dec->tree)
        mem_free(t);
    mem_free(dec);
}
