// Memory blocks of the system (outside the program's counted pool): AllocVec
// remembers its size, AllocMem is given it back. Every kind of memory asked
// for (chip, fast, public) is host memory; MEMF_CLEAR clears it.
#pragma once
#include "platform/graphics/gfx.h"

APTR AllocVec(ULONG size, ULONG requirements);
void FreeVec(APTR block);
APTR AllocMem(ULONG size, ULONG requirements);
void FreeMem(APTR block, ULONG size);
