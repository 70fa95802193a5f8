// Picture files as the engine reads them for the GUI: the Exif orientation
// of a JPEG, the size a header of any format declares, and the decoding
// within a pixel budget that turns the picture upright. Nothing may read
// outside the input, and a picture that comes out has the size it reports.
#include "engine/pictures/exif_orientation.h"
#include "engine/pictures/picture_ops.h"
#include "fuzz_support.h"
#include "picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    int o = exif_orientation(data, int64_t(size));
    if (o < 1 || o > 8)
        __builtin_trap();
    int32_t w = 0, h = 0;
    (void)picture_size(data, int64_t(size), &w, &h);
    photo_rgb rgb = picture_decode(data, int64_t(size), &w, &h, 4096, 65536);
    fuzz::check_picture(rgb, w, h);
    return 0;
}
