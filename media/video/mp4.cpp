// MP4 demuxer: box walking, sample entries and the sample tables of the
// first video and first sound track. Nothing is copied: codec configurations
// and samples are addressed by pointers and offsets into the file buffer.
#include "media/video/mp4.h"

#include "foundation/encode.h"
#include "foundation/mem.h"

#include <cstring>

namespace {

constexpr int64_t max_samples = 2000000;
// mdia, minf and stbl nest three deep in a well-formed file; a file that
// nests them without end must not run the stack out.
constexpr int max_depth = 8;

struct bytes {
    const uint8_t* p = nullptr;
    int64_t n = 0;
};

// The boxes of one track that the sample tables are built from.
struct tables {
    bytes stsd, stsz, stco, co64, stsc, stts, ctts, stss;
    char handler[5] = {};
    int64_t timescale = 0;
    int64_t duration = 0;
};

uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint64_t u64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

bool is(const char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Reads the box at *pos. 0 when fewer than 8 bytes are left or the box is
// malformed; otherwise the type, the payload and the position past the box.
int box(const uint8_t** pos, const uint8_t* end, char type[5], bytes* payload)
{
    const uint8_t* p = *pos;
    int64_t left = end - p;
    if (left < 8)
        return 0;
    int64_t size = be32(p);
    int64_t header = 8;
    if (size == 1) {
        if (left < 16 || be32(p + 8) != 0)
            return 0;
        size = be32(p + 12);
        header = 16;
    } else if (size == 0) {
        size = left;
    }
    if (size < header || size > left)
        return 0;
    std::memcpy(type, p + 4, 4);
    type[4] = 0;
    payload->p = p + header;
    payload->n = size - header;
    *pos = p + size;
    return 1;
}

// Reads the boxes of a media box into the table record, descending into the
// containers on the way to the sample table. The track's kind comes from the
// handler directly inside the media box (depth 0): QuickTime files also put
// a data handler ("dhlr", "url ") inside "minf", which says nothing of it.
void walk(const uint8_t* begin, const uint8_t* end, tables* t, int depth = 0)
{
    char type[5];
    bytes b;
    while (box(&begin, end, type, &b)) {
        if (is(type, "mdia") || is(type, "minf") || is(type, "stbl")) {
            if (depth < max_depth)
                walk(b.p, b.p + b.n, t, depth + 1);
        } else if (is(type, "hdlr")) {
            if (depth == 0 && b.n > 11) {
                std::memcpy(t->handler, b.p + 8, 4);
                t->handler[4] = 0;
            }
        } else if (is(type, "mdhd")) {
            if (b.n > 23) {
                if (b.p[0] == 1 && b.n > 31) {
                    t->timescale = be32(b.p + 20);
                    t->duration = be32(b.p + 28);
                } else {
                    t->timescale = be32(b.p + 12);
                    t->duration = be32(b.p + 16);
                }
            }
        } else if (is(type, "stsd")) {
            t->stsd = b;
        } else if (is(type, "stsz")) {
            t->stsz = b;
        } else if (is(type, "stco")) {
            t->stco = b;
        } else if (is(type, "co64")) {
            t->co64 = b;
        } else if (is(type, "stsc")) {
            t->stsc = b;
        } else if (is(type, "stts")) {
            t->stts = b;
        } else if (is(type, "ctts")) {
            t->ctts = b;
        } else if (is(type, "stss")) {
            t->stss = b;
        }
    }
}

// Elementary stream descriptor: finds the DecoderSpecificInfo (tag 5) inside
// the ES descriptor (3) and the decoder configuration (4).
void esds(bytes b, mp4_track* tr)
{
    if (b.n < 4)
        return;
    const uint8_t* p = b.p + 4;
    const uint8_t* e = b.p + b.n;
    while (e - p >= 2) {
        int tag = *p++;
        int64_t size = 0;
        for (int i = 0; i < 4; i++) {
            if (p >= e)
                return;
            int v = *p++;
            size = size << 7 | (v & 0x7f);
            if (!(v & 0x80))
                break;
        }
        if (size > e - p)
            return;
        if (tag == 3) {
            if (size < 3)
                return;
            int flags = p[2];
            p += 3;
            if (flags & 0x80) {
                if (e - p < 2)
                    return;
                p += 2;
            }
            if (flags & 0x40) {
                if (p >= e || e - p < 1 + int64_t(*p))
                    return;
                p += 1 + *p;
            }
            if (flags & 0x20) {
                if (e - p < 2)
                    return;
                p += 2;
            }
        } else if (tag == 4) {
            if (e - p < 13)
                return;
            p += 13;
        } else if (tag == 5) {
            tr->config = p;
            tr->config_len = size;
            return;
        } else {
            p += size;
        }
    }
}

// The codec configuration among the boxes of a sample entry. QuickTime
// sound entries keep their "esds" inside a "wave" box.
void entry_boxes(const uint8_t* pos, const uint8_t* end, bool video, mp4_track* tr, bool in_wave = false)
{
    char type[5];
    bytes b;
    while (box(&pos, end, type, &b)) {
        if (video && is(type, "avcC") && !tr->config) {
            tr->config = b.p;
            tr->config_len = b.n;
        } else if (!video && is(type, "esds") && !tr->config) {
            esds(b, tr);
        } else if (!video && !in_wave && is(type, "wave")) {
            entry_boxes(b.p, b.p + b.n, video, tr, true);
        }
    }
}

// Where the boxes of a sound entry start. A QuickTime sound description
// (in an stsd of version 0) of version 1 carries 16 more bytes of packet
// sizes, one of version 2 carries 36 bytes with the rate and channel count
// that its older fields no longer hold.
int64_t sound_fields(const tables& t, const uint8_t* entry, int64_t size, mp4_track* tr)
{
    tr->channels = int32_t(u16(entry + 24));
    tr->rate = int32_t(u16(entry + 32));
    uint32_t version = u16(entry + 16);
    if (t.stsd.p[0] != 0 || version == 0 || version > 2)
        return 36;
    if (version == 1)
        return 52;
    if (size >= 72) {
        uint64_t bits = u64(entry + 40);
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        tr->rate = rate >= 1 && rate < 2147483647.0 ? int32_t(rate) : 0;
        tr->channels = int32_t(be32(entry + 48));
    }
    return 72;
}

// Reads the first sample entry: fourcc, picture size or sound format, and
// the codec configuration. false when the entry is unusable.
bool sample_entry(const tables& t, bool video, mp4_track* tr)
{
    const uint8_t* entry = t.stsd.p + 8;
    int64_t size = be32(entry);
    if (size < 8 || size > t.stsd.n - 8)
        return false;
    std::memcpy(tr->fourcc, entry + 4, 4);
    tr->fourcc[4] = 0;
    if (size < (video ? 86 : 36))
        return false;
    int64_t skip = 86;
    if (video) {
        tr->width = int32_t(u16(entry + 32));
        tr->height = int32_t(u16(entry + 34));
    } else {
        skip = sound_fields(t, entry, size, tr);
    }
    if (skip <= size)
        entry_boxes(entry + skip, entry + size, video, tr);
    return true;
}

// Builds the per-sample table from stsz, stco/co64, stsc, stts, ctts and
// stss. Every count from the file is checked against its box's length in
// 64 bits before an entry is read. false leaves no array behind.
bool sample_table(const tables& t, int64_t length, mp4_track* tr)
{
    if (!t.stsz.p || !(t.stco.p || t.co64.p) || !t.stsc.p || !t.stts.p || t.stsz.n < 12)
        return false;
    int64_t count = be32(t.stsz.p + 8);
    if (count < 1 || count > max_samples)
        return false;
    int64_t uniform = be32(t.stsz.p + 4);
    if (uniform == 0 && t.stsz.n < 12 + 4 * count)
        return false;

    // Chunk offsets: each box is checked against its own length.
    bytes co = t.stco.p ? t.stco : t.co64;
    int64_t co_size = t.stco.p ? 4 : 8;
    if (co.n < 8)
        return false;
    int64_t chunks = be32(co.p + 4);
    if (chunks == 0 || co.n <= 7 + chunks * co_size)
        return false;

    if (t.stsc.n < 8)
        return false;
    int64_t entries = be32(t.stsc.p + 4);
    if (t.stsc.n <= 7 + 12 * entries)
        return false;
    // Chunks are numbered from 1: a first chunk of 0 names no chunk.
    for (int64_t i = 0; i < entries; i++)
        if (be32(t.stsc.p + 8 + 12 * i) == 0)
            return false;

    auto* s = static_cast<mp4_sample*>(mem_alloc(size_t(count) * sizeof(mp4_sample)));
    if (!s)
        return false;

    for (int64_t i = 0; i < count; i++)
        s[i].size = uniform ? uniform : int64_t(be32(t.stsz.p + 12 + 4 * i));

    // Offsets: runs of chunks from each stsc entry's first chunk up to the
    // chunk before the next entry's, the samples of a chunk back to back.
    int64_t filled = 0;
    for (int64_t i = 0; i < entries && filled < count; i++) {
        const uint8_t* en = t.stsc.p + 8 + 12 * i;
        int64_t first = be32(en);
        int64_t per_chunk = be32(en + 4);
        int64_t last = i + 1 < entries ? int64_t(be32(en + 12)) - 1 : chunks;
        if (last > chunks)
            last = chunks;
        if (first > last || per_chunk == 0)
            continue;
        for (int64_t c = first; c <= last && filled < count; c++) {
            const uint8_t* ce = co.p + 8 + co_size * (c - 1);
            uint64_t off = co_size == 4 ? be32(ce) : u64(ce);
            // An offset past any data only has to stay past it (its samples
            // are cut below); capping it keeps the sums from wrapping.
            if (off > uint64_t(INT64_MAX / 2))
                off = uint64_t(INT64_MAX / 2);
            for (int64_t k = 0; k < per_chunk && filled < count; k++) {
                s[filled].offset = int64_t(off);
                off += uint64_t(s[filled].size);
                filled++;
            }
        }
    }
    count = filled;

    // Decode times from stts; samples no entry covers keep the time reached.
    int64_t time = 0, k = 0;
    int64_t n_stts = t.stts.n >= 8 ? be32(t.stts.p + 4) : 0;
    for (int64_t i = 0; i < n_stts && 16 + 8 * i <= t.stts.n && k < count; i++) {
        int64_t run = be32(t.stts.p + 8 + 8 * i);
        int64_t delta = be32(t.stts.p + 12 + 8 * i);
        for (int64_t j = 0; j < run && k < count; j++, k++) {
            s[k].dts = s[k].cts = time;
            time += delta;
        }
    }
    for (; k < count; k++)
        s[k].dts = s[k].cts = time;

    // Composition offsets: unsigned in a version-0 ctts, signed in version 1.
    if (t.ctts.p && t.ctts.n >= 8) {
        bool is_signed = t.ctts.p[0] == 1;
        int64_t n_ctts = be32(t.ctts.p + 4);
        k = 0;
        for (int64_t i = 0; i < n_ctts && 16 + 8 * i <= t.ctts.n && k < count; i++) {
            int64_t run = be32(t.ctts.p + 8 + 8 * i);
            uint32_t raw = be32(t.ctts.p + 12 + 8 * i);
            int64_t offset = is_signed ? int64_t(int32_t(raw)) : int64_t(raw);
            for (int64_t j = 0; j < run && k < count; j++, k++)
                s[k].cts += offset;
        }
    }

    // Sync samples: all of them without stss, else the ones it lists.
    if (!t.stss.p) {
        for (int64_t i = 0; i < count; i++)
            s[i].sync = 1;
    } else if (t.stss.n >= 8) {
        int64_t n_stss = be32(t.stss.p + 4);
        for (int64_t i = 0; i < n_stss && 12 + 4 * i <= t.stss.n; i++) {
            int64_t num = be32(t.stss.p + 8 + 4 * i);
            if (num >= 1 && num <= count)
                s[num - 1].sync = 1;
        }
    }

    // A file cut short keeps the samples that lie wholly inside the data.
    for (int64_t i = 0; i < count; i++) {
        if (s[i].offset > length || s[i].size > length - s[i].offset) {
            count = i;
            break;
        }
    }
    if (count == 0) {
        mem_free(s);
        return false;
    }
    tr->samples = s;
    tr->count = count;
    return true;
}

// One track: used when its handler names a kind whose slot is still empty
// and its sample entry and tables are sound.
void use_track(const tables& t, int64_t length, mp4_file* f)
{
    if (!t.stsd.p || t.stsd.n < 16)
        return;
    bool video;
    if (is(t.handler, "vide"))
        video = true;
    else if (is(t.handler, "soun"))
        video = false;
    else
        return;
    mp4_track* slot = video ? &f->video : &f->sound;
    if (slot->present)
        return;
    mp4_track tr{};
    if (!sample_entry(t, video, &tr) || !sample_table(t, length, &tr))
        return;
    tr.timescale = t.timescale ? t.timescale : 1;
    tr.duration = t.duration;
    tr.present = 1;
    *slot = tr;
}

void read_moov(bytes moov, int64_t length, mp4_file* f)
{
    const uint8_t* pos = moov.p;
    const uint8_t* end = moov.p + moov.n;
    char type[5];
    bytes trak;
    while (box(&pos, end, type, &trak)) {
        if (!is(type, "trak"))
            continue;
        tables t;
        const uint8_t* tp = trak.p;
        bytes child;
        while (box(&tp, trak.p + trak.n, type, &child))
            if (is(type, "mdia"))
                walk(child.p, child.p + child.n, &t);
        use_track(t, length, f);
    }
}

} // namespace

int mp4_parse(const uint8_t* data, int64_t length, mp4_file* f)
{
    *f = mp4_file{};
    if (!data || length <= 0)
        return 0;
    const uint8_t* pos = data;
    const uint8_t* end = data + length;
    char type[5];
    bytes b;
    while (box(&pos, end, type, &b))
        if (is(type, "moov"))
            read_moov(b, length, f);
    return f->video.present || f->sound.present ? 1 : 0;
}

int mp4_free(mp4_file* f)
{
    mem_free(f->video.samples);
    mem_free(f->sound.samples);
    *f = mp4_file{};
    return 0;
}
