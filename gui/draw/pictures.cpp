/*
 * Makes, refills, draws and frees bitmaps in the screen's own depth from RGB24 pixels. Above 8
 * bits the pixels go to the bitmap directly; otherwise they are dithered into a shared 5 x 5 x 5
 * cube of pens, built by the first fill that needs it. Pictures hold pen numbers rather than
 * colours, so a released and rebuilt cube doesn't change those already dithered.
 */
#include "gui/draw/pictures.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/pens.h"
#include "gui/media/viewer.h"
#include "gui/model/model.h"
#include "platform/intuition/screen.h"

int32_t cube[cube_size];
int32_t ncube = 0;

const uint8_t bayer[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

namespace {

constexpr int32_t max_side = 2048;

// Whether each cube entry's pen was obtained (and must be released).
bool cube_own[cube_size];

constexpr uint32_t spread(uint32_t c) { return c * 0x01010101u; }

ColorMap* screen_colours() { return canvas.scr ? canvas.scr->ViewPort.ColorMap : nullptr; }

void make_cube()
{
    ColorMap* cm = screen_colours();
    const TagItem tags[] = {{OBP_Precision, static_cast<uintptr_t>(PRECISION_IMAGE)}, {TAG_DONE, 0}};
    int i = 0;
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t g = 0; g < 5; ++g)
            for (uint32_t b = 0; b < 5; ++b, ++i) {
                // The five levels come out as 0, 63, 127, 191 and 255, so both ends of the range
                // are exact.
                const LONG got = cm ? ObtainBestPenA(cm, spread((r * 255) >> 2), spread((g * 255) >> 2),
                                                     spread((b * 255) >> 2), tags)
                                    : -1;
                cube_own[i] = got >= 0;
                // Pen 1 stands in when none is obtained; it isn't marked as owned, so cube_free
                // leaves it alone.
                cube[i] = got >= 0 ? got : 1;
            }
    ncube = cube_size;
}

// The pen of the first theme slot whose colour is exactly `key`, or -1.
int32_t key_pen(uint32_t key)
{
    for (int slot = 0; slot < n_slots; ++slot)
        if (static_cast<uint32_t>(rgbc[slot]) == key) return pen[slot];
    return -1;
}

} // namespace

int32_t cube_level(int32_t c, int32_t d)
{
    if (c + d < 0) return 0;
    // With c = 100 the offset -32 gives 399 / 255 = level 1 and the offset 28 gives 639 / 255 =
    // level 2, so neighbouring pixels mix the two. The cap is for bright components with a
    // positive offset: 255 with 28 stays at 4.
    return std::min(4, (4 * (c + d) + 127) / 255);
}

int32_t pic_fill(pic* p, const uint8_t* rgb, uint32_t key)
{
    if (!p || !p->bm || !rgb) return 0;
    RastPort prp;
    InitRastPort(&prp);
    prp.BitMap = p->bm;
    const int32_t w = p->w, h = p->h;
    if (canvas.scr_depth > 8) {
        WritePixelArray(rgb, 0, 0, static_cast<UWORD>(w * 3), &prp, 0, 0, static_cast<UWORD>(w),
                        static_cast<UWORD>(h), RECTFMT_RGB);
        return 1;
    }
    std::vector<UBYTE> chunky;
    try {
        chunky.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Pixels of exactly the key colour get the flat theme pen, so that the picture's background
    // matches the area around it instead of showing a dither pattern. With no matching slot they
    // are dithered like the others.
    const int32_t kpen = key_pen(key);
    if (ncube == 0) make_cube();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = rgb + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        UBYTE* dst = chunky.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x, src += 3) {
            const uint32_t c = (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
            if (kpen >= 0 && c == key) {
                dst[x] = static_cast<UBYTE>(kpen);
                continue;
            }
            // The matrix values 0..15 become offsets from -32 to 28 in steps of 4, about half a
            // cube level either way.
            const int32_t d = 4 * bayer[y & 3][x & 3] - 32;
            dst[x] = static_cast<UBYTE>(cube[cube_level(src[0], d) * 25 + cube_level(src[1], d) * 5 +
                                             cube_level(src[2], d)]);
        }
    }
    // The end coordinates are inclusive, hence the minus one; the last argument is the length of a
    // source row.
    WriteChunkyPixels(&prp, 0, 0, static_cast<ULONG>(w - 1), static_cast<ULONG>(h - 1), chunky.data(), w);
    return 1;
}

pic* pic_make(const uint8_t* rgb, int32_t w, int32_t h, uint32_t key)
{
    if (!canvas.scr) return nullptr;
    // The upper limit also keeps the row length of w * 3 bytes, at most 6144, within the UWORD
    // that pic_fill passes.
    if (w < 1 || w > max_side || h < 1 || h > max_side) {
        zt_log("obraz: zly rozmiar %dx%d", w, h);
        return nullptr;
    }
    if (canvas.scr_depth > 8 && !canvas.cgx_on) {
        zt_log("obraz: ekran %d bit bez cybergraphics.library", canvas.scr_depth);
        return nullptr;
    }
    void* mem = mem_alloc(sizeof(pic));
    if (!mem) return nullptr;
    pic* p = std::construct_at(static_cast<pic*>(mem), pic{nullptr, w, h});
    // The screen's bitmap is given as the friend bitmap, so that the new one gets a layout suited
    // to blits onto the screen.
    p->bm = AllocBitMap(static_cast<ULONG>(w), static_cast<ULONG>(h), static_cast<ULONG>(canvas.scr_depth), BMF_MINPLANES,
                        canvas.scr->BitMap);
    if (!p->bm) {
        zt_log("obraz: brak pamieci na bitmape %dx%dx%d (chip %ld, fast %ld)", w, h, canvas.scr_depth,
               static_cast<long>(AvailMem(MEMF_CHIP | MEMF_LARGEST)), static_cast<long>(AvailMem(MEMF_FAST | MEMF_LARGEST)));
        mem_free(p);
        return nullptr;
    }
    if (!pic_fill(p, rgb, key)) {
        pic_free(p);
        return nullptr;
    }
    return p;
}

void pic_draw(const pic* p, int32_t x, int32_t y)
{
    if (!p || !p->bm || !canvas.rp) return;
    // 0xC0 is the blitter minterm for a plain copy of the source.
    BltBitMapRastPort(p->bm, 0, 0, canvas.rp, x - canvas.ox, y - canvas.oy, p->w, p->h, 0xC0);
}

void pic_free(pic* p)
{
    if (!p) return;
    if (p->bm) {
        // The blitter may still be reading the bitmap after a draw has returned, so its memory
        // can't go back before the blit ends.
        WaitBlit();
        FreeBitMap(p->bm);
    }
    mem_free(p);
}

void free_all_pics()
{
    for (int32_t i = 0; i < chats.count; ++i) {
        chat_rec* c = chats.items[i];
        pic_free(c->avatar);
        pic_free(c->avatar_small);
        // Pointers are cleared together with the frees, so a draw before the next load gets null
        // and does nothing.
        c->avatar = c->avatar_small = nullptr;
        c->avatar_asked = 0;
        for (msg_rec* m = c->oldest; m; m = m->newer) {
            pic_free(m->thumb);
            m->thumb = nullptr;
            m->thumb_state = 0;
            m->layout_key = 0;
        }
    }
    pic_free(viewer.view_pic);
    viewer.view_pic = nullptr;
}

void cube_free()
{
    ColorMap* cm = screen_colours();
    for (int i = 0; i < ncube; ++i) {
        if (cube_own[i] && cm) ReleasePen(cm, static_cast<ULONG>(cube[i]));
        cube_own[i] = false;
    }
    // Zero makes the next dithered fill build the cube again, with pens of the screen then in use.
    ncube = 0;
}
