// The clipboard device: byte reads and writes of a clipboard unit's IFF
// data through I/O requests. A read from offset 0 takes the unit's data as
// it is then; reading past the end finishes the read. Writes collect the
// bytes and CMD_UPDATE puts them on the unit.
#pragma once
#include "platform/exec/ports.h"

#include <vector>

constexpr UWORD CMD_INVALID = 0;
constexpr UWORD CMD_RESET = 1;
constexpr UWORD CMD_READ = 2;
constexpr UWORD CMD_WRITE = 3;
constexpr UWORD CMD_UPDATE = 4;
constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_NOCMD = -3;

struct Device;
struct Unit;

struct IORequest {
    Message io_Message;
    Device* io_Device = nullptr;
    Unit* io_Unit = nullptr;
    UWORD io_Command = 0;
    UBYTE io_Flags = 0;
    BYTE io_Error = 0;
};

struct IOClipReq {
    Message io_Message;
    Device* io_Device = nullptr;
    Unit* io_Unit = nullptr;
    UWORD io_Command = 0;
    UBYTE io_Flags = 0;
    BYTE io_Error = 0;
    ULONG io_Actual = 0;
    ULONG io_Length = 0;
    STRPTR io_Data = nullptr;
    ULONG io_Offset = 0;
    LONG io_ClipID = 0;
};

// Requests big enough for any of these devices' requests, cleared.
IORequest* CreateIORequest(MsgPort* port, ULONG size);
void DeleteIORequest(IORequest* io);
// Only "clipboard.device" (units 0-255) is known; 0 when opened.
BYTE OpenDevice(const char* name, ULONG unit, IORequest* io, ULONG flags);
void CloseDevice(IORequest* io);
BYTE DoIO(IORequest* io);
