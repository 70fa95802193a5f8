// JPEG files: the size probe, decoding at full size, at one eighth (as large
// pictures are) and at half and a quarter (as photos to send may be), and the
// format dispatch in front of all decoders.
#include "fuzz_support.h"
#include "media/picture/jpeg_decode.h"
#include "media/picture/photo.h"
#include "picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    int32_t w = 0, h = 0;
    (void)jpeg_size(data, int64_t(size), &w, &h);
    photo_rgb rgb = jpeg_decode(data, int64_t(size), &w, &h);
    fuzz::check_picture(rgb, w, h);
    rgb = jpeg_decode_max(data, int64_t(size), &w, &h, 64);
    fuzz::check_picture(rgb, w, h);
    rgb = jpeg_decode_reduced(data, int64_t(size), &w, &h, size % 2 ? 1 : 2);
    fuzz::check_picture(rgb, w, h);
    rgb = photo_decode(data, int64_t(size), &w, &h);
    fuzz::check_picture(rgb, w, h);
    return 0;
}
