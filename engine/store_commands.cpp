/*
 * Answers the GUI's requests from the chat store: handlers take arguments from argv by index, call
 * the db_ functions and queue the result as replies. A listing goes out item by item and is closed
 * by an end word, which comes even when nothing was found. Changes to a chat are made directly in
 * its db_chat_rec, then saved, then shown with emit_chat. Only marking a chat read also sends to
 * the network.
 */
#include "engine/store_commands.h"

#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/chat_lines.h"
#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "foundation/service.h"
#include "foundation/mem.h"
#include "wire/jid.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int hist_default = 40;
constexpr int search_hits = 50;
constexpr size_t number_digits = 30;
constexpr size_t number_least = 6;
constexpr int read_receipts_max = 30;

} // namespace

void cmd_chats(int, const char* const*)
{
    for (int i = 0; i < db_nchats(); i++)
        emit_chat(db_chat_at(i));
    reply(reply_word::chatsend);
    // Nothing of what comes could be kept: the GUI hears it at once.
    if (!db_dir_ok())
        db_report_dir();
}

void cmd_hist(int argc, const char* const* argv)
{
    const char* jid = cmd_arg(argc, argv, hist_args::jid);
    long count = std::atol(cmd_arg(argc, argv, hist_args::count));
    // Text that is no number reads as 0 and gets the default, like a negative count; 2000000
    // becomes 1000000, which fits the int that db_hist takes.
    if (count <= 0 || count > 1000000)
        count = count <= 0 ? hist_default : 1000000;
    int64_t before = std::strtoll(cmd_arg(argc, argv, hist_args::before), nullptr, 10);
    dm_rec** list;
    int more;
    // The list runs from oldest to newest and stops short of the time `before`, or at the newest
    // message when that is 0: of 100 messages a count of 40 gives the last 40, with more set to 1.
    int n = db_hist(jid, int(count), before, &list, &more);
    int sent = 0;
    for (int i = 0; i < n; i++) {
        // Hidden messages were counted by db_hist, so the reported count can be lower than asked
        // for: 40 loaded with 3 hidden gives 37.
        if (std::strcmp(dm(list[i], dm_kind), "hidden") == 0)
            continue;
        emit_msg(jid, list[i], 1);
        sent++;
    }
    db_hist_free(list, n);
    char num[16];
    std::snprintf(num, sizeof num, "%d", sent);
    reply_fields<histend_fields> f(reply_word::histend);
    f[histend_fields::jid] = jid;
    f[histend_fields::more] = more ? "1" : "0";
    f[histend_fields::count] = num;
    f.queue();
}

namespace {

// Read receipts for the newest messages of others that the chat counted as
// unread (at least one, at most 30), each sent on its own.
void send_read_receipts(db_chat_rec* c)
{
    int n = std::clamp(int(c->unread), 1, read_receipts_max);
    dm_rec** list;
    int more;
    // Five extra messages make up for own and system ones skipped below: unread 3 loads 8. If more
    // than five are skipped, fewer receipts go out.
    int got = db_hist(c->jid, n + 5, 0, &list, &more);
    char t[24];
    std::snprintf(t, sizeof t, "%lld", static_cast<long long>(now_ts()));
    bool group = is_group(c->jid);
    for (int i = got - 1; i >= 0 && n > 0; i--) {
        const dm_rec* m = list[i];
        if (std::strcmp(dm(m, dm_own), "1") == 0 || std::strcmp(dm(m, dm_kind), "system") == 0)
            continue;
        const char* addr = dm(m, dm_addr);
        wn_arena a{};
        wn_node* r;
        if (group) {
            r = wn(&a, "receipt", "id", dm(m, dm_id), "type", "read", "t", t, "to", c->jid, "participant", addr);
        } else {
            char to[80];
            jid_user(addr[0] ? addr : c->jid, to, sizeof to);
            r = wn(&a, "receipt", "id", dm(m, dm_id), "type", "read", "t", t, "to", to);
        }
        send_node(r);
        ar_free(&a);
        n--;
    }
    db_hist_free(list, got);
}

} // namespace

void cmd_read(int argc, const char* const* argv)
{
    db_chat_rec* c = db_chat(cmd_arg(argc, argv, read_args::jid), 0);
    if (!c)
        return;
    // The receipts take their number from c->unread, so they must go before it is cleared. Offline
    // the count is cleared all the same.
    if (eng_online())
        send_read_receipts(c);
    c->unread = 0;
    db_chat_save();
    emit_chat(c);
}

void cmd_new(int argc, const char* const* argv)
{
    const char* text = cmd_arg(argc, argv, new_args::who);
    std::string jid;
    if (std::strchr(text, '@')) {
        jid = text;
    } else {
        // Only the digits are kept: +1 (555) 010-0199 becomes 15550100199, and the user server is
        // appended below.
        for (const char* p = text; *p && jid.size() < number_digits; p++)
            if (*p >= '0' && *p <= '9')
                jid += *p;
        if (jid.size() < number_least) {
            reply(reply_word::err, "new", tc(pl_of(eng_text::number_needs_country)));
            return;
        }
        jid = jid + "@" + svc_user_server;
    }
    if (db_chat_rec* c = db_chat(jid.c_str(), 1)) {
        if (c->time == 0)
            c->time = now_ts();
        db_chat_save();
        emit_chat(c);
    }
    reply(reply_word::open, jid.c_str());
}

void cmd_flag(int argc, const char* const* argv)
{
    db_chat_rec* c = db_chat(cmd_arg(argc, argv, flag_args::jid), 0);
    if (!c)
        return;
    std::string what = cmd_arg(argc, argv, flag_args::what);
    int value = std::strcmp(cmd_arg(argc, argv, flag_args::value), "1") == 0 ? 1 : 0;
    // Marking unread keeps a count of 7 and raises 0 to 1. An unknown word changes no flag, yet
    // the chat is still saved and emitted.
    if (what == "pin")
        c->pin = value;
    else if (what == "mute")
        c->mute = value;
    else if (what == "archive")
        c->archive = value;
    else if (what == "unread")
        c->unread = value ? std::max(c->unread, 1) : 0;
    db_chat_save();
    emit_chat(c);
}

void cmd_search(int argc, const char* const* argv)
{
    if (char* text = from_client(cmd_arg(argc, argv, search_args::text))) {
        // Chats are searched in store order, newest message first, until 50 hits. db_search frees
        // rec once the callback returns, so the reply is queued inside it.
        db_search(text, search_hits, [](const char* chat, const dm_rec* rec) {
            reply_fields<sres_fields> f(reply_word::sres);
            f[sres_fields::chat] = chat;
            f[sres_fields::id] = dm(rec, dm_id);
            f[sres_fields::time] = dm(rec, dm_time);
            f[sres_fields::chat_name] = tc(chat_name(chat).c_str());
            f[sres_fields::text] = tc(dm(rec, dm_text));
            f[sres_fields::from_me] = dm_i(rec, dm_own) ? "1" : "0";
            f.queue();
        });
        mem_free(text);
    }
    reply(reply_word::sresend);
}

void cmd_contacts(int, const char* const*)
{
    db_names([](const char* key, const char* name, int) {
        // Names on other servers, such as groups, and the own_pn entry are left out.
        if (jid_on(key, svc_user_server) && std::strcmp(key, own_pn) != 0)
            reply(reply_word::contact, key, tc(name));
    });
    reply(reply_word::contactsend);
}

void cmd_clear(int argc, const char* const* argv)
{
    const char* jid = cmd_arg(argc, argv, clear_args::jid);
    db_chat_delete(jid);
    reply(reply_word::delchat, jid);
}

void cmd_quit(int, const char* const*)
{
    // Only flushes the store; no reply is queued here.
    db_flush();
}
