// The wait the program sleeps in: on sockets and on wake-up bits at once.
//
// Wake-up bits stand in for the task's signals: any part of the program (a
// timer, the sound or recording code, a signal handler for Ctrl-C, later the
// window) raises bits with wake_raise(), which is safe to call from another
// thread or a signal handler. A wait given a mask of bits ends as soon as one
// of them is raised, and hands back (and clears) those that were.
#pragma once
#include <cstdint>
#include <span>

void wake_raise(uint32_t bits);
// Takes the bits of `mask` that are raised and clears them.
uint32_t wake_take(uint32_t mask);

struct wait_socket {
    int fd;
    bool for_write;   // wait until writable instead of readable
};

// Sleeps until a socket is ready, a bit of `mask` is raised or `ms`
// milliseconds have passed (0 polls once). Returns the number of ready
// sockets (0 on time-out or wake-up), or -1 when the wait itself failed.
// `*raised` receives the bits of `mask` that were raised; they are cleared.
// Bits raised before the call end it at once.
int wait_sockets(std::span<const wait_socket> sockets, uint32_t mask, long ms, uint32_t* raised);
