// System memory blocks on the host's allocator.
#include "platform/exec/memory.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t header = 16;   // keeps blocks 16-byte aligned
}

APTR AllocVec(ULONG size, ULONG requirements)
{
    if (size == 0) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(header + size));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    if (requirements & MEMF_CLEAR) std::memset(p + header, 0, size);
    // The caller's address lies 16 bytes past malloc's, and FreeVec steps back by as much. A block
    // from AllocMem has no such header, so the two kinds must not be mixed.
    return p + header;
}

void FreeVec(APTR block)
{
    if (block) std::free(static_cast<unsigned char*>(block) - header);
}

APTR AllocMem(ULONG size, ULONG requirements)
{
    if (size == 0) return nullptr;
    return (requirements & MEMF_CLEAR) ? std::calloc(1, size) : std::malloc(size);
}

// free accepts NULL and needs no size.
void FreeMem(APTR block, ULONG) { std::free(block); }
