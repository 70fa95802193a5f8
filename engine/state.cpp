#include "engine/state.h"

#include "engine/link.h"
#include "platform/clock.h"

#include <cstring>

int64_t srv_off = 0;
int logged_in = 0;
int pairing = 0;
int64_t reconnect_at = 0;
char st_name[16] = "connecting";
char eng_err[160] = "";
char own_pn[72] = "";
char own_lid[72] = "";

int64_t now_ts()
{
    return clock_now() + srv_off;
}

const char* own_push_name()
{
    return "";
}

void set_state(const char* word)
{
    std::strncpy(st_name, word ? word : "", sizeof st_name - 1);
    st_name[sizeof st_name - 1] = 0;
    if (ui_ready)
        q_line("STATE", st_name, own_pn, tc(own_push_name()));
}
