#include "engine/dispatch.h"

#include "crypto/ct.h"
#include "crypto/hmac.h"
#include "engine/chars.h"
#include "engine/chat_export.h"
#include "engine/connection.h"
#include "engine/group_commands.h"
#include "engine/link.h"
#include "engine/media/media_commands.h"
#include "engine/outgoing/commands.h"
#include "engine/pictures/avatars.h"
#include "engine/pictures/views.h"
#include "engine/session_commands.h"
#include "engine/state.h"
#include "engine/store_commands.h"
#include "media/video/player.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

int eng_call_mode = 2;

namespace {

std::string password;

// The word the GUI signs to prove it knows the password: the third field of
// the hello line.
constexpr const char challenge[] = "standalone";

bool proof_accepted(const char* proof)
{
    if (std::strcmp(proof, "-") == 0)
        return ui_ready != 0;
    if (std::strlen(proof) != 64)
        return false;
    unsigned char mac[32];
    hmac_sha256(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                reinterpret_cast<const unsigned char*>(challenge), sizeof challenge - 1, mac);
    static constexpr char digits[] = "0123456789abcdef";
    char expected[65];
    for (int i = 0; i < 32; i++) {
        expected[2 * i] = digits[mac[i] >> 4];
        expected[2 * i + 1] = digits[mac[i] & 15];
    }
    expected[64] = 0;
    int ok = ct_equal(reinterpret_cast<const unsigned char*>(expected),
                      reinterpret_cast<const unsigned char*>(proof), 64);
    wipe(mac, sizeof mac);
    wipe(expected, sizeof expected);
    return ok == 1;
}

void cmd_auth(int argc, const char* const* argv)
{
    if (!proof_accepted(cmd_arg(argc, argv, 1)))
        return;
    zt_set_charset(cmd_arg(argc, argv, 2));
    ui_ready = 1;
    q_line("OK", "auth", "standalone");
    char t[24];
    std::snprintf(t, sizeof t, "%" PRId64, now_ts());
    q_line("TIME", t);
    q_line("STATE", st_name, own_pn, tc(own_push_name()));
    conn_after_auth();
}

int num_arg(int argc, const char* const* argv, int i)
{
    return std::atoi(cmd_arg(argc, argv, i));
}

void cmd_vplay(int argc, const char* const* argv)
{
    vid_start(cmd_arg(argc, argv, 1), cmd_arg(argc, argv, 2), num_arg(argc, argv, 3),
              num_arg(argc, argv, 4), num_arg(argc, argv, 5), num_arg(argc, argv, 6));
}

void cmd_vstop(int, const char* const*)
{
    vid_stop();
}

void cmd_vseek(int argc, const char* const* argv)
{
    vid_seek(std::atol(cmd_arg(argc, argv, 1)));
}

void cmd_vpause(int argc, const char* const* argv)
{
    vid_pause(num_arg(argc, argv, 1));
}

} // namespace

const char* cmd_arg(int argc, const char* const* argv, int i)
{
    return (i < argc && argv[i]) ? argv[i] : "";
}

void link_set_password(const char* text)
{
    if (!password.empty())
        wipe(password.data(), password.size());
    password = text ? text : "";
}

void eng_cmd(int argc, const char* const* argv)
{
    if (argc < 1 || !argv[0])
        return;
    std::string_view word = argv[0];
    if (word == "AUTH") {
        cmd_auth(argc, argv);
        return;
    }
    if (word == "PING") {
        q_line("PONG", cmd_arg(argc, argv, 1));
        return;
    }
    if (!ui_ready)
        return;
    // The remaining words, in the order they are tested; each is served by
    // the module that owns its work. Unknown words are ignored without a
    // reply.
    using handler = void (*)(int, const char* const*);
    static constexpr struct {
        const char* word;
        handler fn;
    } commands[] = {
        {"CHATS", cmd_chats},       {"HIST", cmd_hist},         {"READ", cmd_read},
        {"VPLAY", cmd_vplay},       {"VSTOP", cmd_vstop},       {"VSEEK", cmd_vseek},
        {"VPAUSE", cmd_vpause},
        {"EXPORT", cmd_export},     {"TYPING", cmd_typing},     {"PRES", cmd_pres},
        {"PAIR", cmd_pair},         {"LOGOUT", cmd_logout},     {"NEW", cmd_new},
        {"FLAG", cmd_flag},         {"CALLREJECT", cmd_callreject},
        {"SEARCH", cmd_search},     {"CONTACTS", cmd_contacts}, {"CLEAR", cmd_clear},
        {"QUIT", cmd_quit},         {"SEND", eng_cmd_send},     {"REACT", eng_cmd_send},
        {"DEL", eng_cmd_send},      {"EDIT", eng_cmd_send},     {"FWD", eng_cmd_send},
        {"PUT", eng_cmd_send},      {"PTT", eng_cmd_send},      {"GETFILE", cmd_getfile},
        {"PLAY", cmd_play},
        {"AVATAR", cmd_avatar},     {"THUMB", cmd_thumb},       {"VIEW", cmd_view},
        {"GCREATE", cmd_gcreate},   {"GSET", cmd_gset},         {"INFO", cmd_info},
    };
    for (const auto& c : commands)
        if (word == c.word) {
            c.fn(argc, argv);
            return;
        }
}
