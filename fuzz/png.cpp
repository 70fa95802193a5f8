// PNG files: every colour type, bit depth and interlacing the decoder takes.
#include "fuzz_support.h"
#include "media/picture/picture_formats.h"
#include "picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    int32_t w = 0, h = 0;
    photo_rgb rgb = png_decode(data, int64_t(size), &w, &h);
    fuzz::check_picture(rgb, w, h);
    return 0;
}
