// The pop-up menus: their items by kind, their size and place, drawing
// straight into the window, and the hit test.
#include "gui/menus/menus.h"

#include "gui/draw/canvas.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/draw/fonts.h"
#include "gui/draw/pictures.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/draw/pens.h"
#include "gui/emoji/emoji.h"
#include "gui/input/loop_state.h"
#include "gui/dialogs/info.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "platform/graphics/gfx.h"

#include <algorithm>
#include <cstring>

// Builds, places, paints and hit-tests the one open menu. open_menu() fills the items from the
// message, chat or member already stored in menu, then menu_layout() sets the box and row height
// that menu_draw() and menu_at() both rely on. Lists take their rows from mitems; the two grids
// leave it empty and take their cells from fixed tables. The 6 pixel inner margin and the cell
// width must stay the same in all three functions.
menu_state menu;

namespace {

constexpr int64_t edit_window = 899;   // seconds an own text message stays editable

// Items beyond max_menu_items are dropped silently. Only the pointer is stored, so the text must
// outlive the menu.
void add(const char* text, int32_t id)
{
    if (menu.nmi < max_menu_items) menu.mitems[menu.nmi++] = {text, id};
}

bool is_grid()
{
    return menu.menu_kind == menu_reactions || menu.menu_kind == menu_emoticons;
}

int32_t columns()
{
    return menu.menu_kind == menu_reactions ? 6 : 8;
}

// Reactions fill one row of 6, emoticons two rows of 8; menu_layout() sets its row count to match.
int32_t cells()
{
    return menu.menu_kind == menu_reactions ? 6 : 16;
}

// Does no range check: i must lie from 0 to cells() - 1.
const char* cell_token(int32_t i)
{
    return menu.menu_kind == menu_reactions ? react_txt[i] : emotes[i];
}

// Builds the list from the message's kind and sender. A deleted message ends up with "Delete for
// me" alone, because each other item excludes that kind.
void fill_message()
{
    const msg_rec* m = menu.menu_msg;
    if (!m) return;
    const bool live = m->kind != kind_system && m->kind != kind_deleted;
    if (live) {
        add(S("Odpowiedz", "Reply"), 1);
        add(S("Reakcja...", "React..."), 2);
        if (m->text && *m->text) add(S("Kopiuj", "Copy"), 3);
        // Polls are not offered for forwarding, nor is anything while the open chat's JID contains
        // "@broadcast".
        if (m->kind != kind_poll && !(conv.cur && std::strstr(conv.cur->jid, "@broadcast")))
            add(S("Przekaż dalej...", "Forward..."), 29);
    }
    // Item 8 leads to the viewer, item 23 to the voice player, so "Play" carries a different
    // number for video and sound.
    switch (m->kind) {
    case kind_image:
    case kind_sticker: add(S("Otwórz", "Open"), 8); break;
    case kind_video: add(S("Odtwórz", "Play"), 8); break;
    case kind_audio:
    case kind_ptt: add(S("Odtwórz", "Play"), 23); break;
    default: break;
    }
    switch (m->kind) {
    case kind_image: case kind_video: case kind_audio: case kind_ptt: case kind_doc: case kind_sticker:
        add(S("Zapisz jako...", "Save as..."), 7);
        break;
    default: break;
    }
    // The limit is inclusive: an own text 899 seconds old can still be edited, one of 900 cannot.
    if (m->from_me && m->kind == kind_text && msg_age(m) <= edit_window) add(S("Edytuj", "Edit"), 4);
    add(S("Usuń u mnie", "Delete for me"), 5);
    if (m->from_me && m->kind != kind_deleted) add(S("Usuń u wszystkich", "Delete for everyone"), 6);
}

// Each toggle is labelled with what a click will do, not with the current state: a muted chat
// offers "Unmute". do_action() flips the same flag, so label and effect agree.
void fill_chat(int32_t kind)
{
    const chat_rec* c = menu.menu_chat;
    if (!c) return;
    if (kind == menu_chat_header)
        add(c->is_group ? S("Informacje o grupie", "Group info") : S("Informacje o kontakcie", "Contact info"), 14);
    add(c->archived ? S("Przywróć z archiwum", "Unarchive") : S("Archiwizuj czat", "Archive chat"), 11);
    add(c->muted ? S("Włącz powiadomienia", "Unmute notifications") : S("Wycisz powiadomienia", "Mute notifications"), 10);
    add(c->pinned ? S("Odepnij czat", "Unpin chat") : S("Przypnij czat", "Pin chat"), 9);
    // The two items differ in kind: 21 goes through send_read(), while 12 sends the unread flag,
    // which is "1" here as nothing is unread.
    if (c->unread > 0)
        add(S("Oznacz jako przeczytane", "Mark as read"), 21);
    else
        add(S("Oznacz jako nieprzeczytane", "Mark as unread"), 12);
    if (kind == menu_chat_header) add(S("Zamknij czat", "Close chat"), 15);
    add(S("Eksportuj do pliku...", "Export to file..."), 30);
    add(pr.mirror ? S("Przenieś listę czatów na lewo", "Move chat list to the left")
                  : S("Przenieś listę czatów na prawo", "Move chat list to the right"), 28);
    add(S("Usuń historię", "Clear chat"), 13);
}

void fill_main()
{
    add(S("Nowy czat", "New chat"), 16);
    add(S("Nowa grupa", "New group"), 31);
    add(list_view.filter == 3 ? S("Pokaż czaty", "Show chats") : S("Zarchiwizowane", "Archived"), 22);
    add(S("Ustawienia", "Settings"), 17);
    add(S("Zwiń do ikony", "Iconify"), 27);
    add(pr.mirror ? S("Lista czatów na lewo", "Chat list on the left")
                  : S("Lista czatów na prawo", "Chat list on the right"), 28);
    add(S("Sprawdź aktualizacje", "Check for updates"), 24);
    add(S("O programie", "About"), 18);
    if (std::strcmp(session.zt_state, "online") == 0) add(S("Wyloguj", "Log out"), 19);
    add(S("Zakończ", "Quit"), 20);
}

void fill_member()
{
    add(S("Napisz wiadomość", "Send message"), 33);
    // Group changes are offered only when the user is an admin; the chosen member's own rank picks
    // between promoting and dismissing.
    if (me_admin()) {
        if (member_admin(menu.mjid))
            add(S("Odbierz uprawnienia admina", "Dismiss as admin"), 36);
        else
            add(S("Mianuj administratorem", "Make group admin"), 35);
        add(S("Usuń z grupy", "Remove from group"), 34);
    }
}

// Accepts a match only if it covers the whole string: for "(pray)" the matched length must be 6.
// Anything shorter gives -1, and the cell is drawn as text.
int32_t token_of(const char* tok)
{
    const int32_t n = static_cast<int32_t>(std::strlen(tok));
    int32_t tl = 0;
    const int32_t t = emo_match(tok, 0, n, &tl);
    return t >= 0 && tl == n ? t : -1;
}

} // namespace

// Takes the zone offset off the local clock before comparing: clock 10000, offset 3600 and message
// time 6000 give 400 seconds.
int64_t msg_age(const msg_rec* m)
{
    return amiga_now() - tz_off - m->time;
}

int32_t react_own(int32_t i)
{
    if (!menu.menu_msg || i < 0 || i >= 6) return 0;
    const char* own = menu.menu_msg->own_reaction;
    // Compares only the length of the cell's token, so an own reaction with further text after it
    // still counts.
    return own && *own && std::strncmp(own, react_txt[i], std::strlen(react_txt[i])) == 0;
}

void open_menu(int32_t kind, int32_t x, int32_t y)
{
    // Both are reset before filling: add() appends at nmi, and an old hover index could point past
    // the new items.
    menu.mhov = -1;
    menu.nmi = 0;
    menu.menu_kind = kind;
    switch (kind) {
    case menu_message: fill_message(); break;
    case menu_chat_row:
    case menu_chat_header: fill_chat(kind); break;
    case menu_main: fill_main(); break;
    case menu_attach:
        add(S("Zdjęcie...", "Photo..."), 25);
        add(S("Plik (dokument)...", "File (document)..."), 26);
        break;
    case menu_member: fill_member(); break;
    default: break;
    }
    menu_layout(x, y);
}

// Sizes the menu from the font and moves it inside the window. With a font height of 8 a grid cell
// is 34 wide and 24 high, so the reaction row measures 216 by 36; a list of 5 items is 5 * 22 + 12
// = 122 high.
void menu_layout(int32_t x, int32_t y)
{
    const draw_state_guard wf;
    if (is_grid()) {
        menu.mrow_h = fonts.fh + 16;
        const int32_t rows = menu.menu_kind == menu_reactions ? 1 : 2;
        menu.mw_ = columns() * 2 * (fonts.fh + 9) + 12;
        menu.mh_ = rows * menu.mrow_h + 12;
    } else {
        menu.mrow_h = fonts.fh + 14;
        int32_t widest = 0;
        for (int32_t i = 0; i < menu.nmi; ++i)
            widest = std::max(widest, tlen(menu.mitems[i].text, static_cast<int32_t>(std::strlen(menu.mitems[i].text))));
        menu.mw_ = widest + 48;
        menu.mh_ = menu.nmi * menu.mrow_h + 12;
    }
    // Right and bottom are handled before left and top, so a menu too large for the window keeps
    // its top left corner visible. With R = 639 and width 216, x = 500 becomes 419.
    if (x + menu.mw_ >= layout.R - 3) x = layout.R - 4 - menu.mw_;
    if (y + menu.mh_ >= layout.B - 3) y = layout.B - 4 - menu.mh_;
    menu.mx0_ = x <= layout.L + 3 ? layout.L + 4 : x;
    menu.my0_ = y <= layout.T + 3 ? layout.T + 4 : y;
}

void menu_draw()
{
    if (!menu.menu_kind || !canvas.wrp) return;
    const draw_state_guard wf;
    const int32_t l = menu.mx0_, t = menu.my0_, w = menu.mw_, h = menu.mh_;
    // Painted from back to front: the offset shadow, a border one pixel larger than the box, then
    // the face.
    rbox(23, l + 3, t + 4, l + w + 2, t + h + 3, 8);
    rbox(5, l - 1, t - 1, l + w, t + h, 9);
    rbox(17, l, t, l + w - 1, t + h - 1, 8);
    if (!is_grid()) {
        for (int32_t i = 0; i < menu.nmi; ++i) {
            const int32_t y = t + 6 + i * menu.mrow_h;
            if (i == menu.mhov) rbox(30, l + 4, y, l + w - 5, y + menu.mrow_h - 1, 5);
            const int32_t id = menu.mitems[i].id;
            // Delete for everyone, clear chat and log out get a text colour of their own.
            const int32_t slot = id == 6 || id == 13 || id == 19 ? 18 : 4;
            text(slot, l + 20, y + (menu.mrow_h - fonts.fh) / 2 + fonts.fb, menu.mitems[i].text,
                 static_cast<int32_t>(std::strlen(menu.mitems[i].text)));
        }
        return;
    }
    const int32_t cw = 2 * (fonts.fh + 9);
    for (int32_t i = 0; i < cells(); ++i) {
        const int32_t x = l + 6 + (i % columns()) * cw, y = t + 6 + (i / columns()) * menu.mrow_h;
        const char* tok = cell_token(i);
        // The user's present reaction stays lit without the pointer on it.
        const bool lit = i == menu.mhov || (menu.menu_kind == menu_reactions && react_own(i));
        const int32_t token = pr.textemoji ? -1 : token_of(tok);
        if (token >= 0) {
            const int32_t s = menu.mrow_h - 8;
            if (lit) rbox(3, x + 2, y + 1, x + cw - 3, y + menu.mrow_h - 2, 6);
            // The background colour passed must be that of the slot painted underneath: 3 when
            // lit, 17 for the bare menu face.
            if (pic* p = emo_pic(token, s, static_cast<uint32_t>(rgbc[lit ? 3 : 17])))
                pic_draw(p, x + (cw - s) / 2, lit ? y + (menu.mrow_h - s) / 2 : y + 4);
            continue;
        }
        if (lit) disc(3, x + fonts.fh + 9, y + menu.mrow_h / 2, menu.mrow_h / 2 - 1);
        const int32_t n = static_cast<int32_t>(std::strlen(tok));
        text(4, x + (cw - tlen(tok, n)) / 2, y + (menu.mrow_h - fonts.fh) / 2 + fonts.fb, tok, n);
    }
}

// Returns the item or cell index under the point, or -1. It reads the box from menu_layout(), so
// the layout must be current.
int32_t menu_at(int32_t x, int32_t y)
{
    if (!menu.menu_kind) return -1;
    if (x < menu.mx0_ || x >= menu.mx0_ + menu.mw_ || y < menu.my0_ || y >= menu.my0_ + menu.mh_) return -1;
    // Division truncates towards zero, so the top margin counts as row 0: an offset of -3 over 22
    // gives 0. The bottom margin gives a row past the last and is rejected below.
    const int32_t row = menu.mrow_h > 0 ? (y - menu.my0_ - 6) / menu.mrow_h : 0;
    if (!is_grid()) return row >= 0 && row < menu.nmi ? row : -1;
    const int32_t col = (x - menu.mx0_ - 6) / (2 * fonts.fh + 18);
    // Without this check the right margin would yield column 8 of the emoticons and select the
    // first cell of the next row.
    if (col >= columns()) return -1;
    const int32_t idx = row * columns() + col;
    return idx >= 0 && idx < cells() ? idx : -1;
}
