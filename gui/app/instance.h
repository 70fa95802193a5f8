// The single instance: one running copy owns the public port "Zeltrani"; a
// second start finds it, tells it to come to the front and ends.
#pragma once
#include "platform/exec/ports.h"

inline constexpr const char* instance_port_name = "Zeltrani";

// A restart script starts the new copy while the old one is still quitting:
// waits up to 15 seconds for the old copy's port to go.
void instance_wait_gone();
// When another copy owns the port: signals it CTRL-F and returns true.
bool instance_find_and_raise();
// Creates and publishes the port; NULL when that fails (the program then runs
// without single-instance protection).
MsgPort* instance_claim();
// Withdraws and deletes the port; NULL is accepted.
void instance_release(MsgPort* port);
