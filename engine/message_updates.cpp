/*
 * Changes messages that are already stored. update_msg loads a record, hands it to an updater
 * function with an opaque argument, writes it back and reports it while ui_ready is set; an
 * unknown id does nothing. The eng_local_ functions pair it with the matching updater, whose
 * argument must have the type that updater casts to.
 */
#include "engine/message_updates.h"

#include "engine/chat_lines.h"
#include "engine/link.h"
#include "engine/store_chats.h"

#include <cstring>
#include <string>

void update_msg(const char* chat, const char* id, msg_updater updater, const void* argument)
{
    dm_rec* m = db_msg_get(chat, id);
    if (!m)
        return;
    updater(m, argument);
    db_msg_put(chat, m);
    if (ui_ready) {
        emit_msg(chat, m, 0);
        emit_chat_if_last(chat, id);
    }
    dm_free(m);
}

void fn_revoke(dm_rec* m, const void*)
{
    dm_set(m, dm_kind, "deleted");
    for (int slot : {dm_text, dm_qid, dm_qtext, dm_extra, dm_width, dm_height, dm_preview})
        dm_set(m, slot, nullptr);
}

void fn_edit(dm_rec* m, const void* text)
{
    dm_set(m, dm_text, static_cast<const char*>(text));
    dm_set(m, dm_edited, "1");
}

// Reactions are stored as entries of reactor, byte 1, text, byte 2. The reactor's old entry is
// dropped and the new one goes last, so each person has one at most; an empty text only removes.
void fn_react(dm_rec* m, const void* arg)
{
    const auto* r = static_cast<const reaction_rec*>(arg);
    std::string old = dm(m, dm_react), out;
    size_t pos = 0;
    while (pos < old.size()) {
        size_t end = old.find('\x02', pos);
        // A last entry without its closing byte is still read, up to the end of the string.
        size_t stop = end == std::string::npos ? old.size() : end;
        std::string entry = old.substr(pos, stop - pos);
        size_t mark = entry.find('\x01');
        std::string who = entry.substr(0, mark);
        if (who != r->reactor)
            out += entry + '\x02';
        pos = stop + 1;
    }
    if (r->text && r->text[0])
        out += std::string(r->reactor) + '\x01' + r->text + '\x02';
    dm_set(m, dm_react, out.c_str());
}

int msg_author(const char* chat, const char* id, const char* sender, int own)
{
    dm_rec* m = db_msg_get(chat, id);
    if (!m)
        return 0;
    bool mine = std::strcmp(dm(m, dm_own), "1") == 0;
    // With own set, the message must be the user's and sender is ignored; otherwise it must be
    // someone else's and come from exactly that sender.
    int ok = own ? mine : (!mine && std::strcmp(dm(m, dm_from), sender) == 0);
    dm_free(m);
    return ok;
}

void eng_local_react(const char* chat, const char* id, const char* reactor, const char* reaction)
{
    // The record only borrows the strings, which is enough because update_msg finishes with it
    // before returning.
    reaction_rec r{reactor ? reactor : "", reaction ? reaction : ""};
    update_msg(chat, id, fn_react, &r);
}

void eng_local_revoke(const char* chat, const char* id)
{
    update_msg(chat, id, fn_revoke, nullptr);
}

void eng_local_edit(const char* chat, const char* id, const char* text)
{
    update_msg(chat, id, fn_edit, text ? text : "");
}
