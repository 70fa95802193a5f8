// The reply words that keep the GUI's copy of chats and messages: chat
// summaries, messages and history pages, delivery ticks, removals, typing and
// presence, and a chat the engine opened for the user. New messages from
// others give their notification here.
#include <cstring>

#include "engine/link_vocabulary.h"
#include "gui/lines/history_pages.h"
#include "gui/draw/canvas.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/line_words.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/text/times.h"

namespace {

constexpr int32_t held_most = 300;     // a chat holding more is trimmed ...
constexpr int32_t held_after_trim = 250;   // ... to this many
constexpr int64_t popup_age = 599;     // seconds a message may be off the clock
constexpr uint32_t sound_tone = 1;
constexpr uint32_t sound_flash = 2;
constexpr const char* status_jid = "status@broadcast";
constexpr int32_t filter_archived = 3;
constexpr int32_t filter_status = 4;

int8_t low_byte(long v)
{
    return int8_t(uint8_t(v));
}

// A message time close enough to the local clock (after the engine's offset)
// to be worth a pop-up.
bool fresh(int64_t t)
{
    int64_t now = amiga_now() - tz_off;
    int64_t d;
    if (__builtin_sub_overflow(now, t, &d))
        return false;
    return d >= -popup_age && d <= popup_age;
}

bool popup_kind(int kind)
{
    return kind != kind_system && kind != kind_deleted;
}

void popup(chat_rec* c, const char* id, const char* sender, int kind, const char* text)
{
    if (hook_popup_show)
        hook_popup_show(c, id, sender, kind, text);
}

// Clears references to the messages that trimming c to `keep` will free.
void forget_oldest(const chat_rec* c, int32_t keep)
{
    int32_t drop = c->count - keep;
    for (const msg_rec* m = c->oldest; m && drop > 0; m = m->newer, drop--)
        forget(m);
}

// The tone and the flash that SOUND selects, unless the chat is muted.
void signal_new(const chat_rec* c)
{
    if (c->muted)
        return;
    if ((pr.sound & sound_tone) && hook_beep)
        hook_beep();
    if ((pr.sound & sound_flash) && hook_flash)
        hook_flash();
}

} // namespace

void forget(const msg_rec* m)
{
    for (msg_rec** ref : {&conv.unread_first, &composer.reply_to, &composer.edit_msg, &activity.playing_msg})
        if (*ref == m)
            *ref = nullptr;
}

void forget_chat_msgs(const chat_rec* c)
{
    for (const msg_rec* m = c ? c->oldest : nullptr; m; m = m->newer)
        forget(m);
}

void line_chat(const proto_line* l)
{
    chat_rec* c = chat_update(l);
    if (!session.chats_loaded || chats_bulk)
        return;   // a bulk list is sorted once at its end
    chats_sort();
    session.dirty |= dirty_title | dirty_rail | dirty_list;
    if (c && c == conv.cur)
        session.dirty |= dirty_header;
}

void line_chatsend()
{
    session.chats_loaded = 1;
    chats_bulk = 0;
    chats_sort();
    session.dirty |= dirty_title | dirty_rail | dirty_list;
}

void line_msg(const proto_line* l, bool history)
{
    chat_rec* c = chat_find(pl_s(l, msg_fields::chat));
    if (!c) {
        // A message for a chat the list does not know yet: fetch the list,
        // whose lines then arrive one by one.
        if (!history)
            send_cmd({"CHATS", nullptr});
        return;
    }
    int created = 0;
    if (history) {
        if (!older_page_line(c, l))
            msg_update(l, &created);   // the HISTEND that follows redraws
        return;
    }
    bool open = c == conv.cur;
    if (!open && !c->hist_loaded) {
        // Not held: the chat's summary comes with its CHAT line.
        int kind = kind_of(pl_s(l, msg_fields::kind));
        if (pl_l(l, msg_fields::from_me) == 0 && popup_kind(kind) && fresh(pl_l(l, msg_fields::time)))
            popup(c, pl_s(l, msg_fields::id), pl_s(l, msg_fields::sender_name), kind, pl_s(l, msg_fields::text));
        return;
    }

    // Keep the visible part in place when the view is scrolled up.
    bool measured = false;
    int64_t height_before = 0;
    if (open && c->scroll > 0 && canvas.win && hook_conv_total) {
        height_before = hook_conv_total();
        measured = true;
    }
    msg_rec* m = msg_update(l, &created);
    if (!m)
        return;
    if (!created) {
        if (open)
            session.dirty |= dirty_messages;
        return;
    }
    if (m->from_me) {
        if (open)
            c->scroll = 0;   // the view jumps to the user's own message
    } else {
        c->typing = 0;
        if (open && c->scroll > 0)
            conv.new_below++;
        if (open && session.win_active) {
            send_read(c);
        } else {
            signal_new(c);
            if (popup_kind(m->kind) && fresh(m->time))
                popup(c, m->id, m->sender_name, m->kind, m->text);
        }
        if (open && c->scroll > 0 && canvas.win && measured) {
            c->scroll += hook_conv_total() - height_before;
            if (c->scroll < 0)
                c->scroll = 0;
        }
    }
    if (c->count > held_most) {
        forget_oldest(c, held_after_trim);
        chat_trim(c, held_after_trim);
    }
    if (open)
        session.dirty |= dirty_messages;
}

void line_histend(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, histend_fields::jid));
    if (!c)
        return;
    if (list_view.filter == filter_status && std::strcmp(c->jid, status_jid) == 0)
        session.dirty |= dirty_list;
    older_page_end(c);
    c->hist_pending = 0;
    c->hist_loaded = 1;
    c->hist_more = pl_l(l, histend_fields::more) != 0;
    if (c != conv.cur)
        return;
    if (!conv.unread_first)
        conv.unread_first = first_unread(c);
    session.dirty |= dirty_messages;
    if (conv.jump_id[0] && hook_try_jump)
        hook_try_jump();
}

void line_ack(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, ack_fields::chat));
    if (!c)
        return;
    int8_t st = low_byte(pl_l(l, ack_fields::status));
    if (msg_rec* m = msg_find(c, pl_s(l, ack_fields::id))) {
        m->status = st;
        if (c == conv.cur)
            session.dirty |= dirty_messages;
    }
    if (c->last_from_me && c->last_status != st) {
        c->last_status = st;
        session.dirty |= dirty_list;
    }
}

void line_delmsg(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, delmsg_fields::chat));
    msg_rec* m = msg_find(c, pl_s(l, delmsg_fields::id));
    if (!c || !m)
        return;
    forget(m);
    msg_remove(c, m);
    if (c == conv.cur) {
        if (hook_geometry)
            hook_geometry();
        session.dirty |= dirty_conv;
    }
}

void line_delchat(const proto_line* l)
{
    const char* jid = pl_s(l, delchat_fields::jid);
    if (conv.cur && std::strcmp(conv.cur->jid, jid) == 0 && hook_open_chat)
        hook_open_chat(nullptr);
    if (chat_rec* c = chat_find(jid)) {
        forget_chat_msgs(c);
        if (c == conv.cur)
            conv.cur = nullptr;   // never left pointing at a freed chat
    }
    chat_remove(jid);
    session.dirty |= dirty_all;
}

void line_typing(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, typing_fields::chat));
    if (!c)
        return;
    c->typing = pl_l(l, typing_fields::composing) != 0;
    c->recording = pl_l(l, typing_fields::recording) != 0;
    copy_cut(c->typing_name, sizeof c->typing_name, pl_s(l, typing_fields::name));
    c->typing_until = amiga_now() + 20;
    session.dirty |= dirty_list;
    if (c == conv.cur)
        session.dirty |= dirty_header | dirty_list;
}

void line_pres(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, pres_fields::jid));
    if (!c)
        return;
    c->online = pl_l(l, pres_fields::online) != 0;
    if (long seen = pl_l(l, pres_fields::last_seen))
        c->last_seen = seen;
    if (c == conv.cur)
        session.dirty |= dirty_header;
}

void line_open(const proto_line* l)
{
    chat_rec* c = chat_find(pl_s(l, open_fields::jid));
    if (!c)
        return;
    dialogs.dlg = 0;
    if (c->archived)
        list_view.filter = filter_archived;
    if (hook_open_chat)
        hook_open_chat(c);
    session.dirty |= dirty_all;
}
