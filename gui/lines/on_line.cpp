// The dispatcher of reply lines and the words of the link itself: the hello,
// the engine's clock and state, the pairing code, notices, the background
// job count and errors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/line_words.h"
#include "gui/lines/lines.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"

// Turns reply lines from the engine into changes of the GUI's shared state, redraw requests and
// follow-up commands. on_line notes the time of arrival, looks up the word in field 0 and calls
// its entry in `replies`; the handlers defined here serve the link itself, while chat, message and
// media words go to functions elsewhere. Handlers mostly set bits in session.dirty, but line_info
// and line_err also draw at once through hooks. session.app carries the progress: 2 once the hello
// is answered, 3 for the state words "qr" and "loggedout", 4 for other state words.
char my_jid[64] = "";
char* qr_rows = nullptr;
int32_t qr_n = 0;
char logout_why[200] = "";
int32_t chats_bulk = 0;
int32_t busy_n = 0;
int32_t busy_max = 0;

int send_cmd(std::initializer_list<const char*> args)
{
    // Without a hook the command is dropped and 0 returned; the handlers below do not look at the
    // result.
    return hook_send ? hook_send(args) : 0;
}

void copy_cut(char* buf, size_t size, const char* text)
{
    if (!buf || size == 0)
        return;
    // A null text is written as an empty string, so the buffer ends up terminated either way.
    std::snprintf(buf, size, "%s", text ? text : "");
}

namespace {

constexpr const char* client_name = "Zeltrani 1.33";

// The answer to the engine's hello: the HMAC of its second field keyed with
// the PASSWORD setting proves that this GUI may drive the engine.
void line_hi(const proto_line* l)
{
    const char* challenge = pl_s(l, hi_fields::challenge);
    uint8_t mac[32];
    // strnlen bounds the key by the field's size, so a password that fills the field without a
    // closing zero is not read past its end. The challenge is hashed as the text that came, with
    // no decoding.
    hmac_sha256(pr.password, strnlen(pr.password, sizeof pr.password), challenge,
                std::strlen(challenge), mac);
    // 32 bytes make 64 digits and a closing zero. Each snprintf writes two digits and a zero,
    // which the next pass overwrites; a byte of 10 becomes "0a".
    char hex[65];
    for (int i = 0; i < 32; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", mac[i]);
    // The setting serves as an index below, so a value outside 0 to 3 falls back to entry 0.
    int cs = pr.charset >= 0 && pr.charset < 4 ? pr.charset : 0;
    send_cmd({"AUTH", hex, charset_names[cs], client_name, pr.lang == 0 ? "pl" : "en", nullptr});
    // Wiped only after send_cmd has returned, because its argument list points into hex.
    wipe(mac, sizeof mac);
    wipe(hex, sizeof hex);
    // Set without waiting for the verdict: OK "auth" clears the link error, ERR "auth" closes the
    // link, and a STATE line moves on to 3 or 4.
    session.app = 2;
}

void line_ok(const proto_line* l)
{
    if (std::strcmp(pl_s(l, ok_fields::what), "auth") == 0)
        session.link_err[0] = 0;
}

void line_time(const proto_line* l)
{
    // The offset is this machine's clock minus the engine's: 7203 here against 3 there hands 7200
    // to tz_round.
    tz_off = tz_round(amiga_now() - pl_l(l, time_fields::seconds));
}

void line_state(const proto_line* l)
{
    // Read before session.app changes, as the branch for a paired account must know whether
    // pairing has just ended.
    int32_t before = session.app;
    const char* word = pl_s(l, state_fields::word);
    copy_cut(session.zt_state, sizeof session.zt_state, word);
    // An empty JID field leaves the stored one as it is.
    if (*pl_s(l, state_fields::jid))
        copy_cut(my_jid, sizeof my_jid, pl_s(l, state_fields::jid));

    bool logged_out = std::strcmp(word, "loggedout") == 0;
    if (logged_out || std::strcmp(word, "qr") == 0) {
        if (iconified)
            session.restore_req = 1;
        // Done only on entering the pairing state. A repeated "qr" state must not discard a code
        // that line_qr has already stored.
        if (session.app != 3) {
            session.app = 3;
            qr_n = 0;
            if (conv.cur && hook_open_chat)
                hook_open_chat(nullptr);
            editor.focus = nullptr;
            menu.menu_kind = 0;
        }
        // A logout voids the code at hand even if state 3 was already set, and PAIR asks for a new
        // one.
        if (logged_out) {
            qr_n = 0;
            send_cmd({"PAIR", nullptr});
        }
    } else {
        session.app = 4;
        // After pairing the list is fetched even if one was loaded before, since it may belong to
        // another account. A mere reconnect with a loaded list sends no CHATS.
        if (before == 3 || !session.chats_loaded) {
            send_cmd({"CHATS", nullptr});
            chats_bulk = 1;
        }
        // The pending mark is set before sending, so a second STATE line or request_history does
        // not ask again while the answer is due.
        if (conv.cur && !conv.cur->hist_loaded && !conv.cur->hist_pending) {
            conv.cur->hist_pending = 1;
            send_cmd({"HIST", conv.cur->jid, "40", "0", nullptr});
        }
    }
    session.dirty |= dirty_all;
}

// The pairing code: n rows of n characters joined by n - 1 separators. A
// text too short for its size, or a size that is not positive, gives no code.
void line_qr(const proto_line* l)
{
    long n = pl_l(l, qr_fields::size);
    // The old copy is released first; the new one is the GUI's own, because the line's fields do
    // not outlive the call.
    mem_free(qr_rows);
    qr_rows = mem_strdup(pl_s(l, qr_fields::rows));
    // n * n characters and n - 1 separators make n * (n + 1) - 1: a size of 21 needs 461. The
    // limit of 46340 is the largest number whose square fits a signed 32-bit integer.
    long long need = n > 0 && n <= 46340 ? (long long)n * (n + 1) - 1 : -1;
    qr_n = qr_rows && need >= 0 && (long long)std::strlen(qr_rows) >= need ? int32_t(n) : 0;
    if (session.app == 3)
        session.dirty |= dirty_all;
}

void line_reload()
{
    send_cmd({"CHATS", nullptr});
    chats_bulk = 1;
}

void line_info(const proto_line* l)
{
    // The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    status("%s", eng_tr(pl_s(l, notice_fields::text)));
    if (conv.cur && hook_draw_messages_only)
        hook_draw_messages_only();
}

void line_busy(const proto_line* l)
{
    // A count is never negative, nor anywhere near a 32-bit number: kept in
    // a range where the batch sum below cannot overflow.
    constexpr long busy_cap = 1'000'000;
    int32_t n = int32_t(std::clamp(pl_l(l, busy_fields::jobs), 0L, busy_cap));
    // busy_max grows only when the count passes it: counts 5, 3, 6 give sizes 5, 5, 8, the last by
    // adding the 3 new jobs. Growth needs busy_max below n, so the sum stays under two million.
    if (busy_n == 0)
        busy_max = n;
    else if (n > busy_max)
        busy_max += n - busy_n > 0 ? n - busy_n : 0;
    busy_n = n;
    if (n == 0)
        busy_max = 0;
    session.dirty |= dirty_list;
}

void draw_all_now()
{
    if (hook_draw_all)
        hook_draw_all();
}

void line_err(const proto_line* l)
{
    std::string_view place = pl_s(l, notice_fields::place);
    const char* text = pl_s(l, notice_fields::text);
    if (place == "logout") {
        copy_cut(logout_why, sizeof logout_why, text);
        session.dirty |= dirty_all;
        return;
    }
    if (place == "auth") {
        // The engine refused the hello answer: the password is wrong. Stay
        // offline for an hour and let the user fix it in Settings.
        const char* why = S("Błąd połączenia", "Connection error");
        copy_cut(session.link_err, sizeof session.link_err, why);
        link_close();
        if (hook_on_disconnect)
            hook_on_disconnect();
        // Written after hook_on_disconnect, and dlg_err after hook_open_settings, so these values
        // stand whatever the hooks put there.
        session.next_retry = amiga_now() + 3600;
        if (hook_open_settings)
            hook_open_settings();
        copy_cut(dialogs.dlg_err, sizeof dialogs.dlg_err, why);
        draw_all_now();
        return;
    }
    // With the dialog closed the error falls through to the status line at the end; the "group"
    // case below does the same.
    if (place == "new" && dialogs.dlg == dlg_new_chat) {
        copy_cut(dialogs.dlg_err, sizeof dialogs.dlg_err, eng_tr(text));
        draw_all_now();
        return;
    }
    if (place == "group" && (dialogs.dlg == dlg_info || dialogs.dlg == dlg_picker || dialogs.dlg == dlg_input)) {
        copy_cut(dialogs.dlg_err, sizeof dialogs.dlg_err, eng_tr(text));
        dialogs.dlg_ok[0] = 0;
        draw_all_now();
        return;
    }
    // These two undo the mark of a request that has now failed, then go on to the common report.
    if (place == "info")
        info_loading = 0;
    else if (place == "play")
        activity.playing_msg = nullptr;
    status("%s: %s", S("Błąd", "Error"), eng_tr(text));
    zt_log("blad (%s): %s", pl_s(l, notice_fields::place), text);
    session.dirty |= dirty_messages;
}

void to_media(proto_line* l, const unsigned char* payload, long length)
{
    if (hook_media_line)
        hook_media_line(l, payload, length);
}

// Every reply word with the function that takes it.
using reply_handler = void (*)(proto_line* l, const unsigned char* payload, long length);
constexpr auto replies = [] {
    word_handlers<reply_word, reply_handler> t;
    auto set = [&t](reply_word w, reply_handler fn) { t.set(w, fn); };
    set(reply_word::hi, [](proto_line* l, const unsigned char*, long) { line_hi(l); });
    set(reply_word::ok, [](proto_line* l, const unsigned char*, long) { line_ok(l); });
    set(reply_word::time, [](proto_line* l, const unsigned char*, long) { line_time(l); });
    set(reply_word::state, [](proto_line* l, const unsigned char*, long) { line_state(l); });
    set(reply_word::qr, [](proto_line* l, const unsigned char*, long) { line_qr(l); });
    // PONG only proves that the link lives, as every line does.
    set(reply_word::pong, [](proto_line*, const unsigned char*, long) {});
    set(reply_word::chat, [](proto_line* l, const unsigned char*, long) { line_chat(l); });
    set(reply_word::chatsend, [](proto_line*, const unsigned char*, long) { line_chatsend(); });
    set(reply_word::msg, [](proto_line* l, const unsigned char*, long) { line_msg(l, false); });
    set(reply_word::hmsg, [](proto_line* l, const unsigned char*, long) { line_msg(l, true); });
    set(reply_word::histend, [](proto_line* l, const unsigned char*, long) { line_histend(l); });
    set(reply_word::reload, [](proto_line*, const unsigned char*, long) { line_reload(); });
    set(reply_word::ack, [](proto_line* l, const unsigned char*, long) { line_ack(l); });
    set(reply_word::delmsg, [](proto_line* l, const unsigned char*, long) { line_delmsg(l); });
    set(reply_word::delchat, [](proto_line* l, const unsigned char*, long) { line_delchat(l); });
    set(reply_word::typing, [](proto_line* l, const unsigned char*, long) { line_typing(l); });
    set(reply_word::pres, [](proto_line* l, const unsigned char*, long) { line_pres(l); });
    set(reply_word::info, [](proto_line* l, const unsigned char*, long) { line_info(l); });
    set(reply_word::open, [](proto_line* l, const unsigned char*, long) { line_open(l); });
    set(reply_word::busy, [](proto_line* l, const unsigned char*, long) { line_busy(l); });
    set(reply_word::err, [](proto_line* l, const unsigned char*, long) { line_err(l); });
    // Runs last, so a media word that also had an entry above would end up with to_media.
    for (reply_word w : media_replies)
        set(w, to_media);
    return t;
}();
// A word added to reply_word without an entry above stops the build here instead of leaving an
// empty pointer to be called.
static_assert(replies.complete(), "every reply word has its handler");

} // namespace

void on_line(proto_line* line, const unsigned char* payload, long length)
{
    // Stamped before the null test, so a call without a line still counts as a sign of life.
    session.last_rx = amiga_now();
    if (!line)
        return;
    // Any other word only proves that the link lives.
    if (std::optional<reply_word> w = reply_of(pl_s(line, 0)))
        replies.fn[size_t(*w)](line, payload, length);
}
