/*
 * Turns pointer positions into byte offsets in a drawn message, keeps the selection between two of
 * them, and puts selected text on the clipboard. A press picks the message and the anchor through
 * mline_hit, moves shift the other end within that message, and the release keeps the range or
 * drops an empty one. Hits are looked up in mlines, so they reflect the lines as last laid out.
 * Copying prefers a selection in the text field and falls back to the message; both end in
 * copy_clip.
 */
#include "gui/panes/selection.h"

#include <algorithm>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "platform/clipboard/iffparse.h"

msg_rec* msel_m = nullptr;
int32_t msel_a = 0;
int32_t msel_b = 0;
int32_t drag_msg = 0;
int32_t (*ed_sel_view)(const ed_rec* e, ed_view* out) = nullptr;

namespace {

constexpr int32_t copy_max = 2048;

int32_t text_len(const msg_rec* m) { return m && m->text ? static_cast<int32_t>(std::strlen(m->text)) : 0; }

// Widths measured as the bubbles draw: normal font, emoticons as pictures,
// on the window's RastPort.
struct measuring {
    // As a member, the guard is built before the constructor body, so it is in place when emo_rich
    // changes.
    draw_state_guard keep;
    measuring() { emo_rich = 1; }
};

// Compares pointers without following them, so copy_sel can ask this before it reads the message's
// text.
bool drawn(const msg_rec* m)
{
    for (int32_t i = 0; i < nmlines; ++i)
        if (mlines[i].msg == m) return true;
    return false;
}

void copy_bytes(const char* from, int32_t n)
{
    char buf[copy_max];
    n = std::min(n, copy_max - 1);
    std::memcpy(buf, from, static_cast<size_t>(n));
    buf[n] = 0;
    copy_clip(buf);
}

void redraw() { draw_messages_only(); }

} // namespace

int32_t mline_hit(int32_t x, int32_t y, msg_rec* msg, msg_rec** out)
{
    if (nmlines <= 0) return -1;
    const int32_t h = fonts.fh;
    const text_line* L = nullptr;
    if (!msg) {
        // The first line whose row holds y wins, with 4 pixels of slack on its left.
        for (int32_t i = 0; i < nmlines && !L; ++i)
            if (mlines[i].y <= y && y < mlines[i].y + h && x >= mlines[i].x - 4) L = &mlines[i];
    } else {
        int32_t best = 0;
        for (int32_t i = 0; i < nmlines; ++i) {
            const text_line& l = mlines[i];
            if (l.msg != msg) continue;
            // Zero inside the line, otherwise the rows to its nearest edge: for a line at 100 with
            // height 16, both y = 95 and y = 120 give 5. A tie keeps the earlier line.
            const int32_t d = y < l.y ? l.y - y : y >= l.y + h ? y - (l.y + h - 1) : 0;
            if (!L || d < best) {
                L = &l;
                best = d;
            }
        }
    }
    if (!L) return -1;
    if (out) *out = L->msg;
    // Above or below the chosen line the offset snaps to its start or end, so a drag that leaves
    // the message selects to its edge.
    if (y < L->y) return L->start;
    if (y >= L->y + h) return L->start + L->len;
    const char* t = L->msg->text;
    const int32_t tl = text_len(L->msg);
    // The recorded line is checked against the text's present length, and its own length is cut to
    // match, before any byte is measured.
    if (!t || L->start > tl) return -1;
    const int32_t len = std::min<int32_t>(L->len, tl - L->start);
    const measuring keep;
    const char* s = t + L->start;
    const int32_t dx = x - L->x;
    int32_t prev = 0;
    for (int32_t j = 0; j < len; ++j) {
        const int32_t next = tlen(s, j + 1);
        // The boundary lies at the middle of a glyph: for one spanning 10 to 20, dx = 14 gives the
        // offset before it and dx = 15 the one after.
        if (2 * dx < prev + next) return L->start + j;
        prev = next;
    }
    // A press well right of the text is a miss, and *out, already set above, has to be cleared. A
    // drag takes the line's end instead.
    if (!msg && dx > prev + 4) {
        if (out) *out = nullptr;
        return -1;
    }
    return L->start + len;
}

int32_t copy_sel(ed_rec* editor)
{
    ed_view v{};
    if (editor && ed_sel_view && ed_sel_view(editor, &v) && v.text && v.sel_on && v.anchor != v.cursor &&
        v.anchor >= 0 && v.anchor <= v.len) {
        // Anchor and cursor may stand in either order; they are sorted and kept within the text.
        const int32_t lo = std::clamp(std::min(v.anchor, v.cursor), 0, v.len);
        const int32_t hi = std::clamp(std::max(v.anchor, v.cursor), 0, v.len);
        copy_bytes(v.text + lo, hi - lo);
        return 1;
    }
    if (msel_m && msel_a != msel_b && drawn(msel_m) && msel_m->text) {
        const int32_t lo = std::max(0, std::min(msel_a, msel_b));
        int32_t hi = std::min(std::max(msel_a, msel_b), text_len(msel_m));
        hi = std::min(hi, lo + copy_max - 1);
        if (lo < hi) {
            copy_bytes(msel_m->text + lo, hi - lo);
            return 1;
        }
    }
    return 0;
}

void copy_clip(const char* text)
{
    if (!text) return;
    if (IFFHandle* iff = AllocIFF()) {
        ClipboardHandle* clip = OpenClipboard(0);
        // The clipboard handle has to be in iff_Stream before InitIFFasClip. Cleanup below runs in
        // reverse order of opening, whichever step fails.
        iff->iff_Stream = reinterpret_cast<uintptr_t>(clip);
        if (clip) {
            InitIFFasClip(iff);
            if (OpenIFF(iff, IFFF_WRITE) == 0) {
                // A CHRS chunk inside a FORM of type FTXT. The sizes are unknown when pushed and
                // are settled as the chunks are popped, the inner one first.
                if (PushChunk(iff, ID_FTXT, ID_FORM, IFFSIZE_UNKNOWN) == 0 &&
                    PushChunk(iff, 0, ID_CHRS, IFFSIZE_UNKNOWN) == 0) {
                    const auto n = static_cast<LONG>(std::strlen(text));
                    if (WriteChunkBytes(iff, text, n) == n && PopChunk(iff) == 0) PopChunk(iff);
                }
                CloseIFF(iff);
            }
            CloseClipboard(clip);
        }
        FreeIFF(iff);
    }
    set_status("%s", S("Skopiowano do schowka", "Copied to clipboard"));
    if (conv.cur) session.dirty |= 0x04;
}

void sel_press(int32_t x, int32_t y)
{
    msel_m = nullptr;
    msg_rec* m = nullptr;
    const int32_t p = mline_hit(x, y, nullptr, &m);
    if (p >= 0 && m) {
        msel_m = m;
        // Both ends start equal, which counts as an empty selection until a move separates them.
        msel_a = msel_b = p;
        drag_msg = 1;
        redraw();
    }
}

void sel_move(int32_t x, int32_t y)
{
    if (!drag_msg || !msel_m) return;
    const int32_t p = mline_hit(x, y, msel_m, nullptr);
    // Redraws just when the offset changes, not for each pixel moved.
    if (p >= 0 && p != msel_b) {
        msel_b = p;
        redraw();
    }
}

void sel_release()
{
    if (!drag_msg) return;
    drag_msg = 0;
    // A press and release at one offset is a plain click and leaves nothing selected.
    if (msel_a == msel_b) msel_m = nullptr;
    redraw();
}
