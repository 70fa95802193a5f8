// IFF streams on clipboard units: the unit's data is read whole when the
// handle opens for reading, and written whole when a written handle closes.
#include "platform/clipboard/iffparse.h"
#include "platform/clipboard/clip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Overwrites four bytes that must already exist; append32 makes room for them first.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

void append32(std::vector<uint8_t>& v, uint32_t x)
{
    v.resize(v.size() + 4);
    put32(v, v.size() - 4, x);
}

// The handle keeps its stream as an integer, so an unset stream comes out as a null pointer, which
// OpenIFF refuses.
ClipboardHandle* stream(IFFHandle* iff) { return reinterpret_cast<ClipboardHandle*>(iff->iff_Stream); }

} // namespace

// Returns NULL rather than throwing when memory runs out. The caller owns the handle and releases
// it with FreeIFF, which does not close the clipboard stream.
IFFHandle* AllocIFF()
{
    try {
        return std::make_unique<IFFHandle>().release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FreeIFF(IFFHandle* iff) { std::unique_ptr<IFFHandle> gone(iff); }

// Only records the unit number; the unit's data is not touched until OpenIFF or CloseIFF.
ClipboardHandle* OpenClipboard(LONG unit)
{
    if (unit < 0 || unit > 255) return nullptr;
    auto c = std::make_unique<ClipboardHandle>();
    c->unit = unit;
    return c.release();
}

void CloseClipboard(ClipboardHandle* clip) { std::unique_ptr<ClipboardHandle> gone(clip); }

void InitIFFasClip(IFFHandle* iff)
{
    if (iff) iff->clip = true;
}

// Needs InitIFFasClip and a stream set beforehand, and refuses a handle that is already open. The
// stop list is not cleared, so StopChunk may be called before or after opening.
LONG OpenIFF(IFFHandle* iff, LONG mode)
{
    if (!iff || !iff->clip || !stream(iff) || iff->open) return IFFERR_NOHOOK;
    iff->open = true;
    iff->writing = mode == IFFF_WRITE;
    iff->iff_Flags = static_cast<ULONG>(mode);
    iff->iff_Depth = 0;
    iff->pos = 0;
    iff->open_chunks.clear();
    iff->started = false;
    // Reading works on a private copy, so later changes to the unit do not disturb the scan.
    iff->data = iff->writing ? std::vector<uint8_t>{} : clip_detail::read_unit(stream(iff)->unit);
    return 0;
}

// For a written handle the stream's unit is looked up here, so CloseClipboard must come after this
// call. If a chunk is still open its size was never filled in, and the data is dropped instead of
// written.
void CloseIFF(IFFHandle* iff)
{
    if (!iff || !iff->open) return;
    // A written form reaches the clipboard once all its chunks are closed.
    if (iff->writing && iff->open_chunks.empty() && !iff->data.empty())
        clip_detail::write_unit(stream(iff)->unit, std::move(iff->data));
    iff->data.clear();
    iff->open = false;
    iff->iff_Depth = 0;
}

// The outermost chunk must be a FORM. The size argument is ignored, because PopChunk works the
// size out from the bytes written.
LONG PushChunk(IFFHandle* iff, LONG type, LONG id, LONG)
{
    if (!iff || !iff->open || !iff->writing) return IFFERR_SYNTAX;
    if (iff->open_chunks.empty() && id != ID_FORM) return IFFERR_SYNTAX;
    // Chunks are remembered by offset, not by pointer, since the vector may move as it grows.
    iff->open_chunks.push_back(iff->data.size());
    append32(iff->data, static_cast<uint32_t>(id));
    append32(iff->data, 0);   // the size, filled in when the chunk is popped
    // Only a FORM carries its type after the size, and those four bytes count as part of its
    // contents.
    if (id == ID_FORM) append32(iff->data, static_cast<uint32_t>(type));
    iff->iff_Depth = static_cast<LONG>(iff->open_chunks.size());
    return 0;
}

LONG PopChunk(IFFHandle* iff)
{
    if (!iff || !iff->open) return IFFERR_EOF;
    if (!iff->writing) return 0;
    if (iff->open_chunks.empty()) return IFFERR_EOF;
    const size_t start = iff->open_chunks.back();
    iff->open_chunks.pop_back();
    // The 8 bytes of id and size are not counted. With a FORM at 0 and a CHRS at 12 holding 3
    // bytes, the data is 23 long and the CHRS size is 23 - 12 - 8 = 3. One pad byte makes it 24,
    // and popping the FORM then gives 16.
    const size_t size = iff->data.size() - start - 8;
    put32(iff->data, start + 4, static_cast<uint32_t>(size));
    // Padding comes after the size is stored, so it counts for the enclosing chunk but not for
    // this one.
    if (size & 1) iff->data.push_back(0);
    iff->iff_Depth = static_cast<LONG>(iff->open_chunks.size());
    return 0;
}

// Bytes go to the end of the data and so belong to the innermost open chunk. Returns the number of
// bytes taken, or a negative error.
LONG WriteChunkBytes(IFFHandle* iff, const void* buf, LONG size)
{
    if (!iff || !iff->open || !iff->writing || iff->open_chunks.empty() || size < 0) return IFFERR_WRITE;
    const auto* p = static_cast<const uint8_t*>(buf);
    iff->data.insert(iff->data.end(), p, p + size);
    return size;
}

// The type is that of the surrounding FORM and the id that of the chunk wanted; ParseIFF stops
// only where both match.
LONG StopChunk(IFFHandle* iff, LONG type, LONG id)
{
    if (!iff) return IFFERR_NOMEM;
    iff->stops.emplace_back(type, id);
    return 0;
}

// Each call runs on to the next stop chunk and returns 0 there, or an error code when there is
// none. The scan is flat: a FORM inside the outer one is passed over as a single chunk, not
// entered.
LONG ParseIFF(IFFHandle* iff, LONG)
{
    if (!iff || !iff->open || iff->writing) return IFFERR_SYNTAX;
    const auto& d = iff->data;
    if (!iff->started) {
        // An empty unit counts as the end of the data; a few stray bytes count as not being IFF.
        if (d.size() < 12) return d.empty() ? IFFERR_EOF : IFFERR_NOTIFF;
        if (std::memcmp(d.data(), "FORM", 4) != 0) return IFFERR_NOTIFF;
        iff->started = true;
        iff->current.cn_Type = static_cast<LONG>(be32(d.data() + 8));
        iff->pos = 12;
    } else if (iff->chunk_data) {
        // Past the chunk stopped at before.
        iff->pos = iff->chunk_data + static_cast<size_t>(iff->current.cn_Size) + (iff->current.cn_Size & 1);
        // Zero means no current chunk, so ReadChunkBytes and CurrentChunk refuse until another
        // stop is found. A real chunk's data starts at 20 or later.
        iff->chunk_data = 0;
    }
    const size_t end = std::min<size_t>(d.size(), 8 + static_cast<size_t>(be32(d.data() + 4)));
    while (iff->pos + 8 <= end) {
        const LONG id = static_cast<LONG>(be32(d.data() + iff->pos));
        const size_t size = be32(d.data() + iff->pos + 4);
        // A chunk that claims more than the form has left ends the scan with an error.
        if (size > end - iff->pos - 8) return IFFERR_MANGLED;
        for (const auto& [type, sid] : iff->stops)
            if (type == iff->current.cn_Type && sid == id) {
                iff->current.cn_ID = id;
                iff->current.cn_Size = static_cast<LONG>(size);
                iff->current.cn_Scan = 0;
                iff->chunk_data = iff->pos + 8;
                iff->pos = iff->chunk_data;
                // One level for the FORM and one for the chunk inside it.
                iff->iff_Depth = 2;
                return 0;
            }
        // Odd-sized chunks are followed by a pad byte: a size of 3 moves the position by 12.
        iff->pos += 8 + size + (size & 1);
    }
    return IFFERR_EOF;
}

LONG ReadChunkBytes(IFFHandle* iff, void* buf, LONG size)
{
    if (!iff || !iff->open || iff->writing || !iff->chunk_data || size < 0) return IFFERR_READ;
    // Reads stop at the end of the chunk. A chunk of 10 bytes read 8 at a time gives 8, 2 and then
    // 0.
    const LONG left = iff->current.cn_Size - iff->current.cn_Scan;
    const LONG n = size < left ? size : left;
    std::memcpy(buf, iff->data.data() + iff->chunk_data + static_cast<size_t>(iff->current.cn_Scan), static_cast<size_t>(n));
    iff->current.cn_Scan += n;
    return n;
}

// The node lives inside the handle: the next ParseIFF may change it, and FreeIFF ends it.
ContextNode* CurrentChunk(IFFHandle* iff)
{
    if (!iff || !iff->open || (!iff->writing && !iff->chunk_data)) return nullptr;
    return &iff->current;
}
