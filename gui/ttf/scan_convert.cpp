// Scan conversion of glyph edges into per-pixel coverage counts.
#include "gui/ttf/scan_convert.h"

#include <algorithm>
#include <cstring>

namespace {

// Crossings one glyph may compute. A real glyph at the largest size needs a
// few ten thousand; a hostile outline of many tall edges stops here.
constexpr int64_t max_crossings = int64_t(1) << 22;

struct crossing {
    int64_t x;
    int dir;
};

int32_t top(const ttf_edge& e)
{
    return std::min(e.y0, e.y1);
}

int32_t bottom(const ttf_edge& e)
{
    return std::max(e.y0, e.y1);
}

// Adds the interior span [s0, s1) (1/16 pixel, relative to the glyph box)
// to the row's counters; `count` holds width + 1 entries.
void span(int64_t s0, int64_t s1, int width, int* count)
{
    s0 = std::max<int64_t>(s0, 0);
    s1 = std::min<int64_t>(s1, int64_t(width) * 16);
    if (s1 <= s0)
        return;
    int64_t p0 = s0 >> 4, p1 = s1 >> 4;
    if (p0 == p1) {
        count[p0] += int(s1 - s0);
        return;
    }
    count[p0] += int(16 - (s0 & 15));
    for (int64_t p = p0 + 1; p < p1; p++)
        count[p] += 16;
    if (p1 < width)
        count[p1] += int(s1 & 15);
}

} // namespace

void scan_convert(const std::vector<ttf_edge>& edges, int left, int width, int height, uint8_t* cov)
{
    std::memset(cov, 0, size_t(width) * size_t(height));
    std::vector<const ttf_edge*> order(edges.size());
    for (size_t i = 0; i < edges.size(); i++)
        order[i] = &edges[i];
    std::sort(order.begin(), order.end(), [](const ttf_edge* a, const ttf_edge* b) { return top(*a) < top(*b); });

    std::vector<const ttf_edge*> active;
    std::vector<crossing> cross;
    std::vector<int> count(size_t(width) + 1);
    const int64_t x_base = int64_t(left) * 16;
    int64_t budget = max_crossings;
    size_t next = 0;

    for (int r = 0; r < height; r++) {
        const int32_t y = 16 * r;
        // Edges reaching into this row join; those ending above it leave.
        while (next < order.size() && top(*order[next]) < y + 16)
            active.push_back(order[next++]);
        std::erase_if(active, [y](const ttf_edge* e) { return bottom(*e) <= y; });
        if (active.empty()) {
            if (next == order.size())
                break;
            continue;
        }

        std::fill(count.begin(), count.end(), 0);
        for (int32_t s = y + 2; s < y + 16; s += 4) {
            cross.clear();
            for (const ttf_edge* e : active) {
                if (top(*e) > s || s >= bottom(*e))
                    continue;
                int64_t x = e->x0 + (int64_t(s) - e->y0) * (int64_t(e->x1) - e->x0) / (int64_t(e->y1) - e->y0);
                cross.push_back({x - x_base, e->y0 < e->y1 ? 1 : -1});
            }
            budget -= int64_t(cross.size());
            if (budget < 0)
                return;
            std::sort(cross.begin(), cross.end(), [](const crossing& a, const crossing& b) { return a.x < b.x; });
            int wind = 0;
            int64_t s0 = 0;
            for (const crossing& c : cross) {
                if (wind == 0)
                    s0 = c.x;
                wind += c.dir;
                if (wind == 0)
                    span(s0, c.x, width, count.data());
            }
        }
        uint8_t* row = cov + size_t(r) * size_t(width);
        for (int x = 0; x < width; x++)
            row[x] = uint8_t(std::min(count[x], 64));
    }
}
