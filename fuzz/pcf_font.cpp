// Bitmap font files (PCF): parsed into a font, then every character drawn
// and measured, so that any location or size taken from the file stays
// inside the strip and the bitmap.
#include "platform/fonts/pcf.h"
#include "platform/graphics/gfx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto f = font_detail::pcf_parse({data, size});
    if (!f) return 0;
    BitMap* bm = AllocBitMap(64, 64, 8, BMF_CLEAR, nullptr);
    if (!bm) return 0;
    RastPort rp;
    InitRastPort(&rp);
    rp.BitMap = bm;
    SetAPen(&rp, 1);
    SetFont(&rp, &f->tf);
    char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    for (UBYTE style : {UBYTE(0), UBYTE(FSF_BOLD | FSF_ITALIC | FSF_UNDERLINED)}) {
        SetSoftStyle(&rp, style, 0xFF);
        for (int i = 0; i < 256; i += 16) {
            Move(&rp, 8, f->tf.tf_Baseline + 1);
            Text(&rp, all + i, 16);
            (void)TextLength(&rp, all + i, 16);
        }
    }
    FreeBitMap(bm);
    return 0;
}
