/*
 * Uses a named public Exec port as the mark of a running copy, and the task that owns the port as
 * the one to signal.
 */
#include "gui/app/instance.h"

#include "platform/clock.h"

void instance_wait_gone()
{
    for (int i = 0; i < 15; i++) {
        Forbid();
        const bool there = FindPort(instance_port_name) != nullptr;
        Permit();
        if (!there)
            return;
        // 50 ticks are one second, so 15 rounds make the 15-second limit.
        clock_sleep_ticks(50);
    }
}

bool instance_find_and_raise()
{
    // Task switching stays off until the signal is sent; otherwise the owner could remove its port
    // and end between FindPort and Signal.
    Forbid();
    MsgPort* other = FindPort(instance_port_name);
    if (other && other->mp_SigTask)
        Signal(other->mp_SigTask, SIGBREAKF_CTRL_F);
    Permit();
    return other != nullptr;
}

MsgPort* instance_claim()
{
    MsgPort* port = CreateMsgPort();
    if (!port)
        return nullptr;
    port->mp_Node.ln_Pri = 0;
    port->mp_Node.ln_Name = instance_port_name;
    AddPort(port);
    return port;
}

void instance_release(MsgPort* port)
{
    if (!port)
        return;
    // Unlinked first, so that FindPort cannot return a port already freed.
    RemPort(port);
    DeleteMsgPort(port);
}
