// Choosing and opening the three fonts: TrueType when the settings ask for it
// and the files can be used, else the system's bitmap fonts with fallbacks.
#include <algorithm>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/prefs/prefs.h"
#include "platform/fonts/diskfont.h"

font_state fonts;

namespace {

void metrics(const TextFont* f, int32_t& height, int32_t& baseline)
{
    height = f ? f->tf_YSize : 0;
    baseline = f ? f->tf_Baseline : 0;
}

bool is_tt(const TextFont* f) { return f && f->tf_Message.mn_Node.ln_Name == tt_name; }

// Which of the three bitmap fonts were opened here (and not borrowed from
// another slot or the screen): each is closed once for each opening, so a
// font the disk fonts share out between two sizes is not left counted open.
bool opened[3];

TextFont* open_slot(int which, const char* name, int32_t size, const char* fallback, int32_t fallback_size)
{
    TextFont* f = open_font(name, size);
    if (!f) f = open_font(fallback, fallback_size);
    opened[which] = f != nullptr;
    return f;
}

} // namespace

TextFont* open_font(const char* name, int32_t size)
{
    const TextAttr attr{name, static_cast<UWORD>(size), 0, 0};
    TextFont* f = OpenFont(&attr);
    if (f && f->tf_YSize == size) return f;
    if (f) CloseFont(f);
    return OpenDiskFont(&attr);
}

void fonts_open()
{
    const int32_t s = (pr.truetype && pr.ttsize > 7) ? pr.ttsize : pr.fontsize;
    int32_t normal, small, big;
    if (s <= 6) {
        normal = 13;
        small = 11;
        big = 18;
    } else if (s <= 11) {
        normal = small = s;
        big = 13;
    } else {
        const int32_t m = std::max(s, 13);
        normal = s;
        small = m - 2;
        big = m + 5;
    }
    if (!pr.truetype) fonts.tt_err[0] = 0;   // no TrueType asked for: no error to show
    if (!(pr.truetype && tt_open(normal, small, big))) {
        fonts.f_norm = open_slot(0, pr.font, normal, "helvetica.font", 13);
        fonts.f_small = open_slot(1, pr.font, small, "helvetica.font", 11);
        fonts.f_big = open_slot(2, pr.font, big, "helvetica.font", 18);
        if (!fonts.f_norm) fonts.f_norm = fonts.f_scr;
        if (!fonts.f_small) fonts.f_small = fonts.f_norm;
        if (!fonts.f_big) fonts.f_big = fonts.f_norm;
    }
    metrics(fonts.f_norm, fonts.fh, fonts.fb);
    metrics(fonts.f_small, fonts.sh, fonts.sb);
    metrics(fonts.f_big, fonts.bh, fonts.bb);
}

void fonts_close()
{
    // A RastPort must not keep a font that is about to go: the window's and
    // the back buffer's fall back to the screen's font. (Bitmap fonts are
    // freed here when their last holder closes them.)
    auto closing = [](const TextFont* f) {
        return f && f != fonts.f_scr && (is_tt(f) || f == fonts.f_norm || f == fonts.f_small || f == fonts.f_big);
    };
    for (RastPort* port : {canvas.wrp, canvas.blay ? canvas.blay->rp : nullptr})
        if (port && closing(port->Font)) {
            SetFont(port, fonts.f_scr);
            if (closing(port->Font)) port->Font = nullptr;
        }
    if (fonts.tt_on) {
        tt_free();
    } else {
        TextFont* const three[3] = {fonts.f_norm, fonts.f_small, fonts.f_big};
        for (int which = 2; which >= 0; --which) {
            if (opened[which] && three[which] && three[which] != fonts.f_scr) CloseFont(three[which]);
            opened[which] = false;
        }
    }
    fonts.f_norm = fonts.f_small = fonts.f_big = nullptr;
}
