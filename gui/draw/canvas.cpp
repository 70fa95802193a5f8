/*
 * Switches one shared draw state between the window and an off-screen layer. buf_make prepares
 * that layer ahead of the passes; cv_begin chooses it or the window and installs the clip, and
 * cv_end undoes this after copying. Each cv_begin needs its cv_end, because a depth counter
 * decides which call does the work. draw_state_guard lets code measure or draw elsewhere in
 * between, but does not save the pass's clip or depth.
 */
#include "gui/draw/canvas.h"

#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "platform/intuition/screen.h"

draw_state canvas;

namespace {

// Passes begun and not yet ended. A pass begun inside another joins it: it
// draws through the outer pass's target and clip, and only the outermost
// cv_end shows the region and frees its clip region, so no region is ever
// overwritten while it is installed.
int32_t cv_depth = 0;

// The fields are 16 bits wide, so the coordinates must fit a WORD.
Rectangle rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {static_cast<WORD>(x0), static_cast<WORD>(y0), static_cast<WORD>(x1), static_cast<WORD>(y1)};
}

} // namespace

void buf_free()
{
    // The layer goes first, since it belongs to the layer info and draws into the bitmap. WaitBlit
    // lets a running blit finish before its memory is freed.
    if (canvas.blay) DeleteLayer(0, canvas.blay);
    if (canvas.bli) DisposeLayerInfo(canvas.bli);
    if (canvas.bbm) {
        WaitBlit();
        FreeBitMap(canvas.bbm);
    }
    canvas.blay = nullptr;
    canvas.bli = nullptr;
    canvas.bbm = nullptr;
    canvas.bbw = canvas.bbh = 0;
}

void buf_make(int32_t width, int32_t height)
{
    // A buffer too small in either direction is replaced by one of exactly the size asked for.
    if (canvas.bbm && canvas.blay && canvas.bbw >= width && canvas.bbh >= height) return;
    buf_free();
    if (width < 1 || height < 1) return;
    canvas.bbm = AllocBitMap(static_cast<ULONG>(width), static_cast<ULONG>(height), static_cast<ULONG>(canvas.scr_depth),
                      BMF_MINPLANES, canvas.scr ? canvas.scr->BitMap : nullptr);
    if (!canvas.bbm) return;
    canvas.bli = NewLayerInfo();
    if (canvas.bli) canvas.blay = CreateUpfrontLayer(canvas.bli, canvas.bbm, 0, 0, width - 1, height - 1, LAYERSIMPLE, nullptr);
    // A half-built buffer is not kept; with none, cv_begin draws straight into the window.
    if (!canvas.bli || !canvas.blay) {
        buf_free();
        return;
    }
    canvas.bbw = width;
    canvas.bbh = height;
}

void cv_begin(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (cv_depth++ > 0) return;
    // The depth has already been raised, so the matching cv_end balances without a window too.
    if (!canvas.win) {
        canvas.creg = nullptr;
        canvas.cv_buf = 0;
        return;
    }
    canvas.cv_x0 = x0;
    canvas.cv_y0 = y0;
    canvas.cv_x1 = x1;
    canvas.cv_y1 = y1;
    // Both corners belong to the region, hence the strict comparison: 0..639 needs a buffer 640
    // wide.
    canvas.cv_buf = (canvas.bbm && canvas.blay && x1 - x0 < canvas.bbw && y1 - y0 < canvas.bbh) ? 1 : 0;
    canvas.creg = NewRegion();
    Layer* layer;
    Rectangle clip;
    if (canvas.cv_buf) {
        canvas.rp = canvas.blay->rp;
        canvas.ox = x0;
        canvas.oy = y0;
        clip = rect(0, 0, x1 - x0, y1 - y0);
        layer = canvas.blay;
    } else {
        canvas.rp = canvas.wrp;
        canvas.ox = canvas.oy = 0;
        clip = rect(x0, y0, x1, y1);
        layer = canvas.wrp ? canvas.wrp->Layer : nullptr;
    }
    if (canvas.creg) {
        OrRectRegion(canvas.creg, &clip);
        if (layer) InstallClipRegion(layer, canvas.creg);
    }
    SetDrMd(canvas.rp, JAM1);
    canvas.cur_font = 0;
    SetFont(canvas.rp, fonts.f_norm);
}

void cv_end()
{
    if (cv_depth > 0 && --cv_depth > 0) return;
    if (!canvas.win) return;
    if (canvas.cv_buf) {
        InstallClipRegion(canvas.blay, nullptr);
        BltBitMapRastPort(canvas.bbm, 0, 0, canvas.wrp, canvas.cv_x0, canvas.cv_y0, canvas.cv_x1 - canvas.cv_x0 + 1, canvas.cv_y1 - canvas.cv_y0 + 1, 0xC0);
    } else if (canvas.wrp && canvas.wrp->Layer) {
        InstallClipRegion(canvas.wrp->Layer, nullptr);
    }
    // The layer refers to the region until the clip is removed above, so it can be disposed of
    // only now.
    if (canvas.creg) DisposeRegion(canvas.creg);
    canvas.creg = nullptr;
    canvas.cv_buf = 0;
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
}

void use_font(int32_t which)
{
    SetFont(canvas.rp, which == 1 ? fonts.f_small : which == 2 ? fonts.f_big : fonts.f_norm);
    canvas.cur_font = which;
}

// Two fonts are kept because rp may be the back buffer's RastPort, with a font of its own beside
// the window's.
draw_state_guard::draw_state_guard(target to)
    : rp_(canvas.rp), ox_(canvas.ox), oy_(canvas.oy), font_(canvas.cur_font), rich_(emo_rich), rp_font_(canvas.rp ? canvas.rp->Font : nullptr),
      wrp_font_(canvas.wrp ? canvas.wrp->Font : nullptr)
{
    if (to != window) return;
    if (canvas.wrp) canvas.rp = canvas.wrp;
    if (canvas.rp) SetFont(canvas.rp, fonts.f_norm);
    canvas.ox = canvas.oy = 0;
    canvas.cur_font = 0;
}

draw_state_guard::~draw_state_guard()
{
    if (canvas.wrp && wrp_font_) SetFont(canvas.wrp, wrp_font_);
    // rp is put back before its font is set, so the font returns to the RastPort it was read from.
    canvas.rp = rp_;
    if (canvas.rp && rp_font_) SetFont(canvas.rp, rp_font_);
    canvas.ox = ox_;
    canvas.oy = oy_;
    canvas.cur_font = font_;
    emo_rich = rich_;
}
