// Sources the random generator gathers from: the processor's time-stamp
// counter (timing jitter), the operating system's entropy, and a few values
// of the running system that change over time.
#pragma once
#include <cstddef>
#include <cstdint>

uint64_t cycle_counter();
// Fills `len` bytes from the operating system's entropy source. False when
// it is not available (the bytes are then left as they were).
bool os_entropy(void* buf, size_t len);

// The date stamp: days since 1978-01-01, minutes into the day, ticks
// (1/50 s) into the minute.
struct date_stamp {
    uint32_t days, minutes, ticks;
};
date_stamp date_now();
uint64_t task_id();          // identifies the running task (thread)
uint64_t mem_available();    // free memory of the system in bytes
uint64_t system_word();      // a system value that changes all the time
