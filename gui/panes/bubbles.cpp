/*
 * Measures and paints one message of the conversation. bubble() first works out the width and
 * height from name, quote, media, text and time; with draw at 0 it returns the height there,
 * otherwise it goes on to paint at y with the same numbers. While painting it records clickable
 * areas, link pieces and visible text lines in shared tables, which grow from bubble to bubble
 * until bubble_hits_clear() empties them. find_links() leaves its result in shared arrays too, so
 * they describe only the text it scanned last.
 */
#include "gui/panes/bubbles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/pens.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/emoji/emoji.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/conversation.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/media_blocks.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"

// Each record keeps a bare msg_rec pointer and is good only as long as that message is held.
link_hit lhits[max_lhits];
int32_t nlhits = 0;
text_line mlines[max_mlines];
int32_t nmlines = 0;
// Link k of the last scanned text is the byte range from us_[k] up to, not including, ue_[k].
int32_t us_[max_links], ue_[max_links], nus = 0;

namespace {

int32_t slen(const char* s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }

bool is_broadcast() { return conv.cur && conv.cur->jid && std::strstr(conv.cur->jid, "@broadcast"); }

// A system message as a centred grey pill.
int32_t system_pill(msg_rec* m, int32_t draw, int32_t y)
{
    const char* t = m->text;
    // The swap comes before wrapping because the line offsets below count from the string that is
    // really drawn.
    if (t && pr.lang != 0) t = eng_tr(t);
    use_font(1);
    const int32_t maxw = max_bubble_w();
    int32_t lines = 0;
    std::array<int32_t, 6> ls{}, ln{};
    // The limit of 6 lines matches the size of ls and ln. Without text no line is made and the
    // pill is 10 pixels high.
    if (t && *t) {
        lines = wrap(t, maxw, 6);
        for (int32_t i = 0; i < lines; ++i) {
            ls[i] = wl_s[i];
            ln[i] = wl_n[i];
        }
    }
    const int32_t h = (fonts.sh + 1) * lines + 10;
    if (draw) {
        const int32_t mid = (layout.cx0 + layout.cx1) / 2;
        int32_t widest = 0;
        for (int32_t i = 0; i < lines; ++i) widest = std::max(widest, tlen(t + ls[i], ln[i]));
        rbox(17, mid - widest / 2 - 10, y, mid + widest / 2 + 10, y + h - 1, 6);
        for (int32_t i = 0; i < lines; ++i)
            text(5, mid - tlen(t + ls[i], ln[i]) / 2, y + 5 + i * (fonts.sh + 1) + fonts.sb, t + ls[i], ln[i]);
    }
    use_font(0);
    return h;
}

void link_hit_add(msg_rec* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t a, int32_t b)
{
    if (nlhits >= max_lhits) return;
    lhits[nlhits++] = {m, x0, y0, x1, y1, static_cast<int16_t>(a), static_cast<int16_t>(b)};
}

void mline_add(msg_rec* m, int32_t x, int32_t y, int32_t start, int32_t len)
{
    if (nmlines >= max_mlines) return;
    mlines[nmlines++] = {m, x, y, static_cast<int16_t>(start), static_cast<int16_t>(len)};
}

// Two passes over the same string: the first adds up the width, the second draws. Both must step
// alike, a matched emoticon by its whole length and anything else by one byte, or the contents no
// longer fit the pill. The starting 14 is 7 pixels of margin on each side.
void reactions_pill(msg_rec* m, int32_t x1, int32_t xb, int32_t y, int32_t hb)
{
    use_font(1);
    const char* r = m->reactions;
    const int32_t n = slen(r);
    const bool pics = !pr.textemoji;
    int32_t w = 14;
    for (int32_t i = 0; i < n;) {
        int32_t tl = 0;
        // A match of length 0 counts as no match, since i would otherwise never move on.
        if (pics && emo_match(r, i, n, &tl) >= 0 && tl > 0) {
            w += fonts.sh + 6;
            i += tl;
        } else {
            w += tlen(r + i, 1);
            ++i;
        }
    }
    // For own messages the pill ends 10 pixels inside the right edge and grows to the left; for
    // others it starts near the left edge and grows to the right.
    const int32_t x0p = m->from_me ? x1 - w - 10 : xb + 11, x1p = x0p + w;
    rbox(3, x0p - 1, y + hb - 4, x1p, y + hb + fonts.sh + 4, 8);
    // The fill covers the bubble's last 3 rows and ends at y + hb + fonts.sh + 3, the last of the
    // fonts.sh + 4 rows that bubble() adds to the height for reactions.
    rbox(17, x0p, y + hb - 3, x1p - 1, y + hb + fonts.sh + 3, 8);
    int32_t x = x0p + 7;
    for (int32_t i = 0; i < n;) {
        int32_t tl = 0;
        const int32_t tok = pics ? emo_match(r, i, n, &tl) : -1;
        if (tok >= 0 && tl > 0) {
            pic_draw(emo_pic(tok, fonts.sh + 4, static_cast<uint32_t>(rgbc[17])), x, y + hb - 1);
            x += fonts.sh + 6;
            i += tl;
        } else {
            text(4, x, y + hb + fonts.sb - 1, r + i, 1);
            x += tlen(r + i, 1);
            ++i;
        }
    }
    hit_add(m, x0p, y + hb - 3, x1p - 1, y + hb + fonts.sh + 3, hit_reactions);
    use_font(0);
}

// The part [a, b) of line [s, s + n) as window x positions from x.
bool span_on_line(const char* t, int32_t s, int32_t n, int32_t a, int32_t b, int32_t x, int32_t* xa, int32_t* xe)
{
    // Cuts the range to the line: for a line of 20 bytes at 10 and the range 25 to 40, the part is
    // 25 to 30. Both ends are measured from the start of the line, so they agree with the line
    // drawn in one piece.
    const int32_t pa = std::max(a, s), pb = std::min(b, s + n);
    if (pa >= pb) return false;
    *xa = x + tlen(t + s, pa - s);
    *xe = x + tlen(t + s, pb - s);
    return true;
}

} // namespace

// The quoted text, or the label of a bracketed kind word such as "[image]".
const char* quote_label(const char* q, char* buf, size_t size)
{
    const int32_t n = slen(q);
    // At most 14 letters are left between the brackets, which fits the 20 bytes bubble() passes. A
    // bracketed word without a label is returned as it stands, brackets included.
    if (n >= 2 && n <= 16 && q[0] == '[' && q[n - 1] == ']') {
        std::snprintf(buf, size, "%.*s", int(n - 2), q + 1);
        if (std::strcmp(buf, "image") == 0) return S("Zdjęcie", "Photo");
        const char* l = kind_label(buf);
        if (l && *l) return l;
    }
    return q ? q : "";
}

void bubble_hits_clear()
{
    nlhits = 0;
    nmlines = 0;
}

// Gives a sender a steady name pen from 24 to 29 by hashing the string: "a" is 97, 97 % 6 is 1, so
// pen 25. The unsigned sum may wrap without harm. NULL gets 24.
int32_t name_slot(const char* s)
{
    if (!s) return 24;
    uint32_t h = 0;
    for (const char* p = s; *p; ++p) h = h * 31 + static_cast<unsigned char>(*p);
    return 24 + static_cast<int32_t>(h % 6);
}

void find_links(const char* t)
{
    nus = 0;
    const int32_t n = slen(t);
    int32_t i = 0;
    while (i < n && nus < max_links) {
        const unsigned char before = i ? static_cast<unsigned char>(t[i - 1]) : 0;
        const bool edge = i == 0 || before < 32 || before == 127 || before == ' ' || before == '"' || before == '(';
        const bool pre = std::strncmp(t + i, "http://", 7) == 0 || std::strncmp(t + i, "https://", 8) == 0 ||
                         std::strncmp(t + i, "www.", 4) == 0;
        if (!edge || !pre) {
            ++i;
            continue;
        }
        int32_t e = i;
        while (e < n && static_cast<unsigned char>(t[e]) > 32) ++e;
        int32_t end = e;
        while (end > i && std::strchr(".,;:!?)]}'\"", t[end - 1])) --end;
        if (end - i > 6) {
            us_[nus] = i;
            ue_[nus] = end;
            ++nus;
        }
        // Goes on behind the whole word, trimmed punctuation included, so one word gives at most
        // one link.
        i = e;
    }
}

// The returned height includes the reactions row and is the same whether draw is set or not. c is
// the content width, which each step can only widen; the painted bubble is 16 pixels wider, hence
// tw starts at maxw - 16. A change to the vertical steps of the painting needs the same change in
// the height sum.
int32_t bubble(msg_rec* m, int32_t first, int32_t tail, int32_t draw, int32_t y)
{
    if (!m) return 0;
    if (m->kind == kind_system) return system_pill(m, draw, y);
    const bool mine = m->from_me != 0;
    const bool deleted = m->kind == kind_deleted, sticker = m->kind == kind_sticker;
    const int32_t maxw = max_bubble_w();
    int32_t tw = maxw - 16;
    const int32_t bg = mine ? 9 : 10;

    // 1. Time, edited mark and room for the ticks.
    use_font(1);
    zt_tm tm{};
    to_tm(m->time, &tm);
    char meta[48];
    // A message deleted for everyone shows no edits: its text is gone.
    const bool edited = m->edited && !deleted;
    std::snprintf(meta, sizeof meta, "%s%02d:%02d", edited ? S("edytowana ", "edited ") : "", int(tm.hour % 100),
                  int(tm.minute % 100));
    const int32_t meta_w = tlen(meta, slen(meta));
    int32_t mw_meta = meta_w;
    if (mine) mw_meta += 18 + (fonts.fh > 12 ? 2 : 0);

    // 2. Sender name, 3. quote.
    const bool named = first && !mine && conv.cur && conv.cur->is_group;
    // pad is the 6 pixels of top margin plus nh, the same steps yy takes when painting.
    const int32_t nh = named ? fonts.sh + 3 : 0, pad = named ? fonts.sh + 9 : 6;
    const int32_t qh = (m->quoted_id || m->quoted_text) ? fonts.sh + fonts.fh + 12 : 0;

    // 4. Media block.
    int32_t c = 0, mw = 0, mh = 0;
    if (has_media(m)) {
        const media_box mb = media_size(m, tw, maxw);
        mw = mb.mw;
        mh = mb.mh;
        c = mb.c;
        tw = mb.tw;
    } else if (m->kind == kind_text && qh) {
        // A short reply still gets up to 220 pixels, so that the quote above it has room.
        c = std::min(tw, 220);
    }

    // 5. Text lines.
    const char* txt = m->text;
    const bool own_text = !deleted;
    if (deleted)
        txt = mine ? S("Usunięto tę wiadomość", "You deleted this message")
                   : S("Ta wiadomość została usunięta", "This message was deleted");
    use_font(0);
    // Both are globals shared with other text drawing, so they are put back on each way out from
    // here, after measuring and after painting.
    const int32_t rich_was = emo_rich, bg_was = emo_bg;
    emo_rich = deleted ? 0 : 1;
    int32_t lines = 0, last_w = 0;
    // Static, so the next bubble() call overwrites them. They carry the line breaks from measuring
    // to painting within one call.
    static int32_t ls[wrap_max_lines], ln[wrap_max_lines];
    if (m->kind == kind_text || deleted || txt) {
        const char* w = txt ? txt : "";
        lines = wrap(w, tw, wrap_max_lines);
        for (int32_t i = 0; i < lines; ++i) {
            ls[i] = wl_s[i];
            ln[i] = wl_n[i];
            const int32_t lw = tlen(w + ls[i], ln[i]);
            c = std::max(c, lw);
            if (i == lines - 1) last_w = lw;
        }
        if (deleted) {
            // Room for the ban icon before the text; x moves by the same amount when painting.
            last_w += fonts.sh + 4;
            c += fonts.sh + 4;
        }
    }

    // 6. Time on the last line when it fits.
    const bool inline_meta = lines > 0 && last_w + mw_meta + 9 < tw && !sticker;
    if (inline_meta && last_w + mw_meta + 10 >= c) c = last_w + mw_meta + 10;

    // 7. Sender name's width.
    if (named) {
        // Measured in the bold small font it is drawn in. A name wider than tw does not widen the
        // bubble further and is fitted to W by text_fit.
        use_font(1);
        bold(1);
        const int32_t w = tlen(m->sender_name ? m->sender_name : "", slen(m->sender_name));
        bold(0);
        if (w > c) c = std::min(tw, w);
    }
    c = std::max(c, mw_meta);

    // 9. Height.
    int32_t hb = pad + (qh ? qh + 4 : 0) + (mh ? mh + 4 : 0) + lines * fonts.fh + (inline_meta ? 0 : fonts.sh + 2) + 4;
    // A sticker has no bubble behind it, so only the picture and the time pill below it count.
    if (sticker) hb = mh + fonts.sh + 8;
    const int32_t height = hb + (m->reactions ? fonts.sh + 4 : 0);
    // Measuring ends here, before anything is painted or recorded.
    if (!draw) {
        emo_rich = rich_was;
        emo_bg = bg_was;
        use_font(0);
        return height;
    }

    // Drawing.
    const int32_t W = std::max(c, 40);
    // Own bubbles keep their right edge fixed at cx1 - 24. For the others xb comes out as cx0 + 17
    // whatever the width, which fixes the left edge.
    const int32_t x1 = mine ? layout.cx1 - 24 : layout.cx0 + W + 33;
    const int32_t xb = x1 - W - 16;
    if (!sticker) {
        rbox(bg, xb + 1, y, x1, y + hb - 1, 6);
        // Eight rows, each one pixel shorter than the one above, form a small triangle pointing
        // outward at the top corner.
        if (tail)
            for (int32_t r = 0; r < 8; ++r) {
                if (mine)
                    box(bg, x1 - 6, y + r, x1 + 8 - r, y + r);
                else
                    box(bg, xb - 7 + r, y + r, xb + 7, y + r);
            }
    }
    hit_add(m, xb + 1, y, x1, y + hb - 1, hit_body);

    const int32_t k = m->kind;
    const bool bcast = is_broadcast();
    const bool fwd_kind = k == kind_image || k == kind_video || k == kind_doc || k == kind_sticker;
    if (fwd_kind && !bcast) {
        const int32_t bx = mine ? xb - 23 : x1 + 24, by = y + hb / 2;
        // The button is drawn and made clickable only when the whole disc fits in the message
        // area, so it is missing while the middle of the bubble is scrolled out.
        if (bx - 13 > layout.cx0 + 2 && bx + 13 < layout.cx1 - 16 && by - 13 >= layout.cm_y0 && by + 13 <= layout.cm_y1) {
            disc(3, bx, by, 13);
            icon(ic_fwd, 20, bx - 8, by - 8, 16);
            hit_add(m, bx - 13, by - 13, bx + 13, by + 13, hit_forward);
        }
    }
    if (m == pointer.hov_msg && !bcast) {
        // The forward disc reaches 37 pixels out from the bubble, so the reaction button is
        // centred at 54 and starts at 42. Without a forward button 22 is enough.
        const int32_t d = fwd_kind ? 54 : 22;
        const int32_t bx = mine ? (xb + 1) - d : x1 + d, by = y + hb / 2;
        if (bx - 12 > layout.cx0 + 2 && bx + 12 < layout.cx1 - 16 && by - 12 >= layout.cm_y0 && by + 12 <= layout.cm_y1) {
            disc(3, bx, by, 12);
            shape_icon(1, 20, bx - 8, by - 8, 16);
            // The area runs from the bubble's edge to the far side of the button over the full
            // height, so the pointer crosses no gap on its way there.
            const int32_t hy0 = std::min(y, by - 12), hy1 = std::max(y + hb - 1, by + 12);
            if (mine)
                hit_add(m, bx - 12, hy0, xb + 1, hy1, hit_react);
            else
                hit_add(m, x1, hy0, bx + 12, hy1, hit_react);
        }
    }

    int32_t yy = y + 6;
    if (named) {
        use_font(1);
        bold(1);
        text_fit(name_slot(m->sender_jid), xb + 9, yy + fonts.sb, m->sender_name ? m->sender_name : "", W);
        bold(0);
        yy += nh;
    }
    if (qh) {
        const int32_t qs = m->quoted_sender ? name_slot(m->quoted_sender) : 14;
        const int32_t qw = (x1 - 4) - (xb + 5) - 16;
        rbox(mine ? 16 : 15, xb + 5, yy, x1 - 4, yy + qh - 1, 5);
        box(qs, xb + 5, yy + 1, xb + 8, yy + qh - 2);
        use_font(1);
        bold(1);
        text_fit(qs, xb + 15, yy + fonts.sb + 5, m->quoted_sender ? m->quoted_sender : S("Ty", "You"), qw);
        bold(0);
        use_font(0);
        char word[20];
        // emo_bg follows the pen that the next text lies on: the quote box here, the bubble
        // further down, the selection bar inside a selection.
        emo_bg = rgbc[mine ? 16 : 15];
        text_fit(5, xb + 15, yy + fonts.sh + fonts.fb + 6, quote_label(m->quoted_text, word, sizeof word), qw);
        yy += qh + 4;
    }
    if (mh) {
        int32_t my = yy;
        // A picture that comes first in the bubble sits 3 pixels closer to the top. Only my moves,
        // so the text below keeps its place.
        if ((k == kind_image || k == kind_video) && !named && !qh) my -= 3;
        media_draw(m, xb + 4, my, mw, mh, xb, x1);
        yy += mh + 4;
    }

    // Text lines with links, text-line records and the selection.
    use_font(0);
    emo_bg = rgbc[sticker ? 8 : bg];
    int32_t x = xb + 9;
    if (deleted) {
        icon(ic_ban, 5, x, yy + (fonts.fh - fonts.sh) / 2, fonts.sh);
        x += fonts.sh + 4;
        SetSoftStyle(canvas.rp, FSF_ITALIC, FSF_ITALIC);
    }
    // The text of a contact stands beside its media block: 36 pixels to the right, and back up by
    // the block's height.
    if (k == kind_contact) {
        x += 36;
        yy -= mh;
    }
    // The notice of a deleted message is not m->text, so offsets into it would mean nothing; it
    // gets no links, line records or selection.
    const bool recorded = own_text && txt;
    if (recorded) find_links(txt);
    const int32_t slot = deleted ? 5 : 4;
    // The two ends may come in either order; equal ends mean nothing is selected.
    const bool selected = msel_m == m && msel_a != msel_b;
    for (int32_t i = 0; i < lines; ++i, yy += fonts.fh) {
        // Lines outside the view are neither drawn nor recorded, but yy still advances in the loop
        // head. A partly visible line is kept.
        if (!(yy + fonts.fh >= layout.cm_y0 && yy <= layout.cm_y1)) continue;
        const char* w = txt ? txt : "";
        text(slot, x, yy + fonts.fb, w + ls[i], ln[i]);
        if (!recorded) continue;
        for (int32_t j = 0; j < nus; ++j) {
            int32_t xa = 0, xe = 0;
            if (!span_on_line(txt, ls[i], ln[i], us_[j], ue_[j], x, &xa, &xe)) continue;
            // A link broken over two lines is handled once per line: for 20 to 50 and a break at
            // 30, the pieces are 20 to 30 and 30 to 50. Each hit record carries the full range, so
            // either piece leads to the whole link.
            const int32_t pa = std::max(us_[j], ls[i]), pb = std::min(ue_[j], ls[i] + ln[i]);
            text(11, xa, yy + fonts.fb, txt + pa, pb - pa);
            box(11, xa, yy + fonts.fb + 1, xe - 1, yy + fonts.fb + 1);
            link_hit_add(m, xa, yy, xe, yy + fonts.fh - 1, us_[j], ue_[j]);
        }
        mline_add(m, x, yy, ls[i], ln[i]);
        if (selected) {
            const int32_t lo = std::min(msel_a, msel_b), hi = std::max(msel_a, msel_b);
            int32_t xa = 0, xe = 0;
            if (span_on_line(txt, ls[i], ln[i], lo, hi, x, &xa, &xe)) {
                const int32_t pa = std::max(lo, ls[i]), pb = std::min(hi, ls[i] + ln[i]);
                // The bar covers the text already drawn, links included, so the selected part is
                // written again on top of it.
                box(7, xa, yy, xe - 1, yy + fonts.fh - 1);
                const int32_t keep = emo_bg;
                emo_bg = rgbc[7];
                text(20, xa, yy + fonts.fb, txt + pa, pb - pa);
                emo_bg = keep;
            }
        }
    }
    // The soft style stays set in the RastPort, so italics must be switched off before the time is
    // drawn.
    if (deleted) SetSoftStyle(canvas.rp, 0, FSF_ITALIC);

    // Time and ticks.
    use_font(1);
    int32_t mx = x1 - mw_meta - 6, mb = y + hb - 4 - fonts.sh + fonts.sb;
    if (sticker) {
        rbox(17, x1 - mw_meta - 11, y + mh + 2, x1, y + mh + fonts.sh + 6, 6);
        mx = x1 - mw_meta - 5;
        mb = y + mh + fonts.sb + 4;
    }
    text(5, mx, mb, meta, slen(meta));
    if (mine && !deleted) draw_ticks(m->status, mx + meta_w + 4, mb + 1);
    use_font(0);

    // Comes last because the pill overlaps the bottom of the bubble.
    if (m->reactions) reactions_pill(m, x1, xb, y, hb);
    emo_rich = rich_was;
    emo_bg = bg_was;
    return height;
}
