// The player's picture conversion as its formula is written, divisions for
// every row and column: nearest-neighbour scaling to w x h and BT.601
// limited-range colour in integers. The tests hold the converter and the
// player's pictures to these bytes.
#pragma once
#include "media/h264/h264.h"

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> rgb_by_formula(const h264_out& pic, int64_t w, int64_t h)
{
    std::vector<uint8_t> out(size_t(w * h * 3));
    uint8_t* o = out.data();
    for (int64_t r = 0; r < h; r++) {
        int64_t sy = pic.height * r / h;
        for (int64_t c = 0; c < w; c++) {
            int64_t sx = pic.width * c / w;
            int C = 298 * (pic.y[sy * pic.ystride + sx] - 16) + 128;
            int D = pic.cb[(sy / 2) * pic.cstride + sx / 2] - 128;
            int E = pic.cr[(sy / 2) * pic.cstride + sx / 2] - 128;
            *o++ = uint8_t(std::clamp((C + 409 * E) >> 8, 0, 255));
            *o++ = uint8_t(std::clamp((C - 100 * D - 208 * E) >> 8, 0, 255));
            *o++ = uint8_t(std::clamp((C + 516 * D) >> 8, 0, 255));
        }
    }
    return out;
}
