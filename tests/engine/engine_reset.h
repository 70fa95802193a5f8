// Puts the engine back to the state of a program that has just started, so
// that one process can open, log in and close the link more than once (the
// engine tests do it for every test, the benchmarks for every benchmark).
#pragma once
#include "engine/connection.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/state.h"

#include <cstring>

inline void engine_reset()
{
    link_close();
    ztc_close(&C);
    logged_in = pairing = 0;
    reconnect_at = qr_next = last_ping = login_ts = diag_until = 0;
    srv_off = 0;
    for (auto& r : refs)
        r.clear();
    nrefs = qr_idx = 0;
    std::memset(&dev, 0, sizeof dev);
    own_pn[0] = own_lid[0] = 0;
    std::strcpy(st_name, "connecting");
    eng_err[0] = 0;
    eng_started = 0;
}
