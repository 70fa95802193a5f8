/*
 * Answers ARexx commands by reading or changing the state of the window. rexx_ui tidies the
 * argument in place, compares the command word and either answers at once or passes the work to
 * chat_command, send_file or ask. Text meant for the window or a message first goes through
 * plug_text_conv, and changes on screen are mostly requested by setting bits in session.dirty.
 * Results point at literals, model strings or res, since a local buffer would be gone when the
 * caller reads it. ASK is the exception to the immediate answer: its message is parked in ask_msg
 * while the dialog is open.
 */
#include "gui/arexx/rexx_ui.h"

#include "engine/link.h"
#include "foundation/log.h"
#include "foundation/service.h"
#include "gui/dialogs/dialogs.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/media/files.h"
#include "gui/menus/menus.h"
#include "gui/model/model.h"
#include "gui/panes/rail.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/window/window.h"
#include "platform/intuition/intuition.h"
#include "platform/intuition/screen.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

char res[256] = "";

// Opens a web address in the browser (with the files and players).

namespace {

constexpr int text_buffer = 600;   // a script's text after preparing it
constexpr int who_max = 99;        // characters of a chat's name, JID or number
constexpr int phone_digits = 30;

// Copies src into dst (size bytes), cut to size - 1 bytes.
void copy_cut(char* dst, size_t size, const char* src)
{
    // size must be at least 1: with 0, size - 1 would wrap to the largest size_t and nothing would
    // be cut. The cut counts bytes, not characters.
    const size_t n = std::min(std::strlen(src), size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool is(const char* cmd, const char* word) { return strcasecmp(cmd, word) == 0; }

// The open chat's name, "" when it has none.
const char* cur_name() { return conv.cur && conv.cur->name ? conv.cur->name : ""; }

// A phone number: digits, '+', '-' and blanks only, with 6 digits or more;
// the first 30 digits go to digits (the rest of the text is not looked at).
bool phone_number(const char* who, char* digits)
{
    int n = 0;
    for (const char* p = who; *p && n < phone_digits; p++) {
        // "+48 600-100-200" leaves "48600100200" in digits, while a single letter among the
        // characters looked at rejects the text.
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
        else if (*p != '+' && *p != '-' && *p != ' ')
            return false;
    }
    digits[n] = 0;
    // A short number such as "112" is refused here, so find_who goes on to look for it as a part
    // of a chat's name.
    return n >= 6;
}

// The chat named by who, by the first rule that applies: "CURRENT", a JID, a
// name, a phone number, a part of a name. false when nothing is found; the
// JID goes to jid (100 bytes), the chat (which may be absent for a JID or a
// number) to *chat.
bool find_who(const char* who, char* jid, chat_rec** chat)
{
    *chat = nullptr;
    jid[0] = 0;
    // Tested first, so the word CURRENT means the open chat even when some chat has that name.
    if (is(who, "CURRENT")) {
        if (!conv.cur) return false;
        copy_cut(jid, who_max + 1, conv.cur->jid);
        *chat = conv.cur;
        return true;
    }
    // Text with an '@' is taken as a JID without asking whether such a chat exists; *chat is then
    // whatever chat_find returns. A chat name containing '@' therefore never reaches the name
    // rules below.
    if (std::strchr(who, '@')) {
        copy_cut(jid, who_max + 1, who);
        *chat = chat_find(jid);
        return true;
    }
    // The whole list is searched for an exact name before the looser rules, so "Anna" finds the
    // chat Anna even when "Anna Maria" stands earlier in the list.
    for (int32_t i = 0; i < chats.count; i++) {
        chat_rec* c = chats.items[i];
        if (c->name && strcasecmp(c->name, who) == 0) {
            copy_cut(jid, who_max + 1, c->jid);
            *chat = c;
            return true;
        }
    }
    char digits[phone_digits + 1];
    if (phone_number(who, digits)) {
        std::snprintf(jid, who_max + 1, "%s@%s", digits, svc_user_server);
        *chat = chat_find(jid);
        return true;
    }
    const int n = int(std::strlen(who));
    // The first chat in list order that contains the text wins, so a short fragment may pick a
    // different chat once the order changes.
    for (int32_t i = 0; i < chats.count; i++) {
        chat_rec* c = chats.items[i];
        if (c->name && ci_contains(c->name, who, n)) {
            copy_cut(jid, who_max + 1, c->jid);
            *chat = c;
            return true;
        }
    }
    return false;
}

// OPENCHAT and SEND: who (quoted, or up to the first blank) and the rest.
const char* chat_command(bool send, char* args, int* rc)
{
    char raw[who_max + 1];
    int n = 0;
    char* p = args;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            // Characters beyond who_max are dropped but still stepped over, so the tail of a long
            // name does not end up in the message text.
            if (n < who_max) raw[n++] = *p;
            p++;
        }
        if (*p == '"') p++;
    } else {
        while (*p && *p != ' ') {
            if (n < who_max) raw[n++] = *p;
            p++;
        }
    }
    raw[n] = 0;
    while (*p == ' ') p++;
    const char* text = p;

    char who[text_buffer];
    plug_text_conv(raw, who, sizeof who);
    static char jid[who_max + 1];
    chat_rec* c = nullptr;
    if (!who[0] || !find_who(who, jid, &c) || !jid[0]) {
        *rc = 10;
        return nullptr;
    }
    // OPENCHAT needs a chat that is in the list. SEND can do without one, because a JID or a phone
    // number is enough to address the message.
    if (!send) {
        if (!c) {
            *rc = 10;
            return nullptr;
        }
        // Leaves an open plug-in panel; -1 is no valid index into plugs.
        plug_view = -1;
        open_chat(c);
        session.dirty |= 0x20;
        return c->jid;
    }
    if (!text[0]) {
        *rc = 10;
        return nullptr;
    }
    // Return code 5 means the command was understood but cannot be done now, against 10 for a
    // missing text or an unknown chat.
    if (!link_up()) {
        *rc = 5;
        return nullptr;
    }
    // This local buffer hides the global conv, so the open chat cannot be reached by that name
    // from here to the end of the function.
    char conv[text_buffer];
    plug_text_conv(text, conv, sizeof conv);
    hook_send({"SEND", jid, conv, "", nullptr});
    zt_log("ARexx SEND do %s", jid);
    return "OK";
}

const char* send_file(char* args, int* rc)
{
    int photo = 0;
    size_t len = std::strlen(args);
    // The PHOTO word is cut off before the quotes are looked at: "Work:a.jpg" PHOTO, with its
    // quotes, becomes the path Work:a.jpg with photo set to 1. The length test makes sure
    // something is left in front of it.
    if (len > 6 && strcasecmp(args + len - 6, " PHOTO") == 0) {
        args[len - 6] = 0;
        len -= 6;
        photo = 1;
    }
    char* path = args;
    if (*path == '"') {
        path++;
        len = std::strlen(path);
        if (len > 0 && path[len - 1] == '"') path[len - 1] = 0;
    }
    if (!conv.cur || !link_up() || !path[0]) {
        *rc = 5;
        return nullptr;
    }
    send_path(path, photo);
    // OK says that the path was handed to send_path; its outcome is not reported to the script.
    return "OK";
}

const char* ask(char* args, int* rc, RexxMsg* msg)
{
    // One question at a time: ask_msg holds a single message and the input dialog uses the one
    // dialog slot, which must be free, in an open window.
    if (ask_msg || dialogs.dlg != 0 || !canvas.win) {
        *rc = 5;
        return nullptr;
    }
    char text[text_buffer];
    plug_text_conv(args, text, sizeof text);
    // The text splits at its first two bars: "Name|Your name|Jan" gives the title, the label and
    // the preset answer. A third bar stays part of the preset answer, and missing parts are empty,
    // except that an empty title becomes "ARexx".
    char* label = std::strchr(text, '|');
    const char* deflt = "";
    if (label) {
        *label++ = 0;
        if (char* bar = std::strchr(label, '|')) {
            *bar = 0;
            deflt = bar + 1;
        }
    }
    copy_cut(ask_title, sizeof ask_title, text[0] ? text : "ARexx");
    copy_cut(ask_label, sizeof ask_label, label ? label : "");
    ed_set(&editor.ed_dlg[5], deflt);
    dialogs.dlg_err[0] = 0;
    ask_msg = msg;
    editor.focus = &editor.ed_dlg[5];
    dialogs.dlg = dlg_id_input;
    session.dirty |= 0x20;
    return rexx_deferred;
}

} // namespace

const char* rexx_ui(const char* cmd, char* args, int* rc, RexxMsg* msg)
{
    while (*args == ' ' || *args == '\t') args++;
    size_t len = std::strlen(args);
    // One pair of quotes around the whole argument is removed. The length test keeps a lone quote
    // from counting as both the opening and the closing one.
    if (len >= 2 && args[0] == '"' && args[len - 1] == '"') {
        args[len - 1] = 0;
        args++;
    }
    *rc = 0;

    if (is(cmd, "LANG")) return pr.lang == 0 ? "pl" : pr.lang == 2 ? "de" : "en";
    if (is(cmd, "CURRENT")) return conv.cur ? conv.cur->jid : "";
    if (is(cmd, "CURRENTNAME")) return cur_name();
    if (is(cmd, "UNREAD")) {
        int n = 0;
        for (int32_t i = 0; i < chats.count; i++) {
            const chat_rec* c = chats.items[i];
            // Counts chats, not messages: a chat with five unread messages adds 1. Muted chats
            // count too.
            if (c->unread > 0 && !c->archived && std::strcmp(c->jid, "status@broadcast") != 0) n++;
        }
        std::snprintf(res, sizeof res, "%d", n);
        return res;
    }
    if (is(cmd, "STATUS")) {
        char text[text_buffer];
        plug_text_conv(args, text, sizeof text);
        // The text goes in as an argument, so a percent sign in a script's text is not read as a
        // format.
        set_status("%s", text);
        return nullptr;
    }
    if (is(cmd, "INSERT")) {
        if (!conv.cur) {
            *rc = 5;
            return nullptr;
        }
        char text[text_buffer];
        const int n = plug_text_conv(args, text, sizeof text);
        ed_insert(&editor.ed_msg, text, n);
        editor.focus = &editor.ed_msg;
        session.dirty |= 0x20;
        return nullptr;
    }
    if (is(cmd, "SCREENSHOT")) {
        if (!args[0] || !screenshot_save(args)) {
            *rc = 10;
            return nullptr;
        }
        return "OK";
    }
    if (is(cmd, "SENDFILE")) return send_file(args, rc);
    if (is(cmd, "OPENURL")) {
        if (args[0]) open_url(args);
        session.dirty |= 0x20;
        return nullptr;
    }
    if (is(cmd, "SHOW")) {
        window_to_front();
        return nullptr;
    }
    if (is(cmd, "OPENCHAT")) return chat_command(false, args, rc);
    if (is(cmd, "SEND")) return chat_command(true, args, rc);
    if (is(cmd, "OPENPANEL")) {
        for (int i = 0; i < nplugs; i++)
            if (strcasecmp(plugs[i].name, args) == 0) {
                plug_view = i;
                pp_scroll = 0;
                // 0x02 marks the rail and 0x01 the list pane, where the panel appears;
                // plug_changed_gui uses the same two bits.
                session.dirty |= 0x01 | 0x02;
                return nullptr;
            }
        *rc = 10;
        return nullptr;
    }
    if (is(cmd, "ASK")) return ask(args, rc, msg);
    *rc = 10;
    return nullptr;
}

uint32_t plug_changed_gui(int index)
{
    session.dirty |= 0x02;
    if (index == plug_view) session.dirty |= 0x01;
    return session.dirty;
}
