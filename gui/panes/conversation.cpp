/*
 * Lays out the open chat's messages upward from the newest one and paints them with the header, or
 * paints a title screen when no chat is open. State is shared through conv, layout, canvas and the
 * chat record, whose scroll counts pixels up from the bottom of the list. draw_messages gets the
 * full height from conv_total, limits scroll with it, then walks from newest to oldest, placing
 * items by item_h and painting them with draw_item. Those two must agree on spacing, because
 * positions are sums of heights. try_jump uses the same heights to centre a wanted message, and
 * conv_init publishes three of these operations as hooks.
 */
#include "gui/panes/conversation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/app/loop.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/panes/bubbles.h"
#include "gui/input/composer.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"


conversation_state conv;

const char* cur_jid()
{
    return conv.cur ? conv.cur->jid : nullptr;
}

namespace {

// Day number of a time as to_tm computes it. Two messages share a day exactly when these numbers
// are equal, which is what the separators and run breaks compare.
int64_t local_day(int64_t t)
{
    zt_tm tm{};
    to_tm(t, &tm);
    return tm.daynum;
}

int64_t today()
{
    const int64_t n = amiga_now();
    // Rounds toward minus infinity, as plain division would put the day before the epoch into day
    // 0: n = -1 gives (-1 - 86399) / 86400 = -1, and n = 86399 gives 0.
    return n >= 0 ? n / 86400 : (n - 86399) / 86400;
}

// Largest r with r * r <= v. The floating-point root is a first guess and the two loops correct it
// by whole steps. v must not be negative; amiga_picture keeps to that with dy in -44..44.
int32_t isqrt(int32_t v)
{
    int32_t r = static_cast<int32_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// round(1024 sin(i x 90 / 64 degrees)) for i = 0..64.
const int32_t* bsin()
{
    // Filled on the first call and kept, with 64 steps to a quarter turn. Entry 32 is 45 degrees,
    // so it holds 724.
    static int32_t t[65];
    static bool made = false;
    if (!made) {
        for (int i = 0; i <= 64; ++i)
            t[i] = static_cast<int32_t>(std::lround(1024.0 * std::sin(i * (M_PI / 2) / 64)));
        made = true;
    }
    return t;
}

// Sine scaled by 1024 for j in -64..64, with negative angles mirrored from the table. Values
// outside that range would index past its end.
int32_t ssin(int32_t j) { return j < 0 ? -bsin()[-j] : bsin()[j]; }

// The chequered ball of the Amiga theme's empty screen.
void amiga_picture(int32_t cx, int32_t ey)
{
    for (int32_t x = cx - 120; x <= cx + 120; x += 24) line(3, x, ey - 120, x, ey - 16);
    for (int32_t y = ey - 120; y <= ey - 24; y += 24) line(3, cx - 120, y, cx + 120, y);
    disc(23, cx + 14, ey - 62, 44);
    static constexpr int32_t lat[7] = {-48, -32, -16, 0, 16, 32, 48};
    static constexpr int32_t lon[8] = {-58, -42, -26, -10, 6, 22, 38, 54};
    for (int32_t dy = -44; dy <= 44; ++dy) {
        // Half the width of the ball on this row, from the circle of radius 44: dy = 0 gives 44,
        // and dy = 44 gives 0, so the two pole rows are skipped.
        const int32_t h = isqrt(1936 - dy * dy);
        if (h == 0) continue;
        int32_t band = 0;
        // Counts the latitude lines above this row. At dy = 0 the three negative angles count and
        // angle 0 does not, so band is 3.
        for (int32_t j : lat)
            if (44 * ssin(j) < 1024 * dy) ++band;
        const int32_t y = ey - 70 + dy;
        int32_t from = cx - h;
        for (int32_t n = 0; n <= 8; ++n) {
            // Right end (exclusive) of column n on this row. The meridians are squeezed by h, so
            // the columns narrow toward the poles, and the ninth column runs to cx + h + 1 so that
            // its last pixel is the rim.
            const int32_t to = n < 8 ? std::clamp(cx + h * ssin(lon[n]) / 1024, cx - h, cx + h) : cx + h + 1;
            if (to > from) box((band + n) % 2 ? 18 : 20, from, y, to - 1, y);
            // Columns rounded to no width draw nothing, and from never moves back, so neighbouring
            // boxes neither overlap nor leave gaps.
            from = std::max(from, to);
        }
    }
}

void empty_screen()
{
    const int32_t cx = (layout.cx0 + layout.cx1) / 2, ey = (layout.T + layout.B) / 2;
    box(1, layout.cx0, layout.T, layout.cx1, layout.B);
    if (pr.dark != 2) {
        // Draws the speech bubble's tail as 40 one-pixel rows leaning left: the first spans cx -
        // 24 to cx - 4, the last (d = 585) cx - 39 to cx - 34. The discs come afterwards and cover
        // the part that reaches into them.
        for (int32_t k = 0; k < 40; ++k) {
            const int32_t d = 15 * k, a = cx - 24 - d / 39, b = cx - 4 - 2 * d / 39;
            if (a < b) box(7, a, ey - 51 + k, b, ey - 51 + k);
        }
        disc(6, cx, ey - 70, 44);
        disc(20, cx, ey - 70, 36);
        disc(6, cx, ey - 70, 28);
        icon(ic_chat, 20, cx - 14, ey - 84, 28);
    } else {
        amiga_picture(cx, ey);
    }
    use_font(2);
    centred(4, cx, ey + fonts.bb + 10, "Zeltrani");
    use_font(0);
    centred(5, cx, ey + fonts.bh + 20 + fonts.fb,
            S("Wysyłaj i odbieraj wiadomości z Amigi.", "Send and receive messages from your Amiga."));
    centred(5, cx, ey + fonts.bh + 22 + fonts.fh + fonts.fb,
            S("Telefon nie musi być połączony z internetem.", "Your phone doesn't need to stay online."));
    use_font(1);
    const char* foot = S("Szyfrowanie end-to-end", "End-to-end encrypted");
    const int32_t w = text_width(foot);
    icon(ic_lock, 5, cx - w / 2 - 16, layout.B - 30, 12);
    text(5, cx - w / 2 + 6, layout.B + fonts.sb - 30, foot, static_cast<int32_t>(std::strlen(foot)));
    use_font(0);
}

void header_body()
{
    box(1, layout.cx0, layout.T, layout.cx1, layout.ch_y1 - 1);
    line(3, layout.cx0, layout.ch_y1, layout.cx1, layout.ch_y1);
    if (!conv.cur) return;
    // Keeps at least 7 pixels free above and below the avatar when the header is low.
    const int32_t a = std::min(layout.AV, layout.ch_y1 - layout.T - 14);
    draw_avatar_bg(conv.cur, layout.cx0 + 14, layout.T + (layout.ch_y1 - layout.T - a) / 2, a, 1);
    // The text ends at cx1 - 90, clear of the search button, whose hover disc begins at cx1 - 76.
    const int32_t x = layout.cx0 + a + 26, avail = layout.cx1 - x - 90;
    // Splits what is left after both text lines and the 3 pixels between them into equal top and
    // bottom margins.
    const int32_t m = (layout.ch_y1 - layout.T - fonts.fh - fonts.sh - 3) / 2;
    use_font(0);
    bold(1);
    text_fit(4, x, layout.T + m + fonts.fb, conv.cur->name ? conv.cur->name : conv.cur->jid, avail);
    bold(0);
    char sub[160];
    int32_t active = 0;
    subtitle(conv.cur, sub, sizeof sub, &active);
    use_font(1);
    text_fit(active ? 6 : 5, x, layout.T + fonts.fh + m + fonts.sb + 3, sub, avail);
    use_font(0);
    // Left edges of the 18-pixel icons, stored in conv while drawing; the + 9 below centres the
    // hover discs on them.
    conv.hdr_btn_x[0] = layout.cx1 - 34;
    conv.hdr_btn_x[1] = layout.cx1 - 70;
    const int32_t cy = (layout.T + layout.ch_y1) / 2, iy = layout.T + (layout.ch_y1 - layout.T - 18) / 2;
    if (pointer.hov_id == 20) disc(30, conv.hdr_btn_x[0] + 9, cy, 15);
    if (pointer.hov_id == 21) disc(30, conv.hdr_btn_x[1] + 9, cy, 15);
    icon(ic_dots, 5, conv.hdr_btn_x[0], iy, 18);
    icon(ic_search, 5, conv.hdr_btn_x[1], iy, 18);
}

// True for the oldest loaded message too, so the list starts with a day label. The answer for that
// message can change once an older page is put before it.
int32_t day_changes(const msg_rec* m)
{
    return !m->older || local_day(m->older->time) != local_day(m->time);
}

// Draws the label in the currently selected font, so the caller picks font 1 first. The pill fills
// rows t + 8 to t + fonts.sh + 15 of the fonts.sh + 22 rows reserved for it, leaving 6 below.
void separator_pill(const char* label, int32_t t)
{
    const int32_t mid = (layout.cx0 + layout.cx1) / 2, w = text_width(label);
    rbox(17, mid - (w + 24) / 2, t + 8, mid + (w + 24) / 2, t + fonts.sh + 15, 6);
    centred(5, mid, t + fonts.sb + 12, label);
}

// Paints one item from its top edge down: day label, unread bar, then the bubble. The steps in t
// (fonts.sh + 22 for either separator, then 8 or 2) repeat the sums in item_h; changing one side
// alone makes items overlap or drift apart.
void draw_item(msg_rec* m, int32_t top, int32_t h)
{
    const int32_t run = starts_run(m);
    int32_t t = top;
    // Painted first so the highlight lies behind the separators and the bubble.
    if (activity.flash_id[0] && std::strcmp(activity.flash_id, m->id) == 0) box(30, layout.cx0, top, layout.cx1 - 12, top + h - 1);
    if (day_changes(m)) {
        char label[40];
        day_label(m->time, label, sizeof label);
        use_font(1);
        separator_pill(label, t);
        t += fonts.sh + 22;
    }
    if (m == conv.unread_first) {
        use_font(1);
        box(17, layout.cx0, t + 6, layout.cx1, t + fonts.sh + 15);
        char s[96];
        const int32_t n = conv.cur->unread_at_open;
        std::snprintf(s, sizeof s, "%d %s", int(n),
                      n == 1 ? S("NIEPRZECZYTANA WIADOMOŚĆ", "UNREAD MESSAGE")
                             : S("NIEPRZECZYTANE WIADOMOŚCI", "UNREAD MESSAGES"));
        centred(7, (layout.cx0 + layout.cx1) / 2, t + fonts.sb + 11, s);
        t += fonts.sh + 22;
    }
    use_font(0);
    bubble(m, run, run, 1, run ? t + 8 : t + 2);
    use_font(0);
}

// Fills the fonts.fh + 20 rows that conv_total adds for unloaded history. Drawing it also asks for
// the next page, so scrolling up to the top is what loads older messages.
void older_row(int32_t top)
{
    use_font(1);
    if (layout.cm_y0 - fonts.fh - 20 < top) {
        centred(5, (layout.cx0 + layout.cx1) / 2, top + fonts.sb - 14,
                conv.cur->hist_pending ? S("Wczytywanie...", "Loading...") : S("Starsze wiadomości", "Older messages"));
        request_history();
    }
    use_font(0);
}

void crypto_notice()
{
    const int32_t mid = (layout.cx0 + layout.cx1) / 2;
    use_font(1);
    rbox(22, mid - 150, layout.cm_y0 + 20, mid + 150, layout.cm_y0 + 2 * fonts.sh + 26, 6);
    icon(ic_lock, 5, mid - 142, layout.cm_y0 + 24, 12);
    centred(5, mid + 6, layout.cm_y0 + fonts.sb + 23,
            S("Wiadomości są szyfrowane end-to-end.", "Messages are end-to-end encrypted."));
    centred(5, mid, layout.cm_y0 + fonts.sh + fonts.sb + 24,
            S("Nikt spoza czatu ich nie przeczyta.", "No one outside this chat can read them."));
    use_font(0);
}

// Setting down_btn_y also marks the button as shown, since draw_messages zeroes it before each
// pass.
void down_button()
{
    conv.down_btn_y = layout.cm_y1 - 28;
    disc(23, layout.cx1 - 36, layout.cm_y1 - 27, 17);
    disc(17, layout.cx1 - 36, layout.cm_y1 - 28, 16);
    icon(ic_down, 5, layout.cx1 - 44, layout.cm_y1 - 35, 16);
    if (conv.new_below) draw_badge(conv.new_below, layout.cx1 - 20, layout.cm_y1 - 42, 6);
}

void status_pill()
{
    use_font(1);
    const int32_t mid = (layout.cx0 + layout.cx1) / 2, W = layout.cx1 - layout.cx0, w = text_width(status_bar.status_line);
    int32_t bw = w + 28, fit = w + 1;
    // Limits the pill to 20 pixels from either side. With W = 400 and a text of 380, bw would be
    // 408, so it becomes 360 and the text is fitted into 332, keeping the 14-pixel padding.
    if (W - 39 <= bw) {
        bw = W - 40;
        fit = W - 68;
    }
    rbox(4, mid - bw / 2, layout.cm_y1 - fonts.sh - 26, mid + bw / 2, layout.cm_y1 - 12, 7);
    text_fit(0, mid - bw / 2 + 14, layout.cm_y1 + fonts.sb - fonts.sh - 19, status_bar.status_line, fit);
    use_font(0);
}

// Needs total > H, which draw_messages checks; equal values would divide by zero. With H = 400 and
// total = 1600 the thumb is 100 high, and off = 600, half of the 1200 scrollable pixels, lifts it
// by 150, half of its free track.
void scroll_bar(int64_t total, int32_t H, int64_t off)
{
    int32_t th = static_cast<int32_t>(int64_t(H) * H / total);
    // Long chats would shrink the thumb to almost nothing. The position below uses the enlarged
    // height, so the thumb still stays on its track.
    if (th < 30) th = 30;
    rbox(17, layout.cx1 - 12, layout.cm_y0 + 2, layout.cx1 - 3, layout.cm_y1 - 2, 4);
    const int32_t ty = layout.cm_y1 - th - static_cast<int32_t>(int64_t(H - th) * off / (total - H));
    rbox(conv.drag_sb ? 6 : conv.sb_hover ? 4 : 5, layout.cx1 - 11, ty, layout.cx1 - 4, ty + th - 1, 4);
    conv.sb_ty = ty;
    conv.sb_th = th;
}

// The line handler reaches this view through its hooks from the start.
bool hooks_set = (conv_init(), true);

} // namespace

int32_t max_bubble_w()
{
    const int32_t w = layout.cx1 - layout.cx0 + 1;
    // Caps the width from 740 pixels on (740 * 65 = 48100). Below that it is 65 percent, so 700
    // gives 455, and narrow columns get no less than 140.
    if (w * 65 > 48099) return 480;
    return std::max(w * 65 / 100, 140);
}

void conv_init()
{
    hook_draw_messages_only = draw_messages_only;
    hook_conv_total = conv_total;
    hook_try_jump = try_jump;
}

// The first state that applies wins: typing or recording, group hint, online, last seen, contact
// hint. *active is cleared before the buffer is checked, and a null chat gives an empty string.
void subtitle(const chat_rec* c, char* buf, size_t size, int32_t* active)
{
    if (active) *active = 0;
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!c) return;
    // The typing flag counts only until typing_until, so a chat whose stop notice never arrives
    // falls back to its normal line.
    if (c->typing && amiga_now() < c->typing_until) {
        const char* t = c->recording ? S("nagrywa wiadomość głosową...", "recording audio...")
                                     : S("pisze...", "typing...");
        if (c->is_group && c->typing_name[0])
            std::snprintf(buf, size, "%s %s", c->typing_name, t);
        else
            std::snprintf(buf, size, "%s", t);
        if (active) *active = 1;
        return;
    }
    if (c->is_group) {
        std::snprintf(buf, size, "%s",
                      S("kliknij tutaj, aby zobaczyć informacje o grupie", "click here for group info"));
        return;
    }
    if (c->online) {
        std::snprintf(buf, size, "%s", S("dostępny(a)", "online"));
        return;
    }
    if (c->last_seen > 0) {
        zt_tm tm{};
        to_tm(c->last_seen, &tm);
        char hm[16];
        std::snprintf(hm, sizeof hm, "%02d:%02d", int(tm.hour % 100), int(tm.minute % 100));
        const int64_t d = today();
        if (tm.daynum == d)
            std::snprintf(buf, size, "%s %s", S("ostatnio widziany(a) dziś o", "last seen today at"), hm);
        else if (tm.daynum == d - 1)
            std::snprintf(buf, size, "%s %s", S("ostatnio widziany(a) wczoraj o", "last seen yesterday at"), hm);
        else {
            char lt[40];
            fmt_list_time(c->last_seen, lt, sizeof lt);
            std::snprintf(buf, size, "%s %s", S("ostatnio widziany(a)", "last seen"), lt);
        }
        return;
    }
    std::snprintf(buf, size, "%s",
                  S("kliknij tutaj, aby zobaczyć informacje kontaktowe", "click here for contact info"));
}

void day_label(int64_t t, char* buf, size_t size)
{
    if (!buf || size == 0) return;
    zt_tm tm{};
    to_tm(t, &tm);
    const int64_t d = today();
    if (tm.daynum == d) {
        std::snprintf(buf, size, "%s", S("DZISIAJ", "TODAY"));
    } else if (tm.daynum == d - 1) {
        std::snprintf(buf, size, "%s", S("WCZORAJ", "YESTERDAY"));
    } else if (tm.daynum < d - 6) {
        // With today as day 100, days 94 to 98 show their weekday and day 93 or earlier the date,
        // so a weekday name never means the week before.
        std::snprintf(buf, size, "%02d.%02d.%04d", int(tm.day), int(tm.month), int(tm.year));
    } else {
        // Keeps the index inside the seven names of a week.
        const int32_t wd = std::clamp(tm.weekday, 0, 6);
        const char* name = pr.lang == 1 ? day_en[wd] : pr.lang == 2 ? day_de[wd] : S(day_pl[wd], day_en[wd]);
        // Leaves room for the terminator; size is at least 1 here, so the subtraction cannot wrap.
        const size_t n = std::min<size_t>(size - 1, 30);
        size_t i = 0;
        for (; i < n && name[i]; ++i) {
            auto ch = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[i])));
            // In the C locale toupper changes just a to z, so these two bytes are moved to their
            // capitals 16 places lower, 0xA1 and 0xA6.
            if (pr.lang == 0 && pr.charset == 1 && (ch == 0xB1 || ch == 0xB6)) ch = static_cast<unsigned char>(ch - 16);
            buf[i] = static_cast<char>(ch);
        }
        buf[i] = 0;
    }
}

int32_t continues(const msg_rec* older, const msg_rec* newer)
{
    if (!older || !newer) return 0;
    if (older->from_me != newer->from_me) return 0;
    if (!newer->from_me) {
        // Without both senders known the messages cannot be matched, so they are kept apart.
        if (!older->sender_jid || !newer->sender_jid) return 0;
        if (std::strcmp(older->sender_jid, newer->sender_jid) != 0) return 0;
    }
    // A gap of 300 seconds still continues the run and 301 breaks it. Crossing midnight breaks it
    // too, as a day separator comes between.
    if (newer->time - older->time > 300) return 0;
    return local_day(older->time) == local_day(newer->time);
}

int32_t starts_run(const msg_rec* m)
{
    // System messages stand alone: they start a run, and so does whatever follows them.
    if (!m->older || m->kind == kind_system || m->older->kind == kind_system) return 1;
    return !continues(m->older, m);
}

// Adds the spacing and separators to a cached bubble height. They stay outside the cache because
// they depend on the neighbouring message, the unread mark and the fonts, which can change while
// the bubble does not.
int32_t item_h(msg_rec* m)
{
    const int32_t tail = starts_run(m);
    // Packs what the cache depends on into one number: three flag bits under the width times 8.
    // Width 480 with all flags set gives 3847. Other changes to the bubble's height are not
    // noticed here, so they need layout_key reset.
    const int32_t key =
        max_bubble_w() * 8 + (pr.textemoji ? 4 : 0) + (conv.cur && conv.cur->is_group ? 2 : 0) + (tail ? 1 : 0);
    if (m->layout_key != key) {
        // The same bubble call as in draw_item, but with 0 for drawing, so it just measures.
        m->layout_h = bubble(m, tail, tail, 0, 0);
        m->layout_key = key;
    }
    int32_t h = m->layout_h + (tail ? 8 : 2);
    if (day_changes(m)) h += fonts.sh + 22;
    if (m == conv.unread_first) h += fonts.sh + 22;
    return h;
}

int64_t conv_total()
{
    if (!conv.cur) return 0;
    // Measuring text needs a RastPort. Outside a drawing pass the window's own is borrowed with no
    // offset, and it stays in canvas.rp afterwards; with neither the total is 0.
    if (!canvas.rp) {
        if (!canvas.wrp) return 0;
        canvas.rp = canvas.wrp;
        canvas.ox = canvas.oy = 0;
    }
    use_font(0);
    // Covers the 8 pixels draw_messages leaves below the newest item and 8 more at the top.
    int64_t total = 16;
    for (msg_rec* m = conv.cur->newest; m; m = m->older) total += item_h(m);
    if (conv.cur->hist_more) total += fonts.fh + 20;
    return total;
}

void draw_messages()
{
    // Old hit areas and button positions are dropped before any return, so none outlives the items
    // it belonged to.
    pointer.nhits = 0;
    bubble_hits_clear();
    box(8, layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
    conv.down_btn_y = 0;
    conv.sb_th = 0;
    if (!conv.cur) return;
    use_font(0);
    const int64_t total = conv_total();
    const int32_t H = layout.cm_y1 - layout.cm_y0 + 1;
    // The order matters: for a list shorter than the view, total 300 and H 500, the first line
    // gives -200 and the second brings it back to 0.
    if (conv.cur->scroll > total - H) conv.cur->scroll = total - H;
    if (conv.cur->scroll < 0) conv.cur->scroll = 0;
    // Bottom edge of the newest item. Scrolling moves it below the view, and 64 bits keep long
    // chats from overflowing; the narrowing cast below is applied to visible items.
    int64_t y = layout.cm_y1 - 8 + conv.cur->scroll;
    bool stopped = false;
    for (msg_rec* m = conv.cur->newest; m; m = m->older) {
        const int32_t h = item_h(m);
        const int64_t top = y - h;
        if (!(top > layout.cm_y1 || y < layout.cm_y0)) draw_item(m, static_cast<int32_t>(top), h);
        y = top;
        // Ends the walk well above the view. stopped is set only if older messages remain, because
        // y is then not the top of the list and the history row must not be placed there.
        if (top < int64_t(layout.cm_y0) - 2000) {
            stopped = m->older != nullptr;
            break;
        }
    }
    if (!stopped && conv.cur->hist_more && y > int64_t(layout.cm_y0) - fonts.fh - 20) older_row(static_cast<int32_t>(y));
    if (!conv.cur->newest && !conv.cur->hist_pending && conv.cur->hist_loaded) crypto_notice();
    // The overlays come after the items so that they lie on top of them.
    if (conv.cur->scroll > 200) down_button();
    if (status_bar.status_line[0] && amiga_now() < status_bar.status_until) status_pill();
    if (total > H) scroll_bar(total, H, conv.cur->scroll);
}

void draw_messages_only()
{
    if (!canvas.win || !conv.cur) return;
    cv_begin(layout.cx0, layout.cm_y0, layout.cx1, layout.cm_y1);
    draw_messages();
    cv_end();
}

void draw_conv_header()
{
    if (!canvas.win) return;
    cv_begin(layout.cx0, layout.T, layout.cx1, layout.ch_y1);
    header_body();
    cv_end();
}

void draw_conv()
{
    if (!canvas.win) return;
    // The title screen covers the whole column in one pass. With a chat open, messages, header and
    // composer are painted one after the other by their own functions.
    if (!conv.cur) {
        cv_begin(layout.cx0, layout.T, layout.cx1, layout.B);
        empty_screen();
        cv_end();
        return;
    }
    draw_messages_only();
    draw_conv_header();
    draw_composer_only();
}

// Can be called again and again: jump_id stays set while the message is still being looked for,
// and is cleared once it is found or given up.
void try_jump()
{
    if (!conv.cur || !conv.jump_id[0]) return;
    msg_rec* target = nullptr;
    for (msg_rec* m = conv.cur->newest; m; m = m->older)
        if (std::strcmp(m->id, conv.jump_id) == 0) {
            target = m;
            break;
        }
    if (target) {
        if (canvas.rp || canvas.wrp) {
            if (!canvas.rp) {
                canvas.rp = canvas.wrp;
                canvas.ox = canvas.oy = 0;
            }
            use_font(0);
        }
        int64_t sum = 0;
        for (msg_rec* m = conv.cur->newest; m && m != target; m = m->older) sum += item_h(m);
        const int32_t H = layout.cm_y1 - layout.cm_y0 + 1;
        // Puts the middle of the target at the middle of the view: 1000 pixels of newer items, a
        // height of 100 and H = 400 give 1000 + 50 - 200 = 850. Too large a value is cut back by
        // draw_messages.
        conv.cur->scroll = std::max<int64_t>(0, sum + item_h(target) / 2 - H / 2);
        std::snprintf(activity.flash_id, sizeof activity.flash_id, "%s", conv.jump_id);
        activity.flash_until = amiga_now() + 4;
        conv.jump_id[0] = 0;
        session.dirty |= dirty_messages;
        return;
    }
    // Keeps jump_id, so a later call can search again when the history has arrived.
    if (!conv.cur->hist_loaded || conv.cur->hist_pending) return;
    if (conv.cur->hist_more) {
        ++conv.jump_tries;
        // Up to 25 pages are requested for one search. After that, or when no older history
        // exists, the jump is dropped.
        if (conv.jump_tries <= 25) {
            request_history();
            return;
        }
    }
    conv.jump_id[0] = 0;
}
