/*
 * Holds the engine's shared state as globals, together with the clock its timers are read from.
 * now_ts() adds srv_off to the local clock, so set_srv_off() has to shift the stored times
 * whenever that offset changes. set_state() keeps the state word even before ui_ready;
 * report_state() sends whatever is current.
 */
#include "engine/state.h"

#include "engine/iq.h"
#include "engine/link.h"
#include "engine/reply_writer.h"
#include "platform/clock.h"

#include <cstring>

int64_t srv_off = 0;
int logged_in = 0;
int pairing = 0;
int64_t reconnect_at = 0;
int64_t last_ping = 0;
int64_t login_ts = 0;
int64_t diag_until = 0;
char st_name[16] = "connecting";
char eng_err[160] = "";
char own_pn[72] = "";
char own_lid[72] = "";

ztc_conn C{};
dev_rec dev{};

std::string refs[refs_max];
int nrefs = 0;
int qr_idx = 0;
int64_t qr_next = 0;

int64_t now_ts()
{
    return clock_now() + srv_off;
}

void set_srv_off(int64_t off)
{
    // With the offset going from 0 to 5, now 1000 and qr_next 1020 become 1005 and 1025: still 20
    // seconds left.
    int64_t delta = off - srv_off;
    srv_off = off;
    if (delta == 0)
        return;
    // Times of past events and deadlines alike move with the clock they
    // were read from; 0 stays "not set".
    for (int64_t* t : {&reconnect_at, &qr_next, &last_ping, &login_ts, &diag_until})
        if (*t)
            *t += delta;
    iq_shift(delta);
    link_shift(delta);
}

const char* own_push_name()
{
    return dev.push_name;
}

void set_state(const char* word)
{
    // NULL is stored as ""; a word over 15 bytes is cut, and strncpy then leaves it unterminated,
    // hence the explicit 0.
    std::strncpy(st_name, word ? word : "", sizeof st_name - 1);
    st_name[sizeof st_name - 1] = 0;
    if (ui_ready)
        report_state();
}

void report_state()
{
    reply_fields<state_fields> f(reply_word::state);
    f[state_fields::word] = st_name;
    f[state_fields::jid] = own_pn;
    f[state_fields::push_name] = tc(own_push_name());
    f.queue();
}
