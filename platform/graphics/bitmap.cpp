// Bitmaps as chunky pixel arrays, and the memory questions asked about them.
#include "platform/graphics/gfx.h"
#include "platform/graphics/pixels.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// A bitmap and the pixels it owns, freed together.
struct owned_bitmap {
    BitMap bm;
    std::unique_ptr<UBYTE[]> pixels;
};
static_assert(offsetof(owned_bitmap, bm) == 0);

} // namespace

BitMap* AllocBitMap(ULONG width, ULONG height, ULONG depth, ULONG flags, const BitMap* friend_bm)
{
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    // With a friend, the friend's pixel layout wins (the screen decides).
    if (friend_bm && (flags & BMF_MINPLANES)) depth = friend_bm->Depth;
    const UBYTE d = depth > 8 ? 32 : 8;
    const size_t bpr = static_cast<size_t>(width) * (d == 32 ? 4 : 1);
    if (bpr > 0xFFFF) return nullptr;   // rows this wide cannot be described
    std::unique_ptr<owned_bitmap> ob;
    try {
        ob = std::make_unique<owned_bitmap>();
        ob->pixels = std::make_unique<UBYTE[]>(bpr * height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ob->bm.BytesPerRow = static_cast<UWORD>(bpr);
    ob->bm.Rows = static_cast<UWORD>(height);
    ob->bm.Depth = d;
    ob->bm.Width = static_cast<UWORD>(width);
    ob->bm.Planes[0] = ob->pixels.get();
    ob->bm.cmap = friend_bm ? friend_bm->cmap : nullptr;
    return &ob.release()->bm;
}

void FreeBitMap(BitMap* bm)
{
    if (!bm) return;
    std::unique_ptr<owned_bitmap> ob(reinterpret_cast<owned_bitmap*>(bm));
}

ULONG GetBitMapAttr(const BitMap* bm, ULONG attr)
{
    if (!bm) return 0;
    switch (attr) {
    case BMA_HEIGHT: return bm->Rows;
    case BMA_WIDTH: return bm->Width;
    case BMA_DEPTH: return bm->Depth == 32 ? 24 : bm->Depth;
    case BMA_FLAGS: return BMF_STANDARD;
    default: return 0;
    }
}

ULONG TypeOfMem(const void* address) { return address ? MEMF_PUBLIC | MEMF_FAST : 0; }

// All host memory serves every purpose; the largest block is not known.
ULONG AvailMem(ULONG) { return 0x7FFFFFFF; }

void WaitBlit() {}
