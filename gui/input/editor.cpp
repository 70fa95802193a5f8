// Text fields: editing, wrapping, the mouse's hit test and the drawing of a
// field on one line or wrapped over several.
#include "gui/input/editor.h"

#include "gui/input/loop_state.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstring>

// Edits text fields as byte buffers with a closing zero, where cursor, scroll and selection are
// byte offsets. A selection is the range between sel_anchor and cursor, in either order.
// draw_edit() stores in the field where its text lies, and ed_hit() later reads this to turn a
// mouse position into an offset, so hits match the last drawing. Wrapped fields share one line
// table in editor, which each ed_lines() call overwrites.
editor_state editor;

namespace {

constexpr uint16_t shift_bits = 0x0001 | 0x0002;

// A max that is zero, negative or above ed_max counts as ed_max, so an insert cannot outgrow that
// bound.
int32_t limit(const ed_rec* e)
{
    return e->max > 0 && e->max <= ed_max ? e->max : ed_max;
}

int32_t width_of(const ed_rec* e, int32_t from, int32_t n)
{
    return n > 0 ? tlen(e->buf + from, n) : 0;
}

void caret(int32_t x, int32_t y)
{
    box(7, x, y, x + 1, y + fonts.fh - 1);
}

} // namespace

// Cuts the text at ed_max bytes and takes NULL as empty. It also puts max back to ed_max, so a
// field with a smaller limit needs it set again after this call.
int32_t ed_set(ed_rec* e, const char* text)
{
    if (!text) text = "";
    const size_t n = std::min<size_t>(std::strlen(text), ed_max);
    std::memcpy(e->buf, text, n);
    e->buf[n] = 0;
    e->max = ed_max;
    e->len = static_cast<int32_t>(n);
    e->cursor = e->len;
    e->scroll = 0;
    e->sel_on = 0;
    e->sel_anchor = 0;
    return e->len;
}

// An anchor equal to the cursor counts as no selection, so a plain click, which sets both to the
// same offset, selects nothing.
int32_t ed_sel_valid(const ed_rec* e)
{
    return e->sel_on && e->sel_anchor != e->cursor && e->sel_anchor >= 0 && e->sel_anchor <= e->len;
}

int32_t ed_delsel(ed_rec* e)
{
    // Read before sel_on is cleared, since the test depends on it.
    const int32_t valid = ed_sel_valid(e);
    e->sel_on = 0;
    if (!valid) return 0;
    const int32_t lo = std::min(e->sel_anchor, e->cursor), hi = std::max(e->sel_anchor, e->cursor);
    // The + 1 moves the closing zero too. In "abcdef" with anchor 4 and cursor 1, three bytes
    // ("ef" and the zero) move to offset 1, leaving "aef" with the cursor at 1.
    std::memmove(e->buf + lo, e->buf + hi, static_cast<size_t>(e->len - hi + 1));
    e->len -= hi - lo;
    e->cursor = lo;
    return 1;
}

void ed_insert(ed_rec* e, const char* bytes, int32_t n)
{
    // Done before the room is counted, so the bytes it frees can be used. The selection is gone
    // even when nothing gets inserted.
    ed_delsel(e);
    const int32_t room = limit(e) - e->len;
    // Input that does not fit is cut, not refused: with a limit of 10 and 8 bytes held, 2 of 5 new
    // bytes go in.
    if (n > room) n = room;
    if (n <= 0) return;
    e->cursor = std::clamp(e->cursor, 0, e->len);
    std::memmove(e->buf + e->cursor + n, e->buf + e->cursor, static_cast<size_t>(e->len - e->cursor + 1));
    std::memcpy(e->buf + e->cursor, bytes, static_cast<size_t>(n));
    e->cursor += n;
    e->len += n;
}

int32_t ed_lines(ed_rec* e, int32_t width)
{
    // wrap() leaves its result in wl_s and wl_n, which the next wrap() replaces; the copy keeps
    // this field's line starts and lengths.
    const int32_t n = wrap(e->buf, width, ed_max_lines);
    for (int32_t i = 0; i < n; ++i) {
        editor.el_s[i] = wl_s[i];
        editor.el_n[i] = wl_n[i];
    }
    return n;
}

int32_t ed_hit(ed_rec* e, int32_t x, int32_t y)
{
    const draw_state_guard scope;   // measuring outside a drawing pass
    int32_t start, count, fallback;
    if (!e->multi) {
        start = std::clamp(e->scroll, 0, e->len);
        count = e->len - start;
        fallback = e->len;
    } else {
        // Wraps to the width stored by the last drawing, so the lines are those on screen.
        const int32_t lines = ed_lines(e, e->text_w);
        const int32_t h = fonts.fh > 0 ? fonts.fh : 1;
        int32_t l = y < e->text_y ? e->first_line : e->first_line + (y - e->text_y) / h;
        if (l < 0) l = 0;
        if (l >= lines) return e->len;
        start = editor.el_s[l];
        count = editor.el_n[l];
        fallback = start + count;
    }
    const int32_t dx = x - e->text_x;
    int32_t prev = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t next = width_of(e, start, i + 1);
        // The cursor goes to the nearer side of a character. With 8 pixel characters, dx 11 is
        // below the midpoint 12 of the second and gives start + 1, while dx 12 gives start + 2.
        if (dx < (prev + next) / 2) return start + i;
        prev = next;
    }
    return fallback;
}

void ed_mouse(ed_rec* e, int32_t x, int32_t y)
{
    if (e->text_w < 0) {
        e->cursor = e->len;
        e->sel_on = 0;
    } else {
        const int32_t p = ed_hit(e, x, y);
        // Shift extends a selection only in the field that already has the focus, so editor.focus
        // must still hold the old field here. With the cursor at 3, a shift click at 8 anchors at
        // 3 and selects bytes 3 to 7.
        if ((session.click_qual & shift_bits) && editor.focus == e) {
            if (!e->sel_on) {
                e->sel_anchor = e->cursor;
                e->sel_on = 1;
            }
        } else {
            e->sel_anchor = p;
            e->sel_on = 1;
        }
        e->cursor = p;
    }
    editor.drag_ed = e;
    msel_m = nullptr;
}

// Call it after the run's text is drawn: it paints a box over the selected part and writes that
// part again in another colour. The selection is clipped to the run, so each wrapped line draws
// its own share.
void ed_sel_draw(ed_rec* e, int32_t start, int32_t count, int32_t x, int32_t y)
{
    if (!ed_sel_valid(e)) return;
    const int32_t lo = std::max(std::min(e->sel_anchor, e->cursor), start);
    const int32_t hi = std::min(std::max(e->sel_anchor, e->cursor), start + count);
    if (lo >= hi) return;
    const int32_t a = x + width_of(e, start, lo - start);
    const int32_t b = x + width_of(e, start, hi - start) - 1;
    box(7, a, y, b, y + fonts.fh - 1);
    text(20, a, y + fonts.fb, e->buf + lo, hi - lo);
}

void draw_edit(ed_rec* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* hint, int32_t multi)
{
    const int32_t h = y1 - y0 + 1;
    const bool focused = editor.focus == e;
    rbox(19, x0, y0, x1, y1, 7);
    if (!multi && pr.dark == 0) {
        line(3, x0 + 5, y0, x1 - 5, y0);
        line(focused ? 7 : 3, x0 + 5, y1, x1 - 5, y1);
    }
    use_font(0);
    int32_t tx = x0 + 10, w = x1 - x0 - 20;
    if (e == &editor.ed_search) {
        icon(e->len > 0 ? ic_back : ic_search, focused ? 7 : 5, x0 + 8, y0 + (y1 - y0 - 13) / 2, 14);
        tx = x0 + 30;
        w = x1 - x0 - 38;
    }
    if (e->len == 0) {
        text_fit(5, tx, y0 + (h - fonts.fh) / 2 + fonts.fb, hint ? hint : "", w);
        if (focused) caret(tx, y0 + (h - fonts.fh) / 2);
        return;
    }
    e->text_w = static_cast<int16_t>(w);
    e->multi = static_cast<int16_t>(multi ? 1 : 0);
    e->text_x = static_cast<int16_t>(tx);
    if (!multi) {
        // Scrolls just far enough to show the cursor, keeping room for the 2 pixel caret. With w =
        // 100 and 8 pixel characters, a cursor at 20 moves scroll from 0 to 8, where 12 characters
        // take 96.
        if (e->cursor < e->scroll)
            e->scroll = e->cursor;
        else
            while (e->scroll < e->cursor && width_of(e, e->scroll, e->cursor - e->scroll) >= w - 3) e->scroll++;
        int32_t n = e->len - e->scroll;
        while (n > 0 && width_of(e, e->scroll, n) > w) n--;
        const int32_t ty = y0 + (h - fonts.fh) / 2;
        e->text_y = static_cast<int16_t>(ty);
        text(4, tx, ty + fonts.fb, e->buf + e->scroll, n);
        ed_sel_draw(e, e->scroll, n, tx, ty);
        if (focused) caret(tx + width_of(e, e->scroll, e->cursor - e->scroll), ty);
        return;
    }
    const int32_t lines = ed_lines(e, w);
    e->text_y = static_cast<int16_t>(y0 + 8);
    if (lines == 0) {
        e->first_line = 0;
        return;
    }
    // Finds the last line that starts at or before the cursor, so a cursor on a line break belongs
    // to the lower line.
    int32_t c = 0;
    for (int32_t i = 0; i < lines; ++i)
        if (editor.el_s[i] <= e->cursor) c = i;
    int32_t first = 0;
    if (lines > 6) {
        const int32_t m = std::max(c, 5);
        first = m < lines ? m - 5 : lines - 6;
    }
    e->first_line = static_cast<int16_t>(first);
    // Copies: drawing text may wrap again and overwrite the shared table.
    int32_t s[6], n[6];
    const int32_t shown = std::min(lines - first, 6);
    for (int32_t i = 0; i < shown; ++i) {
        s[i] = editor.el_s[first + i];
        n[i] = editor.el_n[first + i];
    }
    for (int32_t i = 0; i < shown; ++i) {
        // The 8 must match text_y above, from which ed_hit() counts lines.
        const int32_t top = y0 + 8 + i * fonts.fh;
        text(4, tx, top + fonts.fb, e->buf + s[i], n[i]);
        ed_sel_draw(e, s[i], n[i], tx, top);
        if (focused && first + i == c) caret(tx + width_of(e, s[i], e->cursor - s[i]), top);
    }
}
