// IFF reading and writing on clipboard units, as iffparse.library offers
// it: a handle on a clipboard stream, chunks pushed and popped while
// writing, stop chunks and a scan while reading.
#pragma once
#include "platform/amiga/types.h"

#include <cstdint>
#include <vector>

constexpr LONG IFFERR_EOF = -1;
constexpr LONG IFFERR_EOC = -2;
constexpr LONG IFFERR_NOSCOPE = -3;
constexpr LONG IFFERR_NOMEM = -4;
constexpr LONG IFFERR_READ = -5;
constexpr LONG IFFERR_WRITE = -6;
constexpr LONG IFFERR_SEEK = -7;
constexpr LONG IFFERR_MANGLED = -8;
constexpr LONG IFFERR_SYNTAX = -9;
constexpr LONG IFFERR_NOTIFF = -10;
constexpr LONG IFFERR_NOHOOK = -11;

constexpr LONG IFFF_READ = 0;
constexpr LONG IFFF_WRITE = 1;
constexpr LONG IFFPARSE_SCAN = 0;
constexpr LONG IFFSIZE_UNKNOWN = -1;

constexpr LONG make_id(char a, char b, char c, char d)
{
    return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
                             static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint8_t>(d));
}
constexpr LONG ID_FORM = make_id('F', 'O', 'R', 'M');
constexpr LONG ID_FTXT = make_id('F', 'T', 'X', 'T');
constexpr LONG ID_CHRS = make_id('C', 'H', 'R', 'S');
constexpr LONG ID_ILBM = make_id('I', 'L', 'B', 'M');

struct ClipboardHandle {
    LONG unit = 0;
};

struct ContextNode {
    LONG cn_ID = 0;
    LONG cn_Type = 0;
    LONG cn_Size = 0;
    LONG cn_Scan = 0;   // bytes of the chunk read or written so far
};

struct IFFHandle {
    uintptr_t iff_Stream = 0;   // the ClipboardHandle after InitIFFasClip
    ULONG iff_Flags = 0;
    LONG iff_Depth = 0;
    // Of this platform:
    std::vector<uint8_t> data;           // the whole stream while open
    size_t pos = 0;
    std::vector<size_t> open_chunks;     // start of each chunk pushed (writing)
    std::vector<std::pair<LONG, LONG>> stops;
    ContextNode current;                 // the chunk stopped at (reading)
    size_t chunk_data = 0;               // where its data starts
    bool clip = false, open = false, writing = false, started = false;
};

IFFHandle* AllocIFF();
void FreeIFF(IFFHandle* iff);
ClipboardHandle* OpenClipboard(LONG unit);
void CloseClipboard(ClipboardHandle* clip);
void InitIFFasClip(IFFHandle* iff);
LONG OpenIFF(IFFHandle* iff, LONG mode);
void CloseIFF(IFFHandle* iff);
LONG PushChunk(IFFHandle* iff, LONG type, LONG id, LONG size);
LONG PopChunk(IFFHandle* iff);
LONG WriteChunkBytes(IFFHandle* iff, const void* buf, LONG size);
LONG ReadChunkBytes(IFFHandle* iff, void* buf, LONG size);
LONG StopChunk(IFFHandle* iff, LONG type, LONG id);
LONG ParseIFF(IFFHandle* iff, LONG control);
ContextNode* CurrentChunk(IFFHandle* iff);
