// Ogg pages: the writer that lays packets into pages with their CRC, and
// the reader that puts packets back together from the lacing values, also
// across pages. Buffers come from the memory pool.
#pragma once
#include <cstdint>

// Page CRC: CRC-32 with polynomial 0x04C11DB7, not reflected, initial value
// 0 and no final inversion.
uint32_t ogg_crc(const uint8_t* p, int64_t n);

struct ogg_writer {
    uint8_t* buf = nullptr; // the pages written so far
    int64_t len = 0;
    int64_t cap = 0;
    int64_t seq = 0;        // sequence number of the next page
    uint32_t serial = 0;
};

// Appends one page holding `count` whole packets. 1 on success, 0 when the
// packets need more than 255 lacing values or memory fails.
int ow_page(ogg_writer* w, const uint8_t* const* packets, const int* lengths, int count, int64_t granule,
            int header_type);
// Frees the writer's buffer (unless it was handed over) and clears it.
void ow_free(ogg_writer* w);

struct ogg_reader {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t pos = 0;              // start of the next page
    const uint8_t* lace = nullptr; // lacing values of the current page
    int segments = 0;
    int seg = 0;                  // next lacing value to use
    const uint8_t* body = nullptr; // next body byte of the current page
    uint8_t* pkt = nullptr;       // the packet being put together
    int64_t pkt_len = 0;
    int64_t pkt_cap = 0;
};

void ogg_reader_init(ogg_reader* r, const uint8_t* data, int64_t len);
// The next whole packet: 1 with *p and *n set (valid until the next call),
// 0 at the end of the data or at a page that is damaged or cut short; a
// packet begun before such a page is dropped. Pages are not checked for
// their CRC or serial number.
int ogg_read_packet(ogg_reader* r, const uint8_t** p, int64_t* n);
void ogg_reader_free(ogg_reader* r);
