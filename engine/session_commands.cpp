/*
 * Turns the GUI's session commands into stanzas, each built in an arena of its own that is freed
 * once the stanza has been sent. No connection is opened here: cmd_pair and cmd_logout only set
 * reconnect_at, the time at which it is due again.
 */
#include "engine/session_commands.h"

#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/stanza_build.h"
#include "engine/state.h"
#include "foundation/log.h"
#include "foundation/service.h"

#include <string>

namespace {

constexpr int logout_wait_seconds = 10;

} // namespace

void cmd_typing(int argc, const char* const* argv)
{
    wn_arena a{};
    wn_node* n = wn(&a, "chatstate", "to", cmd_arg(argc, argv, typing_args::jid));
    wn_add(&a, n, wn(&a, std::string(cmd_arg(argc, argv, typing_args::composing)) == "1" ? "composing" : "paused"));
    send_node(n);
    ar_free(&a);
}

void cmd_pres(int argc, const char* const* argv)
{
    // Without a push name of our own, no presence is subscribed to.
    if (!own_push_name()[0])
        return;
    wn_arena a{};
    send_node(wn(&a, "presence", "type", "subscribe", "to", cmd_arg(argc, argv, pres_args::jid)));
    ar_free(&a);
}

void cmd_pair(int argc, const char* const* argv)
{
    if (cmd_arg(argc, argv, pair_args::phone)[0]) {
        reply(reply_word::err, "pair", tc(pl_of(eng_text::pair_qr_only)));
        return;
    }
    // While pairing, the code is shown again; otherwise a closed connection becomes due at once,
    // and an open one is left alone.
    if (pairing)
        show_qr();
    else if (!C.connected)
        reconnect_at = now_ts();
}

void cmd_logout(int, const char* const*)
{
    if (C.connected) {
        wn_arena a{};
        wn_node* iq = wn(&a, "iq", "xmlns", "md", "type", "set", "to", user_server_addr());
        wn_add(&a, iq, wn(&a, "remove-companion-device", "jid", dev.jid, "reason", "user_initiated"));
        // Must come before eng_close, since it needs the connection. The answer is not looked at:
        // refused or unanswered after 10 seconds, the local device is dropped all the same.
        iq_sync(&a, iq, logout_wait_seconds);
        ar_free(&a);
    }
    eng_close();
    drop_dev("wylogowanie z menu");
    set_state("loggedout");
    reconnect_at = now_ts() + 1;
}

void cmd_callreject(int argc, const char* const* argv)
{
    if (!C.connected)
        return;
    const char* call_id = cmd_arg(argc, argv, callreject_args::call_id);
    wn_arena a{};
    char id[32];
    gen_id(id);
    wn_node* call = wn(&a, "call", "id", id, "from", own_pn, "to", cmd_arg(argc, argv, callreject_args::creator));
    wn_add(&a, call, wn(&a, "reject", "call-id", call_id, "call-creator", cmd_arg(argc, argv, callreject_args::creator), "count", "0"));
    send_node(call);
    ar_free(&a);
    zt_log("odrzucono polaczenie %s", call_id);
}
