/*
 * Turns stored message and chat records into the reply lines the GUI reads, and queues them.
 * reaction_summary unpacks the packed reaction list of a record; emit_msg calls it to get both the
 * summary and the user's own emoji. emit_chat builds a chat's line from the chat record and its
 * last message, which may be absent. emit_chat_if_last looks a chat up and hands it to emit_chat
 * only when the given message is its last one. Names and message texts pass through tc on the way
 * out, while ids, JIDs and numbers do not.
 */
#include "engine/chat_lines.h"

#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t emoji_max = 23;
constexpr size_t kinds_max = 16;
constexpr size_t summary_max = 199;

// The user can appear under either identity, so both are compared. An identity that is not set is
// empty and is passed over; otherwise it would match an entry with an empty reactor.
bool is_own(std::string_view reactor)
{
    return (own_pn[0] && reactor == own_pn) || (own_lid[0] && reactor == own_lid);
}

// The short name of a group member: the name up to its first blank, or the
// whole of a "+number" name.
std::string short_sender(const char* name)
{
    std::string_view n(name);
    if (!n.empty() && n[0] == '+')
        return std::string(n);
    // Without a blank, find gives npos and min settles on 60; substr then stops at the end of a
    // shorter name. "Anna Maria" gives "Anna", and "Anna" stays whole.
    size_t end = std::min(n.find(' '), size_t(60));
    // A name cut at 60 bytes is cut between characters.
    if (end < n.size())
        while (end > 0 && (static_cast<unsigned char>(n[end]) & 0xC0) == 0x80)
            end--;
    return std::string(n.substr(0, end));
}

} // namespace

std::string reaction_summary(const dm_rec* rec, std::string* own)
{
    struct tally {
        std::string emoji;
        int count;
    };
    std::vector<tally> seen;
    std::string_view all = dm(rec, dm_react);
    // Entries are separated by \x02, and each holds the reactor, \x01 and the emoji. Entries with
    // the emoji A, B and A give "A2 B", in order of first appearance.
    while (!all.empty()) {
        size_t end = all.find('\x02');
        std::string_view entry = all.substr(0, end);
        // The last entry has no \x02 after it, so the rest must be set empty by hand: npos + 1
        // wraps to 0, and substr(0) would start the same list again without end.
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        size_t sep = entry.find('\x01');
        if (sep == std::string_view::npos)
            continue;
        std::string_view emoji = entry.substr(sep + 1).substr(0, emoji_max);
        if (emoji.empty())
            continue;
        // `own` may be null. It is written only on a match, so the caller's string keeps its value
        // when the user has not reacted.
        if (own && is_own(entry.substr(0, sep)))
            *own = emoji;
        bool counted = false;
        for (tally& t : seen)
            if (t.emoji == emoji) {
                t.count++;
                counted = true;
                break;
            }
        // Once 16 different emoji are listed a new one is dropped, while those already listed go
        // on being counted.
        if (!counted && seen.size() < kinds_max)
            seen.push_back({std::string(emoji), 1});
    }
    std::string out;
    for (const tally& t : seen) {
        // The separating blank is part of the entry, so the size check below covers it: with 197
        // bytes in `out`, a blank and a four-byte emoji would make 202, above 199, and the summary
        // ends there.
        std::string part = out.empty() ? t.emoji : " " + t.emoji;
        if (t.count > 1)
            part += std::to_string(t.count);
        // Whole entries only: a cut emoji would be a broken character.
        if (out.size() + part.size() > summary_max)
            break;
        out += part;
    }
    return out;
}

void emit_msg(const char* chat, const dm_rec* rec, int history)
{
    if (!rec || std::strcmp(dm(rec, dm_kind), "hidden") == 0)
        return;
    std::string own;
    std::string summary = reaction_summary(rec, &own);
    const char* kind = dm(rec, dm_kind);
    // These kinds announce a preview even when the record's own preview mark is not set.
    bool pictured = !std::strcmp(kind, "image") || !std::strcmp(kind, "video") || !std::strcmp(kind, "sticker");
    char flen[24], width[24], height[24];
    std::snprintf(flen, sizeof flen, "%s", *dm(rec, dm_flen) ? dm(rec, dm_flen) : "0");
    std::snprintf(width, sizeof width, "%ld", dm_i(rec, dm_width));
    std::snprintf(height, sizeof height, "%ld", dm_i(rec, dm_height));
    using msg_line = reply_fields<msg_fields>;
    msg_line f(history ? msg_line::word(reply_word::hmsg) : msg_line::word(reply_word::msg));
    f[msg_fields::chat] = chat ? chat : "";
    f[msg_fields::id] = dm(rec, dm_id);
    f[msg_fields::time] = dm(rec, dm_time);
    f[msg_fields::from_me] = dm_i(rec, dm_own) ? "1" : "0";
    f[msg_fields::sender_jid] = dm(rec, dm_from);
    f[msg_fields::sender_name] = tc(dm(rec, dm_name));
    f[msg_fields::kind] = kind;
    f[msg_fields::status] = *dm(rec, dm_status) ? dm(rec, dm_status) : "0";
    f[msg_fields::text] = tc(dm(rec, dm_text));
    f[msg_fields::quoted_id] = dm(rec, dm_qid);
    f[msg_fields::quoted_sender] = tc(dm(rec, dm_qfrom));
    f[msg_fields::quoted_text] = tc(dm(rec, dm_qtext));
    f[msg_fields::extra] = tc(dm(rec, dm_extra));
    f[msg_fields::file_len] = flen;
    f[msg_fields::width] = width;
    f[msg_fields::height] = height;
    f[msg_fields::reactions] = tc(summary.c_str());
    f[msg_fields::edited] = dm_i(rec, dm_edited) ? "1" : "0";
    f[msg_fields::preview] = (pictured || dm_i(rec, dm_preview)) ? "1" : "0";
    f[msg_fields::own_reaction] = tc(own.c_str());
    f.queue();
}

void emit_chat(const db_chat_rec* c)
{
    if (!c || db_bogus_jid(c->jid))
        return;
    const dm_rec* last = c->last;
    char t[24], unread[12];
    std::snprintf(t, sizeof t, "%ld", long(c->time));
    std::snprintf(unread, sizeof unread, "%d", c->unread);
    // A sender is named only for another member's message in a group; otherwise the field stays
    // empty, and from_me marks the user's own message.
    std::string sender;
    if (c->is_group && last && !dm_i(last, dm_own))
        sender = short_sender(dm(last, dm_name));
    const char* status = (last && *dm(last, dm_status)) ? dm(last, dm_status) : "0";
    reply_fields<chat_fields> f(reply_word::chat);
    f[chat_fields::jid] = c->jid;
    f[chat_fields::name] = tc(chat_name(c->jid).c_str());
    f[chat_fields::group] = c->is_group ? "1" : "0";
    f[chat_fields::time] = t;
    f[chat_fields::unread] = unread;
    f[chat_fields::muted] = c->mute ? "1" : "0";
    f[chat_fields::pinned] = c->pin ? "1" : "0";
    f[chat_fields::archived] = c->archive ? "1" : "0";
    f[chat_fields::from_me] = (last && dm_i(last, dm_own)) ? "1" : "0";
    f[chat_fields::status] = status;
    f[chat_fields::sender] = tc(sender.c_str());
    f[chat_fields::kind] = last ? dm(last, dm_kind) : "";
    f[chat_fields::text] = tc(last ? dm(last, dm_text) : "");
    f.queue();
}

void emit_chat_if_last(const char* chat, const char* id)
{
    db_chat_rec* c = db_chat(chat, 0);
    if (c && c->last && std::strcmp(dm(c->last, dm_id), id) == 0)
        emit_chat(c);
}
