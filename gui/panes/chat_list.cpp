// The chat-list pane: the row list of the current view, the status senders,
// the search results, the header with its buttons, search field and chips,
// the scroll bar and the connection state at the foot.
#include "gui/panes/chat_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/input/editor.h"
#include "gui/panes/rail.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"

// Turns the current view into a list of plain integer row values, then paints that list and maps
// pointer positions back onto it. build_rows fills the shared rows_buf from list_rows or from the
// senders status_build gathers, and draw_list and row_at both call it first, so an index found
// under the pointer follows the same order as the painted rows while the model is unchanged.
// Values from 0 up index chats.items, and negative ranges stand for headings, search results and
// status senders. Drawing also leaves the clamped scroll, chip positions and scroll-bar thumb in
// list_view for pointer handling.
chat_list_state list_view;

// Draws the foot of the pane: connection state or background work.

namespace {

constexpr const char* status_jid = "status@broadcast";

// Shared scratch that build_rows overwrites on each call; its contents hold only until the next
// draw_list or row_at.
std::array<int32_t, max_rows> rows_buf;

// text_fit that draws nothing when no room is left at all.
void fit(int32_t slot, int32_t x, int32_t y, const char* s, int32_t maxw)
{
    // The callers subtract margins, icons and badges from the pane width, so maxw can reach zero
    // or below in a narrow pane.
    if (maxw > 0 && *s) text_fit(slot, x, y, s, maxw);
}

// Whether needle occurs in hay, byte by byte after lower-case mapping.
bool contains_lower(const char* hay, const char* needle, size_t n)
{
    const size_t h = std::strlen(hay);
    if (h < n) return false;
    for (size_t i = 0; i + n <= h; ++i) {
        size_t j = 0;
        // The casts keep bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        while (j < n && std::tolower(static_cast<unsigned char>(hay[i + j])) ==
                            std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == n) return true;
    }
    return false;
}

// The rows of the current view; their count.
int32_t build_rows()
{
    // The search text and search results play no part in the status view, because only list_rows
    // looks at them.
    if (list_view.filter != view_statuses) return list_rows(rows_buf.data(), max_rows);
    status_build();
    if (list_view.nsper == 0) {
        // The placeholder counts as a row, so draw_list sees one row here and does not show its
        // own text for an empty list.
        rows_buf[0] = row_no_status;
        return 1;
    }
    // Sender k becomes -5000 - k, so sender 3 is stored as -5003, and draw_list recovers it as
    // -5000 - (-5003) = 3.
    for (int32_t k = 0; k < list_view.nsper; ++k) rows_buf[static_cast<size_t>(k)] = row_sender0 - k;
    return list_view.nsper;
}

void time_label(int64_t t, char* buf, size_t size)
{
    // A time of zero or less leaves an empty label, so the buffer must be terminated before the
    // test.
    buf[0] = 0;
    if (t > 0) fmt_list_time(t, buf, size);
}

// Lays the row out from both ends: the left edge moves right past ticks, sender and icon while xr
// moves left past badge, mute and pin marks. The preview gets what is left between them, so the
// right-hand marks must be placed first.
void chat_row(const chat_rec* c_const, int32_t y, int32_t fill)
{
    // draw_avatar_bg needs a writable record because it notes in avatar_asked that the picture was
    // requested.
    chat_rec* c = const_cast<chat_rec*>(c_const);
    // Below 150 pixels there is no room for text, so the row is reduced to a centred avatar and
    // its badge. header switches to its narrow form at the same width.
    if (layout.lx1 - layout.lx0 < 150) {
        const int32_t ax = (layout.lx0 + layout.lx1) / 2 - layout.AV / 2 - 3;
        draw_avatar_bg(c, ax, y + (layout.ROWH - layout.AV) / 2, layout.AV, fill);
        if (c->unread) draw_badge(c->unread, ax + layout.AV + 4, y + 6 + (layout.ROWH - layout.AV) / 2, c->muted ? 5 : 6);
        return;
    }
    draw_avatar_bg(c, layout.lx0 + 10, y + (layout.ROWH - layout.AV) / 2, layout.AV, fill);
    const int32_t xt = layout.lx0 + layout.AV + 20;
    int32_t xr = layout.lx1 - 12;
    // Centres the two text lines and their 6-pixel gap as one block in the row. With ROWH 60, fh
    // 16 and sh 12 the block is 34 high, so the name starts 13 pixels down.
    const int32_t y1 = y + (layout.ROWH - (fonts.sh + fonts.fh + 6)) / 2;
    const int32_t y2 = y1 + fonts.fh + 6;

    char when[32];
    time_label(c->time, when, sizeof when);
    use_font(1);
    const int32_t tw = text_width(when);
    // The offset fh - sh lines up the bottom of the small time label with the bottom of the taller
    // name line.
    text_str(c->unread ? 6 : 5, xr - tw, y1 + fonts.fh - fonts.sh + fonts.sb, when);
    use_font(0);
    fit(4, xt, y1 + fonts.fb, c->name ? c->name : c->jid, xr - tw - 8 - xt);

    const char* kind = c->last_kind ? c->last_kind : "";
    const icon_bits* kind_icon = nullptr;
    if (!std::strcmp(kind, "image") || !std::strcmp(kind, "video")) kind_icon = &ic_camera;
    else if (!std::strcmp(kind, "ptt") || !std::strcmp(kind, "audio")) kind_icon = &ic_mic;
    else if (!std::strcmp(kind, "doc")) kind_icon = &ic_doc;
    else if (!std::strcmp(kind, "location")) kind_icon = &ic_location;
    else if (!std::strcmp(kind, "contact")) kind_icon = &ic_person;
    else if (!std::strcmp(kind, "deleted")) kind_icon = &ic_ban;

    use_font(1);
    if (c->unread) {
        draw_badge(c->unread, xr, y2 + fonts.sh / 2, c->muted ? 5 : 6);
        // Each mark takes its width off xr, so the next mark and finally the preview stop before
        // it.
        xr -= fonts.sh + 18;
    }
    if (c->muted) {
        icon(ic_mute, 5, xr - fonts.sh, y2, fonts.sh);
        xr -= fonts.sh + 4;
    }
    if (c->pinned) {
        icon(ic_pin, 5, xr - fonts.sh, y2, fonts.sh);
        xr -= fonts.sh + 4;
    }

    // The typing flag counts only until typing_until passes, so a stale flag falls back to the
    // normal preview on the next draw.
    if (c->typing && c->typing_until > amiga_now()) {
        const char* what = c->recording ? S("nagrywa...", "recording audio...") : S("pisze...", "typing...");
        char line_text[160];
        if (c->is_group && c->typing_name[0])
            std::snprintf(line_text, sizeof line_text, "%s %s", c->typing_name, what);
        else
            std::snprintf(line_text, sizeof line_text, "%s", what);
        fit(6, xt, y2 + fonts.sb, line_text, xr - 4 - xt);
        use_font(0);
        return;
    }

    int32_t x = xt;
    // Ticks belong to the user's own last message; a deleted one gets its icon without ticks.
    if (c->last_from_me && *kind && std::strcmp(kind, "deleted") != 0) {
        draw_ticks(c->last_status, x, y2 + fonts.sb);
        x += fonts.fh > 12 ? 19 : 17;
    } else if (c->is_group && c->last_sender) {
        char who[120];
        std::snprintf(who, sizeof who, "%s: ", c->last_sender);
        fit(5, x, y2 + fonts.sb, who, xr - 4 - x);
        // Advances by the width really available, since fit may have shortened the name. A sender
        // that fills the line leaves x at xr - 4, and the preview then gets no room and is not
        // drawn.
        x += std::min(text_width(who), std::max(0, xr - 4 - x));
    }
    if (kind_icon) {
        icon(*kind_icon, 5, x, y2 + 2 + fonts.sb - fonts.sh, fonts.sh);
        x += fonts.sh + 3;
    }
    const char* preview = c->last_text;
    // A message without text, such as a picture with no caption, shows the label of its kind
    // instead.
    if (!preview && *kind) preview = !std::strcmp(kind, "image") ? S("Zdjęcie", "Photo") : kind_label(kind);
    if (preview) fit(5, x, y2 + fonts.sb, preview, xr - 4 - x);
    use_font(0);

    // The open chat has its own fill colour, so its row goes without the separator line.
    if (c != conv.cur) line(3, xt, y + layout.ROWH - 1, layout.lx1, y + layout.ROWH - 1);
}

// Search hits show the chat's name above the message text, and the time's width is measured first
// so that the name stops 8 pixels before it.
void result_row(const sres_rec& r, int32_t y)
{
    char when[32];
    time_label(r.time, when, sizeof when);
    use_font(1);
    const int32_t tw = text_width(when);
    text_str(5, layout.lx1 - 12 - tw, y + 10 + fonts.fh - fonts.sh + fonts.sb, when);
    use_font(0);
    fit(4, layout.lx0 + 16, y + 10 + fonts.fb, r.chat_name ? r.chat_name : "", layout.lx1 - 12 - tw - 8 - (layout.lx0 + 16));
    use_font(1);
    int32_t x = layout.lx0 + 16;
    if (r.from_me) {
        const char* you = S("Ty: ", "You: ");
        text_str(5, x, y + fonts.fh + 16 + fonts.sb, you);
        x += text_width(you);
    }
    fit(5, x, y + fonts.fh + 16 + fonts.sb, r.text ? r.text : "", layout.lx1 - 12 - x);
    use_font(0);
    line(3, layout.lx0 + 16, y + layout.ROWH - 1, layout.lx1, y + layout.ROWH - 1);
}

// The avatar sits inside a ring made of two discs: one in slot 6, then one 2 pixels smaller in the
// row's fill. The picture is therefore 6 pixels smaller than in a chat row, leaving a gap inside
// the ring.
void sender_row(const sper_rec& s, int32_t y, int32_t fill)
{
    const int32_t cx = layout.lx0 + 10 + layout.AV / 2, cy = y + (layout.ROWH - layout.AV) / 2 + layout.AV / 2;
    disc(6, cx, cy, layout.AV / 2);
    disc(fill, cx, cy, layout.AV / 2 - 2);
    // The key "me" is not a JID, so the user's own entry skips the lookup and gets the person
    // icon.
    chat_rec* c = std::strcmp(s.key, "me") != 0 ? chat_find(s.key) : nullptr;
    if (c && c->avatar) {
        draw_avatar_bg(c, layout.lx0 + 13, y + (layout.ROWH - layout.AV) / 2 + 3, layout.AV - 6, fill);
    } else {
        disc(3, cx, cy, layout.AV / 2 - 4);
        icon(ic_person, 20, cx - 9, cy - 9, 18);
    }
    char when[32];
    time_label(s.newest, when, sizeof when);
    use_font(1);
    const int32_t tw = text_width(when);
    text_str(5, layout.lx1 - 12 - tw, y + 10 + fonts.fh - fonts.sh + fonts.sb, when);
    use_font(0);
    const int32_t xt = layout.lx0 + layout.AV + 20;
    fit(4, xt, y + 10 + fonts.fb, s.name ? s.name : "", layout.lx1 - 12 - tw - 8 - xt);
    char count[48];
    if (s.count == 1) std::snprintf(count, sizeof count, "%s", S("1 status", "1 update"));
    else std::snprintf(count, sizeof count, S("%d statusy", "%d updates"), s.count);
    use_font(1);
    text_str(5, xt, y + 16 + fonts.fh + fonts.sb, count);
    use_font(0);
    line(3, xt, y + layout.ROWH - 1, layout.lx1, y + layout.ROWH - 1);
}

void header()
{
    const int32_t mid = (layout.T + layout.lh_y1) / 2;
    if (layout.lx1 - layout.lx0 <= 149) {
        // No chips are drawn in the narrow form, and zero widths mark them as not shown, so
        // positions from an earlier wide draw do not linger.
        for (int32_t& w : list_view.chip_w) w = 0;
        if (pointer.hov_id == 11) disc(30, (layout.lx0 + layout.lx1) / 2, mid, 14);
        icon(ic_newchat, 5, (layout.lx0 + layout.lx1) / 2 - 8, mid - 8, 16);
        return;
    }
    const char* title = list_view.filter == view_archived ? S("Archiwum", "Archived")
                        : list_view.filter == view_statuses ? S("Statusy", "Status")
                                                : S("Czaty", "Chats");
    use_font(2);
    bold(1);
    text_str(4, layout.lx0 + 16, layout.T + (layout.lh_y1 - layout.T - fonts.bh) / 2 + fonts.bb, title);
    bold(0);
    use_font(0);
    if (pointer.hov_id == 10) disc(30, layout.lx1 - 22, mid, 14);
    if (pointer.hov_id == 11) disc(30, layout.lx1 - 52, mid, 14);
    icon(ic_dots, 5, layout.lx1 - 30, mid - 8, 16);
    icon(ic_newchat, 5, layout.lx1 - 60, mid - 8, 16);

    draw_edit(&editor.ed_search, layout.lx0 + 12, layout.ls_y0, layout.lx1 - 12, layout.ls_y1,
              S("Szukaj albo zacznij nowy czat", "Search or start a new chat"), 0);
    use_font(0);

    struct chip {
        int32_t view;
        const char* pl;
        const char* en;
    };
    static constexpr chip chips[] = {{view_all, "Wszystkie", "All"},
                                     {view_unread, "Nieprzeczytane", "Unread"},
                                     {view_groups, "Grupy", "Groups"},
                                     {view_statuses, "Statusy", "Status"},
                                     {view_archived, "Archiwum", "Archived"}};
    for (int32_t& w : list_view.chip_w) w = 0;
    const bool wide = layout.lx1 - layout.lx0 >= 300;
    use_font(1);
    int32_t x = layout.lx0 + 12;
    for (const chip& ch : chips) {
        // The status and archive chips appear only while their view is the current one; the other
        // three are shown in every view.
        if ((ch.view == view_statuses || ch.view == view_archived) && list_view.filter != ch.view) continue;
        const char* label = S(ch.pl, ch.en);
        const int32_t w = text_width(label) + (wide ? 20 : 12);
        const bool current = list_view.filter == ch.view;
        // Hover ids of chips are 50 plus the view number, so the groups chip, view 2, lights up at
        // 52. The current chip keeps its own face even under the pointer.
        const int32_t face = current ? (pr.dark == 0 ? 16 : 9) : pointer.hov_id == 50 + ch.view ? 30 : 1;
        rbox(face, x, layout.lc_y0, x + w - 1, layout.lc_y0 + fonts.sh + 8, 8);
        text_str(current ? (pr.dark == 0 ? 7 : 4) : 5, x + (wide ? 10 : 6), layout.lc_y0 + 4 + fonts.sb, label);
        // Indexed by view rather than by drawing order: archive is view 3 and statuses view 4,
        // though the table lists them the other way round.
        list_view.chip_x[ch.view] = x;
        list_view.chip_w[ch.view] = w;
        x += w + (wide ? 6 : 4);
    }
    use_font(0);
}

} // namespace

// Chats come first in the order of chats.items, then the message results under a heading. Three
// matching chats and two results give three indexes followed by -2, -100 and -101. Both loops stop
// at capacity, so a full list drops the tail.
int32_t list_rows(int32_t* rows, int32_t capacity)
{
    const char* search = editor.ed_search.buf;
    const size_t n = std::strlen(search);
    int32_t k = 0;
    for (int32_t i = 0; i < chats.count && k < capacity; ++i) {
        const chat_rec* c = chats.items[i];
        if (!std::strcmp(c->jid, status_jid)) continue;
        if (list_view.filter == view_archived) {
            if (!c->archived) continue;
        } else {
            // Archived chats appear in the archive view alone, even when they are unread or are
            // groups.
            if (c->archived) continue;
            if (list_view.filter == view_unread && c->unread == 0) continue;
            if (list_view.filter == view_groups && !c->is_group) continue;
        }
        if (n > 0 && !contains_lower(c->name ? c->name : c->jid, search, n)) continue;
        rows[k++] = i;
    }
    // Results are appended whichever of these views is current, but only while the search field
    // has text, so results still held after the field is emptied stay hidden.
    if (n > 0 && list_view.nsres > 0 && k < capacity) {
        rows[k++] = row_results_heading;
        for (int32_t r = 0; r < list_view.nsres && k < capacity; ++r) rows[k++] = row_result0 - r;
    }
    return k;
}

// Walks the status chat from oldest to newest and folds its messages into one entry per sender,
// then sorts the entries. The table is rebuilt from nothing on each call, so indexes and pointers
// into sper do not outlast the next one.
void status_build()
{
    list_view.nsper = 0;
    const chat_rec* sc = chat_find(status_jid);
    if (!sc || !sc->oldest) return;
    // tz_off is taken off the clock so that the limit can be compared with the message times;
    // 86400 seconds are 24 hours.
    const int64_t limit = amiga_now() - tz_off - 86400;
    for (const msg_rec* m = sc->oldest; m; m = m->newer) {
        if (m->time < limit || m->kind == kind_system || m->kind == kind_deleted) continue;
        const char* key = m->from_me ? "me" : (m->sender_jid && *m->sender_jid ? m->sender_jid : "?");
        sper_rec* e = nullptr;
        for (int32_t i = 0; i < list_view.nsper && !e; ++i)
            if (!std::strcmp(list_view.sper[i].key, key)) e = &list_view.sper[i];
        if (!e) {
            // A full table turns away new senders only; the loop goes on so that the 64 already
            // listed still get their later messages counted.
            if (list_view.nsper >= max_senders) continue;
            e = &list_view.sper[list_view.nsper++];
            std::snprintf(e->key, sizeof e->key, "%s", key);
            e->count = 0;
            if (m->from_me) e->name = S("Mój status", "My status");
            else if (m->sender_name && *m->sender_name) e->name = m->sender_name;
            else e->name = e->key;
        }
        e->count += 1;
        // The walk runs towards newer messages, so the last assignment leaves the latest time.
        e->newest = m->time;
    }
    // The user's own entry first, the others newest first; equal times keep
    // the order in which they were met.
    auto before = [](const sper_rec& a, const sper_rec& b) {
        const bool am = !std::strcmp(a.key, "me"), bm = !std::strcmp(b.key, "me");
        if (am != bm) return am;
        return !am && a.newest > b.newest;
    };
    for (int32_t i = 1; i < list_view.nsper; ++i) {
        // Insertion sort, which keeps equal entries in place because before is strict: an entry
        // moves up only past those it must precede. At most 64 entries make its cost negligible.
        const sper_rec v = list_view.sper[i];
        int32_t j = i - 1;
        while (j >= 0 && before(v, list_view.sper[j])) {
            list_view.sper[j + 1] = list_view.sper[j];
            --j;
        }
        list_view.sper[j + 1] = v;
    }
    // A name that is the key itself points at the entry's own key again.
    const auto lo = reinterpret_cast<uintptr_t>(list_view.sper), hi = reinterpret_cast<uintptr_t>(list_view.sper + max_senders);
    // Sorting copies the name pointer along with the record. An entry built in slot 2 and moved to
    // slot 0 would still point at slot 2's key, which now belongs to another sender, so any name
    // lying inside the table is redirected.
    for (int32_t i = 0; i < list_view.nsper; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(list_view.sper[i].name);
        if (at >= lo && at < hi) list_view.sper[i].name = list_view.sper[i].key;
    }
}

// Rebuilds the rows itself, so it can be called without a draw before it, and it replaces rows_buf
// as a side effect.
int32_t row_at(int32_t y, int32_t* value)
{
    const int32_t n = build_rows();
    if (y < layout.ll_y0) {
        if (value) *value = 0;
        return -2;
    }
    if (layout.ROWH <= 0) return -2;
    // With ll_y0 100, ROWH 60 and scroll 30, y 170 gives (70 + 30) / 60 = 1, and draw_list paints
    // row 1 from 130 to 189.
    const int64_t i = (y - layout.ll_y0 + list_view.list_scroll) / layout.ROWH;
    if (i >= n) return -2;
    if (value) *value = rows_buf[static_cast<size_t>(i)];
    return static_cast<int32_t>(i);
}

void sres_clear()
{
    for (int32_t k = 0; k < list_view.nsres; ++k) {
        mem_free(list_view.sres[k].chat);
        mem_free(list_view.sres[k].id);
        mem_free(list_view.sres[k].chat_name);
        mem_free(list_view.sres[k].text);
        // Clearing the record drops the freed pointers, so nothing stale is left in the table for
        // later use.
        list_view.sres[k] = {};
    }
    list_view.nsres = 0;
}

const char* search_text() { return editor.ed_search.buf; }

void draw_list()
{
    if (!canvas.win || layout.lx1 <= layout.lx0) return;
    if (plug_view >= 0) {
        draw_plug_panel();
        // A panel whose plug-in went away closed itself: the list shows again.
        if (plug_view >= 0) return;
    }
    // Everything below is painted between cv_begin and cv_end, so no early return may be added in
    // between.
    cv_begin(layout.lx0, layout.T, layout.lx1, layout.B);
    use_font(0);
    box(0, layout.lx0, layout.T, layout.lx1, layout.B);

    const int32_t n = build_rows();
    const int64_t total = static_cast<int64_t>(n) * layout.ROWH;
    const int64_t visible = layout.B - layout.ll_y0 + 1;
    // The order of the two limits matters: when the rows are shorter than the pane the first one
    // yields a negative scroll, which the second raises to 0.
    if (list_view.list_scroll > total - visible) list_view.list_scroll = total - visible;
    if (list_view.list_scroll < 0) list_view.list_scroll = 0;

    for (int32_t i = 0; i < n; ++i) {
        const int64_t top = layout.ll_y0 - list_view.list_scroll + static_cast<int64_t>(i) * layout.ROWH;
        // Rows wholly above the list area are skipped, while one cut by its upper edge is painted
        // in full and trimmed later by the header's background.
        if (top + layout.ROWH <= layout.ll_y0) continue;
        if (top > layout.B) break;
        const int32_t y = static_cast<int32_t>(top);
        const int32_t v = rows_buf[static_cast<size_t>(i)];
        const chat_rec* c = v >= 0 && v < chats.count ? chats.items[v] : nullptr;
        const int32_t fill = c && c == conv.cur ? 12 : i == list_view.hover_row ? 13 : 0;
        box(fill, layout.lx0, y, layout.lx1, y + layout.ROWH - 1);
        if (c) {
            chat_row(c, y, fill);
        } else if (v == row_no_status) {
            use_font(1);
            text_str(5, layout.lx0 + 16, y + (layout.ROWH - fonts.sh) / 2 + fonts.sb,
                 S("Brak statusów z ostatnich 24 godzin", "No status updates from the last 24 hours"));
            use_font(0);
        } else if (v == row_results_heading) {
            // The heading is repainted in the plain background so that it shows no hover colour.
            box(0, layout.lx0, y, layout.lx1, y + layout.ROWH - 1);
            use_font(1);
            text_str(7, layout.lx0 + 16, y + layout.ROWH - 10 - fonts.sh + fonts.sb, S("WIADOMOŚCI", "MESSAGES"));
            use_font(0);
        } else if (v <= row_result0 && v > row_result0 - max_results && row_result0 - v < list_view.nsres) {
            result_row(list_view.sres[row_result0 - v], y);
        } else if (v <= row_sender0 && row_sender0 - v < list_view.nsper) {
            sender_row(list_view.sper[row_sender0 - v], y, fill);
        }
    }

    // This must follow the rows, because a partly scrolled row reaches up into the header area and
    // is covered here.
    box(0, layout.lx0, layout.T, layout.lx1, layout.ll_y0 - 1);
    header();
    box(0, layout.lx0, layout.lc_y1 + 1, layout.lx1, layout.ll_y0 - 1);

    if (n == 0) {
        const char* none = !session.chats_loaded && session.app == 4 ? S("Wczytywanie czatów...", "Loading chats...")
                           : editor.ed_search.buf[0] == 0     ? S("Brak czatów", "No chats")
                                                       : S("Brak wyników", "No results");
        text_str(5, (layout.lx0 + layout.lx1 - text_width(none)) / 2, layout.ll_y0 + 30, none);
    }

    list_view.lsb_total = total;
    list_view.lsb_th = 0;
    // The thumb's length is the visible share of the rows, at least 20 pixels, and its travel maps
    // the scroll range. With 400 of 1600 pixels visible and a scroll of 600 it is 100 long and
    // starts 300 * 600 / 1200 = 150 below ll_y0.
    if (total > visible) {
        const int32_t th = static_cast<int32_t>(std::max<int64_t>(visible * visible / total, 20));
        const int32_t ty = static_cast<int32_t>(layout.ll_y0 + (visible - th) * list_view.list_scroll / (total - visible));
        rbox(17, layout.lx1 - 5, layout.ll_y0 + 2, layout.lx1, layout.B - 2, 3);
        rbox(list_view.drag_lsb ? 6 : 5, layout.lx1 - 4, ty, layout.lx1 - 1, ty + th - 1, 2);
        list_view.lsb_ty = ty;
        list_view.lsb_th = th;
    }

    // Comes after the rows because its strip covers the lowest of them.
    draw_list_foot();
    cv_end();
}
