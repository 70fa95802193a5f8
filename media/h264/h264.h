// H.264 video decoder: progressive 4:2:0 8-bit streams as MP4 files carry
// them (an avcC configuration record, then one access unit per sample of
// length-prefixed NAL units). Pictures come out in display order. A decoder
// fed from a picture other than an IDR (after a seek) shows nothing before
// the stream's recovery point and no leading picture that lacks references.
#pragma once
#include <cstdint>

struct h264_dec;

// One decoded picture as the decoder hands it out. The planes start at the
// cropped origin; the pixels stay the decoder's and remain valid until the
// next successful h264_frame, h264_close, or a change of picture size.
struct h264_out {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t ystride;
    int32_t cstride;
    int32_t width;
    int32_t height;
    int32_t poc;
};

// A new decoder from an AVCDecoderConfigurationRecord, or NULL when the
// record is bad, holds no usable SPS, or memory fails.
h264_dec* h264_open(const uint8_t* avcc, long length);
// Decodes one sample; returns the number of pictures waiting in the output
// queue, or -1 (h264_info tells why). The decoder stays usable after -1.
int h264_decode(h264_dec* h, const uint8_t* sample, long length);
// Hands out the next picture in display order: 1, or 0 when none waits
// (out is then left untouched).
int h264_frame(h264_dec* h, h264_out* out);
// Ends the stream: every picture still held back moves to the output queue.
int h264_flush(h264_dec* h);
// While on, coded slices of non-reference pictures are dropped unparsed.
void h264_skip_nonref(h264_dec* h, int on);
// 1 when the last h264_decode dropped such a slice.
int h264_skipped(h264_dec* h);
// Description of the stream after a parameter set, or the reason of the
// last refusal or failure; "" for NULL.
const char* h264_info(h264_dec* h);
void h264_close(h264_dec* h);
