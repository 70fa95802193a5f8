/*
 * Writes messages into their chat and keeps the chat's unread count, activity time and delivery
 * marks in step. store_and_emit merges a live message with a stored copy before writing it;
 * set_status changes one mark later. GUI lines are queued only while ui_ready is set, but storing
 * does not depend on it.
 */
#include "engine/message_status.h"

#include "engine/chat_lines.h"
#include "engine/link.h"
#include "engine/reply_writer.h"
#include "engine/store_chats.h"

#include <cstdio>
#include <cstring>

namespace {

void append_and_touch(db_chat_rec* c, const char* chat, const dm_rec* m)
{
    db_msg_put(chat, m);
    // Activity time only moves forward, and system notes do not move it.
    if (dm_i(m, dm_time) > c->time && std::strcmp(dm(m, dm_kind), "system") != 0)
        c->time = dm_i(m, dm_time);
}

bool is_own(const dm_rec* m)
{
    return std::strcmp(dm(m, dm_own), "1") == 0;
}

} // namespace

void store_and_emit(const char* chat, dm_rec* m, int live)
{
    db_chat_rec* c = db_chat(chat, 1);
    if (!c || !m)
        return;
    if (!live) {
        append_and_touch(c, chat, m);
        db_chat_save();
        return;
    }
    dm_rec* copy = db_msg_get(chat, dm(m, dm_id));
    if (copy) {
        // The new record replaces the stored one, so reactions and a higher status must be carried
        // over first or a repeated delivery would lose them.
        if (!dm(m, dm_react)[0] && dm(copy, dm_react)[0])
            dm_set(m, dm_react, dm(copy, dm_react));
        if (is_own(m) && dm_i(copy, dm_status) > dm_i(m, dm_status))
            dm_seti(m, dm_status, dm_i(copy, dm_status));
        dm_free(copy);
        append_and_touch(c, chat, m);
    } else {
        append_and_touch(c, chat, m);
        // Only a message not stored before counts as unread, so a repeat does not count twice.
        if (!is_own(m) && std::strcmp(dm(m, dm_kind), "system") != 0)
            c->unread++;
    }
    if (is_own(m))
        c->unread = 0;
    db_chat_save();
    if (ui_ready) {
        emit_msg(chat, m, 0);
        emit_chat(c);
    }
}

void set_status(const char* chat, const char* id, long status)
{
    dm_rec* m = db_msg_get(chat, id);
    if (!m)
        return;
    if (!is_own(m)) {
        dm_free(m);
        return;
    }
    long have = dm_i(m, dm_status);
    // With 3 recorded, a late 2 is dropped. A refusal of -1 passes, and after it any status is
    // accepted again.
    if (status > 0 && have >= status && have > 0) {
        dm_free(m);
        return;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%ld", status);
    dm_set(m, dm_status, text);
    db_msg_put(chat, m);
    if (ui_ready) {
        reply_fields<ack_fields> f(reply_word::ack);
        f[ack_fields::chat] = chat;
        f[ack_fields::id] = id;
        f[ack_fields::status] = text;
        f.queue();
        emit_chat_if_last(chat, id);
    }
    dm_free(m);
}
