// Drawing emoticon pictures. Every picture is a set of integer shape tests on
// a 512 x 512 design grid (x, y from the top left; u = x - 256, v = y - 256
// from the centre, v growing downwards). Each output pixel averages s x s
// samples of the grid, s growing with the size so that small pictures stay
// cheap and large ones smooth.
#include "gui/emoji/emoji.h"

#include <algorithm>

namespace {

struct colour {
    int r, g, b;
};

constexpr colour face{255, 200, 61};        // faces, hands, thumb
constexpr colour rim{217, 148, 15};         // face ring, outlines, finger lines
constexpr colour eye{74, 44, 18};           // eyes of every kind
constexpr colour mouth{110, 42, 14};        // mouth lines, inside of open mouths
constexpr colour teeth{255, 255, 255};      // upper band of open mouths
constexpr colour tongue{255, 111, 134};     // tongues
constexpr colour tongue_edge{201, 68, 86};  // edge of the stuck-out tongue
constexpr colour tear{82, 182, 255};        // tears
constexpr colour heart{232, 40, 60};        // inside of hearts
constexpr colour heart_edge{168, 16, 31};   // border of hearts
constexpr colour lens{30, 30, 36};          // sunglasses
constexpr colour lens_light{106, 106, 120}; // light line on each lens
constexpr colour cuff{74, 134, 224};        // sleeve of the folded hands
constexpr colour cuff_edge{46, 95, 170};    // border of the sleeve

constexpr int64_t sq(int64_t a) { return a * a; }

// Disc around (cx, cy) with squared radius q.
constexpr bool disc(int x, int y, int cx, int cy, int64_t q)
{
    return sq(x - cx) + sq(y - cy) <= q;
}

// Ring around (cx, cy) between the squared radii q1 and q2.
constexpr bool ring(int x, int y, int cx, int cy, int64_t q1, int64_t q2)
{
    const int64_t d = sq(x - cx) + sq(y - cy);
    return d >= q1 && d <= q2;
}

// Ellipse around (cx, cy) with the radii rx and ry.
constexpr bool ellipse(int x, int y, int cx, int cy, int rx, int ry)
{
    return sq(int64_t(x - cx) * 256 / rx) + sq(int64_t(y - cy) * 256 / ry) <= 65536;
}

// Rectangle ua..ub x va..vb grown by the radius sqrt(q), in (u, v).
constexpr bool rbox(int u, int v, int ua, int ub, int va, int vb, int64_t q)
{
    return sq(u - std::clamp(u, ua, ub)) + sq(v - std::clamp(v, va, vb)) <= q;
}

// Line from (pu, pv) to (qu, qv) of squared half-width q, in (u, v): the
// squared distance to the nearest point of the segment is at most q.
constexpr bool stroke(int u, int v, int pu, int pv, int qu, int qv, int64_t q)
{
    const int64_t du = qu - pu, dv = qv - pv;
    const int64_t len = du * du + dv * dv;
    int64_t nu = pu, nv = pv;
    if (len > 0) {
        const int64_t t = std::clamp<int64_t>((u - pu) * du + (v - pv) * dv, 0, len);
        nu += du * t / len;
        nv += dv * t / len;
    }
    return sq(u - nu) + sq(v - nv) <= q;
}

// Heart shape for the offsets (a, b) from its centre at the scale c (256 is
// the design size): two round lobes over a triangle pointing down.
constexpr bool in_heart(int a, int b, int c)
{
    const int64_t A = int64_t(a) * 256 / c;
    const int64_t B = int64_t(b) * 256 / c;
    if (sq(A + 100) + sq(B + 60) <= 12544 || sq(A - 100) + sq(B + 60) <= 12544)
        return true;
    return B >= -40 && B <= 230 && (A < 0 ? -A : A) <= (230 - B) * 205 / 270;
}

// Thumb up; `flip` turns it upside down for thumb down.
colour thumb(int u, int v, bool flip, colour bg)
{
    if (flip)
        v = -v;
    if (!rbox(u, v, -105, 130, 20, 155, 4900) && !rbox(u, v, -90, -80, -175, -55, 5625))
        return bg;
    if (stroke(u, v, 20, 45, 200, 45, 64) || stroke(u, v, 20, 103, 200, 103, 64) ||
        stroke(u, v, 20, 161, 200, 161, 64))
        return rim;
    if (rbox(u, v, -103, 128, 22, 153, 3136) || rbox(u, v, -89, -81, -174, -40, 3600))
        return face;
    return rim;
}

// Two hands pressed together: each with a rounded finger tip (a notch between
// them at the top), sides widening down to the wrists, a line between the
// hands, two finger lines on each and the thumbs along the middle, in a
// sleeve. Small pictures keep the notch, the middle line and the sleeve.
colour folded_hands(int u, int v, colour bg)
{
    const int a = u < 0 ? -u : u;
    if (v > 150) {
        if (a > 160 || v > 232)
            return bg;
        return a < 146 && v < 218 ? cuff : cuff_edge;
    }
    bool inner;
    if (v < -150) {
        const int64_t d = sq(a - 55) + sq(v + 150);
        if (d > 3025)
            return bg;
        inner = d <= 1521 && a > 11;
    } else {
        const int w = 110 + (v + 150) * 40 / 300;
        if (a > w)
            return bg;
        inner = a < w - 16 && a > 11;
    }
    if (!inner)
        return rim;
    if (stroke(a, v, 40, -80, 112, -95, 49) || stroke(a, v, 40, -10, 118, -25, 49) ||
        stroke(a, v, 12, 25, 62, 120, 49))
        return rim;
    return face;
}

// The eyes of a face token; false when the sample is in none of them.
bool face_eyes(int token, int x, int y, int u, int v, colour& out)
{
    switch (token) {
    case 3: // one open eye and a wink
        if (ellipse(x, y, 176, 196, 24, 40) || (ring(x, y, 336, 226, 1089, 2601) && v < -45)) {
            out = eye;
            return true;
        }
        return false;
    case 2: // screwed-up eyes > <
        if (stroke(u, v, -130, -105, -55, -60, 169) || stroke(u, v, -55, -60, -130, -15, 169) ||
            stroke(u, v, 130, -105, 55, -60, 169) || stroke(u, v, 55, -60, 130, -15, 169)) {
            out = eye;
            return true;
        }
        return false;
    case 15:
    case 16: // happy eyes ^ ^, the second with a tear beside each
        if (stroke(u, v, -125, -35, -80, -85, 169) || stroke(u, v, -80, -85, -35, -35, 169) ||
            stroke(u, v, 35, -35, 80, -85, 169) || stroke(u, v, 80, -85, 125, -35, 169)) {
            out = eye;
            return true;
        }
        if (token == 16 && (ellipse(x, y, 81, 251, 32, 50) || ellipse(x, y, 431, 251, 32, 50))) {
            out = tear;
            return true;
        }
        return false;
    case 11: // sunglasses: lenses, bridge and arms, a light line on each lens
        if (rbox(u, v, -166, -59, -76, -24, 1156) || rbox(u, v, 59, 166, -76, -24, 1156) ||
            stroke(u, v, -30, -85, 30, -85, 144) || stroke(u, v, -200, -90, -232, -110, 100) ||
            stroke(u, v, 200, -90, 232, -110, 100)) {
            const bool light =
                stroke(u, v, -170, -85, -120, -85, 64) || stroke(u, v, 55, -85, 105, -85, 64);
            out = light ? lens_light : lens;
            return true;
        }
        return false;
    default: { // two oval eyes, larger when surprised; a tear when crying
        const int rx = token == 10 ? 30 : 24;
        const int ry = token == 10 ? 46 : 40;
        if (ellipse(x, y, 176, 196, rx, ry) || ellipse(x, y, 336, 196, rx, ry)) {
            out = eye;
            return true;
        }
        if (token == 9 && ellipse(x, y, 166, 281, 32, 52)) {
            out = tear;
            return true;
        }
        return false;
    }
    }
}

// The mouth of a face token; false when the sample is not in it.
bool face_mouth(int token, int x, int y, int u, int v, colour& out)
{
    switch (token) {
    case 0:
    case 3:
    case 11: // smile
        if (ring(x, y, 256, 246, 15625, 24025) && v > 40) {
            out = mouth;
            return true;
        }
        return false;
    case 1:
    case 2:
    case 15:
    case 16: // open laughing mouth: teeth, dark inside, tongue at the bottom
        if (!disc(x, y, 256, 281, 22500) || v < 26)
            return false;
        if (v <= 59)
            out = teeth;
        else if (v <= 120)
            out = mouth;
        else
            out = disc(x, y, 256, 421, 4900) ? tongue : mouth;
        return true;
    case 4: // tongue stuck out below a straight line
        if (v > 85 && ellipse(x, y, 291, 384, 52, 60)) {
            out = ellipse(x, y, 291, 384, 40, 48) ? tongue : tongue_edge;
            return true;
        }
        if (stroke(u, v, -110, 85, 110, 85, 196)) {
            out = mouth;
            return true;
        }
        return false;
    case 5: // small o-shaped kiss
        if (ring(x, y, 256, 331, 576, 2304)) {
            out = mouth;
            return true;
        }
        return false;
    case 8:
    case 9: // sad arc
        if (ring(x, y, 256, 466, 11025, 18225) && v <= 149) {
            out = mouth;
            return true;
        }
        return false;
    case 10: // open oval
        if (ellipse(x, y, 256, 366, 50, 66)) {
            out = mouth;
            return true;
        }
        return false;
    case 12: // slanted line
        if (stroke(u, v, -95, 125, 100, 75, 225)) {
            out = mouth;
            return true;
        }
        return false;
    case 13: // straight line
        if (stroke(u, v, -100, 100, 100, 100, 225)) {
            out = mouth;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// The colour of one sample of the design grid.
colour sample(int token, int x, int y, colour bg)
{
    const int u = x - 256, v = y - 256;
    switch (token) {
    case 6:
        if (!in_heart(u, v, 250))
            return bg;
        return in_heart(u, v, 222) ? heart : heart_edge;
    case 7:
    case 14:
        return thumb(u, v, token == 14, bg);
    case 17:
        return folded_hands(u, v, bg);
    case 5: // the kiss's small heart lies over the face and past its edge
        if (in_heart(x - 421, y - 406, 105))
            return in_heart(x - 421, y - 406, 85) ? heart : heart_edge;
        break;
    default:
        break;
    }
    if (!disc(x, y, 256, 256, 55696))
        return bg;
    colour out = sq(u) + sq(v) > 45796 ? rim : face;
    if (!face_eyes(token, x, y, u, v, out))
        face_mouth(token, x, y, u, v, out);
    return out;
}

} // namespace

void emo_render(int32_t token, int32_t size, uint32_t bg, uint8_t* rgb)
{
    if (size < 1 || !rgb)
        return;
    const colour back{int((bg >> 16) & 255), int((bg >> 8) & 255), int(bg & 255)};
    const int64_t s = size <= 24 ? 2 : size <= 40 ? 3 : 4;
    const int64_t span = int64_t(size) * s;
    const int64_t samples = s * s;
    uint8_t* out = rgb;
    for (int64_t py = 0; py < size; py++) {
        for (int64_t px = 0; px < size; px++) {
            int64_t r = 0, g = 0, b = 0;
            for (int64_t j = 0; j < s; j++) {
                const int y = int((256 + 512 * (py * s + j)) / span);
                for (int64_t i = 0; i < s; i++) {
                    const int x = int((256 + 512 * (px * s + i)) / span);
                    const colour c = sample(token, x, y, back);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
            }
            *out++ = uint8_t(r / samples);
            *out++ = uint8_t(g / samples);
            *out++ = uint8_t(b / samples);
        }
    }
}
