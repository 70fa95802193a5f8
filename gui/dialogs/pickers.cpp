// The New-chat dialog and the picker (forward to a chat, choose the members
// of a new group, add a member to the open group): one search field, one
// list with a scroll strip over the chats or the contact table, and the
// commands NEW, FWD, GSET add and GCREATE.
// Sections:
//   small helpers: rows, fields, notes
//   the contact table and the rows the picker shows
//   opening and drawing the New-chat dialog and the picker
//   choosing: forwarding, new groups, adding members
//   clicks and Enter
#include "gui/dialogs/pickers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/link.h"
#include "foundation/service.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/panes/chat_list.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"

std::vector<contact_rec> contacts;
int32_t ncontacts = 0;
int32_t contacts_state = 0;
int32_t pick_mode = 0;
std::vector<std::string> gsel;
int32_t ngsel = 0;
char fwd_src[80] = "";
char fwd_id[80] = "";
char lst[20480] = "";
int32_t nc_scroll = 0;
int32_t nc_row_h = 0, nc_list_y = 0, pick_nvis = 0;
int32_t pk_total = 0, pk_vis = 0, pk_x0 = 0, pk_y0 = 0, pk_y1 = 0, pk_ty = 0, pk_th = 0;

namespace {

constexpr int32_t max_gsel = 256;

// ---- small helpers: rows, fields, notes ----

bool is_group_jid(const char* jid)
{
    const char* at = std::strchr(jid, '@');
    return at && std::strcmp(at + 1, svc_group_server) == 0;
}

bool chosen(const char* jid)
{
    return std::any_of(gsel.begin(), gsel.begin() + ngsel, [&](const std::string& s) { return s == jid; });
}

// The number row shows for a search text longer than 5 bytes that begins with a digit.
bool number_row()
{
    return editor.ed_dlg[4].len > 5 && std::isdigit(static_cast<unsigned char>(editor.ed_dlg[4].buf[0]));
}

void redraw()
{
    draw_dialog();
}

// The list's last usable y (exclusive) for clicks.
int32_t list_end()
{
    return dialog.dy1 - fonts.fh - 40;
}

void contact_request()
{
    if (contacts_state == 0 && link_up() && session.app == 4) {
        contacts_clear();
        contacts_state = 1;
        hook_send({"CONTACTS", nullptr});
    }
}

void field(int32_t i, int32_t y, const char* hint)
{
    draw_edit(&editor.ed_dlg[i], dialog.dx0 + 16, y, dialog.dx1 - 16, y + fonts.fh + 9, hint, 0);
    dlg_to_window();
    use_font(0);
    dialog.ed_rects[i] = {dialog.dx0 + 16, y, dialog.dx1 - 16, y + fonts.fh + 9};
}

void person_disc(int32_t slot, int32_t y, int32_t h)
{
    disc(slot, dialog.dx0 + 36, y + h / 2, h / 2 - 2);
    icon(slot == 7 ? ic_newchat : ic_person, 20, dialog.dx0 + 28, y + h / 2 - 8, 16);
}

void note(int32_t y, const char* s)
{
    use_font(1);
    centred(5, (dialog.dx0 + dialog.dx1) / 2, y + 10 + fonts.sb, s);
    use_font(0);
}

void empty_field(int32_t i)
{
    ed_set(&editor.ed_dlg[i], "");
    editor.ed_dlg[i].max = 2047;
}

// The contact rows of the New-chat dialog: contact k matches by name.
bool nc_match(int32_t k)
{
    return ci_contains(contacts[size_t(k)].name.c_str(), editor.ed_dlg[4].buf, editor.ed_dlg[4].len) != 0;
}

void send_new(const char* who)
{
    hook_send({"NEW", who, nullptr});
}

} // namespace

// ---- the contact table and the rows the picker shows ----

void contact_add(const char* jid, const char* name)
{
    contacts.push_back({jid ? jid : "", name ? name : ""});
    ncontacts = int32_t(contacts.size());
}

void contacts_clear()
{
    contacts.clear();
    ncontacts = 0;
    contacts_state = 0;
}

int32_t ci_contains(const char* text, const char* needle, int32_t n)
{
    if (n <= 0) return 1;
    const int32_t len = int32_t(std::strlen(text));
    if (len < n) return 0;
    for (int32_t i = 0; i + n <= len; ++i) {
        int32_t j = 0;
        while (j < n && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                            std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == n) return 1;
    }
    return 0;
}

int32_t pick_count()
{
    return pick_mode == 0 ? chats.count : ncontacts;
}

int32_t pick_src(int32_t k, const char** jid, const char** label)
{
    if (pick_mode == 0) {
        if (k < 0 || k >= chats.count) return 0;
        const chat_rec* c = chats.items[k];
        if (std::strstr(c->jid, "@broadcast")) return 0;
        *jid = c->jid;
        *label = c->name && *c->name ? c->name : c->jid;
    } else {
        if (k < 0 || k >= ncontacts) return 0;
        const contact_rec& e = contacts[size_t(k)];
        if (is_group_jid(e.jid.c_str()) || e.jid.find("@broadcast") != std::string::npos) return 0;
        *jid = e.jid.c_str();
        *label = e.name.c_str();
    }
    return ci_contains(*label, editor.ed_dlg[4].buf, editor.ed_dlg[4].len);
}

// ---- opening and drawing the New-chat dialog and the picker ----

void open_pick(int32_t mode)
{
    empty_field(4);
    pick_mode = mode;
    dialogs.dlg_ok[0] = dialogs.dlg_err[0] = 0;
    nc_scroll = 0;
    if (mode == 1) {
        gsel.clear();
        ngsel = 0;
        empty_field(5);
        editor.focus = &editor.ed_dlg[5];
    } else {
        editor.focus = &editor.ed_dlg[4];
    }
    if (mode != 0) contact_request();
    dialogs.dlg = dlg_id_picker;
}

void pick_sb(int32_t total, int32_t vis, int32_t y_end)
{
    pk_total = total;
    pk_vis = vis;
    pk_th = 0;
    const int32_t d = total - vis;
    if (d < nc_scroll) nc_scroll = std::max(d, 0);
    if (total <= vis || vis <= 0) return;
    pk_x0 = dialog.dx1 - 14;
    pk_y0 = nc_list_y;
    pk_y1 = y_end;
    const int32_t th = std::max((y_end - nc_list_y) * vis / total, 20);
    const int32_t off = (y_end - nc_list_y - th) * nc_scroll / d;
    rbox(17, dialog.dx1 - 14, nc_list_y, dialog.dx1 - 8, y_end, 3);
    const int32_t top = nc_list_y + off;
    rbox(drag_pk ? 6 : 5, pk_x0 + 1, top, pk_x0 + 5, top + th - 1, 2);
    pk_ty = top;
    pk_th = th;
}

void newchat_draw()
{
    int32_t y = dlg_frame(440, (layout.B - layout.T) - 40, S("Nowy czat", "New chat"));
    field(4, y, S("Szukaj kontaktu albo wpisz numer", "Search contact or type a number"));
    y += fonts.fh + 18;
    if (dialogs.dlg_err[0]) {
        use_font(1);
        text_fit(18, dialog.dx0 + 20, y + fonts.sb, dialogs.dlg_err, (dialog.dx1 - dialog.dx0) - 40);
        use_font(0);
        y += fonts.sh + 6;
    }
    const int32_t h = fonts.fh + 18;
    nc_row_h = h;
    nc_list_y = y;
    use_font(0);
    if (number_row()) {
        person_disc(7, y, h);
        text_fit(4, dialog.dx0 + 64, y + (h - fonts.fh) / 2 + fonts.fb, editor.ed_dlg[4].buf, (dialog.dx1 - dialog.dx0) - 90);
        y += h;
    }
    const int32_t vis = ((dialog.dy1 - fonts.fh - 40) - y) / h;
    int32_t total = 0;
    for (int32_t k = 0; k < ncontacts; ++k) total += nc_match(k);
    pick_sb(total, vis, y - 1 + h * vis);
    int32_t seen = 0;
    for (int32_t k = 0; k < ncontacts; ++k) {
        if (!nc_match(k)) continue;
        if (seen++ < nc_scroll) continue;
        if (y + h >= dialog.dy1 - fonts.fh - 39) break;
        person_disc(3, y, h);
        text_fit(4, dialog.dx0 + 64, y + (h - fonts.fh) / 2 + fonts.fb, contacts[size_t(k)].name.c_str(), (dialog.dx1 - dialog.dx0) - 90);
        y += h;
    }
    if (contacts_state < 2)
        note(y, S("Wczytywanie kontaktów...", "Loading contacts..."));
    else if (total == 0 && editor.ed_dlg[4].len > 0 && !std::isdigit(static_cast<unsigned char>(editor.ed_dlg[4].buf[0])))
        note(y, S("Brak kontaktów", "No contacts"));
    dlg_button(0, dialog.dx1 - 150, dialog.dy1 - fonts.fh - 30, dialog.dx1 - 20, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
}

void picker_draw()
{
    const char* title = pick_mode == 0   ? S("Przekaż do...", "Forward to...")
                        : pick_mode == 1 ? S("Nowa grupa", "New group")
                                         : S("Dodaj do grupy", "Add to group");
    int32_t y = dlg_frame(440, (layout.B - layout.T) - 40, title);
    if (pick_mode == 1) {
        field(5, y, S("Nazwa grupy", "Group name"));
        y += fonts.fh + 18;
    }
    field(4, y, pick_mode == 0 ? S("Szukaj czatu", "Search chat") : S("Szukaj kontaktu", "Search contact"));
    y += fonts.fh + 18;

    use_font(1);
    bool line_drawn = true;
    char sel[80];
    if (dialogs.dlg_err[0]) {
        text_fit(18, dialog.dx0 + 20, y + fonts.sb, dialogs.dlg_err, (dialog.dx1 - dialog.dx0) - 40);
    } else if (dialogs.dlg_ok[0]) {
        text_fit(7, dialog.dx0 + 20, y + fonts.sb, dialogs.dlg_ok, (dialog.dx1 - dialog.dx0) - 40);
    } else if (pick_mode == 1) {
        std::snprintf(sel, sizeof sel, "%s %d", S("Wybrane osoby:", "Selected people:"), static_cast<int>(ngsel));
        text_fit(7, dialog.dx0 + 20, y + fonts.sb, sel, (dialog.dx1 - dialog.dx0) - 40);
    } else {
        line_drawn = false;
    }
    use_font(0);
    if (line_drawn) y += fonts.sh + 6;

    const int32_t h = fonts.fh + 18;
    nc_row_h = h;
    nc_list_y = y;
    const int32_t vis = ((dialog.dy1 - fonts.fh - 40) - y) / h;
    const int32_t count = pick_count();
    pick_nvis = 0;
    if (count == 0) {
        pick_sb(0, vis, y - 1 + h * vis);
    } else {
        int32_t total = 0;
        const char* jid = nullptr;
        const char* label = nullptr;
        for (int32_t k = 0; k < count; ++k) total += pick_src(k, &jid, &label);
        pick_sb(total, vis, y - 1 + h * vis);
        int32_t seen = 0;
        for (int32_t k = 0; k < count; ++k) {
            if (!pick_src(k, &jid, &label)) continue;
            if (seen++ < nc_scroll) continue;
            if (y + h >= dialog.dy1 - fonts.fh - 39) break;
            pick_row_draw(k, y, 0);
            ++pick_nvis;
            y += h;
        }
    }
    if (pick_mode != 0 && contacts_state < 2)
        note(y, S("Wczytywanie kontaktów...", "Loading contacts..."));
    else if (pick_nvis == 0)
        note(y, S("Nic nie znaleziono", "Nothing found"));

    const int32_t top = dialog.dy1 - fonts.fh - 30;
    if (pick_mode == 1) {
        dlg_button(0, dialog.dx1 - 150, top, dialog.dx1 - 20, dialog.dy1 - 16, S("Utwórz", "Create"), 1);
        dlg_button(1, dialog.dx1 - 260, top, dialog.dx1 - 160, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
    } else {
        dlg_button(0, dialog.dx1 - 150, top, dialog.dx1 - 20, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
    }
}

void pick_row_draw(int32_t k, int32_t y, int32_t hovered)
{
    const char* jid = nullptr;
    const char* label = nullptr;
    if (!pick_src(k, &jid, &label)) return;
    dlg_to_window();
    const int32_t h = nc_row_h;
    const int32_t bg = hovered ? 30 : 0;
    rbox(bg, dialog.dx0 + 10, y + 1, pk_th ? pk_x0 - 6 : dialog.dx1 - 12, y + h - 2, 6);
    if (pick_mode == 0) {
        const int32_t size = 2 * (h / 2) - 4;
        draw_avatar_bg(chats.items[k], dialog.dx0 + 36 - size / 2, y + 2, size, bg);
        dlg_to_window();
    } else {
        person_disc(3, y, h);
    }
    use_font(0);
    text_fit(4, dialog.dx0 + 64, y + (h - fonts.fh) / 2 + fonts.fb, label, (dialog.dx1 - dialog.dx0) - (pick_mode == 1 ? 130 : 90));
    if (pick_mode == 1) {
        const int32_t ym = y + h / 2, x = dialog.dx1 - 48;
        if (chosen(jid)) {
            rbox(7, x, ym - 8, dialog.dx1 - 33, ym + 7, 3);
            for (int32_t d = 0; d < 2; ++d) {
                const int32_t yy = ym - 8 + d;
                line(20, x + 3, yy + 8, x + 6, yy + 12);
                line(20, x + 6, yy + 12, x + 12, yy + 4);
            }
        } else {
            rbox(3, x, ym - 8, dialog.dx1 - 33, ym + 7, 3);
            rbox(0, dialog.dx1 - 46, ym - 6, dialog.dx1 - 35, ym + 5, 2);
        }
    }
}

// ---- choosing: forwarding, new groups, adding members ----

void pick_choose(const char* jid, const char* label)
{
    if (pick_mode == 0) {
        hook_send({"FWD", fwd_src, fwd_id, jid, nullptr});
        set_status("%s %s...", S("Przekazywanie do", "Forwarding to"), label);
        dialogs.dlg = 0;
        dlg_focus_back();
        draw_all();
    } else if (pick_mode == 1) {
        auto it = std::find(gsel.begin(), gsel.begin() + ngsel, std::string(jid));
        if (it != gsel.begin() + ngsel) {
            *it = gsel[size_t(ngsel - 1)];
            gsel.resize(size_t(--ngsel));
        } else if (ngsel < max_gsel) {
            gsel.resize(size_t(ngsel));
            gsel.emplace_back(jid);
            ++ngsel;
        }
        redraw();
    } else {
        if (!conv.cur) return;
        hook_send({"GSET", conv.cur->jid, "add", jid, nullptr});
        dialogs.dlg_err[0] = 0;
        std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s %s...", S("Dodawanie:", "Adding:"), label);
        dialogs.dlg = dlg_id_info;
        editor.focus = nullptr;
        draw_all();
    }
}

void group_create()
{
    dialogs.dlg_err[0] = 0;
    if (editor.ed_dlg[5].len == 0) {
        std::snprintf(dialogs.dlg_err, sizeof dialogs.dlg_err, "%s", S("Podaj nazwę grupy", "Enter a group name"));
        editor.focus = &editor.ed_dlg[5];
    } else if (ngsel == 0) {
        std::snprintf(dialogs.dlg_err, sizeof dialogs.dlg_err, "%s", S("Zaznacz przynajmniej jedną osobę", "Select at least one person"));
    } else {
        size_t used = 0;
        lst[0] = 0;
        for (int32_t i = 0; i < ngsel; ++i) {
            if (i > 0 && used > 20397) break;
            const std::string& j = gsel[size_t(i)];
            const size_t need = (i > 0 ? 1 : 0) + j.size();
            if (used + need >= sizeof lst) break;
            if (i > 0) lst[used++] = ',';
            std::memcpy(lst + used, j.data(), j.size());
            used += j.size();
            lst[used] = 0;
        }
        std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s", S("Tworzenie grupy...", "Creating group..."));
        hook_send({"GCREATE", editor.ed_dlg[5].buf, lst, nullptr});
    }
    redraw();
}

// ---- clicks and Enter ----

int32_t picker_click(int32_t x, int32_t y)
{
    if (pk_th != 0 && x >= pk_x0 - 4 && x <= pk_x0 + 10 && y >= pk_y0 && y <= pk_y1) {
        if (y < pk_ty)
            nc_scroll = std::max(0, nc_scroll - (pk_vis - 1));
        else if (y < pk_ty + pk_th) {
            drag_pk = 1;
            pk_grab = y - pk_ty;
        } else
            nc_scroll += pk_vis - 1;
        redraw();
        return 1;
    }
    auto hit = [&](int32_t i) {
        const dlg_rect& b = dialog.dlg_btn[i];
        return i < dialog.dlg_nbtn && b.x1 != 0 && b.x0 <= x && x <= b.x1 && b.y0 <= y && y <= b.y1;
    };
    if (dialogs.dlg == dlg_id_new_chat) {
        if (hit(0)) {
            dlg_cancel();
            return 1;
        }
        if (nc_row_h > 0 && y >= nc_list_y && y < list_end()) {
            int32_t r = (y - nc_list_y) / nc_row_h;
            if (number_row()) {
                if (r == 0) {
                    send_new(editor.ed_dlg[4].buf);
                    return 1;
                }
                --r;
            }
            int32_t seen = 0;
            for (int32_t k = 0; k < ncontacts; ++k) {
                if (!nc_match(k)) continue;
                if (seen++ < nc_scroll) continue;
                if (seen - 1 - nc_scroll == r) {
                    send_new(contacts[size_t(k)].jid.c_str());
                    return 1;
                }
            }
        }
        return 0;
    }
    if (pick_mode == 1) {
        if (hit(0)) {
            group_create();
            return 1;
        }
        if (hit(1)) {
            dlg_cancel();
            return 1;
        }
    } else if (hit(0)) {
        if (pick_mode == 2 && conv.cur) {
            dialogs.dlg = dlg_id_info;
            editor.focus = nullptr;
            draw_all();
        } else {
            dlg_cancel();
        }
        return 1;
    }
    if (nc_row_h > 0 && y >= nc_list_y && y < list_end()) {
        const int32_t r = (y - nc_list_y) / nc_row_h;
        const char* jid = nullptr;
        const char* label = nullptr;
        int32_t seen = 0;
        for (int32_t k = 0; k < pick_count(); ++k) {
            if (!pick_src(k, &jid, &label)) continue;
            if (seen++ < nc_scroll) continue;
            if (seen - 1 - nc_scroll == r) {
                pick_choose(jid, label);
                return 1;
            }
        }
    }
    return 0;
}

void newchat_submit()
{
    dialogs.dlg_err[0] = 0;
    if (editor.ed_dlg[4].len > 0 && std::isdigit(static_cast<unsigned char>(editor.ed_dlg[4].buf[0]))) {
        if (editor.ed_dlg[4].len > 5) {
            send_new(editor.ed_dlg[4].buf);
        } else {
            std::snprintf(dialogs.dlg_err, sizeof dialogs.dlg_err, "%s", S("Za krótki numer", "Number too short"));
            redraw();
        }
        return;
    }
    for (int32_t k = 0; k < ncontacts; ++k) {
        if (nc_match(k)) {
            send_new(contacts[size_t(k)].jid.c_str());
            return;
        }
    }
}

void picker_submit()
{
    if (pick_mode == 1) {
        if (editor.focus == &editor.ed_dlg[5]) {
            editor.focus = &editor.ed_dlg[4];
            redraw();
        } else {
            group_create();
        }
        return;
    }
    const char* jid = nullptr;
    const char* label = nullptr;
    for (int32_t k = 0; k < pick_count(); ++k) {
        if (pick_src(k, &jid, &label)) {
            pick_choose(jid, label);
            return;
        }
    }
}
