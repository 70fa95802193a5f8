// The open plug-in's panel in the chat-list pane: a title, a refresh button,
// a status line and the lines its script sent (headings, texts, separators
// and clickable items), with the hit boxes of the items as drawn.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/panes/rail.h"
#include "plugins/plugin/plugin.h"
#include "gui/text/texts.h"
#include "gui/window/window.h"

// An index into plugs, not a slot number. draw_plug_panel sets it back to -1 when the table no
// longer reaches that far.
int32_t plug_view = -1;
int64_t pp_scroll = 0;
int32_t pp_nhit = 0;
int32_t pp_hy0[pp_max_hits] = {};
int32_t pp_hy1[pp_max_hits] = {};
int32_t pp_hk[pp_max_hits] = {};
int32_t pp_rx0 = 0, pp_rx1 = 0;

namespace {

// text_lines also sizes the arrays in wrapped, so no other limit here may exceed it.
constexpr int32_t heading_lines = 3, text_lines = 8, item_lines = 3;

bool is_break(char c) { return c == ' ' || c == '\n'; }

// The lines of one panel entry wrapped as it is drawn; sets the font it is
// drawn in (bold for a heading).
struct wrapped {
    int32_t n = 0;
    int32_t starts[text_lines];
    int32_t counts[text_lines];
};

// Leaves the font, and bold for a heading, switched on so that the caller can draw with the
// metrics used for wrapping. The caller has to call bold(0) afterwards.
wrapped wrap_entry(const plug_item& it, int32_t xl, int32_t xr)
{
    wrapped w;
    const char* t = it.text ? it.text : "";
    switch (it.kind) {
    case '-':
        break;
    case 'H':
        use_font(0);
        bold(1);
        w.n = pp_wrap(t, xr - xl, w.starts, w.counts, heading_lines);
        break;
    case 'T':
        use_font(1);
        w.n = pp_wrap(t, xr - xl, w.starts, w.counts, text_lines);
        break;
    default:
        use_font(0);
        // The text sits 10 pixels inside the item's box on either side, hence 20 less width.
        w.n = pp_wrap(t, xr - xl - 20, w.starts, w.counts, item_lines);
        break;
    }
    return w;
}

// Has to agree with the offsets in draw_plug_panel, since it spaces the entries and sets the
// scroll range. For an item with fonts.fh = 16 and two lines it gives 54; the box ends at row 49,
// which leaves a gap of 4 rows.
int32_t entry_height(const plug_item& it, int32_t lines)
{
    switch (it.kind) {
    case '-': return 12;
    case 'H': return 8 + (fonts.fh + 2) * lines;
    case 'T': return 4 + (fonts.sh + 2) * lines;
    default: return 18 + (fonts.fh + 2) * lines;
    }
}

} // namespace

// Greedy wrapping: the line grows byte by byte and is measured from its start each time. If four
// characters fit, "abc de" gives "abc" and "de". Empty text gives 0 lines, and text beyond max
// lines is dropped.
int32_t pp_wrap(const char* text, int32_t width, int32_t* starts, int32_t* counts, int32_t max)
{
    const int32_t len = static_cast<int32_t>(std::strlen(text));
    int32_t n = 0, s = 0;
    while (s < len && n < max) {
        int32_t i = s, last_blank = -1, end = len;
        while (i < len) {
            if (text[i] == '\n') {
                end = i;
                break;
            }
            if (tlen(text + s, i - s + 1) <= width) {
                if (text[i] == ' ') last_blank = i;
                ++i;
                continue;
            }
            // Break at the last blank, else inside the word. If not even the first byte fits, it
            // is taken anyway; otherwise s would not advance and the same line would repeat until
            // max.
            end = last_blank > s ? last_blank : i > s ? i : s + 1;
            break;
        }
        starts[n] = s;
        counts[n] = end - s;
        ++n;
        // The whole run of blanks and newlines after a line is skipped, so empty lines in the
        // middle of a text disappear and continuation lines start at a word.
        s = end;
        while (s < len && is_break(text[s])) ++s;
    }
    return n;
}

// Uses the positions left by the last drawing. The refresh button answers over the full header
// height, and items answer by y alone. The i in 70 + i counts recorded items; pp_hk turns it into
// an index in the plug-in's items.
int32_t plug_panel_hover(int32_t x, int32_t y)
{
    if (y < layout.lh_y1 && pp_rx0 <= x && x <= pp_rx1) return 69;
    for (int32_t i = 0; i < pp_nhit && i < pp_max_hits; ++i)
        if (pp_hy0[i] <= y && y <= pp_hy1[i]) return 70 + i;
    return 0;
}

// Entries are wrapped twice: first to learn the total height and limit the scroll, then to draw.
// The header is painted last, over whatever entries reach up into it.
void draw_plug_panel()
{
    if (plug_view < 0) return;
    if (plug_view >= nplugs) {
        plug_view = -1;
        return;
    }
    const plug_rec& p = plugs[plug_view];
    const int64_t now = std::time(nullptr);
    const int32_t xl = layout.lx0 + 12, xr = layout.lx1 - 12;
    // Leaves room under the header for the status line and the rule; the entries begin here.
    const int32_t top = layout.lh_y1 + fonts.sh + 12;

    cv_begin(layout.lx0, layout.T, layout.lx1, layout.B);
    box(0, layout.lx0, layout.T, layout.lx1, layout.B);
    pp_nhit = 0;

    const int32_t nitems = std::clamp(p.nitems, 0, plug_max_items);
    int64_t height = 0;
    for (int32_t i = 0; i < nitems; ++i) {
        const wrapped w = wrap_entry(p.items[i], xl, xr);
        bold(0);
        height += entry_height(p.items[i], w.n);
    }
    const int64_t visible = layout.B - top - 6;
    // The upper limit comes first, because it is negative when everything fits: height 300 in 400
    // visible gives -100, which the next test raises to 0.
    if (pp_scroll > height - visible) pp_scroll = height - visible;
    if (pp_scroll < 0) pp_scroll = 0;

    int64_t y = top - pp_scroll;
    for (int32_t i = 0; i < nitems; ++i) {
        const plug_item& it = p.items[i];
        const wrapped w = wrap_entry(it, xl, xr);
        const char* t = it.text ? it.text : "";
        // The position is held in 64 bits, since a long scroll may put it far off; it is narrowed
        // to a bounded value for the drawing calls.
        const int32_t yy = static_cast<int32_t>(std::clamp<int64_t>(y, -100000, 100000));
        switch (it.kind) {
        case '-':
            if (y + 6 >= top) line(3, xl, yy + 6, xr, yy + 6);
            break;
        case 'H':
            for (int32_t j = 0; j < w.n; ++j) text(4, xl, yy + 4 + fonts.fb + (fonts.fh + 2) * j, t + w.starts[j], w.counts[j]);
            bold(0);
            break;
        case 'T':
            for (int32_t j = 0; j < w.n; ++j) text(5, xl, yy + fonts.sb + (fonts.sh + 2) * j, t + w.starts[j], w.counts[j]);
            break;
        default: {
            const int32_t bottom = yy + (fonts.fh + 2) * w.n + 13;
            // Items wholly above the entries or below the pane are neither drawn nor recorded, so
            // hidden ones cannot be hit.
            if (bottom > top && yy < layout.B) {
                // pp_nhit is still the number this item is about to get, so the test has to come
                // before the increment. Items past pp_max_hits are drawn plain and get no hit box.
                const int32_t face = pointer.hov_id == 70 + pp_nhit && pp_nhit < pp_max_hits ? 30 : 1;
                rbox(face, xl, yy, xr, bottom, 7);
                for (int32_t j = 0; j < w.n; ++j)
                    text(4, layout.lx0 + 22, yy + 7 + fonts.fb + (fonts.fh + 2) * j, t + w.starts[j], w.counts[j]);
                if (pp_nhit < pp_max_hits) {
                    // Cut at the top edge, so the part hidden under the header does not react.
                    pp_hy0[pp_nhit] = std::max(yy, top);
                    pp_hy1[pp_nhit] = bottom;
                    pp_hk[pp_nhit] = i;
                    ++pp_nhit;
                }
            }
            break;
        }
        }
        y += entry_height(it, w.n);
        // Stopping early affects just the drawing; the total height for the scroll bar is already
        // known.
        if (it.kind != '-' && y > layout.B + 40) break;
    }

    if (nitems == 0) {
        use_font(0);
        // Loading is shown while a run is pending and also before the first run; "No data" needs a
        // finished run without entries.
        const char* msg = now < p.deadline || !p.ran ? S("Wczytywanie...", "Loading...") : S("Brak danych", "No data");
        const int32_t n = static_cast<int32_t>(std::strlen(msg));
        text(5, (layout.lx0 + layout.lx1 - tlen(msg, n)) / 2, layout.lh_y1 + fonts.sh + 32 + fonts.fb, msg, n);
        if (p.desc[0]) {
            use_font(1);
            text_fit(5, xl, layout.lh_y1 + fonts.sh + 42 + fonts.fh + fonts.sb, p.desc, xr - xl);
        }
    }

    // Wipes the parts of entries scrolled above top, ending one row short of it. The title, button
    // and status line must therefore be drawn after this.
    box(0, layout.lx0, layout.T, layout.lx1, layout.lh_y1 + fonts.sh + 11);

    use_font(1);
    const char* refresh = S("Odśwież", "Refresh");
    const int32_t rn = static_cast<int32_t>(std::strlen(refresh));
    const int32_t rw = tlen(refresh, rn);
    pp_rx1 = layout.lx1 - 12;
    // The button follows the width of its translated label, with about 10 pixels on each side: a
    // 60-pixel label ending at 300 starts the button at 220 and the text at 230. The hover test
    // reads the same two values.
    pp_rx0 = pp_rx1 - rw - 20;
    const int32_t yb = layout.T + (layout.lh_y1 - layout.T - fonts.sh - 10) / 2;
    rbox(pointer.hov_id == 69 ? 30 : 17, pp_rx0, yb, pp_rx1, yb + fonts.sh + 9, 8);
    text(4, (pp_rx0 + pp_rx1 + 1 - rw) / 2, yb + 5 + fonts.sb, refresh, rn);

    use_font(2);
    bold(1);
    const char* title = p.panel_title[0] ? p.panel_title : p.title;
    // The title gets what the button leaves, and is skipped when nothing is left.
    if (pp_rx0 - 8 - (layout.lx0 + 16) > 0) text_fit(4, layout.lx0 + 16, layout.T + (layout.lh_y1 - layout.T - fonts.bh) / 2 + fonts.bb, title, pp_rx0 - 8 - (layout.lx0 + 16));
    bold(0);

    use_font(1);
    char status[160];
    // During a refresh the earlier status stays visible behind the notice.
    if (now < p.deadline)
        std::snprintf(status, sizeof status, "%s%s%s", S("Odświeżanie...", "Refreshing..."), p.status[0] ? " " : "",
                      p.status);
    else
        std::snprintf(status, sizeof status, "%s", p.status);
    if (status[0] && layout.lx1 - layout.lx0 + 1 - 28 > 0) text_fit(5, layout.lx0 + 16, layout.lh_y1 + 2 + fonts.sb, status, layout.lx1 - layout.lx0 + 1 - 28);
    use_font(0);

    line(3, layout.lx0, layout.lh_y1 + fonts.sh + 8, layout.lx1, layout.lh_y1 + fonts.sh + 8);

    if (height > visible && visible > 0) {
        // The thumb has the visible share of the height, but at least 20 pixels. With 200 of 800
        // visible it is 50 tall; scrolled 300 of the possible 600, it stands 75 below top. The
        // test above also keeps height - visible from being zero in the division.
        const int32_t th = static_cast<int32_t>(std::max<int64_t>(visible * visible / height, 20));
        const int32_t ty = static_cast<int32_t>(top + (visible - th) * pp_scroll / (height - visible));
        rbox(5, layout.lx1 - 4, ty, layout.lx1 - 1, ty + th - 1, 2);
    }
    cv_end();
}
