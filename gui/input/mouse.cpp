// What every click and drag does in the window.
// Sections:
//   small helpers: the hover mark, inserting text
//   menus and the pairing screen
//   the left rail and the plug-in panel
//   the chat list, its search results and senders
//   the message area: links, media, selection
//   the composer and the conversation header
//   entry points: click, button, move, release
//   repainting what shows the hover
#include "gui/input/mouse.h"

#include "engine/link.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/composer.h"
#include "gui/input/editor.h"
#include "gui/input/keyboard.h"
#include "gui/input/loop_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/media/files.h"
#include "gui/media/viewer.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/panes/rail.h"
#include "gui/panes/selection.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "platform/intuition/intuition.h"
#include "plugins/plugin/plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns mouse presses, moves and releases into actions in the window. mouse_button drops old
// selections and hands the press to click, which passes it to the first taker: open menu, dialog,
// pairing screen, rail, chat list or conversation. A press on a scrollbar knob, the splitter or
// text starts a drag by setting shared state, mouse_move then follows that drag, and mouse_release
// ends it. The grab values hold how far below the knob's top it was seized, so that the knob does
// not jump under the pointer.
int32_t sb_grab = 0;
int32_t lsb_grab = 0;
// drag_pk is on while the knob of a dialog's picker list is held; mouse_move drops it when that
// dialog has gone.
int32_t drag_pk = 0, pk_grab = 0;


namespace {

constexpr int32_t dlg_new_chat_id = 2, dlg_picker_id = 10;
// The longest link in bytes that link_click opens; its buffer has one more for the NUL.
constexpr int32_t max_link = 399;
constexpr int64_t day = 86400;

// ---- small helpers: the hover mark, inserting text ----

bool in_chat_list(int32_t x)
{
    return layout.lx0 <= x && x <= layout.lx1;
}

void hover_mark()
{
    if (pointer.hov_id > 99) dlg_hover_mark(pointer.hov_id, 1);
}

// Inserts a text into the composer at its cursor, a blank first when the
// character before the cursor is not one.
void insert_spaced(const char* text, bool trailing_blank)
{
    // At the start of the text there is nothing to set apart. Just a blank counts as one, so after
    // a line break another blank is added.
    if (editor.ed_msg.cursor > 0 && editor.ed_msg.buf[editor.ed_msg.cursor - 1] != ' ') ed_insert(&editor.ed_msg, " ", 1);
    ed_insert(&editor.ed_msg, text, static_cast<int32_t>(std::strlen(text)));
    if (trailing_blank) ed_insert(&editor.ed_msg, " ", 1);
    editor.focus = &editor.ed_msg;
}

// ---- menus and the pairing screen ----

void menu_click(int32_t x, int32_t y)
{
    const int32_t i = menu_at(x, y);
    const int32_t kind = menu.menu_kind;
    // The menu is closed before its entry acts, with its kind kept in a local, so a menu or dialog
    // opened by the action is not wiped out afterwards.
    menu.menu_kind = 0;
    if (i < 0) {
        draw_all();
        return;
    }
    if (kind == menu_reactions) {
        if (menu.menu_msg && conv.cur)
            hook_send({"REACT", conv.cur->jid, menu.menu_msg->id, react_own(i) ? "" : react_code[i], nullptr});
    } else if (kind == menu_emoticons) {
        insert_spaced(emotes[i], true);
        composer_changed();
    } else if (i < menu.nmi) {
        const int32_t id = menu.mitems[i].id;
        if (id == 2) {
            // This entry swaps the menu for the reactions at the same spot. The hovered row is
            // reset because its index belonged to the old entries.
            menu.menu_kind = menu_reactions;
            menu.mhov = -1;
            menu_layout(menu.mx0_, menu.my0_);
        } else {
            do_action(id);
        }
    }
    draw_all();
}

void pairing_click(int32_t x, int32_t y)
{
    // qr_big goes 0, 1, 2 and back to 0. The first step needs a click on the button, the others
    // take a click anywhere. A button with no width cannot be hit.
    if (qr_big == 1 || qr_big == 2) {
        qr_big = qr_big == 1 ? 2 : 0;
    } else if (qrb_x0 < qrb_x1 && qrb_x0 <= x && x <= qrb_x1 && qrb_y0 <= y && y <= qrb_y1) {
        qr_big = 1;
    } else {
        return;
    }
    draw_all();
}

// ---- the left rail and the plug-in panel ----

// The k-th switched-on plug-in's index in plugs, -1 when there is none.
int32_t enabled_plugin(int32_t k)
{
    // k is counted down at switched-on plug-ins alone, since && skips the k-- for the others. With
    // plug-ins on, off, on and k = 1, index 0 lowers k to 0 and index 2 is returned.
    for (int32_t i = 0; i < nplugs; ++i)
        if (plugs[i].enabled && k-- == 0) return i;
    return -1;
}

void status_view()
{
    // A second click on the status button leaves the status view for the plain list.
    if (list_view.filter == 4) {
        list_view.filter = 0;
        return;
    }
    list_view.filter = 4;
    status_load();
    chat_rec* s = chat_find("status@broadcast");
    // The unread mark is cleared here and reported with FLAG, but just when there was one, so
    // repeated visits send nothing.
    if (s && s->unread != 0) {
        s->unread = 0;
        hook_send({"FLAG", s->jid, "unread", "0", nullptr});
    }
}

void rail_click(int32_t x, int32_t y)
{
    const int32_t t = layout.T, b = layout.B;
    if (y > t + 123) {
        // Slots start at T + 124, 38 pixels apart and 32 high. y = T + 170 gives k = 1, whose slot
        // covers T + 162 to T + 193; y = T + 158 gives k = 0 but lies in the gap below it and
        // falls through.
        const int32_t k = (y - t - 124) / 38;
        if (k < plug_slots() && y <= t + 124 + 38 * k + 31) {
            const int32_t i = enabled_plugin(k);
            if (i >= 0) {
                // Clicking the plug-in already shown closes its panel.
                if (plug_view == i) {
                    plug_view = -1;
                } else {
                    plug_view = i;
                    pp_scroll = 0;
                    // A plug-in that has not run yet is started with REFRESH; one that has run and
                    // is marked open has its badge cleared and gets OPEN instead.
                    if (!plugs[i].ran) {
                        plug_run(i, "REFRESH", nullptr);
                    } else if (plugs[i].open) {
                        plugs[i].badge = 0;
                        plug_run(i, "OPEN", nullptr);
                    }
                }
            }
            draw_all();
            return;
        }
    }
    // Three buttons share this band: T + 10 to T + 41 shows the plain list, T + 48 to T + 79
    // toggles filter 3 and T + 86 to T + 117 toggles the status view. A click in a gap between
    // them still closes the plug-in panel and scrolls the list to the top.
    if (t + 9 < y && y <= t + 117) {
        plug_view = -1;
        if (y <= t + 41)
            list_view.filter = 0;
        else if (t + 47 < y && y <= t + 79)
            list_view.filter = list_view.filter == 3 ? 0 : 3;
        else if (t + 85 < y)
            status_view();
        list_view.list_scroll = 0;
        draw_all();
        return;
    }
    // These buttons are measured from the bottom edge. The plug-in slots and the top band were
    // tried first, so in a low window they win where the areas meet; the iconify button also needs
    // room below the top band.
    if (b - 84 <= y && y < b - 58) {
        open_settings();
    } else if (b - 122 <= y && y < b - 92) {
        menu.menu_kind = 0;
        dialogs.dlg = dlg_support;
        editor.focus = nullptr;
    } else if (b - 160 <= y && y < b - 128 && b - 156 > t + 128) {
        session.iconify_req = 1;
        return;
    } else if (y >= b - layout.RAIL - 14) {
        open_menu(menu_main, x + 10, y - 6 * (fonts.fh + 14));
    }
    draw_all();
}

void panel_click(int32_t x, int32_t y)
{
    // plug_view is an index kept from earlier, so it is checked against the present count before
    // it is used.
    if (plug_view >= nplugs) return;
    plug_rec& p = plugs[plug_view];
    // The panel reports 69 for its refresh button and 70 upwards for its shown lines.
    const int32_t h = plug_panel_hover(x, y);
    if (h == 69) {
        p.deadline = 0;
        plug_run(plug_view, "REFRESH", nullptr);
        draw_list();
        return;
    }
    if (h < 70 || h - 70 >= pp_nhit) return;
    // pp_hk leads from a shown line to its item, so code 72 reads pp_hk[2]. Both the line and the
    // item number are checked before use.
    const int32_t item = pp_hk[h - 70];
    if (item < 0 || item >= p.nitems) return;
    const char* act = p.items[item].arg ? p.items[item].arg : "";
    const char* text = p.items[item].text ? p.items[item].text : "";
    // The item's argument chooses the action: a url: or run: prefix in lower case passes on what
    // follows its four characters, while insert and send must be the whole word, in either case.
    // Anything else just redraws.
    if (std::strncmp(act, "url:", 4) == 0) {
        open_url(act + 4);
        return;
    }
    if (std::strncmp(act, "run:", 4) == 0) {
        plug_run(plug_view, "CLICK", act + 4);
        return;
    }
    if (strcasecmp(act, "insert") == 0) {
        if (!conv.cur) {
            set_status("%s", S("Najpierw otwórz czat", "Open a chat first"));
        } else {
            if (editor.ed_msg.len > 0 && editor.ed_msg.cursor > 0 && editor.ed_msg.buf[editor.ed_msg.cursor - 1] != ' ')
                ed_insert(&editor.ed_msg, " ", 1);
            ed_insert(&editor.ed_msg, text, static_cast<int32_t>(std::strlen(text)));
            editor.focus = &editor.ed_msg;
        }
    } else if (strcasecmp(act, "send") == 0) {
        if (!conv.cur) {
            set_status("%s", S("Najpierw otwórz czat", "Open a chat first"));
        } else if (!link_up()) {
            set_status("%s", S("Brak połączenia z WhatsApp", "WhatsApp not connected"));
        } else {
            // Goes straight to the open chat; text waiting in the composer is left alone.
            hook_send({"SEND", conv.cur->jid, text, "", nullptr});
            set_status("%s %s", S("Wysłano:", "Sent:"), text);
        }
    }
    draw_all();
}

// ---- the chat list, its search results and senders ----

void sender_click(int32_t k)
{
    // k is row_sender0 minus a value no greater than it, so it cannot be negative and just the
    // upper end needs a test.
    if (k >= list_view.nsper) return;
    status_collect(list_view.sper[k].key, list_view.sper[k].name);
    draw_all();
}

void result_click(int32_t k)
{
    if (k >= list_view.nsres || !list_view.sres[k].chat) return;
    chat_rec* c = chat_find(list_view.sres[k].chat);
    if (!c) return;
    // Switches the list to filter 3 for an archived chat before opening it.
    if (c->archived) list_view.filter = 3;
    open_chat(c);
    // The jump is set up once its chat is open, and the count of tries starts again at 0 for the
    // new target.
    std::snprintf(conv.jump_id, sizeof conv.jump_id, "%s", list_view.sres[k].id ? list_view.sres[k].id : "");
    conv.jump_tries = 0;
    try_jump();
    draw_all();
}

void list_click(int32_t x, int32_t y, int32_t right)
{
    if (plug_view >= 0) {
        panel_click(x, y);
        return;
    }
    // A list up to 150 pixels wide counts as narrow. Its whole header then does action 16; a wider
    // one has the menu at the right end, action 16 beside it and nothing further left.
    const bool narrow = layout.lx1 - layout.lx0 <= 149;
    if (y < layout.lh_y1) {
        if (narrow) {
            do_action(16);
        } else if (x >= layout.lx1 - 36) {
            open_menu(menu_main, x - 100, y + 12);
        } else if (layout.lx1 - 66 <= x) {
            do_action(16);
        } else {
            return;
        }
        draw_all();
        return;
    }
    if (narrow && y < layout.ll_y0) return;
    if (layout.ls_y0 <= y && y <= layout.ls_y1) {
        // With text in the search field, its left end works as a clear button; otherwise the click
        // places the cursor.
        if (editor.ed_search.len > 0 && x <= layout.lx0 + 33) {
            ed_set(&editor.ed_search, "");
            editor.focus = conv.cur ? &editor.ed_msg : nullptr;
        } else {
            editor.focus = &editor.ed_search;
            ed_mouse(&editor.ed_search, x, y);
        }
        draw_all();
        return;
    }
    if (layout.lc_y0 <= y && y <= layout.lc_y1) {
        for (int32_t i = 0; i < 5; ++i) {
            // A chip of width 0 cannot be hit. The right edge is exclusive, so chips that touch do
            // not share a pixel.
            if (list_view.chip_w[i] == 0 || x < list_view.chip_x[i] || x >= list_view.chip_x[i] + list_view.chip_w[i]) continue;
            // Filters 3 and 4 are switches that a second click turns off; clicking one of the
            // others again just selects it anew.
            if (i == list_view.filter && (i == 3 || i == 4)) {
                list_view.filter = 0;
            } else {
                list_view.filter = i;
                if (i == 4) status_load();
            }
            list_view.list_scroll = 0;
            draw_list();
            draw_rail();
            return;
        }
        return;
    }
    if (!right && list_view.lsb_th != 0 && x >= layout.lx1 - 10 && y >= layout.ll_y0) {
        const int64_t vis = layout.B - layout.ll_y0 + 1;
        if (y < list_view.lsb_ty) {
            // A click above or below the knob moves one page less one row, so a row stays in
            // sight: 400 visible pixels and rows of 40 move by 360.
            list_view.list_scroll += layout.ROWH - vis;
        } else if (y >= list_view.lsb_ty + list_view.lsb_th) {
            list_view.list_scroll += vis - layout.ROWH;
        } else {
            list_view.drag_lsb = 1;
            lsb_grab = y - list_view.lsb_ty;
        }
        // The inner max keeps the upper limit from falling below 0 when the rows do not fill the
        // list, which clamp does not allow.
        list_view.list_scroll = std::clamp<int64_t>(list_view.list_scroll, 0, std::max<int64_t>(0, list_view.lsb_total - vis));
        draw_list();
        return;
    }
    int32_t value = 0;
    if (row_at(y, &value) < 0) return;
    // One number tells the row types apart. Chats are indexes from 0, results count down from
    // row_result0 and senders from the lower row_sender0, so senders must be tested first. Two
    // below row_sender0 is sender 2.
    if (value <= row_sender0) {
        sender_click(row_sender0 - value);
    } else if (value <= row_result0) {
        result_click(row_result0 - value);
    } else if (value >= 0 && value < chats.count) {
        chat_rec* c = chats.items[value];
        if (right) {
            menu.menu_chat = c;
            open_menu(menu_chat_row, x, y);
        } else {
            // Opening a chat out of the search ends that search, dropping both its text and its
            // results.
            if (editor.focus == &editor.ed_search) {
                ed_set(&editor.ed_search, "");
                sres_clear();
            }
            open_chat(c);
        }
        draw_all();
    }
}

// ---- the message area: links, media, selection ----

void link_click(const link_hit& l)
{
    const msg_rec* m = l.msg;
    if (!m || !m->text) return;
    const int32_t len = static_cast<int32_t>(std::strlen(m->text));
    const int32_t n = l.b - l.a;
    // The offsets were stored with the link's area, so they are checked against the text as it is
    // now: they must lie inside it and span 1 to 399 bytes. Offsets 5 and 24 copy 19 bytes.
    if (l.a < 0 || n < 1 || n > max_link || l.b > len) return;
    char url[max_link + 1];
    std::memcpy(url, m->text + l.a, static_cast<size_t>(n));
    url[n] = 0;
    copy_clip(url);
    open_url(url);
}

// Uses conv.cur without a test; click() sends nothing to the conversation unless a chat is open.
void media_click(msg_rec* m)
{
    switch (m->kind) {
    case kind_image:
    case kind_video:
    case kind_sticker:
        open_view_j(m, conv.cur->jid);
        draw_all();
        break;
    case kind_audio:
    case kind_ptt:
        play_voice(m);
        draw_messages_only();
        break;
    case kind_doc: download(m, 0); break;
    case kind_location:
        if (m->extra) copy_clip(m->extra);
        break;
    default: break;
    }
}

void message_area_click(int32_t x, int32_t y, int32_t right)
{
    // The areas are tried in a fixed order and the first hit ends the click, so what lies over the
    // messages has to come before their text. A down_btn_y of 0 means there is no button.
    if (conv.down_btn_y != 0 && layout.cx1 - 54 <= x && x <= layout.cx1 - 18 && conv.down_btn_y - 18 <= y && y <= conv.down_btn_y + 18) {
        conv.cur->scroll = 0;
        conv.new_below = 0;
        draw_messages_only();
        return;
    }
    if (right) {
        if (hit_rec* h = hit_at(x, y, hit_body)) {
            menu.menu_msg = static_cast<msg_rec*>(h->obj);
            // Leaves the message as the menu's one target, with no chat beside it.
            menu.menu_chat = nullptr;
            open_menu(menu_message, x, y);
        } else {
            menu.menu_chat = conv.cur;
            open_menu(menu_chat_header, x, y);
        }
        draw_all();
        return;
    }
    if (x >= layout.cx1 - 14 && conv.sb_th != 0) {
        const int64_t page = layout.cm_y1 - layout.cm_y0 - 40;
        if (y < conv.sb_ty) {
            // The scroll counts up from the newest message, so a click above the knob adds a page
            // and one below takes it away, not going under 0.
            conv.cur->scroll += page;
        } else if (y >= conv.sb_ty + conv.sb_th) {
            conv.cur->scroll = std::max<int64_t>(0, conv.cur->scroll - page);
        } else {
            conv.drag_sb = 1;
            sb_grab = y - conv.sb_ty;
        }
        draw_messages_only();
        return;
    }
    if (hit_rec* h = hit_at(x, y, hit_forward)) {
        menu.menu_msg = static_cast<msg_rec*>(h->obj);
        do_action(29);
        draw_all();
        return;
    }
    // Runs from the last link to the first, so the later one wins where areas overlap, and reads
    // no more than 64 entries even when nlhits is larger.
    for (int32_t i = std::min(nlhits, 64) - 1; i >= 0; --i) {
        const link_hit& l = lhits[i];
        if (l.x0 <= x && x <= l.x1 && l.y0 <= y && y <= l.y1) {
            link_click(l);
            return;
        }
    }
    hit_rec* h = hit_at(x, y, hit_react);
    if (!h) h = hit_at(x, y, hit_reactions);
    if (h) {
        menu.menu_msg = static_cast<msg_rec*>(h->obj);
        open_menu(menu_reactions, x - 60, y - 50);
        draw_all();
        return;
    }
    if (hit_rec* mh = hit_at(x, y, hit_media)) {
        media_click(static_cast<msg_rec*>(mh->obj));
        return;
    }
    msg_rec* m = nullptr;
    const int32_t p = mline_hit(x, y, nullptr, &m);
    if (p >= 0 && m) {
        msel_m = m;
        // Both ends start at the pressed character. mouse_move then shifts msel_b, and
        // mouse_release drops the selection if the two are still equal.
        msel_a = msel_b = p;
        drag_msg = 1;
        if (editor.focus) editor.focus->sel_on = 0;
        draw_messages_only();
    }
}

// ---- the composer and the conversation header ----

void send_button()
{
    // The button has three uses in this order: it finishes a running recording, sends the text if
    // there is some, and otherwise starts a recording.
    if (activity.rec_on) {
        rec_finish(1);
        return;
    }
    if (editor.ed_msg.len > 0) {
        do_send();
        draw_conv();
        return;
    }
    if (!pr.mic) {
        set_status("%s", S("Mikrofon: włącz w Ustawieniach -> Multimedia (potrzebne AHI z wejściem)",
                           "Microphone: turn it on in Settings -> Media (needs AHI with an input)"));
    } else if (!link_up() || session.app != 4) {
        set_status("%s", S("Najpierw połącz się z WhatsApp", "Connect to WhatsApp first"));
    } else if (std::strstr(conv.cur->jid, "@broadcast")) {
        return;
    } else {
        snd_stop();
        if (rec_start(16000, 120, pr.micunit)) {
            activity.rec_on = 1;
            // -1 is no real level or second, so the first values measured differ from those noted
            // as shown.
            activity.rec_shown_lvl = activity.rec_shown_sec = -1;
            draw_composer_only();
            return;
        }
        set_status("%s", S("Nie mogę włączyć mikrofonu (ahi.device) - sprawdź wejście w preferencjach AHI",
                           "Can't start the microphone (ahi.device) - check the input in AHI prefs"));
    }
    draw_messages_only();
}

void conversation_click(int32_t x, int32_t y, int32_t right)
{
    if (y < layout.ch_y1) {
        // The header is tested from the right: the button furthest right first, then its
        // neighbour, each with 4 pixels of margin, and what remains opens the chat's info.
        if (x >= conv.hdr_btn_x[0] - 4) {
            menu.menu_chat = conv.cur;
            open_menu(menu_chat_header, x - 160, y + 14);
        } else if (x >= conv.hdr_btn_x[1] - 4) {
            editor.focus = &editor.ed_search;
        } else {
            open_info();
        }
        draw_all();
        return;
    }
    if (layout.cm_y0 <= y && y <= layout.cm_y1) {
        message_area_click(x, y, right);
        return;
    }
    // In the bar above the composer just the 48 pixels at the right cancel; a click elsewhere in
    // it does nothing.
    if ((composer.reply_to || composer.edit_msg) && layout.cr_y0 <= y && y < layout.cc_y0) {
        if (x >= layout.cx1 - 48) cancel_reply();
        return;
    }
    if (y < layout.cc_y0) return;
    // From left to right come emoticons, attachments, the text field and the send button. The
    // field is the last case, as it takes the width the others leave.
    if (x < composer.clip_btn_x - 4) {
        open_menu(menu_emoticons, x, y - 3 * (fonts.fh + 16));
        draw_all();
    } else if (x <= composer.clip_btn_x + 25) {
        open_menu(menu_attach, x, y - 2 * fonts.fh - 44);
        draw_all();
    } else if (x >= composer.send_btn_x - 6) {
        send_button();
    } else {
        ed_mouse(&editor.ed_msg, x, y);
        editor.focus = &editor.ed_msg;
        draw_composer_only();
    }
}

// Repaints for a selection drag. It goes by the dragged field and not by the focus, and unlike
// redraw_focus it does not touch the search results or their timer.
void redraw_field(ed_rec* e)
{
    if (e == &editor.ed_msg) {
        draw_composer_only();
    } else if (e == &editor.ed_search) {
        draw_list();
    } else if (dialogs.dlg) {
        draw_dialog_body();
        hover_mark();
    }
}

} // namespace

// ---- entry points: click, button, move, release ----

void click(int32_t x, int32_t y, int32_t right)
{
    if (menu.menu_kind) {
        menu_click(x, y);
        return;
    }
    if (dialogs.dlg) {
        // A dialog takes all clicks while it is open, but the right button does nothing in it.
        if (!right) dialog_click(x, y);
        return;
    }
    if (session.app == 3) {
        pairing_click(x, y);
        return;
    }
    if (layout.RAIL > 0 && layout.rail_x0 <= x && x < layout.rail_x0 + layout.RAIL) {
        rail_click(x, y);
        return;
    }
    if (in_chat_list(x)) {
        list_click(x, y, right);
        return;
    }
    // The test guards everything below, where conv.cur is used without a further one.
    if (conv.cur) conversation_click(x, y, right);
}

void mouse_button(uint16_t code, uint16_t qual, int32_t x, int32_t y)
{
    // Stored before the click is handled, because ed_mouse reads Shift from it.
    session.click_qual = qual;
    if (code == SELECTUP) {
        mouse_release(x, y);
        return;
    }
    if (code != SELECTDOWN && code != MENUDOWN) return;
    // The message selection goes before the click runs, so the click can start a new one; dropped
    // remembers that an old highlight is still on screen.
    bool dropped = msel_m != nullptr;
    msel_m = nullptr;
    // With Shift held the field's selection is kept, so that ed_mouse can extend it.
    if (!(qual & qual_shift) && editor.focus && editor.focus->sel_on) {
        editor.focus->sel_on = 0;
        dropped = true;
    }
    if (code == MENUDOWN) {
        click(x, y, 1);
        return;
    }
    if (split_hit(x, y)) {
        pointer.drag_split = 1;
        split_pointer(1);
        return;
    }
    // Noted before the click, which may close or open either of them.
    const int32_t had_menu = menu.menu_kind, had_dlg = dialogs.dlg;
    click(x, y, 0);
    // Wipes the old highlight, unless the click began a new message selection or a menu or dialog
    // was or is open.
    if (dropped && !msel_m && conv.cur && !had_menu && !had_dlg && !menu.menu_kind && !dialogs.dlg && session.app != 3) draw_messages_only();
}

void mouse_move(int32_t x, int32_t y)
{
    // A drag in progress returns early, so hover marks and the splitter's pointer are left alone
    // until it ends.
    if (pointer.drag_split) {
        // The width is measured from the list's outer edge, the right one in the mirrored layout.
        // With lx0 = 40, x = 239 gives 200. Changes under 3 pixels are skipped, as each one costs
        // a full redraw.
        const int32_t w = (pr.mirror ? layout.lx1 - x : x - layout.lx0) + 1;
        if (std::abs(w - (layout.lx1 - layout.lx0 + 1)) >= 3) {
            pr.listw = w;
            geometry();
            draw_all();
        }
        return;
    }
    if (drag_pk) {
        if (dialogs.dlg != dlg_new_chat_id && dialogs.dlg != dlg_picker_id) {
            drag_pk = 0;
        } else if (pk_th != 0 && pk_th < pk_y1 - pk_y0) {
            // The knob's travel maps onto the scroll range, and the test above keeps the divisor
            // positive. A track of 100 with a knob of 20, 50 entries and 10 visible: the knob 40
            // pixels down gives 40 * 40 / 80 = 20.
            int32_t v = ((y - pk_grab) - pk_y0) * (pk_total - pk_vis) / ((pk_y1 - pk_y0) - pk_th);
            v = std::clamp(v, 0, std::max(0, pk_total - pk_vis));
            if (v != nc_scroll) {
                nc_scroll = v;
                draw_dialog_body();
                hover_mark();
            }
        }
        return;
    }
    if (editor.drag_ed) {
        const int32_t p = ed_hit(editor.drag_ed, x, y);
        if (p != editor.drag_ed->cursor) {
            // Just the cursor moves; the anchor stays where the press put it, so the selection
            // spans from there to the pointer.
            editor.drag_ed->cursor = p;
            redraw_field(editor.drag_ed);
        }
        return;
    }
    if (drag_msg && msel_m) {
        const int32_t p = mline_hit(x, y, msel_m, nullptr);
        if (p >= 0 && p != msel_b) {
            msel_b = p;
            draw_messages_only();
        }
        return;
    }
    if (list_view.drag_lsb) {
        const int64_t vis = layout.B - layout.ll_y0 + 1;
        // Keeps the divisor below above 0 and skips lists that fit without scrolling.
        if (list_view.lsb_total > vis && vis > list_view.lsb_th) {
            int64_t v = ((y - lsb_grab) - layout.ll_y0) * (list_view.lsb_total - vis) / (vis - list_view.lsb_th);
            v = std::clamp<int64_t>(v, 0, list_view.lsb_total - vis);
            if (v != list_view.list_scroll) {
                list_view.list_scroll = v;
                draw_list();
            }
        }
        return;
    }
    if (conv.drag_sb && conv.cur) {
        const int64_t total = conv_total(), vis = layout.cm_y1 - layout.cm_y0 + 1;
        if (total > vis && vis > conv.sb_th) {
            // Turned round compared with the list, as scroll 0 is the bottom: cm_y1 - sb_th is the
            // knob's top at its lowest. With cm_y1 500, knob 100, 400 visible and 1200 in all, a
            // knob top at 250 gives 150 * 800 / 300 = 400.
            int64_t v = ((layout.cm_y1 - conv.sb_th) - (y - sb_grab)) * (total - vis) / (vis - conv.sb_th);
            v = std::clamp<int64_t>(v, 0, total - vis);
            if (v != conv.cur->scroll) {
                conv.cur->scroll = v;
                if (v == 0) conv.new_below = 0;
                draw_messages_only();
            }
        }
        return;
    }
    split_pointer(split_hit(x, y));
    hover_move(x, y);
}

void mouse_release(int32_t x, int32_t y)
{
    if (conv.drag_sb) {
        conv.drag_sb = 0;
        draw_messages_only();
    }
    if (list_view.drag_lsb) {
        list_view.drag_lsb = 0;
        draw_list();
    }
    if (drag_pk) {
        drag_pk = 0;
        if (dialogs.dlg) {
            draw_dialog_body();
            hover_mark();
        }
    }
    if (pointer.drag_split) {
        pointer.drag_split = 0;
        split_pointer(split_hit(x, y));
        // The new width is saved once, at the end of the drag, and not on each move.
        prefs_save();
    }
    if (editor.drag_ed) {
        ed_rec* e = editor.drag_ed;
        // A click without a drag leaves the anchor on the cursor, which selects nothing, so the
        // flag goes off here.
        if (e->sel_anchor == e->cursor || e->sel_anchor < 0 || e->sel_anchor > e->len) e->sel_on = 0;
        editor.drag_ed = nullptr;
    }
    if (drag_msg) {
        drag_msg = 0;
        if (msel_a == msel_b) {
            msel_m = nullptr;
            draw_messages_only();
        }
    }
}

// ---- repainting what shows the hover ----

void hover_redraw(int32_t id)
{
    if (id == 0 || !canvas.win) return;
    if (id > 99) {
        // The mark is drawn just for the id now under the pointer; for another one the call takes
        // it away.
        dlg_hover_mark(id, id == pointer.hov_id);
        return;
    }
    // Repainting a pane now would draw over the open dialog or menu.
    if (dialogs.dlg || menu.menu_kind) return;
    if (session.app == 3) {
        if (id != 40 || qr_big || qrb_x0 >= qrb_x1) return;
        const draw_state_guard into_window;
        rbox(pointer.hov_id == 40 ? 31 : 7, qrb_x0, qrb_y0, qrb_x1, qrb_y1, 7);
        const char* label = S("Duży kod QR (monitor CRT)", "Big QR code (CRT monitor)");
        const int32_t n = static_cast<int32_t>(std::strlen(label));
        // Centres the label: a button from 100 to 299 and a label 120 wide give (400 - 120) / 2 =
        // 140, which leaves 40 pixels on either side.
        text(20, (qrb_x0 + qrb_x1 + 1 - tlen(label, n)) / 2, qrb_y0 + fonts.fb + 6, label, n);
        return;
    }
    // The id's range tells which pane shows it, and that pane is redrawn as a whole. Id 40 is left
    // out further down because it is the pairing screen's button, handled above.
    if ((id >= 50 && id <= 59) || (id >= 69 && id <= 99) || (id >= 10 && id <= 19)) {
        draw_list();
    } else if ((id >= 60 && id <= 68) || (id >= 1 && id <= 9)) {
        draw_rail();
    } else if (id >= 20 && id <= 29) {
        if (conv.cur) draw_conv_header();
    } else if (id >= 30 && id <= 49 && id != 40) {
        if (conv.cur) draw_composer_only();
    }
}
