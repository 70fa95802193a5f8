// The clipboard device on the clipboard units.
#include "platform/clipboard/clipboard_device.h"
#include "platform/clipboard/clip.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

// The id is not read here; a request counts as open when its io_Device holds the address of the
// one Device below.
struct Device {
    int id;
};

namespace {

Device clipboard_device{1};

// What a request has under way: the data being read, or being written.
struct transfer {
    std::vector<uint8_t> data;
    bool reading = false, writing = false;
};

// Keyed by the request's address, so each request has its own transfer. CloseDevice and
// DeleteIORequest erase the entry; otherwise a later request allocated at the same address would
// inherit old data.
std::map<IORequest*, transfer>& transfers()
{
    static std::map<IORequest*, transfer> t;
    return t;
}

// CreateIORequest allocates this full block whatever size was asked for, so DoIO can treat a plain
// IORequest as an IOClipReq. That relies on both structs starting with the same fields in the same
// order.
struct request_block {
    IOClipReq req;   // the largest request of the devices here
};

} // namespace

IORequest* CreateIORequest(MsgPort* port, ULONG size)
{
    if (size > sizeof(request_block)) return nullptr;
    auto b = std::make_unique<request_block>();
    b->req.io_Message.mn_ReplyPort = port;
    b->req.io_Message.mn_Length = static_cast<UWORD>(size);
    return reinterpret_cast<IORequest*>(b.release());
}

void DeleteIORequest(IORequest* io)
{
    if (!io) return;
    transfers().erase(io);
    std::unique_ptr<request_block> gone(reinterpret_cast<request_block*>(io));
}

BYTE OpenDevice(const char* name, ULONG unit, IORequest* io, ULONG)
{
    if (!io || !name || std::strcmp(name, "clipboard.device") != 0 || unit > 255) {
        if (io) io->io_Error = IOERR_OPENFAIL;
        return IOERR_OPENFAIL;
    }
    io->io_Device = &clipboard_device;
    // The unit is stored plus one so that unit 0 does not look like a null pointer; DoIO takes the
    // one off again.
    io->io_Unit = reinterpret_cast<Unit*>(static_cast<uintptr_t>(unit + 1));
    io->io_Error = 0;
    return 0;
}

void CloseDevice(IORequest* io)
{
    if (!io) return;
    // Bytes written but not yet put on the unit by CMD_UPDATE are dropped here.
    transfers().erase(io);
    io->io_Device = nullptr;
    io->io_Unit = nullptr;
}

// The command is finished when this returns; nothing is sent to the reply port. The result is also
// left in io_Error.
BYTE DoIO(IORequest* io)
{
    if (!io || io->io_Device != &clipboard_device) return IOERR_OPENFAIL;
    auto* c = reinterpret_cast<IOClipReq*>(io);
    const int unit = static_cast<int>(reinterpret_cast<uintptr_t>(io->io_Unit)) - 1;
    transfer& t = transfers()[io];
    c->io_Error = 0;
    c->io_Actual = 0;
    switch (c->io_Command) {
    case CMD_READ: {
        // The unit is copied once per read, so a write from elsewhere between two calls does not
        // mix old and new data. Going back to offset 0 takes a fresh copy.
        if (!t.reading || c->io_Offset == 0) {
            t.data = clip_detail::read_unit(unit);
            t.reading = true;
        }
        if (c->io_Offset < t.data.size()) {
            // Clipped to what is left. With 24 bytes and a length of 16, successive reads give 16,
            // then 8, then 0, and the last one ends the read.
            const ULONG n = std::min<ULONG>(c->io_Length, static_cast<ULONG>(t.data.size() - c->io_Offset));
            // Without a buffer the bytes are skipped: io_Actual and io_Offset still advance.
            if (c->io_Data) std::memcpy(c->io_Data, t.data.data() + c->io_Offset, n);
            c->io_Actual = n;
            c->io_Offset += n;
        } else {
            t.reading = false;   // read to the end: the read is over
            t.data.clear();
        }
        break;
    }
    case CMD_WRITE: {
        // A write at offset 0 starts over and discards bytes collected since the last update.
        if (!t.writing || c->io_Offset == 0) t.data.clear(), t.writing = true;
        // The buffer only grows here, and a gap left by a jump in io_Offset is filled with zeros.
        if (c->io_Offset + c->io_Length > t.data.size()) t.data.resize(c->io_Offset + c->io_Length);
        if (c->io_Data) std::memcpy(t.data.data() + c->io_Offset, c->io_Data, c->io_Length);
        c->io_Actual = c->io_Length;
        c->io_Offset += c->io_Length;
        break;
    }
    case CMD_UPDATE:
        // An update with no write under way leaves the unit as it was. Either way the transfer is
        // reset, which also ends a read on this request.
        if (t.writing) clip_detail::write_unit(unit, std::move(t.data));
        t = transfer{};
        break;
    default: c->io_Error = IOERR_NOCMD; break;
    }
    return c->io_Error;
}
