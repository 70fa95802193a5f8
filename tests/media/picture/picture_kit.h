// Helpers of the picture tests: synthetic pictures, PNM files for the outside
// tools, and comparing decoded pixels.
#pragma once
#include "foundation/mem.h"
#include "media/picture/photo.h"
#include "media/picture/photo_rgb.h"
#include "testkit.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pickit {

// Pixels are interleaved R, G, B bytes, row after row with no padding, so pixel (x, y) starts at
// (y * w + x) * 3. The helpers below report failure as a picture without pixels, so test empty()
// before reading rgb.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool empty() const { return rgb.empty(); }
};

// A picture with smooth gradients, hard edges and some noise, so that every
// part of a codec has work to do.
inline picture synthetic(int w, int h, unsigned seed = 1)
{
    picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    uint32_t r = seed * 2654435761u + 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The generator steps once per pixel in row order and its unsigned arithmetic wraps,
            // so the same size and seed give the same picture on each run. Bits 16 to 19 become
            // noise from -8 to 7.
            r = r * 1103515245u + 12345u;
            int noise = int((r >> 16) & 15) - 8;
            uint8_t* o = &p.rgb[(size_t(y) * w + x) * 3];
            // Squared distance from (w / 3, h / 2) against a sixteenth of the area: at 20 x 10 the
            // centre is (6, 5) and the limit 12, so (9, 5) is inside at 9 and (10, 5) outside at
            // 16.
            bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (w * h) / 16;
            // A side of 1 would divide by zero, so it gets the middle value 128.
            int cr = w > 1 ? x * 255 / (w - 1) : 128;
            int cg = h > 1 ? y * 255 / (h - 1) : 128;
            int cb = ((x / 8 + y / 8) & 1) ? 200 : 40;
            if (disc) {
                cr = 255 - cr;
                cb = 255 - cg;
            }
            // Without the clamp, 255 plus noise 7 would be 262 and wrap to 6.
            auto c = [&](int v) { v += noise; return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            o[0] = c(cr);
            o[1] = c(cg);
            o[2] = c(cb);
        }
    return p;
}

inline std::string ppm(const picture& p)
{
    std::string s = "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
    s.append(reinterpret_cast<const char*>(p.rgb.data()), p.rgb.size());
    return s;
}

inline std::string pgm(const picture& p)
{
    std::string s = "P5\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
    // The green sample alone stands for the grey value, so nothing is lost only where R, G and B
    // agree.
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        s.push_back(char(p.rgb[i + 1]));
    return s;
}

// Reads a binary P5 or P6 file with 8-bit samples (grey expanded to RGB).
inline picture parse_pnm(const std::string& s)
{
    picture p;
    if (s.size() < 3 || s[0] != 'P' || (s[1] != '5' && s[1] != '6'))
        return p;
    size_t i = 2;
    int vals[3];
    for (int n = 0; n < 3; n++) {
        while (i < s.size() && (isspace((unsigned char)s[i]) || s[i] == '#')) {
            if (s[i] == '#')
                while (i < s.size() && s[i] != '\n')
                    i++;
            else
                i++;
        }
        vals[n] = 0;
        while (i < s.size() && isdigit((unsigned char)s[i]))
            vals[n] = vals[n] * 10 + (s[i++] - '0');
    }
    // Just one byte separates the header from the samples. Skipping more whitespace would eat
    // pixels whose value happens to be 10 or 32.
    i++;
    p.w = vals[0];
    p.h = vals[1];
    size_t n = size_t(p.w) * p.h;
    bool grey = s[1] == '5';
    // Short data gives an empty picture; bytes after the last sample are ignored.
    if (s.size() < i + n * (grey ? 1 : 3))
        return picture{};
    p.rgb.resize(n * 3);
    for (size_t k = 0; k < n; k++)
        for (int c = 0; c < 3; c++)
            p.rgb[k * 3 + c] = uint8_t(s[i + (grey ? k : k * 3 + c)]);
    return p;
}

// Takes over a decoder's result (freeing the pool block).
inline picture take(photo_rgb px, int w, int h)
{
    picture p;
    if (!px)
        return p;
    p.w = w;
    p.h = h;
    p.rgb.assign(px, px + size_t(w) * h * 3);
    mem_free(px);
    return p;
}

// A file through photo_decode.
inline picture decode_file(const std::string& file)
{
    int32_t w = 0, h = 0;
    photo_rgb px = photo_decode(reinterpret_cast<const uint8_t*>(file.data()), int64_t(file.size()), &w, &h);
    return take(px, w, h);
}

// True when photo_decode gives NULL and leaves width and height alone.
inline bool file_refused(const std::string& file)
{
    // No picture has a size of -7, so a decoder that wrote even 0 on refusal is noticed.
    int32_t w = -7, h = -7;
    photo_rgb px = photo_decode(reinterpret_cast<const uint8_t*>(file.data()), int64_t(file.size()), &w, &h);
    mem_free(px);
    return !px && w == -7 && h == -7;
}

struct difference {
    int max = 0;
    double mean = 0;
};

inline difference compare(const picture& a, const picture& b)
{
    difference d;
    if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size()) {
        // Real samples differ by at most 255, so a limit on max fails for mismatched sizes. The
        // mean stays 0 here and must not be judged alone.
        d.max = 9999;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        int e = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        d.max = e > d.max ? e : d.max;
        sum += e;
    }
    d.mean = a.rgb.empty() ? 0 : sum / double(a.rgb.size());
    return d;
}

// Signal-to-noise ratio in dB over the samples of all three channels. Both pictures must have the
// same size and hold pixels. An error of 1 in every sample gives mse 1 and about 48.1 dB;
// identical pictures give 99 instead of infinity.
inline double psnr(const picture& a, const picture& b)
{
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        double e = double(a.rgb[i]) - double(b.rgb[i]);
        se += e * e;
    }
    double mse = se / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace pickit
