// Clipboard contents put there by other programs: read as text through
// iffparse (the paste) and whole through the clipboard device (the picture
// paste), never past their end.
#include "platform/clipboard/clip.h"
#include "platform/clipboard/clipboard_device.h"
#include "platform/clipboard/iffparse.h"
#include "platform/intuition/screen.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    display_use_headless({});
    clip_detail::write_unit(0, std::vector<uint8_t>(data, data + size));

    IFFHandle* iff = AllocIFF();
    iff->iff_Stream = reinterpret_cast<uintptr_t>(OpenClipboard(0));
    InitIFFasClip(iff);
    if (OpenIFF(iff, IFFF_READ) == 0) {
        StopChunk(iff, ID_FTXT, ID_CHRS);
        char buf[1024];
        while (ParseIFF(iff, IFFPARSE_SCAN) == 0)
            if (ReadChunkBytes(iff, buf, sizeof buf - 1) < 0) break;
        CloseIFF(iff);
    }
    CloseClipboard(reinterpret_cast<ClipboardHandle*>(iff->iff_Stream));
    FreeIFF(iff);

    MsgPort* port = CreateMsgPort();
    auto* io = reinterpret_cast<IOClipReq*>(CreateIORequest(port, sizeof(IOClipReq)));
    if (io && OpenDevice("clipboard.device", 0, reinterpret_cast<IORequest*>(io), 0) == 0) {
        uint8_t head[12];
        io->io_Command = CMD_READ;
        io->io_Offset = 0;
        io->io_Data = reinterpret_cast<STRPTR>(head);
        io->io_Length = sizeof head;
        DoIO(reinterpret_cast<IORequest*>(io));
        while (io->io_Actual > 0) {
            io->io_Length = sizeof head;
            DoIO(reinterpret_cast<IORequest*>(io));
        }
        CloseDevice(reinterpret_cast<IORequest*>(io));
    }
    DeleteIORequest(reinterpret_cast<IORequest*>(io));
    DeleteMsgPort(port);
    return 0;
}
