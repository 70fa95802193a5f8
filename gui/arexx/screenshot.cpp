// SCREENSHOT: the front screen read pixel by pixel (true colour through a
// pixel array, palette screens through their colour map), scaled down when
// wider than 1280 pixels and written as a JPEG file.
#include "gui/arexx/rexx_ui.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "media/picture/jpeg_encode.h"
#include "media/picture/photo_scale.h"
#include "platform/file_links.h"
#include "platform/graphics/gfx.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr int32_t max_width = 1280;
constexpr int jpeg_quality = 85;

struct pool_free {
    void operator()(void* p) const { mem_free(p); }
};
using pool_ptr = std::unique_ptr<uint8_t, pool_free>;

// A name the script may write: no ".." part (so it cannot climb out of the
// folder it names) and nothing there yet. The file itself is made fresh:
// never through a link, never in place of anything.
bool name_ok(const char* file)
{
    std::string_view name(file);
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/:", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return !file_is_link(file) && !file_exists(file);
}

// Reads the screen into rgb (w x h x 3 bytes).
void read_screen(Screen* s, uint8_t* rgb, int32_t w, int32_t h)
{
    RastPort* srp = &s->RastPort;
    if (canvas.cgx_on && s->BitMap && GetBitMapAttr(s->BitMap, BMA_DEPTH) >= 9) {
        ReadPixelArray(rgb, 0, 0, UWORD(w * 3), srp, 0, 0, UWORD(w), UWORD(h), RECTFMT_RGB);
        return;
    }
    const ColorMap* cm = s->ViewPort.ColorMap;
    const ULONG count = cm ? (cm->Count > 256 ? 256 : cm->Count) : 2;
    ULONG table[256 * 3] = {};
    if (cm) GetRGB32(cm, 0, count, table);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            LONG pen = ReadPixel(srp, x, y);
            if (pen < 0 || ULONG(pen) >= count) pen = 0;
            uint8_t* px = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
            for (int k = 0; k < 3; k++) px[k] = uint8_t(table[pen * 3 + k] >> 24);
        }
}

} // namespace

int screenshot_save(const char* file)
{
    if (!file || !file[0] || !name_ok(file)) return 0;
    const ULONG lock = LockIBase(0);
    Screen* s = IntuitionBase ? IntuitionBase->FirstScreen : nullptr;
    if (!s || s->Width <= 0 || s->Height <= 0) {
        UnlockIBase(lock);
        return 0;
    }
    const int32_t w = s->Width, h = s->Height;
    pool_ptr rgb(static_cast<uint8_t*>(mem_alloc(size_t(w) * size_t(h) * 3)));
    if (!rgb) {
        UnlockIBase(lock);
        return 0;
    }
    read_screen(s, rgb.get(), w, h);
    UnlockIBase(lock);

    int64_t len = 0;
    pool_ptr jpeg;
    if (w <= max_width) {
        jpeg.reset(jpeg_encode(rgb.get(), w, h, jpeg_quality, &len));
    } else {
        const int32_t sh = int32_t(int64_t(h) * max_width / w);
        pool_ptr small(sh > 0 ? photo_scale(rgb.get(), w, h, max_width, sh) : nullptr);
        if (small)
            jpeg.reset(jpeg_encode(small.get(), max_width, sh, jpeg_quality, &len));
        else
            jpeg.reset(jpeg_encode(rgb.get(), w, h, jpeg_quality, &len));
    }
    rgb.reset();
    bool ok = false;
    if (jpeg) {
        file_ptr f = file_create_fresh(file, false);
        ok = f && std::fwrite(jpeg.get(), 1, size_t(len), f.get()) == size_t(len) && std::fflush(f.get()) == 0;
    }
    zt_log("zrzut ekranu %dx%d -> %s: %s", int(w), int(h), file, ok ? "ok" : "BLAD");
    return ok ? 1 : 0;
}
