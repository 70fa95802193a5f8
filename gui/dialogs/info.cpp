// The contact and group info dialog: the open chat's picture, name and
// description; for a contact its presence line and the pin, archive, export
// and clear buttons; for a group its members with their admin marks and the
// add, rename and leave buttons. Both can be muted from here.
#include "gui/dialogs/info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/dialogs/dialog_draw.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/pickers.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/shapes.h"
#include "gui/draw/text.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/text/texts.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"

member_rec members[max_members];
int32_t nmembers = 0;
int32_t info_loading = 0;
int32_t info_scroll = 0;
int32_t info_rh = 0, info_ly0 = 0, info_ly1 = 0;

namespace {

const char* name_of(const chat_rec* c)
{
    return c->name && *c->name ? c->name : c->jid;
}

const member_rec* me()
{
    for (int32_t i = 0; i < nmembers; ++i)
        if (members[i].is_me) return &members[i];
    return nullptr;
}

bool button_hit(int32_t i, int32_t x, int32_t y)
{
    const dlg_rect& b = dialog.dlg_btn[i];
    return i < dialog.dlg_nbtn && b.x1 != 0 && b.x0 < b.x1 && b.x0 <= x && x <= b.x1 && b.y0 <= y && y <= b.y1;
}

// The description's lines (at most 6) wrapped to the panel; 0 without one.
int32_t desc_lines()
{
    if (!conv.cur || !conv.cur->description || !*conv.cur->description) return 0;
    return wrap(conv.cur->description, (dialog.dx1 - dialog.dx0) - 40, 6);
}

// Picture and name; returns where the next content starts.
int32_t head(int32_t y)
{
    draw_avatar_bg(conv.cur, (dialog.dx0 + dialog.dx1) / 2 - layout.AV / 2, y, layout.AV, 0);
    dlg_to_window();
    use_font(2);
    centred(4, (dialog.dx0 + dialog.dx1) / 2, y + layout.AV + 8 + fonts.bb, name_of(conv.cur));
    use_font(0);
    return y + layout.AV + 8 + fonts.bh + 6;
}

// Draws the description (left-aligned at dx0 + 20, or centred) or the
// loading note; returns the y below it.
int32_t description(int32_t y, bool middle)
{
    use_font(0);
    const int32_t n = desc_lines();
    if (n > 0) {
        for (int32_t i = 0; i < n; ++i) {
            char line[512];
            std::snprintf(line, sizeof line, "%.*s", static_cast<int>(wl_n[i]), conv.cur->description + wl_s[i]);
            if (middle)
                centred(5, (dialog.dx0 + dialog.dx1) / 2, y + fonts.fb, line);
            else
                text_str(5, dialog.dx0 + 20, y + fonts.fb, line);
            y += fonts.fh;
        }
    } else if (info_loading) {
        centred(5, (dialog.dx0 + dialog.dx1) / 2, y + fonts.fb, S("Wczytywanie...", "Loading..."));
        y += fonts.fh;
    }
    return y;
}

void bottom_row()
{
    const int32_t top = dialog.dy1 - fonts.fh - 30;
    dlg_button(0, dialog.dx1 - 120, top, dialog.dx1 - 20, dialog.dy1 - 16, S("Zamknij", "Close"), 1);
    dlg_button(1, dialog.dx0 + 20, top, dialog.dx0 + 150, dialog.dy1 - 16, conv.cur->muted ? S("Wł. dźwięk", "Unmute") : S("Wycisz", "Mute"), 0);
}

void draw_contact()
{
    // The frame's height needs the description's line count, measured at
    // the frame's width.
    dlg_frame(400, 100, nullptr);
    int32_t n = desc_lines();
    if (n == 0 && info_loading) n = 1;
    int32_t y = dlg_frame(400, layout.AV + 2 * fonts.bh + fonts.sh + n * fonts.fh + 150 + 3 * fonts.fh, S("Informacje o kontakcie", "Contact info"));
    y = head(y);
    char sub[96] = "";
    int32_t active = 0;
    subtitle(conv.cur, sub, sizeof sub, &active);
    use_font(1);
    centred(active ? 7 : 5, (dialog.dx0 + dialog.dx1) / 2, y + fonts.sb, sub);
    y += fonts.sh + 8;
    y = description(y, true);
    line(3, dialog.dx0 + 20, y + 8, dialog.dx1 - 20, y + 8);
    const int32_t w = ((dialog.dx1 - dialog.dx0) - 50) / 2;
    const int32_t r1 = y + 16, r2 = y + 40 + fonts.fh, bh2 = fonts.fh + 13;
    dlg_button(2, dialog.dx0 + 20, r1, dialog.dx0 + 19 + w, r1 + bh2, conv.cur->pinned ? S("Odepnij", "Unpin") : S("Przypnij", "Pin"), 0);
    dlg_button(3, dialog.dx0 + 30 + w, r1, dialog.dx0 + 29 + 2 * w, r1 + bh2,
               conv.cur->archived ? S("Przywróć z archiwum", "Unarchive") : S("Archiwizuj", "Archive"), 0);
    dlg_button(4, dialog.dx0 + 20, r2, dialog.dx0 + 19 + w, r2 + bh2, S("Eksportuj do pliku...", "Export to file..."), 0);
    dlg_button(5, dialog.dx0 + 30 + w, r2, dialog.dx0 + 29 + 2 * w, r2 + bh2, S("Wyczyść historię", "Clear history"), 0);
    bottom_row();
}

void draw_group()
{
    int32_t y = dlg_frame(440, (layout.B - layout.T) - 60, S("Informacje o grupie", "Group info"));
    y = head(y);
    y = description(y, false);
    char count[64];
    std::snprintf(count, sizeof count, "%d %s", static_cast<int>(nmembers), S("członków", "members"));
    use_font(1);
    text_str(7, dialog.dx0 + 20, y + 8 + fonts.sb, count);
    y += 8 + fonts.sh + 6;
    info_rh = fonts.fh + 8;
    info_ly1 = dialog.dy1 - 2 * fonts.fh - 62;
    if (dialogs.dlg_err[0] || dialogs.dlg_ok[0]) info_ly1 -= fonts.sh + 6;
    info_ly0 = y;
    for (int32_t i = std::max(info_scroll, 0); i < nmembers && y + fonts.fh + 8 < info_ly1; ++i) {
        use_font(0);
        text_fit(4, dialog.dx0 + 20, y + fonts.fb, members[i].name.c_str(), (dialog.dx1 - dialog.dx0) - 140);
        if (members[i].admin) {
            rbox(16, dialog.dx1 - 110, y, dialog.dx1 - 20, y + fonts.sh + 3, 5);
            use_font(1);
            centred(7, dialog.dx1 - 65, y + 2 + fonts.sb, S("Administrator", "Admin"));
        }
        y += fonts.fh + 8;
    }
    use_font(0);
    bottom_row();
    if (info_loading) return;
    const int32_t yb = dialog.dy1 - 2 * fonts.fh;
    const int32_t y0 = yb - 56, y1 = dialog.dy1 - fonts.fh - 42;
    const int32_t w = ((dialog.dx1 - dialog.dx0) - 60) / 3, x = dialog.dx0 + 20;
    use_font(1);
    if (dialogs.dlg_err[0])
        text_fit(18, dialog.dx0 + 20, y0 - fonts.sh - 4 + fonts.sb, dialogs.dlg_err, (dialog.dx1 - dialog.dx0) - 40);
    else if (dialogs.dlg_ok[0])
        text_fit(7, dialog.dx0 + 20, y0 - fonts.sh - 4 + fonts.sb, dialogs.dlg_ok, (dialog.dx1 - dialog.dx0) - 40);
    use_font(0);
    if (me_admin()) dlg_button(2, x, y0, x + w - 1, y1, S("Dodaj osobę", "Add person"), 0);
    dlg_button(3, x + w + 10, y0, x + 2 * w + 9, y1, S("Zmień nazwę", "Rename"), 0);
    dlg_button(4, x + 2 * w + 20, y0, x + 3 * w + 19, y1, S("Opuść grupę", "Leave group"), 0);
}

// A contact-info button: the dialog closes first, then the action runs.
void contact_action(int32_t id)
{
    menu.menu_chat = conv.cur;
    dialogs.dlg = 0;
    editor.focus = &editor.ed_msg;
    do_action(id);
    draw_all();
}

} // namespace

void members_clear()
{
    for (int32_t i = 0; i < nmembers; ++i) members[i] = member_rec{};
    nmembers = 0;
}

void member_add(const char* jid, const char* name, int32_t admin, int32_t is_me)
{
    if (nmembers >= max_members) return;
    members[nmembers++] = member_rec{jid ? jid : "", name ? name : "", admin, is_me};
}

const char* member_name(const char* jid)
{
    for (int32_t i = 0; i < nmembers; ++i)
        if (members[i].jid == jid) return members[i].name.c_str();
    return nullptr;
}

int32_t member_admin(const char* jid)
{
    for (int32_t i = 0; i < nmembers; ++i)
        if (members[i].jid == jid) return members[i].admin;
    return 0;
}

int32_t me_admin()
{
    const member_rec* m = me();
    return m && m->admin ? 1 : 0;
}

void open_info()
{
    if (!conv.cur) return;
    members_clear();
    info_scroll = 0;
    info_loading = 1;
    dialogs.dlg_ok[0] = dialogs.dlg_err[0] = 0;
    hook_send({"INFO", conv.cur->jid, nullptr});
    dialogs.dlg = dlg_id_info;
}

void info_draw()
{
    if (!conv.cur) {
        dialogs.dlg = 0;
        return;
    }
    if (conv.cur->is_group)
        draw_group();
    else
        draw_contact();
}

int32_t info_click(int32_t x, int32_t y)
{
    if (!conv.cur) return 0;
    if (!conv.cur->is_group) {
        static constexpr int32_t actions[6] = {0, 0, 9, 11, 30, 13};
        for (int32_t i = 2; i <= 5; ++i) {
            if (!button_hit(i, x, y)) continue;
            contact_action(actions[i]);
            return 1;
        }
        return 0;
    }
    if (button_hit(2, x, y) && me_admin()) {
        open_pick(2);
        draw_all();
        return 1;
    }
    if (button_hit(3, x, y)) {
        ed_set(&editor.ed_dlg[5], conv.cur->name ? conv.cur->name : "");
        editor.focus = &editor.ed_dlg[5];
        dialogs.dlg_ok[0] = dialogs.dlg_err[0] = 0;
        dialogs.dlg = dlg_id_input;
        draw_all();
        return 1;
    }
    if (button_hit(4, x, y)) {
        char q[200];
        std::snprintf(q, sizeof q, "%s \"%s\"?", S("Opuść grupę", "Leave group"), name_of(conv.cur));
        std::snprintf(menu.confirm_text, sizeof menu.confirm_text, "%.159s", q);
        menu.menu_chat = conv.cur;
        menu.confirm_action = 32;
        dialogs.dlg = dlg_id_confirm;
        draw_all();
        return 1;
    }
    if (info_rh > 0 && y >= info_ly0 && y < info_ly1) {
        const int32_t i = (y - info_ly0) / info_rh + info_scroll;
        if (i >= 0 && i < nmembers && !members[i].is_me) {
            std::snprintf(menu.mjid, sizeof menu.mjid, "%s", members[i].jid.c_str());
            open_menu(menu_member, x, y);
            draw_all();
        }
        return 1;
    }
    return 0;
}

void info_cancel_step()
{
    if (!conv.cur) return;
    hook_send({"FLAG", conv.cur->jid, "mute", conv.cur->muted ? "0" : "1", nullptr});
}
