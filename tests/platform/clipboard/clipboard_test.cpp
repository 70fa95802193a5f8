// The clipboard as the program uses it: text written and read as an FTXT
// form through iffparse, pictures read whole through the clipboard device.
#include "platform/clipboard/clipboard_device.h"
#include "platform/clipboard/iffparse.h"
#include "platform/intuition/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The program's copy: FORM FTXT with one CHRS chunk.
void copy_text(const std::string& text)
{
    IFFHandle* iff = AllocIFF();
    ASSERT_TRUE(iff);
    // The clipboard handle travels as an integer in iff_Stream, and InitIFFasClip prepares the IFF
    // handle for such a stream, so both steps come before OpenIFF.
    iff->iff_Stream = reinterpret_cast<uintptr_t>(OpenClipboard(0));
    InitIFFasClip(iff);
    ASSERT_EQ(OpenIFF(iff, IFFF_WRITE), 0);
    // Both chunks start with an unknown size; it is settled as PopChunk closes them, the inner
    // CHRS first and then the FORM.
    ASSERT_EQ(PushChunk(iff, ID_FTXT, ID_FORM, IFFSIZE_UNKNOWN), 0);
    ASSERT_EQ(PushChunk(iff, 0, ID_CHRS, IFFSIZE_UNKNOWN), 0);
    ASSERT_EQ(WriteChunkBytes(iff, text.data(), static_cast<LONG>(text.size())), static_cast<LONG>(text.size()));
    ASSERT_EQ(PopChunk(iff), 0);
    ASSERT_EQ(PopChunk(iff), 0);
    // CloseIFF needs the clipboard stream still open, and FreeIFF comes last because iff_Stream is
    // read from the handle just before it.
    CloseIFF(iff);
    CloseClipboard(reinterpret_cast<ClipboardHandle*>(iff->iff_Stream));
    FreeIFF(iff);
}

// The program's paste: at most `max` bytes of the first FTXT/CHRS chunk.
bool paste_text(std::string& out, LONG max = 1023)
{
    IFFHandle* iff = AllocIFF();
    iff->iff_Stream = reinterpret_cast<uintptr_t>(OpenClipboard(0));
    InitIFFasClip(iff);
    bool ok = false;
    if (OpenIFF(iff, IFFF_READ) == 0) {
        // The stop must be set before parsing: ParseIFF then returns 0 at a CHRS chunk inside an
        // FTXT form, and an error code if the clip ends without one, which leaves ok false.
        StopChunk(iff, ID_FTXT, ID_CHRS);
        if (ParseIFF(iff, IFFPARSE_SCAN) == 0) {
            std::vector<char> buf(static_cast<size_t>(max));
            // The result is the count read, which may be below max, or a negative error code.
            const LONG n = ReadChunkBytes(iff, buf.data(), max);
            if (n >= 0) out.assign(buf.data(), static_cast<size_t>(n)), ok = true;
            EXPECT_EQ(CurrentChunk(iff)->cn_ID, ID_CHRS);
        }
        CloseIFF(iff);
    }
    CloseClipboard(reinterpret_cast<ClipboardHandle*>(iff->iff_Stream));
    FreeIFF(iff);
    return ok;
}

// Reads the whole clip through the device as the picture paste does.
std::vector<uint8_t> device_read()
{
    MsgPort* port = CreateMsgPort();
    auto* io = reinterpret_cast<IOClipReq*>(CreateIORequest(port, sizeof(IOClipReq)));
    std::vector<uint8_t> all;
    if (OpenDevice("clipboard.device", 0, reinterpret_cast<IORequest*>(io), 0) == 0) {
        // So small a buffer makes even a short clip take several reads. io_Offset is set only
        // once, so the loop relies on the device moving it on. A clip of 32 bytes comes as six
        // full reads, one of 2 bytes and an empty one that ends the loop.
        uint8_t buf[5];
        io->io_Offset = 0;
        io->io_ClipID = 0;
        for (;;) {
            io->io_Command = CMD_READ;
            io->io_Data = reinterpret_cast<STRPTR>(buf);
            io->io_Length = sizeof buf;
            DoIO(reinterpret_cast<IORequest*>(io));
            if (io->io_Actual == 0) break;
            all.insert(all.end(), buf, buf + io->io_Actual);
        }
        CloseDevice(reinterpret_cast<IORequest*>(io));
    }
    DeleteIORequest(reinterpret_cast<IORequest*>(io));
    DeleteMsgPort(port);
    return all;
}

} // namespace

TEST(Clipboard, TextRoundTripsAsAnFtxtForm)
{
    display_use_headless({});
    const std::string odd = "Za\xbf\xf3\xb3\xe6 g\xea\x9cl";   // 11 bytes of Latin-2
    copy_text(odd);
    std::vector<uint8_t> raw = device_read();
    // The FORM size 0x18 is 24: 4 for FTXT, 8 for the CHRS header, 11 of text and 1 pad byte that
    // makes the chunk even. The CHRS size stays 11, which is how a paste leaves the pad out. The
    // explicit length 20 keeps the zero bytes.
    const std::string want = std::string("FORM\0\0\0\x18" "FTXTCHRS\0\0\0\x0b", 20) + odd + std::string(1, '\0');
    EXPECT_EQ(std::string(raw.begin(), raw.end()), want);
    std::string back;
    ASSERT_TRUE(paste_text(back));
    EXPECT_EQ(back, odd);
    // A paste reads at most what its buffer holds.
    ASSERT_TRUE(paste_text(back, 4));
    EXPECT_EQ(back, odd.substr(0, 4));
    // Four bytes need no pad, and nothing of the longer clip before may remain.
    copy_text("even");
    ASSERT_TRUE(paste_text(back));
    EXPECT_EQ(back, "even");
    display_use_desktop();
}

TEST(Clipboard, PicturesReadWholeThroughTheDeviceAndAreNoText)
{
    display_use_headless({});
    // An ILBM form written through the device, as another program would.
    std::vector<uint8_t> ilbm = {'F', 'O', 'R', 'M', 0, 0, 0, 14, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 2, 1, 2};
    MsgPort* port = CreateMsgPort();
    auto* io = reinterpret_cast<IOClipReq*>(CreateIORequest(port, sizeof(IOClipReq)));
    ASSERT_EQ(OpenDevice("clipboard.device", 0, reinterpret_cast<IORequest*>(io), 0), 0);
    io->io_Command = CMD_WRITE;
    io->io_Offset = 0;
    io->io_Data = reinterpret_cast<STRPTR>(ilbm.data());
    io->io_Length = static_cast<ULONG>(ilbm.size());
    EXPECT_EQ(DoIO(reinterpret_cast<IORequest*>(io)), 0);
    // CMD_UPDATE marks the end of the writing, so that the clip can be read.
    io->io_Command = CMD_UPDATE;
    DoIO(reinterpret_cast<IORequest*>(io));
    CloseDevice(reinterpret_cast<IORequest*>(io));
    DeleteIORequest(reinterpret_cast<IORequest*>(io));
    DeleteMsgPort(port);

    // The FORM size 14 covers ILBM, the BMHD header and two data bytes; with the 8 bytes before
    // it, 22 must come back.
    EXPECT_EQ(device_read(), ilbm);
    std::string text;
    EXPECT_FALSE(paste_text(text));
    EXPECT_NE(OpenDevice("nosuch.device", 0, nullptr, 0), 0);
    display_use_desktop();
}

TEST(Clipboard, DamagedFormsAreRefused)
{
    display_use_headless({});
    // The cases are a header cut off after its name, a wrong outer name, and sizes that promise
    // more than is there: CHRS claims 256 bytes and has 3. Their lengths 4, 12 and 23 differ, so
    // the size printed on failure tells which one it was.
    for (const std::string& bad : {std::string("FORM"), std::string("FORX\0\0\0\4FTXT", 12),
                                   std::string("FORM\0\0\0\x20" "FTXTCHRS\0\0\1\0abc", 23)}) {
        MsgPort* port = CreateMsgPort();
        auto* io = reinterpret_cast<IOClipReq*>(CreateIORequest(port, sizeof(IOClipReq)));
        OpenDevice("clipboard.device", 0, reinterpret_cast<IORequest*>(io), 0);
        io->io_Command = CMD_WRITE;
        io->io_Offset = 0;
        io->io_Data = const_cast<STRPTR>(bad.data());
        io->io_Length = static_cast<ULONG>(bad.size());
        DoIO(reinterpret_cast<IORequest*>(io));
        io->io_Command = CMD_UPDATE;
        DoIO(reinterpret_cast<IORequest*>(io));
        CloseDevice(reinterpret_cast<IORequest*>(io));
        DeleteIORequest(reinterpret_cast<IORequest*>(io));
        DeleteMsgPort(port);
        std::string text;
        EXPECT_FALSE(paste_text(text)) << bad.size();
    }
    display_use_desktop();
}
