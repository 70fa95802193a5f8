// What the menus' items do: engine commands sent without waiting for the
// answer, dialogs opened, composer, list and settings state changed; the
// confirmation's follow-up; and opening or closing a chat.
#include "gui/menus/menus.h"

#include "engine/link.h"
#include "foundation/mem.h"
#include "gui/draw/canvas.h"
#include "gui/input/composer.h"
#include "gui/input/editor.h"
#include "gui/input/loop_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/media/files.h"
#include "gui/media/viewer.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/conversation.h"
#include "gui/panes/selection.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "media/sound/recorder.h"

#include <cstdio>
#include <cstring>

int (*menu_send_bin)(std::initializer_list<const char*> args, const void* data, long len) = link_sendv;

namespace {

constexpr int32_t dlg_new_chat_id = 2;
constexpr int32_t dlg_info_id = 3;
constexpr int32_t dlg_picker_id = 10;
constexpr int32_t history_page = 60;   // messages a chat keeps once left

// The comma expression installs open_chat in the hook during static initialisation; the bool
// exists only to give that assignment a place to run.
const bool hooked = (hook_open_chat = open_chat, true);

// A chat set for the menu wins; without one the action falls on the open chat. The result is null
// when neither exists, so callers check it.
chat_rec* target_chat()
{
    return menu.menu_chat ? menu.menu_chat : conv.cur;
}

const char* name_of(const chat_rec* c)
{
    return c->name && *c->name ? c->name : c->jid;
}

void focus_composer_text(const char* text)
{
    ed_set(&editor.ed_msg, text);
    editor.focus = &editor.ed_msg;
}

// The "%s" keeps a percent sign in a chat name from being read as a format. The question must not
// point into confirm_text itself, which is why callers build it in a buffer of their own.
void ask(const char* question, int32_t action)
{
    std::snprintf(menu.confirm_text, sizeof menu.confirm_text, "%s", question);
    menu.confirm_action = action;
    dialogs.dlg = dlg_confirm;
}

void picker_search_focus()
{
    ed_set(&editor.ed_dlg[4], "");
    editor.focus = &editor.ed_dlg[4];
    dialogs.dlg_err[0] = 0;
    nc_scroll = 0;
}

void export_chat(chat_rec* c)
{
    char name[40];
    // Keeps at most 24 bytes of the name, so with ".txt" it takes 28 bytes plus the terminator and
    // fits the 40.
    std::snprintf(name, 25, "%s", name_of(c));
    for (char* p = name; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        // Control characters and the listed punctuation become underscores: "a/b:c" is offered as
        // "a_b_c.txt". The colon and slash separate parts of an Amiga path.
        if (b < 32 || std::strchr("\"#*/:?", *p)) *p = '_';
    }
    std::strcat(name, ".txt");
    char path[512];
    if (!ask_file(S("Eksportuj do pliku...", "Export to file..."), name, 1, path, sizeof path)) return;
    set_status("%s", S("Eksportowanie rozmowy...", "Exporting chat..."));
    char off[24];
    std::snprintf(off, sizeof off, "%ld", static_cast<long>(tz_off));
    hook_send({"EXPORT", c->jid, path, off, nullptr});
}

// set_now is the state before the click, and the opposite is sent: a pinned chat sends "0". The
// record itself is not changed here.
void flag(chat_rec* c, const char* which, bool set_now)
{
    hook_send({"FLAG", c->jid, which, set_now ? "0" : "1", nullptr});
}

} // namespace

void do_action(int32_t id)
{
    msg_rec* const m = menu.menu_msg;
    chat_rec* const c = target_chat();
    switch (id) {
    case 1:
        if (!m) return;
        // Replying and editing exclude each other, so each of the two actions clears the other's
        // pointer.
        composer.edit_msg = nullptr;
        composer.reply_to = m;
        editor.focus = &editor.ed_msg;
        geometry();
        break;
    case 3:
        if (!m || !m->text || !*m->text) return;
        // A selection inside this message is copied in preference to its whole text; the full copy
        // follows only when copy_sel() reports nothing copied.
        if (msel_m == m && copy_sel(nullptr)) return;
        copy_clip(m->text);
        break;
    case 4:
        if (!m) return;
        composer.edit_msg = m;
        composer.reply_to = nullptr;
        focus_composer_text(m->text);
        geometry();
        break;
    case 5:
    case 6:
        if (!m || !conv.cur) return;
        hook_send({"DEL", conv.cur->jid, m->id, id == 5 ? "me" : "all", nullptr});
        break;
    case 7:
        if (m) download(m, 1);
        break;
    case 8:
        if (!m) return;
        if (m->kind == kind_image || m->kind == kind_video || m->kind == kind_sticker) {
            if (conv.cur) open_view_j(m, conv.cur->jid);
        } else {
            download(m, 0);
        }
        break;
    case 9:
        if (c) flag(c, "pin", c->pinned);
        break;
    case 10:
        if (c) flag(c, "mute", c->muted);
        break;
    case 11:
        if (!c) return;
        flag(c, "archive", c->archived);
        // flag() left c->archived at its old value, so a zero here means the chat is just being
        // archived, and it is closed if open.
        if (c == conv.cur && !c->archived) open_chat(nullptr);
        break;
    case 12:
        if (c) flag(c, "unread", c->unread > 0);
        break;
    case 13: {
        if (!c) return;
        char q[sizeof menu.confirm_text];
        std::snprintf(q, sizeof q, "%s \"%s\"?",
                      S("Usunąć z Amigi historię czatu", "Delete chat history on this Amiga for"), name_of(c));
        // Fixes the target now: c may have come from conv.cur, while confirmed() looks only at
        // menu_chat.
        menu.menu_chat = c;
        ask(q, 13);
        break;
    }
    case 14:
        if (!c) return;
        // The chat must be the open one before open_info(), which is not told which chat to show.
        if (c != conv.cur) open_chat(c);
        open_info();
        break;
    case 15: open_chat(nullptr); break;
    case 16:
        picker_search_focus();
        dialogs.dlg = dlg_new_chat_id;
        // Contacts are requested only from state 0. Moving to 1 before sending keeps a second
        // opening of the dialog from asking again.
        if (contacts_state == 0 && link_up() && session.app == 4) {
            contacts_clear();
            contacts_state = 1;
            hook_send({"CONTACTS", nullptr});
        }
        break;
    case 17: open_settings(); break;
    case 18: dialogs.dlg = dlg_about; break;
    case 19: ask(S("Wylogować to urządzenie z WhatsApp?", "Log this device out of WhatsApp?"), 19); break;
    case 20: session.quit_req = 1; break;
    case 21:
        if (c) send_read(c);
        break;
    case 22:
        list_view.filter = list_view.filter == 3 ? 0 : 3;
        // The other list may be shorter, so the old scroll position means nothing in it.
        list_view.list_scroll = 0;
        break;
    case 23:
        if (m) play_voice(m);
        break;
    case 24: check_update(1); break;
    case 25: attach_file(1); break;
    case 26: attach_file(0); break;
    case 27: session.iconify_req = 1; break;
    case 28:
        pr.mirror = 1 - pr.mirror;
        prefs_save();
        geometry();
        break;
    case 29:
        if (!m || !conv.cur) return;
        // Copies both texts, so the picker holds no pointers to a chat or message that could be
        // freed while it is open.
        std::snprintf(fwd_src, sizeof fwd_src, "%s", conv.cur->jid);
        std::snprintf(fwd_id, sizeof fwd_id, "%s", m->id);
        pick_mode = 0;
        picker_search_focus();
        dialogs.dlg_ok[0] = 0;
        dialogs.dlg = dlg_picker_id;
        break;
    case 30:
        if (c) export_chat(c);
        break;
    case 31: open_pick(1); break;
    case 33:
        if (!menu.mjid[0]) return;
        dialogs.dlg = 0;
        hook_send({"NEW", menu.mjid, nullptr});
        break;
    case 34: {
        if (!menu.mjid[0]) return;
        const char* who = member_name(menu.mjid);
        char q[sizeof menu.confirm_text];
        std::snprintf(q, sizeof q, "%s %s?", S("Usunąć z grupy:", "Remove from group:"), who ? who : menu.mjid);
        ask(q, 34);
        break;
    }
    case 35:
    case 36:
        if (!conv.cur || !menu.mjid[0]) return;
        hook_send({"GSET", conv.cur->jid, id == 35 ? "promote" : "demote", menu.mjid, nullptr});
        dialogs.dlg_err[0] = 0;
        std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s", S("Zapisywanie...", "Saving..."));
        break;
    default: break;
    }
}

// Runs the action that ask() stored. Time may have passed since the question, so chat, member and
// link are checked again where the action needs them.
void confirmed()
{
    switch (menu.confirm_action) {
    case 13:
        if (!menu.menu_chat) return;
        {
            chat_rec* const c = menu.menu_chat;
            // Closes the chat before its history is cleared, so the draft and typing state are
            // settled first.
            if (c == conv.cur) open_chat(nullptr);
            hook_send({"CLEAR", c->jid, nullptr});
        }
        break;
    case 19: hook_send({"LOGOUT", nullptr}); break;
    case 32:
        if (!menu.menu_chat) return;
        hook_send({"GSET", menu.menu_chat->jid, "leave", "", nullptr});
        set_status("%s", S("Opuszczanie grupy...", "Leaving group..."));
        break;
    case 34:
        if (!conv.cur || !menu.mjid[0]) return;
        hook_send({"GSET", conv.cur->jid, "remove", menu.mjid, nullptr});
        dialogs.dlg_err[0] = 0;
        std::snprintf(dialogs.dlg_ok, sizeof dialogs.dlg_ok, "%s", S("Usuwanie...", "Removing..."));
        // ask() had replaced the current dialog with the confirmation; this returns to the info
        // dialog, where the progress text was just placed.
        dialogs.dlg = dlg_info_id;
        break;
    case 37: {
        if (!conv.cur || !link_up()) return;
        long len = 0;
        unsigned char* pic = clip_image(&len);
        // The clipboard is read only now, after the answer, so the picture may be gone. A returned
        // block belongs to this function and is freed below.
        if (!pic) {
            set_status("%s", S("W schowku nie ma już obrazka", "No picture in the clipboard any more"));
            return;
        }
        menu_send_bin({"PUT", conv.cur->jid, "clipboard.iff", editor.ed_msg.buf, composer.reply_to ? composer.reply_to->id : "", "photo", nullptr},
                      pic, len);
        set_status("%s %s", S("Wysyłanie:", "Sending:"), S("obrazek ze schowka", "clipboard picture"));
        // The editor and reply are cleared after the send, because its arguments point into the
        // editor's buffer and the replied message.
        ed_set(&editor.ed_msg, "");
        composer.reply_to = nullptr;
        mem_free(pic);
        geometry();
        break;
    }
    default: break;
    }
}

void open_chat(chat_rec* c)
{
    // Dropped even when c is already open, since this comes before the early return.
    msel_m = nullptr;
    drag_msg = 0;
    if (c == conv.cur) return;
    // A recording in progress is cancelled rather than carried over into another chat.
    if (activity.rec_on) {
        rec_cancel();
        activity.rec_on = 0;
        set_status("%s", S("Nagrywanie anulowane", "Recording cancelled"));
        draw_composer_only();
        draw_messages_only();
    }
    conv.jump_id[0] = 0;
    activity.flash_id[0] = 0;
    if (chat_rec* old = conv.cur) {
        mem_free(old->draft);
        // An empty editor leaves a null draft, so text deleted by the user does not come back.
        old->draft = editor.ed_msg.len > 0 ? mem_strdup(editor.ed_msg.buf) : nullptr;
        if (session.typing_sent) {
            // Sent to the chat being left, so its typing notice ends there.
            hook_send({"TYPING", old->jid, "0", nullptr});
            session.typing_sent = 0;
        }
        chat_trim(old, history_page);
    }
    // These point at messages of the old chat, some of which may just have been trimmed away.
    composer.edit_msg = composer.reply_to = nullptr;
    conv.new_below = 0;
    conv.cur = c;
    if (!c) {
        ed_set(&editor.ed_msg, "");
        editor.focus = nullptr;
        geometry();
        return;
    }
    ed_set(&editor.ed_msg, c->draft);
    editor.focus = &editor.ed_msg;
    c->scroll = 0;
    // Remembers the unread number before send_read() below reports the chat as read.
    c->unread_at_open = c->unread;
    conv.unread_first = nullptr;
    if (!c->hist_loaded && link_up() && session.app == 4) {
        // Messages held so far are dropped in favour of the fresh history, so unread_first stays
        // null. Offline, or with history loaded, the held messages are kept and searched instead.
        chat_free_msgs(c);
        c->hist_pending = 1;
        hook_send({"HIST", c->jid, "40", "0", nullptr});
    } else {
        conv.unread_first = first_unread(c);
    }
    if (!c->is_group && session.app == 4) hook_send({"PRES", c->jid, nullptr});
    // Opening a chat in an inactive window does not mark it read.
    if (session.win_active) send_read(c);
    geometry();
}
