// The dialog frame and the widget kit: the dimmed window with the panel and
// its title, buttons, tabs, cycle gadgets with their drop-down lists, and the
// labelled form rows. Everything draws straight into the window and records
// its rectangle for the hover and click code.
#include "gui/dialogs/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/editor.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"
#include "platform/graphics/gfx.h"

dialog_geometry dialog;

namespace {

// A rectangle counts as drawn only when its right edge is nonzero and lies to the right of its
// left edge, so entries that dlg_frame has zeroed fail the test.
bool present(const dlg_rect& r)
{
    return r.x1 != 0 && r.x0 < r.x1;
}

// A form label: cut with "..." where it would reach its field.
void label_text(int32_t y, const char* label)
{
    use_font(0);
    text_fit(5, dialog.dx0 + 20, y + fonts.fb + 5, label, dialog.form_x - dialog.dx0 - 30);
}

} // namespace

// The font is left alone, so a caller that needs a particular one sets it afterwards, as form_edit
// does.
void dlg_to_window()
{
    canvas.rp = canvas.wrp;
    canvas.ox = canvas.oy = 0;
}

// Returns the y where the content starts, or 0 when there is no title or no RastPort. By then the
// geometry is already set and the button and tab records are cleared, so a NULL title lays the
// dialog out without drawing. Call it before dlg_button, whose records it would wipe.
int32_t dlg_frame(int32_t w, int32_t h, const char* title)
{
    // At least 20 pixels of the layout stay free in each direction. With L = 0 and R = 639 a wider
    // dialog is cut to 619 and spans 10..628.
    w = std::min(w, layout.R - layout.L - 20);
    h = std::min(h, layout.B - layout.T - 20);
    dialog.dx0 = (layout.L + layout.R) / 2 - w / 2;
    dialog.dx1 = dialog.dx0 + w - 1;
    dialog.form_x = dialog.dx0 + 160;
    dialog.dy0 = (layout.T + layout.B) / 2 - h / 2;
    dialog.dy1 = dialog.dy0 + h - 1;
    dialog.dlg_nbtn = 0;
    std::memset(dialog.dlg_btn, 0, sizeof dialog.dlg_btn);
    std::memset(dialog.tab_rects, 0, sizeof dialog.tab_rects);
    dlg_to_window();
    if (!title || !canvas.rp) return 0;

    // Every other pixel of the window in slot 21: a checkerboard through
    // which the window shows.
    SetDrMd(canvas.rp, JAM1);
    set_slot(21);
    for (int32_t y = layout.T; y <= layout.B; ++y)
        for (int32_t x = layout.L + ((y - layout.T) & 1); x <= layout.R; x += 2) WritePixel(canvas.rp, x, y);

    // Painted back to front: the shifted box stays visible as a shadow at the right and bottom,
    // the one a pixel larger on each side as a border, and the panel covers the rest.
    rbox(23, dialog.dx0 + 3, dialog.dy0 + 4, dialog.dx1 + 3, dialog.dy1 + 4, 8);
    rbox(5, dialog.dx0 - 1, dialog.dy0 - 1, dialog.dx1 + 1, dialog.dy1 + 1, 9);
    rbox(0, dialog.dx0, dialog.dy0, dialog.dx1, dialog.dy1, 8);
    use_font(2);
    bold(1);
    text_str(4, dialog.dx0 + 20, dialog.dy0 + fonts.bb + 16, title);
    bold(0);
    use_font(0);
    // The title's top is at dy0 + 16, so with bh = 18 it fills dy0 + 16..33 and the content starts
    // at dy0 + 42, 8 pixels below it.
    return dialog.dy0 + fonts.bh + 24;
}

// Records nothing, so a button can be painted again with another hovered value while the entry
// made by dlg_button stays as it is.
void btn_paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* label, int32_t primary,
               int32_t hovered)
{
    if (!canvas.rp) return;
    int32_t slot = 4;
    if (primary) {
        rbox(hovered ? 31 : 7, x0, y0, x1, y1, 7);
        slot = 20;
    } else {
        rbox(hovered ? 30 : 19, x0, y0, x1, y1, 7);
        // The outline stops 5 pixels short of each corner; the tests skip a side too short to
        // leave a line between them.
        if (x1 - 5 > x0 + 5) {
            line(3, x0 + 5, y0, x1 - 5, y0);
            line(3, x0 + 5, y1, x1 - 5, y1);
        }
        if (y1 - 5 > y0 + 5) {
            line(3, x0, y0 + 5, x0, y1 - 5);
            line(3, x1, y0 + 5, x1, y1 - 5);
        }
    }
    use_font(0);
    // The label is centred by its font height: with y0 = 100, y1 = 123, fh = 13 and fb = 10 its
    // top is at 105 and its baseline at 115.
    text_str(slot, (x0 + x1) / 2 - text_width(label) / 2, y0 + fonts.fb + (y1 - y0 + 1 - fonts.fh) / 2, label);
}

void dlg_button(int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* label,
                int32_t primary)
{
    // An index outside the ten entries is neither recorded nor painted.
    if (i < 0 || i >= 10) return;
    dialog.dlg_btn[i] = {x0, y0, x1, y1};
    std::snprintf(dialog.btn_txt[i], sizeof dialog.btn_txt[i], "%s", label);
    dialog.btn_pri[i] = uint8_t(primary ? 1 : 0);
    // This is the highest index used plus one, not a count of calls: button 3 alone gives 4, and
    // entries 0..2 keep the zeroed rectangles from dlg_frame.
    dialog.dlg_nbtn = std::max(dialog.dlg_nbtn, i + 1);
    btn_paint(x0, y0, x1, y1, label, primary, 0);
}

const char* tab_name(int32_t i)
{
    switch (i) {
    case 0: return S("Ogólne", "General");
    case 1: return S("Wygląd", "Appearance");
    case 2: return S("Multimedia", "Media");
    default: return S("Wtyczki", "Plugins");
    }
}

// Paints only a tab whose rectangle is already in tab_rects. The selected tab looks the same
// whether hovered or not.
void tab_paint(int32_t i, int32_t hovered)
{
    if (i < 0 || i >= 4 || !present(dialog.tab_rects[i]) || !canvas.rp) return;
    const dlg_rect& r = dialog.tab_rects[i];
    const char* name = tab_name(i);
    use_font(0);
    int32_t slot = 5;
    if (i == dialog.set_tab) {
        rbox(pr.dark == 0 ? 16 : 9, r.x0, r.y0, r.x1, r.y1, 8);
        slot = pr.dark == 0 ? 7 : 4;
        bold(1);
    } else {
        rbox(hovered ? 30 : 1, r.x0, r.y0, r.x1, r.y1, 8);
    }
    text_str(slot, (r.x0 + r.x1) / 2 - text_width(name) / 2, r.y0 + (r.y1 - r.y0 - fonts.fh + 1) / 2 + fonts.fb, name);
    bold(0);
}

void cyc_paint(int32_t x0, int32_t y0, int32_t x1, const char* s, int32_t hovered)
{
    if (!canvas.rp) return;
    rbox(hovered ? 30 : 1, x0, y0, x1, y0 + fonts.fh + 9, 7);
    use_font(0);
    text_str(4, x0 + 10, y0 + fonts.fb + 5, s);
    icon(ic_down, 5, x1 - 22, y0 + (fonts.fh - 4) / 2, 14);
}

// Returns the field's last pixel row, not the top of the next row: y = 100 with fh = 13 gives 122.
// The row is painted for any i, but only 0..27 are recorded, and dd_draw needs that record to
// place the list.
int32_t form_cycle(int32_t i, int32_t y, const char* label, const char* s)
{
    label_text(y, label);
    cyc_paint(dialog.form_x, y, dialog.dx1 - 20, s, 0);
    if (i >= 0 && i < 28) {
        std::snprintf(dialog.cyc_val[i], sizeof dialog.cyc_val[i], "%s", s);
        dialog.cyc_rects[i] = {dialog.form_x, y, dialog.dx1 - 20, y + fonts.fh + 9};
    }
    return y + fonts.fh + 9;
}

int32_t form_opt(int32_t i, int32_t y, const char* label)
{
    const char* texts[12];
    char buf[12 * 48];
    const int32_t n = cyc_opts(i, texts, buf);
    const int32_t v = cyc_get(i);
    // A value outside the list shows the first text, for example 5 with three options; without
    // options the field stays empty.
    const char* shown = n <= 0 ? "" : (v >= 0 && v < n ? texts[v] : texts[0]);
    return form_cycle(i, y, label, shown);
}

void form_edit(int32_t i, int32_t y, const char* label)
{
    if (i < 0 || i >= 6) return;
    label_text(y, label);
    draw_edit(&editor.ed_dlg[i], dialog.form_x, y, dialog.dx1 - 20, y + fonts.fh + 9, "", 0);
    // The rows that follow draw on the window in the normal font, so target, offset and font are
    // set again whatever draw_edit left.
    dlg_to_window();
    use_font(0);
    dialog.ed_rects[i] = {dialog.form_x, y, dialog.dx1 - 20, y + fonts.fh + 9};
}

// Call it after the form rows, because the list hangs on the rectangle form_cycle recorded for
// dd_id. If that is missing or there are no options, dd_id becomes -1 and no list is open.
void dd_draw()
{
    const char* texts[12];
    char buf[12 * 48];
    int32_t n = 0;
    if (dialog.dd_id >= 0 && dialog.dd_id < 28 && present(dialog.cyc_rects[dialog.dd_id])) n = cyc_opts(dialog.dd_id, texts, buf);
    if (n <= 0) {
        dialog.dd_id = -1;
        return;
    }
    const dlg_rect& g = dialog.cyc_rects[dialog.dd_id];
    dialog.dd_n = n;
    dialog.dd_ih = fonts.fh + 8;
    const int32_t H = dialog.dd_n * dialog.dd_ih + 6;
    dialog.dd_x0 = g.x0;
    dialog.dd_x1 = g.x1;
    int32_t top = g.y1 + 2;
    // Below the field is preferred, then above it, then against the bottom of the layout. With T =
    // 0, B = 255, a field at 200..222, fh = 13 and four options, H is 90; 224 + 90 passes 252, so
    // the list goes above, at 108..197.
    if (!(top + H < layout.B - 3)) {
        if (g.y0 - 2 - H > layout.T + 3 && g.y0 - 2 < layout.B - 3)
            top = g.y0 - 2 - H;
        else
            top = layout.B - 4 - H;
    }
    if (top <= layout.T + 3) top = layout.T + 4;
    dialog.dd_y0 = top;
    dialog.dd_y1 = top + H - 1;
    dlg_to_window();
    if (!canvas.rp) return;
    rbox(23, dialog.dd_x0 + 3, dialog.dd_y0 + 4, dialog.dd_x1 + 3, dialog.dd_y1 + 4, 6);
    rbox(5, dialog.dd_x0 - 1, dialog.dd_y0 - 1, dialog.dd_x1 + 1, dialog.dd_y1 + 1, 7);
    rbox(0, dialog.dd_x0, dialog.dd_y0, dialog.dd_x1, dialog.dd_y1, 6);
    for (int32_t i = 0; i < dialog.dd_n; ++i) dd_item_paint(i, 0);
}

// Fetches the options afresh, so a single row can be repainted on its own. The position comes from
// dd_y0 and dd_ih, which dd_draw must have set for the same dd_id.
void dd_item_paint(int32_t i, int32_t hovered)
{
    if (dialog.dd_id < 0 || !canvas.rp) return;
    const char* texts[12];
    char buf[12 * 48];
    const int32_t n = cyc_opts(dialog.dd_id, texts, buf);
    if (i < 0 || i >= n) return;
    // The 3 is half of the 6 pixels dd_draw adds to the height: with dd_y0 = 108 and dd_ih = 21,
    // row 2 covers 153..173.
    const int32_t y = dialog.dd_y0 + i * dialog.dd_ih + 3;
    box(hovered ? 30 : 0, dialog.dd_x0 + 2, y, dialog.dd_x1 - 2, y + dialog.dd_ih - 1);
    use_font(0);
    const bool current = i == cyc_get(dialog.dd_id);
    if (current) bold(1);
    text_str(current ? (pr.dark == 0 ? 7 : 6) : 4, dialog.dd_x0 + 12, y + (dialog.dd_ih - fonts.fh) / 2 + fonts.fb, texts[i]);
    if (current) bold(0);
}
