/*
 * Takes the GUI's command vectors and passes each to the function that serves its word. eng_cmd
 * looks the word up, holds back everything but AUTH and PING until ui_ready is set, and calls
 * through a table built at compile time. cmd_auth sets ui_ready after checking the proof against
 * the password stored by link_set_password. Handlers read their arguments through cmd_arg, which
 * turns a missing one into an empty string.
 */
#include "engine/dispatch.h"

#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "engine/chars.h"
#include "engine/chat_export.h"
#include "engine/connection.h"
#include "engine/group_commands.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_commands.h"
#include "engine/outgoing/commands.h"
#include "engine/pictures/avatars.h"
#include "engine/pictures/views.h"
#include "engine/reply_writer.h"
#include "engine/session_commands.h"
#include "engine/state.h"
#include "engine/store_commands.h"
#include "media/video/player.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

int eng_call_mode = 2;

namespace {

std::string password;

// The word the GUI signs to prove it knows the password: the third field of
// the hello line.
constexpr const char challenge[] = "standalone";

// The proof is the HMAC-SHA256 of the challenge word, keyed with the password and written as 64
// lowercase hex digits; uppercase digits do not match.
bool proof_accepted(const char* proof)
{
    // "-" stands in for a proof only once the GUI has authenticated, so it can repeat AUTH, for
    // example with another charset.
    if (std::strcmp(proof, "-") == 0)
        return ui_ready != 0;
    // The comparison below reads 64 bytes of the proof, so a shorter one must be turned away
    // first.
    if (std::strlen(proof) != 64)
        return false;
    unsigned char mac[32];
    hmac_sha256(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                reinterpret_cast<const unsigned char*>(challenge), sizeof challenge - 1, mac);
    static constexpr char digits[] = "0123456789abcdef";
    char expected[65];
    for (int i = 0; i < 32; i++) {
        // The high half of the byte comes first: 0xA5 becomes "a5".
        expected[2 * i] = digits[mac[i] >> 4];
        expected[2 * i + 1] = digits[mac[i] & 15];
    }
    expected[64] = 0;
    // ct_equal is used instead of strcmp so that the time taken does not tell how many leading
    // digits were right.
    int ok = ct_equal(reinterpret_cast<const unsigned char*>(expected),
                      reinterpret_cast<const unsigned char*>(proof), 64);
    wipe(mac, sizeof mac);
    wipe(expected, sizeof expected);
    return ok == 1;
}

void cmd_auth(int argc, const char* const* argv)
{
    // A refused proof gets no reply and leaves the charset and ui_ready unchanged.
    if (!proof_accepted(cmd_arg(argc, argv, auth_args::proof)))
        return;
    zt_set_charset(cmd_arg(argc, argv, auth_args::charset));
    // Must be set before conn_after_auth: show_qr sends its code only when ui_ready is set, and
    // warn_logout would go on holding its texts.
    ui_ready = 1;
    reply(reply_word::ok, "auth", "standalone");
    char t[24];
    std::snprintf(t, sizeof t, "%" PRId64, now_ts());
    reply(reply_word::time, t);
    report_state();
    conn_after_auth();
}

// A missing argument or one that does not start with a number gives 0.
int num_arg(int argc, const char* const* argv, int i)
{
    return std::atoi(cmd_arg(argc, argv, i));
}

void cmd_vplay(int argc, const char* const* argv)
{
    vid_start(cmd_arg(argc, argv, vplay_args::chat), cmd_arg(argc, argv, vplay_args::id),
              num_arg(argc, argv, vplay_args::width), num_arg(argc, argv, vplay_args::height),
              num_arg(argc, argv, vplay_args::quality), num_arg(argc, argv, vplay_args::rate));
}

void cmd_vstop(int, const char* const*)
{
    vid_stop();
}

void cmd_vseek(int argc, const char* const* argv)
{
    vid_seek(std::atol(cmd_arg(argc, argv, vseek_args::ms)));
}

void cmd_vpause(int argc, const char* const* argv)
{
    vid_pause(num_arg(argc, argv, vpause_args::paused));
}

void cmd_ping(int argc, const char* const* argv)
{
    reply(reply_word::pong, cmd_arg(argc, argv, ping_args::text));
}

// Every command word with the function that serves it; each is served by
// the module that owns its work.
using handler = void (*)(int, const char* const*);
// Filled during compilation, so a word without a handler stops the build at the static_assert
// below. A new cmd_word therefore needs its line here.
constexpr auto table = [] {
    word_handlers<cmd_word, handler> t;
    auto set = [&t](cmd_word w, handler fn) { t.set(w, fn); };
    set(cmd_word::auth, cmd_auth);
    set(cmd_word::ping, cmd_ping);
    set(cmd_word::chats, cmd_chats);
    set(cmd_word::hist, cmd_hist);
    set(cmd_word::read, cmd_read);
    // These seven words share one handler, which can tell them apart by argv[0], since eng_cmd
    // passes the vector on whole.
    for (cmd_word w : {cmd_word::send, cmd_word::react, cmd_word::del, cmd_word::edit, cmd_word::put,
                       cmd_word::ptt, cmd_word::fwd})
        set(w, eng_cmd_send);
    set(cmd_word::gcreate, cmd_gcreate);
    set(cmd_word::gset, cmd_gset);
    set(cmd_word::export_chat, cmd_export);
    set(cmd_word::typing, cmd_typing);
    set(cmd_word::pres, cmd_pres);
    set(cmd_word::avatar, cmd_avatar);
    set(cmd_word::thumb, cmd_thumb);
    set(cmd_word::view, cmd_view);
    set(cmd_word::getfile, cmd_getfile);
    set(cmd_word::play, cmd_play);
    set(cmd_word::vplay, cmd_vplay);
    set(cmd_word::vstop, cmd_vstop);
    set(cmd_word::vseek, cmd_vseek);
    set(cmd_word::vpause, cmd_vpause);
    set(cmd_word::pair, cmd_pair);
    set(cmd_word::logout, cmd_logout);
    set(cmd_word::new_chat, cmd_new);
    set(cmd_word::flag, cmd_flag);
    set(cmd_word::info, cmd_info);
    set(cmd_word::callreject, cmd_callreject);
    set(cmd_word::search, cmd_search);
    set(cmd_word::contacts, cmd_contacts);
    set(cmd_word::clear, cmd_clear);
    set(cmd_word::quit, cmd_quit);
    return t;
}();
static_assert(table.complete(), "every command word has its handler");

} // namespace

// The result is never null, so handlers can pass it straight to strcmp or atoi. They cannot tell a
// missing argument from an empty one.
const char* cmd_arg(int argc, const char* const* argv, int i)
{
    return (i < argc && argv[i]) ? argv[i] : "";
}

void link_set_password(const char* text)
{
    // Wiped before the assignment, which may free the old buffer or leave the tail of a longer
    // password in it.
    if (!password.empty())
        wipe(password.data(), password.size());
    password = text ? text : "";
}

void eng_cmd(int argc, const char* const* argv)
{
    if (argc < 1 || !argv[0])
        return;
    std::optional<cmd_word> word = cmd_of(argv[0]);
    // Unknown words are ignored without a reply; before the GUI has
    // authenticated only AUTH and PING are served.
    if (!word || (!ui_ready && *word != cmd_word::auth && *word != cmd_word::ping))
        return;
    // The word's enum value is the index into the table, which is why the lookup must have
    // succeeded before this point.
    table.fn[size_t(*word)](argc, argv);
}
