#include "media/picture/picture_formats.h"

#include "foundation/mem.h"

#include <cstring>

// GIF: the first image of the file, drawn on a white logical screen. The LZW
// string table lives in static storage, reinitialised by every call.

namespace {

constexpr int64_t max_pixels = 12000000;

uint16_t prefix[4096];
uint8_t suffix[4096];
uint8_t stack[4097];

inline int le16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// Reads LZW codes, least significant bit first, from the data sub-blocks.
struct code_reader {
    const uint8_t* data;
    int64_t len;
    int64_t pos;        // next byte to read
    int64_t block_end;  // end of the current sub-block
    uint32_t acc = 0;
    int nacc = 0;
    bool done = false;

    int next_byte()
    {
        if (pos >= block_end) {
            // The next sub-block: a zero length or the end of the data ends
            // the image.
            if (pos >= len || data[pos] == 0) {
                done = true;
                return -1;
            }
            block_end = pos + 1 + data[pos];
            pos++;
            if (block_end > len)
                block_end = len;
            if (pos >= block_end) {
                done = true;
                return -1;
            }
        }
        return data[pos++];
    }

    // A code of `width` bits, or -1 at the end of the data.
    int read(int width)
    {
        while (nacc < width) {
            int b = next_byte();
            if (b < 0)
                return -1;
            acc |= uint32_t(b) << nacc;
            nacc += 8;
        }
        int code = int(acc & ((1u << width) - 1));
        acc >>= width;
        nacc -= width;
        return code;
    }
};

// Where the decoded pixels go: rows in order, or in the four interlace passes.
struct pixel_sink {
    uint8_t* out;
    int sw, sh;                 // screen
    int left, top, iw, ih;      // image
    const uint8_t* table;
    int entries;
    int transparent;
    bool interlaced;
    int x = 0, y = 0, pass = 0;

    void put(int index)
    {
        if (y >= ih)
            return;   // every row is drawn; the rest of the data is ignored
        int64_t px = int64_t(left) + x, py = int64_t(top) + y;
        if (px < sw && py < sh && index != transparent && index < entries) {
            uint8_t* o = out + (py * sw + px) * 3;
            std::memcpy(o, table + index * 3, 3);
        }
        if (++x < iw)
            return;
        x = 0;
        if (!interlaced) {
            y++;
            return;
        }
        static constexpr int starts[4] = {0, 4, 2, 1};
        static constexpr int steps[4] = {8, 8, 4, 2};
        y += steps[pass];
        while (y >= ih && pass < 3) {
            pass++;
            y = starts[pass];
        }
    }
};

} // namespace

photo_rgb gif_decode(const uint8_t* data, int64_t len, int32_t* width, int32_t* height)
{
    if (len < 13)
        return nullptr;
    int sw = le16(data + 6), sh = le16(data + 8);
    int flags = data[10];
    if (!sw || !sh || int64_t(sw) * sh > max_pixels)
        return nullptr;
    const uint8_t* table = nullptr;
    int entries = 0;
    int64_t pos = 13;
    if (flags & 0x80) {
        entries = 2 << (flags & 7);
        table = data + 13;
        pos += int64_t(entries) * 3;
    }
    auto* out = static_cast<uint8_t*>(mem_alloc(size_t(int64_t(sw) * sh * 3 + 1)));
    if (!out)
        return nullptr;
    std::memset(out, 0xFF, size_t(int64_t(sw) * sh * 3));
    auto fail = [&]() -> photo_rgb {
        mem_free(out);
        return nullptr;
    };
    int transparent = -1;
    if (pos >= len)
        return fail();
    while (data[pos] == 0x21) {
        if (pos + 2 >= len)
            return fail();
        if (data[pos + 1] == 0xF9 && pos + 7 < len && (data[pos + 3] & 1))
            transparent = data[pos + 6];
        int64_t p = pos + 2;
        while (p < len && data[p] != 0)
            p += 1 + data[p];
        pos = p + 1;
        if (pos >= len)
            return fail();
    }
    if (data[pos] != 0x2C || pos + 10 >= len)
        return fail();
    const uint8_t* d = data + pos;
    pixel_sink sink;
    sink.out = out;
    sink.sw = sw;
    sink.sh = sh;
    sink.left = le16(d + 1);
    sink.top = le16(d + 3);
    sink.iw = le16(d + 5);
    sink.ih = le16(d + 7);
    int iflags = d[9];
    sink.interlaced = (iflags & 0x40) != 0;
    pos += 10;
    if (iflags & 0x80) {
        entries = 2 << (iflags & 7);
        table = data + pos;
        pos += int64_t(entries) * 3;
    }
    if (pos >= len || !table)
        return fail();
    int min_size = data[pos];
    if (min_size < 1 || min_size > 11)
        return fail();
    sink.table = table;
    sink.entries = entries;
    sink.transparent = transparent;

    code_reader in{data, len, pos + 1, pos + 1};
    const int clear = 1 << min_size, end = clear + 1;
    int width_bits = min_size + 1, next = clear + 2, prev = -1, first = 0;
    // An image without area has nothing to draw.
    bool drawable = sink.iw > 0 && sink.ih > 0;
    while (drawable) {
        int code = in.read(width_bits);
        if (code < 0 || code == end)
            break;
        if (code == clear) {
            width_bits = min_size + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (prev < 0) {
            if (code < clear) {
                sink.put(code);
                prev = first = code;
            }
            continue;
        }
        if (code > next)
            break;
        int sp = 0, c = code;
        if (code == next) {
            stack[sp++] = uint8_t(first);
            c = prev;
        }
        for (int steps = 0; c >= clear + 2 && steps < 4096 && sp < 4096; steps++) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        if (c >= clear)
            break;   // a chain that does not end in a root code: damaged data
        first = c;
        stack[sp++] = uint8_t(c);
        while (sp > 0)
            sink.put(stack[--sp]);
        if (next <= 4095) {
            prefix[next] = uint16_t(prev);
            suffix[next] = uint8_t(first);
            next++;
            if (next == (1 << width_bits) && width_bits < 12)
                width_bits++;
        }
        prev = code;
    }
    *width = sw;
    *height = sh;
    return out;
}
