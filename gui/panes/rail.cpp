// The left rail: the view buttons with their unread badges, the plug-in
// slots, Iconify, Support, Settings and the user's own avatar at the foot.
#include "gui/panes/rail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/link.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/panes/chat_list.h"
#include "plugins/plugin/plugin.h"
#include "gui/prefs/prefs.h"
#include "gui/window/window.h"

// Its jid stays NULL until draw_rail first sees a non-empty my_jid; from then on it points into
// me_jidb.
chat_rec me_chat = {};
char me_jidb[72] = "";

namespace {

constexpr int32_t max_slots = 9;

bool is_status_chat(const chat_rec* c) { return !std::strcmp(c->jid, "status@broadcast"); }

// The k-th switched-on plug-in, NULL when there is none.
plug_rec* slot_plugin(int32_t k)
{
    // Enabled entries use up k as they pass: with entries 0 and 2 enabled, k = 1 drops to 0 at
    // entry 0 and entry 2 is returned. A negative k finds nothing. The plug_max bound keeps the
    // scan inside the table whatever nplugs says.
    for (int32_t i = 0; i < nplugs && i < plug_max; ++i)
        if (plugs[i].enabled && k-- == 0) return &plugs[i];
    return nullptr;
}

// Words match without regard to case. On a miss *slot is left as the caller set it, and the NULL
// result makes draw_rail write the first letters of the word instead.
const icon_bits* plugin_icon(const char* word, int32_t* slot)
{
    struct named {
        const char* word;
        const icon_bits* bits;
    };
    static const named table[] = {{"sun", &ic_sun},       {"rss", &ic_rss},     {"cpu", &ic_cpu},
                                  {"reply", &ic_reply},   {"chat", &ic_chat},   {"heart", &ic_heart},
                                  {"person", &ic_person}, {"doc", &ic_doc},     {"play", &ic_play},
                                  {"location", &ic_location}};
    for (const named& n : table)
        if (!strcasecmp(word, n.word)) {
            *slot = n.bits == &ic_heart ? 18 : 5;
            return n.bits;
        }
    return nullptr;
}

// Needs more than 284 pixels of rail: with layout.T = 0, a bottom of 284 hides the button and 285
// shows it. Both plug_slots and draw_rail ask here, so the slots and the button agree about the
// space.
bool iconify_shown() { return layout.T + 128 < layout.B - 156; }

} // namespace

int32_t plug_slots()
{
    if (!pr.plugins || layout.RAIL == 0 || nplugs <= 0) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < nplugs && i < plug_max; ++i)
        if (plugs[i].enabled) ++n;
    // Slot k answers to hover id 60 + k, so nine slots use 60 to 68 and stop short of 69, the
    // panel's refresh button.
    n = std::min(n, max_slots);
    // Slots that would run into the lower buttons are dropped from the end. The limit lies 4
    // pixels above the Iconify button's box, or above the next one when Iconify is hidden. With T
    // = 0 and B = 400 the limit is 234: three slots need 232 and fit, four need 270 and do not.
    const int32_t limit = iconify_shown() ? layout.B - 166 : layout.B - 128;
    while (n > 0 && layout.T + 118 + 38 * n > limit) --n;
    return n;
}

const char* plug_slot_title(int32_t k)
{
    const plug_rec* p = slot_plugin(k);
    return p ? p->title : "";
}

void draw_rail()
{
    // Leaving here comes before cv_begin, so the cv_begin and cv_end calls stay paired.
    if (!canvas.win || layout.RAIL <= 0) return;
    const int32_t x1 = layout.rail_x0 + layout.RAIL - 1;
    const int32_t cx = (layout.rail_x0 + x1) / 2;
    const int32_t xr = layout.rail_x0 + layout.RAIL;
    cv_begin(layout.rail_x0, layout.T, x1, layout.B);
    use_font(0);
    box(2, layout.rail_x0, layout.T, x1, layout.B);
    const int32_t edge = pr.mirror ? layout.rail_x0 : x1;
    line(3, edge, layout.T, edge, layout.B);

    struct button {
        int32_t id, y0, y1;
    };
    const bool iconify = iconify_shown();
    // Three boxes hang from the top and three stand on the bottom, so a change of height moves
    // just the gap between them, where the plug-in slots go.
    const button buttons[] = {{1, layout.T + 10, layout.T + 40}, {2, layout.T + 48, layout.T + 78},   {7, layout.T + 86, layout.T + 116},
                              {3, layout.B - 162, layout.B - 132}, {4, layout.B - 124, layout.B - 94}, {5, layout.B - 86, layout.B - 56}};
    // Id 3 is Iconify; without this test a hover could light an empty box when its icon is left
    // out.
    for (const button& b : buttons)
        if (pointer.hov_id == b.id && (b.id != 3 || iconify)) rbox(30, layout.rail_x0 + 4, b.y0, xr - 6, b.y1, 6);
    // With a plug-in panel open no view button is marked; the slot loop below marks the plug-in
    // instead. Filters other than archived and statuses mark button 1.
    if (plug_view < 0) {
        const int32_t current = list_view.filter == view_archived ? 2 : list_view.filter == view_statuses ? 7 : 1;
        for (const button& b : buttons)
            if (b.id == current) rbox(3, layout.rail_x0 + 4, b.y0, xr - 6, b.y1, 6);
    }

    // Ordinary badges count chats, not messages: a chat with five unread messages adds one. The
    // status chat is the exception and gives its own unread number. A muted chat still counts in
    // the main list but not among the archived ones.
    int32_t unread = 0, archived_unread = 0, status_unread = 0;
    for (int32_t i = 0; i < chats.count; ++i) {
        const chat_rec* c = chats.items[i];
        if (is_status_chat(c)) {
            status_unread = c->unread;
            continue;
        }
        if (c->unread == 0) continue;
        if (!c->archived) ++unread;
        else if (!c->muted) ++archived_unread;
    }

    icon(ic_chat, 5, cx - 9, layout.T + 16, 18);
    if (unread) draw_badge(unread, xr - 4, layout.T + 14, 6);
    icon(ic_archive, 5, cx - 9, layout.T + 54, 18);
    // The badge is held back while its own view is open; the status badge below follows the same
    // rule.
    if (archived_unread && list_view.filter != view_archived) draw_badge(archived_unread, xr - 4, layout.T + 52, 6);
    ring(cx, layout.T + 101, 9);
    disc(5, cx, layout.T + 101, 3);
    if (status_unread && list_view.filter != view_statuses) draw_badge(status_unread, xr - 4, layout.T + 90, 6);
    if (iconify) icon(ic_iconify, 5, cx - 9, layout.B - 156, 18);
    icon(ic_heart, 18, cx - 9, layout.B - 118, 18);
    shape_icon(0, 5, cx - 9, layout.B - 80, 18);

    const int32_t slots = plug_slots();
    if (slots > 0) line(3, layout.rail_x0 + 10, layout.T + 120, xr - 12, layout.T + 120);
    for (int32_t k = 0; k < slots; ++k) {
        const plug_rec* p = slot_plugin(k);
        if (!p) break;
        const int32_t y0 = layout.T + 124 + 38 * k;
        if (pointer.hov_id == 60 + k) rbox(30, layout.rail_x0 + 4, y0, xr - 6, y0 + 30, 6);
        // Compared by address because plug_view indexes the whole table while k counts just the
        // enabled plug-ins: with entries 0 and 2 enabled, plug_view 2 belongs to slot k = 1.
        if (plug_view >= 0 && plug_view < nplugs && &plugs[plug_view] == p) rbox(3, layout.rail_x0 + 4, y0, xr - 6, y0 + 30, 6);
        int32_t slot = 5;
        if (const icon_bits* bits = plugin_icon(p->icon, &slot)) {
            icon(*bits, slot, cx - 8, y0 + 7, 16);
        } else {
            // Room for three bytes of the icon word and the closing zero.
            char abbr[4];
            std::snprintf(abbr, sizeof abbr, "%.3s", p->icon);
            // Bold small type must be set before tlen, or the word would be centred by the wrong
            // width. Font and weight are put back for what follows.
            use_font(1);
            bold(1);
            const int32_t n = static_cast<int32_t>(std::strlen(abbr));
            text(5, cx - tlen(abbr, n) / 2, y0 + (30 - fonts.sh) / 2 + fonts.sb, abbr, n);
            bold(0);
            use_font(0);
        }
        if (p->badge > 0) draw_badge(p->badge, xr - 4, y0 + 4, 6);
    }

    // The user's own avatar; a new own JID drops the old pictures.
    const int32_t a = layout.RAIL - 14;
    if (my_jid[0] && (!me_chat.jid || std::strcmp(me_chat.jid, my_jid) != 0)) {
        // Keeping a copy lets the comparison notice a new JID even when my_jid is overwritten in
        // place.
        std::snprintf(me_jidb, sizeof me_jidb, "%s", my_jid);
        me_chat.jid = me_jidb;
        pic_free(me_chat.avatar);
        pic_free(me_chat.avatar_small);
        me_chat.avatar = me_chat.avatar_small = nullptr;
        me_chat.avatar_asked = 0;
    }
    if (pointer.hov_id == 6) disc(30, cx, layout.B - 14 - a / 2, a / 2 + 3);
    if (me_chat.jid && (me_chat.avatar || link_up())) {
        // The picture and the placeholder fill the same square: with RAIL = 48 the side is 34,
        // from B - 48 down to B - 14, centred on B - 31. Without a picture and without a link the
        // placeholder is drawn.
        draw_avatar_bg(&me_chat, cx - a / 2, layout.B - layout.RAIL, a, pointer.hov_id == 6 ? 30 : 2);
    } else {
        disc(7, cx, layout.B - 14 - a / 2, a / 2);
        icon(ic_person, 20, cx - a / 4, layout.B - layout.RAIL + a / 4, a / 2);
    }
    cv_end();
}
