// The PCF format: a table of contents followed by tables of metrics, glyph
// bitmaps, encodings and font-wide values, each table in its own byte and
// bit order.
#include "platform/fonts/pcf.h"

#include <zlib.h>

#include <cstring>

namespace font_detail {

namespace {

constexpr uint32_t pcf_accelerators = 1u << 1;
constexpr uint32_t pcf_metrics = 1u << 2;
constexpr uint32_t pcf_bitmaps = 1u << 3;
constexpr uint32_t pcf_bdf_encodings = 1u << 5;
constexpr uint32_t pcf_bdf_accelerators = 1u << 8;
constexpr uint32_t pcf_compressed_metrics = 0x100;

// A bounds-checked reader over one table.
class reader {
public:
    reader(std::span<const uint8_t> d, size_t at) : d_(d), at_(at) {}
    bool ok() const { return ok_; }
    void set_msb(bool msb) { msb_ = msb; }
    size_t at() const { return at_; }
    void seek(size_t at) { at_ = at; }
    uint32_t u32le()
    {
        if (!need(4)) return 0;
        // The table of contents and each table's format word are least byte first, whatever order
        // the table itself uses. The top byte is cast because shifting it as an int could
        // overflow.
        uint32_t v = static_cast<uint32_t>(d_[at_]) | d_[at_ + 1] << 8 | d_[at_ + 2] << 16 |
                     static_cast<uint32_t>(d_[at_ + 3]) << 24;
        at_ += 4;
        return v;
    }
    int32_t i32()
    {
        if (!need(4)) return 0;
        const uint8_t* p = &d_[at_];
        uint32_t v = msb_ ? (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                          : (static_cast<uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
        at_ += 4;
        return static_cast<int32_t>(v);
    }
    int16_t i16()
    {
        if (!need(2)) return 0;
        const uint8_t* p = &d_[at_];
        uint16_t v = msb_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
        at_ += 2;
        return static_cast<int16_t>(v);
    }
    uint8_t u8()
    {
        if (!need(1)) return 0;
        return d_[at_++];
    }
    bool need(size_t n)
    {
        // The first failed read turns ok_ off for good and later reads give 0, so callers can
        // check once after a group of reads. Testing at_ before subtracting keeps the unsigned
        // difference from wrapping.
        if (!ok_ || at_ > d_.size() || d_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }

private:
    std::span<const uint8_t> d_;
    size_t at_;
    bool msb_ = false;
    bool ok_ = true;
};

struct metric {
    int lsb, rsb, width, ascent, descent;
};

struct toc_entry {
    uint32_t type, format, size, offset;
};

uint8_t reverse_bits(uint8_t b)
{
    // Swaps halves, then pairs, then single bits: 0x01 becomes 0x10, 0x40 and at last 0x80.
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

} // namespace

std::unique_ptr<loaded_font> pcf_parse(std::span<const uint8_t> data)
{
    if (data.size() < 8 || std::memcmp(data.data(), "\1fcp", 4) != 0) return nullptr;
    reader r(data, 4);
    const uint32_t count = r.u32le();
    if (count > 64) return nullptr;
    std::vector<toc_entry> toc;
    for (uint32_t i = 0; i < count; ++i) {
        // Braces fix the order of the reads from left to right, so the fields must stay declared
        // in file order.
        toc_entry e{r.u32le(), r.u32le(), r.u32le(), r.u32le()};
        if (!r.ok()) return nullptr;
        toc.push_back(e);
    }
    auto table = [&](uint32_t type) -> const toc_entry* {
        // A table that does not lie wholly inside the file counts as absent, so the subspan taken
        // later is valid.
        for (const auto& e : toc)
            if (e.type == type && e.offset < data.size() && data.size() - e.offset >= e.size) return &e;
        return nullptr;
    };
    const toc_entry* tm = table(pcf_metrics);
    const toc_entry* tb = table(pcf_bitmaps);
    const toc_entry* te = table(pcf_bdf_encodings);
    const toc_entry* ta = table(pcf_bdf_accelerators);
    if (!ta) ta = table(pcf_accelerators);
    if (!tm || !tb || !te || !ta) return nullptr;
    auto table_span = [&](const toc_entry* e) { return data.subspan(e->offset, e->size); };

    // Font-wide ascent, descent and whether every glyph has one width.
    reader ra(table_span(ta), 0);
    const uint32_t fa = ra.u32le();
    // Bit 2 of a table's format tells its byte order, read anew for each table.
    ra.set_msb(fa & 4);
    // Passes over three flag bytes to the constant-width one; four more bytes follow before the
    // ascent.
    ra.u8(), ra.u8(), ra.u8();
    const bool constant_width = ra.u8() != 0;
    ra.u8(), ra.u8(), ra.u8(), ra.u8();
    const int font_ascent = ra.i32(), font_descent = ra.i32();
    // Adds in 64 bits, as two large 32-bit values would overflow; the height ends up between 1 and
    // 255.
    if (!ra.ok() || font_ascent < 0 || font_descent < 0 || int64_t(font_ascent) + font_descent < 1 ||
        int64_t(font_ascent) + font_descent > 255)
        return nullptr;

    // Metrics of every glyph.
    reader rm(table_span(tm), 0);
    const uint32_t fm = rm.u32le();
    rm.set_msb(fm & 4);
    std::vector<metric> metrics;
    const bool compressed = (fm & 0xFFFFFF00u) == pcf_compressed_metrics;
    const int nmetrics = compressed ? rm.i16() : rm.i32();
    if (!rm.ok() || nmetrics < 1 || nmetrics > 65536) return nullptr;
    for (int i = 0; i < nmetrics; ++i) {
        metric m{};
        if (compressed) {
            // Compressed values are bytes with 0x80 added: 0x85 stands for 5 and 0x7F for -1.
            m.lsb = rm.u8() - 0x80, m.rsb = rm.u8() - 0x80, m.width = rm.u8() - 0x80;
            m.ascent = rm.u8() - 0x80, m.descent = rm.u8() - 0x80;
        } else {
            m.lsb = rm.i16(), m.rsb = rm.i16(), m.width = rm.i16(), m.ascent = rm.i16(), m.descent = rm.i16();
            rm.i16();
        }
        if (!rm.ok()) return nullptr;
        // A glyph with impossible measures becomes empty instead of failing the font; it keeps its
        // place because bitmaps and encodings refer to glyphs by number.
        if (m.rsb < m.lsb || m.rsb - m.lsb > 255 || m.ascent + m.descent < 0 || m.ascent + m.descent > 255) m = {};
        metrics.push_back(m);
    }

    // Glyph bitmaps.
    auto bspan = table_span(tb);
    reader rb(bspan, 0);
    const uint32_t fb = rb.u32le();
    rb.set_msb(fb & 4);
    const int nbitmaps = rb.i32();
    // Metrics and bitmaps share one glyph number, so the counts must agree; offsets can then be
    // indexed by any glyph checked against nmetrics.
    if (!rb.ok() || nbitmaps != nmetrics) return nullptr;
    std::vector<uint32_t> offsets(static_cast<size_t>(nbitmaps));
    for (auto& o : offsets) o = static_cast<uint32_t>(rb.i32());
    int32_t sizes[4];
    for (auto& s : sizes) s = rb.i32();
    if (!rb.ok()) return nullptr;
    // The low two bits choose a row padding of 1, 2, 4 or 8 bytes and also which of the four sizes
    // applies; bits 4 and 5 give the unit in which bytes were ordered.
    const int pad_bytes = 1 << (fb & 3);
    const int unit = 1 << ((fb >> 4) & 3);
    const bool byte_msb = fb & 4, bit_msb = fb & 8;
    const size_t bits_at = rb.at();
    const int32_t bits_size = sizes[fb & 3];
    if (bits_size < 0 || bits_at > bspan.size() || bspan.size() - bits_at < static_cast<size_t>(bits_size))
        return nullptr;
    auto glyph_bits = bspan.subspan(bits_at, static_cast<size_t>(bits_size));

    // Encoding: glyph of each character.
    reader rn(table_span(te), 0);
    const uint32_t fe = rn.u32le();
    rn.set_msb(fe & 4);
    const int min2 = rn.i16(), max2 = rn.i16(), min1 = rn.i16(), max1 = rn.i16(), default_char = rn.i16();
    // Only a high byte range starting at 0 passes, since glyph_for() reads just the row of high
    // byte 0.
    if (!rn.ok() || max2 < min2 || max1 < min1 || min1 != 0) return nullptr;
    const size_t enc_at = rn.at();
    auto glyph_for = [&](int c) -> int {
        if (c < min2 || c > max2) return -1;
        // Entries are 16 bits wide: for character 65 with min2 at 32 the read is 66 bytes past
        // enc_at.
        rn.seek(enc_at + 2 * static_cast<size_t>(c - min2));
        // Cast to unsigned so that numbers above 32767 stay positive; 0xFFFF marks a character
        // without a glyph.
        const int g = static_cast<uint16_t>(rn.i16());
        if (!rn.ok() || g == 0xFFFF || g >= nmetrics) return -1;
        return g;
    };

    auto f = std::make_unique<loaded_font>();
    const int height = font_ascent + font_descent;
    int missing = glyph_for(default_char & 0xFF);
    if (missing < 0) missing = glyph_for(' ');

    // Slots 0..223 are characters 32..255, slot 224 the default glyph. Each
    // distinct glyph is placed in the strip once.
    std::vector<int> slot_glyph(225);
    for (int s = 0; s < 224; ++s) {
        int g = glyph_for(32 + s);
        slot_glyph[static_cast<size_t>(s)] = g < 0 ? missing : g;
    }
    slot_glyph[224] = missing;
    std::vector<int64_t> placed(static_cast<size_t>(nmetrics), -1);
    uint32_t total = 0;
    for (int g : slot_glyph)
        if (g >= 0 && placed[static_cast<size_t>(g)] < 0) {
            placed[static_cast<size_t>(g)] = total;
            total += static_cast<uint32_t>(metrics[static_cast<size_t>(g)].rsb - metrics[static_cast<size_t>(g)].lsb);
        }
    // Rows are padded to 16-bit words, at least one: 17 columns take 4 bytes, none take 2.
    const size_t modulo = 2 * ((total + 15) / 16) < 2 ? 2 : 2 * ((total + 15) / 16);
    if (modulo > 0xFFFF) return nullptr;
    f->bits.assign(modulo * static_cast<size_t>(height), 0);
    f->loc.assign(225, 0);
    f->space.assign(225, 0);
    f->kern.assign(225, 0);
    std::vector<bool> drawn(static_cast<size_t>(nmetrics), false);
    long advance_sum = 0, advance_count = 0, max_advance = 0;
    for (int s = 0; s < 225; ++s) {
        const int g = slot_glyph[static_cast<size_t>(s)];
        if (g < 0) continue;
        const metric& m = metrics[static_cast<size_t>(g)];
        const int w = m.rsb - m.lsb;
        const uint32_t at = static_cast<uint32_t>(placed[static_cast<size_t>(g)]);
        // Start column above, width below: column 24 and width 8 give 0x00180008.
        f->loc[static_cast<size_t>(s)] = static_cast<uint64_t>(at) << 16 | static_cast<uint64_t>(w);
        f->kern[static_cast<size_t>(s)] = static_cast<WORD>(m.lsb);
        // Kern and space add up to the advance: a left bearing of 1 and a width of 7 give 1 and 6.
        f->space[static_cast<size_t>(s)] = static_cast<WORD>(m.width - m.lsb);
        // Slots 0 to 94 are characters 32 to 126, whose average advance becomes the nominal width
        // of a proportional font.
        if (s < 95) advance_sum += m.width, ++advance_count;
        if (m.width > max_advance) max_advance = m.width;
        // Slots that share a glyph need their own entries above but one drawing, so this test must
        // follow them.
        if (drawn[static_cast<size_t>(g)]) continue;
        drawn[static_cast<size_t>(g)] = true;
        // Copy the glyph's rows into the strip, its top at the font's ascent
        // minus its own.
        const size_t row_bytes = static_cast<size_t>((w + pad_bytes * 8 - 1) / (pad_bytes * 8) * pad_bytes);
        const int rows = m.ascent + m.descent;
        const size_t off = offsets[static_cast<size_t>(g)];
        // A glyph with no columns or rows has nothing to copy.
        if (row_bytes == 0 || rows <= 0) continue;
        if (off > glyph_bits.size() || glyph_bits.size() - off < row_bytes * static_cast<size_t>(rows)) continue;
        std::vector<uint8_t> row(row_bytes);
        for (int y = 0; y < rows; ++y) {
            // Lines up the baselines: with a font ascent of 11 and a glyph ascent of 9, row 0
            // lands on strip row 2.
            const int sy = font_ascent - m.ascent + y;
            if (sy < 0 || sy >= height) continue;
            std::memcpy(row.data(), &glyph_bits[off + static_cast<size_t>(y) * row_bytes], row_bytes);
            // When byte and bit order differ, the bytes within each unit are reversed; with the
            // bit reversal below, pixels then run left to right from the top bit of the first
            // byte.
            if (byte_msb != bit_msb && unit > 1)
                for (size_t u = 0; u + static_cast<size_t>(unit) <= row_bytes; u += static_cast<size_t>(unit))
                    for (int a = 0, b = unit - 1; a < b; ++a, --b) std::swap(row[u + static_cast<size_t>(a)], row[u + static_cast<size_t>(b)]);
            if (!bit_msb)
                for (auto& byte : row) byte = reverse_bits(byte);
            for (int x = 0; x < w; ++x) {
                if (!((row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1)) continue;
                const uint32_t bit = at + static_cast<uint32_t>(x);
                // Ors the pixel in, since neighbouring glyphs can share a byte: column 10 is 0x20
                // in byte 1.
                f->bits[static_cast<size_t>(sy) * modulo + (bit >> 3)] |= static_cast<uint8_t>(0x80 >> (bit & 7));
            }
        }
    }

    TextFont& tf = f->tf;
    tf.tf_Message.mn_Node.ln_Type = NT_FONT;
    tf.tf_YSize = static_cast<UWORD>(height);
    tf.tf_Baseline = static_cast<UWORD>(font_ascent > 0 ? font_ascent - 1 : 0);
    tf.tf_XSize = static_cast<UWORD>(constant_width ? max_advance
                                                    : (advance_count ? (advance_sum + advance_count / 2) / advance_count : 0));
    tf.tf_Flags = FPF_DISKFONT | FPF_DESIGNED | (constant_width ? 0 : FPF_PROPORTIONAL);
    tf.tf_BoldSmear = 1;
    tf.tf_LoChar = 32;
    tf.tf_HiChar = 255;
    tf.tf_Modulo = static_cast<UWORD>(modulo);
    // These point into vectors the font owns, so the vectors must not be resized from here on.
    tf.tf_CharData = f->bits.data();
    tf.tf_CharLoc = f->loc.data();
    tf.tf_CharSpace = f->space.data();
    tf.tf_CharKern = f->kern.data();
    return f;
}

bool read_font_file(const std::string& path, std::vector<uint8_t>& out, size_t limit)
{
    out.clear();
    gzFile gz = gzopen(path.c_str(), "rb");   // reads plain files unchanged
    if (!gz) return false;
    uint8_t buf[16384];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) {
        out.insert(out.end(), buf, buf + n);
        if (out.size() > limit) break;
    }
    // A read error leaves n negative and an oversized file leaves it above 0; both fail, though
    // out then holds what was read.
    const bool ok = n == 0 && out.size() <= limit;
    gzclose(gz);
    return ok;
}

} // namespace font_detail
