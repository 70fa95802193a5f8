// The H.264 decoder as the player drives it. Input: a flag byte (bit 0:
// drop non-reference pictures), a 2-byte big-endian length and the avcC
// record, then samples, each a 4-byte big-endian length and its bytes (the
// length is cut to what is left). Every picture handed out is read whole.
#include "fuzz_support.h"
#include "media/h264/h264.h"

#include <cstdlib>

namespace {

void drain(h264_dec* h)
{
    h264_out o;
    while (h264_frame(h, &o)) {
        if (o.width <= 0 || o.height <= 0 || o.ystride < o.width || o.cstride < (o.width + 1) / 2)
            std::abort();
        // The last byte of every row of each plane must be readable.
        unsigned sum = 0;
        for (int32_t y = 0; y < o.height; y++)
            sum += o.y[y * o.ystride + o.width - 1];
        int32_t ch = (o.height + 1) / 2, cw = (o.width + 1) / 2;
        for (int32_t y = 0; y < ch; y++)
            sum += o.cb[y * o.cstride + cw - 1] + o.cr[y * o.cstride + cw - 1];
        if (sum > 255u * 3 * unsigned(o.height))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    fuzz::reader in(data, size);
    int flags = in.byte();
    auto avcc = in.take(in.be(2));
    h264_dec* h = h264_open(reinterpret_cast<const uint8_t*>(avcc.data()), long(avcc.size()));
    if (!h)
        return 0;
    (void)h264_info(h);
    h264_skip_nonref(h, flags & 1);
    int samples = 0;
    while (in.left() > 0 && samples++ < 300) {
        auto sample = in.take(in.be(4));
        int n = h264_decode(h, reinterpret_cast<const uint8_t*>(sample.data()), long(sample.size()));
        if (n < -1)
            std::abort();
        if (n < 0)
            (void)h264_info(h);
        (void)h264_skipped(h);
        drain(h);
    }
    h264_flush(h);
    drain(h);
    h264_close(h);
    return 0;
}
