#include "gui/draw/canvas.h"

#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "platform/intuition/screen.h"

Window* win = nullptr;
RastPort* wrp = nullptr;
Screen* scr = nullptr;
int32_t scr_depth = 0;
int32_t cgx_on = 1;

RastPort* rp = nullptr;
int32_t ox = 0, oy = 0;
int32_t cv_buf = 0;
int32_t cv_x0 = 0, cv_y0 = 0, cv_x1 = 0, cv_y1 = 0;
Region* creg = nullptr;
BitMap* bbm = nullptr;
Layer_Info* bli = nullptr;
Layer* blay = nullptr;
int32_t bbw = 0, bbh = 0;
int32_t cur_font = 0;

namespace {

// Passes begun and not yet ended. A pass begun inside another joins it: it
// draws through the outer pass's target and clip, and only the outermost
// cv_end shows the region and frees its clip region, so no region is ever
// overwritten while it is installed.
int32_t cv_depth = 0;

Rectangle rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {static_cast<WORD>(x0), static_cast<WORD>(y0), static_cast<WORD>(x1), static_cast<WORD>(y1)};
}

} // namespace

void buf_free()
{
    if (blay) DeleteLayer(0, blay);
    if (bli) DisposeLayerInfo(bli);
    if (bbm) {
        WaitBlit();
        FreeBitMap(bbm);
    }
    blay = nullptr;
    bli = nullptr;
    bbm = nullptr;
    bbw = bbh = 0;
}

void buf_make(int32_t width, int32_t height)
{
    if (bbm && blay && bbw >= width && bbh >= height) return;
    buf_free();
    if (width < 1 || height < 1) return;
    bbm = AllocBitMap(static_cast<ULONG>(width), static_cast<ULONG>(height), static_cast<ULONG>(scr_depth),
                      BMF_MINPLANES, scr ? scr->BitMap : nullptr);
    if (!bbm) return;
    bli = NewLayerInfo();
    if (bli) blay = CreateUpfrontLayer(bli, bbm, 0, 0, width - 1, height - 1, LAYERSIMPLE, nullptr);
    if (!bli || !blay) {
        buf_free();
        return;
    }
    bbw = width;
    bbh = height;
}

void cv_begin(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (cv_depth++ > 0) return;
    if (!win) {
        creg = nullptr;
        cv_buf = 0;
        return;
    }
    cv_x0 = x0;
    cv_y0 = y0;
    cv_x1 = x1;
    cv_y1 = y1;
    cv_buf = (bbm && blay && x1 - x0 < bbw && y1 - y0 < bbh) ? 1 : 0;
    creg = NewRegion();
    Layer* layer;
    Rectangle clip;
    if (cv_buf) {
        rp = blay->rp;
        ox = x0;
        oy = y0;
        clip = rect(0, 0, x1 - x0, y1 - y0);
        layer = blay;
    } else {
        rp = wrp;
        ox = oy = 0;
        clip = rect(x0, y0, x1, y1);
        layer = wrp ? wrp->Layer : nullptr;
    }
    if (creg) {
        OrRectRegion(creg, &clip);
        if (layer) InstallClipRegion(layer, creg);
    }
    SetDrMd(rp, JAM1);
    cur_font = 0;
    SetFont(rp, f_norm);
}

void cv_end()
{
    if (cv_depth > 0 && --cv_depth > 0) return;
    if (!win) return;
    if (cv_buf) {
        InstallClipRegion(blay, nullptr);
        BltBitMapRastPort(bbm, 0, 0, wrp, cv_x0, cv_y0, cv_x1 - cv_x0 + 1, cv_y1 - cv_y0 + 1, 0xC0);
    } else if (wrp && wrp->Layer) {
        InstallClipRegion(wrp->Layer, nullptr);
    }
    if (creg) DisposeRegion(creg);
    creg = nullptr;
    cv_buf = 0;
    rp = wrp;
    ox = oy = 0;
}

void use_font(int32_t which)
{
    SetFont(rp, which == 1 ? f_small : which == 2 ? f_big : f_norm);
    cur_font = which;
}

draw_state_guard::draw_state_guard(target to)
    : rp_(rp), ox_(ox), oy_(oy), font_(cur_font), rich_(emo_rich), rp_font_(rp ? rp->Font : nullptr),
      wrp_font_(wrp ? wrp->Font : nullptr)
{
    if (to != window) return;
    if (wrp) rp = wrp;
    if (rp) SetFont(rp, f_norm);
    ox = oy = 0;
    cur_font = 0;
}

draw_state_guard::~draw_state_guard()
{
    if (wrp && wrp_font_) SetFont(wrp, wrp_font_);
    rp = rp_;
    if (rp && rp_font_) SetFont(rp, rp_font_);
    ox = ox_;
    oy = oy_;
    cur_font = font_;
    emo_rich = rich_;
}
