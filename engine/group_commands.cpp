/*
 * Turns the GUI's group commands into requests to the service, and the answers into reply lines.
 * Each request is a node tree built in a local arena; iq_sync then blocks until the answer,
 * decoded into that same arena, arrives or the wait runs out. Anything needed later is therefore
 * copied or replied before ar_free, and every exit after the arena is set up frees it. Names and
 * chats are recorded once the service has accepted the change; a refusal becomes an error line
 * instead. Contact details are worked out locally, without a request.
 */
#include "engine/group_commands.h"

#include "engine/chars.h"
#include "engine/chat_lines.h"
#include "engine/dispatch.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "net/random.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The waits are in seconds, as iq_sync takes them, and bound how long a command can block while
// the service stays silent.
constexpr int create_wait = 25;
constexpr int change_wait = 20;
constexpr int info_wait = 15;
constexpr size_t description_max = 999;

// An attribute (NULL when absent) that holds exactly `word`.
bool attr_is(const char* value, std::string_view word)
{
    // The null test must come first, since a string_view may not be built from NULL. Comparing
    // with a string_view compares the characters, not the pointers.
    return value && value == word;
}

// The group server's address: an empty user part at the group domain.
const char* group_server_addr()
{
    // Static, so the returned pointer stays valid after the call and the text is built once.
    static const std::string addr = std::string("@") + svc_group_server;
    return addr.c_str();
}

// A text converted from the GUI's charset, freed with the holder.
struct client_text {
    char* text;
    explicit client_text(const char* from) : text(from_client(from)) {}
    ~client_text() { mem_free(text); }
    client_text(const client_text&) = delete;
    client_text& operator=(const client_text&) = delete;
};

// The group key of a new group: 16 upper-case hexadecimal digits.
std::string random_key()
{
    unsigned char r[8];
    zt_random(r, sizeof r);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string key;
    for (unsigned char b : r) {
        // The high half of the byte goes first: 0xA7 gives "A7", so 8 bytes give 16 digits.
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

// The "INFOEND" line that closes a chat's information.
void info_end(const char* jid, const char* description, const char* members)
{
    reply_fields<infoend_fields> f(reply_word::infoend);
    f[infoend_fields::jid] = jid;
    f[infoend_fields::description] = description;
    f[infoend_fields::members] = members;
    f.queue();
}

void group_error(const char* text)
{
    reply(reply_word::err, "group", tc(text));
}

// The reason a participant of a member change was refused, or "" when the
// service took it: its "error" code turned into words where they are known.
std::string participant_refusal(const wn_node* answer, const char* action)
{
    // The answer repeats the action's name as a child ("add", "remove" and so on) with one
    // participant node per person. The request as a whole can succeed while a person in it is
    // refused, so this is checked in addition to iq_err. The first refusal found is the one
    // returned.
    const wn_node* part = wn_child(answer, action);
    if (!part || part->content_kind != WN_CHILDREN)
        return "";
    for (int i = 0; i < part->child_count; i++) {
        const wn_node* p = part->children[i];
        const char* code = wn_attr(p, "error");
        if (!attr_is(p->tag, "participant") || !code || attr_is(code, "200"))
            continue;
        if (attr_is(code, "403"))
            return "ta osoba nie pozwala dodawać się do grup";
        if (attr_is(code, "409"))
            return "już jest w grupie";
        if (attr_is(code, "404"))
            return "nie ma WhatsAppa";
        // A code without known words is passed on as it came. It still points into the answer, but
        // the std::string result copies it before the caller frees the arena.
        return code;
    }
    return "";
}

// The text of a node's byte content, cut to `max` bytes without splitting a
// character.
std::string node_text(const wn_node* n, size_t max)
{
    if (!n || n->content_kind != WN_BYTES || !n->content)
        return "";
    std::string_view text(reinterpret_cast<const char*>(n->content), size_t(n->content_len));
    // The text ends at the first NUL byte; when there is none, find gives npos and substr keeps
    // everything.
    text = text.substr(0, text.find('\0'));
    if (text.size() > max) {
        // text[end] is the first byte to be dropped. If it is a UTF-8 continuation byte
        // (10xxxxxx), the cut falls inside a character, so it moves back to that character's lead
        // byte. With max 999 and a two-byte letter at offsets 998 and 999, end goes from 999 to
        // 998 and the whole letter is left out.
        size_t end = max;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end--;
        text = text.substr(0, end);
    }
    return std::string(text);
}

void group_info(const char* group)
{
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "w:g2", "type", "get", "to", group);
    wn_add(&a, iq, wn(&a, "query", "request", "interactive"));
    const wn_node* g = wn_child(iq_sync(&a, iq, info_wait), "group");
    // Covers silence, a refusal and an answer without group data alike: the GUI gets one error
    // line and no INFOEND.
    if (!g) {
        reply(reply_word::err, "info", tc(pl_of(eng_text::no_group_info)));
        ar_free(&a);
        return;
    }
    int count = 0;
    if (g->content_kind == WN_CHILDREN)
        for (int i = 0; i < g->child_count; i++) {
            const wn_node* p = g->children[i];
            if (!attr_is(p->tag, "participant"))
                continue;
            const char* jid = wn_attr(p, "jid");
            const char* phone = wn_attr(p, "phone_number");
            // The phone number is preferred as the member's address; the jid serves when no number
            // was sent. When both are there, the pair is also recorded, so that the two addresses
            // can later be matched to one person.
            const char* addr = phone ? phone : jid;
            if (!addr)
                continue;
            char lid[db_jid_max + 1], pn[db_jid_max + 1];
            if (jid && phone && nonad(jid, lid, sizeof lid) && nonad(phone, pn, sizeof pn))
                db_lid_set(lid, pn);
            char key[db_jid_max + 1];
            if (!chat_key(addr, key, sizeof key))
                continue;
            const char* type = wn_attr(p, "type");
            bool admin = attr_is(type, "admin") || attr_is(type, "superadmin");
            reply_fields<member_fields> f(reply_word::member);
            f[member_fields::group] = group;
            f[member_fields::key] = key;
            f[member_fields::name] = tc(person_name(key).c_str());
            f[member_fields::admin] = admin ? "1" : "0";
            f.queue();
            // Counted only after the member's line is queued, so the number in INFOEND agrees with
            // the MEMBER lines before it; skipped nodes do not count.
            count++;
        }
    if (const char* subject = wn_attr(g, "subject"))
        db_name_set(group, subject, 2);
    std::string description = node_text(wn_child(wn_child(g, "description"), "body"), description_max);
    char n[16];
    std::snprintf(n, sizeof n, "%d", count);
    info_end(group, tc(description.c_str()), n);
    ar_free(&a);
}

} // namespace

void cmd_gcreate(int argc, const char* const* argv)
{
    client_text name(cmd_arg(argc, argv, gcreate_args::name));
    std::string members = cmd_arg(argc, argv, gcreate_args::members);
    // Catches both a conversion that gave nothing and an empty name, before an arena exists that
    // would need freeing.
    if (!name.text || !name.text[0]) {
        group_error(pl_of(eng_text::group_name_missing));
        return;
    }
    wn_arena a{};
    wn_node* iq = wn(&a, "iq", "xmlns", "w:g2", "type", "set", "to", group_server_addr());
    wn_node* create = wn_add(&a, iq, wn(&a, "create", "subject", name.text, "key", random_key().c_str()));
    int count = 0;
    // Splits at commas and skips empty pieces. For "a@x,,b@x" start takes the values 0, 4 and 5,
    // two participants are added, and start becomes 9, past the size of 8, which ends the loop. An
    // empty list makes one pass and adds no one.
    for (size_t start = 0; start <= members.size();) {
        size_t end = members.find(',', start);
        if (end == std::string::npos)
            end = members.size();
        std::string member = members.substr(start, end - start);
        if (!member.empty()) {
            wn_add(&a, create, wn(&a, "participant", "jid", member.c_str()));
            count++;
        }
        start = end + 1;
    }
    if (count == 0) {
        group_error(pl_of(eng_text::members_missing));
        ar_free(&a);
        return;
    }
    // Sent before the blocking wait, so the GUI has something to show for up to create_wait
    // seconds.
    reply(reply_word::info, "group", tc(pl_of(eng_text::group_creating)));
    const wn_node* answer = iq_sync(&a, iq, create_wait);
    const char* err = iq_err(answer);
    // With an error the id is not looked up at all. Both err and id may point into the arena, so
    // they are used or copied before it is freed.
    const char* id = err ? nullptr : wn_attr(wn_child(answer, "group"), "id");
    if (!id || !id[0]) {
        char text[300];
        std::snprintf(text, sizeof text, "%.*s%s)", int(prefix_of(eng_text::group_create_failed).size()),
                      prefix_of(eng_text::group_create_failed).data(), err ? err : "brak id");
        group_error(text);
        ar_free(&a);
        return;
    }
    std::string jid = id;
    // The id may come without a domain; chats are stored under the full address, so the group
    // domain is added then.
    if (jid.find('@') == std::string::npos)
        jid = jid + "@" + svc_group_server;
    ar_free(&a);
    db_name_set(jid.c_str(), name.text, 2);
    if (db_chat_rec* c = db_chat(jid.c_str(), 1)) {
        c->is_group = 1;
        c->time = now_ts();
        db_chat_save();
        emit_chat(c);
    }
    zt_log("grupa utworzona: %s (%d osob)", jid.c_str(), count);
    reply(reply_word::open, jid.c_str());
    reply(reply_word::info, "group", tc(pl_of(eng_text::group_created)));
}

void cmd_gset(int argc, const char* const* argv)
{
    const char* group = cmd_arg(argc, argv, gset_args::group);
    std::string action = cmd_arg(argc, argv, gset_args::action);
    const char* argument = cmd_arg(argc, argv, gset_args::argument);
    const std::string suffix = std::string("@") + svc_group_server;
    // A target outside the group domain or an empty action is dropped without a reply.
    if (!std::strstr(group, suffix.c_str()) || action.empty())
        return;
    bool member_action = action == "add" || action == "remove" || action == "promote" || action == "demote";
    const char* success;
    wn_arena a{};
    wn_node* iq;
    // Lives to the end of the function because the converted name is needed twice: in the request,
    // and for the local record once the service has agreed. Other actions convert an empty text.
    client_text subject(action == "subject" ? argument : "");
    // Leaving is addressed to the group server and names the group in a child node; the other
    // actions are addressed to the group itself.
    if (action == "leave") {
        iq = wn(&a, "iq", "xmlns", "w:g2", "type", "set", "to", group_server_addr());
        wn_node* leave = wn_add(&a, iq, wn(&a, "leave"));
        wn_add(&a, leave, wn(&a, "group", "id", group));
        success = "Opuszczono grupę";
    } else if (action == "subject") {
        iq = wn(&a, "iq", "xmlns", "w:g2", "type", "set", "to", group);
        wn_node* s = wn_add(&a, iq, wn(&a, "subject"));
        wn_text(&a, s, subject.text ? subject.text : "");
        success = "Zmieniono nazwę grupy";
    } else if (member_action) {
        iq = wn(&a, "iq", "xmlns", "w:g2", "type", "set", "to", group);
        // The action word doubles as the element name, which is why member_action admits just the
        // four known words. participant_refusal looks for the same name in the answer.
        wn_node* change = wn_add(&a, iq, wn(&a, action.c_str()));
        wn_add(&a, change, wn(&a, "participant", "jid", argument));
        success = action == "add"      ? "Dodano do grupy"
                  : action == "remove" ? "Usunięto z grupy"
                  : action == "promote" ? "Nadano uprawnienia administratora"
                                        : "Odebrano uprawnienia administratora";
    } else {
        ar_free(&a);
        return;
    }
    const wn_node* answer = iq_sync(&a, iq, change_wait);
    std::string reason;
    // The reason is copied into a string here because iq_err may return text that belongs to the
    // arena freed below.
    if (const char* err = iq_err(answer))
        reason = err;
    else if (member_action)
        reason = participant_refusal(answer, action.c_str());
    ar_free(&a);
    if (!reason.empty()) {
        group_error((std::string(prefix_of(eng_text::failed)) + reason).c_str());
        return;
    }
    // The new subject is the group's name once the service has taken it: a
    // refused rename leaves the name the group still has.
    if (action == "subject" && subject.text && subject.text[0])
        db_name_set(group, subject.text, 2);
    if (db_chat_rec* c = db_chat(group, 0))
        emit_chat(c);
    reply_fields<gok_fields> f(reply_word::gok);
    f[gok_fields::group] = group;
    f[gok_fields::text] = tc(success);
    f[gok_fields::action] = action.c_str();
    f.queue();
}

void cmd_info(int argc, const char* const* argv)
{
    const char* jid = cmd_arg(argc, argv, info_args::jid);
    if (is_group(jid)) {
        group_info(jid);
        return;
    }
    std::string_view j(jid);
    // The number is "+" and the part before '@': "48123@host" gives "+48123". Without an '@' the
    // whole text is taken.
    std::string number(1, '+');
    number += j.substr(0, j.find('@'));
    info_end(jid, number.c_str(), "0");
}
