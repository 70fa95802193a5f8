// Ogg page writer and reader.
#include "media/audio/ogg.h"

#include "foundation/mem.h"

#include <array>
#include <cstring>

namespace {

// Lays packets into Ogg pages in one growing buffer and takes them back out of a block of such
// pages. ow_page sizes the page first, grows the buffer, then writes header, lacing values and
// bodies and seals them with ogg_crc. ogg_read_packet steps through the lacing values of the
// current page, moves to the next page when they run out, and gathers the packet in a buffer that
// each call reuses. Both sides share grow, and both records need their free function at the end.
constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; k++)
            r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}();

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Grows a pool block to hold at least `need` bytes, keeping its content:
// first to `first`, then doubling.
bool grow(uint8_t** buf, int64_t* cap, int64_t used, int64_t need, int64_t first)
{
    if (need <= *cap)
        return true;
    // An empty buffer starts at `first`, which must be above 0 or the doubling would never end.
    // With 65536 held and 70000 needed, the new size is 131072.
    int64_t c = *cap ? *cap : first;
    while (c < need)
        c *= 2;
    auto* nb = static_cast<uint8_t*>(mem_alloc(size_t(c)));
    // On failure the old block and its capacity stay as they were, so the caller can still use or
    // free it.
    if (!nb)
        return false;
    if (used)
        std::memcpy(nb, *buf, size_t(used));
    mem_free(*buf);
    *buf = nb;
    *cap = c;
    return true;
}

} // namespace

uint32_t ogg_crc(const uint8_t* p, int64_t n)
{
    uint32_t crc = 0;
    for (int64_t i = 0; i < n; i++)
        crc = (crc << 8) ^ crc_table[(crc >> 24) ^ p[i]];
    return crc;
}

int ow_page(ogg_writer* w, const uint8_t* const* packets, const int* lengths, int count, int64_t granule,
            int header_type)
{
    int64_t laces = 0, body = 0;
    for (int i = 0; i < count; i++) {
        if (lengths[i] < 0)
            return 0;
        // A length that is a multiple of 255 still needs a closing value below 255: 255 bytes take
        // two values (255, 0), an empty packet one.
        laces += lengths[i] / 255 + 1;
        body += lengths[i];
    }
    if (laces > 255)
        return 0;
    int64_t size = 27 + laces + body;
    // The block may move here, so the page pointer is taken only afterwards.
    if (!grow(&w->buf, &w->cap, w->len, w->len + size, 65536))
        return 0;

    uint8_t* page = w->buf + w->len;
    std::memcpy(page, "OggS", 4);
    page[4] = 0;
    page[5] = uint8_t(header_type);
    for (int i = 0; i < 8; i++)
        page[6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
    put_le32(page + 14, w->serial);
    put_le32(page + 18, uint32_t(w->seq));
    // The CRC is computed with its own field at zero and filled in last.
    put_le32(page + 22, 0);
    page[26] = uint8_t(laces);
    uint8_t* lace = page + 27;
    uint8_t* data = lace + laces;
    for (int i = 0; i < count; i++) {
        // 600 bytes give 255, 255, 90; 510 give 255, 255, 0.
        for (int n = lengths[i]; n >= 0; n -= 255)
            *lace++ = uint8_t(n >= 255 ? 255 : n);
        if (lengths[i])
            std::memcpy(data, packets[i], size_t(lengths[i]));
        data += lengths[i];
    }
    put_le32(page + 22, ogg_crc(page, size));
    w->seq++;
    w->len += size;
    return 1;
}

void ow_free(ogg_writer* w)
{
    mem_free(w->buf);
    *w = ogg_writer{};
}

void ogg_reader_init(ogg_reader* r, const uint8_t* data, int64_t len)
{
    *r = ogg_reader{};
    r->data = data;
    r->len = data ? len : 0;
}

int ogg_read_packet(ogg_reader* r, const uint8_t** p, int64_t* n)
{
    r->pkt_len = 0;
    for (;;) {
        // A page without segments simply leads on to the following one.
        if (r->seg >= r->segments) {
            // Next page: its header, lacing table and body must all lie
            // inside the data.
            int64_t left = r->len - r->pos;
            const uint8_t* pg = r->data + r->pos;
            if (left < 27 || std::memcmp(pg, "OggS", 4) != 0)
                return 0;
            int segments = pg[26];
            if (left < 27 + segments)
                return 0;
            int64_t body = 0;
            for (int i = 0; i < segments; i++)
                body += pg[27 + i];
            if (left < 27 + segments + body)
                return 0;
            r->lace = pg + 27;
            r->segments = segments;
            r->seg = 0;
            r->body = pg + 27 + segments;
            r->pos += 27 + segments + body;
            continue;
        }
        int v = r->lace[r->seg++];
        // The extra byte makes sure a buffer exists even when the packet is empty.
        if (!grow(&r->pkt, &r->pkt_cap, r->pkt_len, r->pkt_len + v + 1, 4096))
            return 0;
        std::memcpy(r->pkt + r->pkt_len, r->body, size_t(v));
        r->body += v;
        r->pkt_len += v;
        // A value of 255 means the packet goes on, if need be in the next page, since pkt_len is
        // kept across the page change.
        if (v < 255) {
            *p = r->pkt;
            *n = r->pkt_len;
            return 1;
        }
    }
}

void ogg_reader_free(ogg_reader* r)
{
    mem_free(r->pkt);
    *r = ogg_reader{};
}
