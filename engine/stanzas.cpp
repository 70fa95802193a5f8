/*
 * Decodes each frame from the service and passes the stanza to one handler chosen by its tag. The
 * handlers change the session state, the stored chats and the message statuses, and queue lines
 * for the GUI. Receipts, notifications and calls are acknowledged before their type is acted on,
 * so ignored ones are acknowledged too. The stanza lives in an arena that handle_frame frees on
 * return, so a handler must copy what it wants to keep. Handlers that close the connection set
 * reconnect_at instead of connecting again themselves.
 */
#include "engine/stanzas.h"

#include "engine/chat_lines.h"
#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/incoming.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_retry.h"
#include "engine/message_status.h"
#include "engine/outgoing/fanout.h"
#include "engine/outgoing/retries.h"
#include "engine/pairing.h"
#include "engine/prekey_upload.h"
#include "engine/reply_writer.h"
#include "engine/stanza_build.h"
#include "engine/stanza_log.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "wire/codec.h"
#include "wire/jid.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t recv_dump_max = 260;
constexpr size_t debug_dump_max = 7999;
constexpr size_t refusal_dump_max = 400;
constexpr size_t ack_dump_max = 300;
// A server time outside these is no real clock reading (the upper one is
// the year 2100); one past it would throw every stored time off by more
// than they can hold.
constexpr long srv_time_min = 1599999999;
constexpr long srv_time_max = 4102444800;
constexpr int login_iq_seconds = 15;
constexpr int64_t ring_age_max = 60;

const char* first_tag(const wn_node* n)
{
    if (!n || n->content_kind != WN_CHILDREN || n->child_count < 1 || !n->children[0])
        return nullptr;
    return n->children[0]->tag;
}

wn_node* first_child(const wn_node* n)
{
    if (!n || n->content_kind != WN_CHILDREN || n->child_count < 1)
        return nullptr;
    return n->children[0];
}

std::string dump(const wn_node* n, size_t max)
{
    // One byte more than max for the terminator; the string is then cut there, so its length is
    // that of the text.
    std::string out(max + 1, '\0');
    stanza_dump(n, out.data(), out.size(), max);
    out.resize(std::strlen(out.c_str()));
    return out;
}

void on_iq(wn_arena* a, const wn_node* st)
{
    // Answers to our own requests are taken first; what iq_answer does not claim is looked at as a
    // request from the service.
    if (iq_answer(st))
        return;
    const char* child = first_tag(st);
    if (wn_is(child, "pair-device")) {
        pair_device(st);
    } else if (wn_is(child, "pair-success")) {
        pair_success(st);
    } else if (wn_is(child, "ping")) {
        send_node(wn(a, "iq", "type", "result", "to", user_server_addr(), "id", wn_attr(st, "id")));
    }
}

void on_success(wn_arena* a, const wn_node* st)
{
    int64_t now = now_ts();
    logged_in = 1;
    login_ts = now;
    diag_until = now + 120;
    long t = wn_attr_l(st, "t", 0);
    // A missing t reads as 0 and fails the test, leaving the earlier offset in force.
    if (t > srv_time_min && t < srv_time_max) {
        // The offset is what the local clock lacks: a server time of 1700000100 against a local
        // 1700000000 gives 100.
        set_srv_off(int64_t(t) - clock_now());
        kv_put("dev", "srvoff", &srv_off, sizeof srv_off);
        char text[24];
        std::snprintf(text, sizeof text, "%ld", t);
        reply(reply_word::time, text);
    }
    jid_user(dev.jid, own_pn, sizeof own_pn);
    if (const char* lid = wn_attr(st, "lid")) {
        std::snprintf(dev.lid, sizeof dev.lid, "%s", lid);
        jid_user(dev.lid, own_lid, sizeof own_lid);
        save_dev();
    }
    // Runs even when this login brought no lid, as own_lid may be known from before.
    if (own_lid[0])
        db_lid_set(own_lid, own_pn);
    zt_log("zalogowano jako %s", dev.jid);

    wn_node* count = wn(a, "iq", "xmlns", "encrypt", "type", "get", "to", user_server_addr());
    wn_add(a, count, wn(a, "count"));
    wn_node* answer = iq_sync(a, count, login_iq_seconds);
    if (wn_node* c = wn_child(answer, "count")) {
        long value = wn_attr_l(c, "value", -1);
        // A count of 0 to 9 calls for more keys, 10 or more does not. An answer without a value
        // yields -1 and uploads nothing. The first upload of a device is the larger one, 100
        // against 50.
        if (value >= 0 && value <= 9)
            upload_prekeys(dev.prekeys_uploaded == 0 ? 100 : 50);
    }
    // The requests above wait for the service, and the connection may have been lost meanwhile;
    // "online" must not be announced then.
    if (!C.connected)
        return;
    wn_node* passive = wn(a, "iq", "xmlns", "passive", "type", "set", "to", user_server_addr());
    wn_add(a, passive, wn(a, "active"));
    iq_sync(a, passive, login_iq_seconds);
    if (dev.push_name[0])
        send_node(wn(a, "presence", "type", "available", "name", dev.push_name));
    set_state("online");
}

void on_failure(const wn_node* st)
{
    long reason = wn_attr_l(st, "reason", 0);
    std::string d = dump(st, refusal_dump_max);
    zt_log("failure %ld: %s", reason, d.c_str());
    // These reasons end the registration, so the device is dropped. Any other, 405 included, keeps
    // it, and all of them lead to a new connection after 3 seconds.
    if (reason == 401 || reason == 403 || reason == 406) {
        drop_dev(d.c_str());
        set_state("loggedout");
    }
    if (reason == 405 && ui_ready)
        reply(reply_word::err, "state", tc(pl_of(eng_text::client_too_old)));
    eng_close();
    reconnect_at = now_ts() + 3;
}

void on_stream_error(const wn_node* st)
{
    const char* code = wn_attr(st, "code");
    const wn_node* conflict = wn_child(st, "conflict");
    zt_log("stream:error %s", dump(st, refusal_dump_max).c_str());
    eng_close();
    logged_in = 0;
    int64_t now = now_ts();
    const char* type = wn_attr(conflict, "type");
    // The code is tested before the conflict, and the first match decides. Only 515 reconnects at
    // once; a dropped device waits 2 seconds and a replaced session 60, which keeps it from
    // displacing its replacement straight away.
    if (wn_is(code, "515")) {
        reconnect_at = now;
    } else if (wn_is(code, "401")) {
        drop_dev("stream:error 401");
        set_state("loggedout");
        reconnect_at = now + 2;
    } else if (wn_is(type, "device_removed")) {
        drop_dev("device_removed");
        set_state("loggedout");
        reconnect_at = now + 2;
    } else if (wn_is(type, "replaced")) {
        set_state("offline");
        reconnect_at = now + 60;
    } else {
        reconnect_at = now + 3;
    }
}

// Looks up the chat of each id on its own; chat is only the fallback for an id the store does not
// know.
void status_of(const char* id, const std::string& chat, long status)
{
    const char* known = db_chat_of(id);
    set_status(known ? known : chat.c_str(), id, status);
}

void on_receipt(const wn_node* st)
{
    const char* type = wn_attr(st, "type");
    const char* id = wn_attr(st, "id");
    ack(st, "receipt");
    // In a group the participant is the one that sent the receipt, while from names the group.
    ws_note_device(wn_attr(st, "participant") ? wn_attr(st, "participant") : wn_attr(st, "from"));
    if (!id)
        return;
    // Together with on_ack the statuses are -1 for failed, 1 accepted by the service, 2 delivered,
    // 3 read and 4 played.
    long status;
    if (!type || !type[0]) {
        status = 2;
    } else if (wn_is(type, "read")) {
        status = 3;
    } else if (wn_is(type, "played")) {
        status = 4;
    } else if (wn_is(type, "retry")) {
        ws_retry(st);
        return;
    } else if (wn_is(type, "read-self")) {
        const char* who = wn_attr(st, "recipient") ? wn_attr(st, "recipient") : wn_attr(st, "from");
        std::string k = chat_key_of(who);
        db_chat_rec* c = k.empty() ? nullptr : db_chat(k.c_str(), 0);
        // The chat was read elsewhere, so its unread count is cleared. When the count is 0 already
        // nothing is saved or sent, so a repeated receipt changes nothing.
        if (c && c->unread) {
            c->unread = 0;
            db_chat_save();
            if (ui_ready)
                emit_chat(c);
        }
        return;
    } else {
        return;
    }
    const char* known = db_chat_of(id);
    std::string chat = known ? known : chat_key_of(wn_attr(st, "from"));
    set_status(chat.c_str(), id, status);
    // One receipt may cover several messages: its own id and the ids in its list get the same
    // status.
    if (wn_node* list = wn_child(st, "list"); list && list->content_kind == WN_CHILDREN)
        for (int i = 0; i < list->child_count; i++)
            if (const char* item = wn_attr(list->children[i], "id"))
                status_of(item, chat, status);
}

void on_notification(const wn_node* st)
{
    const char* type = wn_attr(st, "type");
    const char* from = wn_attr(st, "from");
    ack(st, "notification");
    if (!type)
        return;
    if (wn_is(type, "mediaretry")) {
        media_retry_notify(st);
    } else if (wn_is(type, "encrypt")) {
        // A count node without a value reads as 50 and starts no upload.
        if (wn_node* count = wn_child(st, "count"); count && wn_attr_l(count, "value", 50) <= 9)
            upload_prekeys(50);
        if (wn_child(st, "identity") && from)
            ws_invalidate_devices(jid_bare(from).c_str());
    } else if (wn_is(type, "devices") && from) {
        ws_invalidate_devices(jid_bare(from).c_str());
    } else if (wn_is(type, "w:gp2") && from) {
        if (const char* subject = wn_attr(wn_child(st, "subject"), "subject")) {
            if (db_chat_rec* c = db_chat(from, 1)) {
                // The copy is made first, so that without memory the old name stays instead of a
                // null one.
                char* name = mem_strdup(subject);
                if (name) {
                    mem_free(c->name);
                    c->name = name;
                }
                db_chat_save();
                if (ui_ready)
                    emit_chat(c);
            }
            db_name_set(from, subject, 2);
        }
        if (st->content_kind == WN_CHILDREN)
            for (int i = 0; i < st->child_count; i++) {
                const char* tag = st->children[i]->tag;
                if (wn_is(tag, "add") || wn_is(tag, "remove") || wn_is(tag, "leave")) {
                    // The members changed, so the stored record of the group is dropped; doing it
                    // once is enough, hence the break.
                    kv_del("grp", from);
                    break;
                }
            }
    } else if (wn_is(type, "companion_reg_refresh")) {
        companion_refresh(st);
    }
}

void on_presence(const wn_node* st)
{
    const char* from = wn_attr(st, "from");
    if (!from || !ui_ready)
        return;
    const char* last = wn_attr(st, "last");
    // The reply line keeps only pointers, so this string must live until queue has run.
    const std::string chat = chat_key_of(from);
    reply_fields<pres_fields> f(reply_word::pres);
    f[pres_fields::jid] = chat.c_str();
    // Anything but "unavailable" counts as online, a missing type included; a last that is missing
    // or "deny" becomes "0".
    f[pres_fields::online] = wn_is(wn_attr(st, "type"), "unavailable") ? "0" : "1";
    f[pres_fields::last_seen] = !last || wn_is(last, "deny") ? "0" : last;
    f.queue();
}

void on_chatstate(const wn_node* st)
{
    const wn_node* first = first_child(st);
    const char* from = wn_attr(st, "from");
    if (!first || !from || !ui_ready)
        return;
    const char* participant = wn_attr(st, "participant");
    std::string name = participant ? person_name(chat_key_of(participant).c_str()) : "";
    const std::string chat = chat_key_of(from);
    reply_fields<typing_fields> f(reply_word::typing);
    f[typing_fields::chat] = chat.c_str();
    f[typing_fields::name] = tc(name.c_str());
    f[typing_fields::composing] = wn_is(first->tag, "composing") ? "1" : "0";
    f[typing_fields::recording] = wn_is(wn_attr(first, "media"), "audio") ? "1" : "0";
    f.queue();
}

void on_call(const wn_node* st)
{
    const wn_node* offer = wn_child(st, "offer");
    const wn_node* first = first_child(st);
    ack(st, "call");
    // Mode 0 only logs the offer, mode 1 stores it in the chat, and 2 and above also ring.
    if (eng_call_mode == 0) {
        if (offer)
            zt_log("polaczenie przychodzace - pominiete (Ustawienia: Polaczenia wylaczone)");
        return;
    }
    const char* from = wn_attr(st, "from");
    if (offer && from) {
        const char* call_id = wn_attr(offer, "call-id") ? wn_attr(offer, "call-id") : wn_attr(st, "id");
        const char* caller = wn_attr(offer, "call-creator") ? wn_attr(offer, "call-creator") : from;
        bool video = wn_child(offer, "video") != nullptr;
        const char* caller_pn = wn_attr(offer, "caller_pn");
        // When the caller is given by lid, the phone number that came along is recorded before the
        // chat key is looked up.
        if (caller_pn && std::strstr(caller, "@lid"))
            db_lid_set(jid_bare(caller).c_str(), jid_bare(caller_pn).c_str());
        std::string chat = chat_key_of(caller);
        int64_t now = now_ts();
        const char* t = wn_attr(st, "t");
        long when = t ? std::strtol(t, nullptr, 10) : long(now);
        // The message id is made from the call's, so a repeated offer of one call gets the same
        // id.
        std::string msg_id = std::string("call-") + (call_id ? call_id : "?");
        if (!chat.empty()) {
            dm_rec* m = dm_new();
            if (m) {
                dm_set(m, dm_id, msg_id.c_str());
                dm_seti(m, dm_time, when);
                dm_set(m, dm_kind, "system");
                dm_set(m, dm_text, pl_of(video ? eng_text::video_call_ring : eng_text::voice_call_ring));
                store_and_emit(chat.c_str(), m, 1);
                dm_free(m);
            }
        }
        // With now 1000 and t 930 the age is 70: the call is still stored, but too old to ring.
        // Without a t the age counts as 0.
        long age = t ? long(now - when) : 0;
        zt_log("polaczenie przychodzace %s od %s (%s), %ld s temu%s", call_id ? call_id : "?", caller,
               video ? "wideo" : "glos", age, age > ring_age_max ? " - stare, bez okna" : "");
        if (ui_ready && eng_call_mode >= 2 && age <= ring_age_max) {
            reply_fields<call_ring_fields> f(reply_word::call);
            f[call_ring_fields::what] = "ring";
            f[call_ring_fields::chat] = chat.c_str();
            f[call_ring_fields::call_id] = call_id ? call_id : "";
            f[call_ring_fields::creator] = caller;
            f[call_ring_fields::video] = video ? "1" : "0";
            f.queue();
        }
        return;
    }
    const char* tag = first ? first->tag : nullptr;
    const char* call_id = wn_attr(first, "call-id");
    // Each of these ends the ringing in the GUI, an accept too, and the tag goes along as the
    // reason.
    if ((wn_is(tag, "terminate") || wn_is(tag, "reject") || wn_is(tag, "accept")) && call_id && ui_ready) {
        reply_fields<call_end_fields> f(reply_word::call);
        f[call_end_fields::what] = "end";
        f[call_end_fields::call_id] = call_id;
        f[call_end_fields::reason] = tag;
        f.queue();
    }
}

void on_ack(const wn_node* st)
{
    const char* cls = wn_attr(st, "class");
    const char* id = wn_attr(st, "id");
    if (!cls || !id || !wn_is(cls, "message"))
        return;
    const char* error = wn_attr(st, "error");
    // A message that reached only some of its recipient devices keeps
    // showing the failure when the server accepts it.
    if (const char* chat = db_chat_of(id))
        set_status(chat, id, error || ws_partial(id) ? -1 : 1);
    if (error) {
        zt_log("serwer odrzucil wiadomosc: %s", dump(st, ack_dump_max).c_str());
        // A refused message to a group is handed to ws_group_resend; any other just keeps its
        // failed status.
        if (is_group(wn_attr(st, "from")))
            ws_group_resend(id);
    }
}

} // namespace

void handle_frame(void*, const uint8_t* data, long length)
{
    wn_arena a{};
    wn_node* st = wn_decode(&a, data, length);
    if (!st) {
        ar_free(&a);
        return;
    }
    if (diag_on())
        log_stanza("<<", st, recv_dump_max);
    // Only whether the variable can be read matters; the content of flag is not looked at. When
    // diagnostics are on as well, the stanza is logged twice, here with up to 7999 characters
    // instead of 260.
    char flag[2];
    if (env_get("ZT_DEBUG", flag, sizeof flag) >= 0)
        log_stanza("<<", st, debug_dump_max);
    const char* tag = st->tag;
    // A stanza whose tag matches none of these is dropped without an answer.
    if (wn_is(tag, "iq"))
        on_iq(&a, st);
    else if (wn_is(tag, "success"))
        on_success(&a, st);
    else if (wn_is(tag, "failure"))
        on_failure(st);
    else if (wn_is(tag, "stream:error"))
        on_stream_error(st);
    else if (wn_is(tag, "message") || wn_is(tag, "status"))
        handle_message(st);
    else if (wn_is(tag, "receipt"))
        on_receipt(st);
    else if (wn_is(tag, "notification"))
        on_notification(st);
    else if (wn_is(tag, "presence"))
        on_presence(st);
    else if (wn_is(tag, "chatstate"))
        on_chatstate(st);
    else if (wn_is(tag, "call"))
        on_call(st);
    else if (wn_is(tag, "ack"))
        on_ack(st);
    else if (wn_is(tag, "xmlstreamend")) {
        eng_close();
        reconnect_at = now_ts() + 2;
    }
    ar_free(&a);
}
